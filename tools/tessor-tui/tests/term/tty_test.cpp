#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "base/threads/worker.hpp"
#include "pty_fixture.hpp"
#include "tessor_tui/term/exit_guard.hpp"
#include "tessor_tui/term/tty.hpp"

namespace term = tessor_tui::term;
using tessor_tui_test::Pty;
using tessor_tui_test::same_modes;
using namespace std::chrono_literals;

namespace {

constexpr const char* kReset =
    "\x1b[0m\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1004l\x1b[?2004l\x1b[?1049l\x1b[?25h";

// An exception leaving a noexcept function: std::terminate with the
// exception in hand, as any uncaught exception.
[[gnu::noinline]] void throw_draw_failure() { throw std::runtime_error("draw failed"); }
void throw_through_noexcept() noexcept { throw_draw_failure(); }

}  // namespace

TEST(TtySession, RawModeAndSequencesOnOpenAndBackOnRestore) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  const termios before = pty.modes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const auto refused = term::TtySession::open({}, fds[0], pty.slave);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().located(), "standard input is not a terminal");
  ::close(fds[0]);
  ::close(fds[1]);

  auto s = term::TtySession::open({}, pty.slave, pty.slave);
  ASSERT_TRUE(s.has_value()) << s.error().located();
  EXPECT_EQ(pty.drain(), "\x1b[?1049h\x1b[?2004h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h\x1b[?1004h");
  const termios raw = pty.modes();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  ASSERT_TRUE(s->size().has_value());
  EXPECT_EQ(s->size()->width, 80);
  ASSERT_TRUE(s->set_title("T\x1b]0;x\x07itle").has_value());
  EXPECT_EQ(pty.drain(), "\x1b]2;T]0;xitle\x07");
  ASSERT_TRUE(s->restore().has_value());
  EXPECT_EQ(pty.drain(), kReset);
  EXPECT_TRUE(same_modes(pty.modes(), before));
  ASSERT_TRUE(s->restore().has_value());  // once only
  EXPECT_EQ(pty.drain(), "");
}

TEST(TtySession, PollsKeysEscTimeOutAndResize) {
  Pty pty;
  auto s = term::TtySession::open({}, pty.slave, pty.slave);
  ASSERT_TRUE(s.has_value());
  auto r = s->poll(10ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  ASSERT_TRUE(pty.type("\x1b[1;5Ax"));
  ASSERT_TRUE(s->poll(1000ms).value_or(false));
  EXPECT_EQ(term::describe(*s->read()), "Key(Ctrl+Up)");
  EXPECT_EQ(term::describe(*s->read()), "Key(x)");
  EXPECT_FALSE(s->read().has_value());
  // A lone Esc comes out once the time-out has passed.
  ASSERT_TRUE(pty.type("\x1b"));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(s->poll(2000ms).value_or(false));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 25ms);
  EXPECT_EQ(term::describe(*s->read()), "Key(Esc)");
  // A window change (SIGWINCH) reads the new size.
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  ::raise(SIGWINCH);
  ASSERT_TRUE(s->poll(1000ms).value_or(false));
  EXPECT_EQ(term::describe(*s->read()), "Resize(100x30)");
}

// The first SIGTERM is an event for the normal exit path; a second one
// restores the terminal and ends the process with 128 + 15.
TEST(ExitGuardDeathTest, SignalsEndByTheNormalPathThenAtOnce) {
  // Forked children write to this test's pseudo-terminal.
  GTEST_FLAG_SET(death_test_style, "fast");
  Pty pty;
  const termios before = pty.modes();
  EXPECT_EXIT(
      {
        auto s = term::TtySession::open({}, pty.slave, pty.slave);
        if (!s) ::_exit(3);
        ::raise(SIGTERM);
        auto r = s->poll(1000ms);
        if (!r || !*r) ::_exit(4);
        if (term::describe(*s->read()) != "Interrupt(15)" || term::exit_requested() != SIGTERM) ::_exit(5);
        ::raise(SIGTERM);
        ::_exit(6);
      },
      testing::ExitedWithCode(143), "");
  EXPECT_TRUE(pty.drain().ends_with(kReset));
  EXPECT_TRUE(same_modes(pty.modes(), before));
}

// Every way out that ends with _exit runs the leaving hook last: a second
// interrupt, a fatal signal, an uncaught exception.
TEST(ExitGuardDeathTest, EveryImmediateWayOutRunsTheLeavingHook) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    void (*leave)();
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"second interrupt",
       [] {
         ::raise(SIGTERM);
         ::raise(SIGHUP);
       },
       128 + SIGHUP, "^leaving\n$"},
      {"segv", [] { ::raise(SIGSEGV); }, 101, "fatal signal 11\nleaving\n$"},
      {"uncaught", [] { throw_through_noexcept(); }, 101, "draw failed\nleaving\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          term::ExitGuardOptions options;
          options.before_exit = [] { (void)!::write(2, "leaving\n", 8); };
          term::install_exit_guard(options);
          c.leave();
          ::_exit(4);
        },
        testing::ExitedWithCode(c.status), c.message)
        << c.name;
  }
}

// Crashes give the terminal back and end with 101: an uncaught exception,
// an exception escaping a worker thread, a fatal signal.
TEST(ExitGuardDeathTest, CrashesRestoreTheTerminalAndEndWith101) {
  // Forked children write to this test's pseudo-terminal.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    void (*crash)();
    const char* message;
  };
  const Case cases[] = {
      {"uncaught", [] { throw_through_noexcept(); }, "draw failed"},
      {"worker", [] { base::spawn_worker("node", [] { throw std::logic_error("lost"); }).value().join(); },
       "thread 'node' failed: lost"},
      {"segv", [] { ::raise(SIGSEGV); }, "fatal signal 11"},
      {"abort", [] { std::abort(); }, "fatal signal 6"},
  };
  for (const auto& c : cases) {
    Pty pty;
    const termios before = pty.modes();
    EXPECT_EXIT(
        {
          term::install_exit_guard();
          auto s = term::TtySession::open({}, pty.slave, pty.slave);
          if (!s) ::_exit(3);
          c.crash();
          ::_exit(4);
        },
        testing::ExitedWithCode(101), c.message)
        << c.name;
    EXPECT_TRUE(pty.drain().ends_with(kReset)) << c.name;
    EXPECT_TRUE(same_modes(pty.modes(), before)) << c.name;
  }
}
