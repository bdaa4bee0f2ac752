#include <gtest/gtest.h>

#include <numeric>

#include "codec/codec.hpp"

namespace {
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

  EXPECT_EQ(codec::zlib_inflate(*z, raw.size() - 1).error().kind, codec::CodecErrorKind::TooLarge);
  auto cut = std::span(*z).first(z->size() / 2);
  EXPECT_EQ(codec::zlib_inflate(cut, raw.size()).error().kind, codec::CodecErrorKind::Truncated);

  codec::Bytes exact(raw.size());
  ASSERT_TRUE(codec::zlib_inflate_exact(*z, exact));
  EXPECT_EQ(exact, raw);
  codec::Bytes shorter(raw.size() - 1), longer(raw.size() + 1);
  EXPECT_EQ(codec::zlib_inflate_exact(*z, shorter).error().kind, codec::CodecErrorKind::SizeMismatch);
  EXPECT_EQ(codec::zlib_inflate_exact(*z, longer).error().kind, codec::CodecErrorKind::SizeMismatch);
  EXPECT_FALSE(codec::zlib_inflate_exact(cut, exact));
  codec::Bytes junk(10, std::byte{0x55});
  EXPECT_EQ(codec::zlib_inflate(junk, 100).error().kind, codec::CodecErrorKind::Corrupt);
}

TEST(Zstd, ReusedContextGivesTheSameFrames) {
  codec::ZstdCompressor c(1);
  // Large, small, empty and large again: the context carries nothing from
  // one frame to the next.
  for (std::size_t n : {std::size_t{200000}, std::size_t{17}, std::size_t{0}, std::size_t{65536}, std::size_t{200000}}) {
    auto raw = sample(n);
    auto one = codec::zstd_compress(raw, 1);
    auto reused = c.compress(raw);
    ASSERT_TRUE(one);
    ASSERT_TRUE(reused);
    EXPECT_EQ(*reused, *one) << n;
    EXPECT_EQ(reused->capacity(), reused->size());
  }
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
  EXPECT_NE(s.error().text.find("decompressed beyond the expected"), std::string::npos);
  EXPECT_EQ(codec::zstd_decompress_exact(*z, longer, 27).error().kind, codec::CodecErrorKind::SizeMismatch);
  EXPECT_FALSE(codec::zstd_decompress_exact(std::span(*z).first(z->size() - 3), out, 27));
}
