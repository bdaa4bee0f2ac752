// The decoder and grib2_lister on GRIB2 files of other producers: NCEP
// Stage IV precipitation (HRAP polar stereographic grid, complex packing
// with spatial differencing and a bitmap) and an MRMS reflectivity mosaic
// (gzip-wrapped, 7000 x 3500 latitude/longitude grid, PNG packing). The
// files live beside the project; the test skips when they are absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "gdt101/lister.hpp"
#include "packel/grib2.hpp"
#include "tool_test_util.hpp"

namespace gdt101 {
namespace {

using namespace gdt101::test;

struct Cell {
  std::size_t index;
  std::uint64_t bits;  // IEEE-754 binary64 bits; 0x7FF8000000000000 where the bitmap marks it absent
};

struct ProducerFile {
  const char* path;  // below the real-data folder
  bool gzipped;
  // What ecCodes (grib_ls, grib_dump, codes_get_values) reads in the file.
  std::uint8_t discipline;
  std::uint16_t center, gdt;
  std::uint32_t nx, ny;
  double lat1, lon1, lad, lov, dx, dy;
  std::uint8_t projection_centre, scan_mode;
  std::uint16_t drt;
  std::uint32_t number_of_values;
  float reference_value;
  std::int16_t binary_scale, decimal_scale;
  std::uint8_t bits_per_value, missing_value_management, spatial_order, extra_octets;
  std::uint32_t groups;
  bool bitmap;
  std::vector<Cell> cells;
  // The metadata.tsv row of field 0, as ecCodes' keys and values give it.
  std::string row;
};

constexpr std::uint64_t kAbsent = 0x7FF8000000000000ull;

// A Stage IV analysis; ecCodes reads the same grid and packing in all three:
// Nx 1121, Ny 881, La1 23117000, Lo1 240976992, LaD 60000000, LoV 255000000,
// Dx = Dy 4762500 mm, projectionCentreFlag 0, scanningMode 64; DRT 5.3 with
// R 0, E 0, D 4, missingValueManagementUsed 0, order 1, 3 extra octets, and a
// bitmap of 590556 present cells, the first and last cells absent.
ProducerFile stage4(const char* path, std::uint8_t bits, std::uint32_t groups, const std::string& maximum,
                    std::vector<Cell> cells) {
  cells.insert(cells.begin(), Cell{0, kAbsent});
  cells.push_back(Cell{987600, kAbsent});
  return {path,
          false,
          0,
          7,
          20,
          1121,
          881,
          23.117,
          240.976992,
          60,
          255,
          4762.5,
          4762.5,
          0,
          0x40,
          3,
          590556,
          0.0f,
          0,
          4,
          bits,
          0,
          1,
          3,
          groups,
          true,
          std::move(cells),
          "0\t0\t1\t8\t7\t4\t2\t1\t1\t0\t255\t0\t-\t8\t3\t1121\t881\t0x40\ttrue\t987601\t590556\t397045\t0\t" +
              maximum + "\tfield-0000.f64le"};
}

const std::vector<ProducerFile>& producer_files() {
  static const std::vector<ProducerFile> files = {
      // ecCodes: bits 21, 30500 groups; the 24-hour total peaks at 175 mm.
      stage4("stage4/ST4.2022080512.24h.grib", 21, 30500, "175",
             {{10699, 0x0000000000000000},
              {330885, 0x401c000000000000},
              {409599, 0x402199999999999a},
              {474964, 0x4065e00000000000}}),
      // ecCodes: bits 20, 17671 groups.
      stage4("stage4/ST4.2022080718.06h.grib", 20, 17671, "103.5",
             {{395381, 0x402499999999999a}, {544173, 0x3fc0000000000000}, {588070, 0x4059e00000000000}}),
      // ecCodes: bits 19, 7338 groups.
      stage4("stage4/ST4.2022081004.01h.grib", 19, 7338, "55.375",
             {{386485, 0x3fe0000000000000}, {446887, 0x404bb00000000000}, {454211, 0x3fd8000000000000}}),
      // ecCodes: discipline 209, centre 161, GDT 0, Ni 7000, Nj 3500, La1 54995000, Lo1 230005000,
      // increments 10000 (micro-degrees), scanningMode 0; DRT 5.41: R -9990, E 0, D 1, bits 16, no bitmap.
      {"mrms/MRMS_ReflectivityAtLowestAltitude_00.50_20230406-120039.grib2.gz",
       true,
       209,
       161,
       0,
       7000,
       3500,
       54.995,
       230.005,
       0,
       0,
       0.01,
       0.01,
       0,
       0x00,
       41,
       24500000,
       -9990.0f,
       0,
       1,
       16,
       0,
       0,
       0,
       0,
       false,
       {{0, 0xc08f380000000000},
        {457, 0xc058c00000000000},
        {1786, 0x4004000000000000},
        {2809701, 0x404e000000000000},
        {8332149, 0xc03e800000000000},
        {24499999, 0xc08f380000000000}},
       "0\t209\t3\t57\t161\t0\t255\t1\t102\t500\t255\t0\t-\t0\t41\t7000\t3500\t0x00\tfalse\t24500000\t24500000\t0\t"
       "-999\t60\tfield-0000.f64le"},
  };
  return files;
}

// The value at `index` of a little-endian f64 value file, read alone.
std::uint64_t value_bits(const std::filesystem::path& file, std::size_t index) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(index * 8));
  unsigned char b[8] = {};
  in.read(reinterpret_cast<char*>(b), 8);
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[k];
  return in ? v : 0xFFFFFFFFFFFFFFFFull;
}

TEST(ProducerFiles, DecoderAndListerAgreeWithEcCodes) {
  for (const auto& f : producer_files()) {
    SCOPED_TRACE(f.path);
    const auto source = test_support::realdata_path(f.path);
    if (!source) GTEST_SKIP() << "real GRIB2 files are not beside the project";
    TempDir d;
    std::filesystem::path input = *source;
    std::vector<std::uint8_t> bytes = read_file(*source);
    if (f.gzipped) {
      auto plain = codec::gzip_inflate(std::as_bytes(std::span(bytes)), std::size_t{64} << 20);
      ASSERT_TRUE(plain.has_value());
      const auto* p = reinterpret_cast<const std::uint8_t*>(plain->data());
      bytes.assign(p, p + plain->size());
      input = d / "input.grib2";
      test_support::write_bytes(input, *plain);
    }

    auto messages = packel::parse_grib2_messages(packel::Bytes(bytes.data(), bytes.size()));
    ASSERT_TRUE(messages.has_value()) << messages.error().message();
    ASSERT_EQ(messages->size(), 1u);
    const auto& m = messages->front();
    const auto& g = m.grid;
    const auto& r = m.data_representation;
    EXPECT_EQ(m.discipline, f.discipline);
    EXPECT_EQ(m.center, f.center);
    EXPECT_EQ(g.gdt, f.gdt);
    EXPECT_EQ(g.number_of_points, f.nx * f.ny);
    EXPECT_EQ(g.nx, f.nx);
    EXPECT_EQ(g.ny, f.ny);
    EXPECT_DOUBLE_EQ(g.lat1, f.lat1);
    EXPECT_DOUBLE_EQ(g.lon1, f.lon1);
    EXPECT_DOUBLE_EQ(g.lad, f.lad);
    EXPECT_DOUBLE_EQ(g.lov, f.lov);
    EXPECT_DOUBLE_EQ(g.dx, f.dx);
    EXPECT_DOUBLE_EQ(g.dy, f.dy);
    EXPECT_EQ(g.projection_centre, f.projection_centre);
    EXPECT_EQ(g.scan_mode, f.scan_mode);
    EXPECT_EQ(r.drt, f.drt);
    EXPECT_EQ(r.number_of_values, f.number_of_values);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.reference_value), std::bit_cast<std::uint32_t>(f.reference_value));
    EXPECT_EQ(r.binary_scale, f.binary_scale);
    EXPECT_EQ(r.decimal_scale, f.decimal_scale);
    EXPECT_EQ(r.bits_per_value, f.bits_per_value);
    EXPECT_EQ(r.missing_value_management, f.missing_value_management);
    EXPECT_EQ(r.spatial_difference_order, f.spatial_order);
    EXPECT_EQ(r.extra_descriptor_octets, f.extra_octets);
    EXPECT_EQ(r.number_of_groups, f.groups);
    ASSERT_EQ(m.bitmap.has_value(), f.bitmap);
    if (m.bitmap) {
      EXPECT_EQ(m.bitmap->size(), std::size_t{f.nx} * f.ny);
      EXPECT_EQ(static_cast<std::size_t>(std::count(m.bitmap->begin(), m.bitmap->end(), 1)), f.number_of_values);
    }

    const std::string out = d / "out";
    std::string err;
    ASSERT_EQ(run_grib2_lister({input.string(), out, "0"}, err), 0) << err;
    EXPECT_EQ(err, "");
    const std::string table = read_text(out + "/metadata.tsv");
    EXPECT_EQ(table.substr(table.find('\n') + 1), f.row + "\n");
    const auto values = std::filesystem::path(out) / "field-0000.f64le";
    EXPECT_EQ(std::filesystem::file_size(values), std::uintmax_t{8} * f.nx * f.ny);
    for (const auto& c : f.cells) EXPECT_EQ(value_bits(values, c.index), c.bits) << "cell " << c.index;
  }
}

}  // namespace
}  // namespace gdt101
