/*
 * Checks the loader that turns a job folder into a progress snapshot, the cache in front of it and
 * the order used for path listings. Many cases write a matching job.json and process.json and
 * compare the text of the first check that fails, so the order of those checks is part of what is
 * tested. The memo of plan facts and the cached plan folder are tried against rewritten files, the
 * cached load against elapsed time and other arguments. One test lets the stub worker play a
 * complete run and follows it into the snapshot.
 */
#include "tessor_tui/local_progress/loader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "../support/stub_worker.hpp"
#include "base/hash/sha256.hpp"
#include "json/writer.hpp"
#include "tessor_tui/job/folder.hpp"
#include "test_support/files.hpp"

namespace {

namespace lp = tessor_tui::local_progress;

class LocalJob : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "job");
    std::filesystem::create_directories(dir_ / "work");
    cwd_ = std::filesystem::canonical(dir_ / "work").string();
    test_support::write_text(dir_ / "work/storm.toml", "x = 1\n");
  }
  // The two records agree unless process_cwd is given, which changes the working directory alone.
  // cli_args is the command from its fourth entry on, so the Python launch of go storm.toml
  // records just those two words. Arguments go into the JSON unescaped and must not contain quotes
  // or backslashes.
  void write_records(const std::vector<std::string>& args, std::string_view process_cwd = "") {
    std::string command;
    for (const auto& a : args) command += (command.empty() ? "" : ", ") + fmt::format("\"{}\"", a);
    std::string cli;
    for (std::size_t i = 3; i < args.size(); ++i) cli += (cli.empty() ? "" : ", ") + fmt::format("\"{}\"", args[i]);
    test_support::write_text(dir_ / "job/job.json", fmt::format(R"({{"schema": "nimbra-tui-job-v1", "action": "go",
        "command": [{}], "cwd": "{}"}})",
                                                                command, cwd_));
    test_support::write_text(dir_ / "job/process.json", fmt::format(R"({{"schema": "nimbra-tui-process-v1",
        "pid": 4242, "cwd": "{}", "started_at": "2026-03-01T10:00:00Z", "cli_args": [{}]}})",
                                                                    process_cwd.empty() ? cwd_ : process_cwd, cli));
  }
  // Success becomes the word snapshot, so an unexpected success shows up as a plain difference
  // from the expected message.
  std::string load(const std::vector<std::string>& args) {
    auto r = lp::load_local_job(dir_ / "job", args);
    return r ? std::string("snapshot") : r.error();
  }

  test_support::TempDir dir_{"tessor-localjob"};
  std::string cwd_;
};

TEST_F(LocalJob, LaunchIdentityAndRoutes) {
  const std::vector<std::string> go = {"/usr/bin/python3", "-m", "nimbra.cli", "go", "storm.toml"};
  write_records(go);
  // storm-go does not exist: the default output folder's canonicalisation ends the load.
  EXPECT_EQ(load(go), fmt::format("{}/storm-go: No such file or directory (os error 2)", cwd_));
  std::filesystem::create_directories(dir_ / "work/storm-go");
  struct Case {
    std::vector<std::string> written, asked;
    std::string message;
  };
  const std::vector<std::string> four = {"/usr/bin/python3", "-m", "nimbra.cli", "go"};
  const std::vector<std::string> sim = {"/usr/bin/python3", "-m", "nimbra.cli", "sim", "storm.toml", "--config"};
  const std::vector<std::string> plot = {"/usr/bin/python3", "-m", "nimbra.cli", "plot", "x"};
  const std::vector<std::string> down = {"/usr/bin/python3", "-m", "nimbra.cli", "downscale", "a", "--out"};
  std::vector<std::string> other = go;
  other[4] = "other.toml";
  // Four entries leave nothing after the verb and are refused even though the record says the
  // same. The go row asks for another configuration than the one recorded. The sim and downscale
  // commands end with an option that has no value.
  for (const Case& c : std::vector<Case>{
           {four, four, "The local process receipt does not match its launch command"},
           {go, other, "The local process receipt does not match its launch command"},
           {sim, sim, "This local route has not named its saved configuration"},
           {plot, plot, "This command is not a forecast run"},
           {down, down, "This downscale job has not named its output directory"},
       }) {
    write_records(c.written);
    EXPECT_EQ(load(c.asked), c.message) << c.asked[3];
  }
  // The value joined to --out by an equals sign is found even though the list still ends in a bare
  // --out. The message shows that the load got as far as looking for child.toml in that folder.
  std::vector<std::string> down_eq = down;
  down_eq[4] = "--out=storm-go";
  write_records(down_eq);
  EXPECT_EQ(load(down_eq), fmt::format("{}/storm-go/child.toml: No such file or directory (os error 2)", cwd_));
  write_records(go, "/");
  EXPECT_EQ(load(go), "The local process working directory changed");
  // Just the working directory refusal is ruled out here: a trailing separator names the same
  // folder, and the load may still end on a later check.
  write_records(go, cwd_ + "/");
  EXPECT_NE(load(go), "The local process working directory changed");
}

// A plan's facts are taken from the memo only for the same version of the
// file: every rewrite is read again, in the order of the plan's checks.
TEST_F(LocalJob, PlanFactsFollowEveryRewrite) {
  const std::vector<std::string> plan = {"/usr/bin/python3", "-m", "nimbra.cli", "run-plan", "plan.json"};
  write_records(plan);
  std::optional<lp::PlanFactsMemo> memo;
  const auto load_with_memo = [&] {
    auto r = lp::load_local_job(dir_ / "job", plan, &memo);
    return r ? std::string("snapshot") : r.error();
  };
  // The rows get further through the checks: JSON, schema, configuration path, output folder. The
  // second row lacks a configuration too, but the schema is judged first. The last two differ only
  // in output_root, so facts kept from the row before would name missing instead of gone.
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"{", "The saved plan is not JSON"},
           {R"({"schema": "nimbra.run-plan.v2"})", "Unknown local run plan schema"},
           {R"({"schema": "nimbra.run-plan.v1", "output_root": "out"})", "Missing native path"},
           {R"({"schema": "nimbra.run-plan.v1", "config": {"path": "storm.toml"}, "output_root": "missing"})",
            fmt::format("{}/missing: No such file or directory (os error 2)", cwd_)},
           {R"({"schema": "nimbra.run-plan.v1", "config": {"path": "storm.toml"}, "output_root": "gone"})",
            fmt::format("{}/gone: No such file or directory (os error 2)", cwd_)},
       }) {
    test_support::write_text(dir_ / "work/plan.json", text);
    // The first load follows the rewrite, the second may use facts kept by the first, and the
    // third has no memo. All three must agree.
    EXPECT_EQ(load_with_memo(), message) << text;
    EXPECT_EQ(load_with_memo(), message) << text;
    EXPECT_EQ(load(plan), message) << text;
  }
  // The last plan's facts are kept although the load failed on its output folder, and the digest
  // must be that of the bytes now on disk.
  ASSERT_TRUE(memo && memo->facts);
  EXPECT_EQ(memo->facts->sha256, base::sha256::hex(test_support::read_text(dir_ / "work/plan.json")));
}

TEST_F(LocalJob, CacheServesOneLoadFor500Milliseconds) {
  const std::vector<std::string> plot = {"/usr/bin/python3", "-m", "nimbra.cli", "plot", "x"};
  write_records(plot);
  lp::LocalProgressCache cache;
  EXPECT_EQ(cache.refresh_local_progress(dir_ / "job", plot).error(), "This command is not a forecast run");
  // With job.json gone a real load fails with other text, so the message tells whether the folder
  // was read again. It also shows that a failed load is kept like a good one.
  std::filesystem::remove(dir_ / "job/job.json");
  // Within 500 ms the stored message is served without reading the folder again.
  EXPECT_EQ(cache.refresh_local_progress(dir_ / "job", plot).error(), "This command is not a forecast run");
  // Other arguments always reload.
  auto other = plot;
  other[4] = "y";
  EXPECT_NE(cache.refresh_local_progress(dir_ / "job", other).error(), "This command is not a forecast run");
  // Asking for y replaced the stored answer for x, so x is loaded again here without any wait.
  write_records(plot);
  std::filesystem::remove(dir_ / "job/job.json");
  EXPECT_NE(cache.refresh_local_progress(dir_ / "job", plot).error(), "This command is not a forecast run");
  write_records(plot);
  // The answer stored now is the failure without job.json. Sleeping 20 ms past the limit makes the
  // cache load again and see the record just written.
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  EXPECT_EQ(cache.refresh_local_progress(dir_ / "job", plot).error(), "This command is not a forecast run");
}

// Counts the reads of the plan reader below.
int& plan_reads() {
  static int n = 0;
  return n;
}

// The plan's text as the run folder.
std::optional<std::filesystem::path> text_as_folder(const std::filesystem::path& plan) {
  // Counted before the file is opened, so that an attempt on a missing plan counts as a read as
  // well.
  ++plan_reads();
  std::ifstream in(plan, std::ios::binary);
  if (!in) return std::nullopt;
  return std::filesystem::path(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The plan is read once per version of the file: an equal path and stamp are
// answered from the cache; a rewrite of the same size with its old
// modification time put back, another spelling of the path or a missing file
// are read again.
TEST(PlanCache, ReadsAPlanOncePerVersion) {
  test_support::TempDir d{"tessor-plancache"};
  const std::filesystem::path plan = d / "plan.json";
  test_support::write_text(plan, "aaaa");
  lp::LocalProgressCache cache;
  plan_reads() = 0;
  EXPECT_EQ(cache.plan_run_folder(plan, text_as_folder), std::filesystem::path("aaaa"));
  EXPECT_EQ(cache.plan_run_folder(plan, text_as_folder), std::filesystem::path("aaaa"));
  EXPECT_EQ(plan_reads(), 1);

  const auto modified = std::filesystem::last_write_time(plan);
  {
    // Opening for both reading and writing keeps the file instead of truncating it. The inner
    // block closes the stream, and so writes out its buffer, before the old time is put back; a
    // later flush would set a new time. Path, size and modification time then match the first
    // version, so the stamp has to rest on more than those.
    std::fstream out(plan, std::ios::binary | std::ios::in | std::ios::out);
    out.write("bbbb", 4);
  }
  std::filesystem::last_write_time(plan, modified);
  EXPECT_EQ(cache.plan_run_folder(plan, text_as_folder), std::filesystem::path("bbbb"));
  EXPECT_EQ(plan_reads(), 2);

  // std::filesystem::path compares by elements and treats the doubled separator as one, so the two
  // paths are equal to it. The third read shows that the cache goes by the spelling.
  const std::filesystem::path other_spelling = d.path().string() + "//plan.json";
  EXPECT_EQ(cache.plan_run_folder(other_spelling, text_as_folder), std::filesystem::path("bbbb"));
  EXPECT_EQ(plan_reads(), 3);

  std::filesystem::remove(plan);
  EXPECT_EQ(cache.plan_run_folder(plan, text_as_folder), std::nullopt);
  // A missing plan is not remembered: both calls read, which takes the count from 3 to 5.
  EXPECT_EQ(cache.plan_run_folder(plan, text_as_folder), std::nullopt);
  EXPECT_EQ(plan_reads(), 5);
}

// The stand-in worker plays a whole "go" run: process record, run folder,
// pointer, manifest, configuration receipt, events and progress record.
TEST_F(LocalJob, StandInGoRunLoadsEndToEnd) {
  test_support::write_text(dir_ / "work/storm.toml", tessor_tui::testing::kStandInConfiguration);
  const std::vector<std::string> go = {"/usr/bin/python3", "-m", "nimbra.cli", "go", "storm.toml"};
  const std::vector<std::string> cli(go.begin() + 3, go.end());
  struct Case {
    std::string run, message;
  };
  const std::string events = R"("events": [
      {"event": "stage_started", "stage": "forecast"},
      {"event": "model_progress", "model_seconds": 3600, "domain": 1},
      {"event": "output_committed", "domain": 1, "valid_time": "2024-05-01T01:00:00Z"}])";
  // The first row names the run and its events. Each of the others spoils one value that the
  // worker writes, the pid in the manifest or the digest in the configuration receipt, and expects
  // the matching refusal.
  for (const Case& c : std::vector<Case>{
           {fmt::format(R"({{"run_id": "r1", {}}})", events), ""},
           {R"({"manifest_pid": 1})", "Native manifest does not belong to this launcher's process and output"},
           {R"({"receipt_sha256": "00"})", "Native configuration receipt does not match this job's saved setup"},
       }) {
    const auto job_dir = tessor_tui::job::job_folder_path(dir_.path(), tessor_tui::job::new_job_token());
    std::filesystem::create_directories(job_dir);
    ASSERT_TRUE(tessor_tui::job::write_job_record(job_dir, {"go", go, cwd_}));
    // The rows share the work folder, so the output of the row before is removed; the job folder
    // is new for each row anyway.
    std::filesystem::remove_all(dir_ / "work/storm-go");
    const auto status = tessor_tui::testing::run_stub_worker(job_dir, cwd_, cli,
                                                             fmt::format(R"({{"tui_worker": {{"run": {}}}}})", c.run));
    ASSERT_EQ(status.code, 0) << test_support::read_text(job_dir / "job.log");
    auto loaded = lp::load_local_job(job_dir, go);
    if (!c.message.empty()) {
      EXPECT_EQ(loaded ? std::string("snapshot") : loaded.error(), c.message);
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error();
    const std::string run_dir = *loaded->find("run_dir")->as_string();
    EXPECT_EQ(std::filesystem::path(run_dir).parent_path(), std::filesystem::canonical(dir_ / "work/storm-go"));
    EXPECT_EQ(*loaded->find("manifest_ready"), json::Value(true));
    EXPECT_EQ(*loaded->find("events_path")->as_string(), run_dir + "/events.jsonl");
    EXPECT_EQ(*loaded->find("progress_path")->as_string(), run_dir + "/progress.json");
    EXPECT_EQ(*loaded->find("source_config_path")->as_string(), cwd_ + "/storm.toml");
    EXPECT_EQ(*loaded->find("stage")->as_string(), "forecast");
    EXPECT_EQ(*loaded->find("valid_time")->as_string(), "2024-05-01T01:00:00Z");
    const json::Value* progress = loaded->find("progress");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(json::to_text(*progress->find("source")->find("run_id"), json::Layout::Compact), R"("r1")");
    // The event gives 3600 as an integer, while the snapshot carries a floating-point number,
    // written 3600.0.
    EXPECT_EQ(json::to_text(*progress->find("model_seconds"), json::Layout::Compact), "3600.0");
    ASSERT_NE(loaded->find("pipeline_progress"), nullptr);
  }
}

TEST(PathListing, FoldersFirstThenLowerCaseNames) {
  test_support::TempDir d{"tessor-listing"};
  std::filesystem::create_directories(d / "Zeta");
  test_support::write_text(d / "alpha", "");
  test_support::write_text(d / "Beta", "");
  test_support::write_text(d / "beta2", "");
  // Plain byte order would put Beta and Zeta before alpha. Here the folder Zeta leads in spite of
  // its name, and the files then compare as alpha, beta and beta2, a name coming before a longer
  // one that begins with it.
  std::vector<std::filesystem::path> paths = {d / "beta2", d / "alpha", d / "Zeta", d / "Beta"};
  std::ranges::sort(paths, lp::path_listing_order);
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{d / "Zeta", d / "alpha", d / "Beta", d / "beta2"}));
}

}  // namespace
