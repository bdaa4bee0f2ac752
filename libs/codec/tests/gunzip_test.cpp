// Archive objects that may be gzip-wrapped: unwrapped input passes through,
// and every refusal carries the caller's label.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "test_support/resident.hpp"

namespace {

// One gzip member made by zlib's own gzip writer.
codec::Bytes gzip_member(const codec::Bytes& raw) {
  // Zeroed fields make zlib use its default allocators.
  z_stream zs{};
  // Adding 16 to the window bits selects the gzip header and trailer in place of zlib's.
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The whole member must come out of a single deflate call, so the buffer is sized by
  // deflateBound, which needs the stream set up first.
  codec::Bytes out(deflateBound(&zs, static_cast<uLong>(raw.size())) + 32);
  // next_in may not point to const, depending on how zlib is built; deflate only reads through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

codec::Bytes bytes_of(const std::string& s) {
  codec::Bytes b(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) b[i] = static_cast<std::byte>(s[i]);
  return b;
}

// The i / 7 term shifts the sequence every 7 bytes, so the data isn't a plain short cycle and a
// misplaced piece is likely to show.
codec::Bytes pattern(std::size_t n) {
  codec::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>((i * 31 + i / 7) & 0xff);
  return b;
}

}  // namespace

TEST(Gunzip, PlainInputIsNotCopied) {
  // A gzip member starts with 1f 8b. The inputs include the first of those bytes alone and the
  // pair in reverse order, neither of which may count as wrapped.
  for (const std::string s : {"", "x", "\x1f", "\x8b\x1f rest", "GRIB..."}) {
    auto r = codec::gunzip_if_wrapped(bytes_of(s), "MRMS archive object");
    ASSERT_TRUE(r) << r.error().text;
    // Success with no value means the input wasn't wrapped and the caller goes on with its own
    // bytes.
    EXPECT_FALSE(r->has_value()) << s;
  }
  const auto raw = pattern(200000);
  auto r = codec::gunzip_if_wrapped(gzip_member(raw), "MRMS archive object");
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, raw);
  // A wrapped empty object gives a value that is empty, which must stay distinct from no value.
  auto empty = codec::gunzip_if_wrapped(gzip_member({}), "x");
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

TEST(Gunzip, RefusalsInCheckOrder) {
  const auto raw = pattern(5000);
  const auto good = gzip_member(raw);
  const std::string label = "MRMS archive object";
  // Edits a copy, so each case has just its own damage and good stays whole for the checks after
  // the loop.
  auto with = [&](auto edit) {
    auto b = good;
    edit(b);
    return b;
  };
  struct Case {
    const char* what;
    codec::Bytes input;
    std::string text;
    std::size_t ceiling = codec::kGunzipCeiling;
  };
  const std::string incomplete_tail =
      " came out. A member cut short can still decode to a prefix without erroring, and a prefix of a field is not "
      "a small field";
  // Byte 2 is the compression method, where only 8 is defined. The header is 10 bytes, so byte 10
  // starts the deflate data, and 0x07 sets the reserved block type 3. The last 8 bytes are the
  // checksum, then the length, hence the offsets -8 and -4. The 4-byte input passes its length to
  // std::string because the zero byte would otherwise end it.
  const std::vector<Case> cases{
      {"unknown method", with([](auto& b) { b[2] = std::byte{9}; }), label + " will not expand: invalid gzip header"},
      {"bad crc", with([](auto& b) { b[b.size() - 8] ^= std::byte{1}; }),
       label + " will not expand: corrupt gzip stream does not have a matching checksum"},
      {"bad block type", with([](auto& b) { b[10] = std::byte{0x07}; }),
       label + " will not expand: corrupt deflate stream"},
      {"past the ceiling", good,
       label + " expands past the 4999-byte ceiling; refusing rather than decompressing without bound", 4999},
      {"header alone", bytes_of(std::string("\x1f\x8b\x08\x00", 4)),
       label + " is 4 bytes, too few to hold a gzip member's header and trailer"},
      {"cut short", codec::Bytes(good.begin(), good.end() - 20), ""},
      // The decoder itself checks the length field of a whole member.
      {"length field lies", with([](auto& b) { b[b.size() - 4] ^= std::byte{1}; }),
       label + " will not expand: corrupt gzip stream does not have a matching checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = codec::gunzip_if_wrapped(c.input, label, codec::kFieldPrefixNote, c.ceiling);
    ASSERT_FALSE(r);
    // An empty text marks the case cut short. Its last 4 bytes are compressed data read as a
    // length, so the declared number is arbitrary and only the start and end of the message are
    // compared.
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text, c.text);
    } else {
      EXPECT_TRUE(r.error().text.starts_with(label + " is incomplete: its trailer declares ")) << r.error().text;
      EXPECT_TRUE(r.error().text.ends_with(incomplete_tail)) << r.error().text;
    }
  }
  // The exact ceiling is accepted.
  auto at = codec::gunzip_if_wrapped(good, label, codec::kFieldPrefixNote, 5000);
  ASSERT_TRUE(at && at->has_value());
  // The volume form of the incomplete text.
  auto cut = codec::gunzip_if_wrapped(codec::Bytes(good.begin(), good.end() - 20), "gzip-wrapped Level-II volume");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(
      cut.error().text.ends_with("a prefix of a volume is not a short volume -- it is the first N radials with "
                                 "no way to tell how many are missing"));
}

TEST(Gunzip, HoldsTheExpansionAndOnePieceAtMost) {
  // Members expanding to exactly the ceiling, and past it. Grown by
  // doubling from a start that is no power of two, the output's last step
  // held nearly twice the ceiling; grown by pieces, the process holds the
  // expansion and about one piece (8 MiB) more.
  constexpr std::size_t kCeiling = 64 << 20;
  // Zeros compress to a tiny member, so nearly all the memory measured comes from the expansion.
  const codec::Bytes at(kCeiling, std::byte{0}), past(kCeiling + 4096, std::byte{0});
  for (const auto* raw : {&at, &past}) {
    const auto member = gzip_member(*raw);
    std::string outcome;
    // Only the short outcome string leaves the lambda; the expansion is freed when it returns, so
    // the figure wanted is the peak and not what remains.
    const auto resident = test_support::measure_resident([&] {
      auto r = codec::gunzip_if_wrapped(member, "MRMS archive object", codec::kFieldPrefixNote, kCeiling);
      outcome = !r ? r.error().text : *r && (*r)->size() == raw->size() ? "expanded" : "wrong size";
    });
    if (raw == &at) {
      EXPECT_EQ(outcome, "expanded");
    } else {
      EXPECT_EQ(outcome,
                "MRMS archive object expands past the 67108864-byte ceiling; refusing rather than "
                "decompressing without bound");
    }
    // Without a measurement only the memory bound is skipped; the outcome has been checked by
    // then.
    if (!resident) continue;
    // 80 MiB in all: room for the 64 MiB expansion, an 8 MiB piece and 8 MiB of other use, yet
    // well below the nearly 128 MiB that doubling could reach. The refused member has to meet the
    // same bound.
    EXPECT_LT(resident->above_start(), kCeiling + (16u << 20)) << raw->size();
    std::printf("gzip member of %zu bytes expanding to %zu: peak resident %llu bytes above the start\n", member.size(),
                raw->size(), static_cast<unsigned long long>(resident->above_start()));
  }
}
