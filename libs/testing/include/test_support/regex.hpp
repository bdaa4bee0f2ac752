// Regular expressions in checks: std::regex (ECMAScript grammar) behind
// plain functions, instantiated once in the testing library. Every unit that
// uses std::regex itself compiles its compiler and matcher templates anew,
// about 2.5 s of processor time per unity batch.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// Whether the whole text matches the pattern.
bool regex_match(std::string_view text, std::string_view pattern);
// Whether some part of the text matches the pattern.
bool regex_search(std::string_view text, std::string_view pattern);
// The text with every match of the pattern replaced (std::regex_replace
// format: $& is the match, $1 the first group).
std::string regex_replace(std::string_view text, std::string_view pattern, std::string_view replacement);

}  // namespace test_support
