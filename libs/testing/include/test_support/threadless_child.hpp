// One test of this test program run again in a child process that is held
// to a limit: a per-user process limit that lets it start only a few
// threads, or none, or an address-space limit that leaves it only a little
// room beyond what it holds when its test starts. When the tests run as root
// the child drops to a user and group of its own (one of 60000 .. 64999,
// which no account holds, chosen by the caller's process id), so that no
// other process counts against a process limit, nor the children of tests
// run beside it; otherwise it keeps the user and the limit holds it all the
// same. The test's body runs its checks when in_threadless_child() holds
// (and child_limit_holds(), which also lowers an address-space limit) and
// skips otherwise; the caller's test passes when the child's run passed,
// with no warning of the thread scheduler on its standard error.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/program_run.hpp"

extern char** environ;

namespace test_support {

inline constexpr const char* kThreadlessChildVariable = "TESSOR_TEST_THREADLESS_CHILD";
inline constexpr const char* kAddressRoomVariable = "TESSOR_TEST_ADDRESS_ROOM";

// What a child is held to: `threads` threads beside its main one (a
// per-user process limit), or, where `address_room` is given, that many
// bytes of address space beyond what it holds when its test starts (an
// address-space limit, and no process limit).
struct ChildLimit {
  std::size_t threads = 0;
  std::optional<std::size_t> address_room;
};

inline bool in_threadless_child() { return std::getenv(kThreadlessChildVariable) != nullptr; }

// The threads beside its main one that the child may start.
inline std::size_t threadless_child_threads() {
  const char* v = std::getenv(kThreadlessChildVariable);
  return v == nullptr ? 0 : static_cast<std::size_t>(std::strtoul(v, nullptr, 10));
}

// The address space the child may map beyond what it holds when its test
// starts; none in a child held to a process limit.
inline std::optional<std::size_t> child_address_room() {
  const char* v = std::getenv(kAddressRoomVariable);
  if (v == nullptr) return std::nullopt;
  return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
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

// The address space this process maps now, in bytes (VmSize); 0 when it
// cannot be read.
inline std::size_t mapped_bytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmSize:") {
      std::size_t kib = 0;
      in >> kib;
      return kib * 1024;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

// Lowers the address-space limit to what the process maps now and `room`
// bytes more; whether it holds: a mapping of more than the room cannot be
// had.
inline bool lower_address_space(std::size_t room) {
  const std::size_t now = mapped_bytes();
  if (now == 0) return false;
  const rlimit limit{now + room, now + room};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
  void* p = ::mmap(nullptr, room + (std::size_t{1} << 20), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return true;
  ::munmap(p, room + (std::size_t{1} << 20));
  return false;
}

// Whether the child's limit holds. A process limit: one thread more than it
// allows cannot start beside the others (a user the limit does not bind
// shows nothing); the threads it started are gone when it returns, since a
// thread counts against the limit a little past its join. An address-space
// limit is lowered here, once, to the room the child is given.
inline bool child_limit_holds() {
  if (const auto room = child_address_room()) {
    static const bool lowered = lower_address_space(*room);
    return lowered;
  }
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

// How a child's run ended: its wait status (-1 when no child could be made)
// and what it wrote on its standard error, which is also passed on to this
// program's.
struct ChildRun {
  int status = -1;
  std::string err;
};

// This test program run with only `test` ("Suite.Name") selected, in a
// child held to `limit`.
inline ChildRun run_limited(const std::string& test, const ChildLimit& limit) {
  ChildRun run;
  const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (exe < 0) return run;
  const int err = ::memfd_create("limited-child-stderr", MFD_CLOEXEC);
  if (err < 0) {
    ::close(exe);
    return run;
  }
  // Everything the child needs is made before the fork: after it only
  // calls that are safe in the child of a threaded process are made.
  std::string filter = "--gtest_filter=" + test;
  std::string program = "threadless-child";
  std::string marker = std::string(kThreadlessChildVariable) + "=" + std::to_string(limit.threads);
  std::string room =
      limit.address_room ? std::string(kAddressRoomVariable) + "=" + std::to_string(*limit.address_room) : "";
  std::vector<char*> argv{program.data(), filter.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(marker.data());
  if (!room.empty()) envp.push_back(room.data());
  envp.push_back(nullptr);
  const ProgramLimit processes{RLIMIT_NPROC, limit.threads + 1};
  const bool hold_processes = !limit.address_room;
  const uid_t user = limited_run_user();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(exe);
    ::close(err);
    return run;
  }
  if (pid == 0) {
    if (::dup2(err, 2) < 0) _exit(123);
    enter_limited_user(user, hold_processes ? &processes : nullptr);
    ::fexecve(exe, argv.data(), envp.data());
    _exit(122);
  }
  ::close(exe);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ::close(err);
      return run;
    }
  }
  run.status = status;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(err, buf, sizeof buf, at);
    if (n <= 0) break;
    run.err.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(err);
  if (!run.err.empty()) std::fwrite(run.err.data(), 1, run.err.size(), stderr);
  return run;
}

// Whether the child's run of `test` passed: it exited, with 0, and the
// thread scheduler printed no warning.
inline ::testing::AssertionResult limited_run_passed(const std::string& test, const ChildLimit& limit) {
  const ChildRun run = run_limited(test, limit);
  if (run.status == -1) return ::testing::AssertionFailure() << "no child could be made";
  if (!WIFEXITED(run.status)) {
    return ::testing::AssertionFailure() << "the child ended by signal "
                                         << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0);
  }
  // The child could not drop to the unprivileged user or lower its limit
  // here (no right to change users), so it showed nothing either way.
  if (!ran_limited(run.status)) {
    std::fprintf(stderr, "the threadless child cannot be made here (%d); nothing was checked\n",
                 WEXITSTATUS(run.status));
    return ::testing::AssertionSuccess();
  }
  if (WEXITSTATUS(run.status) != 0)
    return ::testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(run.status);
  if (run.err.find("TBB Warning") != std::string::npos)
    return ::testing::AssertionFailure() << "the thread scheduler warned: " << run.err;
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult threadless_run_passed(const std::string& test, std::size_t threads = 0) {
  return limited_run_passed(test, ChildLimit{threads, std::nullopt});
}

// A program's run under a limit ended in order: by its own exit, with a
// status below 128, and with no word of the thread scheduler or of an
// uncaught exception on its standard error.
inline ::testing::AssertionResult ended_in_order(const ProgramRun& run) {
  if (run.status == -1) return ::testing::AssertionFailure() << "the program could not be run";
  if (!run.limited) {
    std::fprintf(stderr, "the limited program cannot be run here (%d); nothing was checked\n", WEXITSTATUS(run.status));
    return ::testing::AssertionSuccess();
  }
  if (!WIFEXITED(run.status)) {
    return ::testing::AssertionFailure() << "the program ended by signal "
                                         << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0) << ": " << run.err;
  }
  if (WEXITSTATUS(run.status) == 126 || WEXITSTATUS(run.status) == 127)
    return ::testing::AssertionFailure() << "the program could not be started (" << WEXITSTATUS(run.status) << ")";
  if (WEXITSTATUS(run.status) >= 128)
    return ::testing::AssertionFailure() << "the program exited with " << WEXITSTATUS(run.status) << ": " << run.err;
  for (const char* word : {"TBB Warning", "terminate called", "pthread_create"}) {
    if (run.err.find(word) != std::string::npos)
      return ::testing::AssertionFailure() << "the program's standard error holds \"" << word << "\": " << run.err;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test_support
