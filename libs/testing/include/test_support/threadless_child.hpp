// One test of this test program run again in a child process that may start
// only a few threads, or none: an unprivileged user under a per-user process
// limit. When the tests run as root the child drops to a user and group of
// its own (one of 60000 .. 64999, which no account holds, chosen by the
// caller's process id), so that no other process counts against that limit,
// nor the children of tests run beside it; otherwise it keeps the user and
// the limit holds it all the same. The test's body runs its checks when
// in_threadless_child() holds and skips otherwise; the caller's test passes
// when the child's run passed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

inline constexpr const char* kThreadlessChildVariable = "TESSOR_TEST_THREADLESS_CHILD";
inline constexpr uid_t kThreadlessChildUsers = 60000;
inline constexpr uid_t kThreadlessChildUserCount = 5000;

inline bool in_threadless_child() { return std::getenv(kThreadlessChildVariable) != nullptr; }

// The threads beside its main one that the child may start.
inline std::size_t threadless_child_threads() {
  const char* v = std::getenv(kThreadlessChildVariable);
  return v == nullptr ? 0 : static_cast<std::size_t>(std::strtoul(v, nullptr, 10));
}

// The threads of this process, the main one included.
inline std::size_t running_threads() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Whether the child's limit holds: one thread more than it allows cannot
// start beside the others. A user the limit does not bind shows nothing.
// The threads it started are gone when it returns: a thread counts against
// the limit a little past its join.
inline bool child_limit_holds() {
  const std::size_t before = running_threads();
  const std::size_t allowed = threadless_child_threads();
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::thread> held;
  bool refused = false;
  for (std::size_t i = 0; i <= allowed && !refused; ++i) {
    try {
      held.emplace_back([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
      });
    } catch (const std::system_error&) {
      refused = true;
    }
  }
  {
    std::lock_guard lock(m);
    open = true;
  }
  cv.notify_all();
  for (auto& t : held) t.join();
  while (running_threads() > before) ::sched_yield();
  return refused;
}

// The wait status of this test program run with only `test` ("Suite.Name")
// selected, in a child that may start `threads` threads beside its main
// one; -1 when no child could be made.
inline int run_threadless(const std::string& test, std::size_t threads = 0) {
  const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (exe < 0) return -1;
  // Everything the child needs is made before the fork: after it only
  // calls that are safe in the child of a threaded process are made.
  std::string filter = "--gtest_filter=" + test;
  std::string program = "threadless-child";
  std::string marker = std::string(kThreadlessChildVariable) + "=" + std::to_string(threads);
  std::vector<char*> argv{program.data(), filter.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(marker.data());
  envp.push_back(nullptr);
  const rlimit limit{threads + 1, threads + 1};
  const uid_t user = kThreadlessChildUsers + static_cast<uid_t>(::getpid()) % kThreadlessChildUserCount;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(exe);
    return -1;
  }
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) _exit(120);
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(121);
    ::fexecve(exe, argv.data(), envp.data());
    _exit(122);
  }
  ::close(exe);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// Whether the child's run of `test` passed: it exited, with 0.
inline testing::AssertionResult threadless_run_passed(const std::string& test, std::size_t threads = 0) {
  const int status = run_threadless(test, threads);
  if (status == -1) return testing::AssertionFailure() << "no child could be made";
  if (!WIFEXITED(status))
    return testing::AssertionFailure() << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // 120 and 121: the child could not drop to the unprivileged user or lower
  // its limit here (no right to change users), so it showed nothing either
  // way.
  if (WEXITSTATUS(status) == 120 || WEXITSTATUS(status) == 121) {
    std::fprintf(stderr, "the threadless child cannot be made here (%d); nothing was checked\n", WEXITSTATUS(status));
    return testing::AssertionSuccess();
  }
  if (WEXITSTATUS(status) != 0) return testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status);
  return testing::AssertionSuccess();
}

}  // namespace test_support
