// Companion requests answered by a node: the visual workspace selects the
// node (a probe), has the saved map plan reviewed on it and launches the
// reviewed plan. Each node request runs as a local job of the runtime
// stand-in's worker playing the remote subcommand, its reply goes through
// the node area's checks, and the controller answers each request once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "../python_json.hpp"
#include "../../support/stub_worker.hpp"
#include "base/hash/sha256.hpp"
#include "json/writer.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/main/nodes/nodes_screen.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "tessor_tui/remote/node_store.hpp"
#include "test_support/files.hpp"
#include "../fakes.hpp"

namespace tessor_tui::main {
namespace {

namespace fs = std::filesystem;
using Object = json::Value::Object;

using testing::python_canonical;

// Takes `members` by value and adds the three envelope keys last, so a caller's own "schema",
// "action" or "ok" would be overwritten. The result is one JSON text, used as one worker output
// line.
std::string reply_line(std::string_view action, Object members) {
  members["schema"] = "nimbra.remote.result.v1";
  members["action"] = std::string(action);
  members["ok"] = true;
  return json::to_text(json::Value(std::move(members)));
}

// Has the shape of a hex SHA-256 digest, 64 characters long. A different letter per field keeps
// the made-up digests distinguishable.
std::string hex(char c) { return std::string(64, c); }

// Holds a controller with one saved, active node and an open companion session. A test first
// writes the worker's replies with script(), then sends a request through ask() or a service call,
// and ticks the controller until the result shows.
class NodeRepliesEndToEnd : public ::testing::Test {
 protected:
  // The environment is set first because worker processes inherit it from this one. The scenario
  // path is fixed here, while the file itself is written later by script().
  void SetUp() override {
    ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_ / "scenario.json").c_str(), 1);
    // The working folder and the output folder are kept apart: the plan and configuration go into
    // "work", and the companion session is opened under the app's output folder, "out".
    work_ = dir_ / "work";
    fs::create_directories(work_);
    remote::NodeStore store;
    remote::NodeProfile p = remote::new_node_profile();
    p.id = "n1";
    p.name = "Cluster";
    p.host = "alice@hpc";
    p.python = "/usr/bin/python3";
    p.workspace = "/srv/ws";
    store.nodes = {p};
    // The node is active from the start, so it is already the selected target when the first
    // request names it.
    store.active = "n1";
    const fs::path store_file = dir_ / "nodes.json";
    ASSERT_TRUE(remote::save_node_profiles(store, store_file));

    app_ = tessor_tui::main::testing::test_controller_app(work_, NodeStore{}, "/usr/bin/python3", dir_ / "out");
    app_.services = tessor_tui::main::testing::placeholder_services();
    use_node_panel(app_.services);
    // The app was built with an empty NodeStore, so the saved file is read back through the
    // service the node panel installs. This has to follow use_node_panel.
    auto loaded = app_.services.load_node_store_file(store_file);
    ASSERT_TRUE(loaded) << loaded.error();
    app_.node_store = std::move(*loaded);
    auto session = companion::open_companion_session(app_.output_dir, false);
    ASSERT_TRUE(session) << session.error();
    // The app needs both parts: the id and folder that ask() uses to address the session, and the
    // bridge, which is the opened session itself.
    app_.companion_session = CompanionSession{session->session_id, session->control_folder};
    app_.companion_session->bridge = *session;

    config_ = work_ / "storm.toml";
    // The exact text is kept in a member so that a test can hash the same bytes that are on disk.
    config_text_ = "[run]\nhours = 6\n";
    test_support::write_text(config_, config_text_);
    app_.draft = Draft{config_, editor::editor_from_text(config_, config_text_)};
    Object plan_config;
    plan_config["path"] = config_.string();
    Object plan;
    plan["schema"] = "nimbra.run-plan.v1";
    plan["name"] = "storm";
    plan["route"] = "prepared";
    // The plan refers to the configuration by its full path, the same string that review_reply()
    // uses as its key under "source_inputs".
    plan["config"] = json::Value(std::move(plan_config));
    plan_file_ = work_ / "storm-plan.json";
    plan_text_ = companion::json_document_text(json::Value(std::move(plan)));
    test_support::write_text(plan_file_, plan_text_);
  }
  void TearDown() override { ::unsetenv("TESSOR_NIMBRA_SCENARIO"); }

  // The worker's lines for `remote VERB`, for each verb given.
  void script(std::vector<std::pair<std::string, Object>> verbs) {
    // Builds {"tui_worker": {"remote": {VERB: [line]}}}, with a single reply line for a verb. The
    // objects are moved inward to outward, so none can be reused after its move.
    Object remote;
    for (auto& [verb, members] : verbs)
      remote[verb] = json::Value(json::Value::Array{json::Value(reply_line(verb, std::move(members)))});
    Object worker;
    worker["remote"] = json::Value(std::move(remote));
    Object scenario;
    scenario["tui_worker"] = json::Value(std::move(worker));
    // Replaces the whole file, so verbs from an earlier call are gone unless they are given again.
    test_support::write_text(dir_ / "scenario.json", json::to_text(json::Value(std::move(scenario))));
  }
  void script(std::string_view verb, Object members) { script({{std::string(verb), std::move(members)}}); }

  static Object probe_reply() {
    Object capabilities;
    // One capability for reviewing, one for staging and one for starting a plan, as the later
    // requests in these tests ask the node to do.
    for (const char* c : {"review_plan_v1", "stage_plan_v1", "start_plan_v1"}) capabilities[c] = true;
    Object runtime;
    runtime["version"] = "2.7.5";
    Object probe;
    probe["runtime"] = json::Value(std::move(runtime));
    probe["capabilities"] = json::Value(std::move(capabilities));
    return probe;
  }

  // The node's review of a plan and configuration with these digests.
  Object review_reply(const std::string& plan_sha, const std::string& config_sha) const {
    // "source" repeats the digests of what was sent for review, while the a, b, c and d digests
    // further down stand for the node's own bundle and its contents. A test passes the requested
    // digests here to get a review that is accepted.
    Object source;
    source["plan_sha256"] = plan_sha;
    source["config_sha256"] = config_sha;
    Object inputs;
    inputs[config_.string()] = config_sha;
    Object review;
    review["source"] = json::Value(std::move(source));
    review["source_inputs"] = json::Value(std::move(inputs));
    review["bundle_id"] = "bundle-7";
    review["bundle_sha256"] = hex('a');
    review["plan_sha256"] = hex('b');
    review["config_sha256"] = hex('c');
    review["input_sha256"] = hex('d');
    review["memory"] = json::Value(Object{{"gpu_gib", 11.5}});
    Object reply;
    reply["dry_run"] = true;
    reply["review"] = json::Value(std::move(review));
    return reply;
  }

  // The id comes back as the response's "job_id" and the profile's last_job, and "outdir" as
  // "remote_output_root".
  static Object started_reply() {
    Object job;
    job["id"] = "j9";
    job["state"] = "starting";
    job["outdir"] = "/srv/ws/tessor-map-1";
    return Object{{"job", json::Value(std::move(job))}};
  }

  // Turns the controller until `done` holds (generous bound).
  template <class Done>
  bool turn_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !done()) {
      app_tick(app_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asks once more after the loop, so a condition met by the last tick before the deadline still
    // counts.
    return done();
  }

  // The digest is computed afresh from the current profile. It covers the connection fields, so
  // recording a last job does not change the target a request has to name.
  json::Value target() const {
    Object t;
    t["kind"] = "ssh";
    t["node_id"] = "n1";
    t["connection_sha256"] = node_connection_sha256(app_, app_.node_store.profiles.at(0));
    return json::Value(std::move(t));
  }

  // Drops a request into the queue and turns the controller until it is
  // answered (generous bound for a loaded machine); the response file.
  fs::path ask(const std::string& id, Object members) {
    // These keys are set here for all requests, and the id also names both files: "review-1" goes
    // to requests/review-1.json and is answered in responses/review-1.json. Ids must differ within
    // a test, since an existing response would end the wait before a single tick.
    members["schema"] = "tessor.companion-request.v1";
    members["session_id"] = app_.companion_session->id;
    members["id"] = id;
    members["target"] = target();
    const fs::path control = app_.companion_session->folder;
    test_support::write_text(control / "requests" / (id + ".json"), json::to_text(json::Value(std::move(members))));
    const fs::path response = control / "responses" / (id + ".json");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(response)) {
      app_tick(app_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The path is returned even when the time ran out, so callers check that the file exists
    // before reading it.
    return response;
  }

  // Text that does not parse gives a null value, so the failure shows up in the caller's
  // comparisons.
  static json::Value read(const fs::path& file) {
    auto doc = json::parse_value(test_support::read_text(file));
    return doc ? *doc : json::Value();
  }

  // Declared before app_, so it is destroyed after it: the folder outlives the controller that
  // works in it.
  test_support::TempDir dir_{"tessor-node-replies"};
  fs::path work_;
  fs::path config_;
  std::string config_text_;
  fs::path plan_file_;
  std::string plan_text_;
  ControllerApp app_;
};

// Follows one plan through three requests that depend on each other: the probe makes the node's
// capabilities known, the review yields an id and a record digest, and the launch has to quote
// both.
TEST_F(NodeRepliesEndToEnd, ProbeReviewAndLaunchOfTheReviewedPlan) {
  // The workspace selects the node: a probe that lists what its runtime can do.
  script("probe", probe_reply());
  const fs::path selected = ask("select-1", Object{{"action", "select_target"}});
  ASSERT_TRUE(fs::exists(selected)) << app_.message;
  const json::Value selected_doc = read(selected);
  EXPECT_EQ(selected_doc.at_or_null("ok"), json::Value(true)) << test_support::read_text(selected);
  EXPECT_EQ(selected_doc.at_or_null("message"), json::Value("The selected node probe completed."));
  EXPECT_EQ(selected_doc.at_or_null("target"), target());

  // The saved map plan reviewed on the node.
  const std::string plan_sha = base::sha256::hex(plan_text_);
  // Both digests are taken over the texts SetUp wrote, so they match the files the request points
  // to.
  const std::string config_sha = base::sha256::hex(config_text_);
  Object reply = review_reply(plan_sha, config_sha);
  // Copied before `reply` is moved into the script, to compare with the stored record later.
  const json::Value remote_review = reply.at("review");
  script("review-plan", std::move(reply));
  const fs::path reviewed = ask("review-1", Object{{"action", "review_plan"},
                                                   {"plan_path", plan_file_.string()},
                                                   {"plan_sha256", plan_sha},
                                                   {"config_sha256", config_sha}});
  ASSERT_TRUE(fs::exists(reviewed)) << app_.message;
  const json::Value reviewed_doc = read(reviewed);
  ASSERT_EQ(reviewed_doc.at_or_null("message"), json::Value("Node review ready. No forecast started."))
      << test_support::read_text(reviewed);
  EXPECT_EQ(reviewed_doc.at_or_null("review_id"), json::Value("review-1"));
  const std::string* review_path = reviewed_doc.at_or_null("review_path").as_string();
  const std::string* review_sha = reviewed_doc.at_or_null("review_sha256").as_string();
  // as_string gives a pointer that is null for anything but a string, so both are asserted before
  // they are dereferenced.
  ASSERT_NE(review_path, nullptr);
  ASSERT_NE(review_sha, nullptr);
  // The digest covers the record file's bytes, not its parsed content. The launch below sends this
  // value back to name exactly this record.
  EXPECT_EQ(*review_sha, base::sha256::hex(test_support::read_text(*review_path)));
  const json::Value record = read(*review_path);
  EXPECT_EQ(record.at_or_null("schema"), json::Value("tessor.companion-remote-review.v1"));
  EXPECT_EQ(record.at_or_null("target"), target());
  EXPECT_EQ(record.at_or_null("remote_review"), remote_review);
  EXPECT_EQ(record.at_or_null("source").at_or_null("plan_sha256"), json::Value(plan_sha));
  EXPECT_EQ(test_support::read_text(*review_path), python_canonical(*review_path));

  // The reviewed plan launched: the node starts a job.
  script("start-plan", started_reply());
  // Repeats the plan path and both digests of the review request and adds the review's id and
  // record digest, tying the launch to what was reviewed.
  const fs::path launched = ask("launch-1", Object{{"action", "launch_plan"},
                                                   {"plan_path", plan_file_.string()},
                                                   {"plan_sha256", plan_sha},
                                                   {"config_sha256", config_sha},
                                                   {"review_id", "review-1"},
                                                   {"review_sha256", *review_sha}});
  ASSERT_TRUE(fs::exists(launched)) << app_.message;
  const json::Value launched_doc = read(launched);
  EXPECT_EQ(launched_doc.at_or_null("ok"), json::Value(true)) << test_support::read_text(launched);
  EXPECT_EQ(launched_doc.at_or_null("message"), json::Value("The reviewed plan started on the selected node."));
  EXPECT_EQ(launched_doc.at_or_null("job_id"), json::Value("j9"));
  // The job runs on the node, so there is no local job folder; its location is reported as
  // "remote_output_root" instead.
  EXPECT_EQ(launched_doc.at_or_null("job_dir"), json::Value());
  EXPECT_EQ(launched_doc.at_or_null("remote_output_root"), json::Value("/srv/ws/tessor-map-1"));
  EXPECT_EQ(test_support::read_text(launched), python_canonical(launched));
  EXPECT_EQ(app_.message, "Remote job j9 started. Nodes shows its status and log; closing the TUI leaves it running.");
  EXPECT_FALSE(app_.node_action);
  EXPECT_FALSE(app_.node_worker.busy);
  EXPECT_EQ(app_.node_store.profiles.at(0).last_job, "j9") << "the Nodes screen records the started job";
}

// Covers the same review and launch without a companion request file: the controller makes its own
// requests from the node service, and a later review replaces the earlier one.
TEST_F(NodeRepliesEndToEnd, ReviewOfTheSavedSetupThenItsLaunchFromTheNodesScreen) {
  // The node's runtime support is not known yet: the review waits for a probe.
  script("probe", probe_reply());
  app_.services.start_node_request(app_, NodeRequest{NodeRequestVerb::Start, std::nullopt, true, "all"});
  ASSERT_TRUE(app_.pending_review) << app_.message;
  EXPECT_EQ(app_.message, "Connecting to the selected node, then reviewing the current saved setup\xE2\x80\xA6");
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::Nodes));
  // A copy, because the id and digests are needed after the controller has moved on. The scripted
  // review has to repeat the digests the controller put into this request.
  const CompanionRequest review = app_.last_review_request->request;
  // The probe reply is given again because this rewrite replaces the file while the probe may not
  // have read it yet. The review follows in the same wait, so its reply must be in place before
  // the first tick.
  script({{"probe", probe_reply()},
          {"review-plan", review_reply(*review.plan_sha256, *review.config_sha256)},
          {"start-plan", started_reply()}});
  ASSERT_TRUE(turn_until([&] { return app_.current_map_review.has_value() && !app_.node_worker.busy; }))
      << app_.message;
  EXPECT_EQ(app_.message, "Node review ready. No forecast started.");
  EXPECT_EQ(app_.node_notice.hint,
            "Current saved map setup reviewed on the selected node. Enter starts only these reviewed inputs.");
  // Refers into current_map_review, so it must not be used once a new review has cleared that.
  const CompanionRequest& launch = app_.current_map_review->request;
  EXPECT_EQ(launch.action, "launch_plan");
  // rfind from position 0 tests for a prefix; the rest of the id is left open.
  EXPECT_EQ(launch.id.rfind("tui-launch-", 0), 0u);
  const fs::path record = app_.companion_session->folder / "reviews" / (review.id + ".json");
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(launch.review_sha256, base::sha256::hex(test_support::read_text(record)));

  // Enter on the reviewed setup: the map plan start launches exactly it.
  app_.services.start_node_request(app_, NodeRequest{NodeRequestVerb::StartPlan, std::nullopt, false});
  // Checked before any tick: the launch is registered by the call itself, and the wait below ends
  // when the controller clears it.
  ASSERT_TRUE(app_.node_action) << app_.message;
  ASSERT_TRUE(turn_until([&] { return !app_.node_action.has_value(); }));
  EXPECT_EQ(app_.message, "Remote job j9 started. Nodes shows its status and log; closing the TUI leaves it running.");

  // A new review of the saved setup makes the earlier map review stale.
  script("review-plan", review_reply(hex('e'), hex('f')));
  app_.services.start_node_request(app_, NodeRequest{NodeRequestVerb::Start, std::nullopt, true, "all"});
  // Checked before any tick: asking for the new review is enough to drop the old one, whatever the
  // node answers.
  EXPECT_FALSE(app_.current_map_review);
  ASSERT_TRUE(turn_until([&] { return !app_.node_action.has_value() && !app_.node_worker.busy; }));
  app_.services.start_node_request(app_, NodeRequest{NodeRequestVerb::StartPlan, std::nullopt, false});
  // The refusal is set during the call, so no tick is needed to see it.
  EXPECT_EQ(app_.message, "This map review is no longer current. Review the saved setup again.");
}

}  // namespace
}  // namespace tessor_tui::main
