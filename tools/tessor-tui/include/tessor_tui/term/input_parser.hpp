// The parser of terminal input bytes: keys (plain, CSI and SS3 forms with
// modifiers, F1-F12 and beyond, the kitty keyboard protocol's CSI-u and
// xterm's modifyOtherKeys when a terminal sends them), SGR and X10 mouse
// reports, bracketed paste, focus changes and the keyboard-protocol reply.
//
// Bytes may arrive split anywhere: an unfinished sequence waits for the
// next feed. A lone Esc is told from the start of a sequence by time: when
// nothing follows within the Esc time-out, flush_pending() turns what waits
// into keys (Esc; Esc + "[" is Alt+[; an unfinished UTF-8 character is
// U+FFFD). Esc followed at once by a character is Alt with that character.
//
// Bounded: a sequence longer than kMaxSequence bytes is dropped, a paste
// keeps at most kMaxPaste bytes (the rest is dropped and the event marked
// truncated), and unknown sequences are consumed without an event.
//
// What legacy input cannot tell apart: Backspace, Ctrl+H and Ctrl+Backspace
// (0x08 and 0x7F both read as Backspace); Tab and Ctrl+I; Enter and Ctrl+M;
// Ctrl+letter and Ctrl+Shift+letter; Esc and Ctrl+[; a lone Esc pressed just
// before another key and Alt with that key. The kitty protocol separates
// them when the terminal speaks it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "tessor_tui/term/event.hpp"

namespace tessor_tui::term {

class InputParser {
 public:
  static constexpr std::size_t kMaxSequence = 256;
  static constexpr std::size_t kMaxPaste = 8u << 20;

  // Parses what it can of the bytes; events queue up for next().
  void feed(std::string_view bytes);
  // True while bytes wait that a time-out would turn into keys.
  [[nodiscard]] bool has_pending() const noexcept;
  // Turns the waiting bytes into keys (call when the Esc time-out passes
  // with no new input). A paste in progress keeps waiting for its end.
  void flush_pending();
  std::optional<Event> next();
  [[nodiscard]] bool empty() const noexcept { return events_.empty(); }

 private:
  enum class Step : unsigned char { Done, NeedMore };
  Step parse_one(bool at_timeout);
  Step parse_escape(bool at_timeout);
  Step parse_csi(std::size_t start, bool at_timeout);
  Step parse_ss3(bool at_timeout);
  Step parse_x10_mouse();
  void parse_paste_bytes();
  void emit(Event e) { events_.push_back(std::move(e)); }

  std::string buf_;
  std::size_t pos_ = 0;
  bool in_paste_ = false;
  std::string paste_;
  bool paste_truncated_ = false;
  std::deque<Event> events_;
};

}  // namespace tessor_tui::term
