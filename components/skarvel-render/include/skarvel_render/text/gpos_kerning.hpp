// Pair kerning from the OpenType GPOS table ('kern' feature, pair
// adjustment lookups), for text that kerns faces without a legacy 'kern'
// table (the map text keeps to legacy pairs).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace skarvel::render {

// The horizontal advance adjustments (font units) between every two glyphs
// of `glyphs`, as sorted ((left << 16) | right, value) pairs. Malformed or
// absent tables give no pairs; offsets are checked against the table size.
// The bytes of one table of a TrueType/OpenType file (face 0 of a
// collection is not handled: plain files only); empty when absent or out of
// bounds.
std::span<const std::uint8_t> sfnt_table(std::span<const std::uint8_t> file, std::uint32_t tag);

std::vector<std::pair<std::uint32_t, std::int16_t>> gpos_pair_kerning(std::span<const std::uint8_t> gpos,
                                                                      const std::vector<std::uint16_t>& glyphs);

}  // namespace skarvel::render
