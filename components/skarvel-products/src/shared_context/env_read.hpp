// Small readers of environment settings shared by the presentation rules.
// Every call reads the environment again; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::products::detail {

// The value; none when unset or not valid UTF-8.
std::optional<std::string> env_value(const char* name);
// The value trimmed of Unicode white space with ASCII letters lower-cased.
std::optional<std::string> env_word(const char* name);
std::string ascii_lower(std::string_view text);
// A decimal number after trimming (finite or not); none when unset or unparsable.
std::optional<double> env_number(const char* name);
// An unsigned decimal integer after trimming with one optional "+"; none when
// unset, unparsable, negative or beyond 32 bits.
std::optional<std::uint32_t> env_unsigned(const char* name);

}  // namespace skarvel::products::detail
