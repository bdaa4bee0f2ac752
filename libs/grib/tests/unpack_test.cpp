// Unpacking: the dispatcher's counts and placement, and the decoders' edge
// cases on hand-made messages.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>

#include "packel/grib2.hpp"
#include "packel/unpack.hpp"
#include "test_util.hpp"

namespace packel {
namespace {

using namespace packel::test;

// Fills in a message directly, without going through the parser, so a test can combine a grid, a
// Section 5 and a payload that disagree. data is the bare Section 7 payload without its header,
// and bitmap holds one byte per grid point rather than packed bits. The point count is a 32-bit
// product that follows nx and ny here; tests that change the grid afterwards must keep or break
// that relation themselves.
Grib2Message message(std::uint32_t nx, std::uint32_t ny, Grib2DataRepresentation s5, std::vector<std::uint8_t> data,
                     std::optional<std::vector<std::uint8_t>> bitmap = std::nullopt) {
  Grib2Message m;
  m.grid.nx = nx;
  m.grid.ny = ny;
  m.grid.number_of_points = nx * ny;
  m.data_representation = s5;
  m.data = std::move(data);
  m.bitmap = std::move(bitmap);
  return m;
}

// The defaults R = 0, E = 0 and D = 0 make decoded values equal the packed integers. Other
// templates reuse this header through drt, and the caller then sets their additional fields on the
// result.
Grib2DataRepresentation simple(std::uint32_t n, std::uint8_t bits, float r = 0, std::int16_t e = 0, std::int16_t d = 0,
                               std::uint16_t drt = 0) {
  Grib2DataRepresentation s;
  s.drt = drt;
  s.number_of_values = n;
  s.bits_per_value = bits;
  s.reference_value = r;
  s.binary_scale = e;
  s.decimal_scale = d;
  return s;
}

// Folds success and failure into one string, so a table can hold either outcome in the same
// column. The decoded values are discarded.
std::string error_of(const Grib2Message& m) {
  auto r = unpack_grib2_values(m);
  return r ? "ok" : r.error().message();
}

TEST(Unpack, GridPointCount) {
  auto m = message(4, 3, simple(12, 8), std::vector<std::uint8_t>(12, 1));
  // A declared count of 0, and then one of 100,000,000, both give way to nx * ny = 12. The same
  // message is changed step by step through this test, so each check depends on the assignments
  // before it.
  m.grid.number_of_points = 0;
  EXPECT_EQ(unpack_grib2_values(m)->size(), 12u);
  m.grid.number_of_points = 100'000'000;
  EXPECT_EQ(unpack_grib2_values(m)->size(), 12u);
  m.grid.nx = 20000, m.grid.ny = 20000;
  EXPECT_EQ(error_of(m),
            "Unpack error: grid has 400000000 points which exceeds the 100M sanity limit (nx=20000, ny=20000, "
            "is_reduced=false)");
  // number_of_points is still 100,000,000 here, yet the result is 0 points: the declared count is
  // no fallback for an empty dimension.
  m.grid.nx = 0;
  EXPECT_EQ(error_of(m), "Unpack error: grid has 0 data points");
  m.grid.is_reduced = true;
  EXPECT_EQ(error_of(m), "Unpack error: grid has 0 data points");
  // For a reduced grid the row list supplies the size, 5 + 7 = 12, even though nx is 0 and ny is
  // still 20000.
  m.grid.points_per_row = std::vector<std::uint32_t>{5, 7};
  EXPECT_EQ(unpack_grib2_values(m)->size(), 12u);
}

TEST(Unpack, SimplePackingTable) {
  // Payload sizes follow from N5 times the width: 12 values of 12 bits are 144 bits, or 18 bytes.
  // The 64-bit row carries its full 96 bytes, so the width is the reason for its refusal and not
  // the length.
  const struct {
    const char* what;
    Grib2DataRepresentation s5;
    std::vector<std::uint8_t> data;
    std::string text;
  } cases[] = {
      {"bits 0, empty", simple(12, 0, 5.5f), {}, "ok"},
      {"bits 0, payload",
       simple(12, 0, 5.5f),
       {1},
       "Unpack error: simple-packed Section 7 has 1 bytes; Section 5 requires 0"},
      {"exact", simple(12, 12), std::vector<std::uint8_t>(18, 0), "ok"},
      {"one byte more", simple(12, 12), std::vector<std::uint8_t>(19, 0),
       "Unpack error: simple-packed Section 7 has 19 bytes; Section 5 requires 18"},
      {"64 bits", simple(12, 64), std::vector<std::uint8_t>(96, 0),
       "Unpack error: simple packing bits_per_value 64 exceeds the signed 63-bit decoder limit"},
      {"N5 zero", simple(0, 8), {}, "Unpack error: Section 5 declares 0 data points"},
      {"unknown template", simple(12, 8, 0, 0, 0, 7), {}, "Unsupported data representation template: 7"},
      {"PNG garbage", simple(12, 8, 0, 0, 0, 41), {1, 2, 3}, "Unpack error: PNG decoding failed: not a PNG stream"},
      {"JPEG garbage",
       simple(12, 8, 0, 0, 0, 40),
       {1, 2, 3, 4},
       "Unpack error: JPEG2000 format detection failed: Can't detect image format from bytes"},
  };
  // The 4 x 3 grid matches the 12 values declared in most rows, which keeps a count mismatch from
  // hiding the error under test. The label is printed on failure to identify the row.
  for (const auto& c : cases) EXPECT_EQ(error_of(message(4, 3, c.s5, c.data)), c.text) << c.what;
  // With zero bits per value there is nothing to read from Section 7, and each point takes the
  // reference value.
  auto constant = unpack_grib2_values(message(4, 3, simple(12, 0, 5.5f), {}));
  EXPECT_EQ(*constant, std::vector<double>(12, 5.5));
  // 10 values of 12 bits in 15 bytes.
  auto ten = unpack_grib2_values(message(5, 2, simple(10, 12), std::vector<std::uint8_t>(15, 0xFF)));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->size(), 10u);
  // Twelve-bit values straddle byte boundaries, and the last one ends exactly at bit 120. All bits
  // set gives 2^12 - 1 = 4095.
  EXPECT_EQ((*ten)[9], 4095.0);
}

TEST(Unpack, ScalingOrder) {
  // (X * 2^E + R) * 10^-D with X = 3, E = 1, R = 100, D = 1.
  auto v = unpack_grib2_values(message(1, 1, simple(1, 8, 100.0f, 1, 1), {3}));
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0], (3.0 * 2.0 + 100.0) * std::pow(10.0, -1.0));
  // The comparison is exact on purpose: 106 multiplied by the double nearest 0.1 gives
  // 10.600000000000001, while 106 divided by 10 would give 10.6. Replacing the multiplication in
  // the decoder by a division would fail here.
  EXPECT_EQ((*v)[0], 10.600000000000001);
  auto n = unpack_grib2_values(message(1, 1, simple(1, 8, -2.0f, -1, -2), {5}));
  // Negative scales work the other way: 5 * 2^-1 - 2 = 0.5, and D = -2 multiplies that by 100 to
  // give 50.
  EXPECT_EQ((*n)[0], (5.0 * 0.5 + -2.0) * 100.0);
}

TEST(Unpack, BitmapPlacement) {
  // Three points are present, so the packed values 1, 2, 3 go in order to indices 0, 2 and 5, and
  // the gaps become NaN.
  std::vector<std::uint8_t> bm = {1, 0, 1, 0, 0, 1};
  auto ok = unpack_grib2_values(message(3, 2, simple(3, 8), {1, 2, 3}, bm));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0], 1.0);
  EXPECT_TRUE(std::isnan((*ok)[1]));
  // Pins the exact bit pattern of the fill value; isnan alone would accept a NaN with another sign
  // or payload.
  EXPECT_EQ(std::bit_cast<std::uint64_t>((*ok)[1]), 0x7FF8000000000000ull);
  EXPECT_EQ((*ok)[5], 3.0);
  // The declared count disagrees with the bitmap: decoded values run short or over.
  auto fewer = message(3, 2, simple(2, 8), {1, 2}, bm);
  EXPECT_EQ(error_of(fewer), "Unpack error: bitmap requests more values than Section 7 decoded");
  auto more = message(3, 2, simple(4, 8), {1, 2, 3, 4}, bm);
  EXPECT_EQ(error_of(more), "Unpack error: bitmap consumed 3 values but Section 7 decoded 4");
  // N5 = 0 is legal when the bitmap marks all points absent, whereas the same count without a
  // bitmap is refused in the packing table test above.
  auto all_absent = message(3, 2, simple(0, 8), {}, std::vector<std::uint8_t>(6, 0));
  auto nan = unpack_grib2_values(all_absent);
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->size(), 6u);
  EXPECT_TRUE(std::isnan((*nan)[3]));
  // Without a bitmap the decoded count must equal the grid size; a short result is refused rather
  // than padded.
  EXPECT_EQ(error_of(message(3, 2, simple(5, 8), {1, 2, 3, 4, 5})),
            "Unpack error: payload decoded 5 values without bitmap; grid declares 6");
}

TEST(Unpack, Ieee) {
  std::vector<std::uint8_t> p;
  // Three doubles are written but Section 5 below declares two. The extra eight bytes are ignored,
  // unlike simple packing, where one surplus byte is an error.
  for (double d : {1.5, -2.25, 3.0}) put_be(p, std::bit_cast<std::uint64_t>(d), 8);
  auto s5 = simple(2, 64, 0, 0, 0, 4);
  auto v = unpack_grib2_values(message(2, 1, s5, p));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<double>{1.5, -2.25}));
  EXPECT_EQ(error_of(message(3, 1, simple(3, 64, 0, 0, 0, 4), std::vector<std::uint8_t>(23, 0))),
            "Unpack error: IEEE-packed Section 7 has 23 bytes; Section 5 declares 3 values needing 24");
  // The one-byte payload is too short as well, but the unsupported width is what gets reported.
  EXPECT_EQ(error_of(message(3, 1, simple(3, 128, 0, 0, 0, 4), {1})),
            "Unpack error: IEEE float packing: unsupported bits_per_value=128 (expected 32 or 64)");
}

TEST(Unpack, RunLengthAndSpectral) {
  // 8-bit value/run pairs: (2, 0) emits once, (3, 2) twice; the rest is R.
  auto s5 = simple(6, 8, 1.0f, 0, 0, 200);
  auto v = unpack_grib2_values(message(3, 2, s5, {2, 0, 3, 2}));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<double>{3, 4, 4, 1, 1, 1}));
  // An empty payload yields zeros, not the reference value 1 that fills the tail when some pairs
  // are present.
  auto zeros = unpack_grib2_values(message(3, 2, s5, {}));
  EXPECT_EQ(*zeros, std::vector<double>(6, 0.0));
  // Spectral simple: a lead float and 8-bit coefficients.
  std::vector<std::uint8_t> p;
  // The lead float is returned as it stands, without R or scaling. The two coefficients that
  // follow get R = 1 added: 4 becomes 5 and 6 becomes 7.
  put_be(p, std::bit_cast<std::uint32_t>(2.5f), 4);
  p.push_back(4);
  p.push_back(6);
  auto spec = unpack_grib2_values(message(3, 1, simple(3, 8, 1.0f, 0, 0, 50), p));
  ASSERT_TRUE(spec);
  EXPECT_EQ(*spec, (std::vector<double>{2.5, 5.0, 7.0}));
}

// Template 5.50 holds the real (0,0) coefficient at Section 5 octets 21-24
// and the other N5 - 1 coefficients packed in Section 7; a section of 21
// octets has no room for it, and Section 7 leads with it.
TEST(Unpack, SpectralSimpleRealPart) {
  // A length of 24 gives the body room for octets 21 to 24, at indices 15 to 18. The loop below
  // overwrites all four with the big-endian float, including octet 21, which the builder had set
  // to zero.
  auto section = section5_simple(3, 50, 1.0f, 0, 0, 8, 24);
  const auto real = std::bit_cast<std::uint32_t>(2.5f);
  for (int i = 0; i < 4; ++i) section.body[21 - 6 + i] = static_cast<std::uint8_t>(real >> (24 - 8 * i));
  auto s5 = read_data_representation_section(section_bytes(section));
  ASSERT_TRUE(s5) << s5.error().message();
  EXPECT_TRUE(s5->has_spectral_real_part);
  EXPECT_EQ(s5->spectral_real_part, 2.5f);
  // The payload now holds just the two packed coefficients, because the real part comes from
  // Section 5. The result equals that of the run above where Section 7 led with the float.
  auto values = unpack_grib2_values(message(3, 1, *s5, {4, 6}));
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(*values, (std::vector<double>{2.5, 5.0, 7.0}));
  // Padding bits of the last octet yield no further coefficient.
  s5->bits_per_value = 2;
  // At two bits each, 01 and 10 decode to 1 and 2, and R = 1 makes them 2 and 3. The remaining
  // four set bits would show up as extra values if the decoder read to the end of the octet
  // instead of stopping at N5.
  values = unpack_grib2_values(message(3, 1, *s5, {0b01101111}));
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(*values, (std::vector<double>{2.5, 2.0, 3.0}));
  auto short_section = read_data_representation_section(section_bytes(section5_simple(3, 50, 1.0f, 0, 0, 8, 21)));
  ASSERT_TRUE(short_section);
  EXPECT_FALSE(short_section->has_spectral_real_part);
}

// A spherical harmonic grid's truncation J, K, M must hold exactly the
// values Section 5 declares (ecCodes' sample: J = K = M = 63, 4160 values).
TEST(Unpack, SpectralTruncationMatchesTheValues) {
  const auto bytes = test_support::read_u8(data_path("spectral_complex.grib2"));
  auto msgs = parse_grib2_messages(bytes);
  ASSERT_TRUE(msgs);
  // This refers into msgs, which therefore has to outlive the loop below.
  const Grib2Message& base = msgs->front();
  ASSERT_TRUE(base.grid.has_spectral_truncation);
  EXPECT_EQ(base.grid.spectral_j, 63u);
  EXPECT_EQ(base.grid.spectral_k, 63u);
  EXPECT_EQ(base.grid.spectral_m, 63u);
  struct Case {
    // With J = K = M the expected count is (J + 1) * (J + 2), real and imaginary parts included:
    // 64 * 65 = 4160 for 63, and 63 * 64 = 4032 for 62. The larger cases need care with width:
    // 65536 * 65537 no longer fits in 32 bits, and for 0xFFFFFFFF even J + 1 wraps to 0 there.
    std::uint32_t j, k, m;
    const char* error;  // nullptr: decodes
  };
  const Case cases[] = {
      {63, 63, 63, nullptr},
      {65535, 65535, 65535,
       "Unpack error: spectral truncation J=65535, K=65535, M=65535 holds more coefficients than the 4160 values "
       "Section 5 declares"},
      {62, 62, 62,
       "Unpack error: spectral truncation J=62, K=62, M=62 holds 4032 coefficients; Section 5 declares 4160"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
       "Unpack error: spectral truncation J=4294967295, K=4294967295, M=4294967295 holds more coefficients than the "
       "4160 values Section 5 declares"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so just the truncation differs from the sample that
    // decodes.
    Grib2Message m = base;
    m.grid.spectral_j = c.j;
    m.grid.spectral_k = c.k;
    m.grid.spectral_m = c.m;
    auto r = unpack_grib2_values(m);
    if (c.error) {
      ASSERT_FALSE(r) << c.j;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->size(), 4160u);
    }
  }
  // The same refusal on the hostile sample, when it is at hand.
  const std::string hostile = "/work/shared/fuzz/2026-12-29/spectral_jkm65535.grib2";
  // Where the file cannot be opened this block is skipped without a message, and the test passes
  // on the table alone.
  if (std::ifstream(hostile).good()) {
    const auto fuzz = test_support::read_u8(hostile);
    auto fm = parse_grib2_messages(fuzz);
    ASSERT_TRUE(fm);
    EXPECT_FALSE(unpack_grib2_values(fm->front()));
  }
}

TEST(Unpack, LogarithmicPreprocessing) {
  // E = -4 divides the packed 16 and 32 by 16, giving exponents 1 and 2. The preprocessing
  // parameter is subtracted after the exponential.
  auto s5 = simple(2, 8, 0.0f, -4, 0, 61);
  s5.preprocessing_parameter = 3.0f;
  auto v = unpack_grib2_values(message(2, 1, s5, {16, 32}));
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0], std::exp(1.0) - 3.0);
  EXPECT_EQ((*v)[1], std::exp(2.0) - 3.0);
}

// Complex packing payload builder: MSB-first bit writer.
struct Bits {
  std::vector<std::uint8_t> bytes;
  // Counts the bits taken in the last byte. Starting at 8 means no byte is open, so the first put
  // appends one.
  int used = 8;
  void put(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      // New bytes start at zero, so set bits are all that need writing and padding comes out as
      // zeros.
      if ((v >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> used);
      ++used;
    }
  }
  // Marks the current byte as full, so the next put opens a new one. Calling it on a byte boundary
  // adds nothing.
  void align() { used = 8; }
};

// bits is the width of the group references; the widths of the packed values come from the
// payload. last replaces the coded length of the final group, and the zero R, E and D leave
// results as reference plus packed value.
Grib2DataRepresentation complex(std::uint32_t n, std::uint32_t ng, std::uint8_t bits, std::uint8_t mvm,
                                std::uint8_t width_bits, std::uint8_t length_bits, std::uint32_t last) {
  auto s = simple(n, bits, 0, 0, 0, 2);
  s.number_of_groups = ng;
  s.missing_value_management = mvm;
  s.group_width_bits = width_bits;
  s.group_length_bits = length_bits;
  s.group_length_increment = 1;
  s.last_group_length = last;
  return s;
}

TEST(Complex, MissingValueManagement) {
  // Two groups of 3: group 0 reference 255 width 0, group 1 reference 10 width 4.
  Bits b;
  // The payload runs in the order references, widths, lengths, packed values, with each of the
  // first three lists padded to a whole octet. The align calls must stay, or the later lists would
  // be read from the wrong bits.
  b.put(255, 8);
  b.put(10, 8);
  b.align();
  b.put(0, 4);
  b.put(4, 4);
  b.align();
  b.put(3, 4);
  b.put(3, 4);
  b.align();
  b.put(15, 4);
  b.put(14, 4);
  b.put(13, 4);
  auto s5 = complex(6, 2, 8, 2, 4, 4, 3);
  auto v = unpack_complex_packing(b.bytes, s5);
  ASSERT_TRUE(v) << v.error();
  // Mode 2 has two markers, all ones and all ones minus one. Reference 255 is all ones in 8 bits
  // and makes the whole zero-width group missing; in the 4-bit group 15 and 14 are markers,
  // leaving 10 + 13 = 23.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan((*v)[i])) << i;
  EXPECT_EQ((*v)[5], 23.0);
  s5.missing_value_management = 0;
  v = unpack_complex_packing(b.bytes, s5);
  // Without missing-value management the same bits are plain data: 10 + 15, 10 + 14 and 10 + 13.
  EXPECT_EQ(*v, (std::vector<double>{255, 255, 255, 25, 24, 23}));
  s5.missing_value_management = 1;
  v = unpack_complex_packing(b.bytes, s5);
  EXPECT_TRUE(std::isnan((*v)[0]));
  EXPECT_TRUE(std::isnan((*v)[3]));
  // Mode 1 reserves just the all-ones pattern, so 14 is data again and gives 24.
  EXPECT_EQ((*v)[4], 24.0);
  s5.missing_value_management = 3;
  EXPECT_EQ(unpack_complex_packing(b.bytes, s5).error(),
            "complex packing missing-value management 3 is reserved in Code Table 5.5; refusing rather than decoding "
            "as data the bit patterns it reserves as missing-value markers");
  // A zero-width group signals missing through its reference, and a reference of zero bits has no
  // pattern to do so. The rfind from position 0 checks the start of the message and leaves its
  // tail open.
  auto zero_bits = complex(2, 1, 0, 1, 0, 0, 2);
  EXPECT_EQ(
      unpack_complex_packing({}, zero_bits)
          .error()
          .rfind("complex packing declares missing-value management 1 with bits_per_value 0 for a zero-width group", 0),
      0u);
  auto mismatch = complex(7, 2, 8, 0, 4, 4, 3);
  EXPECT_EQ(unpack_complex_packing(b.bytes, mismatch).error(),
            "complex group lengths declare 6 values, Section 5 declares 7");
  // No groups: N5 copies of R through the dispatcher.
  auto none = complex(4, 0, 8, 0, 0, 0, 0);
  none.reference_value = 9.0f;
  auto r = unpack_grib2_values(message(2, 2, none, {}));
  EXPECT_EQ(*r, std::vector<double>(4, 9.0));
  // A payload that ends inside a group.
  std::vector<std::uint8_t> cut(b.bytes.begin(), b.bytes.end() - 1);
  // The dropped byte held the third 4-bit value of group 1; 15 and 14 are still read before the
  // payload runs out.
  EXPECT_EQ(unpack_complex_packing(cut, complex(6, 2, 8, 0, 4, 4, 3)).error(),
            "truncated packed payload: requested 4 bits with 0 remaining");
}

TEST(Complex, SpatialDifferencing) {
  // Second order, 1 extra octet: initial values 5, 7, minimum 0, then the
  // differences of 4 more values (all 0) in one group of width 0.
  Bits b;
  b.put(5, 8);
  b.put(7, 8);
  b.put(0, 8);  // sign 0, magnitude 0
  b.align();
  b.put(0, 8);  // group reference
  b.align();
  b.put(0, 1);  // width
  b.align();
  b.put(0, 1);  // length
  b.align();
  // The single group spans all 6 values, including the two whose results come from the initial
  // values. Its coded length of 0 is replaced by the last-group length of 6.
  auto s5 = complex(6, 1, 8, 0, 1, 1, 6);
  s5.drt = 3;
  s5.spatial_difference_order = 2;
  s5.extra_descriptor_octets = 1;
  auto v = unpack_spatial_differencing(b.bytes, s5);
  ASSERT_TRUE(v) << v.error();
  // Each new value is twice the previous one minus the one before it, plus the zero difference and
  // minimum: 2 * 7 - 5 = 9, then 2 * 9 - 7 = 11.
  EXPECT_EQ(*v, (std::vector<double>{5, 7, 9, 11, 13, 15}));
  s5.spatial_difference_order = 1;
  v = unpack_spatial_differencing(b.bytes, s5);
  // One initial value: the octet of 7 is now the minimum added to every difference.
  EXPECT_EQ(*v, (std::vector<double>{5, 12, 19, 26, 33, 40}));
  // Order 0 decodes as plain complex packing.
  s5.spatial_difference_order = 0;
  // The bytes now mean something else, starting with 5 as the group reference, so success is all
  // that is checked.
  EXPECT_TRUE(unpack_spatial_differencing(b.bytes, s5));
  // Overflow in the second-order recurrence.
  Bits big;
  // Both initial values are the largest i64. The exact third value, 2 * max - max, would fit, so
  // the expected error comes from an overflow in an intermediate step of the recurrence.
  for (int i = 0; i < 2; ++i) big.put(0x7FFFFFFFFFFFFFFFull, 64);
  big.put(0, 64);
  big.align();
  big.put(0, 8);
  big.align();
  big.put(0, 1);
  big.align();
  big.put(0, 1);
  big.align();
  auto s5b = complex(3, 1, 8, 0, 1, 1, 3);
  s5b.drt = 3;
  s5b.spatial_difference_order = 2;
  s5b.extra_descriptor_octets = 8;
  EXPECT_EQ(unpack_spatial_differencing(big.bytes, s5b).error(), "second-order spatial recurrence overflow");
  Bits huge;
  // The value is 2^63, one more than i64 can hold: an initial value is read as unsigned, with no
  // sign bit as the minimum has. The payload ends right after it, so this error has to be raised
  // before the minimum is read.
  huge.put(0x8000000000000000ull, 64);
  auto s5c = s5b;
  s5c.spatial_difference_order = 1;
  EXPECT_EQ(unpack_spatial_differencing(huge.bytes, s5c).error(), "spatial-differencing initial value exceeded i64");
}

TEST(BitReader, Reads) {
  const std::vector<std::uint8_t> b = {0xAB, 0xCD, 0xEF};
  PackedBitReader r(b);
  // Reads are MSB-first and leave the cursor in the middle of a byte, with 12 of 24 bits left. The
  // zero-bit read and the two refused reads that follow must not move it, which the final read of
  // 0xDEF confirms.
  EXPECT_EQ(*r.read_bits(12), 0xABCu);
  EXPECT_EQ(*r.read_bits(0), 0u);
  EXPECT_EQ(r.read_bits(65).error(), "cannot read 65 bits into u64");
  EXPECT_EQ(r.read_bits(13).error(), "truncated packed payload: requested 13 bits with 12 remaining");
  EXPECT_EQ(*r.read_bits(12), 0xDEFu);
}

}  // namespace
}  // namespace packel
