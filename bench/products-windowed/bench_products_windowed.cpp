// Renders 20 windowed products of one synthetic 1799 x 1059 Lambert grid
// (values in memory, shaped like windowed CONUS statistics) with the windowed
// render and prints: seconds, peak RSS in MiB, product count.
//   bench_products_windowed OUT_DIR THREADS
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "skarvel/products/windowed.hpp"

using namespace skarvel;
using namespace skarvel::products;

namespace {

// Inverts the Lambert conformal projection over a 3000 m mesh, row by row with i running fastest.
// The values() planes use the same order, so the two must change together.
LatLonGrid lambert(std::size_t nx, std::size_t ny) {
  constexpr double R = 6371229.0, d = std::numbers::pi / 180.0;
  const double p1 = 38.5 * d, p0 = 38.5 * d;
  const double n = std::sin(p1);
  const double F = std::cos(p1) * std::pow(std::tan(std::numbers::pi / 4 + p1 / 2), n) / n;
  // As p0 equals p1, this reduces to cos(p1) / sin(p1), about 1.257 sphere radii from the cone's
  // apex to the 38.5 degree parallel.
  const double rho0 = F / std::pow(std::tan(std::numbers::pi / 4 + p0 / 2), n);
  std::vector<float> lat, lon;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      // The mesh is symmetric about the projection origin: x runs from -2697 km at i = 0 to +2697
      // km at i = 1798, and y from -1587 km to +1587 km.
      const double x = (-2697000.0 + 3000.0 * static_cast<double>(i)) / R;
      const double y = (-1587000.0 + 3000.0 * static_cast<double>(j)) / R;
      const double rho = std::sqrt(x * x + (rho0 - y) * (rho0 - y));
      const double theta = std::atan2(x, rho0 - y);
      // At the mesh centre rho equals rho0, the power undoes the one in rho0, and the result is
      // 38.5 degrees again.
      lat.push_back(static_cast<float>((2 * std::atan(std::pow(F / rho, 1 / n)) - std::numbers::pi / 2) / d));
      lon.push_back(static_cast<float>(-97.5 + theta / n / d));
    }
  return *LatLonGrid::create(*GridShape::create(nx, ny), std::move(lat), std::move(lon));
}

// The same pattern as the peer script, scaled into each product's scale.
std::vector<double> values(double lo, double hi, std::size_t nx, std::size_t ny) {
  std::vector<double> v(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double a = std::sin(static_cast<double>(i) / 170.0) * std::cos(static_cast<double>(j) / 130.0);
      const double b = std::sin(static_cast<double>(i + 2 * j) / 90.0);
      // The weights 0.35 and 0.15 add up to 0.5, so the bracket stays between 0 and 1 and the
      // value between lo and hi. With limits 5 and 60, a point where both waves are zero gets
      // 32.5.
      v[j * nx + i] = lo + (hi - lo) * (0.5 + 0.35 * a + 0.15 * b);
    }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_products_windowed OUT_DIR THREADS\n");
    return 2;
  }
  const std::size_t nx = 1799, ny = 1059;
  const LatLonGrid grid = lambert(nx, ny);
  struct P {
    const char* slug;
    double lo, hi;
  };
  // Each row gives the slug and the limits for values(). The range products have limits of their
  // own and are not the difference of the matching max and min planes.
  const P products[] = {
      {"qpf_1h", 0, 1},
      {"qpf_6h", 0, 3},
      {"qpf_12h", 0, 4},
      {"qpf_24h", 0, 6},
      {"qpf_total", 0, 8},
      {"uh_2to5km_1h_max", 0, 150},
      {"uh_2to5km_run_max", 0, 250},
      {"10m_wind_1h_max", 5, 60},
      {"10m_wind_run_max", 5, 70},
      {"2m_temp_0_24h_max", -10, 40},
      {"2m_temp_0_24h_min", -20, 25},
      {"2m_temp_0_24h_range", 0, 30},
      {"2m_rh_0_24h_max", 20, 100},
      {"2m_rh_0_24h_min", 5, 90},
      {"2m_rh_0_24h_range", 0, 80},
      {"2m_dewpoint_0_24h_max", -20, 28},
      {"2m_dewpoint_0_24h_min", -30, 22},
      {"2m_dewpoint_0_24h_range", 0, 25},
      {"2m_vpd_0_24h_max", 0, 40},
      {"2m_vpd_0_24h_range", 0, 30},
  };
  std::vector<WindowedField> fields;
  for (const P& p : products) {
    WindowedField f;
    f.slug = p.slug;
    f.units = "u";
    // Each plane is filled before the clock starts. Twenty planes of doubles take about 291 MiB,
    // which is part of the printed peak.
    f.values = values(p.lo, p.hi, nx, ny);
    f.hours = {1, 2, 3, 4, 5, 6};
    fields.push_back(std::move(f));
  }
  WindowedRenderRequest q;
  q.cycle_date = "20240601";
  q.domain_slug = "conus";
  q.bounds = GeoBounds{-122.7, -72.3, 21.1, 47.9};
  q.output_dir = argv[1];
  // Equals the last entry of the hours list given to each field above.
  q.forecast_hour = 6;
  q.png_encoding = 1;
  ::setenv("SKARVEL_RENDER_THREADS", argv[2], 1);
  // The thread setting has to be in the environment before the render call, so it is made just
  // ahead of the timed span.
  const auto t0 = std::chrono::steady_clock::now();
  // All fields go into one call, so the time is for the whole set. The projection repeats the
  // parallel and meridian used in lambert().
  auto done = render_windowed_product(q, 0, grid, LambertConformal{38.5, 38.5, -97.5}, fields);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 1;
  }
  // Setting the variable is enough, even to an empty string. The stage lines go to stderr, so
  // stdout keeps its single line of results.
  if (std::getenv("BENCH_STAGES") != nullptr) {
    for (const auto& o : *done) {
      const auto& t = o.render.timings;
      std::fprintf(
          stderr,
          "%s render %llu ms: values %llu domain %llu linework %llu prepare %llu map %llu encode %llu write %llu\n",
          windowed_product_slug(o.product).c_str(), static_cast<unsigned long long>(o.render_ms),
          static_cast<unsigned long long>(t.values_ms), static_cast<unsigned long long>(t.domain_ms),
          static_cast<unsigned long long>(t.linework_ms), static_cast<unsigned long long>(t.prepare_ms),
          static_cast<unsigned long long>(t.map_ms), static_cast<unsigned long long>(t.encode_ms),
          static_cast<unsigned long long>(o.render.write_ms));
    }
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives the peak in KiB; dividing by 1024 yields MiB.
  std::printf("%.3f %.0f %zu\n", secs, static_cast<double>(ru.ru_maxrss) / 1024.0, done->size());
  return 0;
}
