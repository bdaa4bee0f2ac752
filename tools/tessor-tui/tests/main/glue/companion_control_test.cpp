// Control session lifetime, the status writer, pending requests, the workspace exit state,
// capture files, viewer pruning and the runtime child stop, on real folders
// and real processes.
#include "tessor_tui/main/workspace/companion_control.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "tessor_tui/main/serve/status_writer.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"
#include "test_support/threadless_child.hpp"

namespace tessor_tui::main {
namespace {

namespace fs = std::filesystem;

std::string state_of(const fs::path& folder) {
  auto doc = json::read_json_document(folder / "status.json", 1 << 20);
  if (!doc) return "(unreadable)";
  const json::Value* state = doc->find("state");
  return state && state->as_string() ? *state->as_string() : "(none)";
}

TEST(CompanionControlLifetime, OpensOnceAndClosesOnRelease) {
  test_support::TempDir root("tessor-control");
  fs::path folder;
  {
    std::optional<CompanionControl> control;
    ASSERT_TRUE(ensure_companion_control(control, root.path()).has_value());
    ASSERT_TRUE(control.has_value());
    folder = control->session().control_folder;
    const std::string id = control->session().session_id;
    ASSERT_TRUE(ensure_companion_control(control, root.path()).has_value());
    EXPECT_EQ(control->session().session_id, id);  // never replaced
    ASSERT_TRUE(companion::write_companion_status(control->session(), {{"state", "ready"}}, true).has_value());
    EXPECT_EQ(state_of(folder), "ready");
  }
  EXPECT_TRUE(fs::is_directory(folder));  // the controller's own folder stays
  EXPECT_EQ(state_of(folder), "closed");

  // A read-only session's folder goes, also when no status was ever written.
  fs::path viewer_folder;
  {
    auto opened = companion::open_companion_session(root.path(), true);
    ASSERT_TRUE(opened.has_value());
    viewer_folder = opened->control_folder;
    CompanionControl viewer(std::move(*opened));
    EXPECT_TRUE(fs::is_directory(viewer_folder));
  }
  EXPECT_FALSE(fs::exists(viewer_folder));

  // The opening's error passes through and no session is kept.
  root.write("a-file", "x");
  std::optional<CompanionControl> control;
  EXPECT_FALSE(ensure_companion_control(control, root / "a-file").has_value());
  EXPECT_FALSE(control.has_value());
}

// The status writer hands every document to status.json, on its own thread
// or, where no thread can start, as each is handed over; releasing it closes
// the session.
TEST(StatusWriter, WritesEachDocumentAndClosesTheSession) {
  if (test_support::in_threadless_child() && !test_support::child_limit_holds())
    GTEST_SKIP() << "the process limit does not bind this user";
  test_support::TempDir root("tessor-status-writer");
  auto session = companion::open_companion_session(root.path(), false);
  ASSERT_TRUE(session.has_value()) << session.error();
  const std::filesystem::path folder = session->control_folder;
  {
    StatusWriter writer(std::move(*session));
    for (const char* state : {"ready", "busy"}) {
      writer.submit({{"state", state}});
      EXPECT_EQ(writer.settle(), std::nullopt);
      EXPECT_EQ(state_of(folder), state);
    }
  }
  EXPECT_EQ(state_of(folder), "closed");
}

TEST(StatusWriter, WritesWhereNoThreadStartsInAChild) {
  EXPECT_TRUE(test_support::threadless_run_passed("StatusWriter.WritesEachDocumentAndClosesTheSession"));
}

TEST(PendingRequests, NamesAnswersAndClaims) {
  test_support::TempDir dir("tessor-pending");
  const fs::path folder = dir.path();
  for (const char* sub : {"requests", "responses", "claimed"}) fs::create_directories(folder / sub);
  const fs::path r1 = dir.write("requests/r1.json", "{}");
  EXPECT_TRUE(pending_companion_request(folder, r1));
  for (const std::string& name :
       {std::string("r1.JSON"), std::string(".json"), std::string("r1.json.tmp"), std::string("a.b.json"),
        std::string("a b.json"), std::string(81, 'x') + ".json", std::string("r1"), std::string("\xFF.json")}) {
    EXPECT_FALSE(pending_companion_request(folder, folder / "requests" / name)) << name;
  }
  EXPECT_TRUE(pending_companion_request(folder, folder / "requests" / (std::string(80, 'x') + ".json")));
  dir.write("claimed/r1.json", "{}");
  EXPECT_FALSE(pending_companion_request(folder, r1));
  fs::remove(folder / "claimed/r1.json");
  dir.write("responses/r1.json", "{}");
  EXPECT_FALSE(pending_companion_request(folder, r1));

  // The walk: a temporary, a folder named like a request and an answered
  // request give none; a link is skipped; a plain waiting file is found.
  fs::remove(r1);
  dir.write("requests/x.json.tmp", "{}");
  fs::create_directories(folder / "requests/a.json");
  dir.write("requests/b.json", "{}");
  dir.write("responses/b.json", "{}");
  EXPECT_EQ(pending_request_file(folder), std::nullopt);
  dir.write("elsewhere.json", "{}");
  fs::create_symlink(folder / "elsewhere.json", folder / "requests/l.json");
  EXPECT_EQ(pending_request_file(folder), std::nullopt);
  const fs::path c = dir.write("requests/c.json", "{}");
  EXPECT_EQ(pending_request_file(folder), c);
  EXPECT_EQ(pending_request_file(folder / "missing"), std::nullopt);
}

TEST(WorkspaceProcess, ExitCodeIsKeptOnceReaped) {
  std::optional<base::proc::Child> workspace;
  EXPECT_EQ(visual_workspace_exit_status(workspace).error(), kWorkspaceNotStarted);

  base::proc::Command cmd;
  cmd.argv = {"/bin/sh", "-c", "read line; exit 3"};
  cmd.stdin_mode = base::proc::Input::Pipe;
  auto child = base::proc::spawn(cmd);
  ASSERT_TRUE(child.has_value());
  base::fs::Fd input = child->take_stdin();
  workspace.emplace(std::move(*child));
  auto running = visual_workspace_exit_status(workspace);
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());  // still running
  input = base::fs::Fd();              // end of input: it exits
  ASSERT_TRUE(workspace->wait_for(std::chrono::seconds(60)).has_value());
  for (int ask = 0; ask < 2; ++ask) {
    auto ended = visual_workspace_exit_status(workspace);
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_EQ(**ended, 3);
  }
}

TEST(RuntimeChild, StopKillsTheGroupAndReaps) {
  base::proc::Command cmd;
  // A child that ignores SIGTERM and leaves a grandchild in its group.
  cmd.argv = {"/bin/sh", "-c", "trap '' TERM; sleep 600 & read line; wait"};
  cmd.stdin_mode = base::proc::Input::Pipe;
  auto child = base::proc::spawn(cmd);
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  const base::proc::ExitStatus status = stop_runtime_child(*child);
  EXPECT_TRUE(status.stopped);
  EXPECT_TRUE(child->finished());
  EXPECT_FALSE(test_support::proc_stat(pid).has_value());  // reaped: no zombie left
  EXPECT_TRUE(test_support::group_gone_within(pid, std::chrono::seconds(30)));
}

TEST(CaptureFiles, RemovedOnRelease) {
  test_support::TempDir dir("tessor-capture");
  const fs::path p = dir.write("check.out", "x");
  {
    auto fd = base::fs::Fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    CaptureFile capture(p, std::move(fd));
  }
  EXPECT_FALSE(fs::exists(p));
  { CaptureFile gone(dir / "never-made", base::fs::Fd()); }  // a missing file is ignored
}

struct TestViewer {
  bool closing = false;
  std::optional<int> frame_request;
  std::optional<int> awaited_reply;
  std::optional<CompanionControl> control;
  int id = 0;
};

TEST(RunViewers, ClosingViewersLeaveWhenIdle) {
  test_support::TempDir root("tessor-viewers");
  std::vector<TestViewer> viewers(4);
  std::vector<fs::path> folders;
  for (int i = 0; i < 4; ++i) {
    auto opened = companion::open_companion_session(root.path(), true);
    ASSERT_TRUE(opened.has_value());
    folders.push_back(opened->control_folder);
    viewers[i].control.emplace(std::move(*opened));
    viewers[i].id = i;
  }
  viewers[0].closing = true;
  viewers[1].closing = true;
  viewers[1].frame_request = 1;
  viewers[2].closing = true;
  viewers[2].awaited_reply = 2;
  prune_closed_viewers(viewers);
  ASSERT_EQ(viewers.size(), 3u);
  EXPECT_EQ(viewers[0].id, 1);
  EXPECT_EQ(viewers[2].id, 3);
  EXPECT_FALSE(fs::exists(folders[0]));  // released at once
  EXPECT_TRUE(fs::exists(folders[1]));
  viewers[0].frame_request.reset();  // its frame request finished
  prune_closed_viewers(viewers);
  EXPECT_EQ(viewers.size(), 2u);
  EXPECT_FALSE(fs::exists(folders[1]));
}

}  // namespace
}  // namespace tessor_tui::main
