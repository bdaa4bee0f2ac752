// Renders direct products of one synthetic 1799 x 1059 Lambert hour (fields
// in memory, shaped like a CONUS run) with the parallel direct renderer and
// prints: seconds, frame builds, peak RSS in MiB.
//   bench_products_direct OUT_DIR THREADS SLUG...
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "skarvel/products/direct_render.hpp"

using namespace skarvel;
using namespace skarvel::products;

namespace {

// Both vectors run row by row, so cell (i, j) sits at index j * nx + i, the same layout main uses
// for the field values.
struct Grid {
  std::vector<float> lat, lon;
};

// Walks a regular 3000 m mesh on the projection plane and inverts the spherical Lambert conformal
// projection at each point, giving latitude and longitude in degrees.
Grid lambert(std::size_t nx, std::size_t ny) {
  constexpr double R = 6371229.0, d = std::numbers::pi / 180.0;
  const double p1 = 38.5 * d, p0 = 38.5 * d;
  // With a single standard parallel the cone constant is just its sine, about 0.6225. Two
  // different parallels would need the longer logarithmic formula.
  const double n = std::sin(p1);
  const double F = std::cos(p1) * std::pow(std::tan(std::numbers::pi / 4 + p1 / 2), n) / n;
  const double rho0 = F / std::pow(std::tan(std::numbers::pi / 4 + p0 / 2), n);
  Grid g;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      // Plane coordinates are divided by the sphere radius to match F and rho0. The offsets centre
      // the mesh: i = 899 gives x = 0 and j = 529 gives y = 0, which is 38.5 N, 97.5 W.
      const double x = (-2697000.0 + 3000.0 * static_cast<double>(i)) / R;
      const double y = (-1587000.0 + 3000.0 * static_cast<double>(j)) / R;
      const double rho = std::sqrt(x * x + (rho0 - y) * (rho0 - y));
      const double theta = std::atan2(x, rho0 - y);
      g.lat.push_back(static_cast<float>((2 * std::atan(std::pow(F / rho, 1 / n)) - std::numbers::pi / 2) / d));
      g.lon.push_back(static_cast<float>(-97.5 + theta / n / d));
    }
  return g;
}

// A plausible value pattern for a field of the given native units.
float value(std::string_view units, CanonicalField f, std::size_t i, std::size_t j) {
  // Both waves stay within -1 and 1, which bounds the branches below. Kelvin values, for example,
  // lie between 267 and 303.
  const double a = std::sin(static_cast<double>(i) / 170.0) * std::cos(static_cast<double>(j) / 130.0);
  const double b = std::sin(static_cast<double>(i + 2 * j) / 90.0);
  if (units == "K") return static_cast<float>(285.0 + 15.0 * a + 3.0 * b);
  if (units == "Pa")
    return static_cast<float>(f == CanonicalField::Pressure ? 95000.0 + 4000.0 * a : 101300.0 + 1500.0 * a);
  if (units == "gpm" || units == "m") return static_cast<float>(5640.0 + 120.0 * a);
  if (units == "m s-1" || units == "m/s") return static_cast<float>(12.0 * a + 4.0 * b);
  // The product of the waves is negative over large areas, so it is cut at zero there and the
  // echoes form separate patches.
  if (units == "dBZ") return static_cast<float>(std::max(0.0, 60.0 * a * b));
  if (units == "%") return static_cast<float>(50.0 + 50.0 * a);
  return static_cast<float>(10.0 * (a + 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_products_direct OUT_DIR THREADS SLUG...\n");
    return 2;
  }
  const std::size_t nx = 1799, ny = 1059;
  std::vector<std::string> slugs(argv + 3, argv + argc);
  auto plans = require_plot_recipe(slugs, ModelId::Hrrr);
  if (!plans) {
    std::fprintf(stderr, "%s\n", plans.error().message().c_str());
    return 1;
  }
  const Grid g = lambert(nx, ny);
  LoadedFields fields;
  auto add = [&](const FieldSelector& s) {
    // Products share selectors, so a plane already present is kept and its 1.9 million values are
    // not computed again.
    if (fields.contains(s)) return;
    std::vector<float> v(nx * ny);
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t i = 0; i < nx; ++i) v[j * nx + i] = value(s.native_units(), s.field, i, j);
    auto grid = LatLonGrid::create(*GridShape::create(nx, ny), g.lat, g.lon);
    auto f = SelectedField2D::create(s, s.native_units(), std::move(*grid), std::move(v));
    // Must agree with the parallel and central meridian used in lambert(), since the coordinates
    // were made from them.
    f->projection = LambertConformal{38.5, 38.5, -97.5};
    fields.emplace(s, std::move(*f));
  };
  for (const auto& p : *plans) {
    for (const FieldSelector& s : models::plan_selectors(p.plan)) add(s);
    // A recipe may lack a contour or barb layer, or have one without a selector; both are tested
    // before the selector is read.
    for (const auto* rf : {&p.recipe->contour, &p.recipe->barb_u, &p.recipe->barb_v})
      if (*rf && (*rf)->selector) add(*(*rf)->selector);
  }
  add(FieldSelector::surface(CanonicalField::Pressure));
  DirectRenderContext c;
  c.cycle_date = "20240601";
  c.domain_slug = "conus";
  c.domain_bounds = GeoBounds{-122.7, -72.3, 21.1, 47.9};
  c.output_folder = argv[1];
  c.model = ModelId::Hrrr;
  c.png_encoding = 1;
  const DirectRunSource run{0, SourceId::Aws};
  const auto truths = build_fetch_runtime_truths(c, run, *plans, "bench", "sk-store", "memory");
  RenderCaches caches;
  // Planes, plans and runtime truths are ready by now, so the clock covers the render call and not
  // the set-up.
  const auto t0 = std::chrono::steady_clock::now();
  auto done = render_direct_products_parallel(c, run, *plans, fields, truths, caches, {},
                                              static_cast<std::size_t>(std::stoul(argv[2])));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux reports ru_maxrss in KiB, hence the division. The peak belongs to the whole process,
  // input planes included. The last number is the count of finished products.
  std::printf("%.3f %zu %.0f %zu\n", secs, caches.frames.size(), static_cast<double>(ru.ru_maxrss) / 1024.0,
              done->size());
  return 0;
}
