// Damaged files are refused with an error value, never a crash: random byte
// changes, truncations and extensions of valid store files.
#include <gtest/gtest.h>

#include <random>

#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/manifest.hpp"
#include "sk_store/write_hour.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

// Writes one valid run, then feeds 400 damaged copies of each of its files to the readers. Results
// are mostly ignored: a crash is the failure being looked for.
TEST(Corruption, DamagedFilesNeverCrashTheReaders) {
  testing::TempDir dir;
  const std::size_t nx = 40, ny = 30;
  const auto grid = testing::make_grid(nx, ny);
  const auto plane = testing::make_plane(nx, ny, 1.0f);
  std::vector<float> holes = plane;
  // One NaN puts missing values into a plane and a volume level, so those paths are damaged too.
  holes[7] = NAN;
  const DerivedFieldInput d[] = {{"a", "K", plane}, {"b", "K", holes}};
  PressureVolumeInput vol;
  vol.name = "v";
  vol.selector_template = json::Value("t");
  vol.levels = {{850, plane}, {500, holes}};
  auto w = write_hour_from_grid_with_derived(dir.path(), "m", "r", 0, grid, skarvel::Mercator{1, 2}, {}, d,
                                             std::span(&vol, 1), "b", 0);
  ASSERT_TRUE(w) << w.error().message();
  const auto run_dir = dir.path() / "m" / "r";
  const auto hour = testing::read_bytes(run_dir / "f000.sks");
  const auto gridf = testing::read_bytes(run_dir / "grid.skg");
  const auto manifest = testing::read_bytes(run_dir / "run.json");
  // The fixed seed repeats the same damage on each run, so a crash can be reproduced.
  std::mt19937 rng(7);
  const auto path = dir.path() / "x";
  // Takes the bytes by value, leaving the valid original untouched for the next round.
  auto mutate = [&](std::vector<std::byte> f) {
    std::uniform_int_distribution<int> kind(0, 3);
    switch (kind(rng)) {
      case 0:
      case 1: {
        // Overwrites 1 to 4 bytes. This kind has two of the four cases, so it comes up about half
        // the time.
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) f[rng() % f.size()] = static_cast<std::byte>(rng());
        break;
      }
      case 2:
        // The new length is 0 to size - 1, so the file always gets shorter and may become empty.
        f.resize(rng() % f.size());
        break;
      default:
        f.insert(f.end(), 1 + rng() % 100, static_cast<std::byte>(rng()));
        break;
    }
    return f;
  };
  int opened = 0;
  for (int i = 0; i < 400; ++i) {
    testing::write_bytes(path, mutate(hour));
    // The option alternates between rounds so that both settings meet damaged files.
    auto r = HourReader::open(path, HourOpenOptions{i % 2 == 0});
    if (r) {
      ++opened;
      for (const auto& v : r->meta().variables) {
        (void)r->read_full_2d(v.name);
        (void)r->read_full_3d(v.name);
        (void)r->read_profile_3d(v.name, 3, 4);
      }
    }
    testing::write_bytes(path, mutate(gridf));
    (void)GridFile::open(path);
    testing::write_bytes(path, mutate(manifest));
    (void)SksRunManifest::load_bounded(path);
  }
  // Without a single opened file, the read calls above would never have run.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace sk_store
