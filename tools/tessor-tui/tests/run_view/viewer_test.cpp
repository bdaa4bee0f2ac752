/*
 * Checks the documents a run viewer hands to its companion: the hand-off written when it opens and
 * the status published while it lives. The first test looks at the hand-off members alone, for a
 * local and a node source. The second opens a real session in a temporary directory, reads both
 * files back, changes the viewer and publishes again, then drops it to see its folder removed. The
 * last builds a viewer by hand, without a session, to check how a node's job appears in the
 * status.
 */
#include "tessor_tui/run_view/viewer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "support.hpp"
#include "tessor_tui/companion/files.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace rv = tessor_tui::run_view;
using run_view_test::compact;

TEST(RunViewerHandoff, MembersFromTheJobDocument) {
  const rv::ViewerPaths paths{"/usr/bin/python3", "/out", "/work"};
  const rv::RunViewerSource local = rv::LocalRunSource{"/out/.tessor-tui/1-2", std::nullopt};
  struct Case {
    const char* job;
    const char* render_products;
    const char* job_id;
  };
  // The first requested spec is used when it is a string, so ["t2m", "wind"] gives "t2m" and hides
  // products. With [3] the value falls back to products, and with neither it is an empty string.
  // For job_id a string id comes first; the number 7 is passed over for job_id.
  const std::vector<Case> cases = {
      {R"({})", R"("")", "null"},
      {R"({"render_summary": {"requested_specs": ["t2m", "wind"]}, "products": "x"})", R"("t2m")", "null"},
      {R"({"render_summary": {"requested_specs": [3]}, "products": "rain"})", R"("rain")", "null"},
      {R"({"id": 7, "job_id": "j-7"})", R"("")", R"("j-7")"},
      {R"({"id": "i-1", "job_id": "j-7"})", R"("")", R"("i-1")"},
  };
  for (const auto& c : cases) {
    const auto m = rv::viewer_handoff_members(paths, rv::RunTarget{}, local, *json::parse_value(c.job));
    EXPECT_EQ(compact(m.at("render_products")), c.render_products) << c.job;
    EXPECT_EQ(compact(m.at("job_id")), c.job_id) << c.job;
    // The number of members stays at 14 however little the job document says, with defaults in
    // place of absent values.
    EXPECT_EQ(m.size(), 14u);
  }

  rv::NodeRunSource node;
  node.node = {"n1", "Cluster", "/scratch/w", json::Value()};
  // The connection digest is supplied only here, while the display name and workspace come from
  // the node source. The expected target below joins the two.
  const rv::RunTarget ssh{false, "n1", std::string(64, 'a')};
  auto m = rv::viewer_handoff_members(paths, ssh, node, *json::parse_value(R"({"id": "j"})"));
  EXPECT_EQ(compact(m.at("target")),
            R"({"capabilities":{"artifact_index_v1":true,"artifact_sequence_v1":true,"artifact_sync_v1":true,)"
            R"("processed_frame_v2":false,"sync_processed_frame_v1":true},"connection_sha256":")" +
                std::string(64, 'a') + R"(","kind":"ssh","name":"Cluster","node_id":"n1","workspace":"/scratch/w"})");
  EXPECT_EQ(compact(m.at("available_targets")),
            R"([{"connection_sha256":")" + std::string(64, 'a') + R"(","kind":"ssh","node_id":"n1"}])");
  // processed_frame_v2 is false unless the job document's viewer_capabilities turn it on; the
  // earlier job had none.
  m = rv::viewer_handoff_members(paths, ssh, node,
                                 *json::parse_value(R"({"viewer_capabilities": {"processed_frame_v2": true}})"));
  EXPECT_EQ(compact(*m.at("target").find("capabilities")->find("processed_frame_v2")), "true");
}

// The hand-off builder of the tests: the members plus a schema, written as
// the controller writes its documents.
std::expected<json::Value, std::string> test_handoff(const tessor_tui::companion::CompanionSession& session,
                                                     json::Value::Object extra) {
  // These assignments overwrite members of the same name, so the schema and session id are those
  // of this session in any case.
  extra["schema"] = "tessor.workspace-handoff.v1";
  extra["session_id"] = session.session_id;
  json::Value doc(std::move(extra));
  if (auto w = tessor_tui::companion::write_json_atomic(session.handoff_path, doc); !w)
    return std::unexpected(w.error().located());
  return doc;
}

bool python_canonical(const fs::path& file) {
  // Python parses the file and writes it again with sorted keys, two-space indent, unescaped
  // non-ASCII text and a final newline, and the two texts must be equal. The path stands in single
  // quotes and so must hold none itself. A missing interpreter also gives false.
  const std::string cmd =
      "/usr/bin/python3 -c \"import json,sys; t=open(sys.argv[1],encoding='utf-8').read(); "
      "sys.exit(0 if t == json.dumps(json.loads(t), indent=2, sort_keys=True, ensure_ascii=False) + '\\n' else 1)\" '" +
      file.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

TEST(RunViewerRecord, LocalViewerPublishesAndClosesItsSession) {
  test_support::TempDir dir("tessor-viewer");
  const rv::ViewerPaths paths{"/usr/bin/python3", fs::canonical(dir.path()), "/work"};
  // The job folder is never created in this test; what the viewer shows comes from the document
  // passed in. The name with non-ASCII letters makes the later comparison with Python's output
  // cover unescaped text.
  auto viewer = rv::build_local_run_viewer(
      paths, dir / "job", std::nullopt,
      *json::parse_value(R"({"id": "/j", "name": "Zürich ☂", "progress": {"run_seconds": 3600.0}, "exit_code": 0})"),
      test_handoff);
  ASSERT_TRUE(viewer) << viewer.error();
  // Due for a refresh at once.
  EXPECT_LE(viewer->last_refresh, std::chrono::steady_clock::now() - std::chrono::seconds(2));
  // Copied, because the path is still needed after the viewer that owns the session is gone.
  const fs::path folder = viewer->control->session().control_folder;
  const auto handoff = *json::read_json_document(folder / "handoff.json", 1 << 20);
  EXPECT_EQ(compact(*handoff.find("run_summary")->find("name")), R"("Zürich ☂")");
  EXPECT_EQ(compact(*handoff.find("read_only")), "true");
  const auto status = *json::read_json_document(folder / "status.json", 1 << 20);
  EXPECT_EQ(compact(*status.find("state")), R"("ready")");
  EXPECT_EQ(compact(*status.find("draft_dirty")), "false");
  EXPECT_EQ(compact(*status.find("target_connection_error")), "null");
  EXPECT_EQ(compact(*status.find("job")->find("id")), R"("/j")");
  EXPECT_EQ(compact(*status.find("schema")), R"("tessor.companion-status.v1")");
  EXPECT_TRUE(python_canonical(folder / "handoff.json"));
  EXPECT_TRUE(python_canonical(folder / "status.json"));

  // Changing the fields does not touch the file; the status on disk follows only with the publish
  // call.
  viewer->closing = true;
  viewer->connection_error = "Gone.";
  ASSERT_TRUE(rv::publish_viewer_status(*viewer, true));
  const auto closing = *json::read_json_document(folder / "status.json", 1 << 20);
  EXPECT_EQ(compact(*closing.find("state")), R"("closing")");
  EXPECT_EQ(compact(*closing.find("target_connection_error")), R"("Gone.")");
  // Assigning an error destroys the viewer held in the expected, and with it the session, whose
  // folder must then be gone.
  viewer = std::unexpected(std::string("dropped"));
  EXPECT_FALSE(fs::exists(folder));

  // A hand-off that cannot be built fails the open and leaves no session.
  auto failed = rv::build_local_run_viewer(paths, dir / "job", std::nullopt, json::Value::Object{},
                                           [](const auto&, auto) -> std::expected<json::Value, std::string> {
                                             return std::unexpected(std::string("Runtime version check timed out."));
                                           });
  // The builder's message has to arrive unchanged, as it is what explains the failed open.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Runtime version check timed out.");
  // Counts folders only, so other files may stay. Zero covers both the session dropped above and
  // the one whose hand-off failed.
  std::size_t sessions = 0;
  for (const auto& e : fs::directory_iterator(dir / ".tessor-tui")) sessions += e.is_directory() ? 1 : 0;
  EXPECT_EQ(sessions, 0u);
}

TEST(RunViewerRecord, NodeStatusJob) {
  rv::RunViewer viewer;
  rv::NodeRunSource node;
  node.job_id = "j";
  // The source is what makes this a node's viewer; the target in the job comes from bound_target.
  viewer.source = node;
  viewer.bound_target = {false, "n1", "abc"};
  viewer.handoff = json::Value::Object{{"read_only", true}};
  // Only "start-plan" is shown under another name, as "run-plan"; the other two actions pass
  // through unchanged.
  for (const auto& [action, shown] : std::vector<std::pair<std::string, std::string>>{
           {"start-plan", "run-plan"}, {"run-plan", "run-plan"}, {"go", "go"}}) {
    viewer.job =
        json::Value::Object{{"id", "j"}, {"outdir", "/o"}, {"action", action}, {"job_dir", "/x"}, {"log_path", "/l"}};
    const auto status = rv::viewer_status_document(viewer);
    const json::Value& job = status.at("job");
    EXPECT_EQ(*job.find("action")->as_string(), shown);
    EXPECT_EQ(compact(*job.find("job_id")), R"("j")");
    // The job does carry job_dir and log_path, yet both are shown as null for a node's run, while
    // its outdir appears as remote_output_root.
    EXPECT_EQ(compact(*job.find("job_dir")), "null");
    EXPECT_EQ(compact(*job.find("log_path")), "null");
    EXPECT_EQ(compact(*job.find("remote_output_root")), R"("/o")");
    EXPECT_EQ(compact(*job.find("manifest_ready")), "false");
    EXPECT_EQ(compact(*job.find("target")), R"({"connection_sha256":"abc","kind":"ssh","node_id":"n1"})");
  }
  viewer.last_artifacts = json::Value::Object{{"artifact_manifest_path", "/m"}};
  const auto status = rv::viewer_status_document(viewer);
  EXPECT_EQ(compact(*status.at("job").find("artifact_manifest_path")), R"("/m")");
  // A manifest path without a digest is still shown, and the digest key is present as null.
  EXPECT_EQ(compact(*status.at("job").find("artifact_manifest_sha256")), "null");
}

}  // namespace
