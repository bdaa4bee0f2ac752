// A child process for the store tests: holds a run lock, or writes a series
// of hours into one run until it is stopped.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/source_rev.hpp"
#include "sk_store/run_lock.hpp"
#include "sk_store/write_hour.hpp"
#include "test_util.hpp"

using namespace sk_store;

namespace {

// Prints "held" once the lock is taken and keeps the lock object in scope for the given time; a
// failure prints the error and returns 1.
int hold_lock(const char* dir, int seconds) {
  auto lock = RunLock::acquire(dir, std::chrono::seconds(0));
  if (!lock) {
    std::printf("error %s\n", lock.error().message().c_str());
    return 1;
  }
  std::printf("held\n");
  // Output to a pipe is buffered, so without the flush a parent would not see the line until the
  // process ends.
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

// Writes slots first, first+step, ... (count hours, cycling through `slots`
// distinct slots when count is larger), printing each slot written.
int write_series(const char* root, const char* model, const char* run, int first, int step, int count, int slots) {
  const std::size_t nx = 300, ny = 200;
  const auto grid = sk_store::testing::make_grid(nx, ny);
  for (int i = 0; i < count; ++i) {
    // With first 0, step 2 and 5 slots the order is 0, 2, 4, 1, 3. The slot count must not be
    // zero, since it is a divisor.
    const int slot = (first + i * step) % slots;
    // Plane arguments depend on the slot alone, so writing a slot again uses the same inputs.
    const auto t2 = sk_store::testing::make_plane(nx, ny, static_cast<float>(slot));
    const auto u = sk_store::testing::make_plane(nx, ny, static_cast<float>(slot) + 0.5f);
    std::vector<std::vector<float>> planes;
    for (int l = 0; l < 5; ++l)
      planes.push_back(sk_store::testing::make_plane(nx, ny, static_cast<float>(slot * 10 + l)));
    DerivedFieldInput derived[] = {{"t2m", "K", t2}, {"u10", "m/s", u}};
    PressureVolumeInput vol;
    vol.name = "temperature_iso";
    vol.units = "K";
    vol.selector_template = json::Value("volume");
    const std::uint16_t hpa[] = {1000, 850, 700, 500, 250};
    for (int l = 0; l < 5; ++l) vol.levels.emplace_back(hpa[l], planes[static_cast<std::size_t>(l)]);
    HourWriteRequest rq;
    rq.store_root = root;
    rq.model = model;
    rq.run = run;
    rq.slot = static_cast<std::uint16_t>(slot);
    rq.grid = &grid;
    rq.derived = derived;
    rq.volumes = std::span(&vol, 1);
    rq.writer_build = "test-helper";
    // A fixed time keeps the clock out of the written hour.
    rq.written_unix = 1700000000;
    auto w = write_hour(rq);
    if (!w) {
      std::printf("error %s\n", w.error().message().c_str());
      std::fflush(stdout);
      return 1;
    }
    // The line is printed after write_hour has succeeded, so a parent that stops the process can
    // rely on the slots already reported.
    std::printf("wrote %d\n", slot);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  const std::string cmd = argc > 1 ? argv[1] : "";
  // argc includes the program name and the command, so two operands make 4 and seven make 9.
  if (cmd == "hold-lock" && argc == 4) return hold_lock(argv[2], std::atoi(argv[3]));
  if (cmd == "write-series" && argc == 9) {
    return write_series(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]),
                        std::atoi(argv[8]));
  }
  std::fprintf(stderr, "usage: hold-lock DIR SECONDS | write-series ROOT MODEL RUN FIRST STEP COUNT SLOTS\n");
  // Exit code 2 marks a bad command line, while 1 marks a failed lock or write.
  return 2;
}
