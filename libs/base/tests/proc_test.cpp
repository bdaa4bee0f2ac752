/*
 * Runs real child processes, mostly small shell scripts, to check how they are started, fed, read
 * and ended. A test fills in a Command, passes it to spawn(), gives piped streams to a PipeReader
 * and collects the status by waiting, polling or stopping. The status is one code for all endings:
 * the exit code, 128 plus the signal, or 130 with the stopped flag when the parent ended the
 * child. Some checks look at process groups and /proc, so they need Linux.
 */
#include "base/proc.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_support/files.hpp"
#include "test_support/processes.hpp"

using namespace std::chrono_literals;
namespace proc = base::proc;
using test_support::group_gone_within;
using test_support::group_members;
using test_support::proc_stat;

namespace {

// Input and output default to Null, so a child neither reads the test's own input nor writes into
// its output. The mode of stderr is left as Command sets it.
proc::Command command(std::vector<std::string> argv, proc::Input in = proc::Input::Null,
                      proc::Output out = proc::Output::Null) {
  proc::Command c;
  c.argv = std::move(argv);
  c.stdin_mode = in;
  c.stdout_mode = out;
  return c;
}

proc::Command sh(std::string script) { return command({"/bin/sh", "-c", std::move(script)}); }

// Takes over the descriptor, keeps at most 1 MiB and waits for end of file, so it returns only
// after the write ends of the pipe are closed.
std::string read_all(base::fs::Fd fd) { return proc::PipeReader::capture(std::move(fd), 1 << 20).value().wait().bytes; }

}  // namespace

// A child ended by a signal reports 128 plus its number, as shells do: 9 gives 137 and 11 gives
// 139. The stopped flag stays false because these scripts kill themselves rather than being ended
// through kill() or stop().
TEST(Proc, ExitCodesSignalsAndStartFailures) {
  struct Case {
    std::string script;
    int code, signal;
  };
  const Case cases[] = {{"exit 0", 0, 0}, {"exit 3", 3, 0}, {"kill -KILL $$", 137, 9}, {"kill -SEGV $$", 139, 11}};
  for (const auto& c : cases) {
    auto child = proc::spawn(sh(c.script));
    ASSERT_TRUE(child.has_value()) << child.error().message();
    const proc::ExitStatus s = child->wait();
    EXPECT_EQ(s.code, c.code) << c.script;
    EXPECT_EQ(s.signal, c.signal) << c.script;
    EXPECT_FALSE(s.stopped);
    // The status is cached: polls after the reap give it again.
    EXPECT_EQ(child->try_wait(), s);
    EXPECT_EQ(child->wait_for(0ms), s);
  }
  // A program that cannot be started is an error from spawn() itself, not a child that later exits
  // with a code such as 127.
  const auto missing = proc::spawn(command({"tessor-no-such-program"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().located().rfind("cannot start tessor-no-such-program: No such file or directory", 0), 0u)
      << missing.error().located();
  EXPECT_FALSE(proc::spawn(proc::Command{}).has_value());
  auto bad_cwd = sh("true");
  bad_cwd.cwd = "/nonexistent-folder-of-tessor";
  EXPECT_FALSE(proc::spawn(bad_cwd).has_value());
  // The explicit length 3 keeps the NUL inside the string. Arguments reach a program as
  // NUL-terminated strings, so it would see just "a"; spawn() refuses instead of cutting it.
  EXPECT_FALSE(proc::spawn(command({"/bin/echo", std::string("a\0b", 3)})).has_value());
}

TEST(Proc, RedirectsEnvironmentAndWorkingFolder) {
  test_support::TempDir dir;
  ::setenv("TESSOR_PROC_TEST_DROP", "dropped", 1);
  // The form ${NAME-unset} prints "unset" only if the variable does not exist, which tells a
  // removed variable from an empty one.
  auto cmd = sh("pwd; echo \"$TESSOR_A|${TESSOR_PROC_TEST_DROP-unset}\"; cat; echo err >&2");
  cmd.cwd = dir.path();
  cmd.env = {{"TESSOR_A", "x y"}};
  cmd.env_remove = {"TESSOR_PROC_TEST_DROP"};
  cmd.stdin_mode = proc::Input::Bytes;
  cmd.stdin_bytes = "fed\n";
  cmd.stdout_mode = proc::Output::Pipe;
  cmd.stderr_mode = proc::Output::Pipe;
  auto child = proc::spawn(cmd);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  // Both readers are set up before the wait, since a child blocked on a full pipe would never
  // exit.
  auto out = proc::PipeReader::capture(child->take_stdout(), 4096).value();
  auto err = proc::PipeReader::capture(child->take_stderr(), 4096).value();
  EXPECT_EQ(child->wait().code, 0);
  const auto o = out.wait_until(proc::Clock::now() + 5s);
  ASSERT_TRUE(o.has_value());
  // canonical() resolves symbolic links in the temporary path, as the child's pwd is expected to
  // print it.
  EXPECT_EQ(o->bytes, std::filesystem::canonical(dir.path()).string() + "\nx y|unset\nfed\n");
  EXPECT_EQ(err.wait().bytes, "err\n");

  // Both streams appended to one file that already holds a line.
  const auto log = dir.write("job.log", "before\n");
  auto to_file = sh("echo out; echo err >&2; echo out2");
  to_file.stdout_mode = proc::Output::File;
  to_file.stderr_mode = proc::Output::File;
  to_file.output_file = log;
  auto c2 = proc::spawn(to_file);
  ASSERT_TRUE(c2.has_value());
  EXPECT_EQ(c2->wait().code, 0);
  // The order holds only if both streams write at the current end of the file; separate offsets
  // would let one overwrite the other.
  EXPECT_EQ(test_support::read_text(log), "before\nout\nerr\nout2\n");

  // Descriptors of ours, one per stream; they stay open.
  base::fs::Fd out_fd(::open(dir.write("out.txt", "").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  base::fs::Fd err_fd(::open(dir.write("err.txt", "").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  auto to_fds = sh("echo out; echo err >&2");
  to_fds.stdout_mode = proc::Output::Descriptor;
  to_fds.stderr_mode = proc::Output::Descriptor;
  to_fds.stdout_fd = out_fd.get();
  to_fds.stderr_fd = err_fd.get();
  auto c5 = proc::spawn(to_fds);
  ASSERT_TRUE(c5.has_value());
  EXPECT_EQ(c5->wait().code, 0);
  EXPECT_EQ(test_support::read_text(dir / "out.txt"), "out\n");
  EXPECT_EQ(test_support::read_text(dir / "err.txt"), "err\n");
  // Writing still works after the child has ended, so spawn() has only borrowed the descriptor.
  EXPECT_EQ(::write(out_fd.get(), "more\n", 5), 5);
  to_fds.stderr_fd = -1;
  EXPECT_FALSE(proc::spawn(to_fds).has_value());

  // Null streams: cat sees end of file at once and writes nowhere.
  auto c3 = proc::spawn(command({"cat"}));
  ASSERT_TRUE(c3.has_value());
  EXPECT_EQ(c3->wait_for(5s).value_or(proc::ExitStatus{-2, 0, false}).code, 0);

  // A pipe the caller writes.
  auto cat = command({"cat"}, proc::Input::Pipe, proc::Output::Pipe);
  auto c4 = proc::spawn(cat);
  ASSERT_TRUE(c4.has_value());
  {
    // The inner scope closes our write end. Without that cat would never see end of file, and
    // read_all() below would not return.
    base::fs::Fd in = c4->take_stdin();
    ASSERT_EQ(::write(in.get(), "piped", 5), 5);
  }
  EXPECT_EQ(read_all(c4->take_stdout()), "piped");
  EXPECT_EQ(c4->wait().code, 0);
}

TEST(Proc, ChildLeadsItsOwnSessionWithoutOurDescriptors) {
  // A descriptor of ours without close-on-exec must not reach the child.
  const int leaked = ::fcntl(0, F_DUPFD, 60);
  // F_DUPFD takes the lowest free number from 60 up and leaves close-on-exec unset, so a plain
  // fork and exec would pass it on.
  ASSERT_GE(leaked, 60);
  auto cmd = command({"/bin/ls", "/proc/self/fd"}, proc::Input::Null, proc::Output::Pipe);
  auto child = proc::spawn(cmd);
  ASSERT_TRUE(child.has_value());
  const std::string fds = read_all(child->take_stdout());
  child->wait();
  ::close(leaked);
  // 0, 1, 2 and the folder ls itself opened.
  EXPECT_EQ(fds, "0\n1\n2\n3\n");

  auto sleeper = proc::spawn(command({"sleep", "30"}));
  ASSERT_TRUE(sleeper.has_value());
  const auto st = proc_stat(sleeper->pid());
  ASSERT_TRUE(st.has_value());
  // A group and session numbered like the child itself show that it leads both, which lets one
  // signal to the group reach its descendants.
  EXPECT_EQ(st->pgrp, sleeper->pid());
  EXPECT_EQ(st->session, sleeper->pid());
  EXPECT_EQ(st->tty, 0);  // no controlling terminal
  EXPECT_FALSE(sleeper->try_wait().has_value());
  EXPECT_FALSE(sleeper->wait_for(20ms).has_value());
  const auto s = sleeper->kill();
  // kill() reports 130 with stopped set, unlike the 137 of a child that died of SIGKILL by itself;
  // the signal field still names the real one.
  EXPECT_EQ(s.code, 130);
  EXPECT_TRUE(s.stopped);
  EXPECT_EQ(s.signal, SIGKILL);
}

// A stop takes the whole group down: sleep grandchildren, one that ignores
// SIGTERM (SIGKILL after the grace), and a leader that dies at once while a
// grandchild ignores SIGTERM.
TEST(Proc, StopEndsTheWholeProcessTree) {
  struct Case {
    const char* script;
    std::chrono::milliseconds grace;
  };
  // The second script ignores SIGTERM, and an ignored signal stays ignored in the sleeps it
  // starts. Nothing ends before the grace is over, so that one is kept short.
  const Case cases[] = {
      {"sleep 30 & sleep 30 & wait", 2000ms},
      {"trap '' TERM; sleep 30 & sleep 30", 200ms},
      {"(trap '' TERM; sleep 30) & exec sleep 30", 2000ms},
  };
  for (const auto& c : cases) {
    auto child = proc::spawn(sh(c.script));
    ASSERT_TRUE(child.has_value());
    const long pgid = child->pid();
    // Wait until the grandchildren are there.
    for (int i = 0; i < 2000 && group_members(pgid).size() < 2; ++i) std::this_thread::sleep_for(5ms);
    // Stopping before the tree exists would prove nothing. The loop above gives up after roughly
    // 10 s, 2000 rounds of 5 ms.
    ASSERT_GE(group_members(pgid).size(), 2u) << c.script;
    const auto s = child->stop(c.grace);
    EXPECT_EQ(s.code, 130) << c.script;
    EXPECT_TRUE(s.stopped);
    // Grandchildren are not ours to reap and may linger briefly after stop() returns, so their end
    // is polled for.
    EXPECT_TRUE(group_gone_within(pgid, 10s)) << c.script;
  }
}

TEST(Proc, RequestedStopEscalatesWhenPolled) {
  auto child = proc::spawn(sh("trap '' TERM; while :; do sleep 1; done"));
  ASSERT_TRUE(child.has_value());
  std::this_thread::sleep_for(50ms);  // let the shell set its trap
  // Returns without waiting for the end: the next check still finds the child running, and the
  // polling loop has to see it go once the 100 ms are over.
  child->request_stop(100ms);
  EXPECT_FALSE(child->try_wait().has_value());
  std::optional<proc::ExitStatus> s;
  const auto end = proc::Clock::now() + 5s;
  while (!s && proc::Clock::now() < end) {
    s = child->try_wait();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->code, 130);
  EXPECT_TRUE(group_gone_within(child->pid(), 10s));
}

TEST(Proc, PipeReadersAreBoundedAndCancellable) {
  // 1 MiB through cat, kept to 1000 bytes but counted whole.
  auto cmd = command({"cat"}, proc::Input::Bytes, proc::Output::Pipe);
  // This is more than a pipe holds by default, so input must be fed while output is drained;
  // finishing one before starting the other would block both sides.
  cmd.stdin_bytes.assign(1 << 20, 'x');
  auto child = proc::spawn(cmd);
  ASSERT_TRUE(child.has_value());
  const auto cap = proc::PipeReader::capture(child->take_stdout(), 1000).value().wait();
  EXPECT_EQ(child->wait().code, 0);
  EXPECT_EQ(cap.bytes, std::string(1000, 'x'));
  EXPECT_EQ(cap.total, 1u << 20);
  EXPECT_TRUE(cap.truncated);
  EXPECT_TRUE(cap.error.empty());

  // Lines, with CR LF, a cut line and a last line without LF.
  auto printer =
      proc::spawn(command({"printf", "a\\r\\nbb\\nccccccccc\\n\\nlast"}, proc::Input::Null, proc::Output::Pipe));
  ASSERT_TRUE(printer.has_value());
  auto [tx, rx] = base::channel<std::string>();
  // The limit of 4 applies to each line: nine c's arrive as "cccc", the rest is dropped rather
  // than sent as another line, and the result is marked truncated.
  auto reader = proc::PipeReader::lines(printer->take_stdout(), 4, std::move(tx)).value();
  const auto result = reader.wait_until(proc::Clock::now() + 5s);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->truncated);
  std::vector<std::string> lines;
  while (auto l = rx.try_recv()) lines.push_back(*l);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb", "cccc", "", "last"}));
  printer->wait();

  // A grandchild keeps the pipe open: the wait times out, finish() returns
  // what came so far.
  auto holder = sh("echo hi; exec sleep 30");
  holder.stdout_mode = proc::Output::Pipe;
  auto c3 = proc::spawn(holder);
  ASSERT_TRUE(c3.has_value());
  auto r3 = proc::PipeReader::capture(c3->take_stdout(), 100).value();
  EXPECT_FALSE(r3.wait_until(proc::Clock::now() + 100ms).has_value());
  const auto got = r3.finish();
  EXPECT_EQ(got.bytes, "hi\n");
  // Tells a capture cut off by finish() from one that reached end of file.
  EXPECT_TRUE(got.cancelled);
  c3->kill();

  // A child that never reads its input: dropping it does not hang.
  auto deaf = command({"sleep", "30"}, proc::Input::Bytes);
  // 4 MiB do not fit in a default pipe, so input is still waiting to be written when the child is
  // killed.
  deaf.stdin_bytes.assign(4 << 20, 'y');
  auto c4 = proc::spawn(deaf);
  ASSERT_TRUE(c4.has_value());
  EXPECT_EQ(c4->kill().code, 130);
}
