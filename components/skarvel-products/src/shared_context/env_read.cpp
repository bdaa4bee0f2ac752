/*
 * Reads named environment settings through env_value and trims them before lower-casing or
 * parsing, so a variable set to blanks gives an empty word rather than none.
 */
#include "env_read.hpp"

#include "base/env.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"

namespace skarvel::products::detail {

std::optional<std::string> env_value(const char* name) { return base::env::get(name); }

// Only the bytes A to Z change, so multi-byte UTF-8 characters pass through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> env_word(const char* name) {
  auto v = env_value(name);
  if (!v) return std::nullopt;
  return ascii_lower(base::utf8::trim(*v));
}

std::optional<double> env_number(const char* name) {
  auto v = env_value(name);
  if (!v) return std::nullopt;
  return base::num::parse_f64(base::utf8::trim(*v));
}

std::optional<std::uint32_t> env_unsigned(const char* name) {
  auto v = env_value(name);
  if (!v) return std::nullopt;
  return base::num::parse_u32(base::utf8::trim(*v));
}

}  // namespace skarvel::products::detail
