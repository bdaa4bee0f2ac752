/*
 * Drives the run browser through its two entry points: a request is either answered, refused or
 * left pending at once, and a later poll turns node replies into responses and serves the open
 * viewers. The fixture keeps one browser, a fake node connection and real folders under a
 * temporary directory, so a test can count calls, feed replies by call index and look at the files
 * a viewer leaves. Node work advances in steps: ask, reply to the recorded call, then poll.
 * Without the poll a reply has no visible effect.
 */
#include "tessor_tui/run_view/browser.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "support.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace rv = tessor_tui::run_view;
using run_view_test::compact;
using run_view_test::FakeNodes;

// A default target is the local machine; in JSON it is {"kind":"local"}.
const rv::RunTarget kLocal;
// Connection digest shared by the saved nodes below and the targets that name them. A target with
// another digest counts as a changed connection.
const std::string kSha(64, 'a');

// State for one test: the browser, the services it calls and the folders it reads. The services
// hold pointers into the fixture, so the fixture has to outlive every call made through them.
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected job ids are compared as path strings, so the root is resolved first; a symbolic
    // link in the temporary path would otherwise give two spellings of one folder.
    root_ = fs::canonical(dir_.path());
    paths_ = {"/usr/bin/python3", root_ / "out", root_ / "work"};
    fs::create_directories(paths_.output_root);
    services_.node = &nodes_;
    services_.handoff = run_view_test::plain_handoff;
    services_.progress = &cache_;
    // Stands in for reading a viewer's request queue. Requests are looked up by the viewer's
    // control folder and removed when handed over, so a later poll does not deliver them again.
    services_.claim_viewer_requests = [this](rv::RunViewer& v) {
      auto it = to_claim_.find(v.control->session().control_folder);
      if (it == to_claim_.end()) return std::vector<rv::ViewerRequest>{};
      auto out = std::move(it->second);
      to_claim_.erase(it);
      return out;
    };
  }
  // Sends one request as session S1 with a fresh request id. The live argument is the snapshot of
  // a running local job; without it an open depends on the saved records.
  rv::BrowseResult ask(std::string action, std::string job_id, std::optional<rv::RunTarget> target,
                       const json::Value* live = nullptr) {
    return rv::open_run_viewer(browser_, {"req-" + std::to_string(++counter_), action, job_id, target}, "S1",
                               nodes_list_, paths_, live, services_);
  }
  // Passes no live snapshot, so viewers served here get none either.
  std::vector<rv::BrowseResponse> poll() {
    return rv::poll_run_browser(browser_, nullptr, services_, std::chrono::steady_clock::now());
  }
  // Makes a job folder that a listing finds but whose record cannot be parsed. An open that falls
  // back to the saved record therefore ends in "Invalid JSON document."
  fs::path job(std::string_view name) {
    const fs::path p = paths_.output_root / ".tessor-tui" / std::string(name);
    test_support::write_text(p / "job.json", "{broken");
    return p;
  }
  // Uses the folder path both as job_dir and as job_id, since a local run is identified by its
  // folder.
  json::Value live_of(const fs::path& job_dir) {
    return json::Value::Object{{"job_dir", job_dir.string()}, {"job_id", job_dir.string()}, {"state", "running"}};
  }

  test_support::TempDir dir_{"tessor-browser"};
  fs::path root_;
  rv::ViewerPaths paths_;
  rv::RunBrowser browser_;
  FakeNodes nodes_;
  tessor_tui::local_progress::LocalProgressCache cache_;
  rv::BrowseServices services_;
  // The first node is usable. The second carries a refusal text of its own, which a request for it
  // returns unchanged.
  std::vector<rv::SavedNode> nodes_list_ = {{{"n1", "Cluster", "/w", json::Value()}, kSha, std::nullopt},
                                            {{"n2", "Broken", "/w", json::Value()}, kSha, "Host is required."}};
  // Filled by a test before it polls; the key is the control folder of the viewer that should
  // receive the requests.
  std::map<fs::path, std::vector<rv::ViewerRequest>> to_claim_;
  int counter_ = 0;
};

TEST_F(Browser, LocalListingOpenAndClose) {
  // Makes 000-1 to 052-1, three more than a listing returns.
  for (int i = 0; i < 53; ++i) job(fmt::format("{:03}-1", i));
  // A local listing is answered at once, within the request's turn.
  const auto listed = ask("browse_runs", "", kLocal);
  ASSERT_EQ(listed.kind, rv::BrowseResult::Kind::Answered);
  EXPECT_TRUE(browser_.pending.empty());
  // A listing records the stores it may open runs from. The second one is part of the set although
  // this test never creates that folder.
  EXPECT_EQ(browser_.known_run_stores, (rv::KnownRunStores{paths_.output_root, paths_.cwd / "tessor-runs"}));
  EXPECT_EQ(listed.message, "Saved local runs loaded.");
  EXPECT_EQ(compact(listed.details.at("target")), R"({"kind":"local"})");
  const auto& jobs = *listed.details.at("jobs").as_array();
  // The newest names come first and the list stops at 50: 052 down to 003 is 52 - 3 + 1 = 50
  // entries, so 002, 001 and 000 are left out.
  ASSERT_EQ(jobs.size(), 50u);
  EXPECT_EQ(*jobs.front().find("id")->as_string(), (paths_.output_root / ".tessor-tui/052-1").string());
  EXPECT_EQ(*jobs.back().find("id")->as_string(), (paths_.output_root / ".tessor-tui/003-1").string());

  // The running job opens on its live snapshot; its viewer closes through
  // its own queue.
  const fs::path running = job("100-1");
  const json::Value live = live_of(running);
  auto opened = ask("open_run", running.string(), kLocal, &live);
  ASSERT_EQ(opened.kind, rv::BrowseResult::Kind::Answered) << opened.message;
  EXPECT_EQ(opened.message, "Saved run opened in a read-only viewer.");
  EXPECT_EQ(compact(opened.details.at("job_id")), "\"" + running.string() + "\"");
  EXPECT_EQ(compact(*opened.details.at("handoff").find("read_only")), "true");
  ASSERT_EQ(browser_.viewers.size(), 1u);
  // Copied before the close, because the viewer that knows this path is gone after the poll.
  const fs::path control = browser_.viewers[0].control->session().control_folder;
  to_claim_[control] = {{"c1", "close_run", running.string(), kLocal, json::Value()}};
  // Serving the close request removes the viewer from the browser and deletes its control folder
  // within the same poll.
  poll();
  EXPECT_TRUE(browser_.viewers.empty());
  EXPECT_FALSE(fs::exists(control));

  // Without a live snapshot the saved records' refusal is the answer.
  auto refused = ask("open_run", running.string(), kLocal);
  EXPECT_EQ(refused.kind, rv::BrowseResult::Kind::Refused);
  EXPECT_EQ(refused.message, "Invalid JSON document.");
}

// Pairs each bad request with its exact text, then fills the browser up to its limits. Nothing is
// polled here, so node requests stay in flight for the whole test.
TEST_F(Browser, RefusalTexts) {
  const rv::RunTarget n1{false, "n1", kSha};
  struct Case {
    std::string action;
    std::string job_id;
    std::optional<rv::RunTarget> target;
    std::string refusal;
  };
  // The cases separate the checks: a missing target, an unknown node, a changed digest, the node's
  // own refusal, an unknown action, a relative path, and an absolute path that does not exist.
  const std::vector<Case> cases = {
      {"browse_runs", "", std::nullopt, "Run browsing requires an explicit target."},
      {"browse_runs", "", rv::RunTarget{false, "gone", kSha},
       "That saved node no longer exists. Refresh Runs targets."},
      {"browse_runs", "", rv::RunTarget{false, "n1", std::string(64, 'b')},
       "That saved node connection changed. Refresh Runs targets."},
      {"browse_runs", "", rv::RunTarget{false, "n2", kSha}, "Host is required."},
      {"stop_job", "", n1, "Unsupported run browser action."},
      {"stop_job", "", kLocal, "Unsupported run browser action."},
      {"open_run", "relative/1-2", kLocal, "Choose a saved local run from Runs."},
      {"open_run", "/nowhere/.tessor-tui/1-2", kLocal, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = ask(c.action, c.job_id, c.target);
    EXPECT_EQ(r.kind, rv::BrowseResult::Kind::Refused) << c.refusal;
    EXPECT_EQ(r.message, c.refusal);
  }
  // The path under /nowhere was refused without its store joining the known ones.
  EXPECT_EQ(browser_.known_run_stores.size(), 2u);

  // Six viewers and two node requests: no more viewers, listings still go.
  for (int i = 0; i < 6; ++i) {
    const fs::path j = job(fmt::format("{}-1", i));
    const json::Value live = live_of(j);
    // Local opens with a live snapshot finish at once, so these six count as viewers and leave
    // nothing pending.
    ASSERT_EQ(ask("open_run", j.string(), kLocal, &live).kind, rv::BrowseResult::Kind::Answered);
  }
  EXPECT_EQ(ask("open_run", "j1", n1).kind, rv::BrowseResult::Kind::Pending);
  EXPECT_EQ(ask("browse_runs", "", n1).kind, rv::BrowseResult::Kind::Pending);
  // At this point there are six viewers, one pending open and one pending listing. The refused
  // open takes no place in the queue.
  EXPECT_EQ(ask("open_run", "j2", n1).message, "Close an existing Runs viewer before opening another.");
  // One open and one listing are already pending, so six more listings bring the count to 2 + 6 =
  // 8.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ask("browse_runs", "", n1).kind, rv::BrowseResult::Kind::Pending);
  // Eight in flight: every further request waits, local ones too.
  EXPECT_EQ(ask("browse_runs", "", kLocal).message,
            "Run browsing requests are already in progress. Retry when they finish.");
  EXPECT_EQ(ask("browse_runs", "", n1).message,
            "Run browsing requests are already in progress. Retry when they finish.");
}

// Opening a node run first asks for the job's status and goes on to the artifact index only when
// the job in that reply passes its checks. Each case feeds one status reply and looks at which of
// the two follows.
TEST_F(Browser, NodeOpenChecksTheStatusJob) {
  const rv::RunTarget n1{false, "n1", kSha};
  // 128 characters is the longest job ID accepted; the case that appends y has 129 and is refused.
  const std::string letters(128, 'x');
  struct Case {
    std::string job;
    std::string failure;  // empty: goes on to the artifact index
  };
  // The output directory must be absolute and free of control characters: a tab is refused, and so
  // is U+0085, written as the two bytes c2 85. A null configuration hash counts as absent, while
  // an empty string is an invalid hash.
  const std::vector<Case> cases = {
      {R"({"outdir": "/o"})", "Saved node run has no job ID."},
      {fmt::format(R"({{"id": "{}y", "outdir": "/o"}})", letters),
       "The job ID is not valid. Refresh the node's job list."},
      {R"({"id": "a.b", "outdir": "/o"})", "The job ID is not valid. Refresh the node's job list."},
      {R"({"id": "j", "outdir": "o"})", "Saved node run has no original output directory."},
      {R"({"id": "j", "outdir": "/o\tp"})", "Saved node run has no original output directory."},
      {"{\"id\": \"j\", \"outdir\": \"/o\xc2\x85p\"}", "Saved node run has no original output directory."},
      {R"({"id": "j", "outdir": "/o", "source_config_sha256": ""})",
       "Saved node source configuration hash is invalid."},
      {R"({"id": "j", "outdir": "/o", "source_config_sha256": null})", ""},
      {fmt::format(R"({{"id": "{}", "outdir": "/o"}})", letters), ""},
  };
  for (const auto& c : cases) {
    // The fake keeps the calls of earlier cases, so the index of the next call is the current
    // size.
    const std::size_t first = nodes_.calls.size();
    ASSERT_EQ(ask("open_run", "j", n1).kind, rv::BrowseResult::Kind::Pending);
    EXPECT_EQ(nodes_.calls[first].verb, "status");
    nodes_.reply(static_cast<int>(first), R"({"job": )" + c.job + "}");
    auto responses = poll();
    if (c.failure.empty()) {
      EXPECT_TRUE(responses.empty()) << c.job;
      ASSERT_EQ(nodes_.calls.size(), first + 2) << c.job;
      EXPECT_EQ(nodes_.calls[first + 1].verb, "artifact-index");
      // The accepted open is still waiting for its artifact index. It is dropped so that the next
      // case starts with nothing in flight.
      browser_.pending.clear();
    } else {
      ASSERT_EQ(responses.size(), 1u) << c.job;
      EXPECT_FALSE(responses[0].ok);
      EXPECT_EQ(responses[0].message, c.failure);
      // A failed response still names the target, so the asker can tell which node it concerns.
      EXPECT_EQ(compact(responses[0].details.at("target")), compact(rv::run_target_json(n1)));
    }
  }
}

// An open that ends after its session stopped being the current one still
// makes its viewer; the response names the session that asked, so that the
// caller can drop it.
TEST_F(Browser, NodeOpenKeepsItsViewerWhateverTheSession) {
  const rv::RunTarget n1{false, "n1", kSha};
  // Opening the same job a second time makes a second viewer instead of reusing the first.
  for (int open = 0; open < 2; ++open) {
    const std::size_t first = nodes_.calls.size();
    ASSERT_EQ(ask("open_run", "j1", n1).kind, rv::BrowseResult::Kind::Pending);
    nodes_.reply(static_cast<int>(first), R"({"job": {"id": "j1", "outdir": "/o", "action": "start-plan"}})");
    EXPECT_TRUE(poll().empty());
    // The status reply made the poll send the artifact index request, which is the call right
    // after it. A waiting index, with no manifest yet, is enough to open the viewer.
    nodes_.reply(static_cast<int>(first) + 1,
                 R"({"artifact_index": {"job_id": "j1", "remote_output_root": "/o", "waiting": true}})");
    auto responses = poll();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].session_id, "S1");
    EXPECT_TRUE(responses[0].ok) << responses[0].message;
    EXPECT_EQ(responses[0].message, "Saved run opened in a read-only viewer.");
    EXPECT_EQ(compact(responses[0].details.at("job_id")), R"("j1")");
    ASSERT_EQ(browser_.viewers.size(), static_cast<std::size_t>(open) + 1);
    EXPECT_EQ(compact(*nodes_.receipts.back().find("schema")), R"("tessor.remote-artifact-index.v1")");
    const auto status =
        *json::read_json_document(browser_.viewers.back().control->session().control_folder / "status.json", 1 << 20);
    // The node reported the action as start-plan; the published status calls it run-plan.
    EXPECT_EQ(compact(*status.find("job")->find("action")), R"("run-plan")");
  }
  std::size_t sessions = 0;
  // Adds one for each directory entry, so this counts the folders of the two viewers.
  for (const auto& e : fs::directory_iterator(paths_.output_root / ".tessor-tui")) sessions += e.is_directory();
  EXPECT_EQ(sessions, 2u);

  // A node listing maps the node's jobs to records without reading local files.
  const std::size_t first = nodes_.calls.size();
  ASSERT_EQ(ask("browse_runs", "", n1).kind, rv::BrowseResult::Kind::Pending);
  nodes_.reply(static_cast<int>(first), R"({"jobs": [{"id": "a", "run_dir": "/", "events_path": "/etc/passwd"}]})");
  auto responses = poll();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].message, "Saved node runs loaded.");
  // The record takes its job_id from the node's id, and a field the node did not send, such as
  // downscale, is null.
  const auto& rec = (*responses[0].details.at("jobs").as_array())[0];
  EXPECT_EQ(compact(*rec.find("downscale")), "null");
  EXPECT_EQ(compact(*rec.find("job_id")), R"("a")");
}

}  // namespace
