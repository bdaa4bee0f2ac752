// Opens a NetCDF-4 wrfout file and reads every 3-D variable of time 0,
// several times over with a fresh handle each; prints the best wall time of
// a whole run (open and reads). Then prints the in-process read time of each
// variable (the median over the runs of its read_var call alone, the result
// freed outside it), the sum of those medians, and the busy CPUs of the
// timed reads (user + system CPU time over wall time, from getrusage).
// With --digests, then prints each variable's name and the SHA-256 of its
// values as little-endian f64 (read once more, outside the timed runs).
// Usage: wrf_read_bench PATH [RUNS] [--digests]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/num.hpp"
#include "base/hash/sha256.hpp"
#include "base/source_rev.hpp"
#include "morvent/file.hpp"

namespace {

const char* const kCandidates[] = {"T",     "P",      "PB", "QVAPOR", "QCLOUD", "QRAIN", "QICE",
                                   "QSNOW", "QGRAUP", "PH", "PHB",    "W",      "U",     "V"};
constexpr std::size_t kCandidateCount = sizeof kCandidates / sizeof kCandidates[0];

// User plus system CPU time of the process so far, in seconds.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string fixed(double v, int digits) { return base::num::fixed(v, digits); }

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
  // Per variable, the wall time of each run's read_var call.
  std::vector<std::vector<double>> reads(kCandidateCount);
  double read_wall = 0, read_cpu = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto f = morvent::WrfFile::open(argv[1]);
    if (!f) {
      std::fprintf(stderr, "%s\n", f.error().message().c_str());
      return 1;
    }
    values = 0;
    for (std::size_t k = 0; k < kCandidateCount; ++k) {
      const char* name = kCandidates[k];
      auto shape = morvent::reader_var_shape(**f, name);
      if (!shape || shape->size() != 4) continue;
      const double cpu0 = cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      auto v = morvent::read_var(**f, name, 0);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      read_cpu += cpu_seconds() - cpu0;
      read_wall += wall;
      if (!v) {
        std::fprintf(stderr, "%s: %s\n", name, v.error().message().c_str());
        return 1;
      }
      reads[k].push_back(wall);
      values += v->size();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
  }
  std::printf("morvent: %s s for %zu values\n", fixed(best, 3).c_str(), values);
  double sum = 0;
  std::string each;
  for (std::size_t k = 0; k < kCandidateCount; ++k) {
    if (reads[k].empty()) continue;
    const double m = median(reads[k]);
    sum += m;
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
    // " " + std::string(...).
    each.append(1, ' ');
    each.append(kCandidates[k]);
    each.append(1, '=');
    each.append(fixed(m * 1e3, 2));
  }
  std::printf("per-variable: sum=%s s busy_cpus=%s medians_ms:%s\n", fixed(sum, 4).c_str(),
              fixed(read_wall > 0 ? read_cpu / read_wall : 0.0, 2).c_str(), each.c_str());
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
