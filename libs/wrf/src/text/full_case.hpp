// Full Unicode case mapping of names and unit texts.
#pragma once

#include <string>
#include <string_view>

namespace morvent {

// Both are the same in every locale, and apply the mappings that change a
// text's length: lower-casing turns "İ" into "i" + U+0307 and a capital sigma
// at the end of a word into "ς"; upper-casing turns "ß" into "SS". Invalid
// UTF-8 is read with replacement first.
std::string full_lower(std::string_view text);
std::string full_upper(std::string_view text);

}  // namespace morvent
