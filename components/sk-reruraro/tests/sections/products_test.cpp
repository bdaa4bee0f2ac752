// Sections from WRF output: great-circle points and lengths against pyproj,
// point placement on a Lambert conformal grid, exact sampling of a field
// linear in x, y and height, term rules, frame texts and whole runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/fs.hpp"
#include "morvent/compute_opts.hpp"
#include "morvent/variables.hpp"
#include "sk_reruraro/sections/products.hpp"
#include "skarvel/products/field_presentation.hpp"
#include "skarvel_cross_section/palettes.hpp"
#include "skarvel_cross_section/path.hpp"
#include "skarvel_render/theme/theme.hpp"

namespace sk_reruraro {
namespace {

namespace xs = skarvel::section;

// TESSOR_TEST_DATA_DIR comes from the build and is pasted in as a string literal, so the script is
// found whatever the working directory is.
const std::string kOracle = std::string(TESSOR_TEST_DATA_DIR) + "/section_oracle.py";

// Runs the Python script with the input text as its standard input and returns what it prints. The
// exit status is not passed on: a script that cannot start or that stops early shows up as missing
// output, which is why callers check the number of rows before they index them.
std::string run_oracle(const std::string& args, const std::string& input) {
  // The counter separates calls within one process and the pid separates test programs that run
  // side by side, so no two calls share an input file.
  static std::atomic<int> n{0};
  const std::string in =
      ::testing::TempDir() + "section-oracle-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".txt";
  {
    // The enclosing block ends the life of the stream, which flushes and closes the file before
    // the shell opens it for reading.
    std::ofstream f(in);
    f << input;
  }
  std::string out;
  // Single quotes keep blanks in the two paths together. The args text goes to the shell as it is,
  // so a caller that passes a path in it has to quote it.
  FILE* p = ::popen(("/usr/bin/python3 '" + kOracle + "' " + args + " < '" + in + "'").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t k = 0;
  while ((k = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
  ::pclose(p);
  // The input file can go only after pclose has waited for the script to end.
  std::remove(in.c_str());
  return out;
}

// Distance between two longitudes across the date line. For 179.9 and -179.9 the sum is 899.8,
// fmod leaves 179.8, and taking off 180 gives -0.2, so the result is 0.2 and not 359.8. The shift
// by 540 keeps the fmod argument positive for longitudes within [-180, 180].
double lon_diff(double a, double b) {
  double d = std::fmod(a - b + 540.0, 360.0) - 180.0;
  return std::abs(d);
}

// Writes one row of input for the oracle. With 17 significant digits a double survives the trip
// through text unchanged, so both sides compute from the same numbers.
std::string numbers(std::initializer_list<double> v) {
  std::ostringstream o;
  o.precision(17);
  for (double x : v) o << x << ' ';
  o << '\n';
  return o.str();
}

// Reads blank-separated numbers, one row per line. A row ends at the first token that is not a
// number, and lines without a leading number give no row at all, so a message printed by the
// script lowers the row count.
std::vector<std::vector<double>> parse_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> row;
    double x = 0;
    while (l >> x) row.push_back(x);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Each case is latitude, longitude, bearing in degrees and distance in km. The set covers a start
// next to the date line, one close to the pole, a step of one metre and one of 10000 km, where an
// error in wrapping or in small angles would show.
TEST(SectionGeometry, DestinationPointMatchesGeodesicOnTheSphere) {
  const double cases[][4] = {{38.5, -97.5, 45.0, 120.0}, {0.0, 179.9, 90.0, 500.0},    {-33.9, 151.2, 200.0, 2000.0},
                             {89.0, 10.0, 180.0, 300.0}, {60.0, -30.0, 315.0, 50.0},   {10.0, 0.0, 270.0, 0.001},
                             {45.0, 45.0, 0.0, 10000.0}, {-70.0, -170.0, 135.0, 800.0}};
  std::string input;
  for (const auto& c : cases) input += numbers({c[0], c[1], c[2], c[3]});
  const auto want = parse_rows(run_oracle("fwd", input));
  // Guards the indexing below: if the oracle gave nothing, the test stops here instead of reading
  // past the end.
  ASSERT_EQ(want.size(), std::size(cases));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& c = cases[i];
    auto p = destination_point(c[0], c[1], c[2], c[3]);
    ASSERT_TRUE(p) << p.error();
    EXPECT_NEAR(p->lat, want[i][0], 1e-9) << i;
    // Longitudes are compared through lon_diff because 180 and -180 name the same meridian.
    EXPECT_LE(lon_diff(p->lon, want[i][1]), 1e-9) << i;
  }
}

// Among the pairs are two points one degree apart across the date line, which must not come out as
// 359 degrees, two on opposite sides of the pole, which are 0.2 degrees apart over it, and two
// only 0.01 degrees of longitude apart. The tolerance of 1e-6 km is one millimetre.
TEST(SectionGeometry, LengthMatchesGeodesicOnTheSphere) {
  const double cases[][4] = {{38.2, -98.1, 38.8, -96.9},
                             {0.0, 179.5, 0.0, -179.5},
                             {-33.9, 151.2, 51.5, -0.1},
                             {10.0, 10.0, 10.0, 10.01},
                             {89.9, 0.0, 89.9, 180.0}};
  std::string input;
  for (const auto& c : cases) input += numbers({c[0], c[1], c[2], c[3]});
  const auto want = parse_rows(run_oracle("inv", input));
  ASSERT_EQ(want.size(), std::size(cases));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_NEAR(section_length_km({c[0], c[1]}, {c[2], c[3]}), want[i][0], 1e-6) << i;
  }
}

TEST(SectionFrames, LabelsLadderAndKinds) {
  // 2024-05-01 12:00 init, valid 2024-05-02 15:30:45.
  const std::int64_t init = 1714564800, valid = init + 27 * 3600 + 30 * 60 + 45;
  // The lead is 27 * 3600 + 30 * 60 + 45 = 99045 s. The short labels cut the 45 seconds off
  // without rounding, while the stem used for file names keeps them, so frames within one minute
  // still get different names.
  const FrameLabels l = frame_labels(init, valid);
  EXPECT_EQ(l.init_date, "20240501");
  EXPECT_EQ(l.init_hour, "12");
  EXPECT_EQ(l.init_label, "05/01 12Z");
  EXPECT_EQ(l.lead_label, "+027:30");
  EXPECT_EQ(l.valid_label, "05/02 15:30Z");
  EXPECT_EQ(l.valid_stem, "valid_20240502_153045z_lead_027h30m45s");
  EXPECT_EQ(l.lead_hours, 27);
  // A valid time before the init time has lead 0.
  EXPECT_EQ(frame_labels(init, init - 3600).lead_label, "+000:00");

  // The ladder counts up from the ground in steps of 100 m with both ends included: 20 km gives
  // 201 levels. A top that is not a whole step is cut down, so 14.05 km ends at 14000 m.
  EXPECT_EQ(height_ladder(20.0).size(), 201u);
  EXPECT_EQ(height_ladder(14.05).back(), 14000.0);

  // Names are matched without regard to case or to blanks around them, as " tk " shows. An unknown
  // name and the empty one both fall into kind 7.
  const std::pair<const char*, int> kinds[] = {{"qnrain", 1}, {"QNCCN", 0}, {"tr17_1", 0}, {"qcloud", 1},
                                               {"QGRAUP", 2}, {"wa", 3},    {" tk ", 4},   {"rh", 5},
                                               {"QKE", 6},    {"dbz", 7},   {"", 7}};
  for (const auto& [name, kind] : kinds) EXPECT_EQ(section_field_kind(name), kind) << name;
  // A sum keeps the kind that its names share. Two different hydrometeor kinds give the mixed kind
  // 6, and a sum with a field of another sort, such as tk, gives the general kind 7.
  EXPECT_EQ(section_term_kind({"qcloud", "qrain"}), 1);
  EXPECT_EQ(section_term_kind({"qcloud", "qice"}), 6);
  EXPECT_EQ(section_term_kind({"qcloud", "tk"}), 7);
}

// The Lambert conformal file of the oracle, made once.
class SectionOnGrid : public ::testing::Test {
 protected:
  // Making the file starts Python, so it is done once for the suite and the path is kept in a
  // static pointer. The tests share this one file and must not change it; where one needs altered
  // coordinates it alters the arrays it has read.
  static void SetUpTestSuite() {
    path_ = new std::filesystem::path(std::filesystem::path(::testing::TempDir()) /
                                      ("section-lcc-" + std::to_string(::getpid()) + ".nc"));
    run_oracle("make '" + path_->string() + "'", "");
  }
  static void TearDownTestSuite() {
    std::filesystem::remove(*path_);
    delete path_;
  }
  // Returns null when the file does not open. The check here is an EXPECT because ASSERT cannot be
  // used in a function that returns a value, so each test has to assert the pointer before using
  // it.
  static std::unique_ptr<morvent::WrfFile> open() {
    auto f = morvent::WrfFile::open(*path_);
    EXPECT_TRUE(f);
    return f ? std::move(*f) : nullptr;
  }
  // Reads a variable at time 0 as a flat array in row order: the cell in row j and column i is at
  // j * nx + i.
  static std::vector<double> plane(const morvent::WrfFile& f, const char* name) {
    return morvent::getvar(f, name, 0, morvent::ComputeOpts{}).value().data;
  }
  static std::filesystem::path* path_;
};
std::filesystem::path* SectionOnGrid::path_ = nullptr;

// The colour range of a fill: symmetric for vertical motion, the log span
// on a log scale, else from 0 for fields that never fall below 0 (kelvin
// temperatures included) and the span of the data otherwise.
TEST(SectionFrames, FillRangeByKind) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> values;
    int kind;
    bool log;
    std::pair<float, float> range;
  };
  // Values that are not finite are left out of the span. A range must never have zero width: two
  // equal values of -5 give -5 to -4, and a field of zeros or without a finite value gives 0 to 1.
  // For vertical motion the larger magnitude sets both ends, so -3 and 7.5 give -7.5 to 7.5 with
  // zero in the middle.
  const Case cases[] = {
      {"temperature in K", {212.5f, nan, 294.0f, 250.0f}, 4, false, {0.0f, 294.0f}},
      {"temperature in C", {-55.0f, 21.0f}, 4, false, {-55.0f, 21.0f}},
      {"flat temperature", {280.0f, 280.0f}, 4, false, {0.0f, 280.0f}},
      {"flat temperature below 0", {-5.0f, -5.0f}, 4, false, {-5.0f, -4.0f}},
      {"cloud water", {0.0f, 0.4f, 1.2f}, 1, false, {0.0f, 1.2f}},
      {"rain only aloft", {0.2f, 1.5f}, 1, false, {0.0f, 1.5f}},
      {"no cloud at all", {0.0f, 0.0f}, 1, false, {0.0f, 1.0f}},
      {"vertical motion", {-3.0f, 7.5f}, 3, false, {-7.5f, 7.5f}},
      {"log10 of ice", {-9.0f, -3.0f}, 2, true, {-9.0f, -3.0f}},
      {"other field below 0", {-4.0f, 2.0f}, 7, false, {-4.0f, 2.0f}},
      {"other field above 0", {500.0f, 900.0f}, 7, false, {0.0f, 900.0f}},
      {"nothing finite", {nan, nan}, 4, false, {0.0f, 1.0f}},
  };
  // The pairs are compared exactly, since the ends are taken from the data or are whole constants.
  for (const Case& c : cases) EXPECT_EQ(section_fill_range(c.values, c.kind, c.log), c.range) << c.name;
}

// Every palette of more than two colours fades in at its low end, except
// that of vertical motion, whose both ends are strong values.
TEST(SectionFrames, LowEndFadesInExceptForVerticalMotion) {
  // Alpha is the top byte of each word. Five equal opaque colours leave two entries beyond the
  // faded part and make each change of alpha easy to see.
  const std::vector<std::uint32_t> opaque(5, 0xFF336699u);
  for (int kind = 0; kind <= 7; ++kind) {
    std::vector<std::uint32_t> c = opaque;
    fade_in_low_end(c, kind);
    const bool fades = kind != 3;
    // The fade climbs in thirds of 255 over the first three entries, 0, 85 and 170, and the fourth
    // is the first one left as it was.
    EXPECT_EQ(c[0] >> 24, fades ? 0u : 255u) << kind;
    EXPECT_EQ(c[1] >> 24, fades ? 85u : 255u) << kind;
    EXPECT_EQ(c[2] >> 24, fades ? 170u : 255u) << kind;
    EXPECT_EQ(c[3], opaque[3]) << kind;
    // Only alpha may change; the low 24 bits hold the colour itself.
    EXPECT_EQ(c[0] & 0xFFFFFFu, 0x336699u) << kind;
  }
  // With two colours a fade would reach both ends of the palette, so such a palette comes back
  // untouched.
  std::vector<std::uint32_t> two(2, 0xFF000000u);
  fade_in_low_end(two, 1);
  EXPECT_EQ(two, std::vector<std::uint32_t>(2, 0xFF000000u));
}

// Counts (kind 0) are drawn on the map products' default ramp, made opaque
// and spread to 24 colours; every other kind on its section palette.
TEST(SectionFrames, KindPalettes) {
  namespace sr = skarvel::render;
  std::vector<sr::Rgba> ramp = skarvel::products::default_product_ramp();
  ASSERT_EQ(ramp.size(), 10u);
  // The ramp is made opaque before it is spread, as the new colours are derived from the ramp
  // entries and take their alpha from them.
  for (sr::Rgba& c : ramp) c.a = 255;
  std::vector<std::uint32_t> spread;
  for (const sr::Rgba& c : sr::theme_product_colormap(ramp, 24)) spread.push_back(c.word());
  EXPECT_EQ(kind_palette(0), spread);
  // Spreading must keep the ends: the first and last of the 24 colours are the first and last of
  // the ramp.
  EXPECT_EQ(kind_palette(0).front(), ramp.front().word());
  EXPECT_EQ(kind_palette(0).back(), ramp.back().word());
  // Pairs of field kind and palette number. Kinds 6 and 7 share one palette, so a mixed sum looks
  // like a general field.
  const std::pair<int, skarvel::section::SectionPalette> by_kind[] = {{1, 10}, {2, 11}, {3, 8}, {4, 0},
                                                                      {5, 7},  {6, 12}, {7, 12}};
  for (const auto& [kind, palette] : by_kind)
    EXPECT_EQ(kind_palette(kind), skarvel::section::section_palette_colors(palette, 24)) << kind;
  // Not every name starting with QN is a count: QNRAIN is drawn as kind 1, while QNICE2 stays with
  // the counts.
  EXPECT_EQ(section_term_kind({"QNRAIN"}), 1);
  EXPECT_EQ(section_term_kind({"QNICE2"}), 0);
}

// The fractional column fi and row fj found from the latitude and longitude arrays are held
// against the oracle's indices for the same points, 60 of them along a slanted line.
TEST_F(SectionOnGrid, PointsAreLocatedWithinOneHundredthOfACell) {
  auto f = open();
  ASSERT_TRUE(f);
  const auto lat = plane(*f, "XLAT"), lon = plane(*f, "XLONG");
  auto path = xs::new_section_path({{38.35, -97.85}, {38.62, -97.1}});
  ASSERT_TRUE(path);
  auto s = xs::sample_path_evenly(*path, 60);
  ASSERT_TRUE(s);
  std::string input;
  for (const auto& p : s->points) input += numbers({p.lat, p.lon});
  // The grid corners and points near the last column.
  input += numbers({lat[0], lon[0]});
  input += numbers({lat[f->nx * f->ny - 1], lon[f->nx * f->ny - 1]});
  const auto want = parse_rows(run_oracle("index", input));
  // The two extra rows are the grid corners. Their indices are known without the oracle and are
  // checked after the loop.
  ASSERT_EQ(want.size(), s->points.size() + 2);
  for (std::size_t i = 0; i < s->points.size(); ++i) {
    const auto w = locate_section_point(lat, lon, f->nx, f->ny, s->points[i].lat, s->points[i].lon);
    ASSERT_TRUE(w.inside) << i;
    EXPECT_NEAR(w.fi, want[i][0], 0.01) << i;
    EXPECT_NEAR(w.fj, want[i][1], 0.01) << i;
    // The weights must add up to 1, or even a constant field would change its value when sampled.
    double sum = 0;
    for (const auto& c : w.corners) sum += c.second;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
  const auto corner = locate_section_point(lat, lon, f->nx, f->ny, lat[0], lon[0]);
  EXPECT_TRUE(corner.inside);
  EXPECT_NEAR(corner.fi, 0.0, 1e-9);
  // The last cell of the arrays is the opposite corner, and it must count as inside with fi equal
  // to nx - 1, although it has no neighbour further on.
  const auto far = locate_section_point(lat, lon, f->nx, f->ny, lat[f->nx * f->ny - 1], lon[f->nx * f->ny - 1]);
  EXPECT_TRUE(far.inside);
  EXPECT_NEAR(far.fi, static_cast<double>(f->nx - 1), 1e-9);

  // Half a cell is the limit beyond the last column.
  const std::uint64_t last = f->nx - 1, row = 12;
  // Steps beyond the last column by a fraction of the distance between the last two columns. The
  // step is linear in latitude and longitude and so not quite a grid step, which is why the checks
  // use 0.4 and 0.6 and keep clear of the limit at 0.5.
  const auto at = [&](double frac) {
    const double la = lat[row * f->nx + last] + frac * (lat[row * f->nx + last] - lat[row * f->nx + last - 1]);
    const double lo = lon[row * f->nx + last] + frac * (lon[row * f->nx + last] - lon[row * f->nx + last - 1]);
    return locate_section_point(lat, lon, f->nx, f->ny, la, lo);
  };
  EXPECT_TRUE(at(0.4).inside);
  EXPECT_FALSE(at(0.6).inside);
  EXPECT_FALSE(locate_section_point(lat, lon, f->nx, f->ny, 10.0, 20.0).inside);
}

// Compares exactly, without a tolerance. For two points outside the grid the indices and corners
// have no meaning, so agreeing on being outside is enough.
bool same_weights(const PointWeights& a, const PointWeights& b) {
  if (a.inside != b.inside) return false;
  if (!a.inside) return true;
  return a.fi == b.fi && a.fj == b.fj && a.corners == b.corners;
}

// The full scan looks at the grid afresh for each point and serves as the reference; the locator
// carries its place from one point to the next and must give the same bits.
TEST_F(SectionOnGrid, WalkingLocatorEqualsTheFullScan) {
  auto f = open();
  ASSERT_TRUE(f);
  // These arrays are copies, so the NaN put in row 3, column 4 changes neither the file nor the
  // other tests.
  auto lat = plane(*f, "XLAT"), lon = plane(*f, "XLONG");
  // Lines inside, crossing the edge, wholly outside, and with a NaN corner.
  lat[3 * f->nx + 4] = std::nan("");
  const double lines[][4] = {
      {38.3, -97.9, 38.7, -97.05}, {38.0, -98.4, 39.2, -96.5}, {30.0, -90.0, 31.0, -89.0}, {38.9, -97.0, 38.1, -97.95}};
  for (const auto& l : lines) {
    auto path = xs::new_section_path({{l[0], l[1]}, {l[2], l[3]}});
    ASSERT_TRUE(path);
    const auto s = xs::sample_path_evenly(*path, 300).value();
    // A fresh locator for each line, so no place is carried over from the line before. Its points
    // are then asked for in path order, as a run does it.
    SectionLocator locator(lat, lon, f->nx, f->ny);
    for (const auto& p : s.points) {
      const auto walked = locator.locate(p.lat, p.lon);
      const auto scanned = locate_section_point(lat, lon, f->nx, f->ny, p.lat, p.lon);
      ASSERT_TRUE(same_weights(walked, scanned)) << p.lat << "," << p.lon;
    }
  }
}

// Linear interpolation reproduces a linear field without error, so the expected value can be
// written down as a formula in fi, fj and height, and any difference beyond rounding points at
// wrong weights, levels or strides.
TEST_F(SectionOnGrid, FieldLinearInXYAndHeightIsSampledExactly) {
  auto f = open();
  ASSERT_TRUE(f);
  const auto lat = plane(*f, "XLAT"), lon = plane(*f, "XLONG");
  auto path = xs::new_section_path({{38.3, -97.9}, {38.7, -97.05}});
  ASSERT_TRUE(path);
  SectionGrid grid;
  grid.samples = xs::sample_path_evenly(*path, 80).value().points;
  // Samples and weights are parallel: entry p of one belongs to entry p of the other, and outside
  // points would keep their place too.
  for (const auto& p : grid.samples) grid.weights.push_back(locate_section_point(lat, lon, f->nx, f->ny, p.lat, p.lon));
  // The stride is the number of cells in one level, so a cell on level k is found at k * stride +
  // cell.
  grid.stride = f->nx * f->ny;
  grid.ladder = height_ladder(12.0);
  grid.height = read_section_field(*f, "height", 0).value();
  FieldCache cache;
  SectionTerm term;
  term.names = {"LINF"};
  auto v = evaluate_section_term(term, grid, cache, *f, 0);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->label, "LINF");
  const std::size_t n = grid.samples.size();
  std::size_t checked = 0, missing = 0;
  for (std::size_t r = 0; r < grid.ladder.size(); ++r) {
    for (std::size_t p = 0; p < n; ++p) {
      const auto& w = grid.weights[p];
      ASSERT_TRUE(w.inside);
      // Collects the height range that all four corners cover: the highest of their lowest levels
      // and the lowest of their top levels. Inside it each corner column can be interpolated;
      // outside it at least one cannot.
      double lo = -1e300, hi = 1e300;
      for (const auto& [cell, weight] : w.corners) {
        lo = std::max(lo, grid.height.values[cell]);
        hi = std::min(hi, grid.height.values[(grid.height.levels - 1) * grid.stride + cell]);
      }
      const double h = grid.ladder[r];
      const float got = v->values[r * n + p];
      if (h >= lo && h <= hi) {
        // For example fi = 10, fj = 4 and h = 1000 m give 7.5 - 2 + 2 = 7.5. The tolerance is
        // relative for values above 1 and absolute below.
        const double want = 0.75 * w.fi - 0.5 * w.fj + 0.002 * h;
        EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::abs(want))) << r << "," << p;
        ++checked;
      } else if (h < lo - 1000.0 || h > hi + 1000.0) {
        EXPECT_TRUE(std::isnan(got)) << r << "," << p;
        ++missing;
      }
    }
  }
  // These counts keep the loop from passing without having tested anything: on average more than
  // 50 of the 121 levels per sample must have been compared, and more than one per sample must
  // have been found empty.
  EXPECT_GT(checked, n * 50);
  EXPECT_GT(missing, n);

  // Mixing ratios are shown in g/kg; a cold term keeps only sub-freezing
  // cells; a log term is floored six decades below its largest value.
  grid.temperature_c.assign(n * grid.ladder.size(), -5.0f);
  grid.temperature_c[0] = 3.0f;
  SectionTerm q;
  q.names = {"QVAPOR"};
  q.cold = true;
  auto qv = evaluate_section_term(q, grid, cache, *f, 0);
  ASSERT_TRUE(qv);
  EXPECT_EQ(qv->units, "g kg-1");
  EXPECT_EQ(qv->label, "QVAPOR (T<0C)");
  EXPECT_TRUE(std::isnan(qv->values[0]));
  // Level 10, sample 5, a cell that is below freezing and keeps its value.
  EXPECT_NEAR(qv->values[10 * n + 5], 4.0f, 1e-5);
  q.cold = false;
  q.log = true;
  auto lg = evaluate_section_term(q, grid, cache, *f, 0);
  ASSERT_TRUE(lg);
  EXPECT_EQ(lg->label, "log10 QVAPOR");
  EXPECT_TRUE(lg->log);
  // The largest value is 4 g/kg, whose log10 is about 0.602, so the floor lies at about -5.398.
  EXPECT_NEAR(lg->log_floor, std::log10(4.0) - 6.0, 1e-5);

  SectionTerm bad;
  bad.names = {"NOSUCH"};
  auto e = evaluate_section_term(bad, grid, cache, *f, 0);
  ASSERT_FALSE(e);
  // rfind with position 0 tests for a prefix; the reader's own text after it is left open.
  EXPECT_EQ(e.error().rfind("read NOSUCH: ", 0), 0u) << e.error();
}

TEST_F(SectionOnGrid, RunsDrawEveryProductAndReportLinesOutsideTheGrid) {
  const std::filesystem::path out =
      std::filesystem::path(::testing::TempDir()) / ("section-out-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same pid may have left, since the files in this folder are
  // counted below.
  std::filesystem::remove_all(out);
  SectionRunContext ctx;
  ctx.inputs = {*path_};
  ctx.out_dir = out;
  ctx.line = new_section_line(std::nullopt, {38.3, -97.9}, {38.7, -97.05}).value();
  ctx.isotherms = default_isotherms();
  ctx.top_km = 12.0;
  // Setting across_km asks for a second line across the first, so each product is drawn twice.
  ctx.across_km = 40.0;
  ctx.width = 800;
  ctx.height = 400;
  ctx.domain = "d01-3km";
  // The first product is named after its field; the second has the alias qv, fills with QVAPOR and
  // lays LINF over it.
  auto products = parse_section_products("xsec:LINF,xsec:qv:QVAPOR/LINF").value().products;
  auto r = render_section_products(products, ctx);
  ASSERT_TRUE(r) << r.error();
  // Two products on the line and on the across line.
  EXPECT_EQ(r->first, 4u);
  EXPECT_EQ(r->second, 0u);
  // The name carries the init time, lead hour, domain, product, the across mark, and the valid
  // time with the full lead: 12Z plus 3 hours is 15Z.
  const auto name =
      out / "skarvel_wrf_20240501_12z_f003_d01-3km_xsec_linf_across_valid_20240501_150000z_lead_003h00m00s.png";
  EXPECT_TRUE(std::filesystem::exists(name)) << name;
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    EXPECT_EQ(e.path().extension(), ".png") << e.path();  // no temporary left behind
    ++files;
  }
  EXPECT_EQ(files, 4u);

  // This line lies far from the grid. The run itself still succeeds; the two products are counted
  // in the second number, and without across_km there are no more than these two.
  ctx.line = new_section_line(std::nullopt, {10.0, 20.0}, {10.5, 20.5}).value();
  ctx.across_km.reset();
  auto outside = render_section_products(products, ctx);
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->first, 0u);
  EXPECT_EQ(outside->second, 2u);

  // Frame numbers start at 0, so with a single frame in the inputs 1 is already out of range.
  ctx.frames = 1;
  auto frames = render_section_products(products, ctx);
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "--frames 1 out of range; the inputs hold 1 frame(s)");
  ctx.frames.reset();
  // Hostile inputs end the run with the path and the reader's text.
  std::filesystem::create_directories(out);
  // Strings with zero bytes are built with an explicit length, because a plain literal would end
  // at the first zero. The entry with empty content is never written and stands for a path that
  // does not exist.
  const std::pair<const char*, std::string> hostile[] = {
      {"missing.nc", ""},
      {"three.nc", "CDF"},
      {"version3.nc", std::string("CDF\x03\0\0\0\0", 8)},
      {"hdf5.nc", std::string("\x89HDF\r\n", 6)},
      {"truncated.nc", std::string("CDF\x01\0\0\0\x01\0\0\0\x0a", 12)},
  };
  for (const auto& [file, bytes] : hostile) {
    const auto p = out / file;
    if (!bytes.empty()) {
      std::ofstream(p, std::ios::binary) << bytes;
    }
    ctx.inputs = {p};
    auto e = render_section_products(products, ctx);
    ASSERT_FALSE(e) << file;
    // The message must open with the path, so that a run over several inputs tells which one
    // failed.
    EXPECT_EQ(e.error().rfind(p.string() + ": ", 0), 0u) << e.error();
  }
  std::filesystem::remove_all(out);
}

// A run along one line across the test grid, drawn on a small canvas.
SectionRunContext small_section_run() {
  SectionRunContext ctx;
  ctx.line = new_section_line(std::nullopt, {38.3, -97.9}, {38.7, -97.05}).value();
  ctx.isotherms = default_isotherms();
  ctx.top_km = 12.0;
  ctx.width = 400;
  ctx.height = 200;
  ctx.domain = "d01-3km";
  return ctx;
}

// Two inputs that hold one valid time would write one map over the other:
// the pair is refused before anything is drawn, unless one frame is chosen.
TEST_F(SectionOnGrid, InputsOfOneValidTimeAreRefusedBeforeAnyMap) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("section-twice-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A copy has another path but the same content, so the first case can only be caught by
  // comparing valid times. The second case gives one path twice.
  const std::filesystem::path copy = dir / "copy.nc";
  std::filesystem::copy_file(*path_, copy);
  SectionRunContext ctx = small_section_run();
  ctx.out_dir = dir / "out";
  const auto products = parse_section_products("xsec:LINF").value().products;
  const std::string time = "2024-05-01 15:00:00Z";
  struct Case {
    std::vector<std::filesystem::path> inputs;
    std::string message;
  };
  const Case cases[] = {
      {{*path_, copy},
       "duplicate forecast valid time " + time + " appears in " + path_->string() + " record 0 and " + copy.string() +
           " record 0; refusing to overwrite a timestep"},
      {{copy, copy},
       "duplicate forecast valid time " + time + " appears in " + copy.string() + " record 0 and " + copy.string() +
           " record 0; refusing to overwrite a timestep"},
  };
  for (const Case& c : cases) {
    ctx.inputs = c.inputs;
    ::testing::internal::CaptureStdout();
    auto r = render_section_products(products, ctx);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(printed, "");
    // Empty standard output and a missing output folder show that the check comes before the first
    // step that leaves a trace.
    EXPECT_FALSE(std::filesystem::exists(ctx.out_dir));
  }
  // Counted over both inputs, frame 1 is the single record of the copy. With one frame chosen no
  // second map can take the same name, so the run goes through and draws one.
  ctx.inputs = {*path_, copy};
  ctx.frames = 1;
  ::testing::internal::CaptureStdout();
  auto one = render_section_products(products, ctx);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->first, 1u);
  std::filesystem::remove_all(dir);
}

// An output folder that cannot be made ends the run with the system's
// reason; a PNG that cannot be written fails its product with the path and
// the system's reason alone, no temporary file named or left.
TEST_F(SectionOnGrid, OutputFailuresGiveTheSystemsReason) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("section-fail-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "afile") << "x";
  SectionRunContext ctx = small_section_run();
  ctx.inputs = {*path_};
  const auto products = parse_section_products("xsec:LINF").value().products;
  // A folder is asked for where a plain file stands, and then below that file. Both give ENOTDIR,
  // and the message names the folder that was asked for.
  for (const auto& folder : {dir / "afile", dir / "afile" / "out"}) {
    ctx.out_dir = folder;
    auto r = render_section_products(products, ctx);
    ASSERT_FALSE(r) << folder;
    EXPECT_EQ(r.error(), "create " + folder.string() + ": " + base::fs::os_error_text(ENOTDIR));
  }
  // A first run that works tells the name of the PNG, so the test need not build it. The assertion
  // on one map makes the first directory entry the right one.
  ctx.out_dir = dir / "out";
  auto first = render_section_products(products, ctx);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->first, 1u);
  const std::filesystem::path png = std::filesystem::directory_iterator(ctx.out_dir)->path();
  std::filesystem::remove(png);
  // The folder has an entry of its own, so it cannot be replaced or cleared away as an empty one,
  // and putting the finished file in its place fails with EISDIR.
  std::filesystem::create_directories(png / "inside");  // a folder where the PNG goes
  ::testing::internal::CaptureStderr();
  auto again = render_section_products(products, ctx);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A product that cannot be written does not end the run: it returns a value, counts the product
  // in the second number and prints the reason to standard error.
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->second, 1u);
  EXPECT_TRUE(err.starts_with("FAILED ")) << err;
  EXPECT_TRUE(err.ends_with(" write " + png.string() + ": " + base::fs::os_error_text(EISDIR) + "\n")) << err;
  // The only entry left must be the blocking folder, so the temporary file was removed after the
  // failure.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(ctx.out_dir)) {
    EXPECT_EQ(e.path(), png);
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sk_reruraro
