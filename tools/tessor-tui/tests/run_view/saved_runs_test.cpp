/*
 * Builds run stores on disk and checks how the run view lists, identifies and resolves the runs
 * saved in them. One test fixes the order, filters and limit of the listing; another runs a stub
 * worker to get a run that verifies, then removes one of its records to reach the live snapshot
 * fallback. The remaining tests cover which requested paths are accepted as a saved run and which
 * keys identify a node's job. Stores keep their runs in folders under ".tessor-tui", each with a
 * job.json.
 */
#include "tessor_tui/run_view/saved_runs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "../support/stub_worker.hpp"
#include "base/fs.hpp"
#include "json/value.hpp"
#include "support.hpp"
#include "json/writer.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/local_progress/job_documents.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace rv = tessor_tui::run_view;
namespace lp = tessor_tui::local_progress;

using run_view_test::compact;

void write_job(const fs::path& folder, std::string_view job_json) {
  test_support::write_text(folder / "job.json", job_json);
}

// The action fills both the action field and the command line. The extra text goes in raw after
// "a.toml" inside the command array, so it must start with a comma, as in , "--dry-run".
std::string command_job(std::string_view action, std::string_view extra = "") {
  return fmt::format(R"({{"schema": "nimbra-tui-job-v1", "action": "{0}",
      "command": ["/usr/bin/python3", "-m", "nimbra.cli", "{0}", "a.toml"{1}], "cwd": "/"}})",
                     action, extra);
}

// Sets access and modification time alike. A failed ASSERT_EQ returns from this helper only, so
// the calling test carries on after it.
void set_mtime(const fs::path& p, long sec, long nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(SavedRuns, ListingOrderFiltersAndLimit) {
  test_support::TempDir dir("tessor-saved-runs");
  const fs::path low = dir / "a-store";
  const fs::path high = dir / "b-store";
  // 55 listable folders in the low store, whose job.json is not JSON.
  for (int i = 0; i < 55; ++i) write_job(low / ".tessor-tui" / fmt::format("{:03}-7", i), "{broken");
  // Folders that are never listed.
  write_job(low / ".tessor-tui" / "998-7", command_job("go", R"(, "--dry-run")"));
  // The names 995-7 to 999-7 sort above 054-7. If one of these entries were listed, it would push
  // the expected ids out of their places below.
  write_job(low / ".tessor-tui" / "997-7", command_job("check"));
  write_job(low / ".tessor-tui" / "remote-abc", command_job("remote"));
  fs::create_directories(low / ".tessor-tui" / "996-7");  // no job.json
  test_support::write_text(low / ".tessor-tui" / "995-7", "a file");
  // The link points to a folder that is itself listed, so following it would show the same run
  // twice.
  fs::create_directory_symlink(low / ".tessor-tui" / "054-7", low / ".tessor-tui" / "999-7");
  // The high store holds two runs.
  write_job(high / ".tessor-tui" / "001-7", command_job("resume"));
  write_job(high / ".tessor-tui" / "002-7", command_job("go"));
  // The times run against the names: 002-7 gets 1.5 s and 001-7 gets 2 s. Listing 002-7 first
  // therefore shows that the newest job.json does not decide the order.
  set_mtime(high / ".tessor-tui" / "002-7" / "job.json", 1, 500'000'000);
  set_mtime(high / ".tessor-tui" / "001-7" / "job.json", 2, 0);

  // The last store does not exist and must not make the scan fail.
  const rv::KnownRunStores stores = {low, high, dir / "no-store"};
  lp::LocalProgressCache cache;
  const json::Value list = rv::scan_local_runs(stores, nullptr, cache);
  // The limit applies across stores: 2 runs from the high store leave room for 48 of the 55 in the
  // low one, 054-7 down to 007-7, which puts 007-7 at index 49.
  ASSERT_EQ(list.as_array()->size(), 50u);
  std::vector<std::string> ids;
  for (const auto& r : *list.as_array()) ids.push_back(*r.find("id")->as_string());
  // Ids are canonical paths, so the expected values are made canonical too in case the temporary
  // directory is reached through a link.
  EXPECT_EQ(ids[0], fs::canonical(high / ".tessor-tui/002-7").string());
  EXPECT_EQ(ids[1], fs::canonical(high / ".tessor-tui/001-7").string());
  EXPECT_EQ(ids[2], fs::canonical(low / ".tessor-tui/054-7").string());
  EXPECT_EQ(ids[49], fs::canonical(low / ".tessor-tui/007-7").string());

  // Unverified records: eleven keys, the refusal and the job.json time.
  const json::Value& first = (*list.as_array())[0];
  EXPECT_EQ(first.as_object()->size(), 11u);
  EXPECT_EQ(compact(*first.find("state")), R"("unverified")");
  EXPECT_EQ(compact(*first.find("action")), R"("go")");
  EXPECT_EQ(compact(*first.find("target")), R"({"kind":"local"})");
  // 1 s and 500,000,000 ns print as 01.500; a whole second, as in the next check, prints without a
  // fraction.
  EXPECT_EQ(compact(*first.find("created_at")), R"("1970-01-01T00:00:01.500Z")");
  EXPECT_EQ(compact(*(*list.as_array())[1].find("created_at")), R"("1970-01-01T00:00:02Z")");
  EXPECT_FALSE(first.find("error")->as_string()->empty());
  // A job.json that cannot be parsed still gives a listed record, with a null action and the parse
  // refusal as its error.
  EXPECT_EQ(compact(*(*list.as_array())[2].find("action")), "null");
  EXPECT_EQ(compact(*(*list.as_array())[2].find("error")), R"("Invalid JSON document.")");
}

TEST(SavedRuns, CompletedRunAndLiveSnapshotFallback) {
  test_support::TempDir dir("tessor-saved-live");
  fs::create_directories(dir / "work");
  const std::string cwd = fs::canonical(dir / "work").string();
  test_support::write_text(dir / "work/storm.toml", tessor_tui::testing::kStandInConfiguration);
  const fs::path store = dir / "store";
  const fs::path job_dir = tessor_tui::job::job_folder_path(store, tessor_tui::job::new_job_token());
  // The folder has to exist before the job record is written into it, and that record before the
  // worker runs there.
  fs::create_directories(job_dir);
  const std::vector<std::string> command = {"/usr/bin/python3", "-m", "nimbra.cli", "go", "storm.toml"};
  ASSERT_TRUE(tessor_tui::job::write_job_record(job_dir, {"go", command, cwd}));
  // Drops the interpreter, "-m" and the module name, leaving "go storm.toml". Deriving it from the
  // recorded command keeps the two in agreement.
  const std::vector<std::string> cli(command.begin() + 3, command.end());
  const auto status = tessor_tui::testing::run_stub_worker(
      job_dir, cwd, cli, R"({"tui_worker": {"run": {"run_id": "r9", "events": [{"event": "completed"}]}}})");
  // The job log is printed on failure, since the exit code alone does not tell why the worker
  // stopped.
  ASSERT_EQ(status.code, 0) << test_support::read_text(job_dir / "job.log");

  lp::LocalProgressCache cache;
  json::Value list = rv::scan_local_runs({store}, nullptr, cache);
  ASSERT_EQ(list.as_array()->size(), 1u);
  const json::Value& rec = (*list.as_array())[0];
  // A verified run carries the full record of 25 keys, against 11 for an unverified one.
  EXPECT_EQ(rec.as_object()->size(), 25u);
  EXPECT_EQ(compact(*rec.find("state")), R"("completed")");
  EXPECT_EQ(compact(*rec.find("run_seconds")), "10800.0");
  EXPECT_EQ(compact(*rec.find("forecast_start_time")), R"("2024-05-01T00:00:00Z")");
  EXPECT_EQ(*rec.find("job_id")->as_string(), fs::canonical(job_dir).string());

  // Identity of the status document.
  auto doc = lp::local_job_status_document(job_dir, cache);
  ASSERT_TRUE(doc) << doc.error();
  const json::Value identity = rv::local_run_identity(*doc);
  EXPECT_EQ(identity.as_object()->size(), 8u);
  EXPECT_EQ(compact(*identity.find("run_id")), R"("r9")");
  EXPECT_TRUE(identity.find("manifest_sha256")->as_string() != nullptr);
  // Erases progress from a copy to show that the run id is reached through it: without that member
  // run_id is null, and the key stays.
  json::Value no_source = *doc;
  no_source.as_object()->erase("progress");
  EXPECT_EQ(compact(*rv::local_run_identity(no_source).find("run_id")), "null");

  // The running job whose records cannot be verified yet is listed from the
  // live snapshot when that names its folder.
  fs::remove(job_dir / "process.json");
  json::Value::Object live;
  // The trailing slash checks that folders are matched as paths and not by their exact text.
  live["job_dir"] = job_dir.string() + "/";
  live["job_id"] = "live-id";
  live["state"] = "running";
  const json::Value snapshot(live);
  list = rv::scan_local_runs({store}, &snapshot, cache);
  const json::Value& from_live = (*list.as_array())[0];
  EXPECT_EQ(compact(*from_live.find("state")), R"("running")");
  EXPECT_EQ(compact(*from_live.find("id")), R"("live-id")");
  auto copy = rv::live_snapshot_for_folder(&snapshot, job_dir);
  ASSERT_TRUE(copy.has_value());
  // The snapshot has no target; the copy gains the local one.
  EXPECT_EQ(compact(*copy->find("target")), R"({"kind":"local"})");
  EXPECT_FALSE(rv::live_snapshot_for_folder(&snapshot, store).has_value());
  // The same scan without a snapshot falls back to "unverified", which shows that "running" came
  // from the snapshot and was not kept in the cache.
  list = rv::scan_local_runs({store}, nullptr, cache);
  EXPECT_EQ(compact(*(*list.as_array())[0].find("state")), R"("unverified")");
}

TEST(SavedRuns, ResolveRequestedFolder) {
  test_support::TempDir dir("tessor-saved-resolve");
  // The store is made canonical first, because the resolved path is compared with the requested
  // text.
  const fs::path store = fs::canonical(dir.path()) / "store";
  write_job(store / ".tessor-tui/1-2", "{}");
  fs::create_directories(store / ".tessor-tui/1-2/inner");
  fs::create_directories(dir / "elsewhere/.tessor-tui/3-4");
  fs::create_directory_symlink(store / ".tessor-tui/1-2", store / ".tessor-tui/link");
  const rv::KnownRunStores stores = {store};
  const std::string job = (store / ".tessor-tui/1-2").string();
  // On a refusal value_or gives an empty string, so the check fails with a readable mismatch.
  EXPECT_EQ(rv::resolve_saved_local_run(job, stores).value_or(""), job);
  EXPECT_EQ(rv::resolve_saved_local_run(job + "/", stores).value_or(""), job);
  struct Case {
    std::string path;
    std::string refusal;
  };
  // The first three are refused for the form of the request, even where it leads to a real run: a
  // relative path, one with "..", and a symbolic link. A missing folder gives the system's error
  // text. The last two exist but are not run folders directly under a known store, one being too
  // deep and the other in a store that is not known.
  const std::vector<Case> cases = {
      {"store/.tessor-tui/1-2", std::string(rv::kChooseSavedRun)},
      {(store / ".tessor-tui/1-2/inner/..").string(), std::string(rv::kChooseSavedRun)},
      {(store / ".tessor-tui/link").string(), std::string(rv::kChooseSavedRun)},
      {(store / ".tessor-tui/9-9").string(), base::fs::os_error_text(ENOENT)},
      {(store / ".tessor-tui/1-2/inner").string(), std::string(rv::kOutsideStores)},
      {(dir / "elsewhere/.tessor-tui/3-4").string(), std::string(rv::kOutsideStores)},
  };
  for (const auto& c : cases) {
    auto r = rv::resolve_saved_local_run(c.path, stores);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.refusal) << c.path;
  }
}

TEST(SavedRuns, NodeJobIdentityCopiesSevenKeys) {
  const json::Value job = *json::parse_value(R"({"id": "j1", "outdir": "/o", "extra": 1, "created_at": 5})");
  // The keys "extra" and the like are dropped, absent ones become null, and created_at keeps its
  // number 5 unconverted.
  EXPECT_EQ(compact(rv::node_job_identity(job)),
            R"({"action":null,"config":null,"created_at":5,"id":"j1","outdir":"/o","source_config_path":null,)"
            R"("source_config_sha256":null})");
  // A job that is not an object still gives all seven keys.
  EXPECT_EQ(rv::node_job_identity(json::Value("text")).as_object()->size(), 7u);
}

}  // namespace
