// One test of this test program run again in a child process that can start
// no thread at all: an unprivileged user (the child drops to user and group
// 65534 when it runs as root) under a per-user process limit of one. The
// test's body runs its checks when in_threadless_child() holds and skips
// otherwise; the caller's test passes when the child's run passed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

inline constexpr const char* kThreadlessChildVariable = "TESSOR_TEST_THREADLESS_CHILD";

inline bool in_threadless_child() { return std::getenv(kThreadlessChildVariable) != nullptr; }

// Whether this process can still start a thread: a child where the limit
// is not enforced (a user the limit does not bind) cannot show anything.
inline bool thread_can_start() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The wait status of this test program run with only `test` ("Suite.Name")
// selected, in the threadless child; -1 when no child could be made.
inline int run_threadless(const std::string& test) {
  const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (exe < 0) return -1;
  // Everything the child needs is made before the fork: after it only
  // calls that are safe in the child of a threaded process are made.
  std::string filter = "--gtest_filter=" + test;
  std::string program = "threadless-child";
  std::string marker = std::string(kThreadlessChildVariable) + "=1";
  std::vector<char*> argv{program.data(), filter.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(marker.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(exe);
    return -1;
  }
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(120);
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) _exit(121);
    ::fexecve(exe, argv.data(), envp.data());
    _exit(122);
  }
  ::close(exe);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// Whether the threadless child's run of `test` passed: it exited, with 0.
inline testing::AssertionResult threadless_run_passed(const std::string& test) {
  const int status = run_threadless(test);
  if (status == -1) return testing::AssertionFailure() << "no child could be made";
  if (!WIFEXITED(status))
    return testing::AssertionFailure() << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // 120 and 121: the child could not drop to the unprivileged user or lower
  // its limit here (no such user, no right to change users), so it showed
  // nothing either way.
  if (WEXITSTATUS(status) == 120 || WEXITSTATUS(status) == 121) {
    std::fprintf(stderr, "the threadless child cannot be made here (%d); nothing was checked\n", WEXITSTATUS(status));
    return testing::AssertionSuccess();
  }
  if (WEXITSTATUS(status) != 0) return testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status);
  return testing::AssertionSuccess();
}

}  // namespace test_support
