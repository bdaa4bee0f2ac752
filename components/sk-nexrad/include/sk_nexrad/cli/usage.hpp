// The fixed texts of sk_nexrad: the usage text, the version answer and the
// ABI line.
#pragma once

#include <string>
#include <string_view>

namespace sk_nexrad {

inline constexpr std::string_view kNexradVersion = "0.1.0";

// The whole usage text, ending with one newline.
const std::string& usage_text();

// The 15 TAB-separated fields of --abi, without a TAB at either end.
std::string abi_line();

// Wraps words greedily onto lines of at most `width` characters: the first
// line after `first` (already `indent` wide), the others after `indent`
// blanks. Each line ends with a newline.
std::string wrap_paragraph(std::string_view first, std::string_view text, std::size_t indent, std::size_t width);

}  // namespace sk_nexrad
