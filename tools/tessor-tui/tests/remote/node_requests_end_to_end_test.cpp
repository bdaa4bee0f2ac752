// Node requests from start to finish: each request runs as a local job of
// the runtime stand-in's worker, which plays the remote subcommand with one
// scripted reply line per verb, and its reply goes through the real reply
// checks into the node session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support/stub_worker.hpp"
#include "base/hash/sha256.hpp"
#include "json/writer.hpp"
#include "producer_fixture.hpp"
#include "tessor_tui/remote/artifact_replies.hpp"
#include "tessor_tui/remote/replies.hpp"
#include "tessor_tui/remote/request_lifecycle.hpp"
#include "test_support/files.hpp"

namespace node_end_to_end {

namespace fs = std::filesystem;
namespace remote = tessor_tui::remote;
namespace verb = tessor_tui::remote::verb;
using remote::NodeOutcomeKind;
using remote_fixture::object;
using Argv = std::vector<std::string>;

// One reply line of the remote subcommand: `members` plus schema, action and ok.
std::string reply_line(std::string_view action, json::Value members) {
  auto& m = *members.as_object();
  m["schema"] = json::Value("nimbra.remote.result.v1");
  m["action"] = json::Value(std::string(action));
  m["ok"] = json::Value(true);
  return json::to_text(members);
}

json::Value log_page(std::string text, std::uint64_t cursor, bool eof) {
  return object({{"job", object({{"id", "j2"}, {"state", "completed"}})},
                 {"text", std::move(text)},
                 {"cursor", cursor},
                 {"eof", eof}});
}

// An outcome as readable text for the comparisons: its kind, and the text
// of a message.
std::string shown(const remote::NodeReplyOutcome& outcome) {
  switch (outcome.kind) {
    case NodeOutcomeKind::Nothing:
      return "nothing";
    case NodeOutcomeKind::Message:
      return "message: " + outcome.text;
    case NodeOutcomeKind::ProbeStored:
      return "probe stored";
    case NodeOutcomeKind::JobsListed:
      return "jobs listed";
    case NodeOutcomeKind::LogAppended:
      return "log appended";
    case NodeOutcomeKind::ArtifactsSynced:
      return "artifacts synced";
    default:
      return "kind " + std::to_string(static_cast<int>(outcome.kind));
  }
}

class NodeRequestsThroughTheWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    remote::NodeProfile p = remote::new_node_profile();
    p.id = "n1";
    p.name = "Cluster";
    p.host = "alice@hpc";
    p.port = "2222";
    p.python = "/usr/bin/python3";
    p.workspace = "/srv/ws";
    p.config = "/srv/ws/storm.toml";
    p.last_job = "j2";
    state_.store.nodes = {p};
    state_.store.active = "n1";
    state_.path = dir_.path() / "nodes.json";
    ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_.path() / "scenario.json").c_str(), 1);
    ::setenv("TESSOR_NIMBRA_RECORD", (dir_.path() / "record.jsonl").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TESSOR_NIMBRA_RECORD"); }

  // The worker's lines for `remote VERB`; progress lines on both streams
  // come before the reply.
  void script(std::string_view action, const json::Value& members) {
    const json::Value lines(json::Value::Array{"connecting to alice@hpc port 2222",
                                               "err:Warning: Permanently added 'hpc' to the list of known hosts.",
                                               reply_line(action, members)});
    test_support::write_text(
        dir_.path() / "scenario.json",
        json::to_text(object({{"tui_worker", object({{"remote", object({{std::string(action), lines}})}})}})));
  }

  // Begins the request, then polls once per turn (each turn's instant given
  // to the lifecycle) until it is collected; generous bound for a loaded
  // machine. The outcome as shown().
  std::string run(const remote::NodeRequestVerb& request, const remote::ReplyFileCheck& files = {}) {
    const auto refused = remote::begin_node_request(state_, request, "/usr/bin/python3", dir_.path(), dir_.path());
    EXPECT_EQ(refused, std::nullopt);
    if (refused) return "refused: " + *refused;
    const auto deadline = remote::NodeClock::now() + std::chrono::seconds(60);
    while (remote::NodeClock::now() < deadline) {
      turn_ = remote::NodeClock::now();
      remote::NodeReplyOutcome outcome = remote::finish_node_request(state_, remote::apply_node_reply, turn_, files);
      if (outcome.kind != NodeOutcomeKind::Nothing || !state_.pending) return shown(outcome);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "not collected";
  }

  // The remote argv of every worker started so far, in order.
  std::vector<Argv> recorded() const {
    std::vector<Argv> all;
    const std::string text = test_support::read_text(dir_.path() / "record.jsonl");
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      const auto line = json::parse_value(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
      if (!line) continue;
      Argv argv;
      if (const auto* items = line->at_or_null("worker_argv").as_array()) {
        for (const auto& item : *items) argv.push_back(item.as_string() ? *item.as_string() : "?");
      }
      all.push_back(std::move(argv));
    }
    return all;
  }

  test_support::TempDir dir_{"tessor-node-e2e"};
  remote::NodeState state_;
  remote::NodeClock::time_point turn_{};
};

TEST_F(NodeRequestsThroughTheWorker, ProbeListAndLogRefresh) {
  const Argv connection = {"--host", "alice@hpc", "--python", "/usr/bin/python3", "--workspace", "/srv/ws",
                           "--json", "--port",    "2222"};
  const auto argv = [&](std::string_view action, Argv extra) {
    Argv a = {"remote", std::string(action)};
    a.insert(a.end(), connection.begin(), connection.end());
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };

  // Probe: the whole reply is kept as the node's probe.
  const json::Value probe = object({{"runtime", object({{"version", "2.7.5"}, {"python", "3.11.2"}})},
                                    {"capabilities", object({{"start_plan_v1", true}})}});
  script("probe", probe);
  EXPECT_EQ(run({verb::Probe{}}), "probe stored");
  ASSERT_TRUE(state_.session.probe.has_value());
  EXPECT_EQ(*state_.session.probe, *json::parse_value(reply_line("probe", probe)));
  EXPECT_EQ(state_.session.last_reply_at, turn_);
  EXPECT_EQ(state_.session.last_job_refresh_at, std::nullopt) << "a probe does not refresh jobs";
  EXPECT_EQ(state_.session.message, std::nullopt);

  // List: the jobs as listed; the node's last job becomes the current job.
  const json::Value j1 = object({{"id", "j1"}, {"state", "running"}, {"outdir", "/srv/out/a"}});
  const json::Value j2 = object({{"id", "j2"}, {"state", "completed"}, {"outdir", "/srv/out/b"}});
  script("list", object({{"jobs", json::Value(json::Value::Array{j1, j2})}}));
  EXPECT_EQ(run({verb::List{}}), "jobs listed");
  EXPECT_EQ(state_.session.jobs, (std::vector<json::Value>{j1, j2}));
  EXPECT_EQ(state_.session.current_job, j2);
  EXPECT_EQ(state_.session.last_job_refresh_at, turn_);

  // Log refresh of j2: the first page from cursor 0, the next from where it
  // ended (a byte offset: "°" is two bytes); the job had finished and the
  // second page reaches the end, so the log is complete.
  const std::string first =
      "step 1 t2=21.5\xC2\xB0"
      "C\n";
  const std::string second = "done\n";
  script("logs", log_page(first, first.size(), false));
  EXPECT_EQ(run({verb::Logs{"j2", 0}}), "log appended");
  EXPECT_EQ(state_.session.log_text, first);
  EXPECT_EQ(state_.session.log_cursor, 18u);
  EXPECT_EQ(state_.session.log_eof, false);
  EXPECT_FALSE(state_.session.log_complete);

  script("logs", log_page(second, first.size() + second.size(), true));
  EXPECT_EQ(run({verb::Logs{"j2", state_.session.log_cursor}}), "log appended");
  EXPECT_EQ(state_.session.log_text, first + second);
  EXPECT_EQ(state_.session.log_cursor, 23u);
  EXPECT_EQ(state_.session.log_eof, true);
  EXPECT_TRUE(state_.session.log_complete);
  EXPECT_EQ(state_.session.current_job, object({{"id", "j2"}, {"state", "completed"}}));
  EXPECT_EQ(state_.session.jobs, (std::vector<json::Value>{j1, j2})) << "the list is kept";
  EXPECT_EQ(state_.session.message, std::nullopt);

  // A page asked from a stale cursor is refused and changes nothing read.
  const remote::NodeSession before = state_.session;
  script("logs", log_page("step 1", 6, false));
  EXPECT_EQ(run({verb::Logs{"j2", 0}}), "message: Node log reply used a stale cursor. Refresh the selected job.");
  EXPECT_EQ(state_.session.log_text, before.log_text);
  EXPECT_EQ(state_.session.log_cursor, 23u);
  EXPECT_TRUE(state_.session.log_complete);
  EXPECT_EQ(state_.session.current_job, before.current_job);
  EXPECT_EQ(state_.session.message, "Node log reply used a stale cursor. Refresh the selected job.");

  // Exactly the commands the controller asked for, in order.
  EXPECT_EQ(recorded(), (std::vector<Argv>{argv("probe", {}), argv("list", {"--limit", "50"}),
                                           argv("logs", {"--job", "j2", "--cursor", "0", "--limit", "65536"}),
                                           argv("logs", {"--job", "j2", "--cursor", "18", "--limit", "65536"}),
                                           argv("logs", {"--job", "j2", "--cursor", "0", "--limit", "65536"})}));
  EXPECT_FALSE(state_.pending);
  EXPECT_TRUE(fs::is_directory(dir_.path() / ".tessor-tui" / "remote-last-n1"));
}

// A downloaded frame is accepted only once its bytes, read off the update
// loop, hash to the digest that names it; a frame of the right length with
// other bytes is refused.
TEST_F(NodeRequestsThroughTheWorker, DownloadedFrameBytesAreCheckedAgainstTheirDigest) {
  const fs::path cache = fs::canonical(dir_.path()) / "cache";
  fs::create_directories(cache / "objects");
  const std::string bytes(4096, 'w');
  const std::string sha = base::sha256::hex(std::string_view(bytes));
  const fs::path frame_file = cache / "objects" / (sha + ".wrf");
  const remote_fixture::ProducerRecords records;
  json::Value frame = object({{"domain", 1},
                              {"sha256", sha},
                              {"id", std::string(64, '9')},
                              {"path", frame_file.string()},
                              {"size_bytes", 4096},
                              {"remote_path", records.commit_event.at_or_null("path")},
                              {"valid_time", "2024-05-01T06:00:00Z"},
                              {"commit", records.commit_document()}});
  json::Value artifacts = object({{"schema", "nimbra.remote-artifacts.v1"},
                                  {"job_id", "j2"},
                                  {"waiting", false},
                                  {"frames", json::Value(json::Value::Array{frame})}});
  records.stamp(artifacts);
  script("sync-artifacts", object({{"transferred_bytes", 4096}, {"artifacts", artifacts}}));

  struct Case {
    const char* name;
    std::string on_disk;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the named bytes", bytes, "artifacts synced"},
      {"same length, other bytes", std::string(4095, 'w') + "x",
       "message: Downloaded artifact bytes do not match their SHA-256 name."},
  };
  const remote::NodeRequestVerb request{verb::SyncArtifacts{"j2", 1, cache, 7, false}};
  for (const Case& c : cases) {
    test_support::write_text(frame_file, c.on_disk);
    EXPECT_EQ(run(request, remote::artifact_file_check), c.expected) << c.name;
    EXPECT_FALSE(state_.pending) << c.name;
  }
  EXPECT_EQ(state_.session.message, "Downloaded artifact bytes do not match their SHA-256 name.");
}

}  // namespace node_end_to_end
