// The sk_reruraro program entry: the three request forms, the informational
// answers (usage, ABI line, product vocabulary) and the checks made before a
// batch starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk_reruraro {

// The two-line usage text, without a final line feed.
std::string_view batch_usage_text();
// The 25 tab-separated fields naming the record schemas and product prefixes.
std::string abi_line();
// The static product vocabulary, one line per element, each with its line feed.
std::string static_product_listing();

// Runs one command line (the arguments after the program name) and returns
// the exit status: 0 success, 1 refused or failed, 2 refused batch options.
int reruraro_main(const std::vector<std::string>& args);

}  // namespace sk_reruraro
