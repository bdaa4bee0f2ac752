// Timing helpers of the controller's benchmarks: median wall and CPU
// milliseconds of repeated runs, and writing an output for comparison.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace tessor_tui_bench {

inline double cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

// Median wall and CPU milliseconds of f (CPU time shows less of the load of
// a shared machine).
template <class F>
Timing median_ms(int repeat, F&& f) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int i = 0; i < repeat; ++i) {
    const auto t = std::chrono::steady_clock::now();
    const double c = cpu_ms();
    f();
    cpu.push_back(cpu_ms() - c);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return Timing{wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

inline void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace tessor_tui_bench
