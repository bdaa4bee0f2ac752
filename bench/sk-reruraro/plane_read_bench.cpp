// Opens the archive through the NetCDF access layer and reads every 2-D
// (Time, south_north, west_east) variable of record 0 through a PlaneSource,
// several times over with a fresh handle each; prints the best wall time and
// the peak resident set size.
// Usage: plane_read_bench PATH [RUNS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/source_rev.hpp"
#include "sk_reruraro/import/local_import.hpp"

int main(int argc, char** argv) {
  base::keep_source_rev();
  if (argc < 2) {
    std::fprintf(stderr, "usage: plane_read_bench PATH [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  double best = 1e300;
  std::size_t values = 0, planes = 0;
  double checksum = 0.0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto nc = velloq::open(argv[1]);
    if (!nc) {
      std::fprintf(stderr, "%s\n", nc.error().message().c_str());
      return 1;
    }
    auto vars = nc->variables();
    if (!vars) {
      std::fprintf(stderr, "%s\n", vars.error().message().c_str());
      return 1;
    }
    const auto source = sk_reruraro::PlaneSource::velloq_only(*nc, 0);
    values = planes = 0;
    for (const auto& v : *vars) {
      if (v.dimensions().size() != 3) continue;
      auto plane = sk_reruraro::read_first_2d(source, v.name());
      if (!plane) {
        std::fprintf(stderr, "%s: %s\n", v.name().c_str(), plane.error().message().c_str());
        return 1;
      }
      if (!*plane) continue;
      values += (*plane)->values.size();
      checksum += (*plane)->values[(*plane)->values.size() / 2];
      ++planes;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("PlaneSource: %.3f s for %zu planes, %zu values (checksum %.3f), peak RSS %.1f MiB\n", best, planes,
              values, checksum, static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
