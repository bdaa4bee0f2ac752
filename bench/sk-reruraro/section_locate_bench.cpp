// Placing the sample points of a 2000 km section line on a 1799 x 1059
// curvilinear grid: the walking locator against the full scan of every cell
// (the peer), with a check that both give the same answer.
//   section_locate_bench [points_scanned]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sk_reruraro/sections/section.hpp"
#include "sk_reruraro/sections/products.hpp"
#include "skarvel_cross_section/path.hpp"

int main(int argc, char** argv) {
  const std::uint64_t nx = 1799, ny = 1059;
  // A gently curved 3 km grid over the continental United States.
  std::vector<double> lat(nx * ny), lon(nx * ny);
  for (std::uint64_t j = 0; j < ny; ++j) {
    for (std::uint64_t i = 0; i < nx; ++i) {
      const double x = static_cast<double>(i) - 899.0, y = static_cast<double>(j);
      lat[j * nx + i] = 21.1 + 0.02698 * y - 1.1e-6 * x * x;
      lon[j * nx + i] = -97.5 + x * 0.02698 / std::cos((21.1 + 0.02698 * y) * M_PI / 180.0);
    }
  }
  const auto start = sk_reruraro::section_point(33.0, -110.0).value();
  const auto end = sk_reruraro::destination_point(33.0, -110.0, 60.0, 2000.0).value();
  const double km = sk_reruraro::section_length_km(start, end);
  const auto count = static_cast<std::uint64_t>(std::ceil(km / 1.5) + 1.0);
  auto path = skarvel::section::new_section_path({{start.lat, start.lon}, {end.lat, end.lon}}).value();
  const auto samples = skarvel::section::sample_path_evenly(path, count).value().points;
  const std::size_t scanned = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60;

  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  sk_reruraro::SectionLocator locator(lat, lon, nx, ny);
  std::vector<sk_reruraro::PointWeights> walked;
  for (const auto& p : samples) walked.push_back(locator.locate(p.lat, p.lon));
  const double walk_s = std::chrono::duration<double>(Clock::now() - t0).count();

  t0 = Clock::now();
  std::size_t same = 0, n = 0;
  for (std::size_t k = 0; k < samples.size() && n < scanned; k += samples.size() / scanned + 1, ++n) {
    const auto w = sk_reruraro::locate_section_point(lat, lon, nx, ny, samples[k].lat, samples[k].lon);
    same += w.inside == walked[k].inside && w.fi == walked[k].fi && w.fj == walked[k].fj;
  }
  const double scan_s = std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(n) *
                        static_cast<double>(samples.size());
  std::printf("points=%zu walk_s=%.4f full_scan_s=%.3f (from %zu points) ratio=%.1f same=%zu/%zu\n", samples.size(),
              walk_s, scan_s, n, scan_s / walk_s, same, n);
  return same == n ? 0 : 1;
}
