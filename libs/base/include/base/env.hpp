// Environment variables.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace base::env {

// The value, or none when the variable is unset or not valid UTF-8.
std::optional<std::string> get(const char* name);

// Whether the variable is set, with any value (UTF-8 or not, empty too).
bool is_set(const char* name);

// How one variable's count is read: an optional "+" and decimal digits, no
// overflow. `trim` removes the Unicode white space around the value first
// (otherwise a blank makes the value unusable); 0 is a count only where
// `zero_valid` says so.
struct CountRule {
  bool trim = false;
  bool zero_valid = false;
};

using Lookup = std::function<std::optional<std::string>(const char*)>;

// The count a value gives under the rule, or none.
std::optional<std::uint64_t> count_value(std::string_view value, CountRule rule);

// The first of `names` present (set and valid UTF-8, as `lookup` sees it)
// decides: its count under the rule, or none when that value is unusable;
// the names after it are not consulted. None when no name is present.
std::optional<std::uint64_t> first_count(std::initializer_list<const char*> names, CountRule rule,
                                         const Lookup& lookup);
std::optional<std::uint64_t> first_count(std::initializer_list<const char*> names, CountRule rule);

}  // namespace base::env
