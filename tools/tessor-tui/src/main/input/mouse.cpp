// Mouse and paste input: clicks on the targets the last frame recorded, the
// wheel as Up and Down, and pasted text (or dropped file paths).
#include <algorithm>

#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/text/widgets.hpp"

namespace tessor_tui::main {

using term::Key;
using term::KeyCode;

void handle_mouse_event(ControllerApp& app, const term::Mouse& mouse) {
  if (mouse.kind == term::MouseKind::ScrollUp || mouse.kind == term::MouseKind::ScrollDown) {
    handle_key_event(app, Key::of(mouse.kind == term::MouseKind::ScrollUp ? KeyCode::Up : KeyCode::Down));
    return;
  }
  if (mouse.kind != term::MouseKind::Down || mouse.button != term::MouseButton::Left) return;
  const term::Position at{mouse.column, mouse.row};
  const auto hit = std::find_if(app.click_targets.rbegin(), app.click_targets.rend(),
                                [&](const ClickTarget& t) { return t.rect().contains(at); });
  if (hit == app.click_targets.rend()) return;
  const ClickTarget target = *hit;
  app.click_targets.clear();
  switch (target.kind) {
    case click_kind::kKey: {
      Key k = target.key;
      k.modifiers = target.param;
      handle_key_event(app, k);
      break;
    }
    case click_kind::kView:
      if (app.overlay) close_overlay(app);
      switch_view_for_target(app, static_cast<ControllerView>(target.value));
      break;
    case click_kind::kQuit:
      request_quit(app);
      break;
    case click_kind::kHomeTask:
    case click_kind::kOverviewAction:
      app.selected_row = static_cast<std::size_t>(target.value);
      break;
    case click_kind::kDetails:
    case click_kind::kBannerDetails:
      app.services.open_details_overlay(app);
      break;
    case click_kind::kNodes:
      open_nodes_overlay(app);
      break;
    case click_kind::kEditorCaret:
      if (app.draft && !app.overlay) {
        editor::TextEditor& ed = app.draft->editor;
        const std::size_t line = ed.top_line + (at.y - target.y);
        if (line < ed.lines.size()) {
          ed.cursor_line = line;
          const std::size_t col = at.x >= target.x + 7 ? at.x - target.x - 7 : 0;
          ed.cursor_column = editor::editor_column_at(ed.lines[line], ed.left_column + col);
          editor::editor_clamp_cursor(ed);
        }
      }
      break;
    default:
      break;
  }
}

void handle_paste_event(ControllerApp& app, const std::string& text) {
  if (app.overlay) {
    if (auto* prompt = std::get_if<overlay::PathPrompt>(&*app.overlay)) {
      for (char c : strip_control_chars(text)) {
        if (c != '\n' && c != '\t') prompt->text += c;
      }
    }
    return;
  }
  if (app.view == ControllerView::Settings && app.draft && app.frame_fits) {
    editor::editor_insert_text(app.draft->editor, std::string_view(text));
  }
}

}  // namespace tessor_tui::main
