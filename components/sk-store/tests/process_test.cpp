// Several processes on one run: writers killed at random points, writers
// that must take turns, and a writer that finds the run locked.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "process_util.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/manifest.hpp"
#include "sk_store/write_hour.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

using namespace std::chrono_literals;

// Everything run.json lists must open and agree with it; returns its slots.
std::set<std::uint16_t> check_run(const std::filesystem::path& run_dir) {
  std::set<std::uint16_t> slots;
  // A writer killed before its first save leaves no run.json. That counts as a run without slots
  // and not as a failure.
  if (!std::filesystem::exists(run_dir / "run.json")) return slots;
  auto m = SksRunManifest::load_for_run(run_dir / "run.json", "gfs", "r1");
  EXPECT_TRUE(m) << m.error().message();
  // EXPECT plus an early return is used because ASSERT macros work only in functions that return
  // void.
  if (!m) return slots;
  auto grid = GridFile::open(run_dir / "grid.skg");
  EXPECT_TRUE(grid) << grid.error().message();
  if (!grid) return slots;
  EXPECT_TRUE(validate_grid(*m, grid->hash, grid->nx, grid->ny));
  for (const auto& [slot, e] : m->hours) {
    auto r = HourReader::open(run_dir / e.file);
    EXPECT_TRUE(r) << e.file << ": " << r.error().message();
    if (!r) continue;
    auto v = validate_hour_meta(*m, slot, r->meta());
    EXPECT_TRUE(v) << v.error().message();
    auto t2 = r->read_full_2d("t2m");
    EXPECT_TRUE(t2) << t2.error().message();
    if (t2) {
      // The plane is seeded by the slot number, so a file holding another slot's data would be
      // noticed. The 300x200 size has to match what the helper writes.
      EXPECT_EQ(*t2, testing::make_plane(300, 200, static_cast<float>(slot)));
    }
    EXPECT_TRUE(r->read_full_3d("temperature_iso"));
    slots.insert(slot);
  }
  return slots;
}

TEST(Processes, KilledWritersNeverBreakTheRun) {
  testing::TempDir dir;
  const auto run_dir = dir.path() / "gfs" / "r1";
  // The fixed seed repeats the same delays, but where a kill lands still depends on timing.
  std::mt19937 rng(20240501);
  std::uniform_int_distribution<int> delay_ms(0, 60);
  // Zero is included, so a kill may also come before the first hour is finished.
  std::uniform_int_distribution<int> hours_first(0, 3);
  std::set<std::uint16_t> seen;
  for (int iter = 0; iter < 6; ++iter) {
    auto child = testing::spawn_helper(
        {"write-series", dir.path().string(), "gfs", "r1", std::to_string(iter), "1", "100000", "6"});
    ASSERT_GT(child.pid, 0);
    // Let a few hours complete, then kill somewhere inside a later one.
    for (int k = hours_first(rng); k > 0; --k) ASSERT_TRUE(child.read_line().starts_with("wrote"));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    ::kill(child.pid, SIGKILL);
    // Reap the child first, so that it is certainly gone when the run is checked.
    child.wait();
    const auto now = check_run(run_dir);
    // A kill may cost the hour in progress, but a slot that was listed once must stay listed.
    for (auto s : seen) EXPECT_TRUE(now.count(s)) << "slot " << s << " disappeared after kill " << iter;
    seen = now;
  }
  // Without a single finished hour the checks above would have had nothing to examine.
  EXPECT_FALSE(seen.empty());
}

TEST(Processes, TwoWritersTakeTurns) {
  testing::TempDir dir;
  auto a = testing::spawn_helper({"write-series", dir.path().string(), "gfs", "r1", "0", "2", "5", "10"});
  auto b = testing::spawn_helper({"write-series", dir.path().string(), "gfs", "r1", "1", "2", "5", "10"});
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  // Both children are started before either is waited for, so they compete for the run.
  const int sa = a.wait(), sb = b.wait();
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  // Had the two not been serialised, run.json would have lost entries.
  EXPECT_EQ(check_run(dir.path() / "gfs" / "r1"), (std::set<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Processes, AWriterWaitsForTheHolder) {
  testing::TempDir dir;
  const auto run_dir = dir.path() / "gfs" / "r1";
  std::filesystem::create_directories(run_dir);
  auto holder = testing::spawn_helper({"hold-lock", run_dir.string(), "600"});
  // Wait until the lock is really taken; otherwise the first write_hour could get in before the
  // holder.
  ASSERT_EQ(holder.read_line(), "held");
  const auto grid = testing::make_grid(300, 200);
  const auto t2 = testing::make_plane(300, 200, 0.0f);
  const DerivedFieldInput d[] = {{"t2m", "K", t2}};
  HourWriteRequest rq;
  rq.store_root = dir.path();
  rq.model = "gfs";
  rq.run = "r1";
  rq.grid = &grid;
  rq.derived = d;
  // The holder is still alive when this runs out, so the first attempt has to fail, and the
  // message shows the wait as 0.3s.
  rq.lock_timeout = 300ms;
  auto refused = write_hour(rq);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "run directory locked: " + (run_dir / ".sk-lock").string() +
                " held by another writer after waiting 0.3s (a competing hour encode finishing is the normal case; "
                "check for another sk-store writer on this run dir)");
  // Kills the holder about 200 ms into the second attempt. The holder gets no chance to unlock, so
  // the lock must fall free with its process and the waiting writer must take it within its 10 s.
  std::thread killer([&] {
    std::this_thread::sleep_for(200ms);
    ::kill(holder.pid, SIGKILL);
  });
  rq.lock_timeout = 10s;
  auto ok = write_hour(rq);
  // Join before the ASSERT below can return: destroying a joinable std::thread terminates the
  // program.
  killer.join();
  holder.wait();
  ASSERT_TRUE(ok) << ok.error().message();
}

}  // namespace
}  // namespace sk_store
