// Case local-job-load: runs one "go" job of the runtime stand-in to its end
// through the launcher, then times uncached loads of it and its snapshots;
// then the same for a "run-plan" job of a plan of just under 4 MiB.
//   local_job_load_bench DATA_DIR REPEAT
// Prints "job DIR", "events BYTES", "load WALL_MS CPU_MS" and
// "snapshot WALL_MS CPU_MS" (medians; uncached), "reload WALL_MS CPU_MS"
// (loads that keep the plan's facts, as the cache's reloads do) and
// "cached WALL_MS CPU_MS" (snapshots whose progress part the 500 ms cache
// answers); then "plan BYTES", "plan_load", "plan_reload", "plan_snapshot"
// and "plan_cached" likewise.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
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

namespace {

// Runs one job of the stand-in to its end; none (with the reason printed)
// when it could not be run or failed.
std::optional<job::LocalJob> run_job(const fs::path& data, const std::string& action,
                                     const std::vector<std::string>& args) {
  auto j = job::launch_local_job("/usr/bin/python3", action, args, job::job_folder_path(data, job::new_job_token()),
                                 data / "work");
  if (!j) {
    std::fprintf(stderr, "cannot start the job: %s\n", j.error().text.c_str());
    return std::nullopt;
  }
  std::optional<std::int32_t> code;
  while (!code) {
    auto p = job::poll_local_job(*j, true);
    if (!p) {
      std::fprintf(stderr, "cannot poll the job: %s\n", p.error().c_str());
      return std::nullopt;
    }
    code = *p;
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (*code != 0) {
    std::fprintf(stderr, "the job failed with %d; see %s/job.log\n", *code, j->job_dir.c_str());
    return std::nullopt;
  }
  return std::move(*j);
}

// Medians of uncached loads, uncached snapshots and snapshots answered by
// one shared cache, printed under `prefix`; false when one failed.
bool time_job(const job::LocalJob& j, const std::string& action, const fs::path& output_root, int repeat,
              const std::string& prefix) {
  if (auto first = lp::load_local_job(j.job_dir, j.command); !first) {
    std::fprintf(stderr, "cannot load the %s job: %s\n", action.c_str(), first.error().c_str());
    return false;
  }
  bool ok = true;
  const auto load = tessor_tui_bench::median_ms(repeat, [&] { ok = lp::load_local_job(j.job_dir, j.command) && ok; });
  // What the cache's reload after 500 ms costs: an unchanged plan's facts are kept.
  std::optional<lp::PlanFactsMemo> memo;
  const auto reload =
      tessor_tui_bench::median_ms(repeat, [&] { ok = lp::load_local_job(j.job_dir, j.command, &memo) && ok; });
  const lp::LocalJobView view{j.job_dir, action, j.command, true, 0, false};
  const auto snapshot_of = [&](lp::LocalProgressCache& cache) {
    ok = lp::companion_local_job_snapshot(view, output_root, cache).find("progress_error") == nullptr && ok;
  };
  const auto snapshot = tessor_tui_bench::median_ms(repeat, [&] {
    lp::LocalProgressCache fresh;
    snapshot_of(fresh);
  });
  // The controller's own cache answers the progress part within 500 ms.
  lp::LocalProgressCache shared;
  const auto cached = tessor_tui_bench::median_ms(repeat, [&] { snapshot_of(shared); });
  if (!ok) {
    std::fprintf(stderr, "a timed %s load failed\n", action.c_str());
    return false;
  }
  std::printf("%sload %.3f %.3f\n", prefix.c_str(), load.wall, load.cpu);
  std::printf("%sreload %.3f %.3f\n", prefix.c_str(), reload.wall, reload.cpu);
  std::printf("%ssnapshot %.3f %.3f\n", prefix.c_str(), snapshot.wall, snapshot.cpu);
  std::printf("%scached %.3f %.3f\n", prefix.c_str(), cached.wall, cached.cpu);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: local_job_load_bench DATA_DIR REPEAT\n");
    return 2;
  }
  const fs::path data = fs::absolute(argv[1]);
  const int repeat = std::stoi(argv[2]);
  const auto j = run_job(data, "go", {"storm.toml"});
  if (!j) return 1;
  auto first = lp::load_local_job(j->job_dir, j->command);
  const std::string* events = !first                       ? nullptr
                              : first->find("events_path") ? first->find("events_path")->as_string()
                                                           : nullptr;
  std::printf("job %s\n", j->job_dir.c_str());
  std::printf("events %llu\n", events ? static_cast<unsigned long long>(fs::file_size(*events)) : 0ULL);
  if (!time_job(*j, "go", data / "work/storm-go", repeat, "")) return 1;

  // A reviewed plan run: the snapshot reads the plan for its run folder.
  const fs::path plan = data / "work/plan/plan.json";
  const auto p = run_job(data, "run-plan", {plan.string()});
  if (!p) return 1;
  std::printf("plan %llu\n", static_cast<unsigned long long>(fs::file_size(plan)));
  // Each of these reads the whole plan: fewer turns keep the case short.
  if (!time_job(*p, "run-plan", data / "work/plan/out/run", std::max(repeat / 20, 1), "plan_")) return 1;
  return 0;
}
