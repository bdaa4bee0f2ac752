// Keys, clicks and pastes of the main screen and of the small dialogs.
#include "tessor_tui/main/input/input.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/text/summary.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {

namespace {

using term::Key;
using term::KeyCode;

bool is_char(const Key& k, char32_t c) noexcept { return k.code == KeyCode::Char && k.ch == c; }
bool ctrl(const Key& k) noexcept { return (k.modifiers & term::key_mod::kControl) != 0; }
bool is_ctrl_char(const Key& k, char32_t lower) noexcept {
  return ctrl(k) && k.code == KeyCode::Char && (k.ch == lower || k.ch == lower - 32);
}

bool overlay_is(const ControllerApp& app, OverlayKind k) { return is_overlay(app.overlay, k); }

void toggle_help(ControllerApp& app) {
  if (overlay_is(app, OverlayKind::Help)) {
    close_overlay(app);
  } else {
    open_overlay(app, overlay::Help{});
  }
}

void open_path_prompt(ControllerApp& app, std::string label, std::string text) {
  app.overlay = overlay::PathPrompt{std::move(text), std::move(label)};
}

void open_nodes(ControllerApp& app) {
  target_picker_hint(app.node_notice, app.node_store);
  app.overlay = overlay::Nodes{};
}

void scroll_help(overlay::Help& h, const Key& k) {
  const std::uint16_t page = std::max<std::uint16_t>(h.page_height, 1);
  switch (k.code) {
    case KeyCode::Up:
      h.scroll = static_cast<std::uint16_t>(h.scroll > 0 ? h.scroll - 1 : 0);
      break;
    case KeyCode::Down:
      h.scroll = std::min<std::uint16_t>(static_cast<std::uint16_t>(h.scroll + 1), h.max_scroll);
      break;
    case KeyCode::PageUp:
      h.scroll = static_cast<std::uint16_t>(h.scroll > page ? h.scroll - page : 0);
      break;
    case KeyCode::PageDown:
      h.scroll = static_cast<std::uint16_t>(std::min<unsigned>(h.scroll + page, h.max_scroll));
      break;
    case KeyCode::Home:
      h.scroll = 0;
      break;
    case KeyCode::End:
      h.scroll = h.max_scroll;
      break;
    default:
      break;
  }
}

// The overlay, taken out of its slot, handles one key; whatever it leaves in
// the slot afterwards stays open.
void handle_overlay_key(ControllerApp& app, ControllerOverlay o, const Key& key) {
  const bool esc = key.code == KeyCode::Esc;
  const bool yes = is_char(key, U'y') || is_char(key, U'Y');
  const bool no = is_char(key, U'n') || is_char(key, U'N');
  if (auto* help = std::get_if<overlay::Help>(&o)) {
    if (esc) return close_overlay(app);
    scroll_help(*help, key);
  } else if (std::holds_alternative<overlay::StopRun>(o)) {
    if (esc || no) return close_overlay(app);
    if (yes) {
      close_overlay(app);
      if (app.services.stop_local_job && app.local_command) {
        const auto err = app.services.stop_local_job(app);
        app.message = err ? "Could not stop this run: " + *err : stop_state_text(*app.local_command);
      }
      return;
    }
  } else if (std::holds_alternative<overlay::QuitConfirm>(o)) {
    if (esc || no) {
      app.quit_when_stopped = false;
      return close_overlay(app);
    }
    if (is_char(key, U's') || is_char(key, U'S')) {
      save_draft(app);
      return close_overlay(app);
    }
    if (yes) {
      // With a running command the dialog stays open: it shows the stopping
      // text until the worker has ended, and Y again forces the stop.
      if (local_command_running(app) && app.services.stop_local_job) {
        if (auto err = app.services.stop_local_job(app)) {
          app.message = "Could not stop this run: " + *err + ". The workspace remains open.";
        } else {
          app.message = stop_state_text(*app.local_command) + " Closing after worker termination is confirmed.";
          app.quit_when_stopped = true;
        }
        app.overlay = std::move(o);
      } else {
        close_overlay(app);
        app.quit_requested = true;
      }
      return;
    }
  } else if (auto* details = std::get_if<overlay::CommandDetails>(&o)) {
    if (esc) return close_overlay(app);
    if (key.code == KeyCode::Up || key.code == KeyCode::PageUp)
      details->scroll -= std::min<std::uint64_t>(details->scroll, 10);
    if (key.code == KeyCode::Down || key.code == KeyCode::PageDown) details->scroll += 10;
    if (key.code == KeyCode::Home) details->scroll = 0;
    if (key.code == KeyCode::End) details->scroll = UINT64_MAX;
  } else if (auto* prompt = std::get_if<overlay::PathPrompt>(&o)) {
    if (esc) return close_overlay(app);
    if (key.code == KeyCode::Enter) {
      std::string text = prompt->text;
      const std::string label = prompt->label;
      close_overlay(app);
      if (label == "Configuration path") open_configuration_file(app, std::move(text));
      return;
    }
    if (key.code == KeyCode::Backspace && !prompt->text.empty()) {
      const auto starts = term::unicode::graphemes(prompt->text);
      prompt->text.resize(starts.back().offset);
    } else if (key.code == KeyCode::Char && !ctrl(key) && !term::unicode::is_control(key.ch)) {
      base::utf8::append(prompt->text, key.ch);
    } else if (is_ctrl_char(key, U'u')) {
      prompt->text.clear();
    }
  } else if (esc) {
    return close_overlay(app);
  }
  if (!app.overlay) app.overlay = std::move(o);
}

editor::Key editor_key(const Key& k) {
  switch (k.code) {
    case KeyCode::Char:
      return {editor::KeyCode::Char, k.ch};
    case KeyCode::Backspace:
      return {editor::KeyCode::Backspace, 0};
    case KeyCode::Enter:
      return {editor::KeyCode::Enter, 0};
    case KeyCode::Left:
      return {editor::KeyCode::Left, 0};
    case KeyCode::Right:
      return {editor::KeyCode::Right, 0};
    case KeyCode::Up:
      return {editor::KeyCode::Up, 0};
    case KeyCode::Down:
      return {editor::KeyCode::Down, 0};
    case KeyCode::Home:
      return {editor::KeyCode::Home, 0};
    case KeyCode::End:
      return {editor::KeyCode::End, 0};
    case KeyCode::PageUp:
      return {editor::KeyCode::PageUp, 0};
    case KeyCode::PageDown:
      return {editor::KeyCode::PageDown, 0};
    case KeyCode::Tab:
      return {editor::KeyCode::Tab, 0};
    case KeyCode::Delete:
      return {editor::KeyCode::Delete, 0};
    default:
      return {editor::KeyCode::Other, 0};
  }
}

// Esc on the main screen.
void go_back(ControllerApp& app) {
  if (auto g = std::exchange(app.suspended_guide, std::nullopt)) {
    app.overlay = overlay::Guide{std::move(*g)};
  } else if (auto c = std::exchange(app.suspended_case_browser, std::nullopt)) {
    app.overlay = overlay::CaseBrowser{std::move(*c)};
  } else if (!app.paused_guides.empty()) {
    app.overlay = overlay::Guide{std::move(app.paused_guides.back())};
    app.paused_guides.pop_back();
  } else {
    app.view = app.draft ? ControllerView::Overview : ControllerView::Home;
  }
}

void settings_key(ControllerApp& app, const Key& key) {
  if (key.code == KeyCode::Esc) return go_back(app);
  if (!app.draft) return;
  editor::TextEditor& ed = app.draft->editor;
  if (!ctrl(key)) {
    if (key.code == KeyCode::F) return;
    editor::editor_handle_key(ed, editor_key(key));
    return;
  }
  if (is_ctrl_char(key, U'u')) {
    app.message = editor::editor_revert(ed) ? "Restored the saved configuration. Ctrl+Z can undo this discard."
                                            : "The draft already matches the saved configuration.";
  } else if (is_ctrl_char(key, U'y')) {
    app.message = editor::editor_redo(ed) ? "Redid the draft edit." : "No draft edit to redo.";
  } else if (is_ctrl_char(key, U'z')) {
    app.message = editor::editor_undo(ed) ? "Undid the last draft edit." : "No earlier draft edit to undo.";
  }
}

void main_screen_key(ControllerApp& app, const Key& key) {
  if (is_char(key, U'g')) return open_path_prompt(app, "Geography folder", base::fs::display_path(app.geog_root));
  if (key.code == KeyCode::F) return;
  if (key.code == KeyCode::Esc) return go_back(app);
  if (key.code == KeyCode::Char) {
    switch (key.ch) {
      case U'e':
      case U'f':
        return switch_view_for_target(app, ControllerView::Settings);
      case U'v':
        return switch_view_for_target(app, ControllerView::Overview);
      case U'l':
        return switch_view_for_target(app, ControllerView::Logs);
      case U'h':
        app.view = ControllerView::Home;
        app.selected_row = 0;
        return;
      default:
        break;
    }
  }
  const bool plain = !ctrl(key);
  switch (app.view) {
    case ControllerView::Home:
      if (key.code == KeyCode::Up) app.selected_row = app.selected_row > 0 ? app.selected_row - 1 : 0;
      if (key.code == KeyCode::Down) app.selected_row = std::min<std::size_t>(app.selected_row + 1, 4);
      if (is_char(key, U'o') && plain) app.overlay = overlay::OpenOrContinue{0, false};
      if (is_char(key, U'c') && plain) app.overlay = overlay::OpenOrContinue{0, true};
      if (is_char(key, U'q')) request_quit(app);
      break;
    case ControllerView::Overview:
      if (key.code == KeyCode::Up) app.selected_row = app.selected_row > 0 ? app.selected_row - 1 : 0;
      if (key.code == KeyCode::Down) app.selected_row = std::min<std::size_t>(app.selected_row + 1, 4);
      if (key.code == KeyCode::Tab) app.view = ControllerView::Logs;
      if (is_char(key, U'o')) open_path_prompt(app, "Configuration path", "");
      if (is_char(key, U'q')) request_quit(app);
      if (is_char(key, U'x') && local_command_running(app)) open_overlay(app, overlay::StopRun{});
      break;
    case ControllerView::Logs:
      if (key.code == KeyCode::Up || key.code == KeyCode::PageUp) app.log_scroll += 10;
      if (key.code == KeyCode::Down || key.code == KeyCode::PageDown) {
        app.log_scroll -= std::min<std::size_t>(app.log_scroll, 10);
      }
      if (key.code == KeyCode::End) app.log_scroll = 0;
      if (key.code == KeyCode::Tab) app.view = ControllerView::Overview;
      if (is_char(key, U'q')) request_quit(app);
      if (is_char(key, U'x') && local_command_running(app)) open_overlay(app, overlay::StopRun{});
      break;
    case ControllerView::Settings:
      break;
  }
}

}  // namespace

void open_overlay(ControllerApp& app, ControllerOverlay o) {
  if (app.overlay) app.overlay_stack.push_back(std::move(*app.overlay));
  app.overlay = std::move(o);
}

void close_overlay(ControllerApp& app) {
  app.overlay.reset();
  if (!app.overlay_stack.empty()) {
    app.overlay = std::move(app.overlay_stack.back());
    app.overlay_stack.pop_back();
  }
}

void request_quit(ControllerApp& app) {
  if (app.desktop_console) {
    app.quit_requested = true;
    return;
  }
  if (overlay_is(app, OverlayKind::QuitConfirm)) return;
  if (!local_command_running(app) && !app.overlay && !(app.draft && app.draft->dirty()) && app.paused_guides.empty()) {
    app.quit_requested = true;
    return;
  }
  open_overlay(app, overlay::QuitConfirm{});
}

void target_picker_hint(NodeNotice& notice, const NodeStore& store) {
  notice.hint = store.profiles.empty()
                    ? "No Linux nodes are saved. N adds a connection using your existing SSH access. L uses Local "
                      "computer."
                    : "Enter uses the highlighted target. L uses Local computer. Delete reviews removal of a saved "
                      "connection; remote jobs are unaffected.";
}

void switch_view_for_target(ControllerApp& app, ControllerView view) {
  const NodeProfile* node = active_node_profile(app.node_store);
  if (view == ControllerView::Overview && node) return open_nodes(app);
  if (view == ControllerView::Logs && node) {
    app.overlay = overlay::Nodes{};
    if (node->last_job) return;
    app.services.start_node_request(app, NodeRequest{NodeRequestVerb::List, std::nullopt, false});
    return;
  }
  if (view == ControllerView::Logs) {
    app.view = ControllerView::Logs;
    return;
  }
  if ((view == ControllerView::Overview || view == ControllerView::Settings) && !app.draft) {
    app.message = "Create or open a configuration first: choose New forecast or Open existing on Home.";
    app.view = ControllerView::Home;
    app.selected_row = 0;
    return;
  }
  app.view = view;
  if (view == ControllerView::Home) app.selected_row = 0;
  if (view == ControllerView::Overview) app.selected_row = 1;
}

void handle_key_event(ControllerApp& app, const Key& key_in) {
  // 1. Releases do nothing.
  if (key_in.kind == term::KeyKind::Release) return;
  Key key = key_in;
  // 2. Help.
  const bool question = is_char(key, U'?');
  if ((key.code == KeyCode::F && key.f == 1) || question) {
    if (!(question && !app.overlay && app.view == ControllerView::Settings)) return toggle_help(app);
  }
  // 3. Stop and quit.
  if (is_ctrl_char(key, U'c')) {
    if (local_command_running(app)) {
      if (!overlay_is(app, OverlayKind::StopRun)) open_overlay(app, overlay::StopRun{});
      return;
    }
    return request_quit(app);
  }
  if (is_ctrl_char(key, U'q')) return request_quit(app);
  // 4. A terminal too small for anything but the confirmations.
  if (!app.frame_fits) {
    const bool small_dialog = overlay_is(app, OverlayKind::StopRun) || overlay_is(app, OverlayKind::QuitConfirm) ||
                              overlay_is(app, OverlayKind::Help);
    const bool answer = key.code == KeyCode::Esc || is_char(key, U'y') || is_char(key, U'Y') || is_char(key, U'n') ||
                        is_char(key, U'N');
    if (!(small_dialog && answer)) return;
  }
  // 6. The open overlay takes the key.
  if (app.overlay) {
    ControllerOverlay o = std::move(*app.overlay);
    app.overlay.reset();
    return handle_overlay_key(app, std::move(o), key);
  }
  // 7. Letters fold to lower case outside Settings.
  if (app.view != ControllerView::Settings && key.code == KeyCode::Char && key.ch >= U'A' && key.ch <= U'Z') {
    key.ch = key.ch - U'A' + U'a';
  }
  // 8. Undo and redo in Overview.
  if (app.view == ControllerView::Overview && (is_ctrl_char(key, U'z') || is_ctrl_char(key, U'y'))) {
    if (!app.draft) return;
    const bool undo = is_ctrl_char(key, U'z');
    const bool done = undo ? editor::editor_undo(app.draft->editor) : editor::editor_redo(app.draft->editor);
    app.message = done ? (undo ? "Undid the last draft edit." : "Redid the draft edit.") : "No draft edit to restore.";
    return;
  }
  // 9. The Nodes screen.
  if (is_ctrl_char(key, U'r') || (app.view != ControllerView::Settings && is_char(key, U'r'))) return open_nodes(app);
  // 10. Control keys of every view.
  if (is_ctrl_char(key, U'l')) return app.services.open_details_overlay(app);
  if (is_ctrl_char(key, U's') && (key.modifiers & term::key_mod::kShift) == 0) return save_draft(app);
  if (ctrl(key) && is_char(key, U'o')) return open_path_prompt(app, "Configuration path", "");
  if (is_ctrl_char(key, U'g')) return open_path_prompt(app, "Geography folder", base::fs::display_path(app.geog_root));
  // 11. The raw-log toggle.
  if (app.view == ControllerView::Logs && is_char(key, U'g') && !ctrl(key) && local_job_has_progress(app)) {
    app.logs_raw = !app.logs_raw;
    app.log_scroll = 0;
    return;
  }
  // 12. The editor has the keyboard in Settings.
  if (app.view == ControllerView::Settings) return settings_key(app, key);
  // 13. Home, Overview and Logs.
  main_screen_key(app, key);
}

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
      open_nodes(app);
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
