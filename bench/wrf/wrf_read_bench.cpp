// Opens a NetCDF-4 wrfout file and reads every 3-D variable of time 0,
// several times over with a fresh handle each; prints the best wall time.
// With --digests, then prints each variable's name and the SHA-256 of its
// values as little-endian f64 (read once more, outside the timed runs).
// Usage: wrf_read_bench PATH [RUNS] [--digests]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "base/source_rev.hpp"
#include "morvent/file.hpp"

namespace {

const char* const kCandidates[] = {"T",     "P",      "PB", "QVAPOR", "QCLOUD", "QRAIN", "QICE",
                                   "QSNOW", "QGRAUP", "PH", "PHB",    "W",      "U",     "V"};

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  if (argc < 2) {
    std::fprintf(stderr, "usage: wrf_read_bench PATH [RUNS] [--digests]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  double best = 1e300;
  std::size_t values = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto f = morvent::WrfFile::open(argv[1]);
    if (!f) {
      std::fprintf(stderr, "%s\n", f.error().message().c_str());
      return 1;
    }
    values = 0;
    for (const char* name : kCandidates) {
      auto shape = morvent::reader_var_shape(**f, name);
      if (!shape || shape->size() != 4) continue;
      auto v = morvent::read_var(**f, name, 0);
      if (!v) {
        std::fprintf(stderr, "%s: %s\n", name, v.error().message().c_str());
        return 1;
      }
      values += v->size();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
  }
  std::printf("morvent: %.3f s for %zu values\n", best, values);
  if (argc > 3 && std::strcmp(argv[3], "--digests") == 0) {
    auto f = morvent::WrfFile::open(argv[1]);
    if (!f) return 1;
    for (const char* name : kCandidates) {
      auto shape = morvent::reader_var_shape(**f, name);
      if (!shape || shape->size() != 4) continue;
      auto v = morvent::read_var(**f, name, 0);
      if (!v) return 1;
      // The values' bytes as they lie in memory: little-endian on the
      // machines this runs on.
      const auto bytes = std::as_bytes(std::span<const double>(*v));
      std::printf("%s %s\n", name, base::sha256::hex(bytes).c_str());
    }
  }
  return 0;
}
