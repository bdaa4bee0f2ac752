// Decoders that cannot have the memory they need: in a child process held
// to little more address space than it maps, valid bzip2, zstd and blosc
// streams whose decoders need more than that throw std::bad_alloc, as a
// failed allocation does, and are never read as corrupt input.
#include <gtest/gtest.h>

#include <blosc.h>
#include <zstd.h>

#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bzip2_fixture.hpp"
#include "codec/codec.hpp"
#include "test_support/threadless_child.hpp"

namespace {

// Bytes that compress poorly: a decoder's state is sized by the block it
// expands, not by the stream.
codec::Bytes noise(std::size_t n) {
  std::mt19937_64 rng(160);
  codec::Bytes b(n);
  for (auto& x : b) x = static_cast<std::byte>(rng() & 0xff);
  return b;
}

// One frame with an 8 MiB window that does not declare its size: a
// streaming decoder keeps a window that large.
codec::Bytes zstd_wide_window(const codec::Bytes& raw) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 23);
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  codec::Bytes out(ZSTD_compressBound(raw.size()));
  const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), raw.data(), raw.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// One blosc frame of shuffled 4 MiB blocks: c-blosc's scratch is two blocks.
codec::Bytes blosc_large_blocks(const codec::Bytes& raw) {
  codec::Bytes out(raw.size() + BLOSC_MAX_OVERHEAD);
  const int n =
      blosc_compress_ctx(5, 1, 8, raw.size(), raw.data(), out.data(), out.size(), "blosclz", std::size_t{4} << 20, 1);
  EXPECT_GT(n, 0);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

TEST(CodecMemory, DecodersWithoutMemoryThrowBadAlloc) {
  if (!test_support::in_threadless_child() || !test_support::child_address_room())
    GTEST_SKIP() << "runs in a child held to its address space";
  const codec::Bytes raw = noise(std::size_t{16} << 20);
  const codec::Bytes bz = codec_test::bzip2_of(codec::Bytes(raw.begin(), raw.begin() + (std::size_t{1} << 20)));
  const codec::Bytes zs = zstd_wide_window(raw);
  const codec::Bytes bl = blosc_large_blocks(raw);
  codec::Bytes out(raw.size());
  ASSERT_TRUE(test_support::child_limit_holds());
  EXPECT_THROW((void)codec::bzip2_decompress(bz, std::size_t{1} << 21, false), std::bad_alloc);
  EXPECT_THROW((void)codec::zstd_decompress_exact(zs, out, 27), std::bad_alloc);
  EXPECT_THROW((void)codec::blosc_decompress_exact(bl, out), std::bad_alloc);
}

TEST(CodecMemory, DecodersWithoutMemoryThrowBadAllocInAChild) {
  EXPECT_TRUE(test_support::limited_run_passed("CodecMemory.DecodersWithoutMemoryThrowBadAlloc",
                                               test_support::ChildLimit{0, std::size_t{1} << 20}));
}

}  // namespace
