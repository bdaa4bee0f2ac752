/*
 * Checks that a viewer of a node run stays bound to the run it was opened for. A source starts
 * with the job's identity alone; the first accepted status pins the producer and configuration
 * digests, and the first accepted artifact with a manifest pins the process ID. Later replies are
 * compared with those pins and refused when they differ. Because the checks write to the source,
 * the tables below use a fresh source for each case, while the closing part of each test reuses
 * one source to show the effect of order.
 */
#include "tessor_tui/run_view/identity.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "json/value.hpp"
#include "support.hpp"
#include "tessor_tui/run_view/saved_runs.hpp"

namespace {

namespace rv = tessor_tui::run_view;

// Two different well-formed digests of 64 hexadecimal digits.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// A source with nothing pinned yet, bound to job j1 with output directory /o and action go.
rv::NodeRunSource node_source() {
  rv::NodeRunSource s;
  s.job_id = "j1";
  s.job_identity = rv::node_job_identity(*json::parse_value(R"({"id": "j1", "outdir": "/o", "action": "go"})"));
  return s;
}

// The same job as in node_source, so its identity matches. The progress argument is inserted as
// raw JSON: empty leaves the key out, while null and a quoted string are written as given.
json::Value status_job(std::string_view progress) {
  return *json::parse_value(fmt::format(R"({{"id": "j1", "outdir": "/o", "action": "go", "state": "running"{}}})",
                                        progress.empty() ? "" : fmt::format(R"(, "progress": {})", progress)));
}

// Builds a progress document whose three authority fields can be set separately. Doubled braces
// are literal braces for the formatter.
std::string progress_of(std::string_view run_id, std::string_view manifest, std::string_view snapshot) {
  return fmt::format(R"({{"schema": "tessor.forecast-progress.v1", "source": {{"run_id": "{}",)"
                     R"( "manifest_sha256": "{}", "snapshot_config_sha256": "{}"}}}})",
                     run_id, manifest, snapshot);
}

std::string result_text(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

TEST(ViewerIdentity, StatusBinding) {
  const std::string incomplete = "Native status has incomplete manifest/configuration authority.";
  struct Case {
    json::Value job;
    std::string result;
  };
  // A job without progress, or with null, is accepted because there is nothing to pin yet. Once
  // progress is present it needs a run ID and two digests of exactly 64 hexadecimal digits: 63,
  // 65, a leading g and an empty string are refused, upper case is accepted.
  const std::vector<Case> cases = {
      {*json::parse_value(R"({"id": "j1", "outdir": "/other", "action": "go"})"),
       "The node status no longer matches this viewer's original job and saved configuration."},
      {status_job(""), "ok"},
      {status_job("null"), "ok"},
      {status_job(R"("text")"), "Native status has no producer run ID."},
      {status_job(progress_of("", kDigestA, kDigestB)), "Native status has no producer run ID."},
      {status_job(progress_of("r1", kDigestA.substr(1), kDigestB)), incomplete},
      {status_job(progress_of("r1", kDigestA + "a", kDigestB)), incomplete},
      {status_job(progress_of("r1", "g" + kDigestA.substr(1), kDigestB)), incomplete},
      {status_job(progress_of("r1", kDigestA, "")), incomplete},
      {status_job(progress_of("r1", std::string(64, 'A'), kDigestB)), "ok"},
  };
  for (const auto& c : cases) {
    // The check may pin values in the source, so a shared one would make a case depend on those
    // before it.
    auto source = node_source();
    EXPECT_EQ(result_text(rv::check_node_status_binding(source, c.job)), c.result) << run_view_test::compact(c.job);
    // A refused status must leave no pin behind, or a bad first reply would lock the viewer to the
    // wrong producer.
    if (c.result != "ok") {
      EXPECT_FALSE(source.pinned_producer.has_value());
    }
  }

  // The first status pins; upper case is another digest; a new snapshot is refused
  // while the producer pin stays.
  auto source = node_source();
  ASSERT_EQ(result_text(rv::check_node_status_binding(source, status_job(progress_of("r1", kDigestA, kDigestB)))),
            "ok");
  EXPECT_EQ(source.pinned_producer->first, "r1");
  EXPECT_EQ(*source.pinned_snapshot_config_sha256, kDigestB);
  // Upper case is well formed, as the table shows, but pins are compared as text, so it does not
  // equal the pinned lower-case digest.
  EXPECT_EQ(
      result_text(rv::check_node_status_binding(source, status_job(progress_of("r1", std::string(64, 'A'), kDigestB)))),
      "The saved run's native producer or manifest changed. This viewer retained its original run.");
  // Same run and manifest as the pin, but the snapshot digest goes from b to a.
  EXPECT_EQ(result_text(rv::check_node_status_binding(source, status_job(progress_of("r1", kDigestA, kDigestA)))),
            "The native saved configuration changed during viewing.");
  EXPECT_EQ(*source.pinned_snapshot_config_sha256, kDigestB);
}

// An artifact object of a node reply whose manifest names run r1 of pid 42.
json::Value artifact(std::string_view manifest_pid = "42", std::string_view remote_pid = "42",
                     std::string_view extra = "") {
  // The PID is inserted as raw JSON, so a case can write 4.0 or a negative number.
  const std::string manifest = fmt::format(R"({{"run_id": "r1", "pid": {}}})", manifest_pid);
  json::Value::Object o =
      *json::parse_value(
           fmt::format(R"({{"job_id": "j1", "remote_output_root": "/o", "run_id": "r1", "remote_pid": {}{}}})",
                       remote_pid, extra))
           ->as_object();
  // The digest is taken over the exact manifest text, so the receipt agrees unless a case replaces
  // it.
  o["run_manifest"] = json::Value::Object{{"utf8", manifest}, {"sha256", base::sha256::hex(manifest)}};
  return o;
}

TEST(ViewerIdentity, NativeArtifacts) {
  // Takes the artifact by value and returns the copy with one key replaced, which keeps each case
  // one change away from a valid artifact.
  auto with = [](json::Value a, std::string_view key, json::Value v) {
    (*a.as_object())[std::string(key)] = std::move(v);
    return a;
  };
  const std::string no_pid = "Native manifest has no producer PID.";
  struct Case {
    json::Value artifact;
    std::string result;
  };
  // A missing manifest is accepted only while waiting is true. The broken manifests carry a
  // matching digest, so they get past the receipt check and reach the later one. The PID must be a
  // positive integer: 0, -3 and 4.0 are refused even though the artifact repeats the value.
  const std::vector<Case> cases = {
      {artifact(), "ok"},
      {with(artifact(), "job_id", "j2"), "The artifact belongs to another job or original output directory."},
      {with(artifact(), "remote_output_root", nullptr),
       "The artifact belongs to another job or original output directory."},
      {*json::parse_value(R"({"job_id": "j1", "remote_output_root": "/o", "waiting": true})"), "ok"},
      {*json::parse_value(R"({"job_id": "j1", "remote_output_root": "/o", "waiting": false})"),
       "The artifact has no exact native manifest bytes."},
      {with(artifact(), "run_manifest", json::Value::Object{{"utf8", "{}"}, {"sha256", kDigestA}}),
       "Native manifest bytes disagree with their receipt."},
      {with(artifact(), "run_manifest", json::Value::Object{{"utf8", "{"}, {"sha256", base::sha256::hex("{")}}),
       "Native manifest is not valid JSON."},
      {with(artifact(), "run_manifest",
            json::Value::Object{{"utf8", R"({"pid": 4})"}, {"sha256", base::sha256::hex(R"({"pid": 4})")}}),
       "Native manifest has no run ID."},
      {artifact("0", "0"), no_pid},
      {artifact("-3", "-3"), no_pid},
      {artifact("4.0", "4"), no_pid},
      {artifact("42", "43"), "The native artifact producer PID or run ID changed."},
      {with(artifact(), "run_id", "r2"), "The native artifact producer PID or run ID changed."},
      {artifact("42", "42", R"(, "producer_binding": {"producer_resolved": {"utf8": "nope"}})"),
       "Native source receipt is not JSON."},
  };
  for (const auto& c : cases) {
    auto source = node_source();
    EXPECT_EQ(result_text(rv::check_native_artifact(source, c.artifact)), c.result)
        << run_view_test::compact(c.artifact);
    // A waiting artifact is accepted but has no manifest, so it pins no PID.
    EXPECT_EQ(source.pinned_pid.has_value(), c.result == "ok" && c.artifact.find("run_manifest") != nullptr);
  }

  // A restarted producer (same run, another pid) after an accepted artifact.
  auto source = node_source();
  // Set by hand, as an accepted status would have left it; the source receipt at the end is
  // compared with it.
  source.pinned_snapshot_config_sha256 = kDigestB;
  ASSERT_EQ(result_text(rv::check_native_artifact(source, artifact())), "ok");
  EXPECT_EQ(*source.pinned_pid, 42u);
  // Manifest and artifact agree on 43, so the refusal comes from the pinned 42.
  EXPECT_EQ(result_text(rv::check_native_artifact(source, artifact("43", "43"))),
            "The native artifact producer PID or run ID changed.");
  // The utf8 field holds a JSON document as a string, hence the escaped quotes inside it. Its
  // digest of a's differs from the pinned b's, while run and PID still match.
  const std::string receipt = fmt::format(
      R"(, "producer_binding": {{"producer_resolved": {{"utf8": "{{\"config_sha256\": \"{}\"}}"}}}})", kDigestA);
  EXPECT_EQ(result_text(rv::check_native_artifact(source, artifact("42", "42", receipt))),
            "The native artifact source configuration differs from this saved job.");
}

}  // namespace
