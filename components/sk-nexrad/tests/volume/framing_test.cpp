// The framing check after the gzip layer: header, LDM block table or
// message tiling, and the Framing record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sk_nexrad/volume/framing.hpp"
#include "support/generated.hpp"
#include "test_support/expected.hpp"

namespace {

using sk_nexrad::check_volume_framing;
using test_support::FailedWithText;
using test_support::Succeeded;

// Copies by size rather than up to a terminator, because the volumes built here are full of NUL
// bytes that must reach the check intact.
std::vector<std::byte> framing_bytes(const std::string& s) {
  std::vector<std::byte> b(s.size());
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}

// Exactly 24 bytes: 12 of text, 8 NULs and 4 of text. The first record or block in each layout
// therefore starts at offset 24, which the expected messages rely on. The NULs come from a counted
// string because a literal would end at the first one.
std::string header() { return std::string("AR2V0006.001") + std::string(8, '\0') + "KTLX"; }

// A message record of `type` declaring `size` halfwords, `bytes` long.
std::string record(int type, int size, std::size_t bytes) {
  std::string r(bytes, '\0');
  // The size goes in big-endian, high byte first: 1210 is 0x04BA, so byte 12 holds 04 and byte 13
  // holds BA. `bytes` must be at least 16 for these writes to stay inside the string.
  r[12] = static_cast<char>(size >> 8);
  r[13] = static_cast<char>(size);
  r[15] = static_cast<char>(type);
  return r;
}

// A type-31 record of size 0 (12 bytes long; its message header reaches into
// the next record) followed by a fixed record of type 2.
std::string short_radial_then_fixed() {
  std::string r(12 + 2432, '\0');
  r[15] = 31;
  // The second record starts at byte 12, so its type byte is at 27. Byte 15, set above for the
  // radial, is also byte 3 of this second record.
  r[12 + 15] = 2;
  return r;
}

// Going through the unsigned type keeps the two's complement pattern of a negative length: -2
// becomes FF FF FF FE.
std::string be32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

TEST(VolumeFraming, HandMadeLayouts) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: accepted
  };
  const std::string h = header();
  // Message-31 records are sized as 12 + 2 * size, so size 10 needs 32 bytes and the 31-byte
  // record falls one short. Offset 31 in the LDM cases is the 24-byte header, a 4-byte length and
  // the 3 bytes of "BZh".
  const std::vector<Case> cases = {
      {"23 bytes", h.substr(0, 23), "not a Level-II volume: 23 bytes, the 24-byte volume header alone needs more"},
      {"24 bytes", h,
       "corrupt Level-II volume: 0 messages tile the file and none is a Message-31 radial; there is no moment data "
       "here to observe"},
      {"25 bytes", h + "x",
       "truncated Level-II volume: 1 trailing bytes at offset 24 cannot hold a message header, and this volume has "
       "no LDM block table to check instead (the first block after the header does not carry a bzip2 stream, so it "
       "was read as an uncompressed message stream)"},
      {"30 bytes with BZh", h + be32(2) + "BZ",
       "truncated Level-II volume: 6 trailing bytes at offset 24 cannot hold a message header, and this volume has "
       "no LDM block table to check instead (the first block after the header does not carry a bzip2 stream, so it "
       "was read as an uncompressed message stream)"},
      {"still compressed", "\x1f\x8b" + h,
       "gzip-wrapped Level-II volume reached the framing check still compressed; gunzip_if_wrapped should have "
       "expanded it first"},
      {"other leading bytes", "XX\x01\tAB\"\\" + h.substr(8),
       "not a Level-II volume: leading bytes \"XX\\u{1}\\tAB\\\"\\\\\", expected AR2V.... or ARCH...."},
      {"radial of size 0 is 12 bytes", h + short_radial_then_fixed(), ""},
      {"fixed records whatever their size", h + record(2, 20, 2432) + record(5, 0, 2432) + record(31, 10, 32), ""},
      {"no radial", h + record(13, 1210, 2432) + record(2, 3, 2432),
       "corrupt Level-II volume: 2 messages tile the file and none is a Message-31 radial; there is no moment data "
       "here to observe"},
      {"legacy radials only", h + record(2, 3, 2432) + record(1, 1210, 2432) + record(1, 1210, 2432),
       "unsupported Level-II volume: the volume holds 2 legacy Message-1 radials and no Message-31 radial. Message 1 "
       "carries the digital radar data of volumes recorded before about 2008 (tape headers AR2V0001 and ARCHIVE2); "
       "the file is sound, but this decoder reads Message 31 only and has no moment data to observe in it"},
      {"record past the end", h + record(31, 10, 31),
       "truncated Level-II volume: the message at offset 24 declares 32 bytes but only 31 remain"},
      {"LDM blocks", h + be32(3) + "BZh" + be32(1) + "x" + be32(-2) + "yz", ""},
      {"LDM zero word", h + be32(3) + "BZh" + be32(0),
       "corrupt Level-II volume: LDM block 1 at offset 31 declares zero bytes"},
      {"LDM block past the end", h + be32(3) + "BZh" + be32(9) + "abc",
       "truncated Level-II volume: LDM block 1 at offset 31 declares 9 bytes but only 3 remain"},
      {"LDM trailing bytes", h + be32(3) + "BZh" + std::string(3, '\0'),
       "truncated Level-II volume: 3 trailing bytes at offset 31 cannot hold a 4-byte LDM block length"},
  };
  for (const auto& c : cases) {
    const auto bytes = framing_bytes(c.bytes);
    const auto f = check_volume_framing(bytes, false, bytes.size());
    // An empty error marks a layout that must be accepted; otherwise the expected text is matched.
    // EXPECT, not ASSERT, lets the remaining cases run after a mismatch.
    if (c.error.empty()) {
      EXPECT_THAT(f, Succeeded()) << c.what;
    } else {
      EXPECT_THAT(f, FailedWithText(c.error)) << c.what;
    }
  }
  // The counts of the accepted layouts.
  const auto fixed = framing_bytes(h + record(2, 20, 2432) + record(5, 0, 2432) + record(31, 10, 32));
  // The flag and the 99 differ from what the loop passes, and 99 differs from the real length of
  // 4920 bytes, so the comparison below shows that both arguments reach the Framing unchanged.
  const auto m = check_volume_framing(fixed, true, 99);
  ASSERT_THAT(m, Succeeded());
  EXPECT_EQ(*m, (sk_nexrad::Framing{"AR2V0006", "uncompressed-messages", true, 0, 0, 3, fixed.size(), 99}));
  const auto ldm = framing_bytes(h + be32(3) + "BZh" + be32(1) + "x" + be32(-2) + "yz");
  const auto l = check_volume_framing(ldm, false, ldm.size());
  ASSERT_THAT(l, Succeeded());
  // Three blocks, of which only the first begins with "BZh", hence 3 and 1. The word -2 counts as
  // a block of two bytes, and no messages are counted in this layout.
  EXPECT_EQ(*l, (sk_nexrad::Framing{"AR2V0006", "ldm-bzip2", false, 3, 1, 0, ldm.size(), ldm.size()}));
}

TEST(VolumeFraming, GeneratedVolumes) {
  sk_nexrad_test::GeneratedVolumes v(R"({
    "ldm": {"records_per_block": 2},
    "negative": {"negative_lengths": true},
    "plain": {"layout": "plain"},
    "arch": {"magic": "ARCH0006.", "layout": "plain"}
  })");
  // Stops the test here, since everything below looks volumes up by name in `v`.
  ASSERT_TRUE(v.ok()) << v.log();
  for (const char* name : {"ldm", "negative"}) {
    const auto bytes = v.bytes(name);
    const auto f = check_volume_framing(bytes, false, bytes.size());
    // ASSERT is needed because the next lines dereference `f`.
    ASSERT_THAT(f, Succeeded()) << name;
    EXPECT_EQ(f->layout, "ldm-bzip2");
    // The expected count comes from the generator's own layout, so it follows a change to the
    // volume's contents.
    EXPECT_EQ(f->block_count, v.layout(name).ldm.size());
    EXPECT_EQ(f->bzip2_block_count, f->block_count);
    EXPECT_EQ(f->message_count, 0u);
  }
  for (const char* name : {"plain", "arch"}) {
    const auto bytes = v.bytes(name);
    const auto f = check_volume_framing(bytes, false, bytes.size());
    ASSERT_THAT(f, Succeeded()) << name;
    EXPECT_EQ(f->layout, "uncompressed-messages");
    EXPECT_EQ(f->message_count, 6u + 6u);  // six metadata records, six radials
    EXPECT_EQ(f->block_count, 0u);
  }
  // Bytes after the last block: 1 to 3 are a trailing fault, 4 zeros a
  // block that declares zero bytes; a last block with a negative word is fine.
  auto bytes = v.bytes("ldm");
  // Taken before the buffer grows: it is the offset of the first extra byte, which both messages
  // below report.
  const std::uint64_t end = bytes.size();
  bytes.push_back(std::byte{0});
  EXPECT_THAT(check_volume_framing(bytes, false, 0),
              FailedWithText("truncated Level-II volume: 1 trailing bytes at offset " + std::to_string(end) +
                             " cannot hold a 4-byte LDM block length"));
  // The zero pushed above stays, so this adds three more and completes one 4-byte length word of
  // zero. Blocks are numbered from 0, so the extra block's index equals the number of real ones.
  bytes.resize(end + 4, std::byte{0});
  EXPECT_THAT(check_volume_framing(bytes, false, 0),
              FailedWithText("corrupt Level-II volume: LDM block " + std::to_string(v.layout("ldm").ldm.size()) +
                             " at offset " + std::to_string(end) + " declares zero bytes"));
}

}  // namespace
