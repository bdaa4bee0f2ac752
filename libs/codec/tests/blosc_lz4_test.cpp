/*
 * Checks blosc frames by round trip, by headers that contradict their frame or output buffer, and
 * by single damaged bytes, then feeds the LZ4 block decoder blocks written by hand. Two small
 * helpers build the inputs: repeating floats for the compressors and literal byte lists for exact
 * blocks. Failures are compared by their full text, so rewording a message in the codec breaks
 * these tests. The comparison with liblz4 is built only when CODEC_HAVE_LIBLZ4 is defined.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.hpp"

#ifdef CODEC_HAVE_LIBLZ4
// Declared by hand, so no lz4 header is needed; both signatures must match the library's, since C
// linkage doesn't check parameters.
extern "C" int LZ4_compress_default(const char* src, char* dst, int src_size, int dst_capacity);
extern "C" int LZ4_compressBound(int input_size);
#endif

namespace {

// Returns 4 * n bytes. The values step from 0 to 24 by 0.25 and repeat after 97 floats, which
// gives the compressors something to find.
codec::Bytes floats_sample(std::size_t n) {
  codec::Bytes b(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(i % 97) * 0.25f;
    std::memcpy(b.data() + 4 * i, &v, 4);
  }
  return b;
}

// Takes int so that hex numbers and character literals can share one list without narrowing
// errors; values are expected to be 0 to 255.
codec::Bytes bytes_of(std::initializer_list<int> v) {
  codec::Bytes b;
  for (int x : v) b.push_back(static_cast<std::byte>(x));
  return b;
}

}  // namespace

TEST(Blosc, EveryCompressorAndShuffleRoundTrips) {
  const auto raw = floats_sample(5000);
  for (const char* comp : {"blosclz", "lz4", "lz4hc", "snappy", "zlib", "zstd"}) {
    for (int shuffle : {0, 1, 2}) {
      auto frame = codec::blosc_compress(raw, comp, 5, shuffle, 4);
      ASSERT_TRUE(frame) << comp;
      codec::Bytes back(raw.size());
      auto r = codec::blosc_decompress_exact(*frame, back);
      ASSERT_TRUE(r) << comp << " " << shuffle << ": " << r.error().text;
      EXPECT_EQ(back, raw) << comp << " " << shuffle;
    }
  }
}

TEST(Blosc, HeadersThatDisagreeAreRefusedBeforeDecoding) {
  const auto raw = floats_sample(3000);
  auto frame = codec::blosc_compress(raw, "lz4", 5, 1, 4).value();
  codec::Bytes out(raw.size());
  struct Case {
    codec::Bytes in;
    std::size_t out_size;
    codec::CodecErrorKind kind;
    std::string text;
  };
  // Both copies keep the original header, so its declared size is one more than cut holds and one
  // less than padded holds.
  codec::Bytes cut(frame.begin(), frame.end() - 1);
  codec::Bytes padded = frame;
  padded.push_back(std::byte{0});
  // The last case leaves the frame intact and asks for 11996 bytes where the header declares
  // 12000.
  const std::vector<Case> cases = {
      {bytes_of({2, 1, 1}), raw.size(), codec::CodecErrorKind::Truncated,
       "blosc frame of 3 bytes is shorter than its 16-byte header"},
      {cut, raw.size(), codec::CodecErrorKind::Truncated,
       "blosc header declares " + std::to_string(frame.size()) + " compressed bytes, the frame holds " +
           std::to_string(cut.size())},
      {padded, raw.size(), codec::CodecErrorKind::Corrupt,
       "blosc header declares " + std::to_string(frame.size()) + " compressed bytes, the frame holds " +
           std::to_string(padded.size())},
      {frame, raw.size() - 4, codec::CodecErrorKind::SizeMismatch,
       "blosc header declares " + std::to_string(raw.size()) + " bytes, expected " + std::to_string(raw.size() - 4)},
  };
  for (const auto& c : cases) {
    codec::Bytes o(c.out_size);
    auto r = codec::blosc_decompress_exact(c.in, o);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(Blosc, FlippedBytesNeverCrash) {
  const auto raw = floats_sample(4000);
  for (const char* comp : {"blosclz", "lz4", "zstd", "zlib", "snappy"}) {
    const auto frame = codec::blosc_compress(raw, comp, 5, 1, 4).value();
    for (std::size_t i = 0; i < frame.size(); i += 7) {
      auto bad = frame;
      // XOR with a nonzero value changes the byte whatever it was. Each pass starts from a new
      // copy, so exactly one byte is damaged at a time.
      bad[i] ^= std::byte{0x5a};
      codec::Bytes o(raw.size());
      (void)codec::blosc_decompress_exact(bad, o);  // any answer but a crash
    }
  }
}

TEST(Lz4Block, DecodesAndRefusesWithExactTexts) {
  // "abcd" literals, a match of 4 at offset 4, then the literal "z".
  const auto good = bytes_of({0x40, 'a', 'b', 'c', 'd', 0x04, 0x00, 0x10, 'z'});
  // Exactly the decoded size: 4 literals, 4 matched bytes and 1 literal. Token 0x40 has a low
  // nibble of 0, which stands for a match of 4, and token 0x10 ends the block after its literal.
  codec::Bytes o2(9);
  auto m = codec::lz4_block_decode(good, o2);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(*m, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(o2.data()), 9), "abcdabcdz");

  struct Case {
    codec::Bytes in;
    std::size_t cap;
    std::string text;
  };
  // In order: no token at all; 5 literals promised with 1 byte left; offset 0; offset 5 with only
  // 1 byte written; 3 literals for 2 bytes of room; and an offset cut to its first byte.
  const std::vector<Case> cases = {
      {{}, 10, "expected another byte, found none"},
      {bytes_of({0x50, 'a'}), 10, "literal is out of bounds of the input"},
      {bytes_of({0x10, 'a', 0x00, 0x00}), 10, "0 is not a valid match offset"},
      {bytes_of({0x10, 'a', 0x05, 0x00}), 10, "the offset to copy is not contained in the decompressed buffer"},
      {bytes_of({0x30, 'a', 'b', 'c'}), 2,
       "provided output is too small for the decompressed data, actual 2, expected 3"},
      {bytes_of({0x10, 'a', 0x01}), 10, "expected another byte, found none"},
  };
  for (const auto& c : cases) {
    codec::Bytes o(c.cap);
    auto r = codec::lz4_block_decode(c.in, o);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.text);
  }
}

#ifdef CODEC_HAVE_LIBLZ4
TEST(Lz4Block, MatchesTheReferenceEncoder) {
  const auto raw = floats_sample(20000);
  // With LZ4_compressBound bytes of room the encoder can't run out of space, so a result of 0
  // below would be a real failure.
  std::vector<char> block(LZ4_compressBound(static_cast<int>(raw.size())));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), block.data(),
                                     static_cast<int>(raw.size()), static_cast<int>(block.size()));
  ASSERT_GT(n, 0);
  codec::Bytes out(raw.size());
  auto got = codec::lz4_block_decode(std::as_bytes(std::span(block.data(), static_cast<std::size_t>(n))), out);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, raw.size());
  EXPECT_EQ(out, raw);
  // Results are ignored because a prefix may decode: a cut that falls just after a run of literals
  // looks like a proper last sequence.
  for (int cut = 1; cut < n; cut += 97) {
    codec::Bytes o(raw.size());
    (void)codec::lz4_block_decode(std::as_bytes(std::span(block.data(), static_cast<std::size_t>(cut))), o);
  }
}
#endif
