// The stand-ins of the runtime and the visual workspace, driven through the
// process layer the controller uses: the job worker's handshake and records,
// its failure scenarios, argument passing, the version check, and the
// workspace's request and response exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/proc.hpp"
#include "json/value.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"

namespace proc = base::proc;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string stubs_dir() { return std::string(TESSOR_SOURCE_DIR) + "/tools/tessor-tui/tests/stubs"; }

// A runtime command: /usr/bin/python3 -P with the stand-ins on the path.
proc::Command python(std::vector<std::string> args, const fs::path& scenario) {
  proc::Command c;
  // -P keeps the working folder off the import path, so the modules come from PYTHONPATH; -B
  // writes no bytecode into the source tree; -u passes output on at once, which keeps stdout and
  // stderr in order when they share a file.
  c.argv = {"/usr/bin/python3", "-P", "-B", "-u"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env = {{"PYTHONPATH", stubs_dir()}, {"TESSOR_NIMBRA_SCENARIO", scenario.string()}};
  return c;
}

// One worker run in a scratch folder of its own. The order is start, release, wait, then read: the
// worker holds at the handshake until release has been called.
struct Job {
  test_support::TempDir dir{"tessor-job"};
  fs::path job_dir() const { return dir / "job"; }
  fs::path scenario(const std::string& worker_section) const {
    // The section is pasted in as it is, so it must be valid JSON by itself.
    return dir.write("scenario.json", "{\"tui_worker\": " + worker_section + "}");
  }
  // Starts the worker with its output appended to job.log.
  proc::Child start(const std::string& worker_section, proc::Output out = proc::Output::File) const {
    // The job folder has to exist before the spawn, because job.log is opened inside it.
    fs::create_directories(job_dir());
    // What follows "--" is the worker's own command line. The last argument holds spaces and both
    // kinds of quote, which only survive if no shell splits them.
    auto c = python({"-m", "nimbra.tui_worker", "--job-dir", job_dir().string(), "--windows-job", "TessorTui-1-2", "--",
                     "go", "--name", "it's a \"test\""},
                    scenario(worker_section));
    c.cwd = dir.path();
    c.stdout_mode = out;
    c.stderr_mode = out;
    c.output_file = job_dir() / "job.log";
    auto child = proc::spawn(c);
    EXPECT_TRUE(child.has_value()) << child.error().located();
    return std::move(*child);
  }
  // The handshake: wait for ready, then release the worker.
  bool release() const {
    // Gives up after ten seconds, so a worker that never gets ready fails the test instead of
    // hanging it.
    if (!test_support::file_appears_within(job_dir() / "ready", 10000ms)) return false;
    // The marker's presence is the signal; its content is empty.
    return base::fs::atomic_write_text(job_dir() / "start", "").has_value();
  }
  json::Value read(const char* name, std::uint64_t cap = 131072) const {
    // The cap limits how much of a record is read. A record that cannot be read is reported here
    // by name.
    auto v = json::read_json_document(job_dir() / name, cap);
    EXPECT_TRUE(v.has_value()) << name << ": " << (v ? "" : v.error());
    return v ? *v : json::Value{};
  }
};

}  // namespace

TEST(StandIns, WorkerWaitsForStartThenLeavesItsRecords) {
  Job job;
  auto child = job.start(R"({"output": ["step one", "err:a warning", "step two"]})");
  ASSERT_TRUE(job.release());
  // The wait has a limit, so a stuck worker shows up as a missing status.
  const auto status = child.wait_for(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  const json::Value process = job.read("process.json", 65536);
  EXPECT_EQ(*process.find("schema")->as_string(), "nimbra-tui-process-v1");
  EXPECT_EQ(process.find("pid")->as_u64(), static_cast<std::uint64_t>(child.pid()));
  // Both sides are made canonical, since the scratch folder may be reached through a link and the
  // worker may report the resolved path.
  EXPECT_EQ(fs::canonical(*process.find("cwd")->as_string()), fs::canonical(job.dir.path()));
  const json::Value::Array args = {"go", "--name", "it's a \"test\""};
  EXPECT_EQ(*process.find("cli_args")->as_array(), args);
  const json::Value result = job.read("result.json");
  EXPECT_EQ(*result.find("status")->as_string(), "completed");
  EXPECT_EQ(result.find("exit_code")->as_i64(), 0);
  EXPECT_EQ(*result.find("cli_args"), *process.find("cli_args"));
  EXPECT_EQ(*result.find("pid"), *process.find("pid"));
  // The "err:" prefix sends a line to stderr and is not printed itself. Both streams end up in
  // job.log, in the order written.
  EXPECT_EQ(test_support::read_text(job.job_dir() / "job.log"), "step one\na warning\nstep two\n");
}

TEST(StandIns, WorkerScenariosEndAsScripted) {
  struct Case {
    const char* name;
    const char* scenario;
    int code;
    // Whether result.json is left behind, which the exit code alone does not tell.
    bool receipt;
  };
  // 137 is 128 + 9, the number of SIGKILL; a worker killed that way has no chance to write its
  // receipt. The third row ends with 0 and still leaves none.
  const Case cases[] = {
      {"failure", R"({"exit_code": 4, "error_message": "no GPU"})", 4, true},
      {"signal death", R"({"signal": "SIGKILL"})", 137, false},
      {"no receipt", R"({"receipt": false})", 0, false},
      {"no ready marker", R"({"ready": false, "exit_code": 2})", 2, true},
  };
  for (const auto& c : cases) {
    Job job;
    auto child = job.start(c.scenario);
    // Without a ready marker release() would use up its ten seconds and fail; this worker ends
    // unreleased. The row is found by its name, so renaming it there means renaming it here.
    if (std::string(c.name) != "no ready marker") {
      ASSERT_TRUE(job.release()) << c.name;
    }
    const auto status = child.wait_for(20s);
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_EQ(status->code, c.code) << c.name;
    EXPECT_EQ(fs::exists(job.job_dir() / "result.json"), c.receipt) << c.name;
  }
  // The table only checks that a receipt exists; this second run of the failure reads what it
  // says.
  Job failed;
  auto child = failed.start(R"({"exit_code": 4, "error_message": "no GPU"})");
  ASSERT_TRUE(failed.release());
  child.wait();
  const json::Value r = failed.read("result.json");
  EXPECT_EQ(*r.find("status")->as_string(), "failed");
  EXPECT_EQ(*r.find("error")->find("message")->as_string(), "no GPU");
}

TEST(StandIns, OversizeOutputIsReadWhileBounded) {
  Job job;
  auto child = job.start(R"({"oversize_output_bytes": 5000000})", proc::Output::Pipe);
  // Both readers are running before the worker is released. A pipe holds far less than 5000000
  // bytes, so without a reader the worker would block on its write and never exit.
  auto out = proc::PipeReader::capture(child.take_stdout(), 65536).value();
  auto err = proc::PipeReader::capture(child.take_stderr(), 65536).value();
  ASSERT_TRUE(job.release());
  const auto captured = out.wait_until(proc::Clock::now() + 20s);
  ASSERT_TRUE(captured.has_value());
  // Only the first 65536 bytes are kept, but the reader goes on to the end and counts them all.
  EXPECT_EQ(captured->bytes.size(), 65536u);
  EXPECT_EQ(captured->total, 5000000u);
  EXPECT_TRUE(captured->truncated);
  EXPECT_EQ(child.wait().code, 0);
  EXPECT_EQ(err.wait().bytes, "");
}

// A stop takes the worker and its sleep grandchildren down, also when the
// worker ignores SIGTERM.
TEST(StandIns, StopEndsTheWorkerAndItsGrandchildren) {
  // The second scenario shows that stop does not depend on the worker's goodwill: SIGTERM alone
  // would leave it running.
  for (const char* scenario :
       {R"({"hang": true, "grandchildren": 2})", R"({"hang": true, "grandchildren": 2, "ignore_sigterm": true})"}) {
    Job job;
    auto child = job.start(scenario);
    ASSERT_TRUE(job.release());
    // Waits until the grandchildren are on record; a stop before that could pass without any of
    // them having been started.
    ASSERT_TRUE(test_support::file_appears_within(job.job_dir() / "grandchildren.json", 20000ms)) << scenario;
    const json::Value pids = job.read("grandchildren.json");
    ASSERT_EQ(pids.as_array()->size(), 2u);
    // The worker's pid serves as the group id, so it must lead a process group of its own.
    const long pgid = child.pid();
    // The worker and its two sleeps make three.
    EXPECT_GE(test_support::group_members(pgid).size(), 3u);
    const auto s = child.stop(300ms);
    // A stopped child reports 130 in both scenarios, whether or not it gave in to SIGTERM.
    EXPECT_EQ(s.code, 130) << scenario;
    EXPECT_TRUE(test_support::group_gone_within(pgid, 10s)) << scenario;
    for (const auto& p : *pids.as_array()) {
      const auto st = test_support::proc_stat(static_cast<long>(*p.as_i64()));
      // A dead grandchild can stay in the process table as a zombie until its new parent collects
      // it, so state Z counts as ended.
      EXPECT_TRUE(!st || st->state == 'Z') << "grandchild " << *p.as_i64() << " of " << scenario;
    }
  }
}

TEST(StandIns, CommandLineModuleRecordsItsArgumentsExactly) {
  test_support::TempDir dir;
  // In the raw string "\n" is a JSON escape, so the module prints a real line break after "ok".
  const auto scenario = dir.write("s.json", R"({"cli": {"actions": {"check": {"stdout": "ok\n", "exit_code": 5}}}})");
  // Each argument after the first is one that a shell or a careless join would change: split at
  // the space, expand, run, cut at ";", or drop, as with the empty one at the end.
  const std::vector<std::string> args = {"check", "a b", "$HOME", "`id`", "x;y", "line\nbreak", "\xC3\xA9t\xC3\xA9",
                                         ""};
  std::vector<std::string> argv = {"-m", "nimbra.cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto c = python(argv, scenario);
  c.env.emplace_back("TESSOR_NIMBRA_RECORD", (dir / "argv.jsonl").string());
  c.stdout_mode = proc::Output::Pipe;
  auto child = proc::spawn(c);
  ASSERT_TRUE(child.has_value());
  // The output is read to its end before the exit code is collected.
  EXPECT_EQ(proc::PipeReader::capture(child->take_stdout(), 1024).value().wait().bytes, "ok\n");
  EXPECT_EQ(child->wait().code, 5);
  // The whole file is parsed as one JSON value, so a second record would make this fail as well.
  auto rec = json::parse_value(test_support::read_text(dir / "argv.jsonl"));
  ASSERT_TRUE(rec.has_value());
  json::Value::Array want;
  for (const auto& a : args) want.emplace_back(a);
  EXPECT_EQ(*rec->find("argv")->as_array(), want);
}

TEST(StandIns, VersionCheckAndALoadFailure) {
  test_support::TempDir dir;
  struct Case {
    const char* scenario;
    int code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {{R"({"version": "2.7.5"})", 0, "2.7.5", ""},
                        {"{}", 0, "2.7.5+stub", ""},
                        {R"({"import_error": "ModuleNotFoundError: No module named 'torch'"})", 1, "",
                         "ModuleNotFoundError: No module named 'torch'\n"}};
  for (const auto& c : cases) {
    auto cmd =
        python({"-c", "import nimbra,sys;sys.stdout.write(nimbra.__version__)"}, dir.write("s.json", c.scenario));
    cmd.stdout_mode = proc::Output::Pipe;
    cmd.stderr_mode = proc::Output::Pipe;
    auto child = proc::spawn(cmd);
    ASSERT_TRUE(child.has_value());
    // Both streams are captured before the wait, and compared in full below, so a stray warning
    // would also be noticed.
    auto out = proc::PipeReader::capture(child->take_stdout(), 4097).value();
    auto err = proc::PipeReader::capture(child->take_stderr(), 65537).value();
    EXPECT_EQ(child->wait().code, c.code) << c.scenario;
    EXPECT_EQ(out.wait().bytes, c.out) << c.scenario;
    EXPECT_EQ(err.wait().bytes, c.err) << c.scenario;
  }
}

// The workspace stand-in writes each request whole (a reader never sees a
// partial file under the request name) and waits for the answer.
TEST(StandIns, CompanionWritesRequestsAndReadsResponses) {
  test_support::TempDir dir;
  const fs::path control = dir / "companion-1";
  // Both folders are made by the controller's side before the workspace starts.
  fs::create_directories(control / "requests");
  fs::create_directories(control / "responses");
  const auto handoff = dir.write(
      "handoff.json", "{\"schema\": \"tessor.companion-handoff.v1\", \"session_id\": \"1-2\", \"control_dir\": \"" +
                          control.string() + "\", \"status_path\": \"" + (control / "status.json").string() + "\"}");
  const auto scenario = dir.write(
      "s.json",
      "{\"record\": \"" + (dir / "record.jsonl").string() +
          "\", \"requests\": [{\"id\": \"r1\", \"action\": \"focus_nodes\"}], \"response_timeout_seconds\": 10}");
  proc::Command c;
  // The hand-off path has to stay the last argument: the refusal check at the end swaps it through
  // argv.back().
  c.argv = {"/usr/bin/python3", "-P", stubs_dir() + "/tessor-companion", "--handoff", handoff.string()};
  c.env = {{"TESSOR_COMPANION_SCENARIO", scenario.string()}};
  auto child = proc::spawn(c);
  ASSERT_TRUE(child.has_value());
  // Playing the controller: the request appears complete, then is answered.
  ASSERT_TRUE(test_support::file_appears_within(control / "requests" / "r1.json", 10000ms));
  auto req = json::read_json_document(control / "requests" / "r1.json", 65536);
  ASSERT_TRUE(req.has_value()) << req.error();
  EXPECT_EQ(*req->find("schema")->as_string(), "tessor.companion-request.v1");
  EXPECT_EQ(*req->find("session_id")->as_string(), "1-2");
  EXPECT_EQ(*req->find("action")->as_string(), "focus_nodes");
  // The answer's file name and its id both repeat the request's "r1". It is written in one step,
  // so the waiting side cannot read half of it.
  ASSERT_TRUE(
      base::fs::atomic_write_text(control / "responses" / "r1.json",
                                  "{\"schema\": \"tessor.companion-response.v1\", \"id\": \"r1\", \"ok\": true}\n"));
  const auto s = child->wait_for(20s);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->code, 0);
  const std::string record = test_support::read_text(dir / "record.jsonl");
  // The exit code alone would not show that the answer was read; the record must hold the response
  // event and its "ok".
  EXPECT_NE(record.find("\"event\": \"response\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"ok\": true"), std::string::npos) << record;

  // A bad hand-off is refused.
  c.argv.back() = dir.write("bad.json", "{}").string();
  auto bad = proc::spawn(c);
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->wait().code, 2);
}
