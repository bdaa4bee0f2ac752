/*
 * Starts a child program with chosen standard streams, directory and environment, and then tracks
 * it until it is reaped. spawn prepares all descriptors, spawn attributes and strings first, then
 * starts the optional input writer thread, and the program last. The child leads its own session,
 * so a stop signal sent to the negative pid reaches its whole process group. Exit detection is by
 * polling: wait and wait_until go through try_wait, which also turns an overdue stop into SIGKILL
 * and hands an exited child to reap. The result is cached in status_, after which the pid is not
 * used again.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <thread>

#include "base/proc.hpp"
#include "base/threads/start_thread.hpp"

extern char** environ;

namespace base::proc {
namespace {

fs::SysError spawn_error(const Command& c, int code) {
  return fs::os_failure(code, "cannot start", c.argv.empty() ? std::string("a program") : c.argv.front());
}

fs::SysError spawn_error(const Command& c, std::string_view what, int code) {
  const std::string program = c.argv.empty() ? std::string("a program") : fs::display_path(c.argv.front());
  return fs::os_failure(code, "cannot start " + program + ": " + std::string(what));
}

// The child's environment: ours without the replaced and removed names,
// then the command's own variables.
std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> out;
  const auto dropped = [&](std::string_view entry) {
    // An entry without "=" counts as a name in full, because substr then takes everything.
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& [k, v] : c.env) {
      if (k == name) return true;
    }
    for (const auto& k : c.env_remove) {
      if (k == name) return true;
    }
    return false;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!dropped(*e)) out.emplace_back(*e);
  }
  // Added after the filtering, so a name listed in both env and env_remove is still set. Dropping
  // the inherited entry first keeps a name from appearing twice.
  for (const auto& [k, v] : c.env) out.push_back(k + "=" + v);
  return out;
}

// The flags record which parts were initialised, as only those may be destroyed when spawn returns
// early.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false;
  bool have_attr = false;
  ~SpawnParts() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

// The read end comes first, the write end second. Close-on-exec is set as the pipe is made, so a
// program started meanwhile by another thread does not inherit an end and keep the pipe open.
std::expected<std::pair<fs::Fd, fs::Fd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return std::pair{fs::Fd(fds[0]), fs::Fd(fds[1])};
}

// Writes the bytes to the pipe, then closes it. Our end is non-blocking so
// that a child that never reads cannot hold the thread past a cancel. A
// broken pipe ends the writing; its SIGPIPE is blocked on this thread and
// taken back, so it never reaches the process.
void feed(fs::Fd fd, std::string bytes, std::shared_ptr<std::atomic<bool>> cancel) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  std::size_t done = 0;
  bool broken = false;
  while (done < bytes.size() && !cancel->load()) {
    pollfd p{fd.get(), POLLOUT, 0};
    // The 50 ms limit bounds how long a cancel goes unnoticed while the pipe is full.
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      broken = errno == EPIPE;
      break;
    }
  }
  // Closing gives the child its end of input.
  fd = fs::Fd();
  if (broken) {
    const timespec zero{0, 0};
    // The signal raised by write stays pending on this thread because it is blocked; the zero
    // timeout takes it without waiting.
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
}

}  // namespace

// An error returned from here leaves no child running: the program is started as the last step
// that can fail, and descriptors opened before that are closed by their owners.
std::expected<Child, fs::SysError> spawn(const Command& c) {
  if (c.argv.empty())
    return std::unexpected(fs::SysError{EINVAL, "cannot start a program: the argument list is empty"});
  for (const auto& a : c.argv) {
    // The program receives C strings, so a NUL byte would silently cut the argument short.
    if (a.find('\0') != std::string::npos) {
      return std::unexpected(spawn_error(c, "an argument holds a NUL byte", EINVAL));
    }
  }

  fs::Fd null_fd;
  const bool wants_null = c.stdin_mode == Input::Null || c.stdout_mode == Output::Null || c.stderr_mode == Output::Null;
  if (wants_null) {
    null_fd = fs::Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd.valid()) return std::unexpected(spawn_error(c, "cannot open /dev/null", errno));
  }
  fs::Fd file_fd;
  if (c.stdout_mode == Output::File || c.stderr_mode == Output::File) {
    if (c.output_file.empty()) return std::unexpected(spawn_error(c, "no output file named", EINVAL));
    // When both stdout and stderr go to the file they share this one descriptor, and O_APPEND puts
    // each write at the end, after what the file already holds.
    file_fd = fs::Fd(::open(c.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644));
    if (!file_fd.valid()) {
      return std::unexpected(spawn_error(c, "cannot open " + fs::display_path(c.output_file), errno));
    }
  }

  if ((c.stdout_mode == Output::Descriptor && c.stdout_fd < 0) ||
      (c.stderr_mode == Output::Descriptor && c.stderr_fd < 0)) {
    return std::unexpected(spawn_error(c, "no output descriptor given", EBADF));
  }

  Child child;
  // These close in our process when spawn returns. If a write end stayed open here, a reader of
  // the child's output would never see the end of it.
  fs::Fd child_in, child_out, child_err;  // the ends the child gets
  if (c.stdin_mode != Input::Null) {
    auto p = make_pipe();
    if (!p) return std::unexpected(spawn_error(c, "cannot make a pipe", p.error()));
    child_in = std::move(p->first);
    child.stdin_ = std::move(p->second);
  }
  if (c.stdout_mode == Output::Pipe) {
    auto p = make_pipe();
    if (!p) return std::unexpected(spawn_error(c, "cannot make a pipe", p.error()));
    child.stdout_ = std::move(p->first);
    child_out = std::move(p->second);
  }
  if (c.stderr_mode == Output::Pipe) {
    auto p = make_pipe();
    if (!p) return std::unexpected(spawn_error(c, "cannot make a pipe", p.error()));
    child.stderr_ = std::move(p->first);
    child_err = std::move(p->second);
  }
  // Picks the descriptor to be duplicated onto stdout or stderr. One given by the caller is only
  // borrowed and is not closed here.
  const auto source = [&](Output o, const fs::Fd& pipe_end, int given) {
    switch (o) {
      case Output::Null:
        return null_fd.get();
      case Output::File:
        return file_fd.get();
      case Output::Descriptor:
        return given;
      case Output::Pipe:
        break;
    }
    return pipe_end.get();
  };
  const int in_src = c.stdin_mode == Input::Null ? null_fd.get() : child_in.get();
  const int out_src = source(c.stdout_mode, child_out, c.stdout_fd);
  const int err_src = source(c.stderr_mode, child_err, c.stderr_fd);

  SpawnParts parts;
  if (int e = posix_spawn_file_actions_init(&parts.actions); e != 0) return std::unexpected(spawn_error(c, e));
  parts.have_actions = true;
  if (int e = posix_spawnattr_init(&parts.attr); e != 0) return std::unexpected(spawn_error(c, e));
  parts.have_attr = true;

  int e = 0;
  // dup2 onto 0, 1 and 2 clears close-on-exec there; a source that already
  // sits on its target keeps it cleared as well.
  if (e == 0) e = posix_spawn_file_actions_adddup2(&parts.actions, in_src, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&parts.actions, out_src, 1);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&parts.actions, err_src, 2);
  // The directory changes before the program is executed, so a relative program path containing a
  // slash is resolved against cwd.
  if (e == 0 && !c.cwd.empty()) e = posix_spawn_file_actions_addchdir_np(&parts.actions, c.cwd.c_str());
  // Must follow the dup2 actions, whose sources are usually 3 or higher. It also keeps out
  // descriptors opened elsewhere without close-on-exec.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the signal mask survive an exec, so both are reset; the child does not
  // inherit this thread's choices.
  if (e == 0) e = posix_spawnattr_setsigdefault(&parts.attr, &all);
  if (e == 0) e = posix_spawnattr_setsigmask(&parts.attr, &none);
  if (e == 0) {
    // SETSID makes the child's pid its process group id as well, and the kill calls on -pid_
    // depend on that.
    e = posix_spawnattr_setflags(
        &parts.attr, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  }
  if (e != 0) return std::unexpected(spawn_error(c, e));

  std::vector<char*> argv;
  for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // envp points into these strings, so the vector must be complete before the pointers are taken
  // and must live until the spawn call is done.
  std::vector<std::string> env = child_environment(c);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  // The input's writer starts before the child: a writer the system will
  // not start leaves no child behind. Should the child not start, dropping
  // `child` cancels the writer.
  if (c.stdin_mode == Input::Bytes) {
    fs::Fd w = std::move(child.stdin_);
    const int flags = ::fcntl(w.get(), F_GETFL);
    // Affects only our write end; the child's read end is a separate open file and stays blocking.
    if (flags >= 0) ::fcntl(w.get(), F_SETFL, flags | O_NONBLOCK);
    child.feeder_cancel_ = std::make_shared<std::atomic<bool>>(false);
    auto feeder = start_thread(feed, std::move(w), c.stdin_bytes, child.feeder_cancel_);
    if (!feeder) return std::unexpected(spawn_error(c, "cannot start the input writer", feeder.error().code));
    child.feeder_ = std::move(*feeder);
  }

  pid_t pid = -1;
  // A name without a slash is searched for in the PATH of this process, not in a PATH set through
  // c.env.
  const bool has_slash = c.argv.front().find('/') != std::string::npos;
  e = has_slash ? posix_spawn(&pid, argv[0], &parts.actions, &parts.attr, argv.data(), envp.data())
                : posix_spawnp(&pid, argv[0], &parts.actions, &parts.attr, argv.data(), envp.data());
  if (e != 0) return std::unexpected(spawn_error(c, e));
  child.pid_ = pid;
  return child;
}

// The source keeps pid -1, so its destructor neither waits for nor signals the child.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      status_(std::move(o.status_)),
      kill_at_(o.kill_at_),
      stop_requested_(o.stop_requested_),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      feeder_(std::move(o.feeder_)),
      feeder_cancel_(std::move(o.feeder_cancel_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this == &o) return *this;
  // Collects the old child if it has already exited. One that is still running is neither stopped
  // nor waited for.
  if (pid_ > 0 && !status_) (void)try_wait();
  // The old writer must have ended before its thread handle and cancel flag are overwritten.
  release_feeder();
  pid_ = std::exchange(o.pid_, -1);
  status_ = std::move(o.status_);
  kill_at_ = o.kill_at_;
  stop_requested_ = o.stop_requested_;
  stdin_ = std::move(o.stdin_);
  stdout_ = std::move(o.stdout_);
  stderr_ = std::move(o.stderr_);
  feeder_ = std::move(o.feeder_);
  feeder_cancel_ = std::move(o.feeder_cancel_);
  return *this;
}

// Does not stop a running child; it only reaps one that has finished, which would otherwise remain
// a zombie, and ends the input writer.
Child::~Child() {
  if (pid_ > 0 && !status_) (void)try_wait();
  release_feeder();
}

// The flag is set before the join. The writer looks at it between polls, so the join takes about
// 50 ms at most, even if the child never reads; unsent input is dropped.
void Child::release_feeder() {
  if (feeder_cancel_) feeder_cancel_->store(true);
  if (feeder_.joinable()) feeder_.join();
}

// Returns the cached status, or nullopt while the child runs or when there is none. WNOWAIT only
// looks at the exit and leaves the zombie in place, so that reap can still signal the group before
// the pid is given up.
std::optional<ExitStatus> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  siginfo_t info;
  // With WNOHANG, waitid also returns 0 when nothing has exited; si_pid still being 0 is what
  // tells the two cases apart.
  std::memset(&info, 0, sizeof info);
  const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if (r != 0 && errno == EINTR) return std::nullopt;
  if (r == 0 && info.si_pid == 0) {
    // No timer enforces the grace period: SIGKILL goes out only when someone polls after it has
    // run out, and only once.
    if (kill_at_ && Clock::now() >= *kill_at_) {
      ::kill(-pid_, SIGKILL);
      kill_at_.reset();
    }
    return std::nullopt;
  }
  return reap();
}

// Call it only after the leader has exited or waitid has failed, since waitpid blocks here. After
// a requested stop, the remaining members of the group are killed as well.
ExitStatus Child::reap() {
  // The leader is a zombie until waitpid, so the group id cannot have been
  // taken by another process yet.
  if (stop_requested_) ::kill(-pid_, SIGKILL);
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  ExitStatus s;
  if (r < 0) {
    // Reaped elsewhere (SIGCHLD ignored): the code is unknown.
    s.code = -1;
  } else if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
    // Follows the shell convention: death by SIGKILL, signal 9, gives 137.
    s.code = 128 + s.signal;
  }
  // A requested stop reports 130 even if the child exited with 0 in the meantime; a signal number
  // found above is kept.
  if (stop_requested_) {
    s.code = 130;
    s.stopped = true;
  }
  // Caching matters because after waitpid the system may give the pid to another process.
  status_ = s;
  kill_at_.reset();
  release_feeder();
  return s;
}

// Polls with pauses of 0.5, 1, 2, 4, 8 and then 10 ms, so short runs are noticed quickly and long
// ones cost little. The status is checked before the deadline, so a deadline already past still
// gets one look.
std::optional<ExitStatus> Child::wait_until(Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(500);
  while (true) {
    if (auto s = try_wait()) return s;
    if (pid_ <= 0) return std::nullopt;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    auto step = std::min<Clock::duration>(pause, deadline - now);
    // Wakes no later than the moment the kill falls due, so that the next try_wait can send it.
    if (kill_at_)
      step = std::min<Clock::duration>(step, std::max<Clock::duration>(*kill_at_ - now, Clock::duration{0}));
    std::this_thread::sleep_for(step);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

// Waits in rounds of an hour for as long as it takes, and returns code -1 when there is no child.
// It does not read the output pipes, so the caller must drain them or a child blocked on a full
// pipe will not finish.
ExitStatus Child::wait() {
  while (true) {
    if (auto s = wait_until(Clock::now() + std::chrono::seconds(3600))) return *s;
    if (pid_ <= 0) return ExitStatus{-1, 0, false};
  }
}

// Returns at once after SIGTERM. A repeated call changes nothing, so the first grace period
// stands, and a later try_wait or wait carries out the kill.
void Child::request_stop(std::chrono::milliseconds grace) {
  if (status_ || pid_ <= 0 || stop_requested_) return;
  stop_requested_ = true;
  ::kill(-pid_, SIGTERM);
  kill_at_ = Clock::now() + grace;
}

ExitStatus Child::stop(std::chrono::milliseconds grace) {
  request_stop(grace);
  return wait();
}

// Skips SIGTERM and the grace period. The guard keeps the signal from going to a pid that has
// already been reaped.
ExitStatus Child::kill() {
  if (!status_ && pid_ > 0) {
    stop_requested_ = true;
    ::kill(-pid_, SIGKILL);
  }
  return wait();
}

}  // namespace base::proc
