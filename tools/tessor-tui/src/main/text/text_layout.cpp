// wrap_text, one_line_preview, action buttons and clickable lists.
#include "tessor_tui/main/text/text_layout.hpp"

#include <algorithm>

#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/term/widgets/list.hpp"

namespace tessor_tui::main {

namespace unicode = term::unicode;

// Breaks between grapheme clusters wherever the width runs out, without looking for spaces. An
// empty line inside the text gives an empty row, but a final newline adds none: "a\n\nb" gives
// three rows and "a\n" gives one.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
  std::vector<std::string> out;
  if (width == 0 || text.empty()) return out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string current;
    std::size_t current_width = 0;
    std::size_t pos = 0;
    while (auto g = unicode::next_grapheme(line, pos)) {
      std::string_view cluster = g->text;
      std::size_t w = g->width;
      // A tab becomes four spaces wherever it stands, not a jump to the next tab stop, and the
      // four move to the next row together.
      if (cluster == "\t") {
        cluster = "    ";
        w = 4;
      }
      // The test for a non-empty row lets a cluster wider than the whole width stand alone on its
      // row; without it, an empty row would be pushed first.
      if (current_width > 0 && current_width + w > width) {
        out.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before it is filled
        // again.
        current.clear();
        current_width = 0;
      }
      current.append(cluster);
      current_width += w;
    }
    out.push_back(std::move(current));
    // For the last line end is text.size(), so this passes the size and ends the loop.
    start = end + 1;
  }
  return out;
}

// Keeps the end of a text that is too long. Newlines become a visible mark and tabs a space before
// the width is measured, so the result is one row.
std::string one_line_preview(std::string_view text, std::size_t width) {
  std::string flat;
  flat.reserve(text.size());
  for (char ch : strip_control_chars(text)) {
    if (ch == '\n') {
      flat += "\xE2\x86\xB5";  // ↵
    } else if (ch == '\t') {
      flat += ' ';
    } else {
      flat += ch;
    }
  }
  if (unicode::text_width(flat) <= width) return flat;
  if (width == 0) return {};
  const auto clusters = unicode::graphemes(flat);
  std::size_t running = 1;  // the ellipsis
  std::size_t first = clusters.size();
  // Walks back from the last cluster while the total, which starts at 1 for the ellipsis, fits.
  // With width 5, "abcdefg" stops at first = 3 and gives "…defg".
  while (first > 0) {
    const std::size_t w = clusters[first - 1].width;
    if (running + w > width) break;
    running += w;
    --first;
  }
  std::string out = "\xE2\x80\xA6";  // …
  if (first < clusters.size()) out.append(flat.substr(clusters[first].offset));
  return out;
}

// Keeps the start of the text, where one_line_preview keeps the end: with width 5, "abcdefg" gives
// "abcd…". Whole clusters are kept, so a wide character that does not fit is left out and the
// result may be a column short.
std::string clip_with_ellipsis(std::string_view text, std::size_t width) {
  if (unicode::text_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  std::size_t used = 0;
  std::size_t end = 0;
  for (const auto& cluster : unicode::graphemes(text)) {
    if (used + cluster.width + 1 > width) break;
    used += cluster.width;
    end = cluster.offset + cluster.text.size();
  }
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";  // …
}

void render_cut_paragraph(term::Buffer& buf, term::Rect area, const term::Paragraph& p) {
  // The area is cut to the buffer first, so the height test and the cell reads below use rows that
  // exist.
  area = area.intersection(buf.area());
  p.render(area, buf);
  if (area.width == 0 || area.height == 0 || p.line_count(area.width) <= area.height) return;
  const auto y = static_cast<std::uint16_t>(area.bottom() - 1);
  // The column after the row's last character (a wide one's trailing half
  // belongs to it).
  std::uint16_t end = area.x;
  // Looks from the right for the last cell that is not a space; a blank bottom row leaves end at
  // area.x.
  for (std::uint16_t x = area.right(); x > area.x; --x) {
    const term::Cell* cell = buf.cell({static_cast<std::uint16_t>(x - 1), y});
    if (cell != nullptr && cell->symbol != " ") {
      end = x;
      break;
    }
  }
  // In an area 10 columns wide starting at 0, "hello" puts the ellipsis in column 5. A full row
  // has end = 10, which is brought back to 9, so the ellipsis replaces its last character.
  const auto at = std::min<std::uint16_t>(end, static_cast<std::uint16_t>(area.right() - 1));
  buf.put_cluster(at, y, "\xE2\x80\xA6", 1, term::Style{});  // …
}

std::string scroll_hint_text() {
  // Terminals here leave the mouse to the program; Shift+drag selects text in them.
  return "Up/Down or wheel scroll \xC2\xB7 Home/End jump \xC2\xB7 Shift+drag selects text";
}

// lines is the function's own copy, so moving one element out leaves the caller's list alone
// unless the caller moved it in.
std::optional<std::string> take_line(std::vector<std::string> lines, std::size_t n) {
  if (n >= lines.size()) return std::nullopt;
  return std::move(lines[n]);
}

namespace {

bool primary_button(const ClickData& c) noexcept {
  return c.kind == click_kind::kKey &&
         (c.key.code == term::KeyCode::Enter || (c.key.code == term::KeyCode::F && c.key.f == 7));
}

}  // namespace

void draw_action_buttons(term::Buffer& buf, std::vector<ClickTarget>& targets, term::Rect area,
                         const std::vector<ActionButton>& buttons, bool show_focus, std::size_t focus_index) {
  if (buttons.empty()) return;
  const std::uint16_t right = area.right();
  const std::uint16_t bottom = area.bottom();
  std::uint16_t cx = area.x;
  std::uint16_t cy = area.y;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const ActionButton& b = buttons[i];
    const std::size_t label_width = unicode::text_width(b.label);
    // The 4 extra columns are the brackets and padding. The focused form "[>" and "<]" is as wide
    // as the plain one, so moving the focus does not shift the buttons.
    const auto bw = static_cast<std::uint16_t>(std::min<std::size_t>(area.width, label_width + 4));
    // A button that does not fit in the rest of the row starts the next one. One as wide as the
    // area still fits at the left edge, because bw is capped at area.width.
    if (static_cast<unsigned>(cx) + bw > right) {
      cx = area.x;
      cy = term::saturating_add(cy, 1);
    }
    // Buttons below the area are neither drawn nor given a click target.
    if (cy >= bottom) return;
    const bool focused = show_focus && i == focus_index;
    term::Style style;
    if (focused) {
      style = palette::highlight();
    } else if (primary_button(b.click)) {
      style = term::fg_bg(palette::kInk, palette::kGreen).add_modifier(term::modifier::kBold);
    } else {
      style = term::fg_bg(palette::kAccent, palette::kHeaderGround).add_modifier(term::modifier::kBold);
    }
    const std::string text = focused ? "[>" + b.label + "<]" : "[ " + b.label + " ]";
    const auto width = static_cast<std::uint16_t>(std::min<unsigned>(bw, 0xFFFFu - cx));
    buf.set_stringn(cx, cy, text, width, style);
    targets.push_back(ClickTarget::at(b.click, term::Rect{cx, cy, width, 1}));
    // Leaves one blank column: "Run" takes 7 columns, so the next button starts 8 further on.
    cx = term::saturating_add(term::saturating_add(cx, bw), 1);
  }
}

void draw_clickable_list(term::Buffer& buf, std::vector<ClickTarget>& targets, term::Rect area,
                         std::vector<ListEntry> entries, std::optional<std::size_t> selected) {
  if (area.width == 0 || area.height == 0) return;
  term::List list;
  std::vector<std::size_t> heights;
  std::vector<ClickData> clicks;
  list.items.reserve(entries.size());
  for (ListEntry& e : entries) {
    // An entry taller than the area could never be shown whole, so it is cut to the area's height
    // and its last visible line is given up for the notice.
    if (e.text.lines.size() > area.height) {
      e.text.lines.resize(area.height);
      e.text.lines.back() = term::Line("... (value continues)");
    }
    term::ListItem item(std::move(e.text));
    // heights, clicks and list.items are filled in step, so one index means the same entry in all
    // three; the height is read before the item is moved.
    heights.push_back(item.height());
    clicks.push_back(e.click);
    list.items.push_back(std::move(item));
  }
  list.highlight_symbol = "> ";
  list.highlight_style = palette::highlight();
  term::ListState state;
  state.selected = selected;
  list.render(area, buf, state);
  const std::uint16_t bottom = area.bottom();
  std::uint16_t row = area.y;
  const auto width = static_cast<std::uint16_t>(std::min<unsigned>(area.width, 0xFFFFu - area.x));
  // Starts from the offset in the state that render was given, so the targets have to be worked
  // out after the list is drawn.
  for (std::size_t i = state.offset; i < heights.size(); ++i) {
    // An entry without room for its full height gets no click target, and neither do those after
    // it.
    if (row >= bottom || static_cast<std::size_t>(bottom - row) < heights[i]) break;
    const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(heights[i], 0xFFFFu - row));
    targets.push_back(ClickTarget::at(clicks[i], term::Rect{area.x, row, width, h}));
    row = term::saturating_add(row, h);
  }
}

}  // namespace tessor_tui::main
