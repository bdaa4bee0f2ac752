/*
 * Tests how validate_companion_request turns a JSON request into a CompanionRequest or refuses it
 * with one exact text. A case gives just the members it is about; request() expands the short
 * marks and lays the members over a fixed envelope, and check() validates the result against the
 * same id and session. Downscale cases mostly pass through launch() first, which adds a parent
 * folder that really exists. The refusal tables fix the order of the checks as well as their
 * wording, because several rows hold more than one fault. The acceptance tests cover defaults,
 * inclusive limits and lower-cased digests.
 */
#include "tessor_tui/companion/request_document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"
#include "test_support/files.hpp"

namespace {

using tessor_tui::companion::CompanionAction;
using tessor_tui::companion::CompanionRequest;
using tessor_tui::companion::CompanionTarget;
using tessor_tui::companion::validate_companion_request;

// Both constants spell the same 64 hex digits and differ only in letter case, so a test can send
// the upper-case form and compare the parsed result with kSha.
constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kShaUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// A request of session "S" under id "r1": the envelope plus the members of
// `members` (a JSON object text with "@" standing for a valid digest, "#"
// for an upper-case one and "~" for a valid SSH target object).
json::Value request(std::string_view members) {
  std::string text(members);
  // The search resumes behind the text just inserted, so a replacement that held its own mark
  // would not be expanded again. The marks are replaced wherever they stand, so a case cannot
  // contain a literal "~", "@" or "#".
  const auto replace = [&](std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  // The target mark has to be expanded first, because its text brings in a new "@" for the
  // connection digest. In the other order that "@" would stay in the document and the target would
  // be refused for its digest.
  replace("~", R"({"kind":"ssh","node_id":"gpu-1","connection_sha256":"@"})");
  replace("@", kSha);
  replace("#", kShaUpper);
  auto extra = json::parse_value(text);
  EXPECT_TRUE(extra) << text;
  json::Value::Object doc{{"schema", "tessor.companion-request.v1"}, {"session_id", "S"}, {"id", "r1"}};
  // Assigning by key lets a case overwrite the envelope: {"id":"r2"} replaces "r1", and
  // {"id":null} leaves the key in place with a null value. A case can therefore spoil an envelope
  // member but not remove it.
  for (auto& [k, v] : *extra->as_object()) doc[k] = v;
  return json::Value(std::move(doc));
}

// The expected id and session equal the ones request() writes, so an envelope refusal can only
// come from a case that overrides schema, session_id or id.
std::expected<CompanionRequest, std::string> check(std::string_view members) {
  return validate_companion_request(request(members), "r1", "S");
}

// The views own nothing; they point at string literals, which live as long as the program.
struct RefusalCase {
  std::string_view members;
  std::string_view text;
};

// Integers are judged by how they are written and not only by value: a domain of 2.0 and a
// sequence of 1e3 are whole numbers, yet both are refused. The limit rows sit one step outside the
// range. A sequence of 9223372036854775808 is one more than a signed 64-bit integer can hold, and
// a cache of 67108863 bytes is one less than 64 * 1048576.
TEST(CompanionRequestDocument, EachCheckGivesItsFirstFailureText) {
  // Rows with two faults show which check runs first. With plan_sha256 "x" and config_sha256 "y"
  // the plan digest is reported; with a null review_sha256 written before a bad config_sha256 the
  // configuration is reported, so the order is the validator's and not the document's. A key that
  // is present with null counts as given: a null review_sha256, target or domain is refused where
  // leaving the key out would not give that error. Changing the order of checks in the validator
  // breaks such rows even if the texts stay the same.
  const RefusalCase cases[] = {
      // Envelope, action, members.
      {R"({"id":"r2","action":"focus_nodes"})", "Request schema, session or ID does not match this control queue."},
      {R"({"session_id":"T","action":"focus_nodes"})",
       "Request schema, session or ID does not match this control queue."},
      {R"({"schema":"tessor.companion-request.v2","action":"focus_nodes"})",
       "Request schema, session or ID does not match this control queue."},
      {R"({"id":null,"action":"focus_nodes"})", "Request schema, session or ID does not match this control queue."},
      {R"({})", "Request action is missing."},
      {R"({"action":7})", "Request action is missing."},
      {R"({"action":"format_disk"})", "Unsupported companion action."},
      {R"({"action":"focus_nodes","colour":"red"})", "Unknown field in companion request."},
      {R"({"action":"focus_nodes","target":{"kind":"local"}})", "Unknown field in companion request."},
      // Members are checked before the target's form.
      {R"({"action":"browse_runs","extra":1,"target":{"kind":"moon"}})", "Unknown field in companion request."},
      // Target forms.
      {R"({"action":"browse_runs","target":null})", "Unsupported or incomplete companion target."},
      {R"({"action":"browse_runs","target":"local"})", "Unsupported or incomplete companion target."},
      {R"({"action":"browse_runs","target":{"kind":"local","node_id":"a"}})",
       "Unsupported or incomplete companion target."},
      {R"({"action":"browse_runs","target":{"kind":"ssh","node_id":"a"}})",
       "Unsupported or incomplete companion target."},
      {R"({"action":"browse_runs","target":{"kind":"ssh","node_id":"a.b","connection_sha256":"@"}})",
       "SSH target needs a valid node ID."},
      {R"({"action":"browse_runs","target":{"kind":"ssh","node_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","connection_sha256":"@"}})",
       "SSH target needs a valid node ID."},
      {R"({"action":"browse_runs","target":{"kind":"ssh","node_id":"a","other":"@"}})",
       "SSH target needs its connection SHA-256."},
      {R"({"action":"browse_runs","target":{"kind":"ssh","node_id":"a","connection_sha256":"abc"}})",
       "SSH target needs its connection SHA-256."},
      // Target presence.
      {R"({"action":"open_run","job_id":"/j"})", "Runs requests require an explicit local or saved SSH target."},
      {R"({"action":"select_target"})", "Select target requires its explicit local or SSH identity."},
      {R"({"action":"launch_downscale","target":~})",
       "Downscaling reads the parent's history and restart from this computer's disk; a node has no staged-inputs "
       "review for them. Run `nimbra downscale` in the node's terminal."},
      // Binding digests in order, then the review id.
      {R"({"action":"launch_plan","plan_path":"/p","plan_sha256":"x","config_sha256":"y"})",
       "plan_sha256 must be a SHA-256 digest."},
      {R"({"action":"launch_plan","plan_path":"/p","review_sha256":null,"config_sha256":"y"})",
       "config_sha256 must be a SHA-256 digest."},
      {R"({"action":"launch_plan","plan_path":"/p","review_sha256":null})", "review_sha256 must be a SHA-256 digest."},
      {R"({"action":"launch_plan","plan_path":"/p","review_id":"a.b"})", "Invalid review ID."},
      // Review, launch and remote rules.
      {R"({"action":"review_plan","plan_path":"/p","plan_sha256":"@","target":~})",
       "A remote plan needs the saved plan and configuration SHA-256 bindings."},
      {R"({"action":"review_plan","plan_path":"/p","plan_sha256":"@","config_sha256":"@"})",
       "Remote review requires an explicit SSH target."},
      {R"({"action":"launch_plan","plan_path":"/p","plan_sha256":"@","target":~})",
       "A remote plan needs the saved plan and configuration SHA-256 bindings."},
      {R"({"action":"launch_plan","plan_path":"/p","plan_sha256":"@","config_sha256":"@","review_id":"r","target":~})",
       "A remote launch needs its completed node review."},
      {R"({"action":"sync_artifacts","job_id":"j","target":{"kind":"local"}})",
       "Remote artifacts require an explicit SSH target."},
      {R"({"action":"sync_processed_frame_v2","job_id":"j"})", "Remote artifacts require an explicit SSH target."},
      // The main member.
      {R"({"action":"open_config"})", "Request needs a valid absolute path."},
      {R"({"action":"open_config","config_path":""})", "Request needs a valid absolute path."},
      {R"({"action":"open_config","config_path":"/a\u0085b"})", "Request needs a valid absolute path."},
      {R"({"action":"open_config","config_path":"/a\nb"})", "Request needs a valid absolute path."},
      {R"({"action":"open_config","config_path":"c.toml"})", "Companion paths must be absolute."},
      {R"({"action":"stop_job","job_id":"1700-42"})", "Companion paths must be absolute."},
      {R"({"action":"stop_job","job_id":"/jobs/1700-42","target":~})",
       "The job ID is not valid. Refresh the node's job list."},
      // Action members.
      {R"({"action":"focus_logs","job_id":null})", "A saved remote job log requires an explicit SSH target."},
      {R"({"action":"focus_logs","job_id":3,"target":~})", "A saved job log requires its job ID."},
      {R"({"action":"focus_logs","job_id":"a/b","target":~})", "The job ID is not valid. Refresh the node's job list."},
      {R"({"action":"sync_artifacts","job_id":"j","domain":0,"target":~})",
       "Artifact domain must be an integer between 1 and 999."},
      {R"({"action":"sync_artifacts","job_id":"j","domain":1000,"target":~})",
       "Artifact domain must be an integer between 1 and 999."},
      {R"({"action":"sync_artifacts","job_id":"j","domain":2.0,"target":~})",
       "Artifact domain must be an integer between 1 and 999."},
      {R"({"action":"sync_artifacts","job_id":"j","domain":"3","target":~})",
       "Artifact domain must be an integer between 1 and 999."},
      {R"({"action":"sync_artifacts","job_id":"j","domain":null,"target":~})",
       "Artifact domain must be an integer between 1 and 999."},
      {R"({"action":"sync_artifacts","job_id":"j","sequence":0,"target":~})",
       "Frame sequence must be a positive integer."},
      {R"({"action":"sync_artifacts","job_id":"j","sequence":9223372036854775808,"target":~})",
       "Frame sequence must be a positive integer."},
      {R"({"action":"sync_artifacts","job_id":"j","reader_leases":1,"target":~})", "Reader leases must be a boolean."},
      {R"({"action":"sync_native_plots","job_id":"j","target":~})",
       "Native plots require an exact positive frame sequence."},
      {R"({"action":"sync_native_plots","job_id":"j","sequence":1e3,"target":~})",
       "Native plots require an exact positive frame sequence."},
      {R"({"action":"artifact_index","job_id":"j","after_sequence":-1,"target":~})",
       "Artifact cursor must be a nonnegative integer."},
      {R"({"action":"sync_processed_frame_v2","job_id":"j","cache_bytes":67108863,"target":~})",
       "Viewer cache must be 64 MiB to 1 TiB."},
      {R"({"action":"sync_processed_frame_v2","job_id":"j","cache_bytes":1099511627777,"target":~})",
       "Viewer cache must be 64 MiB to 1 TiB."},
      {R"({"action":"open_workspace","enable_local_da":"yes"})", "enable_local_da must be a boolean"},
      {R"({"action":"launch_downscale","target":{"kind":"local"},"mode":"run"})",
       "The parent run directory is required."},
  };
  // The members text is added to each message because the rows share one test and would otherwise
  // be hard to tell apart.
  for (const RefusalCase& c : cases) {
    const auto r = check(c.members);
    // This has to be fatal, since error() may only be read when the result holds no value. A wrong
    // text below is not fatal, so one run can report several of them.
    ASSERT_FALSE(r) << c.members;
    EXPECT_EQ(r.error(), c.text) << c.members;
  }
}

TEST(CompanionRequestDocument, AcceptedRequestsCarryTheirPayloadLowerCased) {
  // The plan and connection digests are sent in upper case and the configuration digest in lower
  // case. The adjacent raw strings join into one JSON text before the marks are expanded.
  const auto review = check(R"({"action":"review_plan","plan_path":"/w/plan.json","plan_sha256":"#",)"
                            R"("config_sha256":"@","target":{"kind":"ssh","node_id":"n_1","connection_sha256":"#"}})");
  ASSERT_TRUE(review) << review.error();
  EXPECT_EQ(review->action, CompanionAction::ReviewPlan);
  EXPECT_EQ(review->plan_path, "/w/plan.json");
  // The value was sent as kShaUpper, so equality with kSha shows that the parsed request holds the
  // lower-case form. Later comparisons of digests can then be plain string comparisons.
  EXPECT_EQ(review->binding.plan_sha256, std::string(kSha));
  EXPECT_EQ(review->target, (CompanionTarget{CompanionTarget::Kind::Ssh, "n_1", std::string(kSha)}));
  // The text form has its keys in alphabetical order, and the digest in it is the lower-cased one,
  // not the spelling that was received.
  EXPECT_EQ(json::to_text(tessor_tui::companion::companion_target_json(*review->target)),
            R"({"connection_sha256":")" + std::string(kSha) + R"(","kind":"ssh","node_id":"n_1"})");
  // A default-constructed target is the local one, and it is written with its kind alone. An empty
  // node_id or digest must not appear, because a local target with a node_id is refused when it is
  // read back.
  EXPECT_EQ(json::to_text(tessor_tui::companion::companion_target_json(CompanionTarget{})), R"({"kind":"local"})");

  // A local launch only checks the form of its bindings.
  const auto local_launch = check(R"({"action":"launch_plan","plan_path":"/p","review_id":"rev-1"})");
  ASSERT_TRUE(local_launch) << local_launch.error();
  // A request without a target keeps the optional empty; it is not filled in with a local target,
  // so the two remain distinguishable after parsing.
  EXPECT_FALSE(local_launch->target);
  EXPECT_EQ(local_launch->binding.review_id, "rev-1");

  // stop_job: a folder without a target, a node job id with one.
  const auto local_stop = check(R"({"action":"stop_job","job_id":"/jobs/1700-42"})");
  ASSERT_TRUE(local_stop);
  EXPECT_EQ(local_stop->job_id, "/jobs/1700-42");
  const auto node_stop = check(R"({"action":"stop_job","job_id":"1700-42","target":~})");
  ASSERT_TRUE(node_stop);
  EXPECT_EQ(node_stop->job_id, "1700-42");
  // A node job id of 128 characters is valid, 129 is not.
  const std::string long_id(128, 'j');
  EXPECT_TRUE(check(R"({"action":"open_run","target":~,"job_id":")" + long_id + R"("})"));
  // The letter at the start of the closing raw string is the 129th character of the id.
  EXPECT_FALSE(check(R"({"action":"open_run","target":~,"job_id":")" + long_id + R"(j"})"));

  // Only the required members are sent, so the next checks show the defaults: domain 1, no
  // sequence and no reader leases.
  const auto artifacts = check(R"({"action":"sync_artifacts","job_id":"j","target":~})");
  ASSERT_TRUE(artifacts);
  EXPECT_EQ(artifacts->domain, 1U);
  EXPECT_FALSE(artifacts->sequence);
  EXPECT_FALSE(artifacts->reader_leases);
  // Both numbers are the outermost accepted ones: 67108864 is exactly 64 MiB, and
  // 9223372036854775807 is the largest signed 64-bit integer.
  const auto frames = check(R"({"action":"sync_processed_frame_v2","job_id":"j","cache_bytes":67108864,)"
                            R"("sequence":9223372036854775807,"profile":"viewer-2d-v1","target":~})");
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->cache_bytes, 67108864U);
  EXPECT_EQ(frames->sequence, 9223372036854775807U);
  // Only the profile reaches viewer_options. The job id, cache size, sequence and target were sent
  // as well but are not repeated there.
  EXPECT_EQ(json::to_text(frames->viewer_options), R"({"profile":"viewer-2d-v1"})");
  // 1099511627776 is 1024 to the fourth power, exactly 1 TiB; the refusal table holds the value
  // one byte higher.
  EXPECT_TRUE(check(R"({"action":"sync_processed_frame_v2","job_id":"j","cache_bytes":1099511627776,"target":~})"));
  // Zero is a valid cursor although it is refused as a frame sequence, so the two members need
  // different lower limits. 999 is the highest accepted domain.
  const auto index = check(R"({"action":"artifact_index","job_id":"j","after_sequence":0,"domain":999,"target":~})");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->domain, 999U);
  // Without a job_id key no target is needed. The key alone changes that: the refusal table has
  // "job_id":null without a target, and it is refused for the missing SSH target.
  const auto logs = check(R"({"action":"focus_logs"})");
  ASSERT_TRUE(logs);
  EXPECT_FALSE(logs->log_job_id);
  const auto workspace = check(R"({"action":"open_workspace","enable_local_da":true})");
  ASSERT_TRUE(workspace);
  EXPECT_TRUE(workspace->enable_local_da);
}

TEST(CompanionRequestDocument, TheViewerCheckRefusesWithItsOwnText) {
  // The callback receives the JSON document and answers with a refusal text, or with nullopt to
  // let validation go on. Its text must come back to the caller unchanged.
  tessor_tui::companion::ViewerRequestCheck viewer = [](const json::Value& doc) -> std::optional<std::string> {
    if (doc.find("profile") != nullptr) return std::string("Unsupported native viewer profile.");
    return std::nullopt;
  };
  // The document has two faults, an unwanted profile and a reader_leases value that is not a
  // boolean, so the error tells which check came first. The SSH target is there because this
  // action is refused without one.
  const auto doc = request(R"({"action":"sync_processed_frame_v2","job_id":"j","profile":"x","reader_leases":7,)"
                           R"("target":~})");
  // check() has no parameter for a viewer check, so the validator is called directly with the same
  // id and session.
  const auto r = validate_companion_request(doc, "r1", "S", viewer);
  ASSERT_FALSE(r);
  // The viewer check comes before the reader-lease flag.
  EXPECT_EQ(r.error(), "Unsupported native viewer profile.");
}

// Downscale members: a parent run folder that exists, the rest per case.
class DownscaleRequestTest : public ::testing::Test {
 protected:
  // Takes a bare list of members without braces. They are appended after the defaults, so a case
  // that gives out_dir again produces a text with that key twice and relies on the later value
  // being used: "out_dir":"out" must win over "/out" for its refusal to appear.
  std::expected<CompanionRequest, std::string> launch(std::string members) {
    std::string text = R"({"action":"launch_downscale","target":{"kind":"local"},"parent_run_dir":")" +
                       dir_.path().string() + R"(","out_dir":"/out")";
    // The comma is added only when something follows it, since a trailing comma would make the
    // JSON invalid.
    if (!members.empty()) text += "," + members;
    text += "}";
    return check(text);
  }
  // The folder has to exist while launch() is used, because a missing parent run directory is a
  // refusal of its own. The fixture is built anew for each test.
  test_support::TempDir dir_{"tessor-downscale"};
};

TEST_F(DownscaleRequestTest, EachRuleGivesItsText) {
  // Many early rows give neither a point nor a child configuration and still get the text of their
  // own bad member, so those checks run before the choice between the two. Later rows include a
  // valid point to get past that choice. For a child configuration the rows add one member at a
  // time: first its digest, then both parent indices, and only then is a child_size refused. A
  // missing mode is found late, after the point has been accepted.
  const RefusalCase cases[] = {
      {R"("mode":"run","out_dir":"out")", "The downscaled output directory must be an absolute path."},
      {R"("mode":"run","out_dir":null)", "The downscaled output directory is required."},
      {R"("mode":"run","ratio":1,"point":{"lat":1,"lon":1})", "Refinement ratio must be an integer between 2 and 99."},
      {R"("mode":"run","ratio":3.0,"point":{"lat":1,"lon":1})",
       "Refinement ratio must be an integer between 2 and 99."},
      {R"("mode":"run","parent_domain":100)", "Parent domain must be an integer between 1 and 99."},
      {R"("mode":"run","hours":"6")", "Child duration in hours must be a finite number."},
      {R"("mode":"run","vram_gib":true)", "GPU memory capacity must be a finite number."},
      {R"("mode":"run","parent_restart":"r")", "The parent restart checkpoint must be an absolute path."},
      {R"("mode":"run","child_config":7)", "The child configuration is required."},
      {R"("mode":"run","point":{"lat":1,"lon":1,"h":2})", "The child centre must be an object with lat and lon."},
      {R"("mode":"run","point":[1,2])", "The child centre must be an object with lat and lon."},
      {R"("mode":"run","point":{"lat":90.5,"lon":1})",
       "The child centre needs a finite latitude and longitude inside geographic bounds."},
      {R"("mode":"run","point":{"lat":1,"x":1})",
       "The child centre needs a finite latitude and longitude inside geographic bounds."},
      {R"("mode":"run")", "Choose either a child centre point or an existing child configuration."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"child_config":"/c.toml")",
       "Choose either a child centre point or an existing child configuration."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"i_parent_start":0)",
       "Child parent index i must be an integer between 1 and 4294967295."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"j_parent_start":4294967296)",
       "Child parent index j must be an integer between 1 and 4294967295."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"child_config_sha256":"@")",
       "Reviewed file identity and placement require a child configuration."},
      {R"("mode":"run","child_config":"/c.toml","child_config_sha256":"abc")",
       "The child configuration needs its reviewed SHA256."},
      {R"("mode":"run","child_config":"/c.toml","child_config_sha256":"@","i_parent_start":3)",
       "The child configuration needs its reviewed i and j parent placement."},
      {R"("mode":"run","child_config":"/c.toml","child_config_sha256":"@","i_parent_start":3,"j_parent_start":4,)"
       R"("child_size":{"nx":10,"ny":10})",
       "Edit duration, output interval and dimensions in the child configuration, then review again."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"child_size":{"nx":10})",
       "Explicit child size must be an object with nx and ny."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"child_size":{"nx":10,"ny":1})",
       "Explicit child size needs nx and ny cell counts."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"auto_vram":"yes")", "Fit to this GPU must be true or false."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"auto_vram":true,"vram_gib":24)",
       "Measuring this GPU and declaring a capacity are two answers to one budget: leave the capacity unset, or "
       "turn measuring off."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"accept_parent_cadence":0)",
       "Accepting the parent cadence must be true or false."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"max_boundary_interval_seconds":3600,"accept_parent_cadence":true)",
       "Choose a maximum boundary interval or accept the parent's own cadence, not both."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"tiles":"off")", "Streaming must be on or auto."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"render_products":"   ")",
       "Requested plots must be a comma-separated product list, all, or none."},
      {R"("mode":"run","point":{"lat":1,"lon":1},"render_products":"a\tb")",
       "Requested plots must be a comma-separated product list, all, or none."},
      {R"("point":{"lat":1,"lon":1})", "Downscale mode must be plan or run."},
      {R"("point":{"lat":1,"lon":1},"mode":null)", "Downscale mode must be plan or run."},
      {R"("point":{"lat":1,"lon":1},"mode":"Plan")", "Downscale mode must be plan or run."},
      {R"("point":{"lat":1,"lon":1},"mode":"run","colour":1)", "Unknown field in companion request."},
  };
  for (const RefusalCase& c : cases) {
    std::string members(c.members);
    // The search starts from the front again after each replacement. It ends because the digest
    // contains no "@".
    for (std::size_t at = members.find('@'); at != std::string::npos; at = members.find('@'))
      members.replace(at, 1, kSha);
    const auto r = launch(members);
    ASSERT_FALSE(r) << c.members;
    EXPECT_EQ(r.error(), c.text) << c.members;
  }
  // launch() fixes the parent to a folder that exists, so this request is written out in full.
  // "gone" is a name inside the temporary folder that is not created, which makes its absence
  // certain.
  const auto missing = check(R"({"action":"launch_downscale","target":{"kind":"local"},"parent_run_dir":")" +
                             (dir_ / "gone").string() + R"(","out_dir":"/o","mode":"run"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "The parent run directory does not exist on this computer. Choose a finished local forecast in My "
            "forecasts.");
}

TEST_F(DownscaleRequestTest, DefaultsBoundsAndTrimmedProducts) {
  const auto plain = launch(R"("mode":"plan","ratio":null,"point":{"lat":90,"lon":-360},"vram_gib":24,)"
                            R"("render_products":"\u00a0 t2,wind \u3000")");
  ASSERT_TRUE(plain) << plain.error();
  // The reference points into plain, which stays alive to the end of the test.
  const auto& d = *plain->downscale;
  EXPECT_EQ(d.ratio, 3U);
  EXPECT_EQ(d.parent_domain, 1U);
  EXPECT_EQ(d.point, (tessor_tui::companion::GeoPoint{90.0, -360.0}));
  EXPECT_FALSE(d.auto_vram);
  EXPECT_EQ(d.vram_gib, 24.0);
  // Neither a boundary interval nor the cadence flag was sent; in that case the parent's cadence
  // is accepted.
  EXPECT_TRUE(d.accept_parent_cadence);
  // The no-break space, the ordinary spaces and the ideographic space around the list are trimmed,
  // so trimming is not limited to ASCII. The comma inside stays.
  EXPECT_EQ(d.render_products, "t2,wind");
  EXPECT_TRUE(d.plan_only);

  // A child configuration is complete only with its digest and both parent indices. The null
  // child_size and hours count as absent; a real child_size here would be refused, because
  // dimensions belong in the configuration file.
  const auto reviewed = launch(R"("mode":"run","child_config":"/c.toml","child_config_sha256":"#",)"
                               R"("i_parent_start":4294967295,"j_parent_start":1,"child_size":null,"hours":null,)"
                               R"("render_products":"all","tiles":"auto")");
  ASSERT_TRUE(reviewed) << reviewed.error();
  EXPECT_FALSE(reviewed->downscale->plan_only);
  EXPECT_EQ(reviewed->downscale->child_config_sha256, std::string(kSha));
  // This is the largest 32-bit unsigned value. One more is refused in the table, so the index
  // cannot wrap to zero.
  EXPECT_EQ(reviewed->downscale->i_parent_start, 4294967295U);
  EXPECT_EQ(reviewed->downscale->render_products, "all");
  EXPECT_EQ(reviewed->downscale->tiles, "auto");
}

}  // namespace
