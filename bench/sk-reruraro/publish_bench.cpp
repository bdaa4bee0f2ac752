// Publishing a staged run (validation, journals, two directory renames and
// the flushes) against copying the same tree with `cp -a` and moving it
// into place with `mv` on the same disk.
// Usage: publish_bench DIR [HOURS] [NX] [NY]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/num.hpp"
#include "sk_reruraro/publish/staging.hpp"
#include "sk_store/write_hour.hpp"
#include "skarvel/grid.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Compares publishing with a shell copy in two rounds, each with its own publisher whose staging
// root `stage` fills with hourly files. Both rounds use the same model and run names, so the
// untimed publish of the first leaves a run for the second to replace. In the second round the
// staged tree is copied before it is published, because publishing renames directories and the
// copy needs the tree still in its staging place.
constexpr const char* kModel = "wrf";
constexpr const char* kRun = "bench_science_v1";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Writes one file per hour with four synthetic fields and stops at the first failure with a
// message. The hour is passed on as 16 bits, so hours must not exceed 65536.
bool stage(const fs::path& store, int hours, std::size_t nx, std::size_t ny) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      // Rows are 0.03 degrees apart, as are columns. At the default size latitude runs from 20 to
      // 51.74 and longitude from -130 to -76.06.
      lat[y * nx + x] = 20.0f + 0.03f * static_cast<float>(y);
      lon[y * nx + x] = -130.0f + 0.03f * static_cast<float>(x);
    }
  }
  const auto grid = skarvel::LatLonGrid::create(skarvel::GridShape{nx, ny}, std::move(lat), std::move(lon)).value();
  std::vector<std::vector<float>> planes(4, std::vector<float>(nx * ny));
  const char* names[] = {"temperature_2m", "dewpoint_2m", "u_10m", "v_10m"};
  for (int h = 0; h < hours; ++h) {
    for (std::size_t k = 0; k < planes.size(); ++k) {
      for (std::size_t i = 0; i < nx * ny; ++i) {
        // The field number shifts the base and the hour shifts the phase, so hours differ in
        // content: field 2 at point 0 of hour 0 is 272.
        planes[k][i] =
            270.0f + static_cast<float>(k) + std::sin(0.001f * static_cast<float>(i) + static_cast<float>(h));
      }
    }
    std::vector<sk_store::DerivedFieldInput> d;
    for (std::size_t k = 0; k < planes.size(); ++k) d.push_back({names[k], "K", planes[k]});
    auto w = sk_store::write_hour_from_grid_with_derived(store, kModel, kRun, static_cast<std::uint16_t>(h), grid,
                                                         std::nullopt, {}, d, {}, "bench", 1'700'000'000);
    if (!w) {
      std::fprintf(stderr, "stage: %s\n", w.error().message().c_str());
      return false;
    }
  }
  return true;
}

// A result of 0 means the command succeeded; for a chain joined with && that means every step did.
int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: publish_bench DIR [HOURS] [NX] [NY]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int hours = argc > 2 ? std::atoi(argv[2]) : 49;
  const std::size_t nx = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1799;
  const std::size_t ny = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1059;
  // DIR belongs to the benchmark: whatever it holds is deleted here, and the directory itself is
  // removed at the end.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // canonical needs an existing path, so the directory is created first.
  const fs::path store = fs::canonical(dir);

  // An existing run, so that publishing takes both renames.
  for (int round = 0; round < 2; ++round) {
    auto p = sk_reruraro::RunStagingPublisher::create(store, kModel, kRun);
    if (!p) {
      std::fprintf(stderr, "%s\n", p.error().c_str());
      return 1;
    }
    const auto t_stage = Clock::now();
    if (!stage(p->staging_store_root(), hours, nx, ny)) return 1;
    const double staged_s = seconds_since(t_stage);
    if (round == 0) {
      if (auto r = p->publish(); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
      }
      continue;
    }
    // The peer: cp -a of the staged tree plus mv into the final model directory.
    const fs::path copy_tmp = store / ".bench-copy";
    // mv does not create parent directories, so the model directory must already be there from the
    // first round.
    const fs::path copy_final = store / kModel / "bench_copy";
    // Writes out the data left by staging, so that the copy is not charged for it.
    shell("sync");
    const auto t_cp = Clock::now();
    // The closing sync -f counts the flush to disk in the copy's time, as publishing includes its
    // own flushes.
    if (shell("cp -a '" + p->staged_run_dir().string() + "' '" + copy_tmp.string() + "' && mv '" + copy_tmp.string() +
              "' '" + copy_final.string() + "' && sync -f '" + copy_final.string() + "'") != 0) {
      return 1;
    }
    const double cp_s = seconds_since(t_cp);
    // Keeps the copy's leftover writes out of the publish time.
    shell("sync");
    // Markers for a traced run: the syscalls between them belong to publishing.
    (void)::access("/tessor-publish-bench-begin", F_OK);
    const auto t_pub = Clock::now();
    // The result is checked only after the clock is read, which keeps error handling out of the
    // measurement.
    auto published = p->publish();
    const double pub_s = seconds_since(t_pub);
    (void)::access("/tessor-publish-bench-end", F_OK);
    if (auto& r = published; !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    std::printf("hours %d grid %zux%zu staging %s s\n", hours, nx, ny, base::num::fixed(staged_s, 2).c_str());
    // A ratio below 1 means publishing was faster: 0.5 s against 2 s prints 0.250.
    std::printf("publish %s s, cp -a + mv + sync %s s, ratio %s\n", base::num::fixed(pub_s, 3).c_str(),
                base::num::fixed(cp_s, 3).c_str(), base::num::fixed(pub_s / cp_s, 3).c_str());
  }
  fs::remove_all(dir);
  return 0;
}
