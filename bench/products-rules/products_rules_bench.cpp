// Times the per-product preparation of 20 direct products on a synthetic
// 1799 x 1059 hour: display units (or the wind-speed fill), the contour
// overlay with three smoothing passes on sea-level pressure, the barb and
// streamline layers, below-ground blanking of isobaric products and the
// colour scale. Caches are fresh for every product, so every product does
// its own work. Leaves the input planes as raw f32 files for numpy_rules.py.
//
// usage: products_rules_bench WORK_DIR [REPEATS]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "skarvel/products/below_ground.hpp"
#include "skarvel/products/display_units.hpp"
#include "skarvel/products/plot_design.hpp"
#include "skarvel/products/render_rules.hpp"
#include "skarvel/products/wind_layers.hpp"

using namespace skarvel;
using namespace skarvel::products;

namespace {

// One plane holds 1,905,141 cells, about 7.3 MiB as floats.
constexpr std::size_t kNx = 1799, kNy = 1059, kCells = kNx * kNy;

// Each slug must name a known recipe whose fill selector is loaded in main, because the lookup
// result is dereferenced without a test. The summary line prints the number 20 as fixed text, so a
// change to this list needs a change there too.
const char* const kProducts[] = {"200mb_height_winds",
                                 "250mb_height_winds",
                                 "300mb_height_winds",
                                 "500mb_height_winds",
                                 "700mb_height_winds",
                                 "850mb_height_winds",
                                 "500mb_temperature_height_winds",
                                 "700mb_temperature_height_winds",
                                 "850mb_temperature_height_winds",
                                 "700mb_rh_height_winds",
                                 "850mb_rh_height_winds",
                                 "2m_temperature",
                                 "2m_temperature_10m_winds",
                                 "2m_dewpoint_10m_winds",
                                 "2m_relative_humidity_10m_winds",
                                 "mslp_10m_winds",
                                 "10m_wind_speed_and_direction",
                                 "10m_wind_gusts",
                                 "precipitable_water",
                                 "total_qpf"};

// Builds a smooth wave around base with a little noise on top. Values stay between base - amp and
// base + 1.01 * amp, and the same seed gives the same plane on each run.
std::vector<float> plane(std::size_t seed, float base, float amp) {
  std::vector<float> v(kCells);
  // A xorshift generator stays at zero once its state is zero, so the start value must not be
  // zero. The small seeds handed out by main keep it far from that.
  std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
  const float s = static_cast<float>(seed);
  for (std::size_t y = 0; y < kNy; ++y)
    for (std::size_t x = 0; x < kNx; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // The remainder is 0 to 999, so the noise runs from 0 to 0.999 and adds less than one
      // hundredth of amp.
      const float noise = static_cast<float>(state % 1000) * 1e-3f;
      // The seed shifts the wave along x by 0.3 radians per step, so fields with equal base and
      // amplitude still differ.
      v[y * kNx + x] =
          base + amp * std::sin(0.004f * static_cast<float>(x) + 0.3f * s) * std::cos(0.006f * static_cast<float>(y)) +
          amp * 0.01f * noise;
    }
  return v;
}

// Writes the floats in the machine's byte order with no header, so a reader has to know the type
// and the 1059 x 1799 shape beforehand.
void dump(const std::filesystem::path& p, const std::vector<float>& v) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: products_rules_bench WORK_DIR [REPEATS]\n");
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  // An output stream does not create missing folders, so this has to come before the first dump.
  std::filesystem::create_directories(work / "planes");
  ::setenv("SKARVEL_PRESSURE_CONTOUR_SMOOTH_PASSES", "3", 1);
  ::setenv("SKARVEL_WIND_STREAMLINES", "on", 1);

  // A regular 0.03-degree grid over the contiguous United States.
  std::vector<float> lat(kCells), lon(kCells);
  // Latitude grows with the row, from 21 to about 52.74 degrees, and longitude with the column,
  // from -127 to about -73.06.
  for (std::size_t y = 0; y < kNy; ++y)
    for (std::size_t x = 0; x < kNx; ++x) {
      lat[y * kNx + x] = 21.0f + 0.03f * static_cast<float>(y);
      lon[y * kNx + x] = -127.0f + 0.03f * static_cast<float>(x);
    }
  dump(work / "planes" / "lat.f32", lat);
  dump(work / "planes" / "lon.f32", lon);
  const LatLonGrid grid = *LatLonGrid::create(*GridShape::create(kNx, kNy), lat, lon);

  LoadedFields fields;
  std::size_t seed = 0;
  auto add = [&](const FieldSelector& s, float base, float amp) {
    // The seed goes up by one per call, so the order of the add calls decides what each plane
    // contains. A new call in the middle changes all the planes after it. The dump must precede
    // the move into the field, which empties v.
    std::vector<float> v = plane(seed++, base, amp);
    dump(work / "planes" / (s.key() + ".f32"), v);
    fields.emplace(s, SelectedField2D{s, std::string(s.native_units()), grid, std::move(v), std::nullopt});
  };
  using CF = CanonicalField;
  for (std::uint16_t p : {200, 250, 300, 500, 700, 850}) {
    // The base height falls linearly with pressure: 9600 at 200 hPa, 6000 at 500 hPa and 1800 at
    // 850 hPa.
    add(FieldSelector::isobaric(CF::GeopotentialHeight, p), 12000.0f - 12.0f * p, 150.0f);
    add(FieldSelector::isobaric(CF::UWind, p), 15.0f, 20.0f);
    add(FieldSelector::isobaric(CF::VWind, p), 0.0f, 15.0f);
    // The base temperature rises with pressure, from 228 K at 200 hPa through 255 K at 500 hPa to
    // 286.5 K at 850 hPa.
    add(FieldSelector::isobaric(CF::Temperature, p), 300.0f - 0.09f * (1000 - p), 10.0f);
    // The amplitude of 45 around 50 keeps humidity between 5 and about 95.5, inside the percent
    // range.
    add(FieldSelector::isobaric(CF::RelativeHumidity, p), 50.0f, 45.0f);
  }
  add(FieldSelector::height_agl(CF::Temperature, 2), 290.0f, 15.0f);
  add(FieldSelector::height_agl(CF::Dewpoint, 2), 280.0f, 10.0f);
  add(FieldSelector::height_agl(CF::RelativeHumidity, 2), 60.0f, 35.0f);
  add(FieldSelector::height_agl(CF::UWind, 10), 2.0f, 8.0f);
  add(FieldSelector::height_agl(CF::VWind, 10), 1.0f, 6.0f);
  add(FieldSelector::height_agl(CF::WindSpeed, 10), 6.0f, 5.0f);
  add(FieldSelector::height_agl(CF::WindGust, 10), 10.0f, 8.0f);
  add(FieldSelector::mean_sea_level(CF::PressureReducedToMeanSeaLevel), 101300.0f, 1500.0f);
  add(FieldSelector::entire_atmosphere(CF::PrecipitableWater), 25.0f, 20.0f);
  add(FieldSelector::surface(CF::TotalPrecipitation), 5.0f, 5.0f);
  // Surface pressure with high terrain in the west (below 700 and 850 hPa there).
  add(FieldSelector::surface(CF::Pressure), 90000.0f, 14000.0f);

  render::RenderRequest request;
  // The optional domain has to hold a value before its vectors can be resized. One request serves
  // all products, so this geometry is set up once, outside the timed loop.
  request.projected_domain = render::ProjectedDomain{};
  request.projected_domain->x.resize(kCells);
  request.projected_domain->y.resize(kCells);
  for (std::size_t i = 0; i < kCells; ++i) {
    // Turns the flat index back into column and row at 3000 m spacing. Index 1800 is column 1 of
    // row 1, so both coordinates are 3000.
    request.projected_domain->x[i] = 3000.0 * static_cast<double>(i % kNx);
    request.projected_domain->y[i] = 3000.0 * static_cast<double>(i / kNx);
  }
  const render::GeoBounds bounds{-125.0, -70.0, 24.0, 50.0};

  double best = 1e300;
  for (int rep = 0; rep < repeats; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t polygons = 0;
    double stage[6] = {0, 0, 0, 0, 0, 0};
    auto tick = std::chrono::steady_clock::now();
    // Charges the time since the last tick to stage i and restarts the tick, so consecutive laps
    // leave no gap between stages.
    auto lap = [&](int i) {
      const auto now = std::chrono::steady_clock::now();
      stage[i] += std::chrono::duration<double>(now - tick).count();
      tick = now;
    };
    for (const char* slug : kProducts) {
      // Restarting here puts the recipe lookup into the units stage.
      tick = std::chrono::steady_clock::now();
      const models::PlotRecipe& r = *models::find_plot_recipe(slug);
      const SelectedField2D& fill = fields.at(*r.fill.selector);
      GridField2D display;
      // An error and an empty result are treated alike: both fall back to converting the fill
      // field to display units.
      if (auto w = wind_speed_fill_field(r, fields); w && *w)
        display = std::move(**w);
      else
        display = display_field(fill, r.style);
      lap(0);
      ContourOverlayCache contours;
      // This cache goes to the barbs first and the streamlines second, so strides the barb call
      // stores count towards the barb stage.
      BarbStrideCache strides;
      BarbLayerCache barbs;
      StreamlineLayerCache lines;
      // Moving the values hands the plane over without copying it. Every layer of the shared
      // request is assigned again for each product, so none carries over from the one before.
      request.field.values = std::move(display.values);
      request.isolines = recipe_contour_overlays(r, fields, contours);
      lap(1);
      request.wind_barbs = barb_layers_for_product(r, fields, bounds, barbs, strides);
      lap(2);
      request.streamlines = streamline_layers_for_product(r, fields, bounds, lines, strides);
      lap(3);
      // A height product without a contour overlay is skipped for blanking, as are fills on other
      // than isobaric levels. The lap below still runs and records almost no time for them.
      const bool contour_only = r.style == models::WeatherStyle::Height && !r.contour;
      if (!contour_only && r.fill.selector->vertical.kind == VerticalKind::IsobaricHpa)
        polygons += below_ground_blanking(request, *r.fill.selector, fields).size();
      lap(4);
      const ColorScale scale = derived_product_color_scale(r, *r.fill.selector, false);
      // A scale without levels stops the run at once, so no timing is reported for a product that
      // could not be coloured.
      if (scale.levels.empty()) std::abort();
      lap(5);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
    std::printf("skarvel products rules: 20 products in %.3f s (%zu terrain polygons)\n", s, polygons);
    // These are the stage sums of this repetition, not of the best one, and they add up to
    // slightly less than its total.
    std::printf("  units %.3f, contours %.3f, barbs %.3f, streamlines %.3f, blanking %.3f, scales %.3f s\n", stage[0],
                stage[1], stage[2], stage[3], stage[4], stage[5]);
  }
  std::printf("skarvel best: %.3f s\n", best);
  return 0;
}
