// NIMBRA_MAPPED_ENGINE_THREADS bounds every thread a NetCDF-4 read starts,
// the engine pool's and the HDF5 reader's chunk decoding together: N worker
// threads while the calling thread waits. Each case runs in a fresh
// process (the worker count is fixed on first use) and counts the threads
// that appear in /proc/self/task while a large chunked variable is read.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "mapped_engine/netcdf/source.hpp"
#include "par/pool.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// 8 MiB of float64 in 16 deflated chunks: large enough for a parallel chunk
// decode when nothing bounds it.
constexpr const char* kChunkedVariable = R"PY(
import sys
import numpy as np
import netCDF4
path = open(sys.argv[1]).read().strip()
ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
ds.createDimension('y', 1024)
ds.createDimension('x', 1024)
v = ds.createVariable('big', 'f8', ('y', 'x'), zlib=True, complevel=1, chunksizes=(256, 256))
v.units = 'm'
v[:] = np.arange(1024 * 1024, dtype='f8').reshape(1024, 1024) % 977.0
ds.close()
print('ok')
)PY";

std::set<long> task_ids() {
  std::set<long> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    out.insert(std::strtol(e.path().filename().c_str(), nullptr, 10));
  return out;
}

// The number of threads, other than the caller and the observer itself,
// that exist at some moment while f runs.
int threads_started_during(const std::function<void()>& f) {
  const auto before = task_ids();
  std::atomic<bool> done = false;
  std::atomic<long> observer = 0;
  std::set<long> seen;
  std::thread watch([&] {
    observer = static_cast<long>(syscall(SYS_gettid));
    while (!done) {
      const auto now = task_ids();
      seen.insert(now.begin(), now.end());
    }
  });
  while (observer == 0) std::this_thread::yield();
  f();
  done = true;
  watch.join();
  int started = 0;
  for (const long id : seen)
    if (!before.contains(id) && id != observer) ++started;
  return started;
}

// Opens the file as the engine does and reads the variable whole, with the
// worker count from `threads`; exits with the number of threads started.
[[noreturn]] void read_with_engine_threads(const std::string& path, const char* threads) {
  setenv("NIMBRA_MAPPED_ENGINE_THREADS", threads, 1);
  int started = 0;
  bool ok = false;
  started = threads_started_during([&] {
    auto variables = open_netcdf_input(path);
    if (!variables) return;
    for (const auto& v : *variables)
      if (v.name == "big") ok = read_variable_values(v).has_value();
  });
  std::_Exit(ok ? std::min(started, 100) : 101);
}

// The engine's N workers are all the threads a read starts: the caller
// waits while they work, the pool's tasks and the chunk decode's together.
TEST(WorkerThreads, EngineThreadsBoundEveryThreadAReadStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const auto path = (dir.path() / "big.nc").string();
  ASSERT_EQ(run_python(dir, kChunkedVariable, path), "ok\n");
  const auto at_most = [](int n) {
    return [n](int status) { return WIFEXITED(status) && WEXITSTATUS(status) <= n; };
  };
  EXPECT_EXIT(read_with_engine_threads(path, "1"), at_most(1), "");
  EXPECT_EXIT(read_with_engine_threads(path, " +1 "), at_most(1), "");
  if (par::available_parallelism() < 2) GTEST_SKIP() << "one CPU: no parallel decode to bound";
  // With three workers the read does start threads (the observer sees
  // them), but no more than three.
  EXPECT_EXIT(
      read_with_engine_threads(path, "3"),
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) >= 1 && WEXITSTATUS(status) <= 3; }, "");
}

}  // namespace
}  // namespace mapped_engine
