#include "tessor_tui/remote/remote_argv.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/files.hpp"
#include "test_support/regex.hpp"

namespace {

namespace fs = std::filesystem;
namespace remote = tessor_tui::remote;
namespace verb = tessor_tui::remote::verb;
using remote::NodeProfile;
using remote::NodeRequestVerb;
using Args = std::vector<std::string>;

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'B');

NodeProfile bare() {
  NodeProfile p;
  p.id = "n1";
  p.name = "Cluster";
  p.host = "alice@hpc";
  p.python = "/usr/bin/python3";
  p.workspace = "/srv/ws";
  p.config = "/srv/ws/storm.toml";
  return p;
}

NodeProfile full() {
  NodeProfile p = bare();
  p.port = "2222";
  p.identity = "/home/a/.ssh/id";
  p.ssh_config = "/home/a/.ssh/config";
  p.geography = "/srv/geog";
  p.prepared = "/srv/prep";
  p.duv_namelist = "/srv/duv.nml";
  p.output = "/srv/out/";
  return p;
}

Args head(std::string_view action) {
  return {std::string(action), "--host",      "alice@hpc", "--python",
          "/usr/bin/python3",  "--workspace", "/srv/ws",   "--json"};
}

Args join(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

json::Value review(std::string_view extra = "") {
  const std::string text = R"({"bundle_id": "b-1", "bundle_sha256": ")" + kHashA + R"(", "plan_sha256": ")" + kHashB +
                           R"(", "config_sha256": ")" + kHashA + R"(", "input_sha256": ")" + kHashA + "\"" +
                           std::string(extra) + "}";
  return *json::parse_value(text);
}

TEST(RemoteArgv, ExactListPerKind) {
  remote::ViewerRequest viewer;
  viewer.profile = "full-science-v1";
  viewer.products = {"t2", "wind_10m", "t2"};
  viewer.expected_run_id = "run 7";
  viewer.prefetch_sequences = {3, 4};
  const remote::ExpectedHashes bindings = {{"--expected-config-sha256", kHashA}, {"--expected-input-sha256", kHashB}};
  struct Row {
    const char* name;
    NodeProfile profile;
    NodeRequestVerb request;
    Args expected;
  };
  const Row rows[] = {
      {"probe, bare profile: eight arguments", bare(), {verb::Probe{}}, head("probe")},
      {"probe with connection options",
       full(),
       {verb::Probe{}},
       join(head("probe"), {"--port", "2222", "--identity", "/home/a/.ssh/id", "--ssh-config", "/home/a/.ssh/config"})},
      {"list", bare(), {verb::List{}}, join(head("list"), {"--limit", "50"})},
      {"review-plan with geography",
       full(),
       {verb::ReviewPlan{"/tmp/plan.json", kHashA, kHashB, "/srv//a/./b"}},
       join(head("review-plan"),
            {"--port", "2222", "--identity", "/home/a/.ssh/id", "--ssh-config", "/home/a/.ssh/config", "--plan",
             "/tmp/plan.json", "--expected-plan-sha256", kHashA, "--expected-config-sha256", kHashB, "--outdir",
             "/srv//a/./b", "--geog-root", "/srv/geog"})},
      {"start-plan",
       bare(),
       {verb::StartPlan{review()}},
       join(head("start-plan"), {"--bundle-id", "b-1", "--expected-bundle-sha256", kHashA, "--expected-plan-sha256",
                                 kHashB, "--expected-config-sha256", kHashA, "--expected-input-sha256", kHashA})},
      {"start-plan with source blobs",
       bare(),
       {verb::StartPlan{review(R"(, "source_blobs": [1], "local_source_manifest": "/tmp/m.json")")}},
       join(head("start-plan"), {"--bundle-id", "b-1", "--expected-bundle-sha256", kHashA, "--expected-plan-sha256",
                                 kHashB, "--expected-config-sha256", kHashA, "--expected-input-sha256", kHashA,
                                 "--source-inputs-file", "/tmp/m.json"})},
      {"start-plan, empty blobs need no manifest",
       bare(),
       {verb::StartPlan{review(R"(, "source_blobs": [])")}},
       join(head("start-plan"), {"--bundle-id", "b-1", "--expected-bundle-sha256", kHashA, "--expected-plan-sha256",
                                 kHashB, "--expected-config-sha256", kHashA, "--expected-input-sha256", kHashA})},
      {"sync-artifacts retained",
       bare(),
       {verb::SyncArtifacts{"j1", 999, "/c", 5, true}},
       join(head("sync-artifacts"),
            {"--job", "j1", "--domain", "999", "--cache-root", "/c", "--sequence", "5", "--reader-leases"})},
      {"sync-artifacts latest",
       bare(),
       {verb::SyncArtifacts{"j1", 1, "/c", std::nullopt, false}},
       join(head("sync-artifacts"), {"--job", "j1", "--domain", "1", "--cache-root", "/c"})},
      {"sync-processed-frame",
       bare(),
       {verb::SyncProcessedFrame{"j1", 2, "/c", 9}},
       join(head("sync-processed-frame"), {"--job", "j1", "--domain", "2", "--cache-root", "/c", "--sequence", "9"})},
      {"sync-processed-frame-v2 full",
       bare(),
       {verb::SyncProcessedFrameV2{"j1", 2, "/c", 9, viewer, true, 67108864}},
       join(head("sync-processed-frame-v2"),
            {"--job", "j1", "--domain", "2", "--cache-root", "/c", "--sequence", "9", "--profile", "full-science-v1",
             "--products", "t2,wind_10m,t2", "--expected-run-id", "run 7", "--prefetch-sequences", "3,4",
             "--reader-leases", "--cache-bytes", "67108864"})},
      {"sync-processed-frame-v2 defaults",
       bare(),
       {verb::SyncProcessedFrameV2{"j1", 2, "/c", std::nullopt, {}, false, std::nullopt}},
       join(head("sync-processed-frame-v2"),
            {"--job", "j1", "--domain", "2", "--cache-root", "/c", "--profile", "viewer-2d-v1"})},
      {"sync-native-plots",
       bare(),
       {verb::SyncNativePlots{"j1", 3, "/c", 4}},
       join(head("sync-native-plots"), {"--job", "j1", "--domain", "3", "--sequence", "4", "--cache-root", "/c"})},
      {"artifact-index from 0",
       bare(),
       {verb::ArtifactIndex{"j1", 3, 0}},
       join(head("artifact-index"), {"--job", "j1", "--domain", "3", "--after-sequence", "0"})},
      {"status", bare(), {verb::Status{"j1"}}, join(head("status"), {"--job", "j1"})},
      {"stop", bare(), {verb::Stop{"j1"}}, join(head("stop"), {"--job", "j1"})},
      {"logs",
       bare(),
       {verb::Logs{"j1", 18446744073709551615u}},
       join(head("logs"), {"--job", "j1", "--cursor", "18446744073709551615", "--limit", "65536"})},
      {"start reviewed",
       bare(),
       {verb::Start{"t2,rain", "/srv/ws/run1", {{"--expected-config-sha256", kHashA}}, false}},
       join(head("start"), {"--config", "/srv/ws/storm.toml", "--outdir", "/srv/ws/run1", "--products", "t2,rain",
                            "--expected-config-sha256", kHashA})},
      {"start reviewed, optional folders",
       full(),
       {verb::Start{"", "/o", bindings, false}},
       join(head("start"), {"--port",
                            "2222",
                            "--identity",
                            "/home/a/.ssh/id",
                            "--ssh-config",
                            "/home/a/.ssh/config",
                            "--config",
                            "/srv/ws/storm.toml",
                            "--outdir",
                            "/o",
                            "--products",
                            "",
                            "--geog-root",
                            "/srv/geog",
                            "--prepared-root",
                            "/srv/prep",
                            "--duv-namelist",
                            "/srv/duv.nml",
                            "--expected-config-sha256",
                            kHashA,
                            "--expected-input-sha256",
                            kHashB})},
      {"resume latest dry run",
       bare(),
       {verb::Resume{"j1", "latest", "/new", {}, {}, {}, true}},
       join(head("resume"), {"--job", "j1", "--from", "latest", "--outdir", "/new", "--dry-run"})},
      {"resume reviewed",
       bare(),
       {verb::Resume{"j1", "latest", "", "/rev", bindings, "/rev/ckpt", false}},
       join(head("resume"), {"--job", "j1", "--from", "/rev/ckpt", "--outdir", "/rev", "--expected-config-sha256",
                             kHashA, "--expected-input-sha256", kHashB})},
  };
  for (const Row& row : rows) {
    const auto args = remote::build_remote_command(row.profile, row.request);
    ASSERT_TRUE(args) << row.name << ": " << args.error();
    EXPECT_EQ(*args, row.expected) << row.name;
  }
}

TEST(RemoteArgv, DefaultOutputFolders) {
  NodeProfile p = bare();
  p.workspace = "/home/u/ws///";
  const std::string token = R"(\d+-\d+)";
  const auto dry = remote::build_remote_command(p, {verb::Start{"t2", std::nullopt, {}, true}});
  ASSERT_TRUE(dry) << dry.error();
  ASSERT_EQ(dry->size(), 15u);
  EXPECT_EQ((*dry)[8], "--config");
  EXPECT_EQ((*dry)[10], "--outdir");
  ASSERT_TRUE((*dry)[11].starts_with("/home/u/ws/tessor-")) << (*dry)[11];
  EXPECT_TRUE(test_support::regex_match((*dry)[11].substr(18), token)) << (*dry)[11];
  EXPECT_EQ(dry->back(), "--dry-run");

  const std::string resumed = remote::resume_output_folder("", full());
  ASSERT_TRUE(resumed.starts_with("/srv/out/tessor-resume-")) << resumed;
  EXPECT_TRUE(test_support::regex_match(resumed.substr(23), token));
  EXPECT_EQ(remote::resume_output_folder("/keep/", full()), "/keep/");
  p.workspace = "/";
  EXPECT_TRUE(remote::remote_output_folder(p).starts_with("/tessor-"));
}

TEST(RemoteArgv, Refusals) {
  struct Row {
    const char* name;
    NodeProfile profile;
    NodeRequestVerb request;
    std::string message;
  };
  NodeProfile no_config = bare();
  no_config.config.clear();
  NodeProfile bad_geog = bare();
  bad_geog.geography = "geog";
  const std::string long_id(129, 'j');
  const Row rows[] = {
      {"profile check",
       [] {
         auto p = bare();
         p.python = "python3";
         return p;
       }(),
       {verb::Probe{}},
       "Python on node must be an absolute Linux path, such as /srv/weather."},
      {"start checks the launch fields",
       no_config,
       {verb::Start{"t2", std::nullopt, {}, true}},
       "Remote configuration must be an absolute Linux path, such as /srv/weather."},
      {"other kinds do not", no_config, {verb::Status{"j1"}}, ""},
      {"129-byte job id", bare(), {verb::Status{long_id}}, std::string(remote::kInvalidJobId)},
      {"job id with a dot", bare(), {verb::Logs{"j.1", 0}}, std::string(remote::kInvalidJobId)},
      {"relative plan",
       bare(),
       {verb::ReviewPlan{"plan.json", kHashA, kHashA, "/o"}},
       "Saved companion plan must use an absolute local path."},
      {"outdir with ..",
       bare(),
       {verb::ReviewPlan{"/p", kHashA, kHashA, "/srv/a/../b"}},
       "Remote output directory must be an absolute Linux path, such as /srv/weather."},
      {"outdir relative",
       bare(),
       {verb::ReviewPlan{"/p", kHashA, kHashA, "srv/a"}},
       "Remote output directory must be an absolute Linux path, such as /srv/weather."},
      {"outdir backslash",
       bare(),
       {verb::ReviewPlan{"/p", kHashA, kHashA, "/srv\\a"}},
       "Remote output directory must be an absolute Linux path, such as /srv/weather."},
      {"plan hash 63",
       bare(),
       {verb::ReviewPlan{"/p", std::string(63, 'a'), kHashA, "/o"}},
       "Invalid plan SHA-256 binding."},
      {"config hash", bare(), {verb::ReviewPlan{"/p", kHashA, "x", "/o"}}, "Invalid configuration SHA-256 binding."},
      {"geography",
       bad_geog,
       {verb::ReviewPlan{"/p", kHashA, kHashA, "/o"}},
       "Remote geography directory must be an absolute Linux path, such as /srv/weather."},
      {"review not an object", bare(), {verb::StartPlan{json::Value(3)}}, "Remote review has no bundle ID."},
      {"bundle id",
       bare(),
       {verb::StartPlan{*json::parse_value(R"({"bundle_id": "a b"})")}},
       std::string(remote::kInvalidJobId)},
      {"missing input hash",
       bare(),
       {verb::StartPlan{*json::parse_value(R"({"bundle_id": "b", "bundle_sha256": ")" + kHashA +
                                           R"(", "plan_sha256": ")" + kHashA + R"(", "config_sha256": ")" + kHashA +
                                           "\"}")}},
       "Remote review is missing an input hash."},
      {"short plan hash",
       bare(),
       {verb::StartPlan{
           *json::parse_value(R"({"bundle_id": "b", "bundle_sha256": ")" + kHashA + R"(", "plan_sha256": "abc"})")}},
       "Invalid plan SHA-256 binding."},
      {"blobs without manifest",
       bare(),
       {verb::StartPlan{review(R"(, "source_blobs": [1])")}},
       "Large inputs need the completed local review for background verification."},
      {"relative manifest",
       bare(),
       {verb::StartPlan{review(R"(, "source_blobs": [1], "local_source_manifest": "m.json")")}},
       "Completed source-input review path must be absolute."},
      {"artifacts domain 0",
       bare(),
       {verb::SyncArtifacts{"j1", 0, "/c", {}, false}},
       "Remote artifacts need a valid domain and absolute owned cache."},
      {"artifacts domain 1000",
       bare(),
       {verb::SyncArtifacts{"j1", 1000, "/c", {}, false}},
       "Remote artifacts need a valid domain and absolute owned cache."},
      {"artifacts relative cache",
       bare(),
       {verb::SyncArtifacts{"j1", 1, "c", {}, false}},
       "Remote artifacts need a valid domain and absolute owned cache."},
      {"artifacts sequence 0",
       bare(),
       {verb::SyncArtifacts{"j1", 1, "/c", 0, false}},
       "Artifact sequence must be a positive integer."},
      {"frame sequence -1",
       bare(),
       {verb::SyncProcessedFrame{"j1", 1, "/c", -1}},
       "Converted frame sequence must be a positive integer."},
      {"frame cache",
       bare(),
       {verb::SyncProcessedFrame{"j1", 1, "", 1}},
       "Converted fields need a valid domain and absolute owned cache."},
      {"v2 sequence 0",
       bare(),
       {verb::SyncProcessedFrameV2{"j1", 1, "/c", 0, {}, false, {}}},
       "Viewer frame sequence must be positive."},
      {"v2 domain",
       bare(),
       {verb::SyncProcessedFrameV2{"j1", 1000, "/c", 1, {}, false, {}}},
       "Viewer fields need a valid domain and absolute owned cache."},
      {"cache one below 64 MiB",
       bare(),
       {verb::SyncProcessedFrameV2{"j1", 1, "/c", 1, {}, false, 67108863}},
       "Viewer cache must be 64 MiB to 1 TiB."},
      {"cache exactly 1 TiB", bare(), {verb::SyncProcessedFrameV2{"j1", 1, "/c", 1, {}, false, 1099511627776}}, ""},
      {"cache one above 1 TiB",
       bare(),
       {verb::SyncProcessedFrameV2{"j1", 1, "/c", 1, {}, false, 1099511627777}},
       "Viewer cache must be 64 MiB to 1 TiB."},
      {"native plots sequence 0",
       bare(),
       {verb::SyncNativePlots{"j1", 1, "/c", 0}},
       "Native plots need a valid domain, exact frame sequence and absolute cache."},
      {"timeline after -1", bare(), {verb::ArtifactIndex{"j1", 1, -1}}, "Invalid artifact timeline selector."},
      {"start without review",
       bare(),
       {verb::Start{"t2", std::nullopt, {}, false}},
       "Review the remote launch before starting it."},
      {"resume without review",
       bare(),
       {verb::Resume{"j1", "latest", "", {}, {}, {}, false}},
       "Review the remote resume before starting it."},
      {"resume checkpoint Latest",
       bare(),
       {verb::Resume{"j1", "Latest", "", {}, {}, {}, true}},
       "Remote checkpoint must be an absolute Linux path, such as /srv/weather."},
      {"resume new outdir",
       bare(),
       {verb::Resume{"j1", "/ck", "rel", {}, {}, {}, true}},
       "New remote output folder must be an absolute Linux path, such as /srv/weather."},
      {"resume job id", bare(), {verb::Resume{"", "latest", "", {}, {}, {}, true}}, std::string(remote::kInvalidJobId)},
  };
  for (const Row& row : rows) {
    const auto args = remote::build_remote_command(row.profile, row.request);
    if (row.message.empty()) {
      EXPECT_TRUE(args) << row.name << ": " << args.error();
    } else {
      ASSERT_FALSE(args) << row.name;
      EXPECT_EQ(args.error(), row.message) << row.name;
    }
  }
}

TEST(RemoteArgv, ViewerRequestChecks) {
  struct Row {
    std::string json;
    std::string message;  // empty: accepted
  };
  const std::string nine = "[1,2,3,4,5,6,7,8,9]";
  const std::string many_products = "[" + [] {
    std::string s;
    for (int i = 0; i < 97; ++i) s += std::string(i ? "," : "") + "\"p\"";
    return s;
  }() + "]";
  const Row rows[] = {
      {"3", ""},
      {"{}", ""},
      {R"({"profile": 1})", "Viewer profile must be a string."},
      {R"({"profile": "viewer-3d"})", "Unsupported native viewer profile."},
      {R"({"products": []})", "Choose 1..96 canonical viewer products."},
      {R"({"products": null})", "Choose 1..96 canonical viewer products."},
      {R"({"products": )" + many_products + "}", "Choose 1..96 canonical viewer products."},
      {R"({"products": ["T2"]})", "Invalid native viewer product slug."},
      {R"({"products": [""]})", "Invalid native viewer product slug."},
      {R"({"expected_run_id": ""})", "Invalid native run identity."},
      {R"({"expected_run_id": "a\u0085b"})", "Invalid native run identity."},
      {R"({"expected_run_id": "a\u007fb"})", "Invalid native run identity."},
      {R"({"expected_run_id": "run \u00e9 7"})", ""},
      {R"({"prefetch_sequences": []})", ""},
      {R"({"prefetch_sequences": )" + nine + "}", "Loop prefetch supports at most eight frames."},
      {R"({"prefetch_sequences": [0]})", "Loop prefetch needs positive committed sequences."},
      {R"({"prefetch_sequences": [1.5]})", "Loop prefetch needs positive committed sequences."},
      {R"({"prefetch_sequences": [1.0]})", "Loop prefetch needs positive committed sequences."},
      {R"({"prefetch_sequences": [-2]})", "Loop prefetch needs positive committed sequences."},
      {R"({"prefetch_sequences": [9223372036854775808]})", "Loop prefetch needs positive committed sequences."},
      {R"({"prefetch_sequences": [9223372036854775807]})", ""},
  };
  for (const Row& row : rows) {
    const auto value = json::parse_value(row.json);
    ASSERT_TRUE(value) << row.json;
    const auto viewer = remote::validate_viewer_request(*value);
    if (row.message.empty()) {
      EXPECT_TRUE(viewer) << row.json << ": " << viewer.error();
    } else {
      ASSERT_FALSE(viewer) << row.json;
      EXPECT_EQ(viewer.error(), row.message) << row.json;
    }
  }
  const auto full = remote::validate_viewer_request(*json::parse_value(
      R"({"profile": "full-science-v1", "products": ["t2", "a_b-1", "t2"], "expected_run_id": "r1",
          "prefetch_sequences": [4, 2]})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (remote::ViewerRequest{"full-science-v1", {"t2", "a_b-1", "t2"}, {4, 2}, "r1"}));
  EXPECT_EQ(*remote::validate_viewer_request(json::Value(3)), remote::ViewerRequest{});
}

TEST(RemoteArgv, RemoveRemoteLastFiles) {
  test_support::TempDir dir;
  remote::remove_remote_last_files(dir.path());  // no .tessor-tui: nothing, no report
  const fs::path tui = dir.path() / ".tessor-tui";
  test_support::write_text(tui / "remote-last-n1/job.log", "x");
  test_support::write_text(tui / "remote-last-n2", "file");
  test_support::write_text(tui / "remote-123-4/job.log", "kept");
  test_support::write_text(dir.path() / "outside/keep.txt", "kept");
  fs::create_directory_symlink(dir.path() / "outside", tui / "remote-last-link");
  remote::remove_remote_last_files(dir.path());
  EXPECT_FALSE(fs::exists(tui / "remote-last-n1"));
  EXPECT_FALSE(fs::exists(tui / "remote-last-n2"));
  EXPECT_FALSE(fs::is_symlink(tui / "remote-last-link"));
  EXPECT_TRUE(fs::exists(tui / "remote-123-4/job.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside/keep.txt")) << "a link is removed, never followed";
}

}  // namespace
