/*
 * Tests a node request from the text its worker logs to the moment its process and folder are
 * gone. The first three tests call the log check, the launch binding and the viewer gate directly
 * with tables of input. The fixture tests start real worker processes, whose output comes from a
 * scenario file written before the request begins. A request occupies the one pending slot in the
 * node state, repeated turns poll it, and an applier gets the reply once the log check has passed.
 * The last two tests end workers early, by dropping the request and by the path that runs no
 * destructors.
 */
#include "tessor_tui/remote/request_lifecycle.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>

#include <thread>

#include "../support/stub_worker.hpp"
#include "base/fs.hpp"
#include "json/writer.hpp"
#include "tessor_tui/remote/live_workers.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace remote = tessor_tui::remote;
namespace verb = tessor_tui::remote::verb;
using remote::NodeReplyRead;
using remote::NodeRequestVerb;

// 64 hexadecimal digits, the length of a SHA-256 digest. The refused values in the tables below
// break one condition at a time: "abc" is too short, and 64 times 'g' has the length but is not
// hexadecimal.
const std::string kHash(64, 'c');

// Pastes both arguments in unescaped, so rest must be the text of at least one JSON member,
// without the outer braces. reply_line("status") gives {"schema": "nimbra.remote.result.v1",
// "action": "status", "ok": true}, with no line feed; callers add one where the row needs it.
std::string reply_line(std::string_view action, std::string_view rest = R"("ok": true)") {
  return R"({"schema": "nimbra.remote.result.v1", "action": ")" + std::string(action) + "\", " + std::string(rest) +
         "}";
}

// The id is what store.active refers to, so two nodes in one store need different ids. The port is
// left unset here; a later test sets it to make the connection differ from the one a request
// started with.
remote::NodeProfile node(std::string id = "n1", std::string host = "alice@hpc") {
  remote::NodeProfile p;
  p.id = std::move(id);
  p.name = "Cluster";
  p.host = std::move(host);
  p.python = "/usr/bin/python3";
  p.workspace = "/srv/ws";
  p.config = "/srv/ws/storm.toml";
  return p;
}

TEST(RequestLifecycle, ReplyLogChecks) {
  test_support::TempDir dir;
  const fs::path log = dir.path() / "job.log";
  // The check compares the reply with this request, so a well-formed "logs" reply in the table is
  // a mismatch.
  const NodeRequestVerb status{verb::Status{"j1"}};
  // The last two lines are valid JSON but no replies: an object with another schema and an array.
  // The check has to pass over both, neither counting them nor failing on them.
  const std::string progress = "[TUI launcher] started\nconnecting to alice@hpc\n{\"schema\": \"other\"}\n[1, 2]\n";
  struct Row {
    const char* name;
    std::string log;
    std::int32_t exit_code;
    std::string failure;  // empty: the reply is accepted
  };
  const std::string padded_reply = reply_line("status") + "\n";
  // Fills the log to exactly kNodeReplyBytes. The reply with its line feed takes 70 bytes, so with
  // the 2 MiB named in the row below the filler is 2097152 - 70 - 1 = 2097081 bytes, and the last
  // line feed completes the size. One more byte must tip it over the limit.
  const std::string exact = padded_reply + std::string(remote::kNodeReplyBytes - padded_reply.size() - 1, 'x') + "\n";
  // A reply counts as a success only with exit code 0 and ok true. Otherwise the text comes from
  // error.message, then from error itself if that is a string, and last from the exit code. The
  // half line is cut after 40 characters, inside the "action" key, so it does not parse and the
  // log holds no reply.
  const Row rows[] = {
      {"one reply among progress lines", progress + reply_line("status") + "\nbye\n", 0, ""},
      {"CRLF and no final line feed", "noise\r\n" + reply_line("status") + "\r\n" + "tail", 0, ""},
      {"last line without line feed", progress + reply_line("status"), 0, ""},
      {"exactly 2 MiB", exact, 0, ""},
      {"one byte more", exact + "x", 0, std::string(remote::kReplyTooLarge)},
      {"not UTF-8", progress + "\xff\xfe\n" + reply_line("status") + "\n", 0, std::string(remote::kReplyNotUtf8)},
      {"no reply", progress, 0, std::string(remote::kNoReply)},
      {"half a reply line", progress + reply_line("status").substr(0, 40), 0, std::string(remote::kNoReply)},
      {"repeated reply", reply_line("status") + "\n" + reply_line("status") + "\n", 0,
       std::string(remote::kReplyMismatch)},
      {"another action", reply_line("logs") + "\n", 0, std::string(remote::kReplyMismatch)},
      {"ok not a boolean", reply_line("status", R"("ok": 1)") + "\n", 0, std::string(remote::kReplyMismatch)},
      {"ok missing", reply_line("status", R"("job": {})") + "\n", 0, std::string(remote::kReplyMismatch)},
      {"exit 0, ok false, error.message", reply_line("status", R"("ok": false, "error": {"message": "No such job."})"),
       0, "No such job."},
      {"exit 0, ok false, error text", reply_line("status", R"("ok": false, "error": "SSH refused.")"), 0,
       "SSH refused."},
      {"exit 0, ok false, no error", reply_line("status", R"("ok": false, "error": {"code": 3})"), 0,
       "Node request failed (exit 0)."},
      {"exit 3, ok true", reply_line("status") + "\n", 3, "Node request failed (exit 3)."},
      {"exit 3, ok true, error text", reply_line("status", R"("ok": true, "error": "late")") + "\n", 3, "late"},
  };
  for (const Row& row : rows) {
    // The same path is written again for each row, so the check sees just this row's text.
    test_support::write_text(log, row.log);
    const NodeReplyRead read = remote::check_node_reply_log(log, row.exit_code, status);
    if (row.failure.empty()) {
      // Stops the test on a mismatch, because the next line follows pointers into the reply that a
      // failed read does not provide.
      ASSERT_EQ(read.state, NodeReplyRead::State::Reply) << row.name << ": " << read.failure;
      EXPECT_EQ(*read.reply.find("action")->as_string(), "status") << row.name;
    } else {
      ASSERT_EQ(read.state, NodeReplyRead::State::Failed) << row.name;
      EXPECT_EQ(read.failure, row.failure) << row.name;
    }
  }
  // A log that cannot be opened or read gives the system's error text alone.
  fs::remove(log);
  // The remove above leaves no file, so this covers the failure to open. The same status request
  // and exit code 0 as in accepted rows show that the error comes from the file alone.
  const NodeReplyRead missing = remote::check_node_reply_log(log, 0, status);
  EXPECT_EQ(missing.state, NodeReplyRead::State::Failed);
  EXPECT_EQ(missing.failure, base::fs::os_error_text(ENOENT));
  // A directory at the same path covers the failure to read: Linux lets open(2) succeed on a
  // directory for reading, and read(2) then gives EISDIR.
  fs::create_directory(log);
  const NodeReplyRead folder = remote::check_node_reply_log(log, 0, status);
  EXPECT_EQ(folder.state, NodeReplyRead::State::Failed);
  EXPECT_EQ(folder.failure, base::fs::os_error_text(EISDIR));
}

TEST(RequestLifecycle, BindLaunchReview) {
  // Both launches are built as dry runs. Binding must return a copy with dry_run off that carries
  // the reviewed paths and hashes.
  const NodeRequestVerb start{verb::Start{"t2", std::nullopt, {}, true}};
  const NodeRequestVerb resume{verb::Resume{"j1", "latest", "", std::nullopt, {}, std::nullopt, true}};
  // Builds a launch review with a valid outdir, config hash and input hash. The members text goes
  // in just before the closing brace, so it must be empty or begin with a comma. A name given
  // again is a duplicate key: the "input null" row adds a second input_sha256, and its expected
  // failure shows that the later null is the one read.
  const auto review = [](std::string_view members) {
    return *json::parse_value(std::string(R"({"outdir": "/srv/out/r1", "config_sha256": ")") + kHash +
                              R"(", "input_sha256": ")" + kHash + "\"" + std::string(members) + "}");
  };
  struct Row {
    const char* name;
    NodeRequestVerb request;
    json::Value review;
    std::string failure;
  };
  // Each row gets past the earlier checks and fails at its own, so the table also pins their
  // order: outdir, then the config hash before the input hash. The last five rows add one resume
  // member after another: checkpoint hash, checkpoint set hash, checkpoint path. "Valid input
  // input hash" is no slip of the table: the message puts the member's stem before "input hash",
  // as in "checkpoint_set input hash".
  const Row rows[] = {
      {"not a launch", {verb::Status{"j1"}}, review(""), "This request has no launch review."},
      {"no outdir", start, *json::parse_value(R"({"outdir": 3})"), "Launch review has no output directory."},
      {"relative outdir", start, *json::parse_value(R"({"outdir": "out"})"),
       "Reviewed output directory must be an absolute Linux path, such as /srv/weather."},
      {"config missing", start, *json::parse_value(R"({"outdir": "/o"})"),
       "Launch review has no valid config input hash."},
      {"input null", start, review(R"(, "input_sha256": null)"), "Launch review has no valid input input hash."},
      {"duv short", start, review(R"(, "duv_sha256": "abc")"), "Launch review has no valid duv input hash."},
      {"prepared root without hash", start, review(R"(, "prepared_root": "/p")"),
       "Launch review has no prepared-input hash."},
      {"resume without checkpoint hash", resume, review(""), "Resume review has no checkpoint hash."},
      {"resume without checkpoint set hash", resume, review(R"(, "checkpoint_sha256": ")" + kHash + "\""),
       "Resume review has no checkpoint hash."},
      {"checkpoint set not hex", resume,
       review(R"(, "checkpoint_sha256": ")" + kHash + R"(", "checkpoint_set_sha256": ")" + std::string(64, 'g') + "\""),
       "Launch review has no valid checkpoint_set input hash."},
      {"resume without checkpoint", resume,
       review(R"(, "checkpoint_sha256": ")" + kHash + R"(", "checkpoint_set_sha256": ")" + kHash + "\""),
       "Resume review has no resolved checkpoint."},
      {"resume checkpoint relative", resume,
       review(R"(, "checkpoint_sha256": ")" + kHash + R"(", "checkpoint_set_sha256": ")" + kHash +
              R"(", "checkpoint": "ck")"),
       "Reviewed checkpoint must be an absolute Linux path, such as /srv/weather."},
  };
  for (const Row& row : rows) {
    const auto bound = remote::bind_launch_review(row.request, row.review);
    // Fatal, since error() may be read only when binding gave no value.
    ASSERT_FALSE(bound) << row.name;
    EXPECT_EQ(bound.error(), row.failure) << row.name;
  }

  // A start review without checkpoint hashes binds and sends none; null
  // prepared hash without a prepared root is skipped.
  const auto bound_start =
      remote::bind_launch_review(start, review(R"(, "duv_sha256": ")" + std::string(64, 'D') +
                                               R"(", "prepared_sha256": null, "checkpoint_sha256": null)"));
  ASSERT_TRUE(bound_start) << bound_start.error();
  const verb::Start& s = *bound_start->get<verb::Start>();
  EXPECT_FALSE(s.dry_run);
  EXPECT_EQ(s.reviewed_outdir, "/srv/out/r1");
  // The order is compared too: config, duv, input, although the review text has input before duv.
  // The upper-case digest is accepted and passed on unchanged, and the null checkpoint hash adds
  // no entry.
  EXPECT_EQ(s.expected_hashes, (remote::ExpectedHashes{{"--expected-config-sha256", kHash},
                                                       {"--expected-duv-sha256", std::string(64, 'D')},
                                                       {"--expected-input-sha256", kHash}}));
  EXPECT_EQ(s.products, "t2");

  // Five hashes go in: config, input, prepared input, checkpoint and checkpoint set. The duv hash
  // is absent and not required.
  const auto bound_resume = remote::bind_launch_review(
      resume, review(R"(, "prepared_root": "/p", "prepared_sha256": ")" + kHash + R"(", "checkpoint_sha256": ")" +
                     kHash + R"(", "checkpoint_set_sha256": ")" + kHash + R"(", "checkpoint": "/srv/out/ck")"));
  ASSERT_TRUE(bound_resume) << bound_resume.error();
  const verb::Resume& r = *bound_resume->get<verb::Resume>();
  EXPECT_FALSE(r.dry_run);
  // The request asked for "latest"; the bound one names the path the review resolved, so the
  // launch uses the checkpoint that was reviewed.
  EXPECT_EQ(r.reviewed_checkpoint, "/srv/out/ck");
  // Fatal, because the next lines index up to 4. The two checkpoint hashes come last, after the
  // three input hashes.
  ASSERT_EQ(r.expected_hashes.size(), 5u);
  EXPECT_EQ(r.expected_hashes[3].first, "--expected-checkpoint-sha256");
  EXPECT_EQ(r.expected_hashes[4].first, "--expected-checkpoint-set-sha256");
}

// Records what the reply checks were given; answers with a fixed result.
struct FakeReplies {
  // Filled before the refusal is looked at, so a refused reply is counted as well.
  std::vector<remote::NodeVerbKind> seen;
  // Read at the time of the call, so a test may set or reset it after it has made an applier.
  std::optional<std::string> refusal;
  std::vector<std::string> active_ids;
  // The returned function holds a pointer to this object, which must therefore outlive it and stay
  // in place. It answers JobRefreshed whatever the verb, so in the tests below a probe ends with
  // that outcome too.
  remote::ReplyApplier applier() {
    return [this](remote::NodeState& state, const NodeRequestVerb& request,
                  const json::Value& reply) -> std::expected<remote::NodeReplyOutcome, std::string> {
      seen.push_back(request.kind());
      // An empty string records that the state had no active node.
      active_ids.push_back(state.store.active.value_or(""));
      if (refusal) return std::unexpected(*refusal);
      return remote::NodeReplyOutcome::with_document(remote::NodeOutcomeKind::JobRefreshed, reply);
    };
  }
};

TEST(RequestLifecycle, ViewerRequestGate) {
  FakeReplies fake;
  const json::Value reply = *json::parse_value(reply_line("status"));
  // Start is refused even as a dry run, and so are the Logs and Probe requests. The applier must
  // not be reached for these, which the empty list of seen verbs shows.
  for (const NodeRequestVerb& refused : {NodeRequestVerb{verb::Logs{"j1", 0}}, NodeRequestVerb{verb::Stop{"j1"}},
                                         NodeRequestVerb{verb::Start{"t2", {}, {}, true}},
                                         NodeRequestVerb{verb::Resume{}}, NodeRequestVerb{verb::Probe{}}}) {
    EXPECT_EQ(remote::viewer_request_allowed(node(), refused, reply, fake.applier()).error(),
              remote::kViewerReadOnlyRequest);
  }
  EXPECT_TRUE(fake.seen.empty()) << "refused without looking at the reply";
  EXPECT_TRUE(remote::viewer_request_allowed(node(), {verb::Status{"j1"}}, reply, fake.applier()));
  fake.refusal = "Node status does not name this job.";
  EXPECT_EQ(remote::viewer_request_allowed(node(), {verb::Status{"j1"}}, reply, fake.applier()).error(),
            "Node status does not name this job.");
  // Two entries, one for the allowed call and one for the refused call. The gate was given only a
  // node profile, so it must have built a state with that node active itself.
  EXPECT_EQ(fake.active_ids, (std::vector<std::string>{"n1", "n1"})) << "checked against a scratch state";
}

// Node requests run through the runtime stand-in's job worker, whose
// scripted output plays the remote subcommand.
class NodeRequests : public ::testing::Test {
 protected:
  // The environment must be set before a request begins, because the worker process inherits it.
  // The scenario path points into this test's own temporary folder, which keeps the scripts of
  // different tests apart.
  void SetUp() override {
    state_.path = dir_.path() / "nodes.json";
    state_.store.nodes = {node("n1"), node("n2", "bob@gpu")};
    state_.store.active = "n1";
    ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_.path() / "scenario.json").c_str(), 1);
  }
  // Writes {"tui_worker": {"output": [...], "exit_code": n}}, one output entry per log line. The
  // file stays until the next call, so a request begun without a new script plays the previous
  // one.
  void script(const std::vector<std::string>& output, int exit_code = 0) {
    json::Value::Array lines(output.begin(), output.end());
    json::Value::Object worker{{"output", json::Value(std::move(lines))}, {"exit_code", exit_code}};
    test_support::write_text(dir_.path() / "scenario.json",
                             json::to_text(json::Value(json::Value::Object{{"tui_worker", std::move(worker)}})));
  }
  // Empty means the request started and holds the pending slot; a string is the reason it did not
  // start.
  std::optional<std::string> begin(const NodeRequestVerb& request) {
    return remote::begin_node_request(state_, request, "/usr/bin/python3", dir_.path(), dir_.path());
  }
  // Polls once per turn until the request is collected; the turn's instant
  // is kept for the stamps.
  remote::NodeReplyOutcome run(remote::ReplyApplier apply) {
    const auto deadline = remote::NodeClock::now() + std::chrono::seconds(30);
    while (remote::NodeClock::now() < deadline) {
      // Taken once and passed in, so the tests can compare the session's stamps with this exact
      // instant.
      last_turn_ = remote::NodeClock::now();
      remote::NodeReplyOutcome outcome = remote::finish_node_request(state_, apply, last_turn_);
      if (outcome.kind != remote::NodeOutcomeKind::Nothing) return outcome;
      // Nothing together with a pending request means the worker still runs. Nothing with an empty
      // slot means the request was collected without a result, so waiting longer would not help.
      if (!state_.pending) return outcome;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "request was not collected";
    return {};
  }
  // Directory iteration has no fixed order, hence the sort. The folder must exist, or the iterator
  // throws; call this after a request has started.
  std::vector<std::string> tui_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path() / ".tessor-tui")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before state_ and so destroyed after it: a request still pending at the end of a test
  // is dropped while its folder is still there.
  test_support::TempDir dir_;
  remote::NodeState state_;
  remote::NodeClock::time_point last_turn_{};
  FakeReplies fake_;
};

TEST_F(NodeRequests, StatusEndToEndKeepsTheLastFolder) {
  script({"connecting", reply_line("status", R"("ok": true, "job": {"id": "j1"})")});
  // With no request pending, finishing is a no-op.
  EXPECT_EQ(remote::finish_node_request(state_, fake_.applier()).kind, remote::NodeOutcomeKind::Nothing);
  ASSERT_EQ(begin({verb::Status{"j1"}}), std::nullopt);
  // The slot holds one request, and even a read-only probe is turned away while it is taken.
  EXPECT_EQ(begin({verb::Probe{}}), std::string(remote::kNodeRequestBusy));
  const std::vector<std::string>& command = state_.pending->job.command;
  // Copies the last ten arguments, the remote subcommand with its options; what stands before them
  // is not compared. The copy matters because the command belongs to the pending request, which is
  // gone after run().
  const std::vector<std::string> tail(command.end() - 10, command.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"status", "--host", "alice@hpc", "--python", "/usr/bin/python3",
                                            "--workspace", "/srv/ws", "--json", "--job", "j1"}));
  // Set so that a good reply can be seen to clear it.
  state_.session.message = "old failure";

  const remote::NodeReplyOutcome outcome = run(fake_.applier());
  EXPECT_EQ(outcome.kind, remote::NodeOutcomeKind::JobRefreshed);
  EXPECT_EQ(*outcome.document.find("job")->find("id")->as_string(), "j1");
  EXPECT_FALSE(state_.pending);
  EXPECT_EQ(state_.session.message, std::nullopt);
  EXPECT_EQ(state_.session.last_reply_at, last_turn_);
  EXPECT_EQ(state_.session.last_job_refresh_at, last_turn_);
  // After collection the folder bears a fixed name made from the node id, which is why the next
  // read-only request can take its place.
  EXPECT_EQ(tui_entries(), std::vector<std::string>{"remote-last-n1"});
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / ".tessor-tui/remote-last-n1/job.json"));

  // A second read-only request replaces it; a stop keeps its own folder.
  script({reply_line("probe", R"("ok": true, "version": "2.7")")});
  ASSERT_EQ(begin({verb::Probe{}}), std::nullopt);
  EXPECT_EQ(run(fake_.applier()).kind, remote::NodeOutcomeKind::JobRefreshed);
  EXPECT_EQ(tui_entries(), std::vector<std::string>{"remote-last-n1"});
  // The name alone would not show a replacement; the probe's text in the log does.
  EXPECT_NE(test_support::read_text(dir_.path() / ".tessor-tui/remote-last-n1/job.log").find("\"probe\""),
            std::string::npos);

  script({reply_line("stop", R"("ok": true, "job_id": "j1")")});
  ASSERT_EQ(begin({verb::Stop{"j1"}}), std::nullopt);
  run(fake_.applier());
  const auto entries = tui_entries();
  ASSERT_EQ(entries.size(), 2u);
  // The stop's own folder sorts first because '1' comes before 'l'.
  EXPECT_TRUE(entries[0].starts_with("remote-1")) << entries[0];
  EXPECT_EQ(entries[1], "remote-last-n1");
}

TEST_F(NodeRequests, FailuresFreeTheSlot) {
  // The node's failure text becomes the session message.
  script({reply_line("logs", R"("ok": false, "error": {"message": "Job j1 is unknown."})")}, 4);
  ASSERT_EQ(begin({verb::Logs{"j1", 0}}), std::nullopt);
  remote::NodeReplyOutcome outcome = run(fake_.applier());
  EXPECT_EQ(outcome, remote::NodeReplyOutcome::message("Job j1 is unknown."));
  EXPECT_EQ(state_.session.message, "Job j1 is unknown.");
  EXPECT_FALSE(state_.pending);
  // The log check failed, so the applier was not called.
  EXPECT_TRUE(fake_.seen.empty());

  // A refused reply check is a message as well.
  script({reply_line("status")});
  fake_.refusal = "The node reply names another job.";
  ASSERT_EQ(begin({verb::Status{"j1"}}), std::nullopt);
  EXPECT_EQ(run(fake_.applier()), remote::NodeReplyOutcome::message("The node reply names another job."));
  EXPECT_EQ(state_.session.message, "The node reply names another job.");

  // The active node changed its connection while the request ran: dropped,
  // the message left as it was.
  fake_.refusal.reset();
  script({reply_line("status")});
  ASSERT_EQ(begin({verb::Status{"j1"}}), std::nullopt);
  // Changed after the request began, so the active node no longer matches the connection the
  // request was started with, although its id is the same.
  state_.store.nodes[0].port = "2222";
  EXPECT_EQ(run(fake_.applier()), remote::NodeReplyOutcome::message(std::string(remote::kReplyOtherNode)));
  EXPECT_EQ(state_.session.message, "The node reply names another job.");
  // The one entry is the reply refused above; the dropped reply did not reach the applier.
  EXPECT_EQ(fake_.seen.size(), 1u);

  // No node active any more: dropped the same way.
  state_.store.nodes[0].port.clear();
  // Plays the status script from the previous case again.
  ASSERT_EQ(begin({verb::Status{"j1"}}), std::nullopt);
  state_.store.active.reset();
  EXPECT_EQ(run(fake_.applier()), remote::NodeReplyOutcome::message(std::string(remote::kReplyOtherNode)));
  EXPECT_EQ(begin({verb::Status{"j1"}}), std::string(remote::kChooseNodeFirst));
  // An active id that matches no stored node counts as no choice at all.
  state_.store.active = "gone";
  EXPECT_EQ(begin({verb::Status{"j1"}}), std::string(remote::kChooseNodeFirst));

  // A refused command starts nothing.
  state_.store.active = "n2";
  const auto before = tui_entries();
  EXPECT_EQ(begin({verb::Status{"j.1"}}), std::string(remote::kInvalidJobId));
  EXPECT_FALSE(state_.pending);
  EXPECT_EQ(tui_entries(), before);
}

// A request whose worker is ended, and whether its folder stays.
struct EndedRequest {
  // Also the action name in the scripted reply of the next test.
  const char* name;
  NodeRequestVerb request;
  // False for the read-only verbs, true for stop.
  bool folder_kept;
};

// A request dropped before its end was collected (the controller leaving)
// ends its worker, which would otherwise wait for its release forever; a
// read-only request's folder goes with it, a launch's folder stays.
TEST_F(NodeRequests, ADroppedRequestEndsItsWorker) {
  const EndedRequest rows[] = {
      {"probe", {verb::Probe{}}, false},
      {"list", {verb::List{}}, false},
      {"stop", {verb::Stop{"j1"}}, true},
  };
  for (const EndedRequest& row : rows) {
    SCOPED_TRACE(row.name);
    script({reply_line(row.name)});
    ASSERT_EQ(begin(row.request), std::nullopt);
    // Folder and process id are copied now, since the reset below destroys the request that holds
    // them.
    const fs::path job_dir = state_.pending->job.job_dir;
    const pid_t group = state_.pending->job.child.pid();
    const auto deadline = remote::NodeClock::now() + std::chrono::seconds(30);
    // The worker writes "ready" and then waits for a file named "start". Dropping it earlier would
    // test a process that is still starting up.
    while (!fs::exists(job_dir / "ready") && remote::NodeClock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(job_dir / "ready")) << "the worker waits for its release";

    state_.pending.reset();
    // Cleared so that an old ESRCH cannot pass for the result of the next call.
    errno = 0;
    // Signal 0 only asks whether the group exists. An ended but unreaped worker would still count
    // as a member, so ESRCH here means that dropping the request also reaped it.
    EXPECT_EQ(::kill(-group, 0), -1) << "the worker's group is gone";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(fs::exists(job_dir), row.folder_kept);
    EXPECT_FALSE(fs::exists(job_dir / "start")) << "never released";
    if (row.folder_kept) fs::remove_all(job_dir);
  }
}

// The ways out that run no destructor (a second signal, a crash) end the
// workers still running as dropping their requests would: a worker that
// ignores the polite stop and the process it started are killed, a
// read-only request's folder goes and a launch's folder stays.
TEST_F(NodeRequests, TheWayOutEndsEveryLiveWorker) {
  // The worker ignores SIGTERM, starts one process of its own and then hangs, so nothing short of
  // SIGKILL to the whole group ends both.
  test_support::write_text(dir_.path() / "scenario.json",
                           R"({"tui_worker": {"ignore_sigterm": true, "hang": true, "grandchildren": 1}})");
  const EndedRequest rows[] = {
      {"probe", {verb::Probe{}}, false},
      {"stop", {verb::Stop{"j1"}}, true},
  };
  std::vector<remote::PendingNodeRequest> requests;
  for (const EndedRequest& row : rows) {
    // Makes the records directly, because the node state has room for one pending request and this
    // test needs two workers at once.
    auto pending = remote::create_remote_job_record(state_.store.nodes[0], row.request, "/usr/bin/python3", dir_.path(),
                                                    dir_.path());
    ASSERT_TRUE(pending.has_value()) << pending.error();
    requests.push_back(std::move(*pending));
  }
  // One limit of 30 seconds shared by the waits for both workers.
  const auto deadline = remote::NodeClock::now() + std::chrono::seconds(30);
  const auto wait_for_file = [&](const fs::path& file) {
    while (!fs::exists(file) && remote::NodeClock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
  };
  for (const remote::PendingNodeRequest& pending : requests) {
    // Ready once it ignores SIGTERM; released, it starts its process and hangs.
    ASSERT_TRUE(wait_for_file(pending.job.job_dir / "ready"));
    // Creating this file releases the worker. The wait after it makes sure the second process
    // exists before the kill.
    test_support::write_text(pending.job.job_dir / "start", "");
    ASSERT_TRUE(wait_for_file(pending.job.job_dir / "grandchildren.json"));
  }

  // Takes no requests as arguments: it has to find the running workers by itself. The request
  // objects stay alive, so what is checked next cannot be the work of their destructors.
  remote::end_live_workers_now();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(fs::exists(requests[i].job.job_dir), rows[i].folder_kept);
    // Zeroed because waitid with WNOHANG succeeds even if the child still runs; a process id of 0
    // then tells that case apart.
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so that its request can still collect it later.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(requests[i].job.child.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, requests[i].job.child.pid()) << "the worker has ended, not yet reaped";
    // For a child ended by a signal this holds the signal number.
    EXPECT_EQ(info.si_status, SIGKILL);
  }
  // The ids are saved before clear() destroys the requests.
  std::vector<pid_t> groups;
  for (const remote::PendingNodeRequest& pending : requests) groups.push_back(pending.job.child.pid());
  requests.clear();
  // The killed processes the worker started are reaped by init, soon.
  for (pid_t group : groups) {
    // Allows 30 seconds beyond the earlier limit, since the time of the last reaping is not in
    // this process's hands.
    while (::kill(-group, 0) == 0 && remote::NodeClock::now() < deadline + std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    errno = 0;
    EXPECT_EQ(::kill(-group, 0), -1) << "no process of the worker's group is left";
    EXPECT_EQ(errno, ESRCH);
  }
  fs::remove_all(dir_.path() / ".tessor-tui");
}

}  // namespace
