// What the GRIB decoder holds for a small message that declares a large
// grid: each committed input (tests/data, written by make_grib1_seeds.py) is
// refused before values or coordinates are allocated for its grid, and the
// axes of a legitimately large constant field stay small.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "packel/grib1.hpp"
#include "packel/grib2.hpp"
#include "packel/unpack.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"
#include "test_util.hpp"

namespace ts = test_support;

namespace {
constexpr std::uint64_t kBound = 64 * ts::kMiB;
}  // namespace

TEST(GribBound, MessagesDeclaringLargeGridsAreRefusedBeforeAllocation) {
  const struct {
    const char* file;
    std::string refusal;
  } cases[] = {
      {"fuzz_grib1_grid_beyond_message.grib1",
       "Unpack error: GRIB1 grid has 100000000 points, but its BDS holds 32 usable bits, room for only 4 values of 8 "
       "bits"},
      {"grib1_constant_beyond_message.grib1",
       "Unpack error: BDS packed payload has 32 usable bits, but 99840000 values x 0 bits require 0"},
      {"grib1_complex_beyond_message.grib1",
       "Unpack error: BDS of 15 bytes ends within the 21-octet header its flag octet 0x40 calls for"},
      {"grib1_bitmap_beyond_message.grib1",
       "Unpack error: BDS packed payload has 32 usable bits, but 64 values x 8 bits require 512"},
  };
  for (const auto& c : cases) {
    const auto bytes = ts::read_u8(packel::test::data_path(c.file));
    std::string coordinates, axes, values;
    const auto held = ts::measure_held(kBound, [&] {
      testing::internal::CaptureStderr();
      auto m = packel::parse_grib1_message(bytes, bytes.size());
      (void)testing::internal::GetCapturedStderr();
      ASSERT_TRUE(m && m->size() == 1) << c.file;
      auto p = packel::grib1_grid_coordinates(m->front());
      coordinates = p ? "built" : p.error().message();
      auto a = packel::grib1_grid_axes(m->front());
      axes = a ? "built" : a.error().message();
      auto v = packel::unpack_grib1_values(m->front());
      values = v ? "decoded" : v.error().message();
    });
    EXPECT_EQ(coordinates, c.refusal) << c.file;
    EXPECT_EQ(axes, c.refusal) << c.file;
    EXPECT_NE(values, "decoded") << c.file;
    EXPECT_EQ(held.refused, 0u) << c.file << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << c.file;
    RecordProperty(std::string("peak_bytes_") + c.file, std::to_string(held.peak));
  }
}

TEST(GribBound, AxesOfALargeConstantFieldStaySmall) {
  // A constant field of 9984 x 10000 points is legitimate: its values and
  // pairs may take the 100M-point cap, but its axes are 19984 numbers.
  auto bytes = ts::read_u8(packel::test::data_path("grib1_constant_beyond_message.grib1"));
  // Drop the 4 stray data bytes: 87 -> 83 bytes, the BDS 15 -> 11 bytes.
  bytes.erase(bytes.end() - 8, bytes.end() - 4);
  bytes[6] = static_cast<std::uint8_t>(bytes.size());
  bytes[8 + 28 + 32 + 2] = 11;
  std::size_t rows = 0, columns = 0;
  const auto held = ts::measure_held(kBound, [&] {
    auto m = packel::parse_grib1_message(bytes, bytes.size());
    ASSERT_TRUE(m && m->size() == 1);
    auto a = packel::grib1_grid_axes(m->front());
    ASSERT_TRUE(a) << a.error().message();
    rows = a->latitudes.size();
    columns = a->longitudes.size();
  });
  EXPECT_EQ(rows, 10000u);
  EXPECT_EQ(columns, 9984u);
  EXPECT_EQ(held.refused, 0u);
  EXPECT_LT(held.peak, ts::kMiB);
}

namespace {

// The peak resident size from the last reset on: OpenJPEG allocates with
// malloc, which the held-bytes count does not see.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }
std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string_view(field).size()));
  }
  return 0;
}

}  // namespace

TEST(GribBound, Jpeg2000StreamsDeclaringMoreThanTheyCanHoldAreRefusedBeforeDecoding) {
  // Inputs of a few hundred bytes found by the fuzz campaign: code streams
  // of one small tile with tens of thousands of quality layers, and an image
  // of 20 x 524300 pixels in 43692 tiles of 20 x 12. Decoding them took
  // seconds and, for the tiles, half a gigabyte.
  const struct {
    const char* file;
    std::string refusal;
  } cases[] = {
      {"fuzz_jpeg2000_64257_layers.grib2",
       "Unpack error: JPEG2000 code stream declares 64257 packets (tiles times quality layers), more than its 287 "
       "bytes can hold"},
      {"fuzz_jpeg2000_58624_layers.grib2",
       "Unpack error: JPEG2000 code stream declares 58624 packets (tiles times quality layers), more than its 287 "
       "bytes can hold"},
      {"fuzz_jpeg2000_43692_tiles.grib2",
       "Unpack error: JPEG2000 code stream declares 43692 tiles, more than its 287 bytes can hold"},
  };
  for (const auto& c : cases) {
    const auto bytes = ts::read_u8(packel::test::data_path(c.file));
    const std::uint64_t before_kib = status_kib("VmRSS:");
    reset_peak_resident();
    auto messages = packel::parse_grib2_messages(bytes);
    ASSERT_TRUE(messages && messages->size() == 1) << c.file;
    auto values = packel::unpack_grib2_values(messages->front());
    EXPECT_EQ(values ? std::string("decoded") : values.error().message(), c.refusal) << c.file;
    const std::uint64_t peak_kib = status_kib("VmHWM:");
    EXPECT_LT(peak_kib, before_kib + 64 * 1024) << c.file;
    RecordProperty(std::string("peak_resident_kib_") + c.file, std::to_string(peak_kib));
  }
}

// A 419-byte message (found by fuzzing) declaring a Gaussian grid of 7432
// rows between the 89120 latitudes of N=44560, over 10 columns: every row's
// latitude is a Legendre root of degree 89120, so placing it took seconds
// of arithmetic. It is refused before any row is worked out.
TEST(GribBound, GaussianRowsBetweenVeryManyParallelsAreRefusedBeforeTheirRoots) {
  const std::string_view hex =
      "47524942ffff000200000000000001a300000015010062000004000107d703170c00000002000000480300000000500000002806ffffffff"
      "ff7fffffffffffffffffff0000000a00001d0800000000ffffffff817c3f79009896803000d3400403473bc0004c4b400000ae1063000000"
      "220400000000000000ff8000000001000000000100000186a0ffffffffffff00000015050000005000000000000080250000180000000006"
      "06ff000000f5070000002000000400000600000800000a00000c00000e00001000001200001400001600001800001a00001c00001e000020"
      "000022000024000025fffb2800002a00002c00002e00003000003200003400003600003800003a00003c00003e0000400000420000440000"
      "4600004800004a00004c00004e00005000005200005400005600005800005a00005c00005e00006000006200006400006600006800006a00"
      "006c00006e00007000007200007400007600007800007a00007c00007e00008000008200008400008600008800008a00008c00008e000090"
      "00009200009400009600009800009a0000b600009e000037373737";
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  ASSERT_EQ(bytes.size(), 419u);
  auto messages = packel::parse_grib2_messages(packel::Bytes(bytes.data(), bytes.size()));
  ASSERT_TRUE(messages && messages->size() == 1);
  const auto& grid = messages->front().grid;
  EXPECT_EQ(grid.gaussian_parallels, 44560u);
  auto placed = packel::grib2_grid_coordinates(grid);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message(),
            "Parse error: Gaussian grid of 7432 rows between the 89120 latitudes of N=44560 is beyond the 100000000 "
            "row-latitude products that placement works out");
}

namespace {

using packel::test::Section;

// Section 5 of template 5.2, or 5.3 with its two further octets.
Section section5_complex(std::uint32_t values, std::uint16_t drt, std::uint8_t bits, std::uint32_t groups,
                         std::uint8_t width_reference, std::uint8_t width_bits, std::uint32_t length_reference,
                         std::uint32_t last_length, std::uint8_t length_bits, std::uint8_t order = 0,
                         std::uint8_t extra = 0) {
  Section s = packel::test::section5_simple(values, drt, 0.0f, 0, 0, bits, drt == 3 ? 49 : 47);
  auto set = [&s](int octet, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.body[octet - 6 + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  };
  set(22, 1, 1);
  set(32, groups, 4);
  set(36, width_reference, 1);
  set(37, width_bits, 1);
  set(38, length_reference, 4);
  set(42, 1, 1);
  set(43, last_length, 4);
  set(47, length_bits, 1);
  if (drt == 3) {
    set(48, order, 1);
    set(49, extra, 1);
  }
  return s;
}

// Section 5 of template 5.51 with an unpacked subset of 4-byte floats.
Section spectral_subset(std::uint32_t values, std::uint8_t bits, std::uint32_t subset) {
  Section s = packel::test::section5_simple(values, 51, 0.0f, 0, 0, bits, 35);
  auto set = [&s](int octet, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.body[octet - 6 + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  };
  set(31, subset, 4);
  set(35, 1, 1);
  return s;
}

}  // namespace

// Messages of a few dozen bytes on the 7000 x 3500 grid of an MRMS mosaic
// that declare far more group descriptors, group values or coefficients
// than their ten bytes of Section 7 hold: the decoders read the counts
// against the bits before they size anything by them, and say where the
// bits ran out.
TEST(GribBound, PackingsDeclaringMoreThanSection7HoldsAreRefusedBeforeAllocation) {
  constexpr std::uint32_t kPoints = 7000 * 3500;
  const std::vector<std::uint8_t> ten(10, 0x5A);
  const struct {
    const char* what;
    Section s5;
    std::string refusal;
    std::uint32_t ni = 7000, nj = 3500;
  } cases[] = {
      {"25 M groups of 8-bit references", section5_complex(kPoints, 2, 8, kPoints, 0, 4, 1, 1, 4),
       "Unpack error: truncated packed payload: requested 8 bits with 0 remaining"},
      {"the same with spatial differencing", section5_complex(kPoints, 3, 8, kPoints, 0, 4, 1, 1, 4, 2, 2),
       "Unpack error: truncated packed payload: requested 8 bits with 0 remaining"},
      {"group widths past Section 7", section5_complex(kPoints, 2, 0, kPoints / 100, 0, 8, 100, 100, 0),
       "Unpack error: truncated packed payload: requested 8 bits with 0 remaining"},
      {"group lengths past Section 7", section5_complex(kPoints, 2, 0, kPoints / 100, 0, 0, 100, 100, 16),
       "Unpack error: truncated packed payload: requested 16 bits with 0 remaining"},
      {"one group of 24.5 M 8-bit values", section5_complex(kPoints, 2, 8, 1, 8, 0, 0, kPoints, 0),
       "Unpack error: truncated packed payload: requested 8 bits with 0 remaining"},
      {"widths above 64 bits", section5_complex(kPoints, 2, 8, 1, 65, 0, 0, kPoints, 0),
       "Unpack error: cannot read 65 bits into u64"},
      // Spherical harmonics of truncation 4948 (24,497,550 coefficients) on
      // a grid of as many points, the first pair unpacked: the rest are packed.
      {"24.5 M spectral coefficients", spectral_subset(4949 * 4950, 8, 2),
       "Unpack error: truncated packed payload: requested 8 bits with 0 remaining", 4950, 4949},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = packel::test::envelope({packel::test::section1(), packel::test::section3_latlon(c.ni, c.nj),
                                               packel::test::section4_basic(), c.s5, packel::test::section6_none(),
                                               packel::test::section7(ten)});
    std::string values;
    const auto held = ts::measure_held(kBound, [&] {
      auto m = packel::parse_grib2_messages(bytes);
      ASSERT_TRUE(m && m->size() == 1) << (m ? "" : m.error().message());
      auto v = packel::unpack_grib2_values(m->front());
      values = v ? "decoded" : v.error().message();
    });
    EXPECT_EQ(values, c.refusal);
    EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, ts::kMiB);
  }
}
