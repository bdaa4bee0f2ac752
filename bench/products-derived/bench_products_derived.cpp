// Derived products of one synthetic 1799 x 1059 Lambert hour (stored grids
// in memory, shaped like a CONUS run) rendered by the stored-hour renderer,
// or the heavy store grids of a synthetic sounding grid.
//   bench_products_derived render OUT_DIR THREADS [SLUG...] -> seconds, products, peak RSS MiB
//   bench_products_derived heavy NX NY              -> seconds, columns per second
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/heavy_lane.hpp"

using namespace skarvel;
using namespace skarvel::products;

namespace {

// Latitude and longitude in degrees, stored row by row with i running fastest, the same order in
// which pattern lays out its values.
struct Grid {
  std::vector<float> lat, lon;
};

// Computes the grid by the inverse Lambert conformal projection on a sphere. At i = 899, j = 529
// both offsets are zero, since 899 x 3000 = 2697000 and 529 x 3000 = 1587000, so that point comes
// out at 38.5 north, 97.5 west.
Grid lambert(std::size_t nx, std::size_t ny) {
  constexpr double R = 6371229.0, d = std::numbers::pi / 180.0;
  const double p1 = 38.5 * d, p0 = 38.5 * d;
  // Both standard parallels are 38.5 degrees, so the cone touches the sphere along one circle and
  // its constant is just the sine of that latitude.
  const double n = std::sin(p1);
  const double F = std::cos(p1) * std::pow(std::tan(std::numbers::pi / 4 + p1 / 2), n) / n;
  // The distance from the cone's apex to the origin latitude, in units of the sphere's radius. x
  // and y below are divided by R to be in the same unit.
  const double rho0 = F / std::pow(std::tan(std::numbers::pi / 4 + p0 / 2), n);
  Grid g;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double x = (-2697000.0 + 3000.0 * static_cast<double>(i)) / R;
      const double y = (-1587000.0 + 3000.0 * static_cast<double>(j)) / R;
      const double rho = std::sqrt(x * x + (rho0 - y) * (rho0 - y));
      const double theta = std::atan2(x, rho0 - y);
      // Undoes the projection: the distance from the apex gives the latitude, and the angle around
      // it, divided by n, gives the offset from the central meridian.
      g.lat.push_back(static_cast<float>((2 * std::atan(std::pow(F / rho, 1 / n)) - std::numbers::pi / 2) / d));
      g.lon.push_back(static_cast<float>(-97.5 + theta / n / d));
    }
  return g;
}

// A value pattern spanning roughly [lo, hi].
std::vector<double> pattern(std::size_t nx, std::size_t ny, double lo, double hi, double phase) {
  std::vector<double> v(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double a = std::sin(static_cast<double>(i) / 170.0 + phase) * std::cos(static_cast<double>(j) / 130.0);
      const double b = std::sin(static_cast<double>(i + 2 * j) / 90.0 + phase);
      // The two waves have weights 0.35 and 0.15 around 0.5, so the factor stays between 0 and 1
      // and the value between lo and hi. For 0 to 4000, the midpoint 2000 appears where both waves
      // are zero.
      v[j * nx + i] = lo + (hi - lo) * (0.5 + 0.35 * a + 0.15 * b);
    }
  return v;
}

// The lower and upper ends of the values that pattern makes for one product.
struct Range {
  double lo, hi;
};

// Picks a plausible value range from parts of the product's name. The first match wins, so the
// order matters: a name with both ratio and cape gets 0.2 to 1.2, not 0 to 4000. A name that
// matches nothing gets -20 to 40.
Range range_of(std::string_view slug) {
  if (slug.find("cin") != std::string_view::npos) return {-300, 0};
  if (slug.find("ratio") != std::string_view::npos) return {0.2, 1.2};
  if (slug.find("cape") != std::string_view::npos) return {0, 4000};
  if (slug == "sblcl") return {200, 3000};
  if (slug == "theta_e_2m_10m_winds") return {290, 370};
  if (slug == "vpd_2m" || slug == "dewpoint_depression_2m") return {0, 35};
  if (slug == "fire_weather_composite") return {0, 100};
  if (slug.find("srh") != std::string_view::npos) return {0, 500};
  if (slug.find("shear") != std::string_view::npos) return {0, 70};
  if (slug.find("lapse") != std::string_view::npos) return {4, 9};
  if (slug.find("advection") != std::string_view::npos) return {-8, 8};
  if (slug == "lifted_index") return {-10, 10};
  if (slug.find("ehi") != std::string_view::npos || slug.find("stp") != std::string_view::npos ||
      slug.find("scp") != std::string_view::npos)
    return {0, 6};
  return {-20, 40};
}

double peak_rss_mib() {
  // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. It is the peak of the whole
  // process so far, with the synthetic inputs included.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Builds all inputs in memory, then times a single render call and prints seconds, product count
// and peak memory.
int render_products(const char* out, const char* threads, const std::vector<std::string>& only) {
  const std::size_t nx = 1799, ny = 1059;
  const Grid g = lambert(nx, ny);
  auto grid = LatLonGrid::create(*GridShape::create(nx, ny), g.lat, g.lon);
  std::vector<StoredRecipeGrid> stored;
  std::vector<std::string> products;
  double phase = 0.0;
  // Grids are made for the slugs of both lists even when only a few products are asked for, so the
  // stored set is the same for every selection.
  for (const auto& list : {store_derived_recipe_slugs(), heavy_derived_recipe_slugs()}) {
    for (const std::string& slug : list) {
      const Range r = range_of(slug);
      stored.push_back(StoredRecipeGrid{slug, "u", pattern(nx, ny, r.lo, r.hi, phase)});
      products.push_back(slug);
      // Shifting the phase gives products that share a range different fields.
      phase += 0.37;
    }
  }
  auto winds = std::make_pair(pattern(nx, ny, -15, 15, 0.1), pattern(nx, ny, -10, 20, 0.7));
  DerivedStoreRenderRequest r;
  r.cycle_date = "20240601";
  r.domain_slug = "conus";
  r.bounds = GeoBounds{-122.7, -72.3, 21.1, 47.9};
  r.output_dir = out;
  // No slugs on the command line means all products.
  r.products = only.empty() ? products : only;
  r.model = ModelId::Hrrr;
  r.render_option = 1;
  r.contour_mode = 1;
  ::setenv("SKARVEL_DERIVED_RENDER_THREADS", threads, 1);
  // The clock starts after the synthetic grids are built. The thread count is put in the
  // environment before the render call, as the request carries no such setting.
  const auto t0 = std::chrono::steady_clock::now();
  // The projection given here must match the constants in lambert, which produced the coordinates
  // of the grid.
  auto done = render_derived_from_store(r, 0, *grid, LambertConformal{38.5, 38.5, -97.5}, stored, winds, {});
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  std::printf("%.3f %zu %.0f\n", secs, done->size(), peak_rss_mib());
  return 0;
}

// Builds a synthetic surface and sounding for nx x ny columns and times the heavy grids computed
// from them.
int heavy(std::size_t nx, std::size_t ny) {
  SurfaceFields s;
  s.nx = nx;
  s.ny = ny;
  const std::size_t n = nx * ny;
  s.psfc_pa.assign(n, 100500.0);
  s.orog_m.assign(n, 0.0);
  s.t2_k.assign(n, 303.0);
  // The mixing ratio is taken at 1005 hPa, the same pressure as the 100500 Pa set above, so the
  // two must be changed together.
  s.q2_kgkg.assign(n, mixing_ratio_from_dewpoint_k(1005.0, 295.0));
  s.u10_ms.assign(n, 3.0);
  s.v10_ms.assign(n, 6.0);
  PressureFields p;
  // Gives 37 levels from 1000 down to 100 hPa. Steps of 25 are exact in a double, so the last
  // level is included.
  for (double level = 1000.0; level >= 100.0; level -= 25.0) p.pressure_levels_hpa.push_back(level);
  for (double level : p.pressure_levels_hpa) {
    // Height from pressure by the standard-atmosphere formula: 1013.25 hPa gives 0 m and 500 hPa
    // about 5575 m.
    const double z = 44330.8 * (1.0 - std::pow(level / 1013.25, 0.190263));
    // Temperature falls 7 degrees per km from 28 and is held at -60 higher up; at 500 hPa it is
    // about -11.
    const double t = std::max(28.0 - 7.0e-3 * z, -60.0);
    // The minimum keeps the dew point from exceeding the temperature, and air above 3000 m is 10
    // degrees drier. At 500 hPa this gives about -22.
    const double td = std::min(t, 21.0 - 6.0e-3 * z) - (z > 3000.0 ? 10.0 : 0.0);
    // All columns of a level are appended before the next level, so column c of level k sits at k
    // * n + c. The wave of up to half a degree is added to temperature and dew point alike, so
    // columns differ while the gap between the two stays the same.
    for (std::size_t c = 0; c < n; ++c) {
      const double w = 0.5 * std::sin(static_cast<double>(c) / 50.0);
      p.temperature_c_3d.push_back(t + w);
      p.qvapor_kgkg_3d.push_back(mixing_ratio_from_dewpoint_k(level, td + 273.15 + w));
      p.u_ms_3d.push_back(2.0 + 3.0e-3 * z);
      p.v_ms_3d.push_back(5.0 + 1.0e-3 * z);
      p.gh_m_3d.push_back(z);
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto g = compute_store_heavy_grids(s, p);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!g) {
    std::fprintf(stderr, "%s\n", g.error().c_str());
    return 1;
  }
  std::printf("%.3f %.0f\n", secs, static_cast<double>(n) / secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  // Slugs start at the fifth argument. With exactly four arguments the range is empty, which
  // render_products takes as all products.
  if (cmd == "render" && argc >= 4)
    return render_products(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  if (cmd == "heavy" && argc == 4) return heavy(std::stoul(argv[2]), std::stoul(argv[3]));
  std::fprintf(stderr, "usage: bench_products_derived render OUT_DIR THREADS [SLUG...] | heavy NX NY\n");
  return 2;
}
