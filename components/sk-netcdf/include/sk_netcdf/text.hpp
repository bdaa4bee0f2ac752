// Small text helpers shared by the commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"

namespace sk_netcdf {

// Unicode White_Space test on one code point.
bool is_unicode_space(char32_t cp) noexcept;
// Removes Unicode white space at both ends (UTF-8; invalid bytes are kept).
std::string_view trim_unicode(std::string_view s) noexcept;
// Splits at runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_unicode_space(std::string_view s);
// ASCII letters A-Z to lower case, other bytes unchanged.
std::string ascii_lower(std::string_view s);
// The quoted form used in messages (double quotes, backslash escapes).
std::string quote_text(std::string_view s);
// A double in messages: shortest round-trip digits, positional, no ".0".
std::string message_number(double v);
// The operating system's text of a failed file operation, "strerror (os error
// N)", naming none of the files it went through (a publication's temporary
// included); the error's own text when it carries no code.
std::string system_message(const base::fs::SysError& e);

}  // namespace sk_netcdf
