// OPERA frames written by h5py: the eight storage types and the layouts
// against numpy's calibration and classification, h5repack variants, the
// production notes, the crop, and every refusal with its exact text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/time.hpp"
#include "sk_obs/opera/frame.hpp"
#include "opera_fixtures.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"
#include "test_support/sweep.hpp"

namespace {

using opera_test::fixture;

using sk_obs::opera::LonLatBox;
using sk_obs::opera::read_odim_frame;

// Loads one fixture file and decodes it. The refusal, if there is one, comes back to the caller,
// who must check the result before using it. `no_echo` is the value written into cells whose code
// is the undetect sentinel.
auto read_fixture(const std::string& rel, const std::optional<LonLatBox>& box = std::nullopt, double no_echo = -35) {
  const auto bytes = test_support::read_bytes(fixture(rel));
  return read_odim_frame(bytes, box, no_echo);
}

// Compares one decoded frame with numpy's result stored beside it. The `.expect` file holds n
// doubles followed by n validity bytes. For the 38x44 grid that is 1672 cells: 13376 bytes of
// values, then 1672 flags, 15048 bytes in all.
void expect_matches_numpy(const std::string& name) {
  SCOPED_TRACE(name);
  auto f = read_fixture(name + ".h5");
  // A fatal assertion in a helper leaves only the helper, so a caller's loop still goes on to its
  // next fixture. The trace above puts the fixture's name on every failure.
  ASSERT_TRUE(f.has_value()) << f.error().text;
  const auto expect = test_support::read_u8(fixture(name + ".expect"));
  const std::size_t n = f->values.size();
  ASSERT_EQ(n, 38u * 44u);
  // Must come before the copy and the loop below, which read 9 * n bytes of `expect` without
  // further checks.
  ASSERT_EQ(expect.size(), 9 * n);
  std::vector<double> values(n);
  // The reference is a plain byte buffer, so its doubles are copied out rather than read through a
  // cast pointer, which could be misaligned.
  std::memcpy(values.data(), expect.data(), 8 * n);
  for (std::size_t k = 0; k < n; ++k) {
    // The comparison is exact, with no tolerance. A NaN on either side would fail it, so cells
    // that are not valid must hold the same ordinary number as in the reference.
    ASSERT_EQ(f->values[k], values[k]) << k;
    ASSERT_EQ(f->valid[k], expect[8 * n + k]) << k;
  }
  const auto& s = f->sentinels;
  // Each cell belongs to exactly one of the three classes, so the counts must add up to the grid,
  // here 1672.
  EXPECT_EQ(s.no_coverage_cells + s.no_echo_cells + s.echo_cells, n);
  // Only cells without coverage are masked. A cell that was looked at and showed no echo stays
  // valid, and so counts as observed in the fraction below.
  EXPECT_EQ(s.masked_cells, s.no_coverage_cells);
  EXPECT_DOUBLE_EQ(s.observed_fraction, double(s.echo_cells + s.no_echo_cells) / double(n));
}

TEST(OperaFrame, StorageTypesAndLayoutsMatchNumpy) {
  for (const char* name : {"frame_u1", "frame_i1", "frame_beu2", "frame_i2", "frame_u4", "frame_i4", "frame_f4",
                           "frame_f8", "layout_contiguous", "layout_compact", "layout_unwritten", "strings_nullpad",
                           "strings_spacepad", "strings_vlen", "no_nodata"}) {
    expect_matches_numpy(name);
  }
}

// Frames whose partial edge chunks are stored without the filters (HDF5's
// "do not filter partial edge chunks"): every cell as numpy computes it.
TEST(OperaFrame, UnfilteredEdgeChunksMatchNumpy) {
  for (const char* name : {"edges_unfiltered_f4", "edges_unfiltered_u1", "edges_unfiltered_f8_shuffle"}) {
    expect_matches_numpy(name);
  }
}

// A frame rewritten with another compression or chunk layout must give the same cells, flags and
// sentinel counts as the file it came from. The comparison is with the decoded base frame, not
// with the numpy reference.
TEST(OperaFrame, RepackedFramesDecodeTheSame) {
  auto base = read_fixture("frame_u1.h5");
  ASSERT_TRUE(base.has_value()) << base.error().text;
  for (const char* name : {"repack_gzip9.h5", "repack_contig.h5", "repack_chunk4.h5"}) {
    auto f = read_fixture(name);
    ASSERT_TRUE(f.has_value()) << name << ": " << f.error().text;
    EXPECT_EQ(f->values, base->values) << name;
    EXPECT_EQ(f->valid, base->valid) << name;
    EXPECT_EQ(f->sentinels, base->sentinels) << name;
  }
}

TEST(OperaFrame, GridCornersNotesAndTime) {
  auto f = read_fixture("frame_u1.h5");
  ASSERT_TRUE(f.has_value()) << f.error().text;
  EXPECT_EQ(f->grid.kind, "projected_laea");
  EXPECT_EQ(f->grid.nx, 38u);
  EXPECT_EQ(f->grid.ny, 44u);
  EXPECT_EQ(f->grid.i_start, 0u);
  // 38 columns of 100000 m span 3800000 m and 44 rows span 4400000 m, the extent whose corners the
  // next checks use.
  EXPECT_EQ(f->grid.xscale_m, 100000.0);
  EXPECT_LE(f->corner_check.max_offset_deg, 1e-6);
  // Corners are stored as latitude, then longitude. Index 1 is the upper left corner, the
  // projected point (0, 0).
  EXPECT_NEAR(f->corner_check.derived[1][0], 67.022833, 1e-6);
  EXPECT_NEAR(f->corner_check.derived[1][1], -39.535786, 1e-6);
  EXPECT_EQ(base::time::format_naive(f->valid_time), "2026-08-12T19:05:00");
  const auto& p = f->production;
  EXPECT_EQ(p.object, "COMP");
  EXPECT_EQ(p.odim_version, "H5rad 2.4");
  EXPECT_EQ(p.prodname, "MAXDBZ");
  EXPECT_EQ(p.institution, "EUMETNET OPERA");
  EXPECT_EQ(p.contributing_nodes, 3u);
  EXPECT_EQ(p.interval_start, "2026-08-12T19:00:00");
  EXPECT_EQ(p.interval_end, std::nullopt);  // "bad" is not a time
  EXPECT_EQ(p.license, std::nullopt);
  // The sentinels are reported as the raw codes stored in the file, before calibration to dBZ.
  EXPECT_EQ(f->sentinels.nodata_raw, 255.0);
  EXPECT_EQ(f->sentinels.undetect_raw, 0.0);
  auto no_nodata = read_fixture("no_nodata.h5");
  ASSERT_TRUE(no_nodata.has_value());
  // A frame may leave out nodata, and the field is then empty. Leaving out undetect is a refusal
  // instead, as the `no_undetect.h5` case shows.
  EXPECT_EQ(no_nodata->sentinels.nodata_raw, std::nullopt);
}

// Covers the caller's no-echo value and the crop. A crop must return the same cells as the whole
// decode, lose none that lie in the box, and refuse a box that touches no cell.
TEST(OperaFrame, NoEchoValueAndCrop) {
  auto f = read_fixture("frame_u1.h5", std::nullopt, -20);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->values[0], -20.0);  // row 0 is all undetect
  EXPECT_EQ(f->sentinels.no_echo_value_dbz, -20.0);

  // The box is given as west, south, east, north: longitudes 0 to 15 and latitudes 45 to 55.
  const LonLatBox box{0, 45, 15, 55};
  auto whole = read_fixture("frame_u1.h5");
  auto c = read_fixture("frame_u1.h5", box);
  ASSERT_TRUE(c.has_value()) << c.error().text;
  const auto& g = c->grid;
  // Both sides must shrink, or the index mapping below would not be tested in both directions.
  EXPECT_LT(g.nx, 38u);
  EXPECT_LT(g.ny, 44u);
  EXPECT_EQ(c->values.size(), g.nx * g.ny);
  std::size_t inside = 0;
  for (std::uint64_t j = 0; j < g.ny; ++j) {
    for (std::uint64_t i = 0; i < g.nx; ++i) {
      const std::size_t k = j * g.nx + i;
      // Cells are stored row by row, so a kept cell is found in the whole frame by adding the
      // window's start to its row and column. If the window began at column 5 of row 10, its first
      // cell would be whole cell 10 * 38 + 5 = 385.
      const std::size_t src = (j + g.j_start) * 38 + (i + g.i_start);
      EXPECT_EQ(c->values[k], whole->values[src]);
      EXPECT_EQ(c->latitude[k], whole->latitude[src]);
      const double lat = c->latitude[k], lon = c->longitude[k];
      // The kept window is a rectangle in the projected plane, where meridians and parallels are
      // not straight grid lines. Some kept cells may therefore lie outside the box, and the test
      // counts those inside instead of expecting all of them to be.
      if (lat >= 45 && lat <= 55 && lon >= 0 && lon <= 15) ++inside;
    }
  }
  EXPECT_GT(inside, 0u);
  // Every inside cell of the whole grid lies in the kept rectangle.
  std::size_t inside_whole = 0;
  for (std::size_t k = 0; k < whole->latitude.size(); ++k) {
    const double lat = whole->latitude[k], lon = whole->longitude[k];
    if (lat >= 45 && lat <= 55 && lon >= 0 && lon <= 15) ++inside_whole;
  }
  // A window cut one row or column too tight would lose inside cells and make the first count
  // smaller.
  EXPECT_EQ(inside, inside_whole);

  auto none = read_fixture("frame_u1.h5", LonLatBox{170, -10, 175, -5});
  ASSERT_FALSE(none.has_value());
  // The message repeats the box in its given order and names the grid as columns by rows.
  EXPECT_EQ(none.error().text, "--bbox 170,-10,175,-5 selects no cell of the 38x44 composite");
}

TEST(OperaFrame, LargeGridsAreBoundedBeforeTheirDatasetIsRead) {
  // Frames of 12 KB whose grids cover the published extent in up to 2^32
  // cells, in chunks that were mostly never written. What a decode would
  // hold is refused before the dataset is read; a box reads and widens its
  // window only.
  constexpr std::uint64_t kBound = 64 * test_support::kMiB;
  const LonLatBox box{5, 45, 15, 55};
  // A box of 0.2 degrees around the projection's origin at 55 N, 10 E. On the 4096x4096 grid a
  // cell is about 928 m by 1074 m, so it covers roughly 14 columns by 21 rows, some 290 cells.
  // That is why the checks below accept between 100 and 2000.
  const LonLatBox small{9.9, 54.9, 10.1, 55.1};
  // The cell limit applies to the declared grid, so this text is expected with and without a box:
  // 65536 * 65536 is 2^32 cells against a limit of 2^28.
  const std::string grid_refusal =
      "the frame declares a 65536x65536 grid, 4294967296 cells, more than the 268435456 cells a composite frame may "
      "have; the published composite has 16720000";
  // The 8192x8192 grid has 67108864 cells, under the cell limit, so it reaches the second check:
  // 67108864 * 35 = 2348810240 bytes, over the ceiling of 2147483648. That check counts kept cells
  // only, which is why its message suggests a smaller box.
  const struct {
    const char* file;
    std::optional<LonLatBox> box;
    std::string refusal;  // empty: decoded
  } cases[] = {
      {"large/unallocated_65536x65536.h5", box, grid_refusal},
      {"large/unallocated_65536x65536.h5", std::nullopt, grid_refusal},
      {"large/unallocated_8192x8192.h5", std::nullopt,
       "the 8192x8192 cells kept of the frame would take 2348810240 bytes in memory (35 a cell: the code as stored "
       "and read, widened to f64, and the centre, value and validity of the cell), more than the 2147483648-byte "
       "ceiling of a decoded frame; a smaller --bbox keeps fewer cells"},
      {"large/undetect_4096x4096.h5", small, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The file is read before the measurement starts, so its own bytes do not count towards the
    // peak.
    const auto bytes = test_support::read_bytes(fixture(c.file));
    ASSERT_FALSE(bytes.empty());
    // The outer optional shows that the measured call ran and assigned a result; the inner
    // expected holds the frame or the refusal. Hence the double dereference further down.
    std::optional<std::expected<sk_obs::opera::OdimFrame, sk_obs::ObsError>> f;
    const auto held = test_support::measure_held(kBound, [&] { f = read_odim_frame(bytes, c.box); });
    ASSERT_TRUE(f);
    // The peak alone would not show a request that was turned down, so the count of refused
    // allocations must be zero as well.
    EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound);
    std::printf("%s%s: peak held %llu bytes\n", c.file, c.box ? " with a box" : "",
                static_cast<unsigned long long>(held.peak));
    if (!c.refusal.empty()) {
      ASSERT_FALSE(f->has_value());
      EXPECT_EQ(f->error().text, c.refusal);
      continue;
    }
    ASSERT_TRUE(f->has_value()) << f->error().text;
    const auto& frame = **f;
    const auto& g = frame.grid;
    EXPECT_EQ(g.source_nx, 4096u);
    EXPECT_EQ(g.source_ny, 4096u);
    EXPECT_GT(g.nx * g.ny, 100u);
    EXPECT_LT(g.nx * g.ny, 2000u);
    // Every kept cell must come out as no echo, so none may be counted as an echo or as lacking
    // coverage.
    EXPECT_EQ(frame.sentinels.no_echo_cells, g.nx * g.ny);
    // The kept cells are the grid's own, from the window's corner on.
    const auto first =
        sk_obs::opera::cell_center_lat_lon(frame.projection, 3800000.0 / 4096, 4400000.0 / 4096, g.i_start, g.j_start);
    // The first kept cell is compared exactly with the centre computed from the full grid's cell
    // size and the window's start. Positions taken relative to the crop would differ.
    EXPECT_EQ(frame.latitude.front(), first.lat);
    EXPECT_EQ(frame.longitude.front(), first.lon);
  }
}

// Each file under `bad/` must be refused with a text that begins as listed. Many entries stop
// before the message ends, either because the rest quotes more of the file or because the
// beginning already identifies the refusal.
TEST(OperaFrame, RefusalsCarryExactTexts) {
  struct Case {
    const char* file;
    std::string text;
  };
  const std::string shifted_corner =
      "the grid this front door derived misses the corners the frame declares by up to 0.000200 deg, past the "
      "0.0001 deg ceiling.";
  // Some cases differ from a good frame in one detail. Time "196100" has 61 minutes. "+proj=LAEA"
  // shows that the projection name is matched with its case. The double space in the `no_y0.h5`
  // text is where +y_0= would stand.
  const Case cases[] = {
      {"pvol.h5",
       "the frame declares /what/object \"PVOL\"; this front door writes a composite grid and a polar volume is a "
       "different product with a different geometry"},
      {"quantity.h5",
       "the frame carries quantity \"TH\"; this front door writes composite reflectivity and refuses to publish "
       "another moment under that name"},
      {"no_undetect.h5", "the frame declares no `undetect` sentinel, so a cell the network looked at"},
      {"no_date.h5", "/what carries no string attribute \"date\""},
      {"bad_time.h5", "/what date \"20260812\" time \"196100\" is not an instant: "},
      {"stere.h5", "the composite declares projection \"+proj=stere +lat_0=55.0"},
      {"upper_laea.h5", "the composite declares projection \"+proj=LAEA"},
      {"no_y0.h5", "missing +y_0= in projdef \"+proj=laea +lat_0=55.0 +lon_0=10.0 +x_0=1950000.0  +units=m"},
      {"corners.h5", shifted_corner},
      {"dtype_i8.h5",
       "the composite dataset carries datatype FixedPoint { size: 8, signed: true, byte_order: LittleEndian }, which "
       "this front door does not widen to f64"},
      {"dtype_u8.h5", "the composite dataset carries datatype FixedPoint { size: 8, signed: false,"},
      {"dtype_f2.h5", "the composite dataset carries datatype FloatingPoint { size: 2, byte_order: LittleEndian }"},
      {"dtype_string.h5", "the composite dataset carries datatype String { size: Fixed(2), encoding: Ascii,"},
      {"dtype_enum.h5", "the composite dataset carries datatype Enum { base: FixedPoint { size: 1, signed: false,"},
      {"all_nodata.h5", "every cell of the selected region is unobserved;"},
      {"too_high.h5", "decoded reflectivity spans [118.000, 118.000] dBZ, outside the seam bound [-40, 100]"},
      // A group that is there but does not open is not an absent one: read
      // as absent, an optional group would drop its production notes.
      {"damaged_what.h5", "the frame's /what group cannot be read: unsupported object header version 254"},
      {"damaged_how.h5", "the frame's /how group cannot be read: unsupported object header version 254"},
      {"damaged_dataset_what.h5",
       "the frame's /dataset1/what group cannot be read: unsupported object header version 254"},
  };
  for (const auto& c : cases) {
    auto f = read_fixture(std::string("bad/") + c.file);
    // A frame that decodes is recorded as a failure and skipped, because `error()` may not be read
    // from a result that holds a value. The remaining files are still checked.
    if (f) {
      ADD_FAILURE() << c.file << " decoded";
      continue;
    }
    EXPECT_TRUE(f.error().text.starts_with(c.text)) << c.file << ": " << f.error().text;
  }
}

TEST(OperaFrame, TruncatedAndFlippedFramesAreRefusedNeverZeroFilled) {
  const auto bytes = test_support::read_bytes(fixture("frame_u1.h5"));
  auto whole = read_odim_frame(bytes, std::nullopt);
  ASSERT_TRUE(whole.has_value());
  // A cut frame is refused, or (when the cut spares every byte the reader
  // needs) decodes to the same cells: never zero-filled.
  test_support::for_each_truncation(
      bytes,
      [&](std::span<const std::byte> cut) {
        auto f = read_odim_frame(cut, std::nullopt);
        // Success is allowed here, but only with the same values as the uncut frame. Cells filled
        // in for missing bytes would show up as a difference.
        if (f) {
          EXPECT_EQ(f->values, whole->values) << cut.size();
        }
      },
      7);
  // The result is ignored because a flipped bit may lie in cell data and still give a readable
  // frame with other values. The decode only has to return.
  test_support::for_each_flip(
      bytes, [&](std::span<const std::byte> b) { (void)read_odim_frame(b, std::nullopt); }, 5);
  auto empty = read_odim_frame({}, std::nullopt);
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().text.starts_with("the frame is not readable HDF5: ")) << empty.error().text;
}

TEST(OperaFrame, ProjdefParametersAndNodeCounts) {
  using sk_obs::opera::projdef_parameter;
  // A value that is not a number is passed over and the search goes on to the next occurrence of
  // the key, so "abc" is skipped and 52 is used.
  EXPECT_EQ(projdef_parameter("+proj=laea +lat_0=abc +lat_0=52", "+lat_0=").value(), 52.0);
  // A no-break space separates parameters just as an ordinary space does, and exponent notation is
  // accepted.
  EXPECT_EQ(projdef_parameter("+proj=laea\u00a0+lon_0=-7.5e0", "+lon_0=").value(), -7.5);
  EXPECT_EQ(projdef_parameter("+proj=laea", "+x_0=").error().text, "missing +x_0= in projdef \"+proj=laea\"");
  using sk_obs::opera::count_contributing_nodes;
  EXPECT_EQ(count_contributing_nodes(""), 0u);
  // Blank pieces between commas are not counted, so this list holds no node although it has two
  // commas.
  EXPECT_EQ(count_contributing_nodes(" , ,"), 0u);
  EXPECT_EQ(count_contributing_nodes("'a','b', 'c'"), 3u);
}

// A grid is placed only by finite projection parameters, and every corner the
// inversion derives must be a place: a parameter such as nan or inf is passed
// over like text that is no number, and a corner that cannot be derived is
// as far off as a corner can be.
TEST(OperaFrame, CornerCheckNeedsAGridItCanPlace) {
  using sk_obs::opera::check_opera_corners;
  using sk_obs::opera::OdimWhere;
  // The parameters after the origin latitude, shared so that a case can change `+lat_0=` alone.
  const std::string rest = " +lon_0=10.0 +x_0=1950000.0 +y_0=-2100000.0 +units=m +ellps=WGS84";
  // After the column and row counts and the two cell sizes come the declared corners as latitude
  // and longitude: lower left, upper left, upper right, lower right.
  const OdimWhere published{"+proj=laea +lat_0=55.0" + rest,
                            38,
                            44,
                            100000.0,
                            100000.0,
                            {31.746215, -10.434577},
                            {67.022833, -39.535786},
                            {67.621037, 57.811965},
                            {31.987650, 29.421039}};
  const std::string far_off =
      "the grid this front door derived misses the corners the frame declares by up to inf deg, past the 0.0001 deg "
      "ceiling.";
  struct Case {
    std::string name;
    OdimWhere where;
    std::string refusal;  // empty: the check passes
  };
  // Changes a copy, so each case differs from the published grid only by its own edit.
  auto with = [&](auto change) {
    OdimWhere w = published;
    change(w);
    return w;
  };
  // A nan latitude alone counts as missing, while one followed by 55.0 passes because the later
  // value is used. A NaN cell size leaves the parameters readable but the corners underivable, and
  // the offset is then reported as inf. A plain comparison with NaN is false and could let such a
  // grid pass.
  const Case cases[] = {
      {"published grid", published, ""},
      {"nan origin latitude", with([&](OdimWhere& w) { w.projdef = "+proj=laea +lat_0=nan" + rest; }),
       "missing +lat_0= in projdef \"+proj=laea +lat_0=nan" + rest + "\""},
      {"nan passed over", with([&](OdimWhere& w) { w.projdef = "+proj=laea +lat_0=NaN +lat_0=55.0" + rest; }), ""},
      {"infinite false easting",
       with([&](OdimWhere& w) { w.projdef = "+proj=laea +lat_0=55.0 +lon_0=10.0 +x_0=inf +y_0=-2100000.0"; }),
       "missing +x_0= in projdef \"+proj=laea +lat_0=55.0 +lon_0=10.0 +x_0=inf +y_0=-2100000.0\""},
      {"corners the inversion cannot derive", with([](OdimWhere& w) { w.xscale = NAN; }), far_off},
  };
  for (const Case& c : cases) {
    const auto r = check_opera_corners(c.where);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
      // The second part of the result is the corner check, held here to the same 0.0001 degree
      // ceiling that the refusal names.
      EXPECT_LE(r->second.max_offset_deg, 1e-4) << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().text.starts_with(c.refusal)) << c.name << ": " << r.error().text;
  }
}

}  // namespace
