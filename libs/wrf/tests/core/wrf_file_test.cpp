/*
 * Exercises opening WRF files, reading raw variables and computing diagnostics, on small fixture
 * files and on real model output where it is present. An opened handle carries the dimensions and
 * backend that the reads depend on; getvar then answers from the registry of computed rows or
 * falls back to a raw variable of that name. Diagnostics leave intermediate stacks in a cache
 * reached through the handle, and several tests look up its keys to see which path a call took, so
 * the order of calls within a test can matter. Expected values come from stored binary arrays,
 * from formulas worked in the test, or from a second route to the same answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "morvent/cache.hpp"
#include "morvent/file.hpp"
#include "morvent/met/dynamics.hpp"
#include "morvent/variables.hpp"
#include "velloq/velloq.hpp"
#include "../support/test_data.hpp"
#include "test_support/files.hpp"

using namespace morvent;

namespace {

// Loads a reference array stored as raw doubles in the machine's own byte order. The element count
// is the file size divided by eight. A file that cannot be opened gives an empty vector, not an
// error, so it shows up only in the comparison that follows.
std::vector<double> expected(const char* name) {
  std::ifstream in(kData + "/expected_" + name + ".f64", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> v(bytes.size() / 8);
  std::memcpy(v.data(), bytes.data(), v.size() * 8);
  return v;
}

// Cuts one time record out of an array whose slowest dimension is time. With 360 values and nt = 3
// a slab is 120 values, so t = 1 covers indexes 120 to 239. nt must not be zero and t must be
// below nt.
std::vector<double> record(const std::vector<double>& all, std::size_t nt, std::size_t t) {
  const std::size_t slab = all.size() / nt;
  return {all.begin() + static_cast<std::ptrdiff_t>(t * slab),
          all.begin() + static_cast<std::ptrdiff_t>((t + 1) * slab)};
}

// The parameter is a fixture's file name, so one body of assertions holds the three classic
// encodings to identical answers.
class ClassicWrf : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(ClassicWrf, ReadsRecordsTimesAndAttributesAsTheReferenceLibrary) {
  auto f = WrfFile::open(kData + "/" + GetParam());
  ASSERT_TRUE(f) << f.error().message();
  // The first dereference unwraps the result and the second follows the pointer inside it; f has
  // to stay in scope while w is used.
  const WrfFile& w = **f;
  EXPECT_EQ(w.backend.kind, WrfBackendKind::NetCdf);
  EXPECT_EQ(w.nt, 3u);
  EXPECT_EQ(w.nz, 4u);
  EXPECT_EQ(w.ny, 5u);
  EXPECT_EQ(w.nx, 6u);
  EXPECT_EQ(w.nx_stag, 7u);
  EXPECT_EQ(w.ny_stag, 6u);
  EXPECT_EQ(w.nz_stag, 5u);
  EXPECT_EQ(w.dx, 3000.0);
  // The names mix grids so that slab sizes differ: T and QVAPOR have 4*5*6 = 120 values per time,
  // U has 4*5*7 = 140 on the staggered west-east axis, PH has 5*5*6 = 150 on the staggered levels,
  // and T2 has 30.
  for (const char* name : {"T", "U", "QVAPOR", "T2", "PH"}) {
    const auto all = expected(name);
    for (std::size_t t = 0; t < 3; ++t) {
      auto v = read_var(w, name, t);
      ASSERT_TRUE(v) << name;
      EXPECT_EQ(*v, record(all, 3, t)) << name << " at time " << t;
    }
  }
  // Index 7 lies past the three records on purpose: the time index plays no part for a variable
  // that has only the time dimension.
  EXPECT_EQ(*read_var(w, "XTIME", 7), expected("XTIME")) << "a 1-D record variable is returned whole";
  // With three records, 3 is the first index out of range.
  auto bad = read_var(w, "T", 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "NetCDF error: time_index 3 out of range for variable `T` shape [3, 4, 5, 6]");
  auto missing = read_var(w, "NOPE", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "variable not found in WRF file: NOPE");

  auto labels = times(w);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<std::string>{"2024-05-01_00:00:00", "2024-05-01_01:00:00", "2024-05-01_02:00:00"}));

  // One numeric attribute is read through all three getters. The text form of a whole number has
  // no decimal part, so DX, 3000.0 as a double, reads "3000", while real text such as TITLE keeps
  // its leading blank.
  EXPECT_EQ(*global_attr_f64(w, "SHORTS"), 5.0);
  EXPECT_EQ(*global_attr_i32(w, "SHORTS"), 5);
  EXPECT_EQ(*global_attr_str(w, "SHORTS"), "5");
  EXPECT_EQ(*global_attr_str(w, "DX"), "3000");
  EXPECT_EQ(*global_attr_str(w, "TITLE"), " OUTPUT FROM WRF V4.5 MODEL");
  // An attribute that exists but holds text fails differently from one that is absent, so a caller
  // can tell the two apart.
  auto text = global_attr_f64(w, "TITLE");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "unexpected attribute type: 'TITLE' is not numeric");
  EXPECT_EQ(global_attr_f64(w, "NOPE").error().message(), "global attribute not found: NOPE");
}

INSTANTIATE_TEST_SUITE_P(Formats, ClassicWrf, ::testing::Values("wrf_cdf1.nc", "wrf_cdf2.nc", "wrf_cdf5.nc"));

namespace {

// The open of a copy of `source` cut to `length` bytes (or padded with
// zeros to it): "opened", or the error's text.
std::string open_cut(const std::filesystem::path& source, std::uint64_t length, const test_support::TempDir& dir) {
  const auto bytes = test_support::read_u8(source);
  // The copy takes at most the source's own bytes, and the resize below then adds zeros if more
  // were asked for. For size + 16 all bytes are copied and 16 zeros follow; for size - 1 the copy
  // is already short and the resize changes nothing.
  std::string content(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes.size())));
  content.resize(static_cast<std::size_t>(length), '\0');
  // The length is part of the name, so several cuts of one source can sit side by side in the same
  // directory.
  const auto path = dir.write(source.filename().string() + "." + std::to_string(length), content);
  auto f = WrfFile::open(path);
  if (f) return "opened";
  // The error kind is checked here for every refused cut, which leaves callers only the text to
  // compare.
  EXPECT_EQ(f.error().kind, WrfErrorKind::NetCdf) << path;
  return f.error().message();
}

}  // namespace

// A path that cannot be opened, or whose first bytes cannot be read, is a
// NetCDF error carrying the system's message unchanged.
TEST(WrfFileOpen, UnopenablePathsGiveTheSystemsMessage) {
  const test_support::TempDir dir("wrf-open");
  std::filesystem::create_directories(dir / "folder.nc");
  // A plain file that the third case below uses as if it were a directory, which the system
  // answers with ENOTDIR.
  dir.write("afile", "x");
  // On POSIX systems a directory can be opened for reading and fails only at the first read, so
  // the folder case covers the failing read and the other two cover the failing open.
  const struct {
    std::filesystem::path path;
    int code;
  } cases[] = {{dir / "none.nc", ENOENT}, {dir / "folder.nc", EISDIR}, {dir / "afile/wrfout.nc", ENOTDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = WrfFile::open(c.path);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, WrfErrorKind::NetCdf);
    EXPECT_TRUE(f.error().message().starts_with("NetCDF error: ")) << f.error().message();
    EXPECT_TRUE(f.error().message().ends_with(" (os error " + std::to_string(c.code) + ")")) << f.error().message();
    EXPECT_EQ(f.error().message(), "NetCDF error: " + base::fs::os_error_text(c.code));
  }
}

TEST(WrfFileOpen, FileCutShortIsRefused) {
  // A file that lost its end opens no more: its last fields would read as
  // missing. The classic forms must hold every variable's data, the
  // NetCDF-4 form every byte up to its superblock's end-of-file address.
  // Longer files (bytes appended) still open.
  test_support::TempDir dir("morvent-cut");
  struct Case {
    const char* file;
    std::int64_t change;  // bytes added (positive) or cut (negative)
    const char* text;     // "opened", or the start of the error text
  };
  // One missing byte is enough for a refusal. In the classic files the cut lands in record 2, the
  // last of the three counted from zero, which is why the message names it.
  const Case cases[] = {
      {"wrf_cdf1.nc", 0, "opened"},
      {"wrf_cdf1.nc", 16, "opened"},
      {"wrf_cdf1.nc", -1, "NetCDF error: invalid data: record 2 for variable '"},
      {"wrf_cdf2.nc", -1000, "NetCDF error: invalid data: record 2 for variable '"},
      {"wrf_cdf5.nc", -1, "NetCDF error: invalid data: record 2 for variable '"},
      {"wrf_lake.nc", 0, "opened"},
      {"wrf_nc4.nc", 0, "opened"},
      {"wrf_nc4.nc", 8, "opened"},
      {"wrf_nc4.nc", -1, "NetCDF error: invalid data: file is truncated: it holds "},
      {"wrf_nc4.nc", -30000, "NetCDF error: invalid data: file is truncated: it holds "},
      {"hdf5_oldstyle.h5", 0, "opened"},
      {"hdf5_oldstyle.h5", -1, "NetCDF error: invalid data: file is truncated: it holds "},
  };
  for (const auto& c : cases) {
    const auto source = std::filesystem::path(kData) / c.file;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(source));
    // The sum is taken in signed arithmetic, so a negative change subtracts before the cast to an
    // unsigned length.
    const std::string got = open_cut(source, static_cast<std::uint64_t>(size + c.change), dir);
    EXPECT_TRUE(got.starts_with(c.text)) << c.file << " " << c.change << ": " << got;
  }
  // The real WRF output of another producer, cut at the points a user
  // trial found imported with fields missing.
  const auto real = test_support::realdata_path("wrf/wrf_v381_mercator_t0.nc");
  // The skip ends the test here, after the fixture cases above have already run and counted.
  if (!real) GTEST_SKIP() << "no real WRF file beside the project";
  const auto size = std::filesystem::file_size(*real);
  // The full copy opens, and the refusals below quote the same size as the end-of-file address.
  EXPECT_EQ(open_cut(*real, size, dir), "opened");
  for (const double kept : {0.999, 0.9, 0.75}) {
    // The fraction is truncated to whole bytes once, and that same number serves both the cut and
    // the expected message.
    const auto length = static_cast<std::uint64_t>(static_cast<double>(size) * kept);
    EXPECT_EQ(open_cut(*real, length, dir),
              "NetCDF error: invalid data: file is truncated: it holds " + std::to_string(length) +
                  " bytes, but its superblock's end-of-file address is " + std::to_string(size))
        << kept;
  }
}

TEST(Getvar, RegistryLookupShapesAndUnits) {
  // These compare addresses of rows, so inserting or reordering entries in VARS shifts the indexes
  // and fails here. Lookup ignores case and accepts aliases, but it does not trim: a leading blank
  // finds nothing.
  EXPECT_EQ(lookup_var("SBCAPE"), &VARS[28]);
  EXPECT_EQ(lookup_var("Surface_Based_CAPE"), &VARS[28]);
  EXPECT_EQ(lookup_var(" sbcape"), nullptr);
  EXPECT_EQ(lookup_var("shear"), &VARS[93]);
  EXPECT_EQ(lookup_var("helicity"), &VARS[59]);
  EXPECT_EQ(lookup_var("p"), &VARS[1]);
  EXPECT_EQ(lookup_var("pressure"), &VARS[0]);
  EXPECT_EQ(lookup_var("QVAPOR"), &VARS[26]);

  auto f = WrfFile::open(kData + "/wrf_cdf1.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = **f;
  ComputeOpts none;
  // getvar refuses a bad time index with its own wording, which differs from the message read_var
  // gives for the same mistake.
  auto out_of_range = getvar(w, "t2", 3, none);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().message(), "invalid parameter: timeidx 3 out of range (file has 3 times)");

  // Leaving out the time index gives the first record, as the comparison with record 0 shows.
  auto t2 = getvar(w, "t2", std::nullopt, none);
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->shape, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(t2->units, "K");
  EXPECT_EQ(t2->description, "2-m temperature");
  EXPECT_EQ(t2->data, record(expected("T2"), 3, 0));

  ComputeOpts degc;
  // Unit text is matched without regard to case, but the result is labelled with the caller's own
  // spelling, not a normalised one.
  degc.units = "DEGC";
  auto t2c = getvar(w, "t2", 1, degc);
  ASSERT_TRUE(t2c);
  EXPECT_EQ(t2c->units, "DEGC");
  EXPECT_EQ(t2c->data[0], record(expected("T2"), 3, 1)[0] - 273.15);
  ComputeOpts mps;
  mps.units = "m/s";
  EXPECT_EQ(getvar(w, "t2", 0, mps).error().message(),
            "unit conversion error: cannot convert Kelvin to MetersPerSecond");

  // Wind pairs come back as one array with a leading dimension of 2, the whole u part first and
  // then the whole v part.
  auto uv10 = getvar(w, "uvmet10", 0, none);
  ASSERT_TRUE(uv10);
  EXPECT_EQ(uv10->shape, (std::vector<std::uint64_t>{2, 5, 6}));
  auto uv = getvar(w, "uvmet", 0, none);
  EXPECT_EQ(uv->shape, (std::vector<std::uint64_t>{2, 4, 5, 6}));

  // Raw path: the upper-cased retry, known native units, and no relabelling.
  auto psfc = getvar(w, "psfc", 0, none);
  ASSERT_TRUE(psfc);
  EXPECT_EQ(psfc->shape, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(psfc->units, "Pa");
  // The description repeats the name as the caller typed it, although the file holds it in upper
  // case.
  EXPECT_EQ(psfc->description, "Raw WRF variable: psfc");
  ComputeOpts hpa;
  hpa.units = "hPa";
  auto psfc_hpa = getvar(w, "PSFC", 0, hpa);
  ASSERT_TRUE(psfc_hpa);
  EXPECT_EQ(psfc_hpa->units, "hPa");
  EXPECT_DOUBLE_EQ(psfc_hpa->data[0], psfc->data[0] / 100.0);
  // Pa is a known unit, so a request for m/s can be judged and is refused. For XTIME below, the
  // native text is not a known unit, so the same request succeeds and the values stay as they are.
  auto refused = getvar(w, "PSFC", 0, mps);
  ASSERT_FALSE(refused) << "values are never labelled with a unit they were not converted to";
  EXPECT_EQ(refused.error().kind, WrfErrorKind::UnitConversion);
  auto xtime = getvar(w, "XTIME", 0, mps);
  ASSERT_TRUE(xtime);
  EXPECT_EQ(xtime->shape, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(xtime->units, "minutes since 2024-05-01 00:00:00") << "an unknown native unit keeps the file's own text";
  auto unknown = getvar(w, "nothing_here", 0, none);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "unknown variable: nothing_here (not in computed registry and not found as raw variable in file)");
}

TEST(Getvar, ThermodynamicAndWindRowsFromTheFile) {
  auto f = WrfFile::open(kData + "/wrf_cdf2.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = **f;
  ComputeOpts none;
  const auto tt = record(expected("T"), 3, 1);
  // Temperature and pressure are taken for the same time index as the T record above; mixing
  // records would break the relation tested below.
  auto temp = getvar(w, "tk", 1, none);
  auto pres = getvar(w, "pres", 1, none);
  ASSERT_TRUE(temp && pres);
  ASSERT_EQ(temp->data.size(), 120u);
  for (std::size_t i = 0; i < tt.size(); ++i) {
    // WRF stores T as potential temperature minus 300 K, so 300 is added back before Poisson's
    // relation turns it into temperature. Pressure is in Pa: at 100000 Pa the factor is 1 and
    // temperature equals potential temperature.
    EXPECT_DOUBLE_EQ(temp->data[i], (tt[i] + 300.0) * std::pow(pres->data[i] / 100000.0, 0.2857142857));
  }
  // Relative humidity stays within [0, 100]; dewpoint never exceeds temperature.
  auto rh = getvar(w, "rh", 1, none);
  auto td = getvar(w, "td", 1, none);
  auto tc = getvar(w, "tc", 1, none);
  ASSERT_TRUE(rh && td && tc);
  for (std::size_t i = 0; i < rh->data.size(); ++i) {
    EXPECT_GE(rh->data[i], 0.0);
    EXPECT_LE(rh->data[i], 100.0);
    // The small slack absorbs rounding where the air is saturated and the two values should meet.
    EXPECT_LE(td->data[i], tc->data[i] + 1e-9);
  }
  // Every implemented row answers with the shape the registry declares.
  for (const auto& row : VARS) {
    auto out = getvar(w, row.name, 0, none);
    // Only a Compute error is passed over; any other failure of a registry row stops the test.
    if (!out && out.error().kind == WrfErrorKind::Compute) continue;  // rows of later diagnostics
    ASSERT_TRUE(out) << row.name << ": " << out.error().message();
    const std::size_t plane = 30, volume = 120;
    const std::size_t base = row.dim == VarDim::TwoD ? plane : volume;
    // The remainder is tested, not equality, because some rows stack several planes: a wind pair
    // on the surface holds 60 values, twice the plane of 30.
    EXPECT_EQ(out->data.size() % base, 0u) << row.name;
  }
  // Wind direction of the earth-relative wind, in [0, 360).
  auto wdir = getvar(w, "wdir10", 0, none);
  for (double d : wdir->data) {
    EXPECT_GE(d, 0.0);
    // The upper bound is strict, so a wind from due north has to be reported as 0 and not as 360.
    EXPECT_LT(d, 360.0);
  }
}

TEST(Getvar, HelicityAndStormMotionRows) {
  auto f = WrfFile::open(kData + "/wrf_cdf1.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = **f;
  ComputeOpts none;
  // Without options srh covers the same layer as the srh3 preset, so the two must agree exactly.
  auto srh = getvar(w, "srh", 0, none);
  auto srh3 = getvar(w, "srh3", 0, none);
  ASSERT_TRUE(srh && srh3);
  EXPECT_EQ(srh->data, srh3->data);
  ComputeOpts depth;
  depth.depth_m = 500.0;
  EXPECT_EQ(getvar(w, "srh1", 0, depth)->data, getvar(w, "srh1", 0, none)->data) << "srh1 ignores depth_m";

  // An explicit storm motion equal to the Bunkers right-moving motion gives the
  // same helicity as the Bunkers path.
  auto rm = getvar(w, "bunkers_rm", 0, none);
  ASSERT_TRUE(rm);
  ASSERT_EQ(rm->shape, (std::vector<std::uint64_t>{2, 5, 6}));
  ComputeOpts explicit_motion;
  StormMotionGrid grid;
  // The first 30 values are the u plane and the next 30 the v plane, one value for each of the 5*6
  // columns.
  grid.u.assign(rm->data.begin(), rm->data.begin() + 30);
  grid.v.assign(rm->data.begin() + 30, rm->data.end());
  explicit_motion.storm_motion = grid;
  auto same = getvar(w, "srh3", 0, explicit_motion);
  ASSERT_TRUE(same);
  // The tolerance grows with the value but never falls below 1e-9, so columns with helicity near
  // zero are still compared sensibly. A helicity of 200 allows a difference of about 2e-7.
  for (std::size_t c = 0; c < 30; ++c) EXPECT_NEAR(same->data[c], srh3->data[c], 1e-9 * (1 + std::fabs(srh3->data[c])));

  // The two storm-motion methods keep separate stack entries.
  ComputeOpts npw;
  npw.storm_motion_method = StormMotionMethod::NonPressureWeighted;
  ASSERT_TRUE(getvar(w, "bunkers_lm", 0, npw));
  EXPECT_TRUE(cache_get(w, "bunkers_stack_npw"));
  // This entry was left by the default calls earlier in the test, which use the pressure-weighted
  // method; the call just above added only the other one.
  EXPECT_TRUE(cache_get(w, "bunkers_stack_pw"));

  // Bulk shear is symmetric in its bounds; the two-plane rows shape [2, ny, nx].
  ComputeOpts swapped;
  // The bounds are given upside down, 6000 m as the bottom and 0 m as the top, and must still give
  // the 0-6 km preset.
  swapped.bottom_m = 6000.0;
  swapped.top_m = 0.0;
  EXPECT_EQ(getvar(w, "bulk_shear", 0, swapped)->data, getvar(w, "shear_0_6km", 0, none)->data);
  EXPECT_EQ(getvar(w, "mean_wind", 0, none)->shape, (std::vector<std::uint64_t>{2, 5, 6}));
  EXPECT_EQ(getvar(w, "effective_inflow", 0, none)->shape, (std::vector<std::uint64_t>{2, 5, 6}));
}

TEST(Getvar, CapeFamilyOnTheReferenceSounding) {
  auto f = WrfFile::open(kData + "/wrf_sounding.nc");
  ASSERT_TRUE(f) << f.error().message();
  // This fixture has 2*3 = 6 columns and ten levels, which the index arithmetic further down
  // relies on.
  const WrfFile& w = **f;
  ComputeOpts none;
  auto sb = getvar(w, "sbcape", 0, none);
  ASSERT_TRUE(sb) << sb.error().message();
  // The key shows that the surface-based stack over the full depth was built; the other
  // surface-based rows below have the same parcel and depth.
  EXPECT_TRUE(cache_get(w, "cape_stack_sb_full_none"));
  for (double v : sb->data) EXPECT_NEAR(v, 3918, 8);
  EXPECT_NEAR(getvar(w, "sbcin", 0, none)->data[0], -22.4, 0.5);
  EXPECT_NEAR(getvar(w, "lcl", 0, none)->data[0], 903, 3);
  EXPECT_NEAR(getvar(w, "lfc", 0, none)->data[0], 1570, 5);
  EXPECT_NEAR(getvar(w, "mlcape", 0, none)->data[0], 3311, 8);

  ComputeOpts ml;
  // The blanks are deliberate: the parcel type is trimmed before it is matched.
  ml.parcel_type = " ml ";
  auto c2 = getvar(w, "cape2d", 0, none);
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->shape, (std::vector<std::uint64_t>{4, 2, 3}));
  EXPECT_TRUE(cache_get(w, "cape_stack_ml_full_none")) << "cape2d lifts the mixed-layer parcel by default";
  // The first of the four planes is CAPE itself, so its six values must equal the separate mlcape
  // row.
  EXPECT_EQ(std::vector<double>(c2->data.begin(), c2->data.begin() + 6), getvar(w, "mlcape", 0, none)->data);
  EXPECT_EQ(getvar(w, "cape2d", 0, ml)->data, c2->data);

  ComputeOpts top;
  top.top_m = 3000.0;
  auto capped = getvar(w, "sbcape", 0, top);
  ASSERT_TRUE(capped);
  // The top bound goes into the key as the bits of the double: 3000.0 is 40a7700000000000 in
  // hexadecimal. A capped stack therefore never answers a request for the full depth or for
  // another top.
  EXPECT_TRUE(cache_get(w, "cape_stack_sb_40a7700000000000_none"));
  EXPECT_NEAR(capped->data[0], 95.9, 1.0);

  ComputeOpts partial;
  // A custom parcel needs pressure, temperature and dewpoint together. With two of the three, the
  // call falls back to the default parcel, and the result matches sbcape.
  partial.parcel_pressure = 1000.0;
  partial.parcel_temperature = 30.0;
  EXPECT_EQ(getvar(w, "cape", 0, partial)->data, sb->data) << "a partial custom parcel takes the stack";
  ComputeOpts custom = partial;
  custom.parcel_dewpoint = 23.0;
  // The copied 1000 is replaced by 50, which puts the now complete parcel so high that there is
  // nothing to lift it through. The answer is zeros, not an error.
  custom.parcel_pressure = 50.0;
  auto none_above = getvar(w, "cape", 0, custom);
  ASSERT_TRUE(none_above);
  for (double v : none_above->data) EXPECT_EQ(v, 0.0) << "fewer than two levels above the parcel";

  auto el = getvar(w, "el", 0, none);
  ASSERT_TRUE(el);
  EXPECT_GT(el->data[0], 12300);
  EXPECT_LT(el->data[0], 14100);
  auto c3 = getvar(w, "cape3d", 0, none);
  ASSERT_TRUE(c3);
  // Index 9*6 + c addresses the last of the ten levels in column c.
  for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(c3->data[9 * 6 + c], 0.0) << "the top level is 0";
}

TEST(Getvar, CloudAndVorticityRows) {
  auto f = WrfFile::open(kData + "/wrf_cdf1.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = **f;
  ComputeOpts none;
  // QCLOUD is 1e-4 on level 2 only; QICE is absent and counts as zeros.
  auto ctt = getvar(w, "ctt", 0, none);
  auto tc = getvar(w, "tc", 0, none);
  ASSERT_TRUE(ctt && tc);
  // Index 2*30 + c is level 2 of column c, the only cloudy level, so the cloud top takes the air
  // temperature there, in the same unit as tc.
  for (std::size_t c = 0; c < 30; ++c) EXPECT_EQ(ctt->data[c], tc->data[2 * 30 + c]);
  auto cf = getvar(w, "cloudfrac", 0, none);
  ASSERT_TRUE(cf);
  // The three planes hold only 0 or 100 here, never a value between.
  EXPECT_EQ(cf->shape, (std::vector<std::uint64_t>{3, 5, 6}));
  for (double v : cf->data) EXPECT_TRUE(v == 0.0 || v == 100.0);
  auto pvo = getvar(w, "pvo", 0, none);
  auto avo = getvar(w, "avo", 0, none);
  ASSERT_TRUE(pvo && avo);
  EXPECT_EQ(avo->shape, (std::vector<std::uint64_t>{4, 5, 6}));
  // Every level is its own relative vorticity plus the Coriolis parameter,
  // bit for bit, and the potential vorticity follows from it level by level.
  auto ua = getvar(w, "ua", 0, none);
  auto va = getvar(w, "va", 0, none);
  auto lat = getvar(w, "lat", 0, none);
  auto th = getvar(w, "theta", 0, none);
  auto pres = getvar(w, "pres", 0, none);
  ASSERT_TRUE(ua && va && lat && th && pres);
  const std::size_t ncols = 30, nz = 4;
  ASSERT_EQ(avo->data.size(), nz * ncols);
  ASSERT_EQ(pvo->data.size(), nz * ncols);
  for (std::size_t k = 0; k < nz; ++k) {
    // The spans view one level inside the larger arrays without copying, so ua and va must outlive
    // them.
    const std::span<const double> ul(ua->data.data() + k * ncols, ncols), vl(va->data.data() + k * ncols, ncols);
    auto zeta = met::dynamics::relative_vorticity(ul, vl, 6, 5, w.dx, w.dy);
    ASSERT_TRUE(zeta);
    for (std::size_t c = 0; c < ncols; ++c) {
      // The Coriolis parameter is twice the Earth's rotation rate times the sine of latitude, with
      // degrees turned into radians by the second factor. The comparison is exact, so this
      // expression must keep the order of operations that the library uses.
      const double eta = (*zeta)[c] + 1.45842318e-4 * std::sin(lat->data[c] * 0.017453292519943295);
      EXPECT_EQ(avo->data[k * ncols + c], eta) << k << " " << c;
      // Vertical differences are centred inside the column and one-sided at its ends. With four
      // levels, k = 0 uses levels 0 and 1, k = 1 uses 0 and 2, and k = 3 uses 2 and 3.
      const std::size_t a = k == 0 ? 0 : k - 1, b = k == nz - 1 ? k : k + 1;
      const double dthdp =
          (th->data[b * ncols + c] - th->data[a * ncols + c]) / (pres->data[b * ncols + c] - pres->data[a * ncols + c]);
      // Potential vorticity is minus gravity times absolute vorticity times the change of
      // potential temperature with pressure; 1e6 scales it to the customary PV units.
      EXPECT_EQ(pvo->data[k * ncols + c], eta * (-9.80665) * dthdp * 1e6) << k << " " << c;
    }
  }
}

TEST(Getvar, FireWeatherAndLapseRateRows) {
  auto f = WrfFile::open(kData + "/wrf_sounding.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = **f;
  ComputeOpts none;
  // The default lapse rate is the 0-3000 m rate from the 2 m temperature.
  auto lr = getvar(w, "lapse_rate", 0, none);
  auto lr03 = getvar(w, "lr03", 0, none);
  ASSERT_TRUE(lr && lr03);
  EXPECT_EQ(lr->data, lr03->data);
  // 30 degC at the surface, 9 + (20 - 9) * (3100 - 3000) / 1700 degC at 3000 m.
  const double t3000 = 20.0 + (9.0 - 20.0) * (3000.0 - 1400.0) / (3100.0 - 1400.0);
  // The rate is positive when air cools with height. Here t3000 is about 9.65 degC, so (30 - 9.65)
  // / 3 km gives about 6.78 degC per km.
  EXPECT_NEAR(lr->data[0], -(t3000 - 30.0) / 3.0, 1e-6);
  // The caller's pressure bounds put the 0-3 km preset in pressure mode:
  // 850 hPa up to the default 500 hPa top, as the configurable rate.
  ComputeOpts pressure;
  pressure.bottom_p = 850.0;
  auto lr03_pressure = getvar(w, "lapse_rate_0_3km", 0, pressure);
  auto lr_pressure = getvar(w, "lapse_rate", 0, pressure);
  ASSERT_TRUE(lr03_pressure && lr_pressure);
  EXPECT_EQ(lr03_pressure->data, lr_pressure->data);
  EXPECT_NE(lr03_pressure->data, lr03->data);
  // With a top pressure alone, and a height bound beside it, the preset must still answer exactly
  // as the configurable rate does.
  ComputeOpts top_only;
  top_only.top_p = 600.0;
  top_only.bottom_m = 1234.0;
  EXPECT_EQ(getvar(w, "lr03", 0, top_only)->data, getvar(w, "lapse_rate", 0, top_only)->data);
  auto lr75 = getvar(w, "lr75", 0, none);
  ASSERT_TRUE(lr75);
  // From 9 degC at 3100 m to -8 degC at 5800 m the air cools by 17 degrees over 2.7 km, about 6.3
  // degC per km.
  EXPECT_NEAR(lr75->data[0], -(-8.0 - 9.0) / 2.7, 1e-6);
  // Equal bounds leave a layer of no thickness; the row answers 0 where a plain division would
  // give an infinity or NaN.
  ComputeOpts flat;
  flat.bottom_m = 500.0;
  flat.top_m = 500.0;
  auto zero = getvar(w, "lapse_rate", 0, flat);
  ASSERT_TRUE(zero);
  for (double v : zero->data) EXPECT_EQ(v, 0.0);
  auto fz = getvar(w, "freezing_level", 0, none);
  ASSERT_TRUE(fz);
  // Linear interpolation between the levels on either side of 0 degC: 3100 + 2700 * 9 / 17 is
  // about 4529 m.
  EXPECT_NEAR(fz->data[0], 3100 + (5800 - 3100) * (0 - 9.0) / (-8.0 - 9.0), 1e-6);
  // Only success is checked for these rows; their values are not pinned here.
  for (const char* name : {"haines", "wet_bulb_0", "theta_w"}) {
    auto r = getvar(w, name, 0, none);
    ASSERT_TRUE(r) << name;
  }
  auto wind_file = WrfFile::open(kData + "/wrf_cdf1.nc");
  ASSERT_TRUE(wind_file);
  ASSERT_TRUE(getvar(**wind_file, "hdw", 0, none));
  auto ffwi = getvar(**wind_file, "fosberg", 0, none);
  ASSERT_TRUE(ffwi);
  for (double v : ffwi->data) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 100.0);
  }
}

TEST(Getvar, ReflectivityAndUpdraftHelicity) {
  auto f = WrfFile::open(kData + "/wrf_cdf1.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = **f;
  ComputeOpts none;
  auto z = getvar(w, "dbz", 0, none);
  ASSERT_TRUE(z) << z.error().message();
  EXPECT_EQ(z->shape, (std::vector<std::uint64_t>{4, 5, 6}));
  // Index c is level 0 and 30 + c is level 1. The value -30 is what a cell without hydrometeors
  // reports, so it is compared exactly.
  for (std::size_t c = 0; c < 30; ++c) {
    EXPECT_EQ(z->data[c], -30.0) << "no hydrometeors on level 0";
    EXPECT_GT(z->data[30 + c], 20.0) << "rain on level 1";
  }
  auto mz = getvar(w, "maxdbz", 0, none);
  ASSERT_TRUE(mz);
  // In this file the strongest echo of every column is on level 1, so the column maximum must
  // equal that level bit for bit.
  for (std::size_t c = 0; c < 30; ++c) EXPECT_EQ(mz->data[c], z->data[30 + c]);
  ComputeOpts vi;
  vi.use_variable_intercepts = true;
  // Element 30 is the first cell of level 1, where there is rain; on the empty level 0 the
  // intercept option could make no difference.
  EXPECT_NE(getvar(w, "dbz", 0, vi)->data[30], z->data[30]);
  auto uh = getvar(w, "uhel", 0, none);
  ASSERT_TRUE(uh);
  EXPECT_EQ(uh->shape, (std::vector<std::uint64_t>{5, 6}));
  ComputeOpts inverted;
  // Unlike bulk shear, this row does not reorder its bounds: a bottom above the top is an empty
  // layer and gives zeros.
  inverted.bottom_m = 5000.0;
  inverted.top_m = 2000.0;
  auto zero = getvar(w, "uhel", 0, inverted);
  ASSERT_TRUE(zero);
  for (double v : zero->data) EXPECT_EQ(v, 0.0);
}

TEST(Getvar, EntrainingCapeStackAndRefusals) {
  auto f = WrfFile::open(kData + "/wrf_cdf1.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = **f;
  ComputeOpts none;
  auto e = getvar(w, "ecape", 0, none);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->shape, (std::vector<std::uint64_t>{5, 6}));
  // The key spells out the options that shape the stack, so this also pins the defaults: a
  // surface-based parcel and the Bunkers right-moving storm motion.
  EXPECT_TRUE(cache_get(w, "ecape_stack_sb_bunkers_rm_auto_default_none_default_silent"));
  ASSERT_TRUE(getvar(w, "ecape_el", 0, none));

  ComputeOpts mu;
  // A long parcel name with blanks and mixed case must reduce to the same short code in the key,
  // here mu.
  mu.parcel_type = "  Most-Unstable ";
  ASSERT_TRUE(getvar(w, "ncape", 0, mu));
  EXPECT_TRUE(cache_get(w, "ecape_stack_mu_bunkers_rm_auto_default_none_default_silent"));
  ComputeOpts uniform;
  uniform.storm_motion = StormMotionUniform{1.0, 2.0};
  // Naming the pressure-weighted method is accepted, while the non-pressure-weighted one is
  // refused further down.
  uniform.storm_motion_method = StormMotionMethod::PressureWeighted;
  ASSERT_TRUE(getvar(w, "ecape", 0, uniform));
  // An explicit motion enters the key as the bits of both components: 1.0 is 3ff0000000000000 and
  // 2.0 is 4000000000000000. Two different vectors therefore cannot share a stack.
  EXPECT_TRUE(
      cache_get(w, "ecape_stack_sb_user_defined_auto_default_none_uniform_3ff0000000000000_4000000000000000_silent"));

  struct Case {
    ComputeOpts opts;
    const char* text;
  };
  // Each case sets a single option, so the refusal can come from nothing else.
  std::vector<Case> cases;
  ComputeOpts a;
  // One parcel field is already too much here, whereas the cape row quietly ignores an incomplete
  // custom parcel.
  a.parcel_pressure = 900.0;
  cases.push_back(
      {a, "ecape variables do not support custom parcel thermodynamics; use parcel_type=\"sb\", \"ml\", or \"mu\""});
  ComputeOpts b;
  b.storm_motion_method = StormMotionMethod::NonPressureWeighted;
  cases.push_back({b,
                   "ecape variables do not use storm_motion_method; use storm_motion for an explicit vector or "
                   "storm_motion_type=\"bunkers_rm\"|\"bunkers_lm\"|\"mean_wind\""});
  ComputeOpts c;
  c.depth_m = 1000.0;
  cases.push_back({c,
                   "ecape variables do not support CAPE/SRH layer-bound options like top_m, bottom_m, depth_m, "
                   "bottom_p, or top_p"});
  ComputeOpts d;
  d.parcel_type = "xx";
  cases.push_back({d, "unsupported ECAPE parcel_type 'xx'; expected 'sb', 'ml', or 'mu'"});
  ComputeOpts user;
  // "user" gets the custom-parcel message instead of the unsupported-type one, because the name is
  // recognised but not served by this family.
  user.parcel_type = "user";
  cases.push_back(
      {user, "ecape variables do not support custom parcel thermodynamics; use parcel_type=\"sb\", \"ml\", or \"mu\""});
  ComputeOpts g;
  g.storm_motion_type = "sideways";
  cases.push_back(
      {g, "unsupported ECAPE storm_motion_type 'sideways'; expected 'bunkers_rm', 'bunkers_lm', or 'mean_wind'"});
  for (const auto& cs : cases) {
    auto r = getvar(w, "ecape_cape", 0, cs.opts);
    ASSERT_FALSE(r) << cs.text;
    EXPECT_EQ(r.error().kind, WrfErrorKind::InvalidParam);
    // The text field holds the bare reason, without the prefix that message() puts in front.
    EXPECT_EQ(r.error().text, cs.text);
  }
}

TEST(Getvar, SevereCompositesAnswerOnEveryRow) {
  auto f = WrfFile::open(kData + "/wrf_cdf1.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = **f;
  ComputeOpts none;
  // Each of these composites condenses the column to one number, so each must give a single 5*6
  // plane.
  for (const char* name : {"stp", "stp_fixed", "stp_effective", "scp", "ehi", "ecape_scp", "ecape_ehi", "tehi", "tts",
                           "vtp_mod", "critical_angle", "ship", "bri", "ebwd"}) {
    auto r = getvar(w, name, 0, none);
    ASSERT_TRUE(r) << name << ": " << r.error().message();
    EXPECT_EQ(r->shape, (std::vector<std::uint64_t>{5, 6})) << name;
  }
  ComputeOpts eff;
  eff.layer_type = "effective";
  EXPECT_EQ(getvar(w, "stp", 0, eff)->data, getvar(w, "stp_effective", 0, none)->data);
  ComputeOpts cap;
  // The layer type is matched by exact case. "Effective" is not an error but takes the fixed-layer
  // formula, the same as leaving the option out.
  cap.layer_type = "Effective";
  EXPECT_EQ(getvar(w, "stp", 0, cap)->data, getvar(w, "stp_fixed", 0, none)->data);
  ComputeOpts depth;
  // The composite built on entraining CAPE refuses layer bounds just as the ecape rows do.
  depth.depth_m = 3000.0;
  auto refused = getvar(w, "ecape_ehi", 0, depth);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WrfErrorKind::InvalidParam);
  // A storm motion equal to the 10 m wind everywhere gives a critical angle of 0.
  auto u10 = getvar(w, "uvmet10", 0, none);
  ComputeOpts at10;
  at10.storm_motion = StormMotionGrid{std::vector<double>(u10->data.begin(), u10->data.begin() + 30),
                                      std::vector<double>(u10->data.begin() + 30, u10->data.end())};
  auto ca = getvar(w, "critical_angle", 0, at10);
  ASSERT_TRUE(ca);
  for (double v : ca->data) EXPECT_EQ(v, 0.0);
  // Every registry row is built.
  for (const auto& row : VARS) {
    auto r = getvar(w, row.name, 0, none);
    // Unlike the loop in the thermodynamic test, no error kind is passed over here, so a new
    // registry row must have a working computation.
    ASSERT_TRUE(r) << row.name << ": " << r.error().message();
  }
}

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<morvent::WrfError>);

// A Mercator file without SINALPHA/COSALPHA has no rotation: the earth-
// relative 10 m wind is the grid wind. The getters give the planes as read,
// so they fail there, and nothing made up enters the cache. A rotated-pole
// grid without them still needs them.
TEST(WrfRotation, ZeroOnUnrotatedProjectionsOnly) {
  auto merc = WrfFile::open(kData + "/wrf_mercator_norot.nc");
  ASSERT_TRUE(merc) << merc.error().message();
  EXPECT_TRUE(wrf_rotation_is_implied(**merc));
  // Both getters share a signature, so one loop over function pointers covers the sine and the
  // cosine.
  for (auto getter : {wrf_get_sinalpha, wrf_get_cosalpha}) {
    auto as_read = getter(**merc, 1);
    ASSERT_FALSE(as_read);
    EXPECT_EQ(as_read.error().kind, WrfErrorKind::VarNotFound);
  }
  auto sina = wrf_sinalpha_for_winds(**merc, 1);
  auto cosa = wrf_cosalpha_for_winds(**merc, 1);
  ASSERT_TRUE(sina && cosa);
  // A sine of 0 and a cosine of 1 in every cell make the rotation an identity.
  EXPECT_EQ(**sina, std::vector<double>((**merc).nx * (**merc).ny, 0.0));
  EXPECT_EQ(**cosa, std::vector<double>((**merc).nx * (**merc).ny, 1.0));
  // The keys end in the time index. A filled-in plane stored under them would later be handed out
  // by the plain getters as if it had been read from the file.
  EXPECT_FALSE(cache_get(**merc, "sinalpha_1") || cache_get(**merc, "cosalpha_1"));
  auto uv = getvar(**merc, "uvmet10", 1, {});
  ASSERT_TRUE(uv) << uv.error().message();
  auto u10 = read_var(**merc, "U10", 1);
  auto v10 = read_var(**merc, "V10", 1);
  ASSERT_TRUE(u10 && v10);
  // With no rotation the earth-relative pair is simply the U10 plane followed by the V10 plane, so
  // exact equality is expected.
  std::vector<double> both = *u10;
  both.insert(both.end(), v10->begin(), v10->end());
  EXPECT_EQ(uv->data, both);

  auto rotated = WrfFile::open(kData + "/wrf_rotated_norot.nc");
  ASSERT_TRUE(rotated);
  EXPECT_FALSE(wrf_rotation_is_implied(**rotated));
  // Nothing is filled in for this projection, so the missing planes surface as a variable error
  // through the diagnostic itself.
  auto missing = getvar(**rotated, "uvmet10", 1, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, WrfErrorKind::VarNotFound);
  auto lambert = WrfFile::open(kData + "/wrf_cdf2.nc");
  ASSERT_TRUE(lambert);
  EXPECT_FALSE(wrf_rotation_is_implied(**lambert));
  // A file that carries the planes hands them out as read, cached.
  auto held = wrf_get_cosalpha(**lambert, 0);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(**held, *read_var(**lambert, "COSALPHA", 0));
  // The addresses are compared, not the values: the cache must hold the very object the getter
  // returned, not an equal copy.
  EXPECT_EQ(cache_get(**lambert, "cosalpha_0").get(), held->get());
}

// The real WRF file rewritten by the HDF5 library in its newer format (chunk
// indexes of the newer kinds): the open decides that the built-in reader
// does not serve it and reads it through the access layer, with the same
// answers as the original file read by the built-in reader.
TEST(WrfFileOpen, NewerLayoutsReadThroughTheAccessLayerAsTheOriginal) {
  const auto newer = test_support::realdata_path("wrf-newer-layouts/wrf_v381_mercator_t0_v110.nc");
  const auto original = test_support::realdata_path("wrf/wrf_v381_mercator_t0.nc");
  if (!newer || !original) GTEST_SKIP() << "no real WRF files beside the project";
  auto a = WrfFile::open(*newer);
  ASSERT_TRUE(a) << a.error().message();
  auto b = WrfFile::open(*original);
  ASSERT_TRUE(b) << b.error().message();
  const WrfFile& got = **a;
  const WrfFile& want = **b;
  // The two handles must come from different backends, or the comparisons below would only check
  // one reader against itself.
  EXPECT_EQ(got.backend.kind, WrfBackendKind::AccessLayer);
  EXPECT_EQ(want.backend.kind, WrfBackendKind::Hdf5);
  EXPECT_EQ(reader_path_note(want), "read by the built-in HDF5 reader");
  const auto note = reader_path_note(got);
  ASSERT_TRUE(note);
  // Only the fixed parts of the note are compared, since the dataset it names depends on the file.
  EXPECT_TRUE(note->starts_with("read through the NetCDF access layer: dataset ")) << *note;
  EXPECT_NE(note->find(" indexes its chunks with "), std::string::npos) << *note;
  EXPECT_EQ(std::tie(got.nx, got.ny, got.nz, got.nt, got.nx_stag, got.ny_stag, got.nz_stag),
            std::tie(want.nx, want.ny, want.nz, want.nt, want.nx_stag, want.ny_stag, want.nz_stag));
  EXPECT_EQ(got.dx, want.dx);
  EXPECT_EQ(got.dy, want.dy);
  auto times_got = times(got);
  ASSERT_TRUE(times_got) << times_got.error().message();
  EXPECT_EQ(*times_got, times(want).value());
  // Every variable, every time record, bit for bit; and its units.
  auto listing = velloq::open(*original);
  // Variable names come from a separate listing of the original file, so a variable that one
  // reader fails to see is still asked for.
  ASSERT_TRUE(listing);
  auto vars = listing->variables();
  ASSERT_TRUE(vars);
  // Guards the loop below, which would pass without checking anything if the listing came back
  // empty.
  ASSERT_GT(vars->size(), 20u);
  for (const auto& v : *vars) {
    const std::string& name = v.name();
    // Character variables hold text, not numbers, and the times are already compared above.
    if (v.kind() == varlume::NcTypeKind::Char) continue;
    EXPECT_TRUE(has_var(got, name)) << name;
    // The two fallbacks differ on purpose: a shape missing from both readers compares an empty
    // list with {1} and fails instead of matching.
    EXPECT_EQ(reader_var_shape(got, name).value_or(std::vector<std::uint64_t>{}),
              reader_var_shape(want, name).value_or(std::vector<std::uint64_t>{1}))
        << name;
    EXPECT_EQ(got.backend.ops->var_units(name), want.backend.ops->var_units(name)) << name;
    for (std::uint64_t t = 0; t < want.nt; ++t) {
      auto x = read_var(got, name, t);
      auto y = read_var(want, name, t);
      ASSERT_TRUE(y) << name << ": " << y.error().message();
      ASSERT_TRUE(x) << name << ": " << x.error().message();
      // The sizes must agree first, because the byte comparison below takes its length from x
      // alone.
      ASSERT_EQ(x->size(), y->size()) << name;
      // Comparing bytes lets identical NaNs match, which == would not, and tells 0.0 from -0.0.
      EXPECT_EQ(std::memcmp(x->data(), y->data(), x->size() * sizeof(double)), 0) << name << " at time " << t;
    }
  }
  for (const char* attr : {"DX", "DY", "MAP_PROJ", "TRUELAT1", "START_DATE", "SIMULATION_START_DATE", "TITLE"}) {
    // Different fallbacks again, so an attribute absent from both files counts as a failure.
    EXPECT_EQ(global_attr_str(got, attr).value_or("?"), global_attr_str(want, attr).value_or("!")) << attr;
    // Some of these attributes are text and have no numeric form, so only whether the conversion
    // succeeds is compared.
    EXPECT_EQ(global_attr_f64(got, attr).has_value(), global_attr_f64(want, attr).has_value()) << attr;
  }
  // A time index past the records is refused as the built-in reader refuses it.
  EXPECT_EQ(read_var(got, "T", want.nt).error().message(), read_var(want, "T", want.nt).error().message());
  EXPECT_EQ(read_var(got, "NOPE", 0).error().message(), "variable not found in WRF file: NOPE");
}
