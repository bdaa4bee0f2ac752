// Windowed products over synthetic stored hours: folds against numpy and
// cdo, plans and refusals, gaps, fallbacks, differenced QPF and units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include "brindle_weather/windowed_store.hpp"
#include "sk_store/write_hour.hpp"
#include "store_fixture.hpp"
#include "test_support/affinity.hpp"
#include "test_support/threadless_child.hpp"

namespace brindle_weather {
namespace {

// The small grid keeps 49 hours of seven fields cheap to write and compare; 16 * 12 gives 192
// cells, and planes are indexed row-major as in small_grid.
constexpr std::size_t kNx = 16, kNy = 12, kCells = kNx * kNy;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct StoredField {
  std::string name;
  std::string units;
  std::vector<float> values;
};

// Writes one stored hour holding only the given planes.
std::string write_planes(const std::filesystem::path& root, std::uint16_t slot, const std::vector<StoredField>& f) {
  // Built once and shared by every call, so all hours of a run are written against the same grid;
  // hours on differing grids are a case of their own further down.
  static const skarvel::LatLonGrid grid = testing::small_grid(kNx, kNy);
  std::vector<sk_store::DerivedFieldInput> inputs;
  for (const auto& x : f) inputs.push_back({x.name, x.units, x.values});
  sk_store::HourWriteRequest rq;
  rq.store_root = root;
  // Model and run are fixed, so the tests have to ask for "wrf" and "20240501_12z" to find what
  // was written here.
  rq.model = "wrf";
  rq.run = "20240501_12z";
  rq.slot = slot;
  rq.grid = &grid;
  rq.derived = inputs;
  rq.writer_build = "test";
  // A constant stamp keeps the written request the same from one test run to the next.
  rq.written_unix = 1'700'000'000;
  auto w = sk_store::write_hour(rq);
  // An empty string means success; callers assert equality with "" so that a failure prints the
  // store's message.
  return w ? std::string() : w.error().message();
}

// A small deterministic generator.
struct Lcg {
  // The state must be set before use. Equal seeds give equal sequences, which makes the stored
  // planes repeatable.
  std::uint64_t s;
  float next(float lo, float hi) {
    // Unsigned 64-bit arithmetic wraps by definition, so the overflow here is the intended modulus
    // of the generator.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Dropping 11 bits leaves 53, the precision of a double, and dividing by 2^53 puts u in the
    // range 0 up to but not including 1.
    const double u = static_cast<double>(s >> 11) / 9007199254740992.0;
    return static_cast<float>(lo + (hi - lo) * u);
  }
};

// The 49 hourly planes of every source field, with NaN cells in the
// temperature, humidity and precipitation fields.
std::map<std::string, std::vector<std::vector<float>>> synthetic_hours() {
  // One generator runs through all fields in the order of the table below, so moving or adding a
  // row changes the values of every field after it.
  Lcg g{42};
  std::map<std::string, std::vector<std::vector<float>>> out;
  // Humidity deliberately runs from -5 to 106, past both physical limits, so the clamp to 0..100
  // has something to do.
  const std::pair<const char*, std::pair<float, float>> ranges[] = {
      {"temperature_2m", {260.0f, 310.0f}}, {"rh_2m", {-5.0f, 106.0f}},
      {"dewpoint_2m", {250.0f, 295.0f}},    {"vpd_2m", {0.0f, 40.0f}},
      {"apcp_1h", {0.0f, 12.0f}},           {"wind_speed_10m_max_1h", {0.0f, 35.0f}},
      {"uh_2to5km_max_1h", {0.0f, 250.0f}}};
  for (const auto& [name, r] : ranges) {
    auto& hours = out[name];
    // Hours 0 to 48 inclusive make 49 planes, enough for a full 24-48 h window anchored at F048.
    for (int h = 0; h <= 48; ++h) {
      std::vector<float> p(kCells);
      for (auto& v : p) v = g.next(r.first, r.second);
      const std::string n = name;
      if (n == "temperature_2m" || n == "rh_2m" || n == "apcp_1h") {
        // The three NaN patterns separate the fold rules: cell 0 has no value at all, cell 1 lacks
        // hours 0, 3, 6 and so on up to 48, and cell 5 lacks only hour 30. The last falls inside a
        // 24-hour sum ending at F048 but outside a six-hour one.
        p[0] = kNaN;                  // NaN in every hour
        if (h % 3 == 0) p[1] = kNaN;  // NaN in some hours
        if (h == 30) p[5] = kNaN;     // one NaN hour in the second day
      }
      hours.push_back(std::move(p));
    }
  }
  return out;
}

// Writes the store and the reference results once for the whole suite, because 49 hours and an
// external script are too costly to repeat for each test. The tests share this state and should
// leave the stored hours unchanged.
class WindowedFolds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Raw pointers tie the lifetime to the suite hooks: the folder is deleted in
    // TearDownTestSuite, not at program exit.
    dir_ = new testing::ScratchDir();
    fields_ = new std::map<std::string, std::vector<std::vector<float>>>(synthetic_hours());
    const std::map<std::string, std::string> units = {{"temperature_2m", "K"},        {"rh_2m", "%"},
                                                      {"dewpoint_2m", "K"},           {"vpd_2m", "hPa"},
                                                      {"apcp_1h", "kg/m^2"},          {"wind_speed_10m_max_1h", "m/s"},
                                                      {"uh_2to5km_max_1h", "m^2/s^2"}};
    // Each pass gathers one hour's plane from every field, turning the field-major map into the
    // hour-major files the store keeps.
    for (std::uint16_t h = 0; h <= 48; ++h) {
      std::vector<StoredField> planes;
      for (const auto& [name, hours] : *fields_) {
        // F047 carries only the top-of-hour helicity.
        const std::string stored = name == "uh_2to5km_max_1h" && h == 47 ? "uh_2to5km" : name;
        // Only the stored name changes at F047; the values are those in fields_, so the reference
        // computed from the raw planes still matches a fold that falls back to the other name.
        planes.push_back({stored, units.at(name), hours[h]});
      }
      // Every hour goes under the "store" subfolder, which keeps the raw planes and reference
      // files beside it out of the store.
      ASSERT_EQ(write_planes(dir_->path() / "store", h, planes), "");
    }
    // The planes for the oracle, hour-major.
    for (const auto& [name, hours] : *fields_) {
      // Raw native floats without a header: 49 planes of 192 cells for each field, so the script
      // needs the cell count passed to it to find the plane boundaries.
      std::ofstream f(dir_->path() / (name + ".f32"), std::ios::binary);
      for (const auto& p : hours) f.write(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(float));
    }
    // The script's output and status are not looked at here; if it fails, the missing or short
    // result file makes load() fail in the test that needs it.
    testing::run_command("/usr/bin/python3 '" + std::string(TESSOR_TEST_DATA_DIR) + "/windowed_oracle.py' '" +
                         dir_->path().string() + "' " + std::to_string(kCells));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete fields_;
  }
  static std::vector<double> load(const std::string& file) {
    std::ifstream f(dir_->path() / file, std::ios::binary);
    // The filler is a finite number that no product should hold, so cells left unread cannot pass
    // for a valid or missing value.
    std::vector<double> v(kCells, -12345.0);
    f.read(reinterpret_cast<char*>(v.data()), kCells * sizeof(double));
    // A short read sets the stream's fail bit, so this catches a truncated file as well as an
    // absent one.
    EXPECT_TRUE(f.good()) << file;
    return v;
  }
  static std::filesystem::path store() { return dir_->path() / "store"; }
  // Both ends are included, giving the 49 stored hours.
  static std::vector<std::uint16_t> all_hours() { return hour_range(0, 48); }

  static testing::ScratchDir* dir_;
  static std::map<std::string, std::vector<std::vector<float>>>* fields_;
};
testing::ScratchDir* WindowedFolds::dir_ = nullptr;
std::map<std::string, std::vector<std::vector<float>>>* WindowedFolds::fields_ = nullptr;

// NaN never compares equal to itself, so two missing cells are matched explicitly; all other
// values must be identical, with no tolerance.
bool same_f64(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST_F(WindowedFolds, EqualNumpyExactly) {
  // Later checks address products by position in this list: 0 is the temperature maximum, 3 the
  // humidity maximum, 7 to 9 the QPF sums and 10 the wind maximum. Insert new slugs at the end or
  // adjust those indexes.
  const std::vector<std::string> slugs = {"2m_temp_0_48h_max",
                                          "2m_temp_0_24h_min",
                                          "2m_temp_24_48h_range",
                                          "2m_rh_0_48h_max",
                                          "2m_rh_0_24h_min",
                                          "2m_dewpoint_0_48h_range",
                                          "2m_vpd_24_48h_min",
                                          "qpf_1h",
                                          "qpf_6h",
                                          "qpf_24h",
                                          "10m_wind_run_max",
                                          "10m_wind_0_24h_max",
                                          "uh_2to5km_3h_max"};
  auto r = compute_windowed_store_product(store(), "wrf", "20240501_12z", all_hours(), slugs);
  ASSERT_TRUE(r) << r.error().message();
  // The streamed operands are evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(r->blocked.empty()) << r->blocked.front().slug << ": " << r->blocked.front().reason;
  EXPECT_EQ(r->last_hour, 48);
  // Fatal on purpose: the loop below indexes products by the position of each slug, so the counts
  // must agree first.
  ASSERT_EQ(r->products.size(), slugs.size());
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    const auto& p = r->products[i];
    EXPECT_EQ(p.slug, slugs[i]);
    // The reference file is found by slug, so a slug added to the list needs a matching output
    // from the oracle script.
    const auto expect = load("expect_" + slugs[i] + ".f64");
    ASSERT_EQ(p.values.size(), kCells);
    for (std::size_t c = 0; c < kCells; ++c)
      ASSERT_TRUE(same_f64(p.values[c], expect[c]))
          << slugs[i] << " cell " << c << ": " << p.values[c] << " vs " << expect[c];
  }
  // NaN passing: the all-NaN cell stays NaN, the sometimes-NaN cell is a
  // finite extreme, and a sum over a NaN hour is NaN.
  EXPECT_TRUE(std::isnan(r->products[0].values[0]));
  // Cell 1 is missing in every third hour only, and an extreme passes over those hours.
  EXPECT_TRUE(std::isfinite(r->products[0].values[1]));
  // Sums do the opposite of extremes: the 24 hours ending at F048 include missing hours of cell 1,
  // and hour 30 of cell 5, and a single one is enough to make the total NaN.
  EXPECT_TRUE(std::isnan(r->products[9].values[1]));
  EXPECT_TRUE(std::isnan(r->products[9].values[5]));
  // The six-hour sum covers F043 to F048, so the gap at hour 30 does not reach it.
  EXPECT_TRUE(std::isfinite(r->products[8].values[5]));
  // Humidity outside 0..100 is clamped before the fold.
  for (double v : r->products[3].values) EXPECT_TRUE(std::isnan(v) || (v >= 0.0 && v <= 100.0));
  // The fields were stored in %, kg/m^2 and m/s, so the last two results show that precipitation
  // and wind are converted on the way out.
  EXPECT_EQ(r->products[3].units, "%");
  EXPECT_EQ(r->products[7].units, "in");
  EXPECT_EQ(r->products[10].units, "kt");
}

TEST_F(WindowedFolds, AgreeWithCdoWhereFinite) {
  // The reference file exists only where cdo could be run during the suite's setup, so the test is
  // skipped elsewhere.
  if (!std::filesystem::exists(dir_->path() / "cdo_timmax.f64")) GTEST_SKIP() << "cdo is not installed";
  auto r = compute_windowed_store_product(store(), "wrf", "20240501_12z", all_hours(),
                                          {"10m_wind_run_max", "2m_vpd_24_48h_min", "qpf_24h"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->products.size(), 3u);
  // Each row pairs a cdo result with a product index and the factor from stored to product units:
  // 1.9438445 knots per m/s, 1 for hPa, and 1/25.4 inches per millimetre of water.
  const struct {
    const char* file;
    std::size_t product;
    double scale;
  } cases[] = {{"cdo_timmax.f64", 0, 1.9438445}, {"cdo_timmin.f64", 1, 1.0}, {"cdo_timsum.f64", 2, 1.0 / 25.4}};
  for (const auto& c : cases) {
    const auto ref = load(c.file);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < kCells; ++i) {
      const double ours = r->products[c.product].values[i];
      // Only cells with a finite result are compared, because handling of missing hours is settled
      // by the numpy comparison.
      if (!std::isfinite(ours)) continue;
      const double want = ref[i] * c.scale;
      // The tolerance is relative for values above 1 and a flat 1e-6 below that, so small rainfall
      // amounts do not demand more precision than the reference offers.
      EXPECT_NEAR(ours, want, 1e-6 * std::max(1.0, std::abs(want))) << c.file << " cell " << i;
      ++compared;
    }
    // Guards against a test that passes by skipping everything. The 24-hour sum loses cells 0, 1
    // and 5, leaving 189 of 192, which is just above the bound of 188.
    EXPECT_GT(compared, kCells - 4) << c.file;
  }
}

TEST_F(WindowedFolds, TopOfHourFallbackIsNoted) {
  // The trailing three hours are F046 to F048, so the window contains F047, the one hour stored
  // without the hourly maximum.
  auto r = compute_windowed_store_product(store(), "wrf", "20240501_12z", all_hours(), {"uh_2to5km_3h_max"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->products.size(), 1u);
  // The whole text is compared because it is how a reader learns that the value at that hour is a
  // snapshot and the result a lower bound.
  EXPECT_EQ(r->products[0].source,
            "pointwise max of stored sub-hourly 1 h max 2-5 km UH planes across trailing 3 hours (top-of-hour "
            "instantaneous fallback at F047: no stored sub-hourly max field \u2014 a lower bound on the native "
            "sub-hourly max)");
}

TEST_F(WindowedFolds, RefusalsGapsAndWholeCallFailures) {
  // Anchor 5: six-hour QPF is refused; the 24-48 h window needs F048.
  auto r = compute_windowed_store_product(store(), "wrf", "20240501_12z", {1, 2, 3, 5, 5},
                                          {"qpf_6h", "uh_2to5km_3h_max", "2m_temp_24_48h_max", "qpf_6h"});
  // Products that cannot be made are listed in blocked while the call itself succeeds; the second
  // half of the test holds the cases where the call fails as a whole.
  ASSERT_TRUE(r);
  // The anchor is the highest hour offered, here 5, even though that hour is listed twice.
  EXPECT_EQ(r->last_hour, 5);
  const std::vector<WindowedBlocker> want = {
      {"qpf_6h", "6-h QPF requires forecast hour >= 6"},
      {"uh_2to5km_3h_max", "missing stored hour(s) F004 (window F003-F005 needs every hour; gaps are never skipped)"},
      {"2m_temp_24_48h_max",
       "24-48 h 2 m surface snapshot window requires forecast hour >= 48; use a HRRR extended cycle for 24-48 h "
       "products"}};
  // Planning refusals come in request order.
  ASSERT_EQ(r->blocked.size(), 3u);
  EXPECT_EQ(r->blocked[0], want[0]);
  EXPECT_EQ(r->blocked[2], want[2]);
  EXPECT_EQ(r->blocked[1], want[1]);

  // These inputs make the request itself meaningless: no hours, an hour the run does not know, or
  // a slug that does not exist. Each returns an error instead of a result with blockers.
  const struct {
    std::vector<std::uint16_t> hours;
    std::vector<std::string> slugs;
    std::string message;
  } failures[] = {
      {{}, {"qpf_1h"}, "windowed compute needs at least one stored hour"},
      {{3, 60}, {"qpf_1h"}, "available hour F060 is not registered in wrf/20240501_12z/run.json"},
      {{3}, {"qpf_2h"}, "'qpf_2h' is not a windowed product slug"},
  };
  for (const auto& f : failures) {
    auto e = compute_windowed_store_product(store(), "wrf", "20240501_12z", f.hours, f.slugs);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), f.message);
  }
}

TEST_F(WindowedFolds, ItemOutcomesFollowTheRequestedSlugs) {
  // The source is opened at hour 5, the same anchor that is passed to the renderer below.
  auto source = StoreFieldSource::open(store(), "wrf", "20240501_12z", 5);
  ASSERT_TRUE(source) << source.error().message();
  BatchRenderSettings settings;
  settings.cycle_date = "20240501";
  settings.cycle_hour = 12;
  // The bounds match the stored 16 by 12 grid: -100 + 15 * 0.25 = -96.25 and 35 + 11 * 0.25 =
  // 37.75.
  settings.domain = {"d01", -100.0, -96.25, 35.0, 37.75};
  settings.out_dir = dir_->path() / "out";
  settings.source_label = "Tessor";
  settings.width = 640;
  settings.height = 480;
  std::filesystem::create_directories(settings.out_dir);
  // The list mixes a refused slug, a drawable one, a second refusal and a repeat, to show that
  // each outcome lands at the position of its request.
  const std::vector<std::string> slugs = {"qpf_6h", "qpf_1h", "2m_temp_24_48h_max", "qpf_1h"};
  auto r = render_windowed_batch_item(settings, *source, store(), "wrf", "20240501_12z", slugs, 5);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 4u);
  for (std::size_t i = 0; i < slugs.size(); ++i) EXPECT_EQ((*r)[i].slug, slugs[i]);
  // An outcome is a variant holding either a panel or a reason text; std::get throws if the other
  // alternative is present, which also fails the test.
  EXPECT_EQ(std::get<std::string>((*r)[0].result), "6-h QPF requires forecast hour >= 6");
  const auto* png = std::get_if<skarvel::products::WindowedPanelOutput>(&(*r)[1].result);
  ASSERT_NE(png, nullptr);
  EXPECT_TRUE(std::filesystem::exists(png->png_path)) << png->png_path;
  EXPECT_EQ(std::get<std::string>((*r)[2].result),
            "24-48 h 2 m surface snapshot window requires forecast hour >= 48; use a HRRR extended cycle for 24-48 h "
            "products");
  // Only the first qpf_1h receives the image; the repeat still gets its own entry, carrying this
  // text, so the result keeps one entry per requested slug.
  EXPECT_EQ(std::get<std::string>((*r)[3].result), "windowed renderer returned no image and no blocker");

  // An anchor that is not stored affects every slug alike, so it fails the whole call and not a
  // single entry.
  auto missing = render_windowed_batch_item(settings, *source, store(), "wrf", "20240501_12z", {"qpf_1h"}, 60);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "window anchor F060 is not stored in wrf/20240501_12z");
}

TEST(WindowedStore, DifferencedQpfClampsResetsAndKeepsMissingCells) {
  testing::ScratchDir dir;
  // Run totals of 10 at F000, 12 at F001 to F005 and 25 at F006 give each window its own answer:
  // 15 over six hours and 13 over the last one.
  std::vector<float> f0(kCells, 10.0f), f6(kCells, 25.0f);
  f6[3] = 4.0f;  // bucket reset: later total below the earlier one
  f6[4] = kNaN;  // missing later total
  f0[5] = kNaN;  // missing earlier total
  for (std::uint16_t h = 0; h <= 6; ++h) {
    std::vector<float> total = h == 0 ? f0 : h == 6 ? f6 : std::vector<float>(kCells, 12.0f);
    // Only the run total is stored, with no apcp_1h plane, which is what makes the products fall
    // back to differencing.
    ASSERT_EQ(write_planes(dir.path(), h, {{"apcp_run_total", "kg/m^2", total}}), "");
  }
  auto r = compute_windowed_store_product(dir.path(), "wrf", "20240501_12z", hour_range(0, 6), {"qpf_6h", "qpf_1h"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->products.size(), 2u);
  const auto& p = r->products[0];
  // Only the two end hours are used, so the totals in between do not enter the six-hour result.
  EXPECT_EQ(p.hours, (std::vector<std::uint16_t>{0, 6}));
  EXPECT_EQ(p.source,
            "6 h APCP differenced from stored run-total accumulations (F006 minus F000); this store carries no native "
            "apcp_1h plane");
  // 25 - 10 = 15 kg/m^2, which is 15 mm of water, divided by 25.4 for inches. Equality is exact,
  // so the order of subtraction and division matters.
  EXPECT_EQ(p.values[0], 15.0 / 25.4);
  // The raw difference is 4 - 10 = -6; rain cannot be negative, so it is clamped to zero.
  EXPECT_EQ(p.values[3], 0.0);
  // A missing total at either end makes the difference unknown, and the clamp must not turn that
  // NaN into zero.
  EXPECT_TRUE(std::isnan(p.values[4]));
  EXPECT_TRUE(std::isnan(p.values[5]));
  // The one-hour window subtracts F005 from F006: 25 - 12 = 13.
  EXPECT_EQ(r->products[1].values[0], (25.0 - 12.0) / 25.4);

  // Without F000 the differenced window is blocked, never shortened.
  auto gap = compute_windowed_store_product(dir.path(), "wrf", "20240501_12z", hour_range(1, 6), {"qpf_6h"});
  ASSERT_TRUE(gap);
  ASSERT_EQ(gap->blocked.size(), 1u);
  EXPECT_EQ(gap->blocked[0].reason,
            "missing stored hour(s) F000 (window F000-F006 is differenced from the stored run totals at F000 and "
            "F006, both required; gaps are never skipped)");
}

TEST(WindowedStore, FieldFailuresBlockTheirProducts) {
  testing::ScratchDir dir;
  const std::vector<float> plane(kCells, 20.0f);
  for (std::uint16_t h = 0; h <= 24; ++h) {
    std::vector<StoredField> f = {{"temperature_2m", "degC", plane}, {"u_10m", "m/s", plane}};
    // Hour 3 alone lacks the hourly maximum and alone has a v component, so a wind speed can be
    // derived from components at that hour and nowhere else.
    if (h != 3) f.push_back({"wind_speed_10m_max_1h", "m/s", plane});
    if (h == 3) f.push_back({"v_10m", "m/s", std::vector<float>(kCells, 15.0f)});
    ASSERT_EQ(write_planes(dir.path(), h, f), "");
  }
  auto r = compute_windowed_store_product(dir.path(), "wrf", "20240501_12z", hour_range(0, 24),
                                          {"2m_temp_0_24h_max", "10m_wind_run_max", "2m_rh_0_24h_min", "qpf_total"});
  ASSERT_TRUE(r) << r.error().message();
  // One of the four requested products succeeds: a failed field blocks the products that read it
  // and leaves the others alone.
  ASSERT_EQ(r->products.size(), 1u);
  EXPECT_EQ(r->products[0].slug, "10m_wind_run_max");
  // At F003 the components 20 and 15 give a speed of sqrt(400 + 225) = 25, above the 20 stored at
  // other hours, so the maximum proves that the fallback hour took part.
  EXPECT_EQ(r->products[0].values[0], 25.0 * 1.9438445);
  EXPECT_EQ(r->products[0].source,
            "run max of stored sub-hourly 1 h max 10 m wind speeds (top-of-hour instantaneous fallback at F003: no "
            "stored sub-hourly max field \u2014 a lower bound on the native sub-hourly max)");
  // Three kinds of failure: a unit that is refused and not converted, a field absent under both
  // its names, and a run total looked up only at the last hour, F024. The blockers follow request
  // order with the successful wind product left out.
  const std::vector<WindowedBlocker> want = {
      {"2m_temp_0_24h_max", "stored 'temperature_2m' at F001 has units 'degC', expected 'K'"},
      {"2m_rh_0_24h_min",
       "stored hour F001 has no 'rh_2m' variable; wrfout-lane 'relative_humidity_2m' fallback also unavailable: "
       "stored hour F001 has no 'relative_humidity_2m' variable"},
      {"qpf_total",
       "stored hour F024 has no 'apcp_run_total' variable; wrfout-lane 'apcp' fallback also unavailable: stored "
       "hour F024 has no 'apcp' variable"}};
  EXPECT_EQ(r->blocked, want);
}

// A plane is read against the run's grid: an hour written against another
// grid, or a variable that is not a surface plane, is a failed read with the
// store's own text; a missing name is absent.
TEST(WindowedStore, SurfaceFieldsAreReadAgainstTheRunGrid) {
  testing::ScratchDir dir;
  const std::vector<float> plane(kCells, 290.0f);
  const skarvel::LatLonGrid grid = testing::small_grid(kNx, kNy);
  skarvel::LatLonGrid shifted = grid;
  // Moving one latitude by a degree is enough to give the second run a different grid hash while
  // the shape stays the same.
  shifted.lat_deg[0] += 1.0f;
  const std::vector<sk_store::DerivedFieldInput> derived = {{"temperature_2m", "K", plane}};
  sk_store::PressureVolumeInput volume;
  // The name is that of a surface precipitation plane, but it is stored as a volume on two levels,
  // so a lookup by name finds a variable of the wrong kind.
  volume.name = "apcp_1h";
  volume.units = "kg/m^2";
  volume.selector_template = json::Value("apcp");
  volume.levels = {{850, plane}, {500, plane}};
  // Both runs hold identical data and differ only in grid, so the mismatch case below can only
  // come from the grid.
  for (const auto& [run, g] :
       {std::pair<const char*, const skarvel::LatLonGrid*>{"20240501_12z", &grid}, {"20240501_18z", &shifted}}) {
    for (std::uint16_t h = 0; h <= 1; ++h) {
      sk_store::HourWriteRequest rq;
      rq.store_root = dir.path();
      rq.model = "wrf";
      rq.run = run;
      rq.slot = h;
      rq.grid = g;
      rq.derived = derived;
      rq.volumes = std::span(&volume, 1);
      rq.writer_build = "test";
      rq.written_unix = 1'700'000'000;
      auto w = sk_store::write_hour(rq);
      ASSERT_TRUE(w) << w.error().message();
    }
  }
  const auto run_dir = dir.path() / "wrf" / "20240501_12z";
  // This reader belongs to the first run; pairing it with the second run's grid file produces the
  // mismatch.
  auto reader = sk_store::HourReader::open(run_dir / "f001.sks");
  ASSERT_TRUE(reader) << reader.error().message();
  auto own = sk_store::GridFile::open(run_dir / "grid.skg");
  auto other = sk_store::GridFile::open(dir.path() / "wrf" / "20240501_18z" / "grid.skg");
  ASSERT_TRUE(own && other);
  // The mismatch case means nothing if the two grids share a hash, so this is checked before the
  // table is built.
  ASSERT_NE(own->hash, other->hash);

  // The grid entries point into own and other, which must stay alive while the table is used.
  const struct {
    const sk_store::GridFile* grid;
    const char* name;
    std::vector<std::string_view> units;
    int outcome;  // the variant index: present, absent, failed
    std::string text;
  } cases[] = {
      {&*own, "temperature_2m", {"K"}, 0, ""},
      {&*own, "dewpoint_2m", {"K"}, 1, "stored hour F001 has no 'dewpoint_2m' variable"},
      {&*own,
       "temperature_2m",
       {"degC", "C"},
       2,
       "stored 'temperature_2m' at F001 has units 'K', expected 'degC' or 'C'"},
      {&*other,
       "temperature_2m",
       {"K"},
       2,
       "read 'temperature_2m' from stored hour F001: grid mismatch: hour file was written against grid " + own->hash +
           " but the supplied grid file is " + other->hash},
      {&*own,
       "apcp_1h",
       {"kg/m^2"},
       2,
       "read 'apcp_1h' from stored hour F001: malformed store file: variable 'apcp_1h' has kind 'pressure3d', "
       "expected 'surface2d'"},
  };
  for (const auto& c : cases) {
    const CheckedField f = read_checked_surface_field(*reader, *c.grid, 1, c.name, c.units);
    EXPECT_EQ(static_cast<int>(f.index()), c.outcome) << c.name << ": " << c.text;
    // With the wrong alternative the std::get below would throw and hide the remaining cases, so
    // the loop moves on after the failure is recorded.
    if (static_cast<int>(f.index()) != c.outcome) continue;
    if (const auto* present = std::get_if<CheckedFieldPresent>(&f)) {
      EXPECT_EQ(present->values, plane);
    } else {
      const auto* absent = std::get_if<CheckedFieldAbsent>(&f);
      EXPECT_EQ(absent ? absent->text : std::get<CheckedFieldFailed>(f).text, c.text);
    }
  }

  // The same refusal blocks the product that reads the plane.
  auto r = compute_windowed_store_product(dir.path(), "wrf", "20240501_12z", hour_range(0, 1), {"qpf_1h"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->products.empty());
  ASSERT_EQ(r->blocked.size(), 1u);
  EXPECT_EQ(r->blocked[0].slug, "qpf_1h");
  EXPECT_EQ(r->blocked[0].reason,
            "read 'apcp_1h' from stored hour F001: malformed store file: variable 'apcp_1h' has kind 'pressure3d', "
            "expected 'surface2d'");
}

// A window none of whose cells holds a finite value has nothing to draw: it
// is skipped with a reason naming its hours; one finite cell draws it.
TEST(WindowedStore, WindowsWithoutFiniteValuesAreSkipped) {
  testing::ScratchDir dir;
  std::vector<float> missing(kCells, kNaN), one(kCells, kNaN);
  one[7] = 2.0f;
  for (std::uint16_t h = 0; h <= 2; ++h) {
    // F002 is missing everywhere, while F000 and F001 keep a single finite cell, number 7.
    const std::vector<float>& apcp = h == 2 ? missing : one;
    ASSERT_EQ(write_planes(dir.path() / "store", h, {{"apcp_1h", "kg/m^2", apcp}}), "");
  }
  // One source opened at hour 2 serves both cases; the anchor given to the renderer decides which
  // hour is drawn.
  auto source = StoreFieldSource::open(dir.path() / "store", "wrf", "20240501_12z", 2);
  ASSERT_TRUE(source) << source.error().message();
  BatchRenderSettings settings;
  settings.cycle_date = "20240501";
  settings.cycle_hour = 12;
  settings.domain = {"d01", -100.0, -96.25, 35.0, 37.75};
  settings.out_dir = dir.path() / "out";
  settings.width = 640;
  settings.height = 480;
  // A one-hour sum reads just its anchor hour, so anchor 2 sees only NaN and anchor 1 sees the
  // single finite cell.
  const struct {
    std::uint16_t anchor;
    const char* slug;
    const char* reason;  // empty: rendered
  } cases[] = {
      {2, "qpf_1h", "no finite values in the domain (F002)"},
      {1, "qpf_1h", ""},
  };
  for (const auto& c : cases) {
    auto r =
        render_windowed_batch_item(settings, *source, dir.path() / "store", "wrf", "20240501_12z", {c.slug}, c.anchor);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    // An empty reason marks the case that must yield a panel; otherwise the outcome must be text
    // equal to the reason.
    if (*c.reason == '\0') {
      EXPECT_NE(std::get_if<skarvel::products::WindowedPanelOutput>(&(*r)[0].result), nullptr) << c.slug;
    } else {
      ASSERT_NE(std::get_if<std::string>(&(*r)[0].result), nullptr) << c.slug;
      EXPECT_EQ(std::get<std::string>((*r)[0].result), c.reason) << c.slug;
    }
  }
}

// Where no thread can start, the stored hours are read on the calling thread
// and the products are the same.
TEST(WindowedStore, HoursAreReadWhereNoThreadStarts) {
  // In an ordinary run the test skips itself; its checks count only inside the child process where
  // starting a thread fails.
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in the threadless child";
  // Some users are not held by the process limit, and then threads would start after all and the
  // test would prove nothing.
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the process limit does not bind this user";
  testing::ScratchDir dir;
  for (std::uint16_t h = 0; h <= 6; ++h)
    ASSERT_EQ(write_planes(dir.path(), h, {{"apcp_run_total", "kg/m^2", std::vector<float>(kCells, 2.0f * h)}}), "");
  auto r = compute_windowed_store_product(dir.path(), "wrf", "20240501_12z", hour_range(0, 6), {"qpf_6h", "qpf_1h"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->products.size(), 2u);
  // The run total grows by 2 each hour, so F006 minus F000 is 12 and F006 minus F005 is 2.
  EXPECT_EQ(r->products[0].values[0], 12.0 / 25.4);
  EXPECT_EQ(r->products[1].values[0], 2.0 / 25.4);
}

TEST(WindowedStore, HoursAreReadWhereNoThreadStartsInAChild) {
  // The string has to match the suite and test name above, so renaming that test means changing it
  // here too.
  EXPECT_TRUE(test_support::threadless_run_passed("WindowedStore.HoursAreReadWhereNoThreadStarts"));
}

// Stored hours are read a few at a time: half the processors the process
// may run on (its affinity mask), 1 to 4.
TEST(WindowedStore, HourReadsFollowTheAffinityMask) {
  // With fewer than four processors the second case could not be set up.
  if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "too few processors to tell the counts apart";
  // One processor halves to 0 and is raised to the minimum of 1; four give 2.
  for (const auto& [cpus, width] : {std::pair<std::size_t, std::size_t>{1, 1}, {4, 2}}) {
    // Declared inside the loop so that each mask is released before the next one is set.
    test_support::ScopedAffinity held(cpus);
    // A container or job limit may allow fewer processors than the machine reports, so the mask is
    // checked before the width is.
    if (!held.held()) GTEST_SKIP() << "the affinity mask holds fewer than " << cpus << " processors";
    EXPECT_EQ(windowed_hour_read_width(), width) << cpus << " processors";
  }
}

}  // namespace
}  // namespace brindle_weather
