/*
 * Checks how a newly started program asks an already running controller to reopen its workspace,
 * and what it concludes from the reply. A RunningController plays the other side with a canned
 * answer, or with none, and records the request it received. The outcome is one of three:
 * reopened, refused with a message for the user, or not running, which lets the caller start
 * normally. A second test covers the short time in which a session folder exists without its
 * status file and the asker has to wait.
 */
#include "tessor_tui/companion/reopen.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/companion/session.hpp"
#include "test_support/files.hpp"
#include "../support/running_controller.hpp"

namespace {

namespace companion = tessor_tui::companion;
namespace rfs = std::filesystem;

// Sets both times of p to age milliseconds ago without following a link. Dropping the fraction of
// a second can only make the entry older: with age 30'000 at 1700000030.9 s the stored time is
// 1700000000, an age of 30.9 s, so a limit of 30 s is reliably reached.
void make_old(const rfs::path& p, std::uint64_t age) {
  const std::uint64_t t = base::time::now_unix_ms() - age;
  const timespec times[2] = {{static_cast<time_t>(t / 1000), 0}, {static_cast<time_t>(t / 1000), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

using tessor_tui::testing::RunningController;

TEST(ReopenTest, AnswersOfARunningController) {
  test_support::TempDir dir{"tessor-reopen"};
  // With no controller folder there is nobody to ask, and no request is written.
  EXPECT_EQ(companion::ask_running_controller(dir / "none", false).kind, companion::ReopenKind::NotRunning);

  {
    json::Value::Object yes{{"ok", json::Value(true)}, {"message", json::Value("Visual workspace is already open.")}};
    RunningController running(dir.path(), yes);
    const auto r = companion::ask_running_controller(dir.path(), true);
    EXPECT_EQ(r.kind, companion::ReopenKind::Reopened);
    EXPECT_EQ(r.message, "Visual workspace is already open.");
    // The recorded request shows what was really sent: the id carries the asker's pid, and the
    // session id must be the running controller's, or its queue would refuse it.
    const json::Value req = running.request();
    EXPECT_EQ(*req.find("schema"), json::Value("tessor.companion-request.v1"));
    EXPECT_EQ(*req.find("action"), json::Value("open_workspace"));
    EXPECT_EQ(*req.find("session_id"), json::Value(running.session_.session_id));
    EXPECT_TRUE(req.find("id")->as_string()->starts_with(fmt::format("open-workspace-{}-", ::getpid())));
    EXPECT_EQ(*req.find("enable_local_da"), json::Value(true));
    // All blocks share one folder, so each session is closed before the next block; one left open
    // could be found in place of the new one.
    companion::close_companion_session(running.session_);
  }
  {
    // The reply has no "message" field, which is why the text below contains "no message".
    json::Value::Object no{{"ok", json::Value(false)}};
    RunningController running(dir.path(), no);
    const auto r = companion::ask_running_controller(dir.path(), false);
    EXPECT_EQ(r.kind, companion::ReopenKind::Refused);
    EXPECT_EQ(r.message,
              "Tessor (terminal 2.7.5) is already running for this workspace and could not reopen it: The running "
              "Tessor controller could not reopen its workspace: no message Let its forecast finish or stop it there, "
              "or close that Tessor, before opening Tessor again.");
    // The option is left out of the request when it is off, rather than sent as false.
    EXPECT_EQ(running.request().find("enable_local_da"), nullptr);
    companion::close_companion_session(running.session_);
  }
  {
    // Alive but silent.
    RunningController running(dir.path(), std::nullopt);
    // The answer limit is shortened for the test, and the refusal text quotes that limit.
    const auto r = companion::ask_running_controller(dir.path(), false, {.answer = std::chrono::seconds(1)});
    EXPECT_EQ(r.kind, companion::ReopenKind::Refused);
    EXPECT_NE(r.message.find("The running Tessor controller did not answer within 1 seconds. Let"), std::string::npos)
        << r.message;
    // A request that cannot be written: the system's error text.
    rfs::remove_all(running.session_.control_folder / "requests");
    // With a plain file where the requests folder belongs, creating anything beneath it fails with
    // ENOTDIR, whatever rights the test runs with.
    test_support::write_text(running.session_.control_folder / "requests", "a file");
    const auto unwritten = companion::ask_running_controller(dir.path(), false, {.answer = std::chrono::seconds(1)});
    EXPECT_EQ(unwritten.kind, companion::ReopenKind::Refused);
    EXPECT_NE(unwritten.message.find("Cannot ask the running Tessor controller to reopen its workspace: " +
                                     base::fs::os_error_text(ENOTDIR) + " Let"),
              std::string::npos)
        << unwritten.message;
    // Closed by the time of the second look: start normally.
    companion::close_companion_session(running.session_);
    // The session is closed now, so the same question that was refused above ends as not running.
    EXPECT_EQ(companion::ask_running_controller(dir.path(), false, {.answer = std::chrono::milliseconds(1)}).kind,
              companion::ReopenKind::NotRunning);
  }
}

TEST(ReopenTest, StartingSessions) {
  test_support::TempDir dir{"tessor-reopen-start"};
  const rfs::path root = companion::controller_folder(dir.path());
  // The clock is read anew on each call, because the folders below are created while the test
  // runs.
  const auto starting = [&] { return companion::has_starting_session(root, base::time::now_unix_ms()); };
  EXPECT_FALSE(starting());  // no folder
  rfs::create_directories(root / "companion-9-1");
  EXPECT_TRUE(starting());
  // The content does not matter here, only that the file exists: "{}" is no valid status, yet the
  // session no longer counts as starting.
  test_support::write_text(root / "companion-9-1/status.json", "{}");
  EXPECT_FALSE(starting());  // has its status
  rfs::create_directories(root / "companion-9-2");
  // The time must be set last, since creating anything inside the folder would make it new again.
  make_old(root / "companion-9-2", 30'000);
  EXPECT_FALSE(starting());  // 30 s old
  rfs::create_directories(dir / "elsewhere");
  // The link, the file and the differently named folder are all new and without a status, so only
  // their kind or name can exclude them. The two earlier sessions stay in place and must remain
  // excluded too.
  rfs::create_directory_symlink(dir / "elsewhere", root / "companion-9-3");
  test_support::write_text(root / "companion-9-4", "");
  rfs::create_directories(root / "other-9-5");
  EXPECT_FALSE(starting());  // a link, a file, another name

  // A starting session delays the question until the start-up limit.
  rfs::create_directories(root / "companion-9-6");
  const auto began = std::chrono::steady_clock::now();
  // No status ever appears in the new folder, so the wait runs to its full 300 ms and then ends as
  // not running instead of blocking the start.
  EXPECT_EQ(companion::ask_running_controller(dir.path(), false, {.startup = std::chrono::milliseconds(300)}).kind,
            companion::ReopenKind::NotRunning);
  // Only a lower bound is checked, on a clock that cannot be set back; a busy machine may take
  // longer.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
}

}  // namespace
