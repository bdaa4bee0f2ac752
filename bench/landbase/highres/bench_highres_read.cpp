// Times whole-raster GeoTIFF reads: prints the best of R wall-clock seconds
// and the sum of the values (so the read cannot be skipped).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "landbase/raster.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bench_highres_read file.tif repeats\n", stderr);
    return 2;
  }
  const int repeats = std::atoi(argv[2]);
  double best = 1e300, sum = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = landbase::read_geotiff_raster(argv[1], std::nullopt, std::nullopt, 1.0);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      std::fputs(r.error().message().c_str(), stderr);
      return 1;
    }
    sum = 0;
    for (double v : r->values)
      if (!std::isnan(v)) sum += v;
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  std::printf("%.6f %.17g\n", best, sum);
  return 0;
}
