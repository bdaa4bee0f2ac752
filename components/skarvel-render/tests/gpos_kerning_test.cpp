/*
 * Reads the kerning pairs of the two embedded faces, compares them with a fixture file, then reads
 * one table cut at several lengths. A pair is one 32-bit key, left glyph in the high half and
 * right glyph in the low half, in the fixture map as in the reader's result, so both sides can be
 * matched by key.
 */
#include "skarvel_render/text/gpos_kerning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "skarvel_render/text/text.hpp"

namespace sr = skarvel::render;

namespace {

// The fixture's pairs of one face, (left << 16 | right) -> value.
std::map<std::uint32_t, int> fixture_pairs(const std::string& face) {
  std::ifstream in(std::string(tessor_test_data_dir) + "/gpos_pairs.txt");
  std::map<std::uint32_t, int> out;
  std::string name;
  std::uint32_t left = 0, right = 0;
  int value = 0;
  // Reading stops at the end or at the first malformed field; a file that cannot be opened gives
  // an empty map.
  while (in >> name >> left >> right >> value)
    if (name == face) out[(left << 16) | right] = value;
  return out;
}

}  // namespace

// The pairs of both embedded faces are those fontTools reads from their
// GPOS tables (make_gpos_pairs.py), zero pairs left out of the result.
TEST(GposKerning, EmbeddedFacesMatchFontTools) {
  for (const bool bold : {false, true}) {
    SCOPED_TRACE(bold ? "bold" : "regular");
    const auto want = fixture_pairs(bold ? "bold" : "regular");
    // Without this an empty fixture would leave the comparison loop nothing to check.
    ASSERT_GT(want.size(), 1000u);
    std::vector<std::uint16_t> glyphs;
    for (const auto& [key, value] : want) glyphs.push_back(static_cast<std::uint16_t>(key >> 16));
    std::sort(glyphs.begin(), glyphs.end());
    // unique removes only neighbouring repeats, so it needs the sort before it.
    glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
    const std::span<const std::uint8_t> file = sr::embedded_face_bytes(bold);
    const auto got = sr::gpos_pair_kerning(sr::sfnt_table(file, 0x47504F53u), glyphs);
    ASSERT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    std::map<std::uint32_t, int> got_map;
    for (const auto& [key, value] : got) {
      EXPECT_NE(value, 0);
      got_map[key] = value;
    }
    int kerned = 0;
    for (const auto& [key, value] : want) {
      const auto it = got_map.find(key);
      // A fixture pair of value 0 is expected to be absent, so a missing key reads as 0.
      EXPECT_EQ(it == got_map.end() ? 0 : it->second, value) << (key >> 16) << " " << (key & 0xFFFF);
      kerned += value != 0;
    }
    // The loop finds wrong or missing pairs; equal counts rule out extra ones.
    EXPECT_EQ(static_cast<std::size_t>(kerned), got_map.size());
  }
}

// A table cut anywhere gives no pairs or some, never a read past its end.
TEST(GposKerning, CutTablesAreReadWithinBounds) {
  const std::span<const std::uint8_t> gpos = sr::sfnt_table(sr::embedded_face_bytes(false), 0x47504F53u);
  ASSERT_GT(gpos.size(), 1000u);
  const std::vector<std::uint16_t> glyphs = {2, 21, 23, 40, 60};
  const auto whole = sr::gpos_pair_kerning(gpos, glyphs);
  EXPECT_FALSE(whole.empty());
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{9}, std::size_t{10}, gpos.size() / 3, gpos.size() / 2, gpos.size() - 1}) {
    const auto part = sr::gpos_pair_kerning(gpos.first(cut), glyphs);
    // Five glyphs form 25 ordered pairs, which bounds how far a cut table may exceed the whole
    // one.
    EXPECT_LE(part.size(), whole.size() + glyphs.size() * glyphs.size()) << cut;
  }
  EXPECT_TRUE(sr::gpos_pair_kerning(gpos, {}).empty());
}
