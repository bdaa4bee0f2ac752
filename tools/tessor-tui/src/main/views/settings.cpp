// The Settings view: the draft's whole TOML text in the editor, with line
// numbers, the cursor line highlighted and the terminal cursor placed.
#include <algorithm>

#include "base/text/utf8.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {

// Draws a row of buttons and the editor below it inside one panel, then turns the cursor's place
// in the text into a place on the screen. Scrolling has to come before the drawing, because the
// rows and the cursor both read top_line and left_column afterwards. Without a draft nothing is
// drawn, and an interior with no room leaves just the panel.
void draw_settings(term::Frame& frame, ControllerApp& app, term::Rect body) {
  if (!app.draft) return;
  term::Buffer& buf = frame.buffer();
  const term::Block block =
      panel_block(" Complete TOML \xC2\xB7 Ctrl+S save \xC2\xB7 F12 Save As \xC2\xB7 Esc overview ");
  block.render(body, buf);
  const term::Rect interior = block.inner(body);
  if (interior.empty()) return;
  draw_action_buttons(buf, app.click_targets, term::Rect{interior.x, interior.y, interior.width, 1},
                      {{"Ctrl+Z Undo", ClickData::press(term::Key::character(U'z', term::key_mod::kControl))},
                       {"Ctrl+Y Redo", ClickData::press(term::Key::character(U'y', term::key_mod::kControl))},
                       {"Ctrl+U Discard", ClickData::press(term::Key::character(U'u', term::key_mod::kControl))}});
  // The interior is not empty here, so taking one row off cannot wrap; a single row leaves an
  // editor of height 0.
  const term::Rect area{interior.x, term::saturating_add(interior.y, 1), interior.width,
                        static_cast<std::uint16_t>(interior.height - 1)};
  const std::size_t w = area.width;
  const std::size_t h = area.height;
  // Seven columns are kept free left of the text. The cursor's x adds the same 7, so both must
  // change together.
  const std::size_t text_width = w > 7 ? w - 7 : 0;
  editor::TextEditor& ed = app.draft->editor;
  editor::editor_scroll_to_cursor(ed, text_width, h);

  // The numbered lines; each row's ground spans the whole editor width.
  std::uint16_t y = area.y;
  for (const term::Line& line :
       config_text_rows(ed.lines, ed.top_line, h, ed.cursor_line, ed.left_column, text_width)) {
    buf.set_style(term::Rect{area.x, y, area.width, 1}, line.style);
    buf.set_line(area.x, y, line, area.width);
    ++y;
  }
  app.click_targets.push_back(ClickTarget::at(ClickData::of(click_kind::kEditorCaret), area));

  const std::u32string& cursor_line = ed.lines[ed.cursor_line];
  const std::size_t prefix = editor::editor_display_column(cursor_line, ed.cursor_column);
  const std::size_t shown = prefix > ed.left_column ? prefix - ed.left_column : 0;
  // With w 80, left_column 10 and a prefix of 25, the cursor lands at area.x + 22. The cap of 72
  // stops it at area.x + 79, the last column.
  const std::size_t max_x = w > 8 ? w - 8 : 0;
  const auto cx = static_cast<std::uint16_t>(area.x + 7 + std::min(max_x, shown));
  const auto cy = static_cast<std::uint16_t>(area.y + (ed.cursor_line - ed.top_line));
  frame.set_cursor_position(term::Position{cx, cy});
}

}  // namespace tessor_tui::main
