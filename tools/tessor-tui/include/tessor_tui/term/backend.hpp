// Where frames go: a backend takes the changed cells and the cursor state.
// MemoryBackend keeps exactly width × height cells in memory (snapshots and
// tests); AnsiBackend (ansi.hpp) writes escape sequences to a terminal.
#pragma once

#include <expected>
#include <span>

#include "base/fs.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/geometry.hpp"

namespace tessor_tui::term {

using TermError = base::fs::SysError;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::expected<Size, TermError> size() = 0;
  // Draws the changed cells (Buffer::diff); a wide cluster covers the cells
  // after it.
  virtual std::expected<void, TermError> draw(std::span<const CellUpdate> updates) = 0;
  virtual std::expected<void, TermError> hide_cursor() = 0;
  virtual std::expected<void, TermError> show_cursor() = 0;
  virtual std::expected<void, TermError> set_cursor(Position p) = 0;
  // Blanks the whole screen with the default colours.
  virtual std::expected<void, TermError> clear() = 0;
  virtual std::expected<void, TermError> flush() = 0;
};

// What a terminal of exactly width × height cells would show: the updates
// applied in memory. A blank that kept its look keeps the foreground it had
// (terminal output leaves it alone); Terminal::draw's CompletedFrame holds
// the frame's own cells.
class MemoryBackend final : public Backend {
 public:
  MemoryBackend(std::uint16_t width, std::uint16_t height) : buffer_(Rect{0, 0, width, height}) {}

  [[nodiscard]] const Buffer& buffer() const noexcept { return buffer_; }
  [[nodiscard]] bool cursor_visible() const noexcept { return cursor_visible_; }
  [[nodiscard]] Position cursor() const noexcept { return cursor_; }
  // A new screen size (tests of resizing); the cells are blanked.
  void resize(std::uint16_t width, std::uint16_t height) { buffer_.resize(Rect{0, 0, width, height}); }

  std::expected<Size, TermError> size() override { return Size{buffer_.area().width, buffer_.area().height}; }
  std::expected<void, TermError> draw(std::span<const CellUpdate> updates) override;
  std::expected<void, TermError> hide_cursor() override {
    cursor_visible_ = false;
    return {};
  }
  std::expected<void, TermError> show_cursor() override {
    cursor_visible_ = true;
    return {};
  }
  std::expected<void, TermError> set_cursor(Position p) override {
    cursor_ = p;
    return {};
  }
  std::expected<void, TermError> clear() override {
    buffer_.reset();
    return {};
  }
  std::expected<void, TermError> flush() override { return {}; }

 private:
  Buffer buffer_;
  bool cursor_visible_ = true;
  Position cursor_;
};

}  // namespace tessor_tui::term
