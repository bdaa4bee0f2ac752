// Times fixed-grid navigation of one granule's whole grid on one thread:
// navigation_bench GRANULE REPEAT. Prints the pixel count and the median
// seconds of REPEAT runs into reused planes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sk_sat/abi/granule.hpp"
#include "sk_sat/navigation/fixed_grid.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: navigation_bench GRANULE REPEAT\n");
    return 2;
  }
  auto g = sk_sat::open_abi_granule(argv[1]);
  if (!g) {
    std::fprintf(stderr, "%s\n", g.error().text.c_str());
    return 1;
  }
  const int repeat = std::max(1, std::atoi(argv[2]));
  std::vector<float> lat(g->nx * g->ny);
  std::vector<float> lon(lat.size());
  std::vector<double> seconds;
  for (int i = 0; i <= repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sk_sat::fixed_grid_to_latlon_into(g->x_scan_rad, g->y_scan_rad, g->projection, lat, lon);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (i > 0) seconds.push_back(took.count());  // the first run warms up
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%zu %.6f\n", lat.size(), seconds[seconds.size() / 2]);
  return 0;
}
