// Threads the system will not start: every facility that starts one gives
// the system's error as a value, and the process goes on.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/proc.hpp"
#include "base/threads/channel.hpp"
#include "base/threads/start_thread.hpp"
#include "base/threads/worker.hpp"
#include "test_support/threadless_child.hpp"

namespace proc = base::proc;

namespace {

template <class T>
std::optional<base::fs::SysError> refusal_of(std::expected<T, base::fs::SysError> started) {
  if (started) return std::nullopt;
  return std::move(started.error());
}

// The read end of a fresh pipe, its write end closed.
base::fs::Fd read_end() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  ::close(fds[1]);
  return base::fs::Fd(fds[0]);
}

struct StartCase {
  const char* what;
  // The threads beside the main one the child may start: a child process
  // counts as one.
  std::size_t threads;
  std::function<std::optional<base::fs::SysError>()> start;
  const char* located_prefix;
};

const std::vector<StartCase>& start_cases() {
  static const std::vector<StartCase> cases{
      {"a thread", 0, [] { return refusal_of(base::start_thread([] {})); }, "cannot start a thread: "},
      {"a worker", 0, [] { return refusal_of(base::spawn_worker("refused", [] {})); }, "cannot start a thread: "},
      {"a pipe capture", 0, [] { return refusal_of(proc::PipeReader::capture(read_end(), 16)); },
       "cannot start the pipe reader: "},
      {"a pipe's lines", 0,
       [] {
         auto [tx, rx] = base::channel<std::string>();
         return refusal_of(proc::PipeReader::lines(read_end(), 16, std::move(tx)));
       },
       "cannot start the pipe reader: "},
      // The child takes the one place there is; its input's writer finds none.
      {"a child fed its input", 1,
       [] {
         proc::Command c;
         c.argv = {"/bin/cat"};
         c.stdin_mode = proc::Input::Bytes;
         c.stdin_bytes = "fed\n";
         auto child = proc::spawn(c);
         if (child) child->kill();
         return refusal_of(std::move(child));
       },
       "cannot start /bin/cat: "},
  };
  return cases;
}

}  // namespace

TEST(ThreadStart, RefusedThreadsAreErrorValues) {
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in the threadless child";
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the process limit does not bind this user";
  for (const StartCase& c : start_cases()) {
    if (c.threads != test_support::threadless_child_threads()) continue;
    SCOPED_TRACE(c.what);
    const std::optional<base::fs::SysError> refused = c.start();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, EAGAIN);
    EXPECT_EQ(refused->text.rfind("Resource temporarily unavailable (os error 11)", 0), 0u) << refused->text;
    EXPECT_EQ(refused->located().rfind(c.located_prefix, 0), 0u) << refused->located();
  }
}

TEST(ThreadStart, RefusedThreadsInAChild) {
  for (std::size_t threads : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    EXPECT_TRUE(test_support::threadless_run_passed("ThreadStart.RefusedThreadsAreErrorValues", threads));
  }
}

// Where threads start, the same calls start them.
TEST(ThreadStart, ThreadsThatStartRun) {
  int ran = 0;
  auto t = base::start_thread([&ran](int n) { ran = n; }, 7);
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_EQ(ran, 7);
}
