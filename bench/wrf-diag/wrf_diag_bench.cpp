// Seconds of the CAPE stacks and the entraining-CAPE rows of one wrfout time
// through getvar, with whatever CPUs the process may use (run_bench.sh runs
// it once on one CPU and once on all of them). Prints one line per step with
// its wall-clock seconds, the CPU seconds of all threads over the step (their
// ratio is the number of CPUs the step actually kept busy, which tells a
// loaded machine from poor scaling) and a SHA-256 of the result, so the two
// runs can be checked to agree. The first line also says how many CPUs the
// process could get at the start (a spin test), for a machine shared with
// other work.
//   wrf_diag_bench WRFOUT [--no-spin] [rows...]
// --no-spin leaves the spin test out (for instruction counts under
// valgrind, which a second of spinning would swamp).
// Default rows: sbcape mlcape mucape ecape, then ecape with the mixed-layer
// and most-unstable parcels. The shared inputs (pressure, temperature,
// moisture, heights, winds, 2 m fields) are read first and timed apart.
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/source_rev.hpp"
#include "morvent/cache.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/variables.hpp"
#include "par/pool.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds of the whole process (all its threads).
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::string digest(const std::vector<double>& v) {
  return base::sha256::hex(std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double)));
}

// CPUs this process can actually get now: as many spinning threads as the
// pool has, for one second, CPU seconds over wall seconds. On a machine
// shared with other work this is the ceiling for "CPUs busy" below.
double cpus_available(std::size_t threads) {
  std::atomic<bool> stop{false};
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = process_cpu_seconds();
  {
    std::vector<std::jthread> spinners;
    for (std::size_t i = 0; i < threads; ++i) {
      spinners.emplace_back([&stop] {
        volatile double x = 0.0;
        while (!stop.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 10000; ++k) x = x + 1.0;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
  }
  return (process_cpu_seconds() - c0) / seconds_since(t0);
}

struct Step {
  std::string row;
  std::string parcel;  // empty: the row's default
};

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // one line per step, also through a pipe
  if (argc < 2) {
    std::fprintf(stderr, "usage: wrf_diag_bench WRFOUT [rows...]\n");
    return 2;
  }
  auto opened = morvent::WrfFile::open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const morvent::WrfFile& f = **opened;
  std::vector<Step> steps;
  bool spin = true;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-spin") {
      spin = false;
      continue;
    }
    const auto colon = a.find(':');
    if (colon == std::string::npos)
      steps.push_back({a, ""});
    else
      steps.push_back({a.substr(0, colon), a.substr(colon + 1)});
  }
  if (steps.empty()) {
    steps = {{"sbcape", ""}, {"mlcape", ""}, {"mucape", ""}, {"ecape", ""}, {"ecape", "ml"}, {"ecape", "mu"}};
  }
  const std::size_t width = morvent::met::composite::default_pool().width();
  std::printf("grid %llu x %llu x %llu, pool width %zu, CPUs available %.2f\n", static_cast<unsigned long long>(f.nx),
              static_cast<unsigned long long>(f.ny), static_cast<unsigned long long>(f.nz), width,
              spin ? cpus_available(width) : 0.0);

  const auto t_in = std::chrono::steady_clock::now();
  const double c_in = process_cpu_seconds();
  morvent::prepare_cache_for_time(f, 0);
  using Getter = morvent::WrfResult<morvent::SharedField> (*)(const morvent::WrfFile&, std::uint64_t);
  const Getter getters[] = {morvent::wrf_get_pressure, morvent::wrf_get_pressure_hpa, morvent::wrf_get_temp,
                            morvent::wrf_get_temp_c,   morvent::wrf_get_qvapor,       morvent::wrf_get_height_agl,
                            morvent::wrf_get_psfc,     morvent::wrf_get_t2,           morvent::wrf_get_q2,
                            morvent::wrf_get_u_destag, morvent::wrf_get_v_destag,     morvent::wrf_get_u10,
                            morvent::wrf_get_v10,      morvent::wrf_get_sinalpha,     morvent::wrf_get_cosalpha};
  for (Getter g : getters) {
    if (!g(f, 0)) {
      std::fprintf(stderr, "an input field cannot be read\n");
      return 1;
    }
  }
  std::printf("%-22s wall %9.3f s  cpu %9.3f s\n", "inputs", seconds_since(t_in), process_cpu_seconds() - c_in);

  double total = 0.0, total_cpu = 0.0;
  for (const Step& s : steps) {
    morvent::ComputeOpts opts;
    if (!s.parcel.empty()) opts.parcel_type = s.parcel;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu_seconds();
    auto v = morvent::getvar(f, s.row, 0, opts);
    const double secs = seconds_since(t0), cpu = process_cpu_seconds() - c0;
    if (!v) {
      std::fprintf(stderr, "%s failed\n", s.row.c_str());
      return 1;
    }
    total += secs;
    total_cpu += cpu;
    const std::string label = s.parcel.empty() ? s.row : s.row + ":" + s.parcel;
    std::printf("%-22s wall %9.3f s  cpu %9.3f s  sha256 %s\n", label.c_str(), secs, cpu, digest(v->data).c_str());
  }
  std::printf("%-22s wall %9.3f s  cpu %9.3f s\n", "total", total, total_cpu);
  return 0;
}
