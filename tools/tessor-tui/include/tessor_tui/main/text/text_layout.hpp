// Fitting text to a column budget, and the two drawers that leave clickable
// traces: a flowing row of bracketed buttons and a selectable list. Widths
// are terminal display columns per extended grapheme cluster.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/main/text/click.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/text.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

// Hard wrap at `width` columns, without looking for word boundaries:
// - width 0 gives no lines; the text is split at "\n" (a "\r" before it goes
//   with it; a final "\n" starts no further line; "" gives no lines);
// - each cluster (a tab alone becomes four spaces) goes on the current line
//   unless the line is not empty and the cluster would overflow it, which
//   starts a new line; a cluster wider than the width stands alone;
// - every input line gives at least one output line.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// One line that keeps the end of the text: control characters removed (below
// 32 except tab and newline, and 127 to 159), each newline shown as "↵" and
// each tab as a blank; when wider than `width`, "…" followed by the longest
// run of final clusters that fits beside it ("" for width 0).
std::string one_line_preview(std::string_view text, std::size_t width);

// The text cut to `width` columns keeping its start: when wider, the
// longest run of first clusters that fits before a final "…" ("" for
// width 0).
std::string clip_with_ellipsis(std::string_view text, std::size_t width);

// Draws `p` into `area`. When its text needs more rows than the area has,
// the last row ends in "…": after its last character, or in its last
// column when the row is full, so a cut sentence never reads as whole.
void render_cut_paragraph(term::Buffer& buf, term::Rect area, const term::Paragraph& p);

// "Up/Down or wheel scroll · Home/End jump · Shift+drag selects text"
std::string scroll_hint_text();

// The n-th string of the list, or none past its end; the list is consumed.
std::optional<std::string> take_line(std::vector<std::string> lines, std::size_t n);

struct ActionButton {
  std::string label;
  ClickData click;
};

// A flowing row of buttons "[ label ]" (focused: "[>label<]"), each
// label-width + 4 columns (at most the area's width) with one blank column
// between them; a button that does not fit on the row goes to the next one,
// and buttons below the area are neither drawn nor recorded. Colours:
// focused ink on accent, bold and underlined; a synthetic Enter or F7 ink on
// green, bold; others accent on header ground, bold. Each drawn button
// appends its click target.
void draw_action_buttons(term::Buffer& buf, std::vector<ClickTarget>& targets, term::Rect area,
                         const std::vector<ActionButton>& buttons, bool show_focus = false,
                         std::size_t focus_index = 0);

struct ListEntry {
  term::Text text;
  ClickData click;
};

// A selectable list: the selected entry in ink on accent (bold, underlined)
// after the symbol "> ", every row indented by it when an entry is
// selected; the list starts at its first entry and scrolls just far enough
// that the selected one shows. An entry taller than the area keeps its first
// rows, the last of them replaced by "... (value continues)". One target per
// entry shown whole.
void draw_clickable_list(term::Buffer& buf, std::vector<ClickTarget>& targets, term::Rect area,
                         std::vector<ListEntry> entries, std::optional<std::size_t> selected);

}  // namespace tessor_tui::main
