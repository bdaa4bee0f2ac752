/*
 * Drains a pipe on a thread of its own, either into one buffer with a size limit or line by line
 * into a channel, and hands back a Capture at the end. Both ways of starting make a cancel pipe
 * shared with the thread, run pump there and pass the Capture through a one-shot channel.
 * Collecting it joins the thread and keeps the result in done_, so later calls return the same
 * one. finish differs from the two waits in that it first wakes the reader through the cancel
 * pipe.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/proc.hpp"
#include "base/threads/start_thread.hpp"

namespace base::proc {

// The cancel pipe: a byte written to its write end wakes the reader.
struct PipeReader::Shared {
  fs::Fd cancel_read;
  fs::Fd cancel_write;
};

namespace {

// Calls `take(bytes, n)` for every chunk read until end of file, a read
// error or a cancel; records the error or the cancel in `out`.
template <class Take>
void pump(int fd, int cancel_fd, Capture& out, Take&& take) {
  char buf[65536];
  while (true) {
    // Both descriptors are watched with no time limit, so an idle reader sleeps until data, end of
    // file or a cancel arrives.
    pollfd p[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      out.error = "cannot wait for the pipe: " + fs::os_error_text(errno);
      return;
    }
    if ((p[1].revents & POLLIN) != 0) {
      // Cancelled: take what is already in the pipe, then stop.
      while (true) {
        pollfd now{fd, POLLIN, 0};
        // A zero timeout asks only about the present moment: an empty pipe whose writer is still
        // open ends the draining here, and the capture is marked as cancelled.
        if (::poll(&now, 1, 0) <= 0 || now.revents == 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file reached while draining means nothing was lost, so the capture counts as
        // complete and not as cancelled.
        if (n == 0) return;
        if (n < 0) break;
        out.total += static_cast<std::uint64_t>(n);
        take(buf, static_cast<std::size_t>(n));
      }
      out.cancelled = true;
      return;
    }
    if (p[0].revents == 0) continue;
    // Reached for a hang-up without data as well: read then returns 0, which is how the loop
    // learns of the end of file.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      out.error = "cannot read the pipe: " + fs::os_error_text(errno);
      return;
    }
    out.total += static_cast<std::uint64_t>(n);
    take(buf, static_cast<std::size_t>(n));
  }
}

// A reader whose thread the system would not start.
fs::SysError reader_refused(fs::SysError e) {
  e.action = "cannot start the pipe reader";
  return e;
}

}  // namespace

// The reader held so far is cancelled and joined before its members are replaced, so its thread is
// not left running without an owner.
PipeReader& PipeReader::operator=(PipeReader&& o) noexcept {
  if (this == &o) return *this;
  (void)finish();
  shared_ = std::move(o.shared_);
  thread_ = std::move(o.thread_);
  result_ = std::move(o.result_);
  done_ = std::move(o.done_);
  return *this;
}

PipeReader::~PipeReader() { (void)finish(); }

std::expected<PipeReader, fs::SysError> PipeReader::capture(fs::Fd fd, std::size_t limit) {
  PipeReader r;
  int c[2];
  if (::pipe2(c, O_CLOEXEC) != 0) return std::unexpected(fs::os_failure(errno, "cannot make a pipe"));
  r.shared_ = std::make_shared<Shared>(Shared{fs::Fd(c[0]), fs::Fd(c[1])});
  auto [tx, rx] = oneshot<Capture>();
  r.result_ = std::move(rx);
  // The thread owns `fd` and a reference of its own to the cancel pipe, so both stay open while it
  // runs, even if the PipeReader is moved meanwhile.
  auto thread = start_thread([fd = std::move(fd), limit, shared = r.shared_, tx = std::move(tx)]() mutable {
    Capture out;
    pump(fd.get(), shared->cancel_read.get(), out, [&](const char* b, std::size_t n) {
      // Bytes past the limit are still read and counted, so the writer does not block on a full
      // pipe. With a limit of 10 and chunks of 8 and 5 bytes, 8 and then 2 are kept, total is 13
      // and truncated is set.
      if (out.bytes.size() < limit) out.bytes.append(b, std::min(n, limit - out.bytes.size()));
    });
    out.truncated = out.total > limit;
    tx.send(std::move(out));
  });
  // `r` has no joinable thread yet, so its destructor returns from finish at once and does not
  // wait for a result.
  if (!thread) return std::unexpected(reader_refused(thread.error()));
  r.thread_ = std::move(*thread);
  return r;
}

std::expected<PipeReader, fs::SysError> PipeReader::lines(fs::Fd fd, std::size_t max_line, Sender<std::string> lines) {
  PipeReader r;
  int c[2];
  if (::pipe2(c, O_CLOEXEC) != 0) return std::unexpected(fs::os_failure(errno, "cannot make a pipe"));
  r.shared_ = std::make_shared<Shared>(Shared{fs::Fd(c[0]), fs::Fd(c[1])});
  auto [tx, rx] = oneshot<Capture>();
  r.result_ = std::move(rx);
  auto thread = start_thread(
      [fd = std::move(fd), max_line, shared = r.shared_, tx = std::move(tx), lines = std::move(lines)]() mutable {
        Capture out;
        std::string line;
        bool cut = false;  // the current line passed max_line: drop up to its end
        bool any = false;  // bytes of a last line without "\n"
        // Sends the line and resets the state for the next one. A "\r" is dropped only from a line
        // that was not cut, since in a cut line it is not the line's end. The clear is needed
        // because a moved-from string has no specified content.
        const auto emit = [&] {
          if (!line.empty() && line.back() == '\r' && !cut) line.pop_back();
          lines.send(std::move(line));
          line.clear();
          cut = false;
          any = false;
        };
        pump(fd.get(), shared->cancel_read.get(), out, [&](const char* b, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i) {
            if (b[i] == '\n') {
              emit();
              continue;
            }
            any = true;
            if (line.size() < max_line) {
              line += b[i];
            } else {
              // With max_line 3, "abcde\n" sends "abc"; the "d" and "e" only set the flags.
              cut = true;
              out.truncated = true;
            }
          }
        });
        // "a\nb" sends "b" here, while "a\n" leaves `any` false and sends no extra empty line. A
        // partial line is also sent after a cancel or a read error.
        if (any) emit();
        tx.send(std::move(out));
      });
  if (!thread) return std::unexpected(reader_refused(thread.error()));
  r.thread_ = std::move(*thread);
  return r;
}

// An empty result means the deadline passed or there is no thread to wait for. A timeout changes
// nothing, so the call can be repeated or followed by finish.
std::optional<Capture> PipeReader::wait_until(Clock::time_point deadline) {
  if (done_) return done_;
  if (!thread_.joinable()) return std::nullopt;
  auto got = result_.recv_until(deadline);
  if (!got) {
    if (got.error() == RecvError::Timeout) return std::nullopt;
    done_ = Capture{};
    done_->error = "the pipe reader ended without a result";
  } else {
    done_ = std::move(*got);
  }
  // Sending the result is the last step of the thread's function, so this join is short.
  thread_.join();
  return done_;
}

// Waits without a limit: the thread ends by itself only at end of file or on an error, so a writer
// that stays open holds the caller here.
Capture PipeReader::wait() {
  if (done_) return *done_;
  if (!thread_.joinable()) return Capture{};
  auto got = result_.recv();
  thread_.join();
  done_ = got ? std::move(*got) : Capture{};
  return *done_;
}

Capture PipeReader::finish() {
  if (done_) return *done_;
  if (!thread_.joinable()) return Capture{};
  // The wake-up has to come before recv, which would otherwise wait until the writer closes its
  // end. If the thread has already ended, the byte simply stays unread.
  if (shared_) {
    const char b = 1;
    (void)!::write(shared_->cancel_write.get(), &b, 1);
  }
  auto got = result_.recv();
  thread_.join();
  done_ = got ? std::move(*got) : Capture{};
  return *done_;
}

}  // namespace base::proc
