/*
 * Decides where work runs, on the local computer or a saved node, and holds later requests to that
 * choice. execution_target_document describes the active profile and its last probe as JSON, with
 * a SHA-256 of the connection settings. A caller sends that digest back, and check_request_target
 * and select_execution_target compare it with the present one, so a choice based on old settings
 * is refused. The remaining tests cover the input files of a map review, the target list in the
 * context document and two path helpers. The selection tests replace the node services with hooks
 * that record requests.
 */
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/workspace/workspace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "json/writer.hpp"
#include "test_support/files.hpp"
#include "../fakes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessor_tui::main;

// The fixed values appear again in the expected JSON texts. Tests also call this anew to get the
// digest of the unchanged profile after an app's own copy may have been edited.
NodeProfile gpu_node() {
  NodeProfile p;
  p.id = "gpu-1";
  p.name = "GPU box";
  p.host = "wx@gpu1";
  p.workspace = "/srv/nimbra";
  p.output = "/srv/runs";
  return p;
}

// A controller with one saved node; `active` makes it the target.
ControllerApp controller(bool active) {
  NodeStore store;
  store.profiles.push_back(gpu_node());
  // Without an active id the node is still saved, just not chosen. Tests of the local target rely
  // on this to have a node they could select.
  if (active) store.active_id = "gpu-1";
  return tessor_tui::main::testing::test_controller_app("/work", std::move(store), "python3", "/out");
}

// Hashes the text given by the app's own node_connection_json service, so expected digests follow
// that form and need no fixed value here.
std::string digest_of(const ControllerApp& app, const NodeProfile& p) {
  return base::sha256::hex(app.services.node_connection_json(p));
}

TEST(ExecutionTargetDocument, LocalAndNodeForms) {
  ControllerApp none = tessor_tui::main::testing::test_controller_app("/work", NodeStore{}, "python3", "/out");
  EXPECT_EQ(json::to_text(execution_target_document(none)), R"({"kind":"local","name":"Local computer"})");
  // An active id that names no profile is the local computer too.
  ControllerApp stale = controller(false);
  stale.node_store.active_id = "gone";
  EXPECT_EQ(json::to_text(execution_target_document(stale)), R"({"kind":"local","name":"Local computer"})");

  ControllerApp app = controller(true);
  // The expected text below is compared whole, so the sorted member order and the members written
  // as null are part of the check.
  const std::string digest = digest_of(app, gpu_node());
  // Before any probe: every capability false, no hardware.
  EXPECT_EQ(json::to_text(execution_target_document(app)),
            R"({"capabilities":{"artifact_index_v1":false,"artifact_sequence_v1":false,"artifact_sync_v1":false,)"
            R"("processed_frame_v2":false,"processed_member_stream_v2":false,"review_plan_v1":false,)"
            R"("stage_plan_v1":false,"start_plan_v1":false},"connection_sha256":")" +
                digest +
                R"(","hardware":null,"kind":"ssh","name":"GPU box","node_id":"gpu-1",)"
                R"("remote_geog_root":null,"workspace":"/srv/nimbra"})");

  // Only a JSON true counts as a capability. The text "true", the number 1 and null are all near
  // misses that must read as false.
  app.node_store.last_probe = *json::parse_value(
      R"({"capabilities":{"review_plan_v1":true,"stage_plan_v1":"true","start_plan_v1":1,"artifact_sync_v1":null},)"
      R"("probe":{"measured_unix_ms":1700000000000,"devices":[{"name":"A100"}],"sizing":{"max_cells":9}}})");
  const json::Value doc = execution_target_document(app);
  EXPECT_TRUE(target_has_capability(doc, "review_plan_v1"));
  EXPECT_FALSE(target_has_capability(doc, "stage_plan_v1"));
  EXPECT_FALSE(target_has_capability(doc, "start_plan_v1"));
  EXPECT_FALSE(target_has_capability(doc, "artifact_sync_v1"));
  // The probe has no host_memory, which must appear as null and not be left out. The other members
  // are passed on with their values.
  EXPECT_EQ(json::to_text(*doc.find("hardware")),
            R"({"devices":[{"name":"A100"}],"host_memory":null,"measured_unix_ms":1700000000000,)"
            R"("sizing":{"max_cells":9}})");
}

TEST(ExecutionTargetDocument, HardwareNeedsAllFourConditions) {
  // The first three replies each break one condition: a negative time, a time that is not a whole
  // number, and devices that are not a list. In the fourth, probe is not an object; in the fifth,
  // the members lie beside the capabilities instead of under probe.
  const char* replies[] = {
      R"({"probe":{"measured_unix_ms":-1,"devices":[]},"capabilities":{"review_plan_v1":true}})",
      R"({"probe":{"measured_unix_ms":1.5,"devices":[]},"capabilities":{"review_plan_v1":true}})",
      R"({"probe":{"measured_unix_ms":1,"devices":{}},"capabilities":{"review_plan_v1":true}})",
      R"({"probe":[],"capabilities":{"review_plan_v1":true}})",
      R"({"measured_unix_ms":1,"devices":[],"capabilities":{"review_plan_v1":true}})",
  };
  for (const char* reply : replies) {
    ControllerApp app = controller(true);
    app.node_store.last_probe = *json::parse_value(reply);
    const json::Value doc = execution_target_document(app);
    // The member is always written, as null when the probe is unusable, so the pointer from find
    // can be followed.
    EXPECT_TRUE(doc.find("hardware")->is_null()) << reply;
    // Capabilities count independently of the hardware.
    EXPECT_TRUE(target_has_capability(doc, "review_plan_v1")) << reply;
  }
}

TEST(ExecutionTargetDocument, DigestFollowsTheConnectionNotTheName) {
  ControllerApp app = controller(true);
  // Copied into a string of its own, because the document it is read from is a temporary that ends
  // with this statement.
  const std::string before = *execution_target_document(app).find("connection_sha256")->as_string();
  app.node_store.profiles[0].name = "Renamed";
  EXPECT_EQ(*execution_target_document(app).find("connection_sha256")->as_string(), before);
  app.node_store.profiles[0].host = "wx@gpu2";
  EXPECT_NE(*execution_target_document(app).find("connection_sha256")->as_string(), before);
  // A single space is not empty, so it is passed on untrimmed. The empty default of the earlier
  // tests gives null instead.
  app.node_store.profiles[0].geography = " ";
  EXPECT_EQ(*execution_target_document(app).find("remote_geog_root")->as_string(), " ");
}

// The result has three outcomes: an error refuses the request, a profile means it goes to that
// node, and an empty optional means it is for the local computer.
TEST(CheckRequestTarget, OnlyTheSelectedTargetWithItsBindingPasses) {
  ControllerApp node = controller(true);
  ControllerApp local = controller(false);
  const std::string digest = digest_of(node, gpu_node());
  const ExecutionTarget ssh{ExecutionTarget::Kind::Ssh, "gpu-1", digest};
  // Has the form of a digest but not this node's, as in a request made before the connection
  // settings changed.
  const ExecutionTarget changed{ExecutionTarget::Kind::Ssh, "gpu-1", std::string(64, '0')};
  const ExecutionTarget other{ExecutionTarget::Kind::Ssh, "gpu-2", digest};
  const ExecutionTarget here{};

  auto ok = check_request_target(node, ssh);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ok->has_value());
  EXPECT_EQ((*ok)->id, "gpu-1");
  // With a node active, a request that names no target is refused just like one that names the
  // wrong target.
  for (const std::optional<ExecutionTarget>& target :
       {std::optional(here), std::optional(changed), std::optional(other), std::optional<ExecutionTarget>()}) {
    const auto r = check_request_target(node, target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kTargetChanged);
  }
  EXPECT_FALSE(check_request_target(local, ssh));
  // With no node active, a missing target is accepted and means the same as the local one.
  for (const std::optional<ExecutionTarget>& target : {std::optional(here), std::optional<ExecutionTarget>()}) {
    const auto r = check_request_target(local, target);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
  }
  // The active profile was deleted: local requests pass again.
  node.node_store.profiles.clear();
  // The active id still says gpu-1 at this point, so the lookup of the profile decides, not the id
  // alone.
  const auto deleted = check_request_target(node, here);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->has_value());
}

// A controller whose node hooks record what they were asked.
struct SelectFixture {
  SelectFixture() : app(controller(false)) {
    app.services.set_active_node = [this](ControllerApp& a, const std::optional<std::string>& id) {
      a.node_store.active_id = id;
      return std::optional<std::string>();
    };
    app.services.begin_node_request = [this](ControllerApp&, NodeRequest request) -> std::optional<std::string> {
      // The verb is recorded before the refusal is returned, so begun also counts requests that
      // were turned down.
      begun.push_back(request.verb);
      return begin_refusal;
    };
    // Both reviews are filled in so that a test can see whether a selection dropped them.
    app.pending_review = ReviewRequest{};
    app.current_map_review = ReviewRequest{};
  }
  ControllerApp app;
  std::vector<NodeRequestVerb> begun;
  std::optional<std::string> begin_refusal;
};

// The steps share one fixture and build on each other, so their order matters. First come the
// refusals that must change nothing, then a successful start, a repeat, the return to local and
// last the refusals from the hooks.
TEST(SelectExecutionTarget, RefusalsAndStarts) {
  SelectFixture f;
  const std::string digest = digest_of(f.app, gpu_node());
  EXPECT_EQ(select_execution_target(f.app, {ExecutionTarget::Kind::Ssh, "nope", digest}).error(),
            "That saved node no longer exists. Refresh the targets.");
  EXPECT_EQ(select_execution_target(f.app, {ExecutionTarget::Kind::Ssh, "gpu-1", std::string(64, 'a')}).error(),
            "That node connection changed. Refresh the targets before selecting it.");
  f.app.services.validate_node_form = [](const NodeProfile&) {
    return std::optional<std::string>("Host is required.");
  };
  EXPECT_EQ(select_execution_target(f.app, {ExecutionTarget::Kind::Ssh, "gpu-1", digest}).error(), "Host is required.");
  f.app.services.validate_node_form = [](const NodeProfile&) { return std::optional<std::string>(); };
  // None of the three refusals may have started a request or dropped the review.
  EXPECT_TRUE(f.begun.empty());
  EXPECT_TRUE(f.app.pending_review);

  // An expected result equals a text only when it holds a value, so this comparison also proves
  // that the call succeeded.
  EXPECT_EQ(select_execution_target(f.app, {ExecutionTarget::Kind::Ssh, "gpu-1", digest}),
            "Connecting to the selected node\u2026");
  EXPECT_EQ(f.begun, std::vector<NodeRequestVerb>{NodeRequestVerb::Probe});
  // Reviews made for the former target no longer apply once the target changes.
  EXPECT_FALSE(f.app.pending_review);
  EXPECT_FALSE(f.app.current_map_review);

  // The probe for this node already runs: no second one.
  f.app.node_worker = NodeWorker{true, NodeRequestVerb::Probe};
  EXPECT_EQ(select_execution_target(f.app, {ExecutionTarget::Kind::Ssh, "gpu-1", digest}),
            "Connecting to the selected node\u2026");
  // The count stays at 1 from the step before: the call gives the same answer but starts nothing.
  EXPECT_EQ(f.begun.size(), 1U);

  f.app.node_worker = NodeWorker{};
  EXPECT_EQ(select_execution_target(f.app, ExecutionTarget{}), "Target: Local computer.");
  EXPECT_FALSE(f.app.node_store.active_id);

  // The hook now turns the probe down. The message must reach both the caller and connection_error
  // in the store.
  f.begin_refusal = "A node request is already in progress.";
  EXPECT_EQ(select_execution_target(f.app, {ExecutionTarget::Kind::Ssh, "gpu-1", digest}).error(),
            "A node request is already in progress.");
  EXPECT_EQ(f.app.node_store.connection_error, "A node request is already in progress.");

  // Replaces the hook that always agreed. A refusal to change the active node must stop even a
  // switch to the local computer.
  f.app.services.set_active_node = [](ControllerApp&, const std::optional<std::string>&) {
    return std::optional<std::string>("Wait for the current node request before changing target.");
  };
  EXPECT_EQ(select_execution_target(f.app, ExecutionTarget{}).error(),
            "Wait for the current node request before changing target.");
}

// Supplies real files in a temporary folder and builds review documents that list them with their
// digests. The tests can then make a manifest and the disk disagree in one respect at a time.
class ReviewInputsTest : public ::testing::Test {
 protected:
  std::string file(std::string_view name, std::string_view text) {
    const fs::path p = dir_ / name;
    test_support::write_text(p, text);
    return p.string();
  }
  // The manifest is an object keyed by path, so a path given twice would keep just the last
  // digest.
  static json::Value review(const std::vector<std::pair<std::string, std::string>>& inputs) {
    json::Value::Object manifest;
    for (const auto& [path, digest] : inputs) manifest[path] = digest;
    return json::Value(json::Value::Object{{"source_inputs", json::Value(std::move(manifest))}});
  }
  // The message names the file alone, without its folder, so callers pass the last part of the
  // path.
  static std::string changed(std::string_view name) {
    return "Selected local input '" + std::string(name) + "' changed or is unavailable. Review the map plan again.";
  }
  test_support::TempDir dir_{"tessor-review-inputs"};
};

TEST_F(ReviewInputsTest, EachInputMustBeTheSameSmallRegularFile) {
  const std::string a = file("a.nc", "alpha");
  const std::string b = file("b.grib", "bravo");
  const std::string good_a = base::sha256::hex(std::string_view("alpha"));
  const std::string good_b = base::sha256::hex(std::string_view("bravo"));
  EXPECT_TRUE(verify_review_inputs(review({{a, good_a}, {b, good_b}})));

  // One byte over the limit. Dropping a byte leaves 65,536, which must still pass, so the two
  // files mark the exact edge.
  const std::string big(65'537, 'x');
  const std::string large = file("large.bin", big);
  const std::string exact = file("exact.bin", big.substr(1));
  EXPECT_TRUE(verify_review_inputs(review({{exact, base::sha256::hex(std::string_view(big).substr(1))}})));
  // The link leads to a file with the right content and is listed with its right digest, so a
  // refusal can come only from its being a link.
  fs::create_symlink(a, dir_ / "link.nc");
  fs::create_directories(dir_ / "dir.nc");
  // Capital letters pass the check of the digest's form but not the comparison, so this case gives
  // the message for a changed file and not the one for an invalid SHA-256.
  std::string upper = good_a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    json::Value review;
    std::string text;
  };
  // Most of these break one rule while the rest is right. The entry a.nc, for example, has the
  // correct digest but is refused because its path is relative.
  std::vector<Case> cases = {
      {json::Value(json::Value::Object{}), "The remote review has no bounded selected-input manifest."},
      {review({}), "The remote review has no bounded selected-input manifest."},
      {*json::parse_value(R"({"source_inputs":[]})"), "The remote review has no bounded selected-input manifest."},
      {review({{a, "abc"}}), "The review contains an invalid source-input SHA-256."},
      {review({{a, upper}}), changed("a.nc")},
      {review({{large, base::sha256::hex(big)}}), changed("large.bin")},
      {review({{(dir_ / "link.nc").string(), good_a}}), changed("link.nc")},
      {review({{(dir_ / "dir.nc").string(), good_a}}), changed("dir.nc")},
      {review({{"a.nc", good_a}}), changed("a.nc")},
      {review({{(dir_ / "missing.nc").string(), good_a}}), changed("missing.nc")},
      // Inputs are checked in path order: b.grib's digest is wrong, a.nc's too.
      {review({{b, good_a}, {a, good_b}}), changed("a.nc")},
  };
  std::vector<std::pair<std::string, std::string>> many;
  // All 23 files are present with correct digests, so the number alone causes the refusal. After
  // one is removed, the remaining 22 must pass.
  for (int i = 0; i < 23; ++i)
    many.emplace_back(file("f" + std::to_string(100 + i), "x"), base::sha256::hex(std::string_view("x")));
  // review() builds a document of its own, so shortening the list afterwards doesn't alter this
  // case.
  cases.push_back({review(many), "The remote review has no bounded selected-input manifest."});
  many.pop_back();
  EXPECT_TRUE(verify_review_inputs(review(many)));
  for (const Case& c : cases) {
    const auto r = verify_review_inputs(c.review);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
}

// The list starts with the local computer and then follows the order of the store, with the active
// node not marked. Each node carries the digest a caller needs to select it.
TEST(ContextDocument, TargetsCarryTheirConnectionDigests) {
  ControllerApp app = controller(true);
  NodeProfile second = gpu_node();
  second.id = "cpu-2";
  second.name = "CPU box";
  second.host = "wx@cpu2";
  app.node_store.profiles.push_back(second);
  const json::Value doc = controller_context_document(app, PlotSettings{"Standard", "t2,wind"});
  EXPECT_EQ(json::to_text(*doc.find("available_targets")),
            R"([{"kind":"local","name":"Local computer"},{"connection_sha256":")" + digest_of(app, gpu_node()) +
                R"(","kind":"ssh","name":"GPU box","node_id":"gpu-1"},{"connection_sha256":")" +
                digest_of(app, second) + R"(","kind":"ssh","name":"CPU box","node_id":"cpu-2"}])");
  // The active target must be the same document that the function gives by itself, so digests
  // taken from either place agree.
  EXPECT_EQ(*doc.find("target"), execution_target_document(app));
  EXPECT_EQ(*doc.find("render_products")->as_string(), "t2,wind");
  // No draft: null configuration members; empty folders: null.
  for (const char* key :
       {"config_path", "config_sha256", "plot_preferences_path", "geog_root", "prepared_root", "current_job_dir"})
    EXPECT_TRUE(doc.find(key)->is_null()) << key;
}

TEST(TargetHelpers, ResolveAndCanonical) {
  EXPECT_EQ(resolve_in_folder("/plans/p.json", "/work", "/abs/c.toml"), fs::path("/abs/c.toml"));
  EXPECT_EQ(resolve_in_folder("/plans/p.json", "/work", "c.toml"), fs::path("/plans/c.toml"));
  EXPECT_EQ(resolve_in_folder("p.json", "/work", "sub/c.toml"), fs::path("/work/sub/c.toml"));
  test_support::TempDir dir("tessor-canonical");
  fs::create_directories(dir / "x");
  // The expected path is also made canonical, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(canonical_or_none(dir / "x" / ".." / "x"), fs::canonical(dir / "x"));
  // A missing path gives an empty result, where the one-argument std::filesystem::canonical would
  // throw.
  EXPECT_FALSE(canonical_or_none(dir / "none"));
}

}  // namespace
