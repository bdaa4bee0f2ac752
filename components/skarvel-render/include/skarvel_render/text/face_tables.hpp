// A parsed face written out as one block of bytes and read back, so that a
// face parsed when the program is built needs no parsing when it runs.
// Little-endian throughout: the magic "SKFT", a format version, the four
// metrics, the five table lengths, then the character map, the glyphs, the
// outline commands and points and the kerning pairs, each in table order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "skarvel_render/text/text.hpp"

namespace skarvel::render {

// The face's tables as bytes; reading them back gives an equal face.
std::vector<std::uint8_t> face_table_bytes(const FontFace& face);

// The face the bytes hold; nothing when they are not a whole, consistent set
// of tables (every glyph's outline inside the command and point tables,
// every mapped glyph inside the glyph table, the map and pairs in order).
FacePtr face_from_table(std::span<const std::uint8_t> bytes);

}  // namespace skarvel::render
