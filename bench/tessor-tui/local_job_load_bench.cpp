// Case local-job-load: runs one "go" job of the runtime stand-in to its end
// through the launcher, then times uncached loads of it and its snapshots.
//   local_job_load_bench DATA_DIR REPEAT
// Prints "job DIR", "events BYTES", "load WALL_MS CPU_MS" and
// "snapshot WALL_MS CPU_MS" (medians; uncached) and "cached WALL_MS CPU_MS"
// (snapshots whose progress part the 500 ms cache answers).
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/job/launch.hpp"
#include "tessor_tui/local_progress/job_documents.hpp"
#include "tessor_tui/local_progress/loader.hpp"

namespace fs = std::filesystem;
namespace lp = tessor_tui::local_progress;
namespace job = tessor_tui::job;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: local_job_load_bench DATA_DIR REPEAT\n");
    return 2;
  }
  const fs::path data = fs::absolute(argv[1]);
  const int repeat = std::stoi(argv[2]);
  const std::vector<std::string> args = {"storm.toml"};
  auto j = job::launch_local_job("/usr/bin/python3", "go", args, job::job_folder_path(data, job::new_job_token()),
                                 data / "work");
  if (!j) {
    std::fprintf(stderr, "cannot start the job: %s\n", j.error().c_str());
    return 1;
  }
  std::optional<std::int32_t> code;
  while (!code) {
    auto p = job::poll_local_job(*j, true);
    if (!p) {
      std::fprintf(stderr, "cannot poll the job: %s\n", p.error().c_str());
      return 1;
    }
    code = *p;
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (*code != 0) {
    std::fprintf(stderr, "the job failed with %d; see %s/job.log\n", *code, j->job_dir.c_str());
    return 1;
  }
  auto first = lp::load_local_job(j->job_dir, j->command);
  if (!first) {
    std::fprintf(stderr, "cannot load the job: %s\n", first.error().c_str());
    return 1;
  }
  const std::string* events = first->find("events_path") ? first->find("events_path")->as_string() : nullptr;
  std::printf("job %s\n", j->job_dir.c_str());
  std::printf("events %llu\n", events ? static_cast<unsigned long long>(fs::file_size(*events)) : 0ULL);

  bool ok = true;
  const auto load = tessor_tui_bench::median_ms(repeat, [&] { ok = lp::load_local_job(j->job_dir, j->command) && ok; });
  const lp::LocalJobView view{j->job_dir, "go", j->command, true, 0, false};
  const auto snapshot_of = [&](lp::LocalProgressCache& cache) {
    ok = lp::companion_local_job_snapshot(view, data / "work/storm-go", cache).find("progress_error") == nullptr && ok;
  };
  const auto snapshot = tessor_tui_bench::median_ms(repeat, [&] {
    lp::LocalProgressCache fresh;
    snapshot_of(fresh);
  });
  // The controller's own cache answers the progress part within 500 ms.
  lp::LocalProgressCache shared;
  const auto cached = tessor_tui_bench::median_ms(repeat, [&] { snapshot_of(shared); });
  if (!ok) {
    std::fprintf(stderr, "a timed load failed\n");
    return 1;
  }
  std::printf("load %.3f %.3f\n", load.wall, load.cpu);
  std::printf("snapshot %.3f %.3f\n", snapshot.wall, snapshot.cpu);
  std::printf("cached %.3f %.3f\n", cached.wall, cached.cpu);
  return 0;
}
