// Drawing the controller into memory for tests: one frame of draw_ui, rows
// as text, cells by position.
#pragma once

#include <string>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/frame/frame.hpp"
#include "tessor_tui/term/terminal.hpp"

namespace tessor_tui::main::testing {

struct Drawn {
  term::Buffer buffer;
  std::optional<term::Position> cursor;

  // The symbols of row y (trailing halves of wide characters add nothing).
  [[nodiscard]] std::string row(std::uint16_t y) const {
    std::string s;
    for (std::uint16_t x = 0; x < buffer.area().width; ++x) s += buffer.cell(term::Position{x, y})->symbol;
    return s;
  }
  [[nodiscard]] const term::Cell& at(std::uint16_t x, std::uint16_t y) const {
    return *buffer.cell(term::Position{x, y});
  }
  // Every row joined with newlines.
  [[nodiscard]] std::string text() const {
    std::string s;
    for (std::uint16_t y = 0; y < buffer.area().height; ++y) s += row(y) + "\n";
    return s;
  }
  // The column where `needle` starts in row y, or -1.
  [[nodiscard]] int find(std::uint16_t y, std::string_view needle) const {
    std::string prefix;
    for (std::uint16_t x = 0; x < buffer.area().width; ++x) {
      if (row(y).substr(prefix.size()).starts_with(needle)) return x;
      prefix += buffer.cell(term::Position{x, y})->symbol;
    }
    return -1;
  }
};

inline Drawn draw(ControllerApp& app, std::uint16_t width, std::uint16_t height) {
  term::MemoryBackend backend(width, height);
  auto terminal = term::Terminal::create(backend);
  auto frame = terminal->draw([&](term::Frame& f) { draw_ui(f, app); });
  return Drawn{*frame->buffer, frame->cursor};
}

}  // namespace tessor_tui::main::testing
