/*
 * Keeps a grid of terminal cells, writes styled text into it and works out which cells differ
 * between two grids. A cluster wider than one column stands in its leading cell, and the cells
 * after it hold an empty symbol; the writing functions blank the leftovers of any wide cluster
 * they cut. Lines and spans go through set_stringn, which cleans the text and places it by
 * put_cluster or, for plain ASCII, directly. The diff relies on both grids having the same area.
 */
#include "tessor_tui/term/buffer.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::term {
namespace {

// True when the text holds a control character (C0, DEL, or C1 as the
// two-byte forms C2 80 .. C2 9F) or any byte that is not plain ASCII.
bool needs_cleaning(std::string_view text, bool& ascii) noexcept {
  ascii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // A non-ASCII byte only clears the flag and does not make the result true. The caller has to
    // look for invalid UTF-8 and C1 controls itself.
    if (b >= 0x80) ascii = false;
  }
  return false;
}

// The text without control characters, invalid UTF-8 replaced by U+FFFD.
std::string clean_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != 0x7F) out += static_cast<char>(b);
      ++i;
      continue;
    }
    const base::utf8::Decoded d = base::utf8::decode_next(text, i);
    if (!unicode::is_control(d.cp)) {
      if (d.cp == U'\uFFFD') {
        // The replacement is written out as its own three bytes because the source bytes at this
        // place may be invalid UTF-8.
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text.substr(i, d.length));
      }
    }
    // The decoded length moves the loop on, also past characters that were dropped.
    i += d.length;
  }
  return out;
}

std::size_t symbol_width(const std::string& s) noexcept {
  if (s.size() == 1) return (s[0] >= 0x20 && s[0] < 0x7F) ? 1 : 0;
  return unicode::text_width(s);
}

}  // namespace

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

const Cell* Buffer::cell(Position p) const noexcept {
  // Positions are absolute, not relative to the area's corner; one outside gives null.
  if (!area_.contains(p)) return nullptr;
  return &cells_[index(p.x, p.y)];
}

Cell* Buffer::cell_mut(Position p) noexcept {
  if (!area_.contains(p)) return nullptr;
  return &cells_[index(p.x, p.y)];
}

void Buffer::reset() {
  for (auto& c : cells_) c.reset();
}

void Buffer::resize(Rect area) {
  area_ = area;
  // All cells start anew, even when the size stays the same, because a changed width would move
  // every later row.
  cells_.assign(area.area(), Cell{});
}

void Buffer::set_style(Rect area, const Style& style) {
  const Rect r = area_.intersection(area);
  if (r.empty()) return;
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    Cell* row = &cells_[index(r.x, y)];
    for (std::uint16_t k = 0; k < r.width; ++k) row[k].set_style(style);
  }
}

// Called before a cell is overwritten. If a two-column cluster stands at 4 and 5 and column 5 is
// about to be written, both cells become spaces, so no half cluster is left. A leading cell is
// left alone here, since put_cluster deals with what follows it.
void Buffer::break_wide_at(std::uint16_t x, std::uint16_t y) {
  Cell& c = cells_[index(x, y)];
  if (!c.symbol.empty()) return;
  // A trailing half: blank back to its leading cell.
  std::uint16_t k = x;
  while (k > area_.x && cells_[index(k, y)].symbol.empty()) {
    cells_[index(k, y)].symbol = " ";
    --k;
  }
  cells_[index(k, y)].symbol = " ";
}

bool Buffer::put_cluster(std::uint16_t x, std::uint16_t y, std::string_view cluster, std::size_t width,
                         const Style& style) {
  if (width == 0 || !area_.contains(Position{x, y})) return false;
  // A cluster that would cross the right edge is refused whole, before any cell has changed.
  if (width > static_cast<std::size_t>(area_.right() - x)) return false;
  // This must come before the new symbol is stored: it finds the old leading cell by the empty
  // symbol at x.
  break_wide_at(x, y);
  Cell& lead = cells_[index(x, y)];
  lead.symbol.assign(cluster);
  lead.set_style(style);
  const auto end = static_cast<std::uint16_t>(x + width);
  for (std::uint16_t k = static_cast<std::uint16_t>(x + 1); k < end; ++k) {
    Cell& t = cells_[index(k, y)];
    t.symbol.clear();
    t.set_style(style);
  }
  // Trailing halves of a cluster this one covered the start of.
  for (std::uint16_t k = end; k < area_.right() && cells_[index(k, y)].symbol.empty(); ++k) {
    cells_[index(k, y)].symbol = " ";
  }
  return true;
}

// Returns the column after the last one written, or x itself if the start is outside the area.
std::uint16_t Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                                  const Style& style) {
  if (!area_.contains(Position{x, y})) return x;
  bool ascii = true;
  std::string cleaned;
  if (needs_cleaning(text, ascii) || (!ascii && !base::utf8::is_valid(text))) {
    // The view is pointed at the cleaned string, which therefore has to live until the end of the
    // function.
    cleaned = clean_text(text);
    text = cleaned;
    ascii = false;
  } else if (!ascii) {
    // C1 controls are valid UTF-8: look for them.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
          static_cast<unsigned char>(text[i + 1]) >= 0x80) {
        cleaned = clean_text(text);
        text = cleaned;
        break;
      }
    }
  }
  const std::size_t room = std::min<std::size_t>(max_width, area_.right() - x);
  std::size_t used = 0;
  if (ascii) {
    const std::size_t n = std::min(room, text.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto at = static_cast<std::uint16_t>(x + i);
      Cell& c = cells_[index(at, y)];
      // The direct write below is right only if no wide cluster is touched: an empty symbol here
      // means a trailing half, an empty one to the right means this cell leads.
      const bool wide_involved =
          c.symbol.empty() ||
          (at + 1 < area_.right() && cells_[index(static_cast<std::uint16_t>(at + 1), y)].symbol.empty());
      if (wide_involved) {
        put_cluster(at, y, text.substr(i, 1), 1, style);
      } else {
        c.symbol.assign(1, text[i]);
        c.set_style(style);
      }
    }
    return static_cast<std::uint16_t>(x + n);
  }
  std::size_t pos = 0;
  while (auto g = unicode::next_grapheme(text, pos)) {
    if (g->width == 0) continue;
    // Writing stops at the first cluster that does not fit, even if a narrower one follows. With
    // room for 2 columns, one narrow and one wide cluster give 1 column and a return value of x +
    // 1.
    if (used + g->width > room) break;
    put_cluster(static_cast<std::uint16_t>(x + used), y, g->text, g->width, style);
    used += g->width;
  }
  return static_cast<std::uint16_t>(x + used);
}

std::uint16_t Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width) {
  return set_stringn(x, y, span.content, max_width, span.style);
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width) {
  std::uint16_t at = x;
  std::size_t left = max_width;
  for (const auto& span : line.spans) {
    if (left == 0) break;
    const std::size_t w = span.width();
    // The span's style is laid over the line's style.
    const std::uint16_t end = set_stringn(at, y, span.content, left, line.style.patch(span.style));
    const std::size_t wrote = static_cast<std::size_t>(end - at);
    left -= std::min(left, wrote);
    at = end;
    if (wrote < w) break;  // cut at the width, or a wide cluster did not fit
  }
  return at;
}

// The updates point into the cells of next, so next must outlive them and must not be resized
// meanwhile. Different areas give an empty list, just as equal contents do.
std::vector<CellUpdate> Buffer::diff(const Buffer& prev, const Buffer& next) {
  std::vector<CellUpdate> out;
  if (prev.area_ != next.area_) return out;
  const Rect a = next.area_;
  for (std::uint16_t y = a.y; y < a.bottom(); ++y) {
    const std::size_t row_start = out.size();
    std::size_t invalidated = 0;  // cells a changed wide cluster still reaches
    std::size_t to_skip = 0;      // trailing halves of the current cluster
    for (std::uint16_t x = a.x; x < a.right(); ++x) {
      const std::size_t i = next.index(x, y);
      const Cell& cur = next.cells_[i];
      const Cell& old = prev.cells_[i];
      const std::size_t cur_w = symbol_width(cur.symbol);
      const std::size_t old_w = symbol_width(old.symbol);
      if (to_skip > 0) {
        --to_skip;
      } else {
        if (!cur.skip && (invalidated > 0 || !look_alike(cur, old))) out.push_back(CellUpdate{x, y, &cur, false});
        if (cur_w > 1) to_skip = cur_w - 1;
      }
      // A wide cluster, old or new, forces updates on the columns it reaches. If the old one at 4
      // was two wide and the new one is narrow, 2 drops to 1, and column 5 is sent even if it
      // looks alike.
      invalidated = std::max({cur_w, old_w, invalidated});
      if (invalidated > 0) --invalidated;
    }
    // The row's trailing run of like blanks, erased in one go when three or
    // more of its cells changed.
    std::uint16_t run = a.right();
    const Cell& last = next.cells_[next.index(static_cast<std::uint16_t>(a.right() - 1), y)];
    if (is_plain_blank(last) && !last.skip) {
      while (run > a.x) {
        const Cell& c = next.cells_[next.index(static_cast<std::uint16_t>(run - 1), y)];
        // The run needs one background throughout, as a single update will stand for all of it.
        if (c.skip || !is_plain_blank(c) || c.bg != last.bg) break;
        --run;
      }
    }
    std::size_t first = out.size();
    while (first > row_start && out[first - 1].x >= run) --first;
    if (out.size() - first >= 3) {
      // The first changed cell stands for the rest. With a run from column 10 and changes at 12,
      // 15 and 40, only the update at 12 stays, marked to reach the line's end; two changes would
      // stay separate.
      out[first].to_line_end = true;
      out.resize(first + 1);
    }
  }
  return out;
}

}  // namespace tessor_tui::term
