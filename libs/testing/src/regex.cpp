/*
 * Each call compiles its pattern into a std::regex of its own, so no state is kept between calls
 * and a malformed pattern throws std::regex_error.
 */
#include "test_support/regex.hpp"

#include <iterator>
#include <regex>

namespace test_support {

bool regex_match(std::string_view text, std::string_view pattern) {
  return std::regex_match(text.begin(), text.end(), std::regex(pattern.begin(), pattern.end()));
}

bool regex_search(std::string_view text, std::string_view pattern) {
  return std::regex_search(text.begin(), text.end(), std::regex(pattern.begin(), pattern.end()));
}

std::string regex_replace(std::string_view text, std::string_view pattern, std::string_view replacement) {
  std::string out;
  // The format is copied because this overload takes a std::string or a null-terminated text.
  std::regex_replace(std::back_inserter(out), text.begin(), text.end(), std::regex(pattern.begin(), pattern.end()),
                     std::string(replacement));
  return out;
}

}  // namespace test_support
