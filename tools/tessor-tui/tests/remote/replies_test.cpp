#include "tessor_tui/remote/replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "producer_fixture.hpp"
#include "test_support/files.hpp"

namespace {

namespace remote = tessor_tui::remote;
using namespace remote_fixture;
using remote::NodeOutcomeKind;

json::Value listed_job(std::string id, std::string state) {
  return object({{"id", std::move(id)}, {"state", std::move(state)}});
}

json::Value jobs_reply(std::size_t n) {
  json::Value::Array jobs;
  for (std::size_t i = 0; i < n; ++i) jobs.push_back(listed_job("job_" + std::to_string(i), "running"));
  return object({{"ok", true}, {"jobs", json::Value(std::move(jobs))}});
}

struct NodeFixture {
  test_support::TempDir dir{"tessor-replies"};
  remote::NodeState state;
  NodeFixture() {
    remote::NodeProfile p = remote::new_node_profile();
    p.id = "n1";
    p.host = "alice@node";
    p.workspace = "/srv/work";
    state.store.nodes.push_back(p);
    state.store.active = "n1";
    state.path = dir / "nodes.json";
  }
  std::expected<remote::NodeReplyOutcome, std::string> apply(remote::NodeRequestVerb request,
                                                             const json::Value& reply) {
    return remote::apply_node_reply(state, request, reply);
  }
};

TEST(NodeReplies, RefusalProbeAndList) {
  NodeFixture f;
  EXPECT_EQ(f.apply({remote::verb::Probe{}}, object({{"ok", false}})).error(),
            "The node refused this request; its last observed state is preserved.");
  EXPECT_EQ(f.apply({remote::verb::Probe{}}, object({{"runtime", object({})}})).error(),
            "Node probe reply is incomplete.");
  const json::Value probe = object({{"runtime", object({})}, {"capabilities", object({})}});
  EXPECT_EQ(f.apply({remote::verb::Probe{}}, probe)->kind, NodeOutcomeKind::ProbeStored);
  EXPECT_EQ(f.state.session.probe, probe);

  EXPECT_EQ(f.apply({remote::verb::List{}}, jobs_reply(50))->kind, NodeOutcomeKind::JobsListed);
  EXPECT_EQ(f.state.session.jobs.size(), 50u);
  EXPECT_EQ(f.apply({remote::verb::List{}}, jobs_reply(51)).error(), "Node returned more jobs than requested.");
  EXPECT_EQ(f.apply({remote::verb::List{}}, object({{"jobs", 5}})).error(), "Node job list reply is incomplete.");
  json::Value dotted = jobs_reply(3);
  set((*dotted.as_object()->at("jobs").as_array())[1], "id", "job.1");
  EXPECT_EQ(f.apply({remote::verb::List{}}, dotted).error(), "The job ID is not valid. Refresh the node's job list.");
  EXPECT_EQ(f.state.session.jobs.size(), 50u) << "a refused list keeps the old one";

  // The node's saved last job found in the list becomes the current job;
  // paging survives only an unchanged id and state.
  f.state.store.nodes[0].last_job = "job_2";
  f.state.session.current_job = listed_job("job_2", "running");
  f.state.session.log_complete = true;
  f.state.session.log_eof = true;
  ASSERT_TRUE(f.apply({remote::verb::List{}}, jobs_reply(3)));
  EXPECT_TRUE(f.state.session.log_eof.has_value()) << "same id and state keep paging";
  json::Value changed = jobs_reply(3);
  set((*changed.as_object()->at("jobs").as_array())[2], "state", "completed");
  ASSERT_TRUE(f.apply({remote::verb::List{}}, changed));
  EXPECT_FALSE(f.state.session.log_eof.has_value());
  EXPECT_FALSE(f.state.session.log_complete);
  EXPECT_EQ(f.state.session.current_job, listed_job("job_2", "completed"));
}

TEST(NodeReplies, ReviewsLaunchesAndJobs) {
  NodeFixture f;
  remote::verb::ReviewPlan review_request;
  review_request.plan_sha256 = std::string(64, '1');
  review_request.config_sha256 = std::string(64, '2');
  json::Value review =
      object({{"source", object({{"plan_sha256", std::string(64, '1')}, {"config_sha256", std::string(64, '2')}})},
              {"bundle_sha256", std::string(64, '3')},
              {"plan_sha256", std::string(64, '1')},
              {"config_sha256", std::string(64, '2')},
              {"input_sha256", std::string(64, '4')},
              {"memory", object({{"peak_bytes", 1}})},
              {"runtime", object({{"version", "1.0"}})},
              {"probe", object({})}});
  auto reply_of = [](const json::Value& r) { return object({{"dry_run", true}, {"review", r}}); };
  json::Value short_input = review;
  set(short_input, "input_sha256", std::string(63, '4'));
  EXPECT_EQ(f.apply({review_request}, reply_of(short_input)).error(), "Invalid input SHA-256 binding.");
  json::Value other_plan = review;
  set(other_plan, "source.plan_sha256", std::string(64, '9'));
  EXPECT_EQ(f.apply({review_request}, reply_of(other_plan)).error(),
            "The node review does not match the saved companion plan and configuration.");
  json::Value no_memory = review;
  erase(no_memory, "memory");
  EXPECT_EQ(f.apply({review_request}, reply_of(no_memory)).error(), "The node returned no actual memory review.");
  EXPECT_FALSE(f.state.session.probe.has_value());
  auto reviewed = f.apply({review_request}, reply_of(review));
  ASSERT_TRUE(reviewed) << reviewed.error();
  EXPECT_EQ(reviewed->kind, NodeOutcomeKind::PlanReviewed);
  EXPECT_EQ(reviewed->document, review);
  for (const char* flag : {"stage_plan_v1", "review_plan_v1", "start_plan_v1"}) {
    EXPECT_EQ(f.state.session.probe->at_or_null("capabilities").at_or_null(flag), json::Value(true)) << flag;
  }

  remote::verb::Start dry;
  dry.dry_run = true;
  EXPECT_EQ(f.apply({dry}, object({{"job", listed_job("j", "running")}})).error(),
            "Node did not return a launch review. No start is assumed.");
  auto launch = f.apply({dry}, reply_of(object({{"outdir", "/srv/out"}})));
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->kind, NodeOutcomeKind::LaunchReviewReady);
  EXPECT_EQ(launch->request, remote::NodeRequestVerb{dry});

  // A created job is saved as the node's last job.
  f.state.session.log_text = "old";
  auto created = f.apply({remote::verb::Start{}}, object({{"job", listed_job("job_9", "queued")}}));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->kind, NodeOutcomeKind::JobCreated);
  EXPECT_EQ(created->text, "job_9");
  EXPECT_EQ(f.state.session.log_text, "");
  EXPECT_NE(test_support::read_text(f.state.path).find("\"last_job\": \"job_9\""), std::string::npos);

  // When the store cannot be saved the operator keeps the id.
  test_support::write_text(f.dir / "file", "");
  f.state.path = f.dir / "file" / "nodes.json";
  auto unsaved = f.apply({remote::verb::StartPlan{}}, object({{"job", listed_job("job_10", "queued")}}));
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().starts_with("Remote job job_10 was created. Could not save its reconnect ID: "))
      << unsaved.error();
  EXPECT_TRUE(unsaved.error().ends_with(". Keep this ID; do not start a duplicate.")) << unsaved.error();
  EXPECT_EQ(f.state.session.current_job, listed_job("job_10", "queued"));
}

TEST(NodeReplies, StatusAndStop) {
  NodeFixture f;
  EXPECT_EQ(f.apply({remote::verb::Status{"job_1"}}, object({{"job", listed_job("job_2", "running")}})).error(),
            "Node returned a different job ID. No change is assumed.");
  EXPECT_EQ(f.apply({remote::verb::Status{"job_1"}}, object({{"job", listed_job("job_1", "running")}}))->kind,
            NodeOutcomeKind::JobRefreshed);
  EXPECT_EQ(f.apply({remote::verb::Stop{"job_1"}}, object({{"job", listed_job("job_1", "stopping")}})).error(),
            "Node has not confirmed termination; current state is stopping.");
  EXPECT_EQ(f.state.session.current_job, listed_job("job_1", "stopping")) << "the refreshed snapshot stays";
  auto stopped = f.apply({remote::verb::Stop{"job_1"}}, object({{"job", listed_job("job_1", "interrupted")}}));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, NodeOutcomeKind::StopConfirmed);
  EXPECT_EQ(stopped->text, "job_1");
}

json::Value log_page(const std::string& text, std::uint64_t cursor, bool eof, const std::string& state = "running") {
  return object({{"job", listed_job("job_1", state)}, {"text", text}, {"cursor", cursor}, {"eof", eof}});
}

TEST(NodeReplies, LogPagesMatchTheirCursor) {
  // Ten bytes of which one character is U+FFFD: the cursor may advance 8 to 10.
  const std::string ten =
      "abcd\xEF\xBF\xBD"
      "efg";
  ASSERT_EQ(ten.size(), 10u);
  struct Case {
    std::string text;
    std::uint64_t advance;
    bool eof;
    bool accepted;
  };
  const Case cases[] = {
      {ten, 7, false, false},
      {ten, 8, false, true},
      {ten, 10, false, true},
      {ten, 11, false, false},
      {"", 0, false, false},
      {"", 0, true, true},
      {std::string(70000, 'x'), 65537, false, false},
  };
  for (const auto& c : cases) {
    NodeFixture f;
    f.state.session.log_cursor = 100;
    auto got = f.apply({remote::verb::Logs{"job_1", 100}}, log_page(c.text, 100 + c.advance, c.eof));
    EXPECT_EQ(got.has_value(), c.accepted) << c.advance << " of " << c.text.size();
    if (!got) {
      EXPECT_EQ(got.error(), "Node log cursor does not match the returned byte chunk.");
    }
  }

  NodeFixture f;
  const remote::NodeRequestVerb page{remote::verb::Logs{"job_1", 0}};
  EXPECT_EQ(f.apply(page, log_page(std::string(131073, 'x'), 10, false)).error(),
            "Node log chunk exceeds the allowed size.");
  EXPECT_EQ(f.apply(page, log_page("x", 0, false)).error(), "Node log cursor does not match the returned byte chunk.");
  EXPECT_EQ(f.apply({remote::verb::Logs{"job_2", 0}}, log_page("x", 1, false)).error(),
            "Node logs belong to a different job.");
  EXPECT_EQ(f.apply({remote::verb::Logs{"job_1", 5}}, log_page("x", 6, false)).error(),
            "Node log reply used a stale cursor. Refresh the selected job.");
  json::Value backwards = log_page("", 0, true);
  set(backwards, "cursor", -1);
  EXPECT_EQ(f.apply(page, backwards).error(), "Node log cursor moved backwards.");
  json::Value no_eof = log_page("x", 1, false);
  set(no_eof, "eof", "yes");
  EXPECT_EQ(f.apply(page, no_eof).error(), "Node log reply has no valid EOF flag.");

  // A page that ends a job still running when it was asked for is not the
  // end of the log; the next one after the job finished is.
  f.state.session.current_job = listed_job("job_1", "running");
  ASSERT_TRUE(f.apply(page, log_page("done\n", 5, true, "completed")));
  EXPECT_FALSE(f.state.session.log_complete);
  EXPECT_EQ(f.state.session.log_eof, true);
  ASSERT_TRUE(f.apply({remote::verb::Logs{"job_1", 5}}, log_page("", 5, true, "completed")));
  EXPECT_TRUE(f.state.session.log_complete);
  EXPECT_EQ(f.state.session.log_text, "done\n");
}

TEST(NodeReplies, LogTextKeepsWholeCharacters) {
  remote::NodeSession session;
  remote::append_node_log(session, "\xC3\xA9" + std::string(remote::kNodeLogTextBytes - 1, 'x'));
  // 131073 bytes: the cut lands inside "é", which goes whole.
  EXPECT_EQ(session.log_text, std::string(remote::kNodeLogTextBytes - 1, 'x'));
  remote::append_node_log(session, "yz");
  EXPECT_EQ(session.log_text.size(), remote::kNodeLogTextBytes);
  EXPECT_TRUE(session.log_text.ends_with("xyz"));
}

json::Value timeline(std::vector<std::uint64_t> sequences, json::Value next, bool with_manifest = true) {
  json::Value::Array entries;
  for (auto s : sequences)
    entries.push_back(object({{"sequence", s}, {"domain", 1}, {"valid_time", "2024-05-01T06:00:00Z"}}));
  json::Value index = object({{"schema", "nimbra.remote-artifact-index.v1"},
                              {"job_id", "job_1"},
                              {"domain", 1},
                              {"waiting", false},
                              {"entries", json::Value(std::move(entries))},
                              {"next_after_sequence", next}});
  if (with_manifest) ProducerRecords().stamp(index);
  return object({{"artifact_index", index}});
}

TEST(NodeReplies, TimelinePages) {
  NodeFixture f;
  const remote::NodeRequestVerb after4{remote::verb::ArtifactIndex{"job_1", 1, 4}};
  auto page = f.apply(after4, timeline({5, 6, 7}, 7));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->kind, NodeOutcomeKind::TimelinePage);
  EXPECT_EQ(f.apply(after4, timeline({5, 6, 6}, nullptr)).error(), "Node timeline sequences must increase.");
  EXPECT_EQ(f.apply(after4, timeline({4}, nullptr)).error(), "Node timeline sequences must increase.");
  EXPECT_EQ(f.apply(after4, timeline({5, 6, 7}, 6)).error(), "Node timeline cursor disagrees with its last entry.");
  EXPECT_EQ(f.apply(after4, timeline({}, 6)).error(), "Node timeline cursor disagrees with its last entry.");
  EXPECT_EQ(f.apply(after4, timeline({std::uint64_t{1} << 63}, nullptr)).error(),
            "Node timeline sequences must increase.");
  for (const std::string& bad : {std::string(), std::string(65, '1')}) {
    json::Value r = timeline({5}, nullptr);
    set((*r.as_object()->at("artifact_index").as_object()->at("entries").as_array())[0], "valid_time", bad);
    EXPECT_EQ(f.apply(after4, r).error(), "Node timeline has an invalid forecast time.");
  }
  json::Value waiting = timeline({}, nullptr, false);
  set(waiting, "artifact_index.waiting", true);
  EXPECT_TRUE(f.apply(after4, waiting));
  EXPECT_EQ(f.apply(after4, timeline({5}, nullptr, false)).error(), "Node timeline has no native run authority.");
  json::Value other_pid = timeline({5}, nullptr);
  set(other_pid, "artifact_index.remote_pid", 1);
  EXPECT_EQ(f.apply(after4, other_pid).error(), "Node timeline disagrees with its native producer.");
  json::Value bytes = timeline({5}, nullptr);
  set(bytes, "artifact_index.run_manifest.utf8", "{}");
  EXPECT_EQ(f.apply(after4, bytes).error(), "Native timeline manifest bytes changed.");
  EXPECT_EQ(f.apply({remote::verb::ArtifactIndex{"job_1", 2, 4}}, timeline({5}, nullptr)).error(),
            "Node timeline reply belongs to a different job or domain.");
}

}  // namespace
