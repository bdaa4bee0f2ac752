// Case browse-runs: one local Runs listing as the browser builds it, over a
// store of 4,096 job folders, then the records of its 50 accepted runs read
// against the shared 64 MiB events file and run folder. Prints the number of
// runs and the history frames counted.
//   browse_runs_bench DATA
#include <cstdio>
#include <filesystem>

#include "tessor_tui/local_progress/loader.hpp"
#include "tessor_tui/run_view/run_record.hpp"
#include "tessor_tui/run_view/saved_runs.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: browse_runs_bench DATA\n");
    return 2;
  }
  namespace rv = tessor_tui::run_view;
  const std::filesystem::path data = argv[1];
  tessor_tui::local_progress::LocalProgressCache cache;
  const json::Value list = rv::scan_local_runs({data / "store"}, nullptr, cache);
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < list.as_array()->size(); ++i) {
    json::Value::Object doc;
    doc["run_dir"] = (data / "run").string();
    doc["events_path"] = (data / "events.jsonl").string();
    const json::Value record = rv::load_run_record(doc, rv::RecordOrigin::Local);
    const json::Value* down = record.find("downscale");
    if (down != nullptr && down->find("history_frames") != nullptr) frames += *down->find("history_frames")->as_u64();
  }
  std::printf("%zu %llu\n", list.as_array()->size(), static_cast<unsigned long long>(frames));
  return 0;
}
