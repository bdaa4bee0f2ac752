/*
 * Exercises the zlib, zstd and bzip2 wrappers on one repeating byte pattern: round trips, output
 * limits, and cut or damaged streams. The tests tell apart two kinds of size failure: a ceiling
 * that is passed gives TooLarge, while zlib's exact-size call gives SizeMismatch in both
 * directions. Some compare one entry point with another on the same input, such as a reused zstd
 * context with a one-shot call. The bzip2 inputs come from the fixture header, and the shared
 * ceiling is checked across separate calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <numeric>

#include "base/error.hpp"
#include "bzip2_fixture.hpp"
#include "codec/codec.hpp"

namespace {
// The bytes repeat after 13 positions with values 0 to 12, so they compress well. Equal n gives
// equal bytes, which lets tests build the expected data again.
codec::Bytes sample(std::size_t n) {
  codec::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>((i * 7) % 13);
  return b;
}
}  // namespace

TEST(Zlib, RoundTripAndFailures) {
  auto raw = sample(100000);
  auto z = codec::zlib_deflate(raw, 6);
  ASSERT_TRUE(z);
  auto back = codec::zlib_inflate(*z, raw.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, raw);

  // The ceiling is inclusive: raw.size() passed above, and one byte less is refused.
  EXPECT_EQ(codec::zlib_inflate(*z, raw.size() - 1).error().kind, codec::CodecErrorKind::TooLarge);
  auto cut = std::span(*z).first(z->size() / 2);
  EXPECT_EQ(codec::zlib_inflate(cut, raw.size()).error().kind, codec::CodecErrorKind::Truncated);

  codec::Bytes exact(raw.size());
  ASSERT_TRUE(codec::zlib_inflate_exact(*z, exact));
  EXPECT_EQ(exact, raw);
  // The exact call wants the output filled completely, so a buffer one byte too long fails just as
  // one too short does.
  codec::Bytes shorter(raw.size() - 1), longer(raw.size() + 1);
  EXPECT_EQ(codec::zlib_inflate_exact(*z, shorter).error().kind, codec::CodecErrorKind::SizeMismatch);
  EXPECT_EQ(codec::zlib_inflate_exact(*z, longer).error().kind, codec::CodecErrorKind::SizeMismatch);
  EXPECT_FALSE(codec::zlib_inflate_exact(cut, exact));
  // A zlib header has 8 in the low nibble of its first byte; 0x55 has 5, so this is refused at the
  // header and not reported as truncated.
  codec::Bytes junk(10, std::byte{0x55});
  EXPECT_EQ(codec::zlib_inflate(junk, 100).error().kind, codec::CodecErrorKind::Corrupt);
}

// Exact inflates of whole, damaged and padded streams, at levels that give
// stored, fixed and dynamic blocks: every stream accepted gives the data,
// and every failure keeps zlib's kind and text.
TEST(Zlib, InflateExactResultsAndTexts) {
  auto raw = sample(70000);
  struct Case {
    const char* what;
    int level;
    std::ptrdiff_t size_change;  // of the output buffer
    std::function<void(codec::Bytes&)> damage;
    std::string error;  // "" when the data is given
  };
  // The damage follows the stream layout. The last byte belongs to the Adler-32 checksum, and byte
  // 1 holds the header's check bits. At level 0 the first stored block starts at byte 2, its
  // length is in bytes 3 and 4 and the complement of that length in bytes 5 and 6, so flipping
  // byte 5 makes the two disagree. Bytes after a complete stream are accepted and ignored.
  const Case cases[] = {
      {"stored", 0, 0, [](codec::Bytes&) {}, ""},
      {"fixed", 1, 0, [](codec::Bytes&) {}, ""},
      {"dynamic", 9, 0, [](codec::Bytes&) {}, ""},
      {"bytes after the end", 6, 0, [](codec::Bytes& z) { z.resize(z.size() + 5, std::byte{0x77}); }, ""},
      {"output too short", 6, -1, [](codec::Bytes&) {}, "inflated data is longer than 69999 bytes"},
      {"output too long", 6, 1, [](codec::Bytes&) {}, "inflated 70000 bytes, expected 70001"},
      {"checksum", 6, 0, [](codec::Bytes& z) { z.back() ^= std::byte{1}; }, "incorrect data check"},
      {"header", 6, 0, [](codec::Bytes& z) { z[1] ^= std::byte{1}; }, "incorrect header check"},
      {"cut", 6, 0, [](codec::Bytes& z) { z.resize(z.size() / 2); }, "unexpected end of stream"},
      {"stored length", 0, 0, [](codec::Bytes& z) { z[5] ^= std::byte{0xFF}; }, "invalid stored block lengths"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto z = codec::zlib_deflate(raw, c.level);
    ASSERT_TRUE(z);
    c.damage(*z);
    // The sum is done in signed arithmetic so that a change of -1 gives 69999.
    codec::Bytes out(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(raw.size()) + c.size_change));
    auto r = codec::zlib_inflate_exact(*z, out);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(out, raw);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Into a caller's buffer: the same results and failures as zlib_inflate
// with that buffer's size as the ceiling.
TEST(Zlib, InflateIntoBuffer) {
  auto raw = sample(100000);
  auto z = codec::zlib_deflate(raw, 6);
  ASSERT_TRUE(z);
  // The first three sizes hold all 100000 bytes and must succeed; the last three are too small and
  // must give TooLarge, down to a buffer of no bytes.
  for (std::size_t cap :
       {raw.size(), raw.size() + 1, raw.size() + 70000, raw.size() - 1, std::size_t{65536}, std::size_t{0}}) {
    codec::Bytes buf(cap);
    auto n = codec::zlib_inflate_into(*z, buf);
    auto ref = codec::zlib_inflate(*z, cap);
    ASSERT_EQ(n.has_value(), ref.has_value()) << cap;
    if (n) {
      EXPECT_EQ(*n, raw.size());
      // Compares only the raw.size() bytes produced, since buf may be longer.
      EXPECT_TRUE(std::equal(raw.begin(), raw.end(), buf.begin()));
    } else {
      EXPECT_EQ(n.error().kind, codec::CodecErrorKind::TooLarge) << cap;
    }
  }
  codec::Bytes buf(raw.size());
  auto cut = std::span(*z).first(z->size() / 2);
  EXPECT_EQ(codec::zlib_inflate_into(cut, buf).error().kind, codec::CodecErrorKind::Truncated);
  codec::Bytes junk(10, std::byte{0x55});
  EXPECT_EQ(codec::zlib_inflate_into(junk, buf).error().kind, codec::CodecErrorKind::Corrupt);
  // A stream of no data fits a buffer of no bytes: a full buffer alone must not count as TooLarge.
  auto empty = codec::zlib_deflate({}, 6);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*codec::zlib_inflate_into(*empty, std::span<std::byte>{}), 0u);
}

TEST(Zstd, ReusedContextGivesTheSameFrames) {
  codec::ZstdCompressor c(1);
  // Large, small, empty and large again: the context carries nothing from
  // one frame to the next.
  for (std::size_t n :
       {std::size_t{200000}, std::size_t{17}, std::size_t{0}, std::size_t{65536}, std::size_t{200000}}) {
    auto raw = sample(n);
    auto one = codec::zstd_compress(raw, 1);
    auto reused = c.compress(raw);
    ASSERT_TRUE(one);
    ASSERT_TRUE(reused);
    EXPECT_EQ(*reused, *one) << n;
    // The returned buffer must hold no spare memory beyond the frame.
    EXPECT_EQ(reused->capacity(), reused->size());
  }
  // The context has to survive a move; from here on only moved is used.
  codec::ZstdCompressor moved = std::move(c);
  auto raw = sample(1000);
  EXPECT_EQ(*moved.compress(raw), *codec::zstd_compress(raw, 1));
}

TEST(Zstd, ExactSizeIsEnforced) {
  auto raw = sample(50000);
  auto z = codec::zstd_compress(raw, 1);
  ASSERT_TRUE(z);
  codec::Bytes out(raw.size());
  ASSERT_TRUE(codec::zstd_decompress_exact(*z, out, 27));
  EXPECT_EQ(out, raw);
  codec::Bytes shorter(raw.size() - 1), longer(raw.size() + 1);
  auto s = codec::zstd_decompress_exact(*z, shorter, 27);
  ASSERT_FALSE(s);
  // Matches part of the text only, so the rest of the message may change without breaking the
  // test.
  EXPECT_NE(s.error().text.find("decompressed beyond the expected"), std::string::npos);
  EXPECT_EQ(codec::zstd_decompress_exact(*z, longer, 27).error().kind, codec::CodecErrorKind::SizeMismatch);
  // Even with a buffer of the right size, a frame that lost its last 3 bytes must be refused.
  EXPECT_FALSE(codec::zstd_decompress_exact(std::span(*z).first(z->size() - 3), out, 27));
}

namespace {
using codec_test::bzip2_of;
}  // namespace

TEST(Bzip2, ConcatenatedStreamsAndCeilings) {
  const auto a = sample(70000), b = sample(3000);
  auto both = bzip2_of(a);
  const auto second = bzip2_of(b);
  both.insert(both.end(), second.begin(), second.end());
  auto out = codec::bzip2_decompress(both, 1u << 20, true);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), a.size() + b.size());
  // With false, decoding stops after the first stream: 70000 bytes of the 73000 that true gives.
  EXPECT_EQ(codec::bzip2_decompress(both, 1u << 20, false)->size(), a.size());
  // This ceiling fits the first stream exactly, so it is the second that passes it: the limit
  // covers the streams' sum and isn't restarted for each.
  EXPECT_EQ(codec::bzip2_decompress(both, a.size(), true).error().kind, codec::CodecErrorKind::TooLarge);

  // When all streams are wanted, whatever follows the last one is read as another stream, so stray
  // text is an error and isn't skipped.
  auto garbage = both;
  for (char c : std::string("trailing")) garbage.push_back(static_cast<std::byte>(c));
  EXPECT_EQ(codec::bzip2_decompress(garbage, 1u << 20, true).error().text, "bzip2: bz2 header missing");
  const auto cut = std::span(both).first(both.size() / 3);
  EXPECT_EQ(codec::bzip2_decompress(cut, 1u << 20, true).error().text, "decompression not finished but EOF reached");

  // 4 << 30 is 4294967296, the number used in the text below. The size_t operand matters, as the
  // shift would overflow a 32-bit int.
  EXPECT_EQ(codec::kAcquisitionObjectCeiling, std::size_t{4} << 30);
  EXPECT_EQ(codec::acquisition_ceiling_text("in.grib2.bz2", 4294967296),
            "acquisition object in.grib2.bz2 inflates beyond 4294967296 bytes");
}

TEST(Bzip2, SharedCeilingCountsEveryStream) {
  const auto a = sample(70000), b = sample(3000);
  // Each stream is far below its own ceiling of 1048576 bytes, so only the shared one can stop a
  // call here.
  const auto za = bzip2_of(a), zb = bzip2_of(b);
  // Together exactly at the limit: both pass, and the sum is what they made.
  codec::SharedCeiling exact(a.size() + b.size());
  EXPECT_TRUE(codec::bzip2_decompress(za, 1u << 20, false, &exact));
  EXPECT_TRUE(codec::bzip2_decompress(zb, 1u << 20, false, &exact));
  EXPECT_FALSE(exact.passed());
  EXPECT_EQ(exact.used.load(), a.size() + b.size());
  // One byte less: whichever stream carries the sum past it stops.
  codec::SharedCeiling tight(a.size() + b.size() - 1);
  // This uses 70000 of the 72999 bytes, leaving 2999 for a stream that makes 3000.
  EXPECT_TRUE(codec::bzip2_decompress(za, 1u << 20, false, &tight));
  const auto second = codec::bzip2_decompress(zb, 1u << 20, false, &tight);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, codec::CodecErrorKind::TooLarge);
  EXPECT_TRUE(tight.passed());
}

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<codec::CodecError>);
