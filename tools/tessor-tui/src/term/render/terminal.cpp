/*
 * Shows frames by sending a backend only what changed. Two buffers take turns: finish diffs the
 * one at current_ against the other, which holds the last frame shown, then swaps them. Backend
 * errors are passed up at once, so a failing step leaves the later ones undone. MemoryBackend
 * applies the same updates to a buffer in memory.
 */
#include "tessor_tui/term/terminal.hpp"

#include <utility>

#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::term {

std::expected<void, TermError> MemoryBackend::draw(std::span<const CellUpdate> updates) {
  for (const CellUpdate& u : updates) {
    if (!buffer_.area().contains(Position{u.x, u.y})) continue;
    if (u.to_line_end) {
      // The fill stops at the buffer's right edge: from x 77 in a row 80 wide it writes cells 77
      // to 79.
      for (std::uint16_t x = u.x; x < buffer_.area().right(); ++x) *buffer_.cell_mut(Position{x, u.y}) = *u.cell;
      continue;
    }
    Cell& target = *buffer_.cell_mut(Position{u.x, u.y});
    target = *u.cell;
    if (target.symbol.empty()) target.symbol = " ";
    // A wide cluster covers the cells after it.
    const std::size_t w = unicode::text_width(target.symbol);
    for (std::size_t k = 1; k < w && u.x + k < buffer_.area().right(); ++k) {
      // These cells take the cluster's style but an empty symbol. A cluster of width 2 at x 4
      // leaves cell 5 empty; at the last column there is nothing further to cover.
      Cell& t = *buffer_.cell_mut(Position{static_cast<std::uint16_t>(u.x + k), u.y});
      t = target;
      t.symbol.clear();
    }
  }
  return {};
}

std::expected<Terminal, TermError> Terminal::create(Backend& backend) {
  Terminal t(backend);
  auto size = backend.size();
  if (!size) return std::unexpected(size.error());
  const Rect area{0, 0, size->width, size->height};
  t.buffers_[0].resize(area);
  t.buffers_[1].resize(area);
  if (auto r = backend.clear(); !r) return std::unexpected(r.error());
  return t;
}

std::expected<void, TermError> Terminal::autoresize() {
  auto size = backend_->size();
  if (!size) return std::unexpected(size.error());
  const Rect area{0, 0, size->width, size->height};
  // Both buffers always get the same area, so comparing one is enough.
  if (area == buffers_[current_].area()) return {};
  buffers_[0].resize(area);
  buffers_[1].resize(area);
  return backend_->clear();
}

std::expected<void, TermError> Terminal::clear() {
  // The last shown frame is forgotten along with the screen, so the next diff starts from a reset
  // buffer and not from cells that are gone.
  buffers_[1 - current_].reset();
  return backend_->clear();
}

std::expected<void, TermError> Terminal::hide_cursor() {
  if (auto r = backend_->hide_cursor(); !r) return r;
  return backend_->flush();
}

std::expected<void, TermError> Terminal::show_cursor() {
  if (auto r = backend_->show_cursor(); !r) return r;
  return backend_->flush();
}

std::expected<CompletedFrame, TermError> Terminal::finish(std::optional<Position> cursor) {
  Buffer& next = buffers_[current_];
  const Buffer& prev = buffers_[1 - current_];
  const std::vector<CellUpdate> updates = Buffer::diff(prev, next);
  if (auto r = backend_->draw(updates); !r) return std::unexpected(r.error());
  if (cursor) {
    if (auto r = backend_->set_cursor(*cursor); !r) return std::unexpected(r.error());
    if (auto r = backend_->show_cursor(); !r) return std::unexpected(r.error());
  } else {
    if (auto r = backend_->hide_cursor(); !r) return std::unexpected(r.error());
  }
  if (auto r = backend_->flush(); !r) return std::unexpected(r.error());
  // Swapped only after the flush succeeds. The returned frame points at the buffer just shown,
  // whose content lasts until the next finish resets it.
  current_ = 1 - current_;
  buffers_[current_].reset();
  return CompletedFrame{next.area(), &next, cursor};
}

}  // namespace tessor_tui::term
