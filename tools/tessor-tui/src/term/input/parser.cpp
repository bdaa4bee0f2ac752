/*
 * Decodes raw terminal bytes into key, mouse, paste, focus and keyboard-flag events. feed appends
 * to buf_ and runs parse_one from pos_ until the bytes run out or a sequence is incomplete; next
 * then hands out the queued events in order. Unfinished bytes stay in buf_ for the next feed,
 * unless flush_pending forces a decision on them, which is how a lone Esc becomes a key. While
 * in_paste_ is set, bytes bypass key parsing and go to parse_paste_bytes until the end marker
 * arrives.
 */
#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/input_parser.hpp"

namespace tessor_tui::term {
namespace {

// Closes a bracketed paste; the opening CSI 200 ~ is recognised in parse_csi.
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::size_t kMaxParams = 16;

// Modifier bits as terminals encode them (parameter - 1): shift 1, alt 2,
// ctrl 4, super 8, hyper 16, meta 32 (caps and num lock ignored).
std::uint8_t modifiers_from_param(std::uint32_t param) noexcept {
  // A parameter of 0 means no modifiers and must not reach the subtraction, which would wrap. A
  // parameter of 6 gives 5, that is 1 + 4: shift and control.
  if (param < 1) return 0;
  const std::uint32_t m = param - 1;
  std::uint8_t out = 0;
  if ((m & 1) != 0) out |= key_mod::kShift;
  if ((m & 2) != 0) out |= key_mod::kAlt;
  if ((m & 4) != 0) out |= key_mod::kControl;
  if ((m & 8) != 0) out |= key_mod::kSuper;
  if ((m & 16) != 0) out |= key_mod::kHyper;
  if ((m & 32) != 0) out |= key_mod::kMeta;
  return out;
}

// Values other than 2 and 3, including 0, count as a press, so input without an event type works
// too.
KeyKind kind_from_param(std::uint32_t p) noexcept {
  if (p == 2) return KeyKind::Repeat;
  if (p == 3) return KeyKind::Release;
  return KeyKind::Press;
}

// A C0 control byte or DEL as a key.
Key control_key(unsigned char c) noexcept {
  switch (c) {
    case 0x0D:
      return Key::of(KeyCode::Enter);
    case 0x09:
      return Key::of(KeyCode::Tab);
    case 0x08:
    case 0x7F:
      return Key::of(KeyCode::Backspace);
    case 0x00:
      // Terminals send NUL for control with space.
      return Key::character(U' ', key_mod::kControl);
    case 0x1B:
      return Key::of(KeyCode::Esc);
    case 0x1C:
      return Key::character(U'\\', key_mod::kControl);
    case 0x1D:
      return Key::character(U']', key_mod::kControl);
    case 0x1E:
      return Key::character(U'^', key_mod::kControl);
    case 0x1F:
      return Key::character(U'_', key_mod::kControl);
    default:
      // What remains are the control letters: 0x03 gives 'a' + 2, so Ctrl+c. Callers pass only
      // bytes below 0x20 or 0x7F, which keeps the result within a to z.
      return Key::character(static_cast<char32_t>(U'a' + (c - 1)), key_mod::kControl);
  }
}

Key char_key(char32_t c, std::uint8_t mods = 0) noexcept {
  // A capital implies shift, so a typed A matches what codepoint_key makes of a shifted a.
  if (c >= U'A' && c <= U'Z') mods |= key_mod::kShift;
  return Key::character(c, mods);
}

// Parameters of a CSI sequence: numbers separated by ";" with ":"
// sub-parameters. Values stop growing at 2^31; missing ones read 0.
struct Params {
  // The first index is the parameter; in the second, 0 is the main value and 1 to 3 are its
  // sub-parameters.
  std::array<std::array<std::uint32_t, 4>, kMaxParams> v{};
  // Index of the last sub-parameter seen for each parameter, at most 3.
  std::array<std::uint8_t, kMaxParams> subs{};
  std::size_t count = 0;

  // The fallback is for parameters that are absent, not for empty ones. With "1;5", get(1, 0, 1)
  // is 5 and get(1, 1, 1) is the fallback 1; with "1;", get(1, 0, 1) is 0.
  [[nodiscard]] std::uint32_t get(std::size_t i, std::size_t sub = 0, std::uint32_t fallback = 0) const noexcept {
    if (i >= count || sub > subs[i]) return fallback;
    return v[i][sub];
  }
};

Params parse_params(std::string_view s) {
  Params p;
  // Empty text leaves count at 0, so every get returns its fallback. Other text has at least one
  // parameter, even if that one is empty.
  if (s.empty()) return p;
  p.count = 1;
  for (char c : s) {
    if (c == ';') {
      // Parameters past the sixteenth are ignored, which keeps the indexes below inside the
      // arrays.
      if (p.count == kMaxParams) break;
      ++p.count;
    } else if (c == ':') {
      auto& subs = p.subs[p.count - 1];
      if (subs < 3) ++subs;
    } else if (c >= '0' && c <= '9') {
      auto& x = p.v[p.count - 1][p.subs[p.count - 1]];
      // The limit is tested before multiplying, so the sum cannot overflow: the largest x that
      // passes is 214748363, which gives at most 2147483639. Once at 2^31, the value fails the
      // test and stays there.
      if (x < (1u << 31) / 10)
        x = x * 10 + static_cast<std::uint32_t>(c - '0');
      else
        x = 1u << 31;
    }
  }
  return p;
}

// Terminals count cells from 1, events from 0. A missing coordinate reads 0 and stays 0 instead of
// wrapping, and large ones stop at 65535.
std::uint16_t coordinate(std::uint32_t one_based) noexcept {
  if (one_based == 0) return 0;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(one_based - 1, 0xFFFF));
}

std::optional<Key> tilde_key(std::uint32_t n) noexcept {
  switch (n) {
    case 1:
    case 7:
      return Key::of(KeyCode::Home);
    case 2:
      return Key::of(KeyCode::Insert);
    case 3:
      return Key::of(KeyCode::Delete);
    case 4:
    case 8:
      return Key::of(KeyCode::End);
    case 5:
      return Key::of(KeyCode::PageUp);
    case 6:
      return Key::of(KeyCode::PageDown);
    default:
      break;
  }
  // F1-F20: 11-15, 17-21, 23-26, 28-29, 31-34.
  static constexpr std::uint8_t kF[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  // The position in the table is the key number: 15 sits at index 4 and gives F5, 17 at index 5
  // gives F6. Codes in the gaps, such as 16 and 22, match nothing.
  for (std::uint8_t i = 0; i < sizeof kF; ++i) {
    if (kF[i] == n) return Key::function(static_cast<std::uint8_t>(i + 1));
  }
  return std::nullopt;
}

// Shared by parse_csi and parse_ss3, so ESC [ A and ESC O A both give Up. The callers fill in the
// modifiers afterwards.
std::optional<Key> letter_key(char final) noexcept {
  switch (final) {
    case 'A':
      return Key::of(KeyCode::Up);
    case 'B':
      return Key::of(KeyCode::Down);
    case 'C':
      return Key::of(KeyCode::Right);
    case 'D':
      return Key::of(KeyCode::Left);
    case 'H':
      return Key::of(KeyCode::Home);
    case 'F':
      return Key::of(KeyCode::End);
    case 'P':
      return Key::function(1);
    case 'Q':
      return Key::function(2);
    case 'R':
      return Key::function(3);
    case 'S':
      return Key::function(4);
    default:
      return std::nullopt;
  }
}

// A key number of the kitty protocol (or modifyOtherKeys): a Unicode code
// point, or one of the protocol's private-use numbers.
std::optional<Key> codepoint_key(std::uint32_t code, std::uint8_t mods) noexcept {
  switch (code) {
    case 13:
      return Key::of(KeyCode::Enter, mods);
    case 9:
      // Shift stays in the modifiers of BackTab, as it does for CSI Z in parse_csi.
      return (mods & key_mod::kShift) != 0 ? Key::of(KeyCode::BackTab, mods) : Key::of(KeyCode::Tab, mods);
    case 27:
      return Key::of(KeyCode::Esc, mods);
    case 8:
    case 127:
      return Key::of(KeyCode::Backspace, mods);
    default:
      break;
  }
  // F13 to F35: 57376 gives 13 and 57398 gives 35.
  if (code >= 57376 && code <= 57398) return Key::function(static_cast<std::uint8_t>(code - 57376 + 13), mods);
  // Keypad digits become ordinary digits, so the event does not tell which of the two was pressed.
  if (code >= 57399 && code <= 57408) return Key::character(static_cast<char32_t>(U'0' + (code - 57399)), mods);
  switch (code) {
    case 57409:
      return Key::character(U'.', mods);
    case 57410:
      return Key::character(U'/', mods);
    case 57411:
      return Key::character(U'*', mods);
    case 57412:
      return Key::character(U'-', mods);
    case 57413:
      return Key::character(U'+', mods);
    case 57414:
      return Key::of(KeyCode::Enter, mods);
    case 57415:
      return Key::character(U'=', mods);
    case 57416:
      return Key::character(U',', mods);
    case 57417:
      return Key::of(KeyCode::Left, mods);
    case 57418:
      return Key::of(KeyCode::Right, mods);
    case 57419:
      return Key::of(KeyCode::Up, mods);
    case 57420:
      return Key::of(KeyCode::Down, mods);
    case 57421:
      return Key::of(KeyCode::PageUp, mods);
    case 57422:
      return Key::of(KeyCode::PageDown, mods);
    case 57423:
      return Key::of(KeyCode::Home, mods);
    case 57424:
      return Key::of(KeyCode::End, mods);
    case 57425:
      return Key::of(KeyCode::Insert, mods);
    case 57426:
      return Key::of(KeyCode::Delete, mods);
    default:
      break;
  }
  // Other private-use numbers (lock and modifier keys, media keys),
  // controls, surrogates and values past Unicode make no key.
  if (code < 0x20 || (code >= 0x7F && code < 0xA0) || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF ||
      (code >= 57344 && code <= 63743)) {
    return std::nullopt;
  }
  char32_t c = static_cast<char32_t>(code);
  // Shift with a letter reads as the capital, as legacy input gives it.
  if ((mods & key_mod::kShift) != 0 && c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  return Key::character(c, mods);
}

// The button number packs several fields: the low two bits name the button, 4, 8 and 16 are
// modifiers, 32 marks motion and 64 the wheel. "16;10;5" with final M is 16 + 0, a control press
// of the left button at column 9, row 4.
std::optional<Mouse> sgr_mouse(const Params& p, bool release) noexcept {
  const std::uint32_t b = p.get(0);
  Mouse m;
  m.column = coordinate(p.get(1));
  m.row = coordinate(p.get(2));
  if ((b & 4) != 0) m.modifiers |= key_mod::kShift;
  if ((b & 8) != 0) m.modifiers |= key_mod::kAlt;
  if ((b & 16) != 0) m.modifiers |= key_mod::kControl;
  const std::uint32_t btn = b & 3;
  if ((b & 128) != 0) return std::nullopt;  // buttons 8 to 11
  // The wheel is tested before motion and release, because its low bits are a direction and not a
  // button: 65 is 64 + 1, ScrollDown.
  if ((b & 64) != 0) {
    static constexpr MouseKind kWheel[] = {MouseKind::ScrollUp, MouseKind::ScrollDown, MouseKind::ScrollLeft,
                                           MouseKind::ScrollRight};
    m.kind = kWheel[btn];
    return m;
  }
  static constexpr MouseButton kButton[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                            MouseButton::None};
  m.button = kButton[btn];
  if ((b & 32) != 0) {
    // Low bits 3 mean that no button is held, so 35 is a plain move and 32 a drag with the left
    // button.
    m.kind = btn == 3 ? MouseKind::Moved : MouseKind::Drag;
    return m;
  }
  if (release) {
    m.kind = MouseKind::Up;
    return m;
  }
  // A press that names no button makes no event; a release without one has already been reported
  // above.
  if (btn == 3) return std::nullopt;
  m.kind = MouseKind::Down;
  return m;
}

}  // namespace

// Bytes may be split anywhere between calls, even inside a character or an escape sequence.
void InputParser::feed(std::string_view bytes) {
  buf_.append(bytes);
  while (true) {
    if (in_paste_) {
      parse_paste_bytes();
      // Still in the paste means that its bytes are used up for now. Otherwise the end marker was
      // found, and what follows it is parsed as keys.
      if (in_paste_) break;
      continue;
    }
    if (pos_ >= buf_.size()) break;
    if (parse_one(false) == Step::NeedMore) break;
  }
  // Erased once at the end, since pos_ and the views into buf_ must hold during parsing. The
  // unfinished tail moves to offset 0.
  buf_.erase(0, pos_);
  pos_ = 0;
}

// Bytes held back during a paste do not count, as no timeout can settle them.
bool InputParser::has_pending() const noexcept { return !in_paste_ && pos_ < buf_.size(); }

// Meant for when input has gone quiet. The loop relies on parse_one moving pos_ forward on each
// call made with at_timeout set.
void InputParser::flush_pending() {
  while (!in_paste_ && pos_ < buf_.size()) (void)parse_one(true);
  // A timeout does not end a paste: its text and a possible start of the end marker go on waiting.
  if (in_paste_) parse_paste_bytes();
  buf_.erase(0, pos_);
  pos_ = 0;
}

std::optional<Event> InputParser::next() {
  if (events_.empty()) return std::nullopt;
  // Moved out before pop_front, which destroys the element that front refers to.
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void InputParser::parse_paste_bytes() {
  const std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
  const auto keep = [&](std::string_view part) {
    // Taking the smaller size keeps the subtraction from wrapping. Bytes beyond the room are
    // dropped, but parsing goes on, so the end marker is still found.
    const std::size_t room = kMaxPaste - std::min(kMaxPaste, paste_.size());
    if (part.size() > room) paste_truncated_ = true;
    paste_.append(part.substr(0, std::min(room, part.size())));
  };
  const std::size_t end = rest.find(kPasteEnd);
  if (end != std::string_view::npos) {
    keep(rest.substr(0, end));
    pos_ += end + kPasteEnd.size();
    // UTF-8 is converted only now, on the collected text, so that a character split between two
    // feeds is whole again.
    emit(Paste{base::utf8::lossy(paste_), paste_truncated_});
    paste_.clear();
    paste_truncated_ = false;
    in_paste_ = false;
    return;
  }
  // Hold back a tail that may be the start of the end marker.
  std::size_t hold = std::min(rest.size(), kPasteEnd.size() - 1);
  while (hold > 0 && rest.substr(rest.size() - hold) != kPasteEnd.substr(0, hold)) --hold;
  // If rest ends in ESC [ 2, hold is 3: those bytes stay in buf_, as the next feed may bring the
  // missing 01~. Without this, a split marker would end up in the text and the paste would not
  // end.
  keep(rest.substr(0, rest.size() - hold));
  pos_ += rest.size() - hold;
}

// Needs pos_ to be inside buf_. NeedMore leaves pos_ untouched, so the next feed tries again from
// the same byte; Done means the bytes were consumed, with or without an event.
InputParser::Step InputParser::parse_one(bool at_timeout) {
  const auto c = static_cast<unsigned char>(buf_[pos_]);
  if (c == 0x1B) return parse_escape(at_timeout);
  if (c < 0x20 || c == 0x7F) {
    emit(control_key(c));
    ++pos_;
    return Step::Done;
  }
  if (c < 0x80) {
    emit(char_key(c));
    ++pos_;
    return Step::Done;
  }
  const base::utf8::Decoded d = base::utf8::decode_next(buf_, pos_);
  // A character cut off at the end of the buffer waits for its other bytes; at a timeout the
  // decoder's result is taken as it is.
  if (d.incomplete && !at_timeout) return Step::NeedMore;
  emit(Key::character(d.cp));
  pos_ += d.length;
  return Step::Done;
}

InputParser::Step InputParser::parse_escape(bool at_timeout) {
  if (pos_ + 1 >= buf_.size()) {
    // An ESC byte at the end may be the key itself or the start of a sequence, and only a pause
    // tells them apart.
    if (!at_timeout) return Step::NeedMore;
    emit(Key::of(KeyCode::Esc));
    ++pos_;
    return Step::Done;
  }
  const auto n = static_cast<unsigned char>(buf_[pos_ + 1]);
  if (n == '[') return parse_csi(pos_, at_timeout);
  if (n == 'O') return parse_ss3(at_timeout);
  if (n == 0x1B) {
    // Esc, then the second Esc starts anew.
    emit(Key::of(KeyCode::Esc));
    // Only the first byte is consumed, so ESC ESC [ A gives Esc and then Up.
    ++pos_;
    return Step::Done;
  }
  if (n < 0x20 || n == 0x7F) {
    Key k = control_key(n);
    // Added to the modifiers, not assigned, since control_key may have set control: ESC 0x03 is
    // Ctrl+Alt+c.
    k.modifiers |= key_mod::kAlt;
    emit(k);
    pos_ += 2;
    return Step::Done;
  }
  if (n < 0x80) {
    emit(char_key(n, key_mod::kAlt));
    pos_ += 2;
    return Step::Done;
  }
  const base::utf8::Decoded d = base::utf8::decode_next(buf_, pos_ + 1);
  if (d.incomplete && !at_timeout) return Step::NeedMore;
  emit(Key::character(d.cp, key_mod::kAlt));
  pos_ += 1 + d.length;
  return Step::Done;
}

InputParser::Step InputParser::parse_x10_mouse() {
  // ESC [ M, then button, column and row, each plus 32.
  if (pos_ + 6 > buf_.size()) return Step::NeedMore;
  // The cast through unsigned char matters for bytes above 127, which a signed char would turn
  // into huge numbers. A column byte of 200 gives 168 and ends up as column 167.
  const auto raw = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(buf_[pos_ + k]));
  };
  const std::uint32_t cb = raw(3) >= 32 ? raw(3) - 32 : 0;
  // Filled by hand in the layout sgr_mouse expects, so that both mouse formats share its decoding.
  Params p;
  p.count = 3;
  p.v[0][0] = cb;
  p.v[1][0] = raw(4) >= 32 ? raw(4) - 32 : 0;
  p.v[2][0] = raw(5) >= 32 ? raw(5) - 32 : 0;
  pos_ += 6;
  // X10 reports every release as button 3.
  if ((cb & 3) == 3 && (cb & (32 | 64)) == 0) {
    Mouse m;
    m.kind = MouseKind::Up;
    m.button = MouseButton::None;
    m.column = coordinate(p.get(1));
    m.row = coordinate(p.get(2));
    if ((cb & 4) != 0) m.modifiers |= key_mod::kShift;
    if ((cb & 8) != 0) m.modifiers |= key_mod::kAlt;
    if ((cb & 16) != 0) m.modifiers |= key_mod::kControl;
    emit(m);
  } else if (auto m = sgr_mouse(p, false)) {
    emit(*m);
  }
  return Step::Done;
}

// Parses ESC [, parameter bytes 0x30 to 0x3F, intermediate bytes 0x20 to 0x2F and one final byte
// 0x40 to 0x7E.
InputParser::Step InputParser::parse_csi(std::size_t start, bool at_timeout) {
  const std::size_t first = start + 2;
  if (first >= buf_.size()) {
    if (!at_timeout) return Step::NeedMore;
    // With nothing after it, ESC [ is what Alt+[ sends.
    emit(Key::character(U'[', key_mod::kAlt));
    pos_ = start + 2;
    return Step::Done;
  }
  // This mouse format must be caught before the general scan, which would take M as the final byte
  // and leave the three data bytes to be read as typed keys.
  if (buf_[first] == 'M') {
    const Step s = parse_x10_mouse();
    if (s == Step::NeedMore && at_timeout) {
      pos_ = buf_.size();  // an unfinished report is dropped
      return Step::Done;
    }
    return s;
  }
  std::size_t j = first;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(buf_[k]); };
  while (j < buf_.size() && byte(j) >= 0x30 && byte(j) <= 0x3F && j - start < kMaxSequence) ++j;
  while (j < buf_.size() && byte(j) >= 0x20 && byte(j) <= 0x2F && j - start < kMaxSequence) ++j;
  if (j - start >= kMaxSequence) {
    // Too long to be anything we know: dropped.
    pos_ = j;
    return Step::Done;
  }
  if (j >= buf_.size()) {
    if (!at_timeout) return Step::NeedMore;
    pos_ = j;  // an unfinished sequence is dropped
    return Step::Done;
  }
  const unsigned char final = byte(j);
  // After ESC [ 1, a new ESC [ A still gives Up; only the broken piece is lost.
  if (final < 0x40 || final > 0x7E) {
    // Broken off by another byte, which is read on its own.
    pos_ = j;
    return Step::Done;
  }
  const std::string_view body(buf_.data() + first, j - first);
  // Moved past the sequence before it is interpreted, so the returns below consume it even when it
  // means nothing here. body still points into buf_, which must not change until then.
  pos_ = j + 1;

  const char lead = body.empty() ? '\0' : body.front();
  if (lead == '<') {
    if (final == 'M' || final == 'm') {
      if (auto m = sgr_mouse(parse_params(body.substr(1)), final == 'm')) emit(*m);
    }
    return Step::Done;
  }
  if (lead == '?') {
    // The terminal's answer to a query of the kitty keyboard flags.
    if (final == 'u') emit(KeyboardFlags{parse_params(body.substr(1)).get(0)});
    return Step::Done;
  }
  if (lead == '>' || lead == '=' || lead == '<') return Step::Done;
  // Sequences with intermediate bytes are not keys and are dropped.
  if (body.find_first_of(" !\"#$%&'()*+,-./") != std::string_view::npos) return Step::Done;

  const Params p = parse_params(body);
  // The second parameter holds the modifiers and, after a colon, the event type: "97;5:3" with
  // final u is a release of Ctrl+a.
  const std::uint8_t mods = modifiers_from_param(p.get(1, 0, 1));
  const KeyKind kind = kind_from_param(p.get(1, 1, 1));
  switch (final) {
    case 'I':
      if (body.empty()) emit(FocusGained{});
      return Step::Done;
    case 'O':
      if (body.empty()) emit(FocusLost{});
      return Step::Done;
    case 'Z': {
      // The sequence itself means Shift+Tab, so shift is set even without a modifier parameter.
      Key k = Key::of(KeyCode::BackTab, static_cast<std::uint8_t>(mods | key_mod::kShift));
      k.kind = kind;
      emit(k);
      return Step::Done;
    }
    case '~': {
      const std::uint32_t n = p.get(0);
      if (n == 200) {
        // No event yet: feed sees the flag on its next round and collects the text, and the Paste
        // event follows at the end marker.
        in_paste_ = true;
        return Step::Done;
      }
      // "27;5;9" gives Ctrl+Tab: modifier parameter 5 and code point 9.
      if (n == 27) {
        // modifyOtherKeys: CSI 27 ; modifiers ; code ~
        if (auto k = codepoint_key(p.get(2), modifiers_from_param(p.get(1, 0, 1)))) emit(*k);
        return Step::Done;
      }
      if (auto k = tilde_key(n)) {
        k->modifiers = mods;
        k->kind = kind;
        emit(*k);
      }
      return Step::Done;
    }
    case 'u': {
      // The modifiers are passed in, because they choose between Tab and BackTab and between small
      // and capital letters.
      if (auto k = codepoint_key(p.get(0), mods)) {
        k->kind = kind;
        emit(*k);
      }
      return Step::Done;
    }
    default:
      break;
  }
  // "1;2" with final A gives Shift+Up.
  if (auto k = letter_key(static_cast<char>(final))) {
    k->modifiers = mods;
    k->kind = kind;
    emit(*k);
  }
  return Step::Done;
}

InputParser::Step InputParser::parse_ss3(bool at_timeout) {
  std::size_t j = pos_ + 2;
  if (j >= buf_.size()) {
    if (!at_timeout) return Step::NeedMore;
    // A lone ESC O is what Alt with a capital O sends, hence both modifiers.
    emit(Key::character(U'O', static_cast<std::uint8_t>(key_mod::kAlt | key_mod::kShift)));
    pos_ += 2;
    return Step::Done;
  }
  // 1 is the encoding for no modifiers, used when no digits come before the final byte. ESC O 5 P
  // gives Ctrl+F1.
  std::uint32_t mod_param = 1;
  if (buf_[j] >= '0' && buf_[j] <= '9') {
    mod_param = 0;
    // The length limit allows six digits, so mod_param stays below a million and cannot overflow.
    while (j < buf_.size() && buf_[j] >= '0' && buf_[j] <= '9' && j - pos_ < 8) {
      mod_param = mod_param * 10 + static_cast<std::uint32_t>(buf_[j] - '0');
      ++j;
    }
    if (j >= buf_.size()) {
      if (!at_timeout) return Step::NeedMore;
      pos_ = j;
      return Step::Done;
    }
  }
  const char final = buf_[j];
  pos_ = j + 1;
  // M is the keypad Enter here. letter_key leaves it out, as M in a CSI sequence belongs to the
  // mouse.
  std::optional<Key> k = final == 'M' ? std::optional<Key>(Key::of(KeyCode::Enter)) : letter_key(final);
  if (k) {
    k->modifiers = modifiers_from_param(mod_param);
    emit(*k);
  }
  return Step::Done;
}

}  // namespace tessor_tui::term
