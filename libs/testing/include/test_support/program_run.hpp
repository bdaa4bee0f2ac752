// Running a built program the way its callers may: with a standard stream
// closed, under a file-size limit, a thread or memory limit as a user of its
// own, or with a signal raised at an exact point of its writing (through the
// preloaded signal_at library, see src/signal_at.c). For test programs only.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

// The users a limited run drops to: one of 60000 .. 64999, which no account
// holds, chosen by the caller's process id, so that no other process counts
// against a per-user process limit, nor the children of tests run beside it.
inline constexpr uid_t kThreadlessChildUsers = 60000;
inline constexpr uid_t kThreadlessChildUserCount = 5000;

inline uid_t limited_run_user() {
  return kThreadlessChildUsers + static_cast<uid_t>(::getpid()) % kThreadlessChildUserCount;
}

// A limit a program is run under: RLIMIT_NPROC (the processes and threads
// of its user, the program's main thread included) or RLIMIT_AS (bytes).
struct ProgramLimit {
  int resource = RLIMIT_NPROC;
  rlim_t value = 0;
};

// The exit statuses of a limited child that could not drop to its user
// (120) or lower its limit (121): it showed nothing either way.
inline constexpr int kNoLimitedUser = 120;
inline constexpr int kNoLimit = 121;

// In a child between fork and exec: drops to `user` where this runs as root
// and lowers `limit` (none: no limit), or ends the child with kNoLimitedUser
// or kNoLimit. Only calls that are safe in the child of a threaded process.
inline void enter_limited_user(uid_t user, const ProgramLimit* limit) {
  if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
    ::_exit(kNoLimitedUser);
  if (limit == nullptr) return;
  const rlimit held{limit->value, limit->value};
  if (::setrlimit(limit->resource, &held) != 0) ::_exit(kNoLimit);
}

// Whether a limited child's wait status shows that it ran dropped and held
// to its limit.
inline bool ran_limited(int status) {
  return !(WIFEXITED(status) && (WEXITSTATUS(status) == kNoLimitedUser || WEXITSTATUS(status) == kNoLimit));
}

struct ProgramSetup {
  // NAME=VALUE entries added to (or replacing those of) this process's
  // environment.
  std::vector<std::string> env;
  // A standard descriptor (0, 1 or 2) the program starts with closed, and
  // one (1 or 2) it starts with on /dev/full, where every write fails with
  // ENOSPC.
  std::optional<int> closed_fd;
  std::optional<int> full_fd;
  // RLIMIT_FSIZE in bytes (ulimit -f).
  std::optional<std::uint64_t> file_size_limit;
  // A limit the program is held to, as a user of its own where the tests run
  // as root (elsewhere it keeps the user, and the limit holds all the same).
  std::optional<ProgramLimit> limit;
  // The signal_at library and its setting "OP:N:SIGNO[:TEXT]"; the mark file
  // is created when the point is reached.
  std::filesystem::path signal_library;
  std::string signal_at;
  std::filesystem::path signal_mark;
  // The folder the program starts in; empty: this process's.
  std::filesystem::path cwd;
  // Bytes on the program's standard input (none: /dev/null).
  std::string input;
};

struct ProgramRun {
  int status = -1;  // the wait status; -1 when the program could not start
  std::string out;
  std::string err;
  // The standard descriptor it started with closed or full (nothing was
  // read from it, or came back from it).
  std::optional<int> closed_fd;
  // False where a limited run could not drop to a user of its own or lower
  // its limit here (no right to change users): it then showed nothing
  // either way.
  bool limited = true;

  [[nodiscard]] bool exited() const { return status >= 0 && WIFEXITED(status); }
  [[nodiscard]] int exit_code() const { return exited() ? WEXITSTATUS(status) : -1; }
  // The signal that ended it, 0 when it exited.
  [[nodiscard]] int end_signal() const { return status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
  // "exit N" or "signal N", for messages.
  [[nodiscard]] std::string ending() const {
    if (exited()) return "exit " + std::to_string(exit_code());
    if (end_signal() != 0) return "signal " + std::to_string(end_signal());
    return "not started";
  }
};

namespace detail {

inline void add_env(std::vector<std::string>& env, const std::string& entry) {
  const auto eq = entry.find('=');
  const std::string name = entry.substr(0, eq + 1);
  for (auto& e : env)
    if (e.compare(0, name.size(), name) == 0) {
      e = entry;
      return;
    }
  env.push_back(entry);
}

// Reads both pipes to their ends at once, so neither fills while the other
// is waited on.
inline void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = (out_fd >= 0) + (err_fd >= 0);
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace detail

// Runs `program` with `args` and waits for it. The program starts with the
// default disposition of every signal and none blocked, whatever this
// process has.
inline ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const ProgramSetup& setup = {}) {
  ProgramRun run;
  run.closed_fd = setup.closed_fd ? setup.closed_fd : setup.full_fd;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& e : setup.env) detail::add_env(env, e);
  if (!setup.signal_at.empty()) {
    detail::add_env(env, "LD_PRELOAD=" + setup.signal_library.string());
    detail::add_env(env, "TESSOR_TEST_SIGNAL_AT=" + setup.signal_at);
    if (!setup.signal_mark.empty()) detail::add_env(env, "TESSOR_TEST_SIGNAL_MARK=" + setup.signal_mark.string());
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = program.string();
  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string cwd = setup.cwd.string();
  const uid_t user = limited_run_user();

  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  auto& in = pipes[0];
  auto& out = pipes[1];
  auto& err = pipes[2];
  const auto close_pipes = [&pipes] {
    for (auto& p : pipes)
      for (int fd : p)
        if (fd >= 0) ::close(fd);
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    close_pipes();
    return run;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    close_pipes();
    return run;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (setup.closed_fd) ::close(*setup.closed_fd);
    if (setup.full_fd) {
      const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (full < 0 || ::dup2(full, *setup.full_fd) < 0) ::_exit(126);
    }
    if (setup.file_size_limit) {
      const rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (setup.limit) enter_limited_user(user, &*setup.limit);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Small inputs only: the pipe holds them whole. A program that ends
  // without reading them makes the write fail (EPIPE), never this process.
  sigset_t pipe_signal, was_blocked;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &was_blocked);
  bool broken = false;
  std::size_t done = 0;
  while (done < setup.input.size()) {
    const ssize_t n = ::write(in[1], setup.input.data() + done, setup.input.size() - done);
    if (n < 0 && errno == EPIPE) broken = true;
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (broken && sigismember(&was_blocked, SIGPIPE) == 0) {
    const timespec now{0, 0};
    (void)::sigtimedwait(&pipe_signal, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &was_blocked, nullptr);
  ::close(in[1]);
  detail::drain(out[0], err[0], run.out, run.err);
  while (::waitpid(pid, &run.status, 0) < 0) {
    if (errno != EINTR) {
      run.status = -1;
      break;
    }
  }
  if (setup.limit) run.limited = ran_limited(run.status);
  return run;
}

// The files and folders under `dir` (relative paths, sorted), for checks of
// what a run left there.
inline std::vector<std::string> tree_entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(std::filesystem::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The entries under `dir` whose name marks a temporary file: ".tmp" in it.
inline std::vector<std::string> temporaries_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : tree_entries(dir))
    if (std::filesystem::path(e).filename().string().find(".tmp") != std::string::npos) out.push_back(e);
  return out;
}

}  // namespace test_support
