/*
 * Checks the drawing rules applied to gridded planes: NaN-aware smoothing, mask dilation, the
 * choice of chrome, contour overlays and wind barb spacing. Planes are flat arrays with the column
 * index running fastest, so cell (i, j) is at j * nx + i. Settings come from environment
 * variables, which the tests set through scoped guards. The overlay and stride functions take a
 * cache from the caller and answer a repeated request from it even when the data differ, so cases
 * that need a new result start with a new cache.
 */
#include "skarvel/products/render_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;
using CF = CanonicalField;

// Reads from the current stream position to the end, so the caller must take the tag and any count
// off the line first. Any other token that is not a number makes std::stod throw.
std::vector<double> numbers(std::istringstream& in) {
  std::vector<double> out;
  std::string t;
  while (in >> t) out.push_back(t == "nan" ? NAN : std::stod(t));
  return out;
}

// Longitudes grow without wrapping at 180. The results of both create calls are dereferenced
// unchecked, so pass sizes they accept.
LatLonGrid regular_grid(std::size_t nx, std::size_t ny, double lon0, double lat0, double d) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = static_cast<float>(lat0 + d * static_cast<double>(j));
      lon[j * nx + i] = static_cast<float>(lon0 + d * static_cast<double>(i));
    }
  return *LatLonGrid::create(*GridShape::create(nx, ny), std::move(lat), std::move(lon));
}

// Smoothing against scipy generic_filter(nanmean) and the dilation against
// binary_dilation, from the committed oracle.
TEST(RenderRules, SmoothingAndDilationMatchScipy) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/rules_oracle.txt");
  ASSERT_TRUE(in);
  std::string line;
  // The field and the mask outlive the line loop because later lines use them: a field line must
  // precede its smooth lines, and a mask line its dilated line. Both are appended to, not
  // replaced, so the oracle can hold one mask.
  std::vector<float> field;
  std::size_t checked = 0;
  std::vector<std::uint8_t> mask;
  std::size_t mnx = 0, mny = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "field") {
      for (double v : numbers(ls)) field.push_back(static_cast<float>(v));
    } else if (tag == "smooth") {
      int k = 0;
      ls >> k;
      const std::vector<double> want = numbers(ls);
      std::vector<float> got = field;
      // Each smooth line starts again from the raw field and feeds the output of one pass into the
      // next. The oracle field is taken to be 5 x 5.
      for (int p = 0; p < k; ++p) got = smooth_mean_5x5(got, 5, 5);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(std::isfinite(got[i])) << k << " " << i;  // NaN holes are filled
        // The tolerance is relative, so an expected value of zero must be met exactly.
        EXPECT_NEAR(got[i], want[i], std::fabs(want[i]) * 1e-5) << "passes " << k << " cell " << i;
      }
      ++checked;
    } else if (tag == "mask") {
      std::string bits;
      ls >> mnx >> mny >> bits;
      for (char c : bits) mask.push_back(c == '1' ? 1 : 0);
    } else if (tag == "dilated") {
      std::string bits;
      ls >> bits;
      const auto grown = dilate_mask_one_cell(mask, mnx, mny);
      ASSERT_EQ(grown.size(), bits.size());
      for (std::size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(grown[i], bits[i] == '1' ? 1 : 0) << i;
      ++checked;
    }
  }
  // Unknown tags are skipped silently, so this count is what catches a truncated or misspelled
  // oracle. Update it when smooth or dilated lines are added.
  EXPECT_EQ(checked, 4u);
}

TEST(RenderRules, OddPlanes) {
  // An all-NaN plane stays NaN; infinities count as absent.
  const std::vector<float> nan(12, NAN);
  for (float v : smooth_mean_5x5(nan, 4, 3)) EXPECT_TRUE(std::isnan(v));
  // The infinities sit in the middle row of a 4 x 3 plane. If one entered a mean, the result would
  // be infinite or NaN; the remaining ones average to exactly 1.
  std::vector<float> inf(12, 1.0f);
  inf[5] = INFINITY;
  inf[6] = -INFINITY;
  for (float v : smooth_mean_5x5(inf, 4, 3)) EXPECT_EQ(v, 1.0f);
  // A plane whose length differs from the grid is returned unchanged.
  const std::vector<float> short_plane{1.0f, NAN, 3.0f};
  // A 2 x 2 grid needs four cells and the plane has three. The NaN that survives shows that no
  // smoothing took place.
  const auto same = smooth_mean_5x5(short_plane, 2, 2);
  EXPECT_EQ(same.size(), 3u);
  EXPECT_TRUE(std::isnan(same[1]));
  // Narrow planes (fewer than five columns or rows) use their clipped windows.
  const std::vector<float> tall{1, 2, 3, 4, 5, 6};
  const auto t = smooth_mean_5x5(tall, 1, 6);
  // The window reaches two rows each way and is cut at the edge: row 0 averages 1, 2, 3 to 2, and
  // row 5 averages 4, 5, 6 to 5.
  EXPECT_FLOAT_EQ(t[0], 2.0f);
  EXPECT_FLOAT_EQ(t[5], 5.0f);
  // Coordinates shorter than the grid are never read past their end.
  LatLonGrid g = regular_grid(10, 10, 0, 0, 1);
  // The shape still says 100 cells and the longitudes still number 100, so a loop bounded by
  // either would overrun the latitudes.
  g.lat_deg.resize(35);
  BarbStrideCache cache;
  const auto s = barb_stride_for_domain(FieldSelector::height_agl(CF::UWind, 10),
                                        FieldSelector::height_agl(CF::VWind, 10), g, {0, 9, 0, 9}, cache);
  EXPECT_GE(s.first, 2u);
  EXPECT_GE(s.second, 2u);
}

TEST(RenderRules, DilationShapes) {
  // Cell 12 is the centre of the 5 x 5 grid. Growth includes diagonals, giving a 3 x 3 block of 9;
  // from a corner only 2 x 2 = 4 cells lie inside the grid.
  std::vector<std::uint8_t> one(25, 0);
  one[12] = 1;
  const auto block = dilate_mask_one_cell(one, 5, 5);
  EXPECT_EQ(std::count(block.begin(), block.end(), 1), 9);
  std::vector<std::uint8_t> corner(25, 0);
  corner[0] = 1;
  const auto c = dilate_mask_one_cell(corner, 5, 5);
  EXPECT_EQ(std::count(c.begin(), c.end(), 1), 4);
  // A mask longer than the grid: cells beyond nx * ny stay clear.
  std::vector<std::uint8_t> longer(12, 1);
  const auto l = dilate_mask_one_cell(longer, 3, 3);
  EXPECT_EQ(l.size(), 12u);
  // The grid covers cells 0 to 8. Cell 10 was set in the input and still comes out clear, while
  // the output keeps the input's length of 12.
  EXPECT_EQ(l[10], 0);
  EXPECT_EQ(l[8], 1);
}

TEST(RenderRules, ChromeKind) {
  using models::find_plot_recipe;
  // The lookups here are dereferenced directly, so each slug must stay in the recipe table.
  const auto& h = *find_plot_recipe("500mb_height_winds");
  // The same recipe and selector give different chrome depending on the last argument alone.
  EXPECT_EQ(chrome_kind_for_product(h, *h.fill.selector, true), ChromeKind::HeightFill);
  EXPECT_EQ(chrome_kind_for_product(h, *h.fill.selector, false), ChromeKind::UpperAir);
  const auto& t = *find_plot_recipe("850mb_temperature_height_winds");
  EXPECT_EQ(chrome_kind_for_product(t, *t.fill.selector, false), ChromeKind::UpperAir);
  const auto& uh = *find_plot_recipe("uh_2to5km");
  EXPECT_EQ(chrome_kind_for_product(uh, *uh.fill.selector, false), ChromeKind::Severe);
  const auto& t2 = *find_plot_recipe("2m_temperature");
  EXPECT_EQ(chrome_kind_for_product(t2, *t2.fill.selector, false), ChromeKind::General);
  // Only the slug differs from the General case above, so the slug alone makes this Severe, and
  // its upper case must not matter.
  models::PlotRecipe cape = t2;
  cape.slug = "SBCAPE_PANEL";
  EXPECT_EQ(chrome_kind_for_product(cape, *t2.fill.selector, false), ChromeKind::Severe);
  models::PlotRecipe shear = h;
  shear.slug = "bulk_shear_height";
  // The selector passed is a surface field, so UpperAir has to come from the recipe, which apart
  // from its slug is still the 500mb height product.
  EXPECT_EQ(chrome_kind_for_product(shear, FieldSelector::surface(CF::Temperature), false), ChromeKind::UpperAir);
}

TEST(RenderRules, SmoothPassesSetting) {
  struct Case {
    std::optional<std::string> v;
    std::uint32_t passes;
  };
  // A sign and surrounding spaces are accepted, negatives give 0 and large counts stop at 12.
  // 4294967296 is 2^32 and does not fit the 32-bit result, so it counts as unreadable and gives 0,
  // not 12.
  const Case cases[] = {{std::nullopt, 0}, {"+3", 3},         {"-3", 0}, {"40", 12},  {" 5 ", 5},
                        {"", 0},           {"4294967296", 0}, {"x", 0},  {"\xff", 0}, {"1e308", 0}};
  for (const Case& c : cases) {
    EnvGuard g("SKARVEL_PRESSURE_CONTOUR_SMOOTH_PASSES", c.v);
    EXPECT_EQ(pressure_contour_smooth_passes_from_env(), c.passes) << c.v.value_or("<unset>");
  }
}

TEST(RenderRules, ContourOverlayCacheAndSmoothing) {
  const FieldSelector mslp = FieldSelector::mean_sea_level(CF::PressureReducedToMeanSeaLevel);
  std::vector<float> values(16, 101300.0f);
  values[5] = NAN;
  values[6] = 100000.0f;
  {
    EnvGuard g("SKARVEL_PRESSURE_CONTOUR_SMOOTH_PASSES", "1");
    ContourOverlayCache cache;
    auto o = contour_overlay_for_field(mslp, values, 4, 4, cache);
    ASSERT_TRUE(o);
    EXPECT_TRUE(std::isfinite(o->values[5]));  // the hole is filled
    EXPECT_EQ(o->levels.front(), 960.0);
    EXPECT_EQ(o->flags, 1);
    EXPECT_EQ(cache.size(), 1u);
    // A second call hits the cache even with other values.
    auto again = contour_overlay_for_field(mslp, std::vector<float>(16, 0.0f), 4, 4, cache);
    // Vector equality fails on NaN, so this also relies on the hole having been filled in the
    // first call.
    EXPECT_EQ(again->values, o->values);
    // A 2-row grid is never smoothed.
    ContourOverlayCache c2;
    auto flat = contour_overlay_for_field(mslp, std::vector<float>{NAN, 1, 2, 3, 4, 5}, 3, 2, c2);
    EXPECT_TRUE(std::isnan(flat->values[0]));
    // Other fields are never smoothed.
    ContourOverlayCache c3;
    // The values and the setting are those of the pressure case, so the surviving NaN is due to
    // the field alone.
    auto h = contour_overlay_for_field(FieldSelector::isobaric(CF::GeopotentialHeight, 500), values, 4, 4, c3);
    EXPECT_TRUE(std::isnan(h->values[5]));
  }
}

TEST(RenderRules, BarbStride) {
  ContourOverlayCache unused;
  const FieldSelector u = FieldSelector::height_agl(CF::UWind, 10);
  const FieldSelector v = FieldSelector::height_agl(CF::VWind, 10);
  // Clears any density set in the calling environment, which would change the strides expected
  // below.
  EnvGuard d("SKARVEL_BARB_DENSITY", std::nullopt);
  const LatLonGrid g = regular_grid(200, 100, -130, 20, 0.3);
  {
    BarbStrideCache cache;
    // A domain without grid points: the whole grid (200 / 28, 100 / 18).
    EXPECT_EQ(barb_stride_for_domain(u, v, g, {10, 20, -10, 0}, cache),
              (std::pair<std::uint64_t, std::uint64_t>{7, 6}));
  }
  {
    BarbStrideCache cache;
    // Longitude -125 falls between columns 16 and 17, so columns 17 to 199 qualify: 183 of them.
    // 183 / 23 = 7.96 rounds to 8 and 100 / 14 = 7.14 rounds to 7.
    const auto s = barb_stride_for_domain(u, v, g, {-125, -65, 20, 50}, cache);  // CONUS: ax 23, ay 14
    EXPECT_EQ(s, (std::pair<std::uint64_t, std::uint64_t>{8, 7}));               // 183 columns / 23, 100 rows / 14
    EXPECT_EQ(cache.size(), 1u);
    // The 3 x 3 grid would give a stride of 2 by itself. Getting the earlier answer shows that the
    // cache does not tell grids apart for the same winds and domain.
    EXPECT_EQ(barb_stride_for_domain(u, v, regular_grid(3, 3, 0, 0, 1), {-125, -65, 20, 50}, cache), s);
  }
  struct Case {
    std::optional<std::string> density;
    double value;
  };
  // Zero, negative, non-finite and unreadable densities fall back to 1; other values are clamped
  // to 0.25 through 4.
  const Case cases[] = {{"0", 1.0},  {"-1", 1.0},  {"inf", 1.0}, {"abc", 1.0},
                        {"10", 4.0}, {" 2 ", 2.0}, {"nan", 1.0}, {"0.1", 0.25}};
  for (const Case& c : cases) {
    EnvGuard g2("SKARVEL_BARB_DENSITY", c.density);
    EXPECT_EQ(barb_density_from_env(), c.value) << *c.density;
  }
  {
    // A tiny domain still gets stride 2.
    BarbStrideCache cache;
    // 3 / 28 rounds to 0, which could not serve as a step, so the lower bound of 2 takes over.
    EXPECT_EQ(barb_stride_for_domain(u, v, regular_grid(3, 3, 0, 0, 1), {0, 2, 0, 2}, cache),
              (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
  }
  {
    // Across the date line: 20 degrees, not 340.
    const LatLonGrid dl = regular_grid(361, 10, -180, -5, 1);
    BarbStrideCache cache;
    const auto s = barb_stride_for_domain(u, v, dl, {170, -170, -5, 4}, cache);
    // Columns 0..10 and 350..360 qualify: first 0, last 360 -> 361 columns.
    EXPECT_EQ(s.first, static_cast<std::uint64_t>(std::round(361.0 / 28.0)));
  }
  {
    EnvGuard sd("SKARVEL_STREAMLINE_DENSITY", "2");
    BarbStrideCache cache;
    // The grid and domain are those of the 7 by 6 barb case; a streamline density of 2 brings the
    // spacing down to 4 by 3.
    const auto sp = streamline_spacing_for_domain(u, v, g, {10, 20, -10, 0}, cache);
    EXPECT_EQ(sp, (std::pair<std::uint64_t, std::uint64_t>{4, 3}));
  }
}

TEST(RenderRules, CacheSharedAcrossThreads) {
  BarbStrideCache cache;
  const LatLonGrid g = regular_grid(50, 40, -100, 30, 0.5);
  const FieldSelector u = FieldSelector::isobaric(CF::UWind, 500);
  const FieldSelector v = FieldSelector::isobaric(CF::VWind, 500);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and nothing reallocates.
  // The results are read only after the joins.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> got(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { got[t] = barb_stride_for_domain(u, v, g, {-100, -75, 30, 50}, cache); });
  for (auto& t : threads) t.join();
  for (const auto& s : got) EXPECT_EQ(s, got[0]);
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace skarvel::products
