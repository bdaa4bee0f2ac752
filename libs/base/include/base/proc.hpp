// Child processes: start a program from its argument vector (never through a
// shell) as the leader of its own session and process group, with every
// standard stream redirected; poll and wait for its exit with the status
// cached; stop its whole group; read its pipes on threads, bounded.
//
// Exit codes: the program's own code when it exits; 128 + n when signal n
// ends it; 130 when it ended after we stopped it (request_stop, stop, kill),
// whatever signal or code it ended with.
//
// Limits: descendants that start a session of their own (setsid) leave the
// group and escape a group stop. Dropping a Child neither waits for it nor
// stops it: the group outlives the handle.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/threads/channel.hpp"
#include "base/fs.hpp"
#include "base/threads/oneshot.hpp"

namespace base::proc {

using Clock = std::chrono::steady_clock;

// Where the child's standard input comes from.
enum class Input : std::uint8_t {
  Null,   // /dev/null
  Pipe,   // a pipe whose write end the caller takes (Child::take_stdin)
  Bytes,  // Command::stdin_bytes, written by a thread, then end of file
};

// Where standard output or standard error goes.
enum class Output : std::uint8_t {
  Null,        // /dev/null
  Pipe,        // a pipe whose read end the caller takes (Child::take_stdout, take_stderr)
  File,        // Command::output_file, opened once with O_APPEND (both streams share it)
  Descriptor,  // Command::stdout_fd or stderr_fd: an open descriptor of ours, only borrowed
};

struct Command {
  // argv[0] is the program: a path when it holds a "/", else a name looked
  // up on our PATH.
  std::vector<std::string> argv;
  // The child's working folder; empty keeps ours.
  std::filesystem::path cwd;
  // Variables set (or replaced) on top of our environment, and variables
  // removed from it.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> env_remove;
  Input stdin_mode = Input::Null;
  std::string stdin_bytes;
  Output stdout_mode = Output::Null;
  Output stderr_mode = Output::Null;
  // For Output::File: created when missing (0644), opened O_WRONLY|O_APPEND.
  std::filesystem::path output_file;
  // For Output::Descriptor: the descriptors the child's streams are copies
  // of; they stay open and ours.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

struct ExitStatus {
  int code = 0;          // see the header comment
  int signal = 0;        // the signal that ended the child, 0 when it exited
  bool stopped = false;  // it ended after our stop

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The grace a stop gives the group between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The child's process id, which is also its process group and session id.
  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

  // The pipe ends of Input::Pipe and Output::Pipe (invalid otherwise, or
  // once taken). Ours are close-on-exec.
  fs::Fd take_stdin() noexcept { return std::move(stdin_); }
  fs::Fd take_stdout() noexcept { return std::move(stdout_); }
  fs::Fd take_stderr() noexcept { return std::move(stderr_); }

  // Polls without blocking (waitpid WNOHANG). Once the child has been
  // reaped, every call returns the same status. After request_stop, a poll
  // past the grace sends SIGKILL to the group.
  std::optional<ExitStatus> try_wait();
  // Waits until the child ends or the deadline passes.
  std::optional<ExitStatus> wait_until(Clock::time_point deadline);
  std::optional<ExitStatus> wait_for(Clock::duration timeout) { return wait_until(Clock::now() + timeout); }
  ExitStatus wait();

  // Sends SIGTERM to the group and starts the grace; returns at once.
  void request_stop(std::chrono::milliseconds grace = kStopGrace);
  // SIGTERM to the group, up to `grace` for the child to end, then SIGKILL
  // to whatever is left of the group; reaps the child.
  ExitStatus stop(std::chrono::milliseconds grace = kStopGrace);
  // SIGKILL to the group at once; reaps the child.
  ExitStatus kill();

  [[nodiscard]] bool finished() const noexcept { return status_.has_value(); }

 private:
  friend std::expected<Child, fs::SysError> spawn(const Command& command);
  // Reaps the leader, which must have ended; with a stop pending, first
  // kills what is left of its group (the unreaped leader keeps the group
  // id from being reused).
  ExitStatus reap();
  void release_feeder();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::optional<Clock::time_point> kill_at_;  // set by request_stop
  bool stop_requested_ = false;
  fs::Fd stdin_, stdout_, stderr_;
  std::thread feeder_;  // writes Input::Bytes
  std::shared_ptr<std::atomic<bool>> feeder_cancel_;
};

// Starts the command. Failures ("cannot start {argv[0]}: {reason}") include
// an empty argv, a program that cannot be found or run, a missing working
// folder, an output file that cannot be opened and a writer of
// Input::Bytes that the system will not start ("cannot start {argv[0]}:
// cannot start the input writer: {text}"). No descriptor of ours
// but the three redirected streams reaches the child, and signal
// dispositions and mask start at their defaults.
std::expected<Child, fs::SysError> spawn(const Command& command);

// What a capture read from a pipe.
struct Capture {
  std::string bytes;        // at most the limit
  std::uint64_t total = 0;  // every byte that came through the pipe
  bool truncated = false;   // total > limit: the rest was read and dropped
  std::string error;        // a read error, which ended the reading; empty if none
  bool cancelled = false;   // the reader was finished before the pipe closed
};

// Reads a pipe to its end on a thread of its own. The bytes beyond the limit
// are read and dropped, so the writer never blocks on a full pipe. The
// reader owns the descriptor; finishing or dropping it before the pipe
// closes cancels the reading.
class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(PipeReader&&) noexcept = default;
  PipeReader& operator=(PipeReader&& o) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Keeps the first `limit` bytes.
  static std::expected<PipeReader, fs::SysError> capture(fs::Fd fd, std::size_t limit);
  // Sends each line (without its "\n" and a "\r" before it) on `lines`; a
  // line longer than `max_line` bytes is cut there and the rest of it
  // dropped. A last line without "\n" is sent at the end. The result's
  // bytes stay empty; total counts every byte.
  static std::expected<PipeReader, fs::SysError> lines(fs::Fd fd, std::size_t max_line, Sender<std::string> lines);
  // Both fail ("cannot make a pipe: {text}", "cannot start the pipe reader:
  // {text}" as located()) when the reader cannot be set up; the descriptor
  // is then closed.

  // The result once the pipe has closed (every writer gone).
  Capture wait();
  // The same, or none at the deadline.
  std::optional<Capture> wait_until(Clock::time_point deadline);
  // Cancels the reading if the pipe is still open and returns what was read.
  Capture finish();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  OneShot<Capture> result_;
  std::optional<Capture> done_;
};

}  // namespace base::proc
