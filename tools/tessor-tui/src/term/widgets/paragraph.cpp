#include "tessor_tui/term/widgets/paragraph.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::term {
namespace {

struct StyledCluster {
  std::string_view text;
  Style style;
  std::uint16_t width = 0;
  bool blank = false;
};

struct Row {
  std::vector<StyledCluster> clusters;
  std::size_t width = 0;
  Alignment alignment = Alignment::Left;
};

// Blanks where a line may break: White_Space but the no-break spaces.
bool breakable_blank(std::string_view cluster) noexcept {
  const auto b = static_cast<unsigned char>(cluster[0]);
  if (b < 0x80) return b == ' ';
  const char32_t cp = base::utf8::decode_next(cluster, 0).cp;
  return unicode::is_white_space(cp) && cp != 0x00A0 && cp != 0x2007 && cp != 0x202F;
}

// The visible clusters of a line with their styles (zero-width clusters and
// control characters take no cell and are left out).
std::vector<StyledCluster> line_clusters(const Text& text, const Line& line) {
  std::vector<StyledCluster> out;
  const Style base = text.style.patch(line.style);
  for (const auto& span : line.spans) {
    const Style s = base.patch(span.style);
    std::size_t pos = 0;
    while (auto g = unicode::next_grapheme(span.content, pos)) {
      if (g->width == 0) continue;
      out.push_back(StyledCluster{g->text, s, static_cast<std::uint16_t>(std::min<std::size_t>(g->width, 0xFFFF)),
                                  breakable_blank(g->text)});
    }
  }
  return out;
}

void push_cluster(Row& row, const StyledCluster& c) {
  row.clusters.push_back(c);
  row.width += c.width;
}

// Word-wraps one input line into rows of at most `width` columns.
void wrap_line(const std::vector<StyledCluster>& cs, std::size_t width, bool trim, Alignment align,
               std::vector<Row>& rows) {
  Row cur{{}, 0, align};
  std::size_t i = 0;
  bool first_token = true;
  std::vector<StyledCluster> pending;  // blanks between the last word and the next
  std::size_t pending_w = 0;
  while (i < cs.size()) {
    const bool blank = cs[i].blank;
    std::size_t j = i;
    std::size_t run_w = 0;
    while (j < cs.size() && cs[j].blank == blank) run_w += cs[j++].width;
    if (blank) {
      if (cur.clusters.empty()) {
        // Indentation of the input line; any other row starts with a word.
        if (first_token && !trim) {
          for (std::size_t k = i; k < j && cur.width + cs[k].width <= width; ++k) push_cluster(cur, cs[k]);
        }
      } else {
        pending.assign(cs.begin() + static_cast<std::ptrdiff_t>(i), cs.begin() + static_cast<std::ptrdiff_t>(j));
        pending_w = run_w;
      }
    } else {
      if (!cur.clusters.empty() && cur.width + pending_w + run_w > width) {
        rows.push_back(std::move(cur));
        cur = Row{{}, 0, align};
        pending.clear();
        pending_w = 0;
      }
      for (const auto& b : pending) push_cluster(cur, b);
      pending.clear();
      pending_w = 0;
      for (std::size_t k = i; k < j; ++k) {
        // A word wider than the row is cut between clusters.
        if (!cur.clusters.empty() && cur.width + cs[k].width > width) {
          rows.push_back(std::move(cur));
          cur = Row{{}, 0, align};
        }
        push_cluster(cur, cs[k]);
      }
    }
    first_token = false;
    i = j;
  }
  // Blanks that end the input line stay where they fit unless trimmed.
  if (!trim) {
    for (const auto& b : pending) {
      if (cur.width + b.width > width) break;
      push_cluster(cur, b);
    }
  }
  rows.push_back(std::move(cur));
}

std::vector<Row> layout_rows(const Paragraph& p, std::size_t width) {
  std::vector<Row> rows;
  for (const auto& line : p.text.lines) {
    const Alignment align = line.alignment.value_or(p.text.alignment.value_or(p.alignment));
    std::vector<StyledCluster> cs = line_clusters(p.text, line);
    if (p.wrap) {
      wrap_line(cs, width, p.wrap->trim, align, rows);
    } else {
      Row r{std::move(cs), 0, align};
      for (const auto& c : r.clusters) r.width += c.width;
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

}  // namespace

std::size_t Paragraph::line_count(std::uint16_t width) const {
  const Rect inner_area = block ? block->inner(Rect{0, 0, width, 0xFFFF}) : Rect{0, 0, width, 0xFFFF};
  if (inner_area.width == 0) return 0;
  std::size_t rows = wrap ? layout_rows(*this, inner_area.width).size() : text.lines.size();
  if (block) {
    if ((block->borders & border::kTop) != 0 || block->title) ++rows;
    if ((block->borders & border::kBottom) != 0) ++rows;
  }
  return rows;
}

void Paragraph::render(Rect area, Buffer& buf) const {
  const Rect inner_area = render_frame(buf, area, style, block);
  if (inner_area.empty()) return;
  const std::vector<Row> rows = layout_rows(*this, inner_area.width);
  std::uint16_t y = inner_area.y;
  for (std::size_t r = scroll_y; r < rows.size() && y < inner_area.bottom(); ++r, ++y) {
    const Row& row = rows[r];
    // Without wrapping the row is cut after `scroll_x` columns.
    const std::size_t skip = wrap ? 0 : scroll_x;
    const std::size_t shown = row.width > skip ? row.width - skip : 0;
    std::size_t x = inner_area.x;
    if (shown < inner_area.width) {
      if (row.alignment == Alignment::Center) x += (inner_area.width - shown) / 2;
      if (row.alignment == Alignment::Right) x += inner_area.width - shown;
    }
    std::size_t col = 0;  // columns of the row passed so far
    for (const auto& c : row.clusters) {
      const std::size_t start = col;
      col += c.width;
      if (col <= skip) continue;
      if (start < skip) {
        // A wide cluster cut by the left edge shows as blanks.
        x += col - skip;
        continue;
      }
      if (x + c.width > inner_area.right()) break;
      buf.put_cluster(static_cast<std::uint16_t>(x), y, c.text, c.width, c.style);
      x += c.width;
    }
  }
}

}  // namespace tessor_tui::term
