// The terminal object: draw(callback) lets the callback fill a fresh buffer
// through a Frame, then sends the backend only the cells that differ from
// the previous frame, and the cursor state.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>

#include "tessor_tui/term/backend.hpp"
#include "tessor_tui/term/buffer.hpp"

namespace tessor_tui::term {

class Frame {
 public:
  Frame(Buffer& buf, Rect area) : buf_(buf), area_(area) {}
  [[nodiscard]] Rect area() const noexcept { return area_; }
  [[nodiscard]] Buffer& buffer() noexcept { return buf_; }
  // Shows the text cursor at that cell after the frame; without a call the
  // cursor is hidden.
  void set_cursor_position(Position p) noexcept { cursor_ = p; }
  [[nodiscard]] std::optional<Position> cursor_position() const noexcept { return cursor_; }

  template <class Widget>
  void render_widget(const Widget& w, Rect area) {
    w.render(area, buf_);
  }
  template <class Widget, class State>
  void render_stateful_widget(const Widget& w, Rect area, State& state) {
    w.render(area, buf_, state);
  }

 private:
  Buffer& buf_;
  Rect area_;
  std::optional<Position> cursor_;
};

// What a draw left: the area and the cells as drawn.
struct CompletedFrame {
  Rect area;
  const Buffer* buffer = nullptr;
  std::optional<Position> cursor;
};

class Terminal {
 public:
  // Reads the backend's size; the first frame is drawn over a cleared screen.
  static std::expected<Terminal, TermError> create(Backend& backend);

  // Resizes to the backend's size when it changed (clearing the screen),
  // calls `draw_fn(Frame&)` on a blank buffer, writes the difference and
  // the cursor, and flushes.
  template <class F>
  std::expected<CompletedFrame, TermError> draw(F&& draw_fn) {
    if (auto r = autoresize(); !r) return std::unexpected(r.error());
    Frame frame(buffers_[current_], buffers_[current_].area());
    draw_fn(frame);
    return finish(frame.cursor_position());
  }

  // Blanks the screen; the next frame is drawn whole.
  std::expected<void, TermError> clear();
  // The cursor between frames (each frame sets it again: shown where the
  // frame put it, hidden otherwise).
  std::expected<void, TermError> hide_cursor();
  std::expected<void, TermError> show_cursor();
  [[nodiscard]] Rect area() const noexcept { return buffers_[current_].area(); }
  // The buffer of the last completed frame.
  [[nodiscard]] const Buffer& last_buffer() const noexcept { return buffers_[1 - current_]; }
  [[nodiscard]] Backend& backend() noexcept { return *backend_; }

 private:
  explicit Terminal(Backend& b) : backend_(&b) {}
  std::expected<void, TermError> autoresize();
  std::expected<CompletedFrame, TermError> finish(std::optional<Position> cursor);

  Backend* backend_;
  Buffer buffers_[2];
  std::size_t current_ = 0;
};

}  // namespace tessor_tui::term
