/*
 * Checks how a local job folder is turned into a state word, a companion snapshot and a saved
 * status document. The first test covers the state rules alone; the Snapshot tests write a few
 * small JSON records by hand, while the SavedJob tests let the stub worker fill a folder and then
 * alter single records. Snapshot and document calls go through a LocalProgressCache, so a test
 * that changes files between calls either takes a new cache or relies on the change being noticed.
 * The records, start marker and manifest on disk are the shared state and must be in place before
 * the call that reads them.
 */
#include "tessor_tui/local_progress/job_documents.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "../support/stub_worker.hpp"
#include "json/writer.hpp"
#include "tessor_tui/job/folder.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace lp = tessor_tui::local_progress;

// A missing member gives the bare word absent, while a member holding JSON null gives null. The
// tests rely on the difference: a blank failure message leaves error out, whereas an unknown run
// folder is written as run_dir null.
std::string compact(const json::Value* v) { return v != nullptr ? json::to_text(*v, json::Layout::Compact) : "absent"; }

TEST(LocalJobState, StopAndExitRules) {
  test_support::TempDir d{"tessor-jobstate"};
  struct Case {
    bool finished;
    int exit_code;
    bool stop;
    bool start_marker;
    std::string_view state;
  };
  // While the job is unfinished, a stop request wins over the start marker and the exit code;
  // without one, the marker separates starting from running. Once finished, exit code 0 is
  // completed even after a stop request and 130 is stopped even without one. Other codes depend on
  // the request: 1 with it gives stopped, 2 without it gives failed.
  for (const Case& c : std::vector<Case>{
           {false, 0, true, true, "stopping"},
           {false, 130, true, false, "stopping"},
           {true, 130, false, true, "stopped"},
           {true, 1, true, true, "stopped"},
           {true, -9, true, true, "stopped"},
           {true, 0, true, true, "completed"},
           {true, 2, false, true, "failed"},
           {false, 0, false, false, "starting"},
           {false, 0, false, true, "running"},
       }) {
    // The rows share one folder, so the marker of the row before has to go first. Otherwise the
    // starting row would find the marker left by the failed row and read as running.
    fs::remove(d / "start");
    if (c.start_marker) test_support::write_text(d / "start", "");
    lp::LocalJobView job{d.path(), "go", {}, c.finished, c.exit_code, c.stop};
    EXPECT_EQ(lp::local_job_state(job), c.state) << c.finished << " " << c.exit_code << " " << c.stop;
  }
}

// A job folder with an empty job.json and a process record that holds only a pid. That is enough
// for the manifest checks, which compare the pid with 77 and the manifest's age with that of
// job.json. The start marker makes an unfinished job without a stop request count as running.
class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "job");
    fs::create_directories(dir_ / "plans");
    test_support::write_text(dir_ / "job/job.json", "{}");
    test_support::write_text(dir_ / "job/process.json", R"({"pid": 77})");
    test_support::write_text(dir_ / "job/start", "");
  }
  // A plan run that the progress loader is not asked about (--dry-run).
  lp::LocalJobView plan_job(std::string_view plan_text) {
    test_support::write_text(dir_ / "plans/plan.json", plan_text);
    return {dir_ / "job",
            "run-plan",
            {"py", "-m", "nimbra.cli", "run-plan", (dir_ / "plans/plan.json").string(), "--dry-run"},
            false,
            0,
            false};
  }
  void write_manifest(const fs::path& run, std::string_view pid) {
    fs::create_directories(run);
    // The pid is pasted in as raw JSON text, which lets a caller write 77.0 or -77. E is not a
    // real path, so finding it in the snapshot shows that the manifest's member is copied
    // unchanged.
    test_support::write_text(run / "run-manifest.json",
                             fmt::format(R"({{"schema": "nimbra.run-manifest.v1", "pid": {}, "events_path": "E",
                                             "progress_path": "P", "outputs_dir": ""}})",
                                         pid));
  }
  json::Value snapshot(const lp::LocalJobView& job) {
    return lp::companion_local_job_snapshot(job, dir_ / "out", cache_);
  }

  test_support::TempDir dir_{"tessor-snapshot"};
  lp::LocalProgressCache cache_;
};

TEST_F(Snapshot, PlanRunFolderAndManifestAcceptance) {
  const fs::path plans = dir_ / "plans";
  // Where the run folder lies for each output_root.
  for (const auto& [plan, run] : std::vector<std::pair<std::string, fs::path>>{
           {R"({"output_root": ""})", plans},
           {R"({"schema": "x"})", plans / "out/run"},
           {fmt::format(R"({{"output_root": "{}"}})", (dir_ / "abs").string()), dir_ / "abs"},
       }) {
    const json::Value s = snapshot(plan_job(plan));
    EXPECT_EQ(compact(s.find("run_dir")), compact(std::make_unique<json::Value>(run.string()).get())) << plan;
    EXPECT_EQ(compact(s.find("outputs_dir")), compact(s.find("run_dir")));
  }
  // Unreadable plan: no run folder, outputs fall back to the output root.
  test_support::write_text(plans / "plan.json", "{");
  json::Value s = snapshot(plan_job("{"));
  EXPECT_EQ(compact(s.find("run_dir")), "null");
  EXPECT_EQ(*s.find("outputs_dir")->as_string(), (dir_ / "out").string());

  const fs::path run = plans / "out/run";
  auto job = plan_job("{}");
  write_manifest(run, "77");
  fs::create_directories(run / "chain/run/ready");
  test_support::write_text(run / "evidence/progress.jsonl", "");
  s = snapshot(job);
  EXPECT_EQ(compact(s.find("manifest_ready")), "true");
  EXPECT_EQ(compact(s.find("events_path")), R"("E")");
  EXPECT_EQ(compact(s.find("outputs_dir")), R"("")");
  EXPECT_EQ(*s.find("step_progress_path")->as_string(), (run / "evidence/progress.jsonl").string());
  EXPECT_EQ(*s.find("ready_dir")->as_string(), (run / "chain/run/ready").string());
  EXPECT_EQ(compact(s.find("progress_error")), "absent");

  // Another process's manifest, or one older than job.json, is not used.
  for (const std::string_view pid : {"78", "-77", "77.0"}) {
    write_manifest(run, pid);
    s = snapshot(job);
    EXPECT_EQ(compact(s.find("manifest_ready")), "false") << pid;
    EXPECT_EQ(compact(s.find("step_progress_path")), "null");
  }
  // The right pid is put back first, so that the age set on the next line is the only reason left
  // to refuse the manifest.
  write_manifest(run, "77");
  fs::last_write_time(run / "run-manifest.json", fs::last_write_time(dir_ / "job/job.json") - std::chrono::seconds(5));
  s = snapshot(job);
  EXPECT_EQ(compact(s.find("manifest_ready")), "false");
  for (const char* key : {"events_path", "progress_path", "step_progress_path", "ready_dir"}) {
    EXPECT_EQ(compact(s.find(key)), "null") << key;
  }
  EXPECT_EQ(*s.find("outputs_dir")->as_string(), run.string());
}

TEST_F(Snapshot, GoJobFailureTextAndProgressFailure) {
  lp::LocalJobView job{dir_ / "job", "go", {"py", "-m", "nimbra.cli", "go", "storm.toml"}, true, 3, false};
  // Trimming covers Unicode blanks: U+3000 in front and the line feed behind go, leaving disk
  // full. A text made only of blanks, here with U+2003, counts as no message, and so does an error
  // that is a string instead of an object with a message.
  for (const auto& [result, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"error": {"message": " \u3000 disk full\n"}})", R"("disk full")"},
           {R"({"error": {"message": " \t\u2003 "}})", "absent"},
           {R"({"error": "disk full"})", "absent"},
       }) {
    test_support::write_text(dir_ / "job/result.json", result);
    lp::LocalProgressCache fresh;
    const json::Value s = lp::companion_local_job_snapshot(job, dir_ / "out", fresh);
    EXPECT_EQ(compact(s.find("error")), error) << result;
    EXPECT_EQ(compact(s.find("state")), R"("failed")");
    EXPECT_EQ(compact(s.find("exit_code")), "3");
    EXPECT_EQ(compact(s.find("plan_path")), "null");
    EXPECT_EQ(*s.find("outputs_dir")->as_string(), (dir_ / "out").string());
    EXPECT_EQ(*s.find("latest_run_pointer")->as_string(), (dir_ / "out/latest-run.txt").string());
    // The loader refuses job.json "{}": its text is reported, the manifest is not ready.
    EXPECT_EQ(compact(s.find("progress_error")), R"("The local process receipt does not match its launch command")");
    EXPECT_EQ(compact(s.find("manifest_ready")), "false");
  }
  // A starting job and a dry run ask the loader nothing.
  fs::remove(dir_ / "job/start");
  job.finished = false;
  EXPECT_EQ(compact(snapshot(job).find("progress_error")), "absent");
  test_support::write_text(dir_ / "job/start", "");
  job.command.push_back("--dry-run");
  EXPECT_EQ(compact(snapshot(job).find("progress_error")), "absent");
}

// A whole "go" job played by the stand-in worker: the snapshot carries the
// loader's members and the saved status document validates.
class SavedJob : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "work");
    cwd_ = fs::canonical(dir_ / "work").string();
    test_support::write_text(dir_ / "work/storm.toml", tessor_tui::testing::kStandInConfiguration);

    job_dir_ = tessor_tui::job::job_folder_path(dir_.path(), tessor_tui::job::new_job_token());
    fs::create_directories(job_dir_);
    ASSERT_TRUE(tessor_tui::job::write_job_record(job_dir_, {"go", command_, cwd_}));
    const std::vector<std::string> cli(command_.begin() + 3, command_.end());
    const auto status = tessor_tui::testing::run_stub_worker(
        job_dir_, cwd_, cli, R"({"tui_worker": {"run": {"run_id": "r9", "events": [{"event": "completed"}]}}})");
    ASSERT_EQ(status.code, 0) << test_support::read_text(job_dir_ / "job.log");
  }
  // A new cache for each call makes the outcome depend on the files alone, so an edit made just
  // before the call cannot be hidden by a result kept from an earlier one.
  std::string status_text() {
    lp::LocalProgressCache cache;
    auto doc = lp::local_job_status_document(job_dir_, cache);
    return doc ? std::string("document") : doc.error();
  }
  // An empty value_json removes the key. Other text must parse as JSON and the file must hold an
  // object, because callers get no error back from here.
  void edit(std::string_view file, std::string_view key, std::string_view value_json) {
    auto doc = *json::read_json_document(job_dir_ / file, 1 << 20);
    if (value_json.empty()) {
      doc.as_object()->erase(std::string(key));
    } else {
      doc.as_object()->insert_or_assign(std::string(key), *json::parse_value(value_json));
    }
    test_support::write_text(job_dir_ / file, json::to_text(doc, json::Layout::Pretty));
  }

  test_support::TempDir dir_{"tessor-savedjob"};
  std::string cwd_;
  fs::path job_dir_;
  std::vector<std::string> command_ = {"/usr/bin/python3", "-m", "nimbra.cli", "go", "storm.toml"};
};

TEST_F(SavedJob, SnapshotAndStatusDocumentOfACompletedRun) {
  lp::LocalProgressCache cache;
  const json::Value snap =
      lp::companion_local_job_snapshot({job_dir_, "go", command_, true, 0, false}, dir_ / "work/storm-go", cache);
  EXPECT_EQ(compact(snap.find("state")), R"("completed")");
  EXPECT_EQ(compact(snap.find("manifest_ready")), "true");
  EXPECT_EQ(compact(snap.find("stage")), R"("completed")");
  EXPECT_EQ(compact(snap.find("progress_error")), "absent");
  const std::string run_dir = *snap.find("run_dir")->as_string();
  EXPECT_EQ(*snap.find("outputs_dir")->as_string(), run_dir);

  auto doc = lp::local_job_status_document(job_dir_, cache);
  ASSERT_TRUE(doc) << doc.error();
  const std::string canonical = fs::canonical(job_dir_).string();
  EXPECT_EQ(*doc->find("id")->as_string(), canonical);
  EXPECT_EQ(compact(doc->find("target")), R"({"kind":"local"})");
  EXPECT_EQ(compact(doc->find("state")), R"("completed")");
  EXPECT_EQ(compact(doc->find("exit_code")), "0");
  EXPECT_EQ(*doc->find("run_dir")->as_string(), run_dir);
  EXPECT_EQ(*doc->find("cwd")->as_string(), cwd_);
  EXPECT_EQ(compact(doc->find("command")),
            compact(std::make_unique<json::Value>(json::Value::Array(command_.begin(), command_.end())).get()));
  const std::string created = *doc->find("created_at")->as_string();
  // A time such as 2026-03-01T10:00:00Z has 20 characters; a point and three digits of fraction
  // add 4 and give 24.
  EXPECT_TRUE(created.size() == 20 || created.size() == 24) << created;
  EXPECT_EQ(created.back(), 'Z');
  EXPECT_NE(doc->find("ended_at")->as_string(), nullptr);
  EXPECT_NE(doc->find("started_at")->as_string(), nullptr);

  // Without result.json the job is still running and the loader still binds it.
  fs::rename(job_dir_ / "result.json", dir_ / "result.json");
  doc = lp::local_job_status_document(job_dir_, cache);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(compact(doc->find("state")), R"("running")");
  EXPECT_EQ(compact(doc->find("exit_code")), "null");
  EXPECT_EQ(compact(doc->find("ended_at")), "null");
}

TEST_F(SavedJob, RecordsThatDisagree) {
  const std::string receipt = test_support::read_text(job_dir_ / "result.json");
  const std::string process = test_support::read_text(job_dir_ / "process.json");
  const std::string job = test_support::read_text(job_dir_ / "job.json");
  struct Case {
    std::string file, key, value, message;
  };
  const std::string no_command = "Saved local job has no launch command.";
  const std::string not_forecast = "This saved command is not a forecast run.";
  const std::string process_mismatch = "Saved local process does not match its original launch command.";
  const std::string completion_mismatch = "Saved local completion does not match its original process.";
  // A command of four entries is too short to be a launch. The route is judged before the process
  // record: the plot and --dry-run commands also differ from the recorded cli_args, yet the
  // message is about the forecast. Then cwd, pid, the order of cli_args and the schema must agree
  // with process.json, and result.json is compared in the same way. The process schema row has an
  // empty value, which removes the member.
  for (const Case& c : std::vector<Case>{
           {"job.json", "command", R"(["a", "b", "c", "go"])", no_command},
           {"job.json", "command", R"(["a", "b", "c", "go", 5])",
            "Saved local command contains a non-string argument."},
           {"job.json", "command", R"(["a", "b", "c", "go", "storm.toml", "--dry-run"])", not_forecast},
           {"job.json", "command", R"(["a", "b", "c", "plot", "storm.toml"])", not_forecast},
           {"job.json", "action", R"("sim")", not_forecast},
           {"job.json", "schema", R"("nimbra-tui-job-v2")", not_forecast},
           {"job.json", "cwd", R"("/")", process_mismatch},
           {"process.json", "pid", "0", process_mismatch},
           {"process.json", "cli_args", R"(["storm.toml", "go"])", process_mismatch},
           {"process.json", "schema", "", process_mismatch},
           {"result.json", "cli_args", R"(["storm.toml", "go"])", completion_mismatch},
           {"result.json", "pid", "1", completion_mismatch},
           {"result.json", "exit_code", "1.5", completion_mismatch},
           {"result.json", "schema", R"("nimbra-tui-launcher-result-v1")", completion_mismatch},
       }) {
    edit(c.file, c.key, c.value);
    EXPECT_EQ(status_text(), c.message) << c.file << " " << c.key << " " << c.value;
    test_support::write_text(job_dir_ / "result.json", receipt);
    test_support::write_text(job_dir_ / "process.json", process);
    test_support::write_text(job_dir_ / "job.json", job);
  }
  // A trailing separator on one cwd is the same folder.
  edit("job.json", "cwd", fmt::format(R"("{}/")", cwd_));
  EXPECT_EQ(status_text(), "document");
  test_support::write_text(job_dir_ / "job.json", job);

  // Completion states; a finished job whose progress cannot be read (its
  // run folder is gone) still yields a document with the record's failure text.
  fs::remove_all(dir_ / "work/storm-go");
  struct StateCase {
    std::string result, state, error;
  };
  // Both results carry exit code 130 and neither a pid nor cli_args. Under this schema the status
  // member decides between failed and stopped, and the message becomes the error of the failed
  // job.
  for (const StateCase& c : std::vector<StateCase>{
           {R"({"schema": "nimbra-tui-launcher-result-v1", "status": "failed", "exit_code": 130,
                "message": "Local worker exited without a valid completion receipt."})",
            "failed", R"("Local worker exited without a valid completion receipt.")"},
           {R"({"schema": "nimbra-tui-launcher-result-v1", "status": "stopped", "exit_code": 130})", "stopped",
            "absent"},
       }) {
    test_support::write_text(job_dir_ / "result.json", c.result);
    lp::LocalProgressCache cache;
    auto doc = lp::local_job_status_document(job_dir_, cache);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(*doc->find("state")->as_string(), c.state);
    EXPECT_EQ(compact(doc->find("error")), c.error);
  }
  // A receipt with 130 is a stop; the launcher's result with 0 is a mismatch.
  edit("result.json", "exit_code", "0");
  EXPECT_EQ(status_text(), completion_mismatch);
  test_support::write_text(job_dir_ / "result.json", receipt);
  edit("result.json", "exit_code", "130");
  lp::LocalProgressCache cache;
  EXPECT_EQ(*lp::local_job_status_document(job_dir_, cache)->find("state")->as_string(), "stopped");

  // A running job whose progress cannot be read is no document.
  fs::remove(job_dir_ / "result.json");
  // The loader's error begins with a path, and comparing four characters needs the temporary
  // folder to lie under /tmp. The same missing run folder was tolerated above because those jobs
  // had finished.
  EXPECT_EQ(status_text().substr(0, 4), "/tmp");
  EXPECT_EQ(lp::local_job_status_document(dir_ / "missing", cache).error(), "No such file or directory (os error 2)");
}

}  // namespace
