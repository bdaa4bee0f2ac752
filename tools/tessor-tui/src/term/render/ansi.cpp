/*
 * Turns cell updates into escape sequences and writes them to the terminal. AnsiEncoder remembers
 * the attributes, cursor position and visibility it last sent and emits only what has to change;
 * AnsiBackend gathers that output in pending_ until flush writes it. What is remembered must match
 * the terminal, so the cursor position is forgotten whenever it is in doubt, and a failed write
 * invalidates the encoder.
 */
#include "tessor_tui/term/ansi.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::term {
namespace {

void append_number(std::string& out, unsigned n) {
  // Room for the ten digits of a 32-bit number; to_chars adds no terminator, so r.ptr marks the
  // end.
  char buf[12];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// "\x1b[" n c, with n left out when it is 1.
std::string csi_count(unsigned n, char c) {
  std::string s = "\x1b[";
  if (n != 1) append_number(s, n);
  s += c;
  return s;
}

// Appends parameters that each end in a semicolon; set_attrs cuts the last one off.
void color_params(std::string& p, Color c, bool background) {
  switch (c.kind) {
    case Color::Kind::Reset:
      p += background ? "49;" : "39;";
      return;
    case Color::Kind::Named:
      // The first eight colours and the bright ones have separate ranges: as foreground, 1 gives
      // 31 and 9 gives 91; as background, 41 and 101.
      append_number(p, (c.r < 8 ? (background ? 40u : 30u) + c.r : (background ? 100u : 90u) + (c.r - 8u)));
      p += ';';
      return;
    case Color::Kind::Indexed:
      p += background ? "48;5;" : "38;5;";
      append_number(p, c.r);
      p += ';';
      return;
    case Color::Kind::Rgb:
      p += background ? "48;2;" : "38;2;";
      append_number(p, c.r);
      p += ';';
      append_number(p, c.g);
      p += ';';
      append_number(p, c.b);
      p += ';';
      return;
  }
}

// The underline colour in the colon form, which terminals that do not know
// it skip as one parameter.
void underline_params(std::string& p, Color c) {
  switch (c.kind) {
    case Color::Kind::Reset:
      p += "59;";
      return;
    case Color::Kind::Named:
    case Color::Kind::Indexed:
      p += "58:5:";
      append_number(p, c.r);
      p += ';';
      return;
    case Color::Kind::Rgb:
      // The empty field between the two colons is the colour space, left to the terminal's
      // default.
      p += "58:2::";
      append_number(p, c.r);
      p += ':';
      append_number(p, c.g);
      p += ':';
      append_number(p, c.b);
      p += ';';
      return;
  }
}

// Indexed by bit position in the modifier mask: bits 0 and 2 give "1;3;".
constexpr unsigned kModifierOn[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

void modifier_on_params(std::string& p, std::uint16_t bits) {
  for (unsigned k = 0; k < 9; ++k) {
    if ((bits & (1u << k)) != 0) {
      append_number(p, kModifierOn[k]);
      p += ';';
    }
  }
}

// A symbol that may be written as it is: no control character (C1 included).
bool printable_symbol(const std::string& s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F; U+009B, for one, would start a
    // control sequence on some terminals.
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n < 0xA0) return false;
    }
  }
  return base::utf8::is_valid(s);
}

// Columns the terminal advances for a symbol, when every terminal agrees:
// one code point of width 1 or 2. None otherwise.
std::optional<unsigned> reliable_width(const std::string& s) noexcept {
  // A single byte is taken to be printable, so printable_symbol must have accepted the symbol
  // first, as draw makes sure.
  if (s.size() == 1) return 1;
  const base::utf8::Decoded d = base::utf8::decode_next(s, 0);
  // Terminals disagree on the width of symbols made of several code points, so none is claimed.
  if (d.length != s.size()) return std::nullopt;
  const int w = unicode::char_width(d.cp);
  if (w < 1) return std::nullopt;
  return static_cast<unsigned>(w);
}

}  // namespace

void AnsiEncoder::set_attrs(const Attrs& a, std::string& out) {
  if (attrs_known_ && a == attrs_) return;
  // Either the changes from the current attributes, or everything from a
  // reset; whichever is shorter.
  std::string full = "0;";
  modifier_on_params(full, a.modifier);
  if (a.fg != Color{}) color_params(full, a.fg, false);
  if (a.bg != Color{}) color_params(full, a.bg, true);
  if (a.underline != Color{}) underline_params(full, a.underline);

  std::string delta;
  if (attrs_known_) {
    const std::uint16_t removed = static_cast<std::uint16_t>(attrs_.modifier & ~a.modifier);
    std::uint16_t added = static_cast<std::uint16_t>(a.modifier & ~attrs_.modifier);
    // Code 22 switches off bold and dim together, so the one that should stay is switched on
    // again. Going from bold and dim to dim alone gives "22;2;".
    if ((removed & (modifier::kBold | modifier::kDim)) != 0) {
      delta += "22;";
      added = static_cast<std::uint16_t>(added | (a.modifier & (modifier::kBold | modifier::kDim)));
    }
    if ((removed & modifier::kItalic) != 0) delta += "23;";
    if ((removed & modifier::kUnderlined) != 0) delta += "24;";
    // Code 25 ends both kinds of blinking, so the same applies here.
    if ((removed & (modifier::kSlowBlink | modifier::kRapidBlink)) != 0) {
      delta += "25;";
      added = static_cast<std::uint16_t>(added | (a.modifier & (modifier::kSlowBlink | modifier::kRapidBlink)));
    }
    if ((removed & modifier::kReversed) != 0) delta += "27;";
    if ((removed & modifier::kHidden) != 0) delta += "28;";
    if ((removed & modifier::kCrossedOut) != 0) delta += "29;";
    modifier_on_params(delta, added);
    if (a.fg != attrs_.fg) color_params(delta, a.fg, false);
    if (a.bg != attrs_.bg) color_params(delta, a.bg, true);
    if (a.underline != attrs_.underline) underline_params(delta, a.underline);
  }
  // From the defaults to a red foreground, "31;" beats "0;31;". Without known attributes only the
  // full form is right, as it starts from a reset.
  const std::string& params = (attrs_known_ && delta.size() <= full.size()) ? delta : full;
  out += "\x1b[";
  out.append(params, 0, params.size() - 1);
  out += 'm';
  attrs_ = a;
  attrs_known_ = true;
}

void AnsiEncoder::move_cursor(Position p, std::string& out) {
  if (cursor_ && *cursor_ == p) return;
  // Absolute addressing works from any position, so it is the first candidate and the only one
  // when the cursor is unknown. Rows and columns count from 1 and may be left out when 1.
  std::string best = "\x1b[";
  if (p.y != 0 || p.x != 0) {
    append_number(best, p.y + 1u);
    if (p.x != 0) {
      best += ';';
      append_number(best, p.x + 1u);
    }
  }
  best += 'H';
  // Relative moves are used when shorter: from column 10, row 4 to column 0, row 5, a line feed
  // and a carriage return take 2 bytes against 4 for the absolute form.
  if (cursor_) {
    const Position c = *cursor_;
    const auto consider = [&](std::string s) {
      if (s.size() < best.size()) best = std::move(s);
    };
    std::string horizontal;
    if (p.x > c.x) horizontal = csi_count(p.x - c.x, 'C');
    if (p.x < c.x) horizontal = csi_count(c.x - p.x, 'D');
    std::string from_left = "\r";
    if (p.x > 0) from_left += csi_count(p.x, 'C');
    if (p.y == c.y) {
      // horizontal is not empty here: on the same row the columns differ, or the function would
      // have returned at the top.
      consider(horizontal);
      consider(from_left);
    } else {
      const std::string vertical = p.y > c.y ? csi_count(p.y - c.y, 'B') : csi_count(c.y - p.y, 'A');
      consider(vertical + horizontal);
      consider(vertical + from_left);
      // Line feed only moves down here (no output post-processing).
      if (p.y == c.y + 1) consider("\n" + from_left);
    }
  }
  out += best;
  cursor_ = p;
}

void AnsiEncoder::draw(std::span<const CellUpdate> updates, std::string& out) {
  for (const CellUpdate& u : updates) {
    const Cell& c = *u.cell;
    move_cursor(Position{u.x, u.y}, out);
    // A plain blank shows only its background: the foreground and the
    // modifiers in force may stay as they are.
    const bool keep = is_plain_blank(c) && attrs_known_ && attrs_.bg == c.bg &&
                      (attrs_.modifier & (modifier::kUnderlined | modifier::kReversed | modifier::kCrossedOut)) == 0;
    if (!keep) set_attrs(Attrs{c.fg, c.bg, c.underline_color, c.modifier}, out);
    if (u.to_line_end) {
      if (erase_line_) {
        // Erase to the end of the row in the current background.
        out += "\x1b[K";
        // Erasing does not move the cursor, so the remembered position stays right.
        continue;
      }
      if (u.x < screen_width_) out.append(static_cast<std::size_t>(screen_width_ - u.x), ' ');
      // The spaces reach the right edge, where the cursor may be waiting to wrap, so the next move
      // has to be absolute.
      cursor_.reset();
      continue;
    }
    std::optional<unsigned> advance = 1;
    if (c.symbol.empty() || !printable_symbol(c.symbol)) {
      out += ' ';
    } else {
      out += c.symbol;
      advance = reliable_width(c.symbol);
    }
    // On a screen 80 wide, a symbol of width 1 at column 79 fills the last column and leaves the
    // cursor position in doubt, as does a symbol of unknown width.
    if (advance && u.x + *advance < screen_width_) {
      cursor_ = Position{static_cast<std::uint16_t>(u.x + *advance), u.y};
    } else {
      cursor_.reset();
    }
  }
}

void AnsiEncoder::show_cursor(bool visible, std::string& out) {
  if (cursor_visible_ == visible) return;
  out += visible ? "\x1b[?25h" : "\x1b[?25l";
  cursor_visible_ = visible;
}

void AnsiEncoder::clear(std::string& out) {
  // The reset comes first so that the screen is erased with the default background. Erasing leaves
  // the cursor in place, so cursor_ is not touched.
  out += "\x1b[0m\x1b[2J";
  attrs_ = Attrs{};
  attrs_known_ = true;
}

std::expected<Size, TermError> AnsiBackend::size() {
  if (fixed_size_) return *fixed_size_;
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) {
    // Copied at once, since building the message may change errno.
    const int e = errno;
    return std::unexpected(TermError{e, "cannot read the terminal size: " + base::fs::os_error_text(e)});
  }
  return Size{ws.ws_col, ws.ws_row};
}

std::expected<void, TermError> AnsiBackend::draw(std::span<const CellUpdate> updates) {
  // Asked on each draw so that a resize takes effect; if it fails, the last width stays in use.
  if (auto s = size(); s) encoder_.set_screen_width(s->width);
  encoder_.draw(updates, pending_);
  return {};
}

std::expected<void, TermError> AnsiBackend::hide_cursor() {
  encoder_.show_cursor(false, pending_);
  return {};
}

std::expected<void, TermError> AnsiBackend::show_cursor() {
  encoder_.show_cursor(true, pending_);
  return {};
}

std::expected<void, TermError> AnsiBackend::set_cursor(Position p) {
  encoder_.move_cursor(p, pending_);
  return {};
}

std::expected<void, TermError> AnsiBackend::clear() {
  encoder_.clear(pending_);
  return {};
}

// A write may take only part of the data, so the loop goes on from done until everything is out.
std::expected<void, TermError> AnsiBackend::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Waits up to a second for a full terminal to accept data instead of spinning. The result is
      // ignored, as the next write shows the state.
      pollfd p{fd_, POLLOUT, 0};
      (void)::poll(&p, 1, 1000);
      continue;
    }
    // A write that returns 0 sets no errno, so a general I/O error stands in.
    const int e = n < 0 ? errno : EIO;
    written_ += done;
    pending_.clear();
    // Part of the output may have arrived, perhaps cut inside a sequence, so the remembered state
    // can no longer be relied on.
    encoder_.invalidate();
    return std::unexpected(TermError{e, "cannot write to the terminal: " + base::fs::os_error_text(e)});
  }
  written_ += done;
  pending_.clear();
  return {};
}

}  // namespace tessor_tui::term
