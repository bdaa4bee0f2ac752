// The contour engine on the benchmark field (make_field.py): 20 line levels
// and 20 filled bands, the same as bench_contourpy.py asks of contourpy.
// Prints "lines_ms filled_ms cold_filled_ms": the best of REPS runs, and
// the first filled run. The heap keeps its pages between runs, as in a
// renderer that draws many products; the first run pays for fresh pages.
//   bench_render_contour FIELD [REPS]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "skarvel_contour/engine.hpp"

using namespace skarvel::contour;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_render_contour FIELD [REPS]\n");
    return 2;
  }
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  std::ifstream in(argv[1], std::ios::binary);
  double shape[2] = {0, 0};
  in.read(reinterpret_cast<char*>(shape), sizeof shape);
  const auto nx = static_cast<std::size_t>(shape[0]);
  const auto ny = static_cast<std::size_t>(shape[1]);
  if (nx < 2 || ny < 2 || nx > 100000 || ny > 100000) return 1;
  std::vector<double> x(nx), y(ny), z(nx * ny);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(nx * sizeof(double)));
  in.read(reinterpret_cast<char*>(y.data()), static_cast<std::streamsize>(ny * sizeof(double)));
  in.read(reinterpret_cast<char*>(z.data()), static_cast<std::streamsize>(nx * ny * sizeof(double)));
  if (!in) return 1;
  auto grid = new_rectilinear_grid(x, y);
  if (!grid) return 1;
  auto field = new_grid_field(std::move(*grid), z);
  if (!field) return 1;
  std::vector<double> thresholds, levels;
  for (int i = 0; i <= 20; ++i) thresholds.push_back(-24.0 + 48.0 * i / 20.0);
  for (int i = 0; i < 20; ++i) levels.push_back(-22.8 + 45.6 * i / 19.0);
  auto bins = validate_contour_bins(thresholds, Extend::Neither);
  if (!bins) return 1;
  double best_lines = 1e300, best_filled = 1e300, cold_filled = 0.0;
  std::size_t sink = 0;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto lines = contour_lines(*field, levels);
    auto t1 = std::chrono::steady_clock::now();
    auto filled = filled_contours(*field, *bins);
    auto t2 = std::chrono::steady_clock::now();
    sink += lines.size() + filled.polygons.size();
    best_lines = std::min(best_lines, std::chrono::duration<double, std::milli>(t1 - t0).count());
    const double filled_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
    if (r == 0) cold_filled = filled_ms;
    best_filled = std::min(best_filled, filled_ms);
  }
  std::printf("%.1f %.1f %.1f\n", best_lines, best_filled, cold_filled);
  return sink == 0 ? 1 : 0;
}
