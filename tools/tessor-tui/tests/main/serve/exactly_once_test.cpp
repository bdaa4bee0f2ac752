// Every request is answered exactly once while controllers serving one
// control session are killed and restarted mid-stream: the stand-in writes
// 500 mixed requests (temporary name, then a rename), each controller runs
// the full per-turn service, and the claims a killed controller left
// unanswered are answered by the stale-claim recovery.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "base/proc.hpp"
#include "base/time.hpp"
#include "json/value.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/main/serve/companion_requests.hpp"
#include "test_support/files.hpp"
#include "../fakes.hpp"

namespace tessor_tui::main {
namespace {

namespace fs = std::filesystem;

// A controller process: serves the session until `stop` exists and a turn
// finds no request left unclaimed. Every request that reaches the node
// route (all valid ones: a saved node is selected) is logged with one write.
[[noreturn]] void run_controller(const companion::CompanionSession& session, const fs::path& out, const fs::path& log,
                                 const fs::path& stop) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ControllerApp app = tessor_tui::main::testing::test_controller_app(out.parent_path(), NodeStore{}, "/usr/bin/python3", out);
  NodeProfile node;
  node.id = "n1";
  node.host = "h";
  app.node_store.profiles = {node};
  app.node_store.active_id = "n1";
  app.companion_session = CompanionSession{session.session_id, session.control_folder};
  app.companion_session->bridge = session;
  app.services.run_node_action = [fd](ControllerApp&, const CompanionRequest& r) -> std::optional<std::string> {
    const std::string line = r.id + "\n";
    if (::write(fd, line.data(), line.size()) < 0) ::_exit(3);
    return std::string("Served once.");
  };
  for (;;) {
    const bool stopping = fs::exists(stop);
    serve_companion_requests(app);
    if (stopping) {
      bool waiting = false;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(session.control_folder / "requests", ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with(".") && !fs::exists(session.control_folder / "claimed" / name)) waiting = true;
      }
      if (!waiting) ::_exit(0);
    }
    ::usleep(2000);
  }
}

pid_t start_controller(const companion::CompanionSession& session, const fs::path& out, const fs::path& log,
                       const fs::path& stop) {
  const pid_t pid = ::fork();
  if (pid == 0) run_controller(session, out, log, stop);
  return pid;
}

TEST(ExactlyOnce, FiveHundredMixedRequestsWhileControllersAreKilledAndRestarted) {
  test_support::TempDir dir{"tessor-once"};
  const fs::path out = dir / "out";
  auto opened = companion::open_companion_session(out, false);
  ASSERT_TRUE(opened) << opened.error();
  const companion::CompanionSession session = *opened;
  const fs::path writer = dir / "writer.py";
  test_support::write_text(writer, R"(import json, os, sys
folder, session = sys.argv[1], sys.argv[2]
for i in range(500):
    rid = "q%03d" % i
    kind = i % 6
    doc = {"schema": "tessor.companion-request.v1", "session_id": session, "id": rid,
           "action": "stop_job", "job_id": "/runs/job-%d" % i}
    if kind == 1: doc["session_id"] = "other"
    if kind == 2: doc = {"schema": doc["schema"], "session_id": session, "id": rid, "action": "launch_plan",
                         "plan_path": "/plans/p.json"}
    if kind == 3: doc["colour"] = "red"
    if kind == 4: doc["target"] = {"kind": "local"}
    text = "{" if kind == 5 else json.dumps(doc, sort_keys=True, ensure_ascii=False)
    tmp = os.path.join(folder, ".%s.json.tmp" % rid)
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, os.path.join(folder, rid + ".json"))
)");
  const fs::path log = dir / "served.log";
  const fs::path stop = dir / "stop";
  const pid_t first = start_controller(session, out, log, stop);
  const pid_t second = start_controller(session, out, log, stop);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  base::proc::Command c;
  c.argv = {"/usr/bin/python3", "-P", writer.string(), (session.control_folder / "requests").string(),
            session.session_id};
  auto writing = base::proc::spawn(c);
  ASSERT_TRUE(writing);
  // The first controller is killed mid-stream, once a fifth of the requests is claimed.
  const auto claimed_count = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(session.control_folder / "claimed", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  };
  for (int i = 0; i < 60'000 && claimed_count() < 100; ++i) ::usleep(1000);
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  const pid_t third = start_controller(session, out, log, stop);
  ASSERT_GT(third, 0);
  auto wrote = writing->wait_for(std::chrono::seconds(120));
  ASSERT_TRUE(wrote);
  ASSERT_EQ(wrote->code, 0);
  test_support::write_text(stop, "");
  int status = 0;
  ::waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::waitpid(third, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The session has ended: a later controller answers what a killed one
  // claimed and never answered (its clock 60 s on, so the claims are stale).
  test_support::write_text(session.control_folder / "status.json", R"({"state": "closed", "heartbeat_unix_ms": 0})");
  companion::recover_stale_claims(out / ".tessor-tui", "companion-none", base::time::now_unix_ms() + 60'000);

  std::map<std::string, int> served;
  std::istringstream lines(test_support::read_text(log));
  for (std::string id; std::getline(lines, id);) ++served[id];
  int recovered = 0;
  for (int i = 0; i < 500; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "q%03d", i);
    const bool valid = i % 6 == 0 || i % 6 == 2 || i % 6 == 4;
    ASSERT_TRUE(fs::exists(session.control_folder / "claimed" / (std::string(id) + ".json"))) << id;
    const fs::path answer = session.control_folder / "responses" / (std::string(id) + ".json");
    ASSERT_TRUE(fs::exists(answer)) << id;
    const auto doc = json::read_json_document(answer, 65536);
    ASSERT_TRUE(doc) << id;
    const std::string message = *doc->find("message")->as_string();
    EXPECT_LE(served[id], 1) << id;
    if (message == companion::kAbandonedClaimMessage) {
      // The killed controller may have served it just before it died, or
      // not at all; either way it was served at most once (checked above).
      ++recovered;
      continue;
    }
    EXPECT_EQ(served[id], valid ? 1 : 0) << id << " " << message;
    if (valid) {
      EXPECT_EQ(message, "Served once.") << id;
    }
  }
  // Only the killed controller's last turn can leave claims unanswered.
  EXPECT_LE(recovered, 8);
}

}  // namespace
}  // namespace tessor_tui::main
