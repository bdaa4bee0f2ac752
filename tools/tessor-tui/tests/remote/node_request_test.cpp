/*
 * Checks the rules a node request is built on: the form of job ids and digests, what each kind of
 * request is called and does, and how a session is cleared. The validators return an empty
 * optional for good input and the error text for bad input, so std::nullopt means accepted.
 */
#include "tessor_tui/remote/node_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace remote = tessor_tui::remote;

TEST(NodeRequest, JobIdRule) {
  const std::string max(128, 'a');
  EXPECT_EQ(remote::validate_job_id(max), std::nullopt);
  EXPECT_EQ(remote::validate_job_id("run_2024-05-01"), std::nullopt);
  // A dot is refused although it is common in file names, and so is a letter outside ASCII.
  for (const std::string& bad :
       {std::string(129, 'a'), std::string(), std::string("job.1"), std::string("a b"), std::string("caf\xc3\xa9")}) {
    EXPECT_EQ(remote::validate_job_id(bad), std::string(remote::kInvalidJobId)) << bad;
  }
}

TEST(NodeRequest, Sha256BindingRule) {
  // Upper-case hex digits are accepted as well as lower-case ones.
  EXPECT_EQ(remote::check_sha256_binding(std::string(64, 'A'), "plan"), std::nullopt);
  EXPECT_EQ(remote::check_sha256_binding(std::string(32, 'f') + std::string(32, '0'), "plan"), std::nullopt);
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    // The second argument only names the item in the message; the digest rule does not depend on
    // it.
    EXPECT_EQ(remote::check_sha256_binding(bad, "artifact"), "Invalid artifact SHA-256 binding.") << bad;
  }
}

TEST(NodeRequest, KindsActionsAndJobTime) {
  // What is expected of one request. Being read-only and refreshing the job time are independent:
  // list does both, probe only reads, stop only refreshes.
  struct Row {
    remote::NodeRequestVerb request;
    std::string_view action;
    bool read_only;
    bool refreshes;
  };
  // Start and Resume appear twice because a dry run does not refresh the job time.
  const Row rows[] = {
      {{remote::verb::Probe{}}, "probe", true, false},
      {{remote::verb::List{}}, "list", true, true},
      {{remote::verb::ReviewPlan{}}, "review-plan", false, false},
      {{remote::verb::StartPlan{}}, "start-plan", false, true},
      {{remote::verb::SyncArtifacts{}}, "sync-artifacts", false, false},
      {{remote::verb::SyncProcessedFrame{}}, "sync-processed-frame", false, false},
      {{remote::verb::SyncProcessedFrameV2{}}, "sync-processed-frame-v2", false, false},
      {{remote::verb::SyncNativePlots{}}, "sync-native-plots", false, false},
      {{remote::verb::ArtifactIndex{}}, "artifact-index", true, false},
      {{remote::verb::Start{.dry_run = false}}, "start", false, true},
      {{remote::verb::Start{.dry_run = true}}, "start", false, false},
      {{remote::verb::Status{}}, "status", true, true},
      {{remote::verb::Logs{}}, "logs", true, true},
      {{remote::verb::Stop{}}, "stop", false, true},
      {{remote::verb::Resume{.dry_run = false}}, "resume", false, true},
      {{remote::verb::Resume{.dry_run = true}}, "resume", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(remote::node_action_name(row.request), row.action);
    // Maps the name back to its kind, so the two lookups must stay in step when a kind is added.
    EXPECT_EQ(remote::node_verb_kind(row.action), row.request.kind());
    EXPECT_EQ(remote::node_verb_is_read_only(row.request.kind()), row.read_only) << row.action;
    // Takes the whole request rather than its kind, since the dry-run flag decides the answer for
    // start and resume.
    EXPECT_EQ(remote::node_verb_refreshes_job_time(row.request), row.refreshes) << row.action;
  }
  // Names are matched with their case.
  EXPECT_EQ(remote::node_verb_kind("Probe"), std::nullopt);
  EXPECT_EQ(remote::node_request_job_id({remote::verb::Probe{}}), nullptr);
  EXPECT_EQ(*remote::node_request_job_id({remote::verb::Logs{.job_id = "j1", .cursor = 9}}), "j1");
}

TEST(NodeRequest, SessionReset) {
  remote::NodeSession session;
  session.jobs.emplace_back(json::Value::Object{});
  session.log_text = "tail";
  session.message = "failed";
  // The time is the clock's zero point, but the optional holds a value, so the reset has something
  // to clear.
  session.last_reply_at = remote::NodeClock::time_point{};
  session.last_job_refresh_at = remote::NodeClock::time_point{};
  session.probe = json::Value::Object{};
  session.current_job = json::Value::Object{};
  session.log_cursor = 7;
  session.log_complete = true;
  session.log_eof = true;
  // Copied before either reset, so both start from the same filled session.
  remote::NodeSession paged = session;
  remote::reset_log_paging(paged);
  EXPECT_FALSE(paged.log_complete);
  EXPECT_EQ(paged.log_eof, std::nullopt);
  // The paging reset keeps the cursor at 7; only the full reset below takes it back to 0.
  EXPECT_EQ(paged.log_cursor, 7u);
  remote::reset_node_session(session);
  EXPECT_TRUE(session.jobs.empty());
  EXPECT_TRUE(session.log_text.empty());
  EXPECT_EQ(session.log_cursor, 0u);
  EXPECT_FALSE(session.log_complete);
  EXPECT_FALSE(session.log_eof || session.probe || session.current_job || session.message || session.last_reply_at ||
               session.last_job_refresh_at);
}

}  // namespace
