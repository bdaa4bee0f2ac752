// The decoder's framing decisions on hand-made bytes: the short-input
// refusals and when LDM blocks are looked for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "beamly/level2.hpp"
#include "test_support/expected.hpp"

namespace {

std::vector<std::byte> bytes_of(const std::string& s) {
  std::vector<std::byte> b(s.size());
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}

// A 24-byte volume header, then a block length word and `data`.
std::vector<std::byte> with_block(std::int32_t length, const std::string& data) {
  std::string s = "AR2V0006.001";
  s.append(12, '\0');
  const auto u = static_cast<std::uint32_t>(length);
  s += static_cast<char>(u >> 24);
  s += static_cast<char>(u >> 16);
  s += static_cast<char>(u >> 8);
  s += static_cast<char>(u);
  s += data;
  return bytes_of(s);
}

TEST(Level2Framing, ShortInputsAreRefusedByTheirPrefix) {
  EXPECT_THAT(beamly::decode_level2_volume(bytes_of("AR2V0006.001" + std::string(8, '\0'))),
              test_support::FailedWithText(std::string("Data too short for volume header")));
  EXPECT_THAT(beamly::decode_level2_volume(bytes_of("ARCH" + std::string(19, '\0'))),
              test_support::FailedWithText(std::string("Data too short for volume header")));
  EXPECT_THAT(beamly::decode_level2_volume(bytes_of(std::string(20, 'x'))),
              test_support::FailedWithText(std::string("failed to fill whole buffer")));
  EXPECT_THAT(beamly::decode_level2_volume({}),
              test_support::FailedWithText(std::string("failed to fill whole buffer")));
}

TEST(Level2Framing, LdmBlocksAreLookedForOnlyAfterABzhFirstBlock) {
  EXPECT_TRUE(beamly::ldm_blocks_expected(with_block(3, "BZh")));
  EXPECT_TRUE(beamly::ldm_blocks_expected(with_block(-3, "BZh")));
  EXPECT_FALSE(beamly::ldm_blocks_expected(with_block(2, "BZh")));  // first length word under 3
  EXPECT_FALSE(beamly::ldm_blocks_expected(with_block(4, "BZh")));  // runs past the input
  EXPECT_FALSE(beamly::ldm_blocks_expected(with_block(3, "BZ9")));  // not "BZh"
  EXPECT_FALSE(beamly::ldm_blocks_expected(with_block(2, "BZ")));   // 30 bytes: too short
  auto arch = with_block(3, "BZh");
  std::memcpy(arch.data(), "ARCH", 4);
  EXPECT_TRUE(beamly::ldm_blocks_expected(arch));
  auto other = with_block(3, "BZh");
  std::memcpy(other.data(), "XR2V", 4);
  EXPECT_FALSE(beamly::ldm_blocks_expected(other));
}

TEST(Level2Framing, AnEmptyMessageStreamCarriesNoRadial) {
  // Unframed, so the whole input is the stream: header fields and no records.
  std::string s(40, '\0');
  EXPECT_THAT(beamly::decode_level2_volume(bytes_of(s)),
              test_support::FailedWithText(std::string(
                  "corrupt Level-II volume: 40 bytes of message stream carried no Message-31 radial. Either the "
                  "framing was misread or the volume holds no moment data; neither is an observation set")));
  // A bzip2 first block that is no valid stream is refused at its data offset.
  EXPECT_THAT(beamly::decode_level2_volume(with_block(5, "BZh9x")),
              test_support::FailedWithText(std::string(
                  "corrupt Level-II volume: the bzip2 LDM block at offset 28 (5 bytes) will not decompress: "
                  "bzip2: invalid data")));
}

}  // namespace
