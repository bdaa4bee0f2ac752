/*
 * Looks up environment variables and reads counts from them. A value that is not valid UTF-8
 * counts as unset.
 */
#include "base/env.hpp"

#include <cstdlib>

#include "base/num.hpp"
#include "base/text/utf8.hpp"

namespace base::env {

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!utf8::is_valid(s)) return std::nullopt;
  return s;
}

bool is_set(const char* name) { return std::getenv(name) != nullptr; }

// Zero is refused unless rule.zero_valid is set; white space around the number is removed only
// with rule.trim.
std::optional<std::uint64_t> count_value(std::string_view value, CountRule rule) {
  const auto n = rule.trim ? num::parse_u64(utf8::trim(value)) : num::parse_u64(value);
  if (!n || (*n == 0 && !rule.zero_valid)) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> first_count(std::initializer_list<const char*> names, CountRule rule,
                                         const Lookup& lookup) {
  for (const char* name : names) {
    // The first name with a value decides, even when that value is refused: "x" under the first
    // name gives none although the second holds "4".
    if (auto value = lookup(name)) return count_value(*value, rule);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> first_count(std::initializer_list<const char*> names, CountRule rule) {
  for (const char* name : names) {
    if (auto value = get(name)) return count_value(*value, rule);
  }
  return std::nullopt;
}

}  // namespace base::env
