// The diff renderer's output side: escape sequences that bring a terminal
// from what it shows to the next frame, writing only the changed cells.
//
// Colours go out as SGR 38;2/48;2 (RGB), 38;5/48;5 (256-colour palette) and
// 30-37/90-97 (named); an underline colour as 58:2::r:g:b or 58:5:n. The
// encoder remembers the attributes and the cursor position it left behind,
// so an unchanged frame writes nothing and a changed cell costs a short
// cursor move, the attributes that differ, and its bytes. After a cluster
// whose width terminals may disagree on (several code points, or the last
// column) the next cell gets an absolute move.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tessor_tui/term/backend.hpp"

namespace tessor_tui::term {

class AnsiEncoder {
 public:
  // The screen's width (the last column leaves the cursor at a place that
  // depends on the terminal).
  void set_screen_width(std::uint16_t width) noexcept { screen_width_ = width; }
  // Whether a run of blanks to the end of a row is erased with EL (the
  // terminal fills it with the current background, as xterm, VTE, kitty,
  // tmux and the Linux console do); otherwise blanks are written.
  void set_erase_line(bool on) noexcept { erase_line_ = on; }
  // Forgets what the terminal shows: the next output sets every attribute
  // and moves the cursor absolutely.
  void invalidate() noexcept {
    attrs_known_ = false;
    cursor_.reset();
    cursor_visible_.reset();
  }

  void draw(std::span<const CellUpdate> updates, std::string& out);
  void move_cursor(Position p, std::string& out);
  void show_cursor(bool visible, std::string& out);
  // Attributes off, then the screen erased (it takes the default colours).
  void clear(std::string& out);

 private:
  struct Attrs {
    Color fg, bg, underline;
    std::uint16_t modifier = 0;
    friend bool operator==(const Attrs&, const Attrs&) = default;
  };
  void set_attrs(const Attrs& a, std::string& out);

  std::uint16_t screen_width_ = 0xFFFF;
  bool erase_line_ = true;
  bool attrs_known_ = false;
  Attrs attrs_;
  std::optional<Position> cursor_;
  std::optional<bool> cursor_visible_;
};

// A backend on a terminal's file descriptor (not owned). Output collects in
// memory and goes out in one write loop on flush; a write error (EPIPE
// included) is returned, never raised as a signal by us.
class AnsiBackend final : public Backend {
 public:
  // With a fixed size the descriptor need not be a terminal (a pipe to an
  // emulator, a benchmark).
  explicit AnsiBackend(int fd, std::optional<Size> fixed_size = std::nullopt) : fd_(fd), fixed_size_(fixed_size) {}

  std::expected<Size, TermError> size() override;
  std::expected<void, TermError> draw(std::span<const CellUpdate> updates) override;
  std::expected<void, TermError> hide_cursor() override;
  std::expected<void, TermError> show_cursor() override;
  std::expected<void, TermError> set_cursor(Position p) override;
  std::expected<void, TermError> clear() override;
  std::expected<void, TermError> flush() override;

  // Bytes handed to the terminal so far.
  [[nodiscard]] std::uint64_t bytes_written() const noexcept { return written_; }
  // Forgets the terminal's state (after something else wrote to it).
  void invalidate() noexcept { encoder_.invalidate(); }
  // See AnsiEncoder::set_erase_line.
  void set_erase_line(bool on) noexcept { encoder_.set_erase_line(on); }

 private:
  int fd_;
  std::optional<Size> fixed_size_;
  AnsiEncoder encoder_;
  std::string pending_;
  std::uint64_t written_ = 0;
};

}  // namespace tessor_tui::term
