// ABI granule reading: identity, axes and projection; every plane of the
// netCDF4-written fixtures against netCDF4's own mask-and-scale, whole and
// windowed, bit for bit; the HDF5 fallback; the refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sk_sat/abi/granule.hpp"
#include "test_support/expected.hpp"
#include "test_support/files.hpp"

using namespace sk_sat;
using test_support::FailedWithText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

// Satellite, scan start, scan end and creation time, as they stand in a granule's file name. The
// ending must stay ".nc", because a test below cuts off the last three characters.
const std::string kScan = "_G19_s20262161801171_e20262161803544_c20262161804337.nc";

// Variant files keep the full granule name and differ by folder alone, since the reader takes the
// identity from the file name.
fs::path fixture(const std::string& product, const std::string& folder = "") {
  const std::string name = "OR_ABI-L2-" + product + "-M6" + kScan;
  return folder.empty() ? test_support::data_path(name) : test_support::data_path(folder + "/" + name);
}

// Vectors of patterns can be compared with ==, which for floats would fail at the first missing
// pixel, NaN being unequal to itself.
std::vector<std::uint32_t> bit_patterns(const std::vector<float>& v) {
  std::vector<std::uint32_t> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = std::bit_cast<std::uint32_t>(v[i]);
  return out;
}

// The variable as netCDF4 reads it (auto mask-and-scale unless raw).
std::vector<std::uint32_t> netcdf4_plane(const fs::path& file, const std::string& var,
                                         const std::optional<PixelWindow>& w = std::nullopt, bool raw = false) {
  test_support::TempDir dir("sk-sat-nc4");
  // The script takes its arguments by position: file, variable, output file, then the four window
  // numbers if there are any.
  std::string cmd = "/usr/bin/python3 " + test_support::data_path("netcdf4_planes.py").string() + " " + file.string() +
                    " " + var + " " + (dir / "out.f32").string();
  if (w) {
    // The order is x start, x count, y start, y count, the same as in PixelWindow and in the batch
    // list further down.
    cmd += " " + std::to_string(w->x_start) + " " + std::to_string(w->x_count) + " " + std::to_string(w->y_start) +
           " " + std::to_string(w->y_count);
  }
  if (raw) cmd += " --raw";
  const auto r = test_support::run_command(cmd);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(r.status, 0) << cmd;
  const auto bytes = test_support::read_bytes(dir / "out.f32");
  // The output is bare 32-bit values with no header, so its length alone gives the number of
  // pixels.
  std::vector<std::uint32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

}  // namespace

TEST(AbiGranule, OpensIdentityAxesAndProjection) {
  auto g = open_abi_granule(fixture("CODC"));
  ASSERT_TRUE(g) << g.error().text;
  EXPECT_EQ(g->product_id, "ABI-L2-CODC");
  EXPECT_EQ(sector_text(g->sector), "C");
  EXPECT_EQ(g->satellite.code(), "G19");
  EXPECT_FALSE(g->channel);
  // The time digits in the name end in tenths of a second: 1801171 reads as 18:01:17.1. The day is
  // stored as a day of the year, 216, and has to come out as month and day.
  EXPECT_EQ(utc_time_text(g->scan_start), "2026-08-04T18:01:17.100Z");
  EXPECT_EQ(utc_time_text(g->scan_end), "2026-08-04T18:03:54.400Z");
  ASSERT_EQ(g->nx, 40U);
  ASSERT_EQ(g->ny, 24U);
  EXPECT_EQ(g->projection, (GoesImagerProjection{35786023.0, 6378137.0, 6356752.31414, -75.0, SweepAngleAxis::X}));
  // Axis values are the unpacked 32-bit floats, widened.
  const auto x = netcdf4_plane(fixture("CODC"), "x");
  const auto y = netcdf4_plane(fixture("CODC"), "y");
  // The lengths are asserted before the loops index these vectors with the fixed bounds 40 and 24.
  ASSERT_EQ(x.size(), 40U);
  ASSERT_EQ(y.size(), 24U);
  // Widening a float to double is exact, so narrowing it again must give back the very same bits.
  for (std::size_t i = 0; i < 40; ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(g->x_scan_rad[i])), x[i]);
  for (std::size_t i = 0; i < 24; ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(g->y_scan_rad[i])), y[i]);

  // The same file without ".nc" opens the same way.
  test_support::TempDir dir("sk-sat-granule");
  // The name loses its last three characters, ".nc", and the identity must still be read from what
  // remains.
  const auto bare = dir / ("OR_ABI-L2-CODC-M6" + kScan.substr(0, kScan.size() - 3));
  fs::copy_file(fixture("CODC"), bare);
  auto same = open_abi_granule(bare);
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_EQ(same->x_scan_rad, g->x_scan_rad);

  auto sweep = open_abi_granule(fixture("CODC", "sweep_y"));
  ASSERT_TRUE(sweep);
  EXPECT_EQ(sweep->projection.sweep_angle_axis, SweepAngleAxis::Y);
  // Case and surrounding blanks do not matter, but the rest must be exactly "y": "yes" and empty
  // text do not select the Y axis.
  for (const auto& [text, y_axis] : std::vector<std::pair<std::string, bool>>{
           {" Y ", true}, {"y", true}, {"x", false}, {"yes", false}, {"", false}}) {
    EXPECT_EQ(sweep_axis_is_y(text), y_axis) << text;
  }
  // The text is compared whole, so number formatting counts too: a whole number keeps its ".0", as
  // in -75.0.
  EXPECT_EQ(projection_debug_text(g->projection),
            "GoesImagerProjection { perspective_point_height_m: 35786023.0, semi_major_axis_m: 6378137.0, "
            "semi_minor_axis_m: 6356752.31414, longitude_of_projection_origin_deg: -75.0, sweep_angle_axis: X }");
}

// Every primary and DQF plane of the fixtures, whole and through windows,
// against netCDF4's auto mask-and-scale (float64, rounded once). The
// references are made by one run of the netCDF4 script. The signed_words
// granules hold the same products as the provider stores them, unsigned
// words in signed types marked _Unsigned = "true".
TEST(AbiGranule, PlanesMatchNetcdf4BitForBit) {
  struct Read {
    std::string folder;
    std::string product;
    std::string var;
    // No window means the whole plane.
    std::optional<PixelWindow> window;
  };
  std::vector<Read> reads;
  // The empty folder name stands for the fixtures that lie directly in the data directory.
  for (const std::string folder : {"", "signed_words"}) {
    for (const auto& [product, var] : std::vector<std::pair<std::string, std::string>>{{"CODC", "COD"},
                                                                                       {"CODC", "DQF"},
                                                                                       {"CPSC", "CPS"},
                                                                                       {"CPSC", "DQF"},
                                                                                       {"ACTPC", "Phase"},
                                                                                       {"ACTPC", "DQF"},
                                                                                       {"ACHAC", "HT"},
                                                                                       {"CTPC", "PRES"}}) {
      reads.push_back({folder, product, var, std::nullopt});
      // These two products lie on a grid of 8 x 5 pixels, the others on 40 x 24, so they need
      // windows of their own.
      const bool coarse = product == "ACHAC" || product == "CTPC";
      // The windows cover the full grid, a part inside it and the single pixel in the last corner;
      // the finer grid adds its first column alone. Each has to stay within its grid, or the read
      // is refused.
      const std::vector<PixelWindow> windows =
          coarse ? std::vector<PixelWindow>{{0, 8, 0, 5}, {3, 2, 1, 4}, {7, 1, 4, 1}}
                 : std::vector<PixelWindow>{{0, 40, 0, 24}, {5, 12, 3, 17}, {39, 1, 23, 1}, {0, 1, 0, 24}};
      for (const auto& w : windows) reads.push_back({folder, product, var, w});
    }
  }
  test_support::TempDir dir("sk-sat-nc4");
  std::string list;
  // The output file is named after the position in reads, which is how a result finds its read
  // again below. With 30 reads on the fine grid and 8 on the coarse one in each folder, the list
  // has 76 lines.
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const auto& r = reads[i];
    // Fields are separated by single spaces: file, variable, output file and, for a windowed read,
    // the four window numbers.
    list += fixture(r.product, r.folder).string() + " " + r.var + " " + (dir / std::to_string(i)).string();
    if (r.window) {
      list += " " + std::to_string(r.window->x_start) + " " + std::to_string(r.window->x_count) + " " +
              std::to_string(r.window->y_start) + " " + std::to_string(r.window->y_count);
    }
    list += "\n";
  }
  test_support::write_text(dir / "list", list);
  const auto py =
      test_support::run_command("/usr/bin/python3 " + test_support::data_path("netcdf4_planes.py").string() +
                                " --batch " + (dir / "list").string());
  ASSERT_EQ(py.status, 0);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const auto& r = reads[i];
    const auto bytes = test_support::read_bytes(dir / std::to_string(i));
    std::vector<std::uint32_t> theirs(bytes.size() / 4);
    std::memcpy(theirs.data(), bytes.data(), theirs.size() * 4);
    auto ours = r.window ? read_abi_window(fixture(r.product, r.folder), r.var, r.window->x_start, r.window->x_count,
                                           r.window->y_start, r.window->y_count)
                         : read_abi_variable(fixture(r.product, r.folder), r.var);
    ASSERT_TRUE(ours) << ours.error().text;
    // Comparing whole vectors also checks the number of pixels, so a short or long read fails
    // here.
    EXPECT_EQ(bit_patterns(ours->values), theirs) << r.product << " " << r.var << " read " << i;
    // The remaining checks concern the axes of a cut grid, which a whole read does not have.
    if (!r.window) continue;
    auto whole = open_abi_granule(fixture(r.product, r.folder));
    ASSERT_TRUE(whole);
    ASSERT_EQ(ours->granule.nx, r.window->x_count);
    ASSERT_EQ(ours->granule.ny, r.window->y_count);
    // The axes must be cut by the same window as the plane. For the window {5, 12, 3, 17} the
    // first x is entry 5 of the full axis and the last y is entry 3 + 17 - 1 = 19.
    EXPECT_EQ(ours->granule.x_scan_rad.front(), whole->x_scan_rad[r.window->x_start]);
    EXPECT_EQ(ours->granule.y_scan_rad.back(), whole->y_scan_rad[r.window->y_start + r.window->y_count - 1]);
  }
  auto cod = read_abi_variable(fixture("CODC"), "COD");
  ASSERT_TRUE(cod);
  EXPECT_EQ(cod->units, "1");
}

TEST(AbiGranule, UnpackingRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  CfPacking p;
  p.scale_factor = 0.5;
  p.add_offset = 1.0;
  p.fill_value = 65535.0;
  p.valid_range = std::make_pair(0.0, 100.0);
  // The valid range includes both its ends and is tested on the raw value: 0 gives 1.0 and 100
  // gives 51.0, while -1 is missing although it would unpack to 0.5, a number inside the range.
  // NaN and infinity are missing as well.
  const std::vector<double> raw{65535.0, 65534.6, 101.0, 0.0, 100.0, -1.0, nan, inf, 7.0};
  const auto v = unpack_cf_values(raw, p);
  // Missing pixels are expected as this one NaN pattern, whichever rule removed them.
  const std::uint32_t n = 0x7FC00000U;
  const std::vector<std::uint32_t> expected{
      n, n, n, std::bit_cast<std::uint32_t>(1.0F), std::bit_cast<std::uint32_t>(51.0F),
      n, n, n, std::bit_cast<std::uint32_t>(4.5F)};
  EXPECT_EQ(bit_patterns(v), expected);
  // 0.5 away from the fill is a value; beyond the 32-bit range an infinity.
  CfPacking q;
  q.fill_value = 65535.0;
  EXPECT_EQ(unpack_cf_values(std::vector<double>{65534.5, 65534.0}, q), (std::vector<float>{65534.5F, 65534.0F}));
  // 2e300 is still finite as a double and overflows on the conversion to 32 bits. The result is a
  // signed infinity and not a missing value, because the raw value itself was finite.
  q.scale_factor = 1e300;
  EXPECT_EQ(unpack_cf_values(std::vector<double>{2.0, -2.0}, q),
            (std::vector<float>{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}));
  // Two separately rounded operations, then one rounding to 32 bits.
  CfPacking r;
  r.scale_factor = 0.1;
  r.add_offset = 0.2;
  // The scale comes before the offset: 3 gives 0.3 + 0.2, about 0.5, where adding first would give
  // about 0.32.
  EXPECT_EQ(unpack_cf_values(std::vector<double>{3.0}, r)[0], static_cast<float>(3.0 * 0.1 + 0.2));

  // Unsigned words stored in signed types: a negative raw value is the
  // unsigned value of its bits, compared with a fill value and a range
  // read the same way; both loops.
  CfPacking u;
  u.unsigned_bits = 16;
  u.scale_factor = 2.0;
  u.fill_value = 65535.0;
  u.valid_range = std::make_pair(0.0, 65530.0);
  // As 16-bit words, -1 is 65535, the fill. -6 is 65530, the top of the range, and doubles to
  // 131060, while -5 is 65531 and falls just outside. -32768 is 32768 and gives 65536.
  const std::vector<double> words{-1.0, -6.0, -5.0, 7.0, -32768.0};
  EXPECT_EQ(bit_patterns(unpack_cf_values(words, u)),
            (std::vector<std::uint32_t>{n, std::bit_cast<std::uint32_t>(131060.0F), n,
                                        std::bit_cast<std::uint32_t>(14.0F), std::bit_cast<std::uint32_t>(65536.0F)}));
  // A NaN fill equals no raw value and the range is gone, so all five words now yield numbers: -1
  // becomes 65535 * 2 = 131070 and -5 becomes 65531 * 2 = 131062.
  u.fill_value = nan;
  u.valid_range.reset();
  EXPECT_EQ(unpack_cf_values(words, u), (std::vector<float>{131070.0F, 131060.0F, 131062.0F, 14.0F, 65536.0F}));
  struct Marker {
    // No text stands for a variable without the attribute.
    std::optional<std::string_view> text;
    bool signed_integer;
    unsigned width;
    unsigned bits;
  };
  // The result is the word width when the marker applies and 0 when values are to be taken as
  // stored. Case is ignored but blanks are not, unlike the sweep axis text above. A type that is
  // already unsigned gives 0, and so does a width of 24 bits.
  for (const auto& m : std::vector<Marker>{{"true", true, 16, 16},
                                           {"TRUE", true, 8, 8},
                                           {"True", true, 64, 64},
                                           {"true", true, 32, 32},
                                           {"false", true, 16, 0},
                                           {std::nullopt, true, 16, 0},
                                           {"true", false, 16, 0},
                                           {"true", true, 24, 0},
                                           {" true", true, 16, 0}}) {
    EXPECT_EQ(unsigned_marker_bits(m.text, m.signed_integer, m.width), m.bits) << m.text.value_or("(none)");
  }

  // scale_factor stored as text counts as 1, a missing add_offset as 0, a
  // one-element valid_range as no range: the raw values less the fill.
  auto text = read_abi_variable(fixture("CODC", "text_scale"), "COD");
  ASSERT_TRUE(text) << text.error().text;
  // The stored words are read with mask-and-scale off, so netCDF4's own handling of the text
  // attribute has no part in the expected values.
  const auto stored = netcdf4_plane(fixture("CODC", "text_scale"), "COD", std::nullopt, true);
  ASSERT_EQ(stored.size(), text->values.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const float s = std::bit_cast<float>(stored[i]);
    // The fill is still in force in this file: 65535 becomes NaN, and other words come through
    // unscaled.
    const std::uint32_t want = s == 65535.0F ? n : stored[i];
    EXPECT_EQ(std::bit_cast<std::uint32_t>(text->values[i]), want) << i;
  }
}

TEST(AbiGranule, Refusals) {
  test_support::TempDir dir("sk-sat-refusals");
  // The name is a valid granule name, so the identity is accepted and the refusal comes from the
  // content.
  const auto garbage = dir.write("OR_ABI-L2-CODC-M6" + kScan, "this is neither NetCDF nor HDF5");
  struct Case {
    std::string what;
    // The reads run while the table is being built, so all results exist before the first one is
    // checked.
    std::expected<AbiVariable, SatError> result;
    std::string text;  // a prefix of the message
  };
  // The cases also fix the order of checks: a bad name or an empty window is reported even though
  // the file does not exist. A window end is start plus count, so 1 + 40 = 41 exceeds a width of
  // 40. In the saturated case the sum would wrap round to 4 and seem to fit, so the end is held at
  // the largest 64-bit value instead.
  const std::vector<Case> cases{
      {"bad name, missing file", read_abi_variable(dir / "COD.nc", "COD"),
       "GOES filename missing OR product prefix: COD"},
      {"garbage", read_abi_variable(garbage, "COD"), "invalid NetCDF magic bytes"},
      {"empty axis", read_abi_variable(fixture("CODC", "empty_axis"), "COD"),
       "GOES ABI file has empty fixed grid axes: " + fixture("CODC", "empty_axis").string()},
      {"long axis", read_abi_variable(fixture("CODC", "long_axis"), "COD"),
       "GOES ABI fixed grid axis x has 70000 entries, more than the 65536 an ABI grid can have"},
      {"no projection", read_abi_variable(fixture("CODC", "no_projection"), "COD"),
       "variable not found: goes_imager_projection"},
      {"text projection", read_abi_variable(fixture("CODC", "text_projection"), "COD"),
       "missing numeric projection attribute: semi_major_axis"},
      {"3-D whole", read_abi_variable(fixture("CODC", "three_d"), "COD"),
       "GOES ABI variable COD shape [1, 24, 40] does not match grid 40x24"},
      {"3-D window", read_abi_window(fixture("CODC", "three_d"), "COD", 0, 2, 0, 2),
       "window reads require a 2D variable; COD has shape [1, 24, 40]"},
      {"past the edge", read_abi_window(fixture("CODC"), "COD", 1, 40, 0, 24),
       "GOES ABI window 1..41 x 0..24 exceeds grid 40x24"},
      {"saturated end", read_abi_window(fixture("CODC"), "COD", 18446744073709551610ULL, 10, 0, 1),
       "GOES ABI window 18446744073709551610..18446744073709551615 x 0..1 exceeds grid 40x24"},
      {"zero count, missing file", read_abi_window(dir / "nothing.nc", "COD", 0, 0, 0, 3),
       "empty GOES ABI window requested for COD: x_count=0 y_count=3"},
      {"missing variable", read_abi_variable(fixture("CODC"), "NOPE"), "NOPE: dataset not found: NOPE"},
  };
  for (const auto& c : cases) EXPECT_THAT(c.result, FailedWithText(StartsWith(c.text))) << c.what;
  // A window that ends exactly at the edge is accepted.
  EXPECT_TRUE(read_abi_window(fixture("CODC"), "COD", 39, 1, 0, 24));
}

// Datasets the access layer does not list are read by name through the
// HDF5 reader, whole and windowed.
TEST(AbiGranule, Hdf5Fallback) {
  test_support::TempDir dir("sk-sat-hdf5");
  const auto copy = dir / ("OR_ABI-L2-CODC-M6" + kScan);
  // The script opens the file for writing, so it works on a copy and the shared fixture stays as
  // it is.
  fs::copy_file(fixture("CODC"), copy);
  // The Python text stands between single quotes for the shell, so it may contain double quotes
  // only. In "raw", row y and column x hold y * 40 + x - 3. The attached scales supply the
  // dimension lists without which the granule's NetCDF-4 view would not build.
  const auto r = test_support::run_command(
      "/usr/bin/python3 -c 'import sys, h5py, numpy as np\n"
      "f = h5py.File(sys.argv[1], \"a\")\n"
      "g = f.create_group(\"hidden\")\n"
      "d = g.create_dataset(\"raw\", data=np.arange(960, dtype=\"<i4\").reshape(24, 40) - 3, chunks=(8, 10))\n"
      "d.attrs[\"scale_factor\"] = np.float32(0.25)\n"
      "d.attrs[\"_FillValue\"] = np.int32(-3)\n"
      "d.attrs[\"valid_range\"] = np.array([-2, 900], dtype=\"<i2\")\n"
      "d.dims[0].attach_scale(f[\"y\"])\n"
      "d.dims[1].attach_scale(f[\"x\"])\n"
      "w = g.create_dataset(\"words\", data=(np.arange(960) * 68).astype(\"<u2\").view(\"<i2\").reshape(24, 40))\n"
      "w.attrs[\"_Unsigned\"] = np.bytes_(b\"true\")\n"
      "w.attrs[\"_FillValue\"] = np.int16(-1)\n"
      "w.attrs[\"valid_range\"] = np.array([0, -1000], dtype=\"<i2\")\n"
      "w.dims[0].attach_scale(f[\"y\"])\n"
      "w.dims[1].attach_scale(f[\"x\"])\n"
      "f.close()' " +
      copy.string());
  ASSERT_EQ(r.status, 0);
  auto whole = read_abi_variable(copy, "hidden/raw");
  ASSERT_TRUE(whole) << whole.error().text;
  ASSERT_EQ(whole->values.size(), 960U);
  for (std::size_t i = 0; i < 960; ++i) {
    const int raw = static_cast<int>(i) - 3;
    // The fill removes the first pixel, and the range removes raw values 901 to 956, which are the
    // last 56 pixels. A quarter of the others is exact in 32 bits, so comparing bits is fair.
    const float want = raw == -3 || raw > 900 ? std::bit_cast<float>(0x7FC00000U) : static_cast<float>(raw * 0.25);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(whole->values[i]), std::bit_cast<std::uint32_t>(want)) << i;
  }
  // Columns 2 to 4 of rows 10 to 13, stored row by row. The first value is (400 + 2 - 3) / 4 =
  // 99.75 and the last is (520 + 4 - 3) / 4 = 130.25.
  auto cut = read_abi_window(copy, "hidden/raw", 2, 3, 10, 4);
  ASSERT_TRUE(cut) << cut.error().text;
  ASSERT_EQ(cut->values.size(), 12U);
  EXPECT_EQ(cut->values[0], static_cast<float>((10 * 40 + 2 - 3) * 0.25));
  EXPECT_EQ(cut->values[11], static_cast<float>((13 * 40 + 4 - 3) * 0.25));
  // Signed words marked _Unsigned = "true" read as unsigned, their fill
  // value and range too (words past 64536 are outside it).
  auto words = read_abi_variable(copy, "hidden/words");
  ASSERT_TRUE(words) << words.error().text;
  ASSERT_EQ(words->values.size(), 960U);
  for (std::size_t i = 0; i < 960; ++i) {
    // The largest word is 959 * 68 = 65212, so the cast loses nothing and the fill, 65535, does
    // not occur. The upper limit -1000 reads as 65536 - 1000 = 64536, which makes the last ten
    // pixels, from 950 * 68 = 64600 on, missing.
    const auto word = static_cast<std::uint16_t>(i * 68);
    const float want = word > 64536 ? std::bit_cast<float>(0x7FC00000U) : static_cast<float>(word);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(words->values[i]), std::bit_cast<std::uint32_t>(want)) << i;
  }
}

// A granule whose NetCDF-4 view does not build is refused with the reason,
// not read as if its variables were absent (the HDF5 fallback for the
// axes, then "variable not found" for the projection): a dataset under
// /hidden without the dimension lists the view needs, or one with two
// scale_factor attributes (the second written as scale_factoR, then renamed
// in the file) of which it is unknown which scales the values.
TEST(AbiGranule, AViewThatDoesNotBuildIsRefusedWithItsReason) {
  const struct {
    const char* what;
    // The text is pasted into a single-quoted shell argument, so it must not contain a single
    // quote, and it ends with a newline because more statements follow it.
    const char* python;  // writes dataset d of group /hidden in the file f
    const char* refusal;
  } cases[] = {
      {"no dimension lists", "d = f.create_group(\"hidden\").create_dataset(\"twin\", data=np.zeros((24, 40)))\n",
       "dataset 'twin' is missing required DIMENSION_LIST metadata"},
      {"two scale factors",
       "d = f.create_group(\"hidden\").create_dataset(\"twin\", data=np.zeros((24, 40)))\n"
       "d.attrs[\"scale_factor\"] = np.float32(0.25)\n"
       "d.attrs[\"scale_factoR\"] = np.float32(4.0)\n"
       "d.dims[0].attach_scale(f[\"y\"])\n"
       "d.dims[1].attach_scale(f[\"x\"])\n",
       "dataset twin holds two attributes named 'scale_factor'"},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir("sk-sat-view");
    // A new copy per case keeps the dataset added by one case out of the next.
    const auto copy = dir / ("OR_ABI-L2-CODC-M6" + kScan);
    fs::copy_file(fixture("CODC"), copy);
    // The new attribute name is as long as the old one, 12 bytes, so nothing else in the file
    // moves; the checksums are then repaired to match the changed bytes. Where the name is not
    // found, as in the first case, the slice is assigned to itself and the bytes stay as they
    // were.
    const auto r =
        test_support::run_command(std::string("/usr/bin/python3 -c 'import sys, h5py, numpy as np\n"
                                              "sys.path.insert(0, sys.argv[2])\n"
                                              "from repair_checksums import repair\n"
                                              "f = h5py.File(sys.argv[1], \"a\")\n") +
                                  c.python +
                                  "f.close()\n"
                                  "b = bytearray(open(sys.argv[1], \"rb\").read())\n"
                                  "at = b.find(b\"scale_factoR\")\n"
                                  "b[at:at + 12] = b\"scale_factor\" if at >= 0 else b[at:at + 12]\n"
                                  "open(sys.argv[1], \"wb\").write(repair(bytes(b)))' " +
                                  copy.string() + " " + test_support::source_path("libs/hdf5/tests/data").string());
    ASSERT_EQ(r.status, 0) << c.what;
    // COD itself is not touched by either case. The read is refused all the same, because the view
    // covers the whole file and the added dataset keeps it from being built.
    EXPECT_THAT(read_abi_variable(copy, "COD"), FailedWithText(HasSubstr(c.refusal))) << c.what;
    EXPECT_THAT(read_abi_window(copy, "COD", 0, 4, 0, 4), FailedWithText(HasSubstr(c.refusal))) << c.what;
  }
}

// Planes read into the caller's storage are the planes read into the
// result; a target of another size leaves them in the result.
TEST(AbiGranule, PlaneTargets) {
  const std::string_view names[] = {"COD", "DQF"};
  auto read_planes = [&](const std::optional<PixelWindow>& window, const PlaneTarget& target) {
    return window ? read_abi_window(fixture("CODC"), names, *window, target)
                  : read_abi_variable(fixture("CODC"), names, target);
  };
  // Read without a target, the planes stay in the result; these are the reference for both parts
  // of the test.
  auto own = read_abi_variable(fixture("CODC"), names);
  ASSERT_TRUE(own);
  for (const auto& window : {std::optional<PixelWindow>(), std::optional<PixelWindow>(PixelWindow{3, 9, 2, 7})}) {
    // Each plane has a slot of 960 floats, enough for the full 40 x 24 grid; a window fills the
    // front of its slot.
    std::vector<float> storage(2 * 960, 7.0F);
    std::vector<std::uint64_t> asked;
    auto placed = read_planes(window, [&](std::size_t plane, std::uint64_t count) {
      // Recording the counts shows that the target is called once for each plane, with the pixels
      // of the window (9 * 7 = 63) and not of the grid.
      asked.push_back(count);
      return std::span<float>(storage.data() + plane * 960, static_cast<std::size_t>(count));
    });
    ASSERT_TRUE(placed) << placed.error().text;
    const std::uint64_t n = window ? 63 : 960;
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{n, n}));
    for (std::size_t p = 0; p < 2; ++p) {
      EXPECT_TRUE(placed->planes[p].values.empty());
      // The same address means the caller's storage itself is handed back, not a copy of it.
      ASSERT_EQ(placed->planes[p].placed.data(), storage.data() + p * 960);
      // The values are copied here, since a windowed read is a temporary that is gone at the end
      // of this statement.
      const auto want = window ? read_abi_window(fixture("CODC"), names[p], 3, 9, 2, 7)->values : own->planes[p].values;
      EXPECT_EQ(bit_patterns(std::vector<float>(placed->planes[p].placed.begin(), placed->planes[p].placed.end())),
                bit_patterns(want));
    }
  }
  // Ten floats cannot take a plane of 960. The read must still succeed, with the values kept in
  // the result and no placed span.
  std::vector<float> small(10);
  auto kept =
      read_abi_variable(fixture("CODC"), names, [&](std::size_t, std::uint64_t) { return std::span<float>(small); });
  ASSERT_TRUE(kept);
  EXPECT_EQ(bit_patterns(kept->planes[0].values), bit_patterns(own->planes[0].values));
  EXPECT_EQ(kept->planes[0].placed.data(), nullptr);
}
