/*
 * Runs a terminal session: open switches to raw mode and turns on the chosen features, poll
 * gathers input and signals, read hands out one event at a time, and restore undoes it all. Signal
 * handlers only set state and wake the pipe; take_signal_events turns that into events on the
 * polling thread. The exit guard is armed while the session is active, so that a crash can give
 * the terminal back as well. The session must be polled before read has anything new to return.
 */
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "tessor_tui/term/exit_guard.hpp"
#include "tessor_tui/term/tty.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "term/tty/guard_state.hpp"

namespace tessor_tui::term {
namespace {

TermError os_error(std::string_view what, int code) {
  return TermError{code, std::string(what) + ": " + base::fs::os_error_text(code)};
}

std::expected<void, TermError> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A nonblocking descriptor can be full; this waits up to a second for room before the write
      // is tried again, instead of spinning.
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return std::unexpected(os_error("cannot write to the terminal", n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string enable_sequence(const SessionOptions& o) {
  std::string s;
  if (o.alternate_screen) s += "\x1b[?1049h";
  if (o.bracketed_paste) s += "\x1b[?2004h";
  if (o.mouse) s += "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
  if (o.focus) s += "\x1b[?1004h";
  if (o.kitty_keyboard != 0) s += "\x1b[>" + std::to_string(o.kitty_keyboard) + "u";
  return s;
}

// Attributes off, everything the session may have switched on off again,
// the main screen back and the cursor shown.
std::string reset_sequence(const SessionOptions& o) {
  std::string s = "\x1b[0m";
  // Pops the keyboard flags that enable_sequence pushed, so it depends on the same option. It
  // comes before the alternate screen is left because terminals keep a separate stack of flags for
  // each screen.
  if (o.kitty_keyboard != 0) s += "\x1b[<u";
  s += "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1004l\x1b[?2004l";
  if (o.alternate_screen) s += "\x1b[?1049l";
  s += "\x1b[?25h";
  return s;
}

}  // namespace

std::expected<TtySession, TermError> TtySession::open(const SessionOptions& options, int in_fd, int out_fd) {
  if (::isatty(in_fd) == 0) return std::unexpected(TermError{ENOTTY, "standard input is not a terminal"});
  if (::isatty(out_fd) == 0) return std::unexpected(TermError{ENOTTY, "standard output is not a terminal"});
  guard::ensure_installed();
  TtySession s;
  s.in_fd_ = in_fd;
  s.out_fd_ = out_fd;
  s.options_ = options;
  if (::tcgetattr(in_fd, &s.saved_) != 0) return std::unexpected(os_error("cannot read the terminal modes", errno));
  termios raw = s.saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  // Without output processing a newline no longer returns to the first column; the cursor has to
  // be placed explicitly.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // With ISIG off, Ctrl-C arrives as the input byte 0x03 and raises no SIGINT; ICANON off delivers
  // bytes without waiting for Enter.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  s.reset_ = reset_sequence(options);
  // Armed before the modes change, so that a signal landing right after the switch already finds
  // what to restore.
  guard::arm(in_fd, out_fd, s.saved_, s.reset_);
  if (::tcsetattr(in_fd, TCSAFLUSH, &raw) != 0) {
    // Kept before disarm runs, since later calls may overwrite errno.
    const int e = errno;
    guard::disarm();
    return std::unexpected(os_error("cannot switch the terminal to raw mode", e));
  }
  s.active_ = true;
  // Signals counted before the session opened are not reported as new interrupts.
  s.interrupts_seen_ = guard::interrupt_count();
  if (auto w = write_fd(out_fd, enable_sequence(options)); !w) {
    (void)s.restore();
    return std::unexpected(w.error());
  }
  return s;
}

// Taking active_ away from the source keeps its destructor from restoring the terminal while the
// new session still uses it.
TtySession::TtySession(TtySession&& o) noexcept
    : in_fd_(o.in_fd_),
      out_fd_(o.out_fd_),
      active_(std::exchange(o.active_, false)),
      saved_(o.saved_),
      options_(o.options_),
      reset_(std::move(o.reset_)),
      parser_(std::move(o.parser_)),
      signal_events_(std::move(o.signal_events_)),
      pending_since_(o.pending_since_),
      interrupts_seen_(o.interrupts_seen_) {}

TtySession::~TtySession() { (void)restore(); }

// Only the first call does anything, so an explicit call followed by the destructor is fine. The
// modes are put back even when the reset bytes cannot be written; the write error is then the one
// returned.
std::expected<void, TermError> TtySession::restore() {
  if (!active_) return {};
  active_ = false;
  guard::disarm();
  const auto w = write_fd(out_fd_, reset_);
  const int r = ::tcsetattr(in_fd_, TCSANOW, &saved_);
  if (!w) return w;
  if (r != 0) return std::unexpected(os_error("cannot restore the terminal modes", errno));
  return {};
}

std::expected<Size, TermError> TtySession::size() const {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0) return std::unexpected(os_error("cannot read the terminal size", errno));
  return Size{ws.ws_col, ws.ws_row};
}

std::expected<void, TermError> TtySession::write(std::string_view bytes) { return write_fd(out_fd_, bytes); }

std::expected<void, TermError> TtySession::set_title(std::string_view title) {
  std::string clean;
  for (std::size_t pos = 0; auto g = unicode::next_grapheme(title, pos);) {
    bool control = false;
    for (unsigned char c : g->text) control = control || c < 0x20 || c == 0x7F;
    if (!control && (g->text.size() < 2 || static_cast<unsigned char>(g->text[0]) != 0xC2 ||
                     static_cast<unsigned char>(g->text[1]) >= 0xA0)) {
      clean += g->text;
    }
  }
  return write("\x1b]2;" + clean + "\x07");
}

void TtySession::take_signal_events() {
  // Drained before the flags are read: a signal that lands in between leaves its byte in the pipe
  // and wakes the next wait. The other order could swallow that byte.
  guard::drain_wake();
  if (guard::take_winch()) {
    if (auto s = size()) signal_events_.push_back(Resize{s->width, s->height});
  }
  const int count = guard::interrupt_count();
  // Several signals between two calls make one event: a count going from 0 to 2 pushes a single
  // Interrupt carrying the last signal.
  if (count != interrupts_seen_) {
    interrupts_seen_ = count;
    signal_events_.push_back(Interrupt{exit_requested()});
  }
}

std::expected<bool, TermError> TtySession::poll(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    take_signal_events();
    if (!signal_events_.empty() || !parser_.empty()) return true;
    auto now = Clock::now();
    auto until = deadline;
    // Wakes early when unfinished input would reach its timeout before the caller's deadline.
    if (parser_.has_pending() && pending_since_) until = std::min(until, *pending_since_ + options_.esc_timeout);
    // Rounds up to whole milliseconds: 400 microseconds left become 1399, so 1 ms. Rounding down
    // would give 0 and spin until the deadline.
    const auto wait_ms = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(until - now + std::chrono::microseconds(999)).count());
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {guard::wake_fd(), POLLIN, 0}};
    const int n = ::poll(fds, guard::wake_fd() >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(wait_ms, 1 << 30)));
    if (n < 0 && errno != EINTR) return std::unexpected(os_error("cannot wait for terminal input", errno));
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buf[65536];
      const ssize_t got = ::read(in_fd_, buf, sizeof buf);
      if (got == 0) return std::unexpected(TermError{EIO, "the terminal closed"});
      if (got < 0 && errno != EINTR && errno != EAGAIN) {
        return std::unexpected(os_error("cannot read from the terminal", errno));
      }
      if (got > 0) {
        parser_.feed(std::string_view(buf, static_cast<std::size_t>(got)));
        // Each read restarts the timeout, so a sequence arriving in pieces is flushed only after a
        // quiet gap.
        pending_since_ = Clock::now();
      }
    }
    now = Clock::now();
    if (parser_.has_pending() && pending_since_ && now >= *pending_since_ + options_.esc_timeout) {
      parser_.flush_pending();
    }
    // A signal can interrupt the wait with EINTR; looking again here reports it even when the
    // deadline has just passed.
    take_signal_events();
    if (!signal_events_.empty() || !parser_.empty()) return true;
    if (now >= deadline) return false;
  }
}

std::optional<Event> TtySession::read() {
  // Signal events go ahead of parsed input, however long that input has been queued.
  if (!signal_events_.empty()) {
    Event e = std::move(signal_events_.front());
    signal_events_.pop_front();
    return e;
  }
  return parser_.next();
}

}  // namespace tessor_tui::term
