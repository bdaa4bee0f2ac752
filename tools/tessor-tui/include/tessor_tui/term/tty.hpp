// The terminal session of an interactive program: raw mode, the alternate
// screen, bracketed paste, mouse reports and focus events on; input read
// with a time-out and parsed into events; the terminal given back on close.
//
// Raw mode turns off echo, line editing, signals from keys (Ctrl+C and
// Ctrl+Z arrive as keys), flow control (Ctrl+S and Ctrl+Q too), CR/NL
// translation and output processing. Window size changes arrive as Resize
// events (SIGWINCH through a self-pipe), and SIGINT, SIGTERM and SIGHUP as
// Interrupt events (see exit_guard.hpp, which open() installs if needed).
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tessor_tui/term/backend.hpp"
#include "tessor_tui/term/event.hpp"
#include "tessor_tui/term/geometry.hpp"
#include "tessor_tui/term/input_parser.hpp"

namespace tessor_tui::term {

struct SessionOptions {
  bool alternate_screen = true;  // 1049
  bool bracketed_paste = true;   // 2004
  bool mouse = true;             // 1000, 1002, 1003 and SGR reports 1006
  bool focus = true;             // 1004
  // Kitty keyboard protocol flags pushed on open and popped on close
  // (1 separates ambiguous keys, 2 adds repeats and releases); 0 leaves
  // the keyboard in its legacy mode.
  std::uint32_t kitty_keyboard = 0;
  // How long a lone Esc waits for the rest of a sequence.
  std::chrono::milliseconds esc_timeout{30};
};

class TtySession {
 public:
  // Fails with "standard input is not a terminal" (or output) when either
  // descriptor is not a terminal, or with the failing call's error.
  static std::expected<TtySession, TermError> open(const SessionOptions& options = {}, int in_fd = 0, int out_fd = 1);
  TtySession(TtySession&& o) noexcept;
  TtySession& operator=(TtySession&&) = delete;
  TtySession(const TtySession&) = delete;
  TtySession& operator=(const TtySession&) = delete;
  ~TtySession();

  // Switches everything back off and restores the modes found at open;
  // later calls do nothing.
  std::expected<void, TermError> restore();

  // Waits up to `timeout` for events; true when read() has one. A read
  // error or the terminal's end of file is an error.
  std::expected<bool, TermError> poll(std::chrono::milliseconds timeout);
  // The next event, if one is ready.
  std::optional<Event> read();

  [[nodiscard]] std::expected<Size, TermError> size() const;
  [[nodiscard]] int output_fd() const noexcept { return out_fd_; }

  // Writes bytes to the terminal at once (all of them, or an error).
  std::expected<void, TermError> write(std::string_view bytes);
  // The window title (OSC 2), control characters removed.
  std::expected<void, TermError> set_title(std::string_view title);
  // Asks which keyboard protocol flags are in force (CSI ? u); a terminal
  // that speaks the kitty protocol answers with a KeyboardFlags event.
  std::expected<void, TermError> query_keyboard_protocol() { return write("\x1b[?u"); }

 private:
  TtySession() = default;
  void take_signal_events();

  int in_fd_ = -1;
  int out_fd_ = -1;
  bool active_ = false;
  termios saved_{};
  SessionOptions options_;
  std::string reset_;
  InputParser parser_;
  std::deque<Event> signal_events_;
  std::optional<std::chrono::steady_clock::time_point> pending_since_;
  int interrupts_seen_ = 0;
};

}  // namespace tessor_tui::term
