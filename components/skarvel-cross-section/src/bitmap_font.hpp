#pragma once

#include <cstdint>

namespace skarvel::section {

// The 7 rows of the fallback glyph of a code point (lower case as upper case,
// unknown characters as the question mark).
const std::uint8_t* bitmap_rows(char32_t cp);

}  // namespace skarvel::section
