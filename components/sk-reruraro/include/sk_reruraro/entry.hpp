// The sk_reruraro program entry: the three request forms, the informational
// answers (usage, ABI line, product vocabulary), the checks made before a
// batch starts, and the label helpers shared by the batch roads.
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

// The WRF inputs' grid spacing and nest label as the labels read them.
struct DomainDescription {
  bool has_spacing = false;
  double spacing_m = 0.0;
  std::optional<std::string> label;
};

// ("999", "m") below 1000 m after rounding, else ("1.5", "km"); none for
// values that are not finite and positive.
std::optional<std::pair<std::string, std::string>> format_height(double metres);
// "Δx 3 km".
std::optional<std::string> domain_spacing_label(double spacing_m);
// "d02 3 km", or the label alone.
std::optional<std::string> domain_title_label(const DomainDescription& d);
// "d02-3km", or the label alone.
std::optional<std::string> domain_file_label(const DomainDescription& d);

// "postproc-severe-{index}".
std::string severe_suite_thread_name(std::uint64_t index);

// Runs one command line (the arguments after the program name) and returns
// the exit status: 0 success, 1 refused or failed, 2 refused batch options.
int reruraro_main(const std::vector<std::string>& args);

}  // namespace sk_reruraro
