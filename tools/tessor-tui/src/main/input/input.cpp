// Keyboard input of the controller: the global keys, the small-terminal
// filter, the recovery keys, the hand-over to the open overlay, and the keys
// of the main screen's views.
#include "tessor_tui/main/input/input.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/services/desktop_services.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/input/keys.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/main/views/views.hpp"

namespace tessor_tui::main {

namespace {

using term::Key;
using term::KeyCode;

bool overlay_is(const ControllerApp& app, OverlayKind k) { return is_overlay(app.overlay, k); }

// Acts on Help alone: with another overlay open the request goes to open_overlay rather than
// closing that one.
void toggle_help(ControllerApp& app) {
  if (overlay_is(app, OverlayKind::Help)) {
    close_overlay(app);
  } else {
    open_overlay(app, overlay::Help{});
  }
}

void open_geography_prompt(ControllerApp& app) {
  open_path_prompt(app, "Geography folder", base::fs::display_path(app.geog_root));
}

// Translates the terminal's key into the editor's own type. Only Char carries a character; a key
// without a counterpart becomes Other. Modifiers are dropped, which is why settings_key sends only
// keys without Ctrl through here.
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

// Esc on the main screen: a suspended guide first, then a kept case
// browser, then the last paused guide, else the Overview (or Home without
// a draft).
void go_back(ControllerApp& app) {
  // exchange empties the slot as it takes the value, so the next Esc does not bring the same guide
  // back. The branches are exclusive: a suspended case browser stays in its slot while a guide is
  // restored and is reached by a later Esc.
  if (auto g = std::exchange(app.suspended_guide, std::nullopt)) {
    app.overlay = overlay::Guide{std::move(*g)};
  } else if (auto c = std::exchange(app.suspended_case_browser, std::nullopt)) {
    app.overlay = overlay::CaseBrowser{std::move(*c)};
  } else if (!app.paused_guides.empty()) {
    // The list works as a stack, with the guide paused last coming back first. It is moved out
    // before its empty shell is popped.
    app.overlay = overlay::Guide{std::move(app.paused_guides.back())};
    app.paused_guides.pop_back();
  } else {
    app.view = app.draft ? ControllerView::Overview : ControllerView::Home;
  }
}

// F2 to F12 of the main screen and the editor. True when the key is one.
bool function_key(ControllerApp& app, const Key& key) {
  // True means the key is used up and the caller must stop. F1 is outside the range because
  // handle_key_event takes it earlier.
  if (key.code != KeyCode::F || key.f < 2 || key.f > 12) return false;
  switch (key.f) {
    case 2:
      open_file_browser(app, app.working_dir);
      break;
    case 3:
      open_path_prompt(app, "Output folder", base::fs::display_path(app.output_dir));
      break;
    case 4:
      open_path_prompt(app, "Prepared folder", base::fs::display_path(app.prepared_dir));
      break;
    case 5:
      run_overview_action(app, OverviewAction::CheckConfiguration);
      break;
    case 6:
      run_overview_action(app, OverviewAction::ReviewPlan);
      break;
    case 7:
      // F7 and F8 pass through a review step, unlike the checks on F5, F6 and F10, which go
      // straight to run_overview_action.
      review_prepare_and_run(app, OverviewAction::PrepareAndRun);
      break;
    case 8:
      review_prepare_and_run(app, OverviewAction::RunPrepared);
      break;
    case 9:
      open_path_prompt(app, "Python executable", base::fs::display_path(app.python));
      break;
    case 10:
      run_overview_action(app, OverviewAction::CheckInstallation);
      break;
    case 11:
      open_geography_prompt(app);
      break;
    default:
      // The range test at the top leaves only F12 for this case.
      prompt_save_draft_as(app);
      break;
  }
  return true;
}

// x on Overview and Logs: the remote job's stop page when a node is the
// target, the stop confirmation of a running local command otherwise.
void stop_key(ControllerApp& app) {
  if (const NodeProfile* node = active_node_profile(app.node_store)) {
    app.overlay = overlay::Nodes{};
    // With a known job the overlay is pointed at its stop page; without one it opens with a hint,
    // so the key does not end in silence.
    if (node->last_job) {
      app.node_notice.page = NodePage::StopJob;
      app.node_notice.page_job = *node->last_job;
    } else {
      app.node_notice.hint = "Choose a job from the node's Jobs list first.";
    }
    return;
  }
  // With no node and no running command, x does nothing.
  if (local_command_running(app)) open_overlay(app, overlay::StopRun{});
}

void run_overview_row(ControllerApp& app) {
  // A row without an action is ignored. The two actions that start a run take the same review path
  // as F7 and F8, so Enter cannot bypass it.
  const auto action = overview_action_at(app.selected_row);
  if (!action) return;
  if (*action == OverviewAction::PrepareAndRun || *action == OverviewAction::RunPrepared) {
    review_prepare_and_run(app, *action);
  } else {
    run_overview_action(app, *action);
  }
}

void settings_key(ControllerApp& app, const Key& key) {
  // Function keys and Esc are taken before the draft is looked at, so they work in Settings even
  // when nothing is open.
  if (function_key(app, key)) return;
  if (key.code == KeyCode::Esc) return go_back(app);
  if (!app.draft) return;
  editor::TextEditor& ed = app.draft->editor;
  // Everything without Ctrl goes to the editor as input. Of the Ctrl keys only U, Y and Z act
  // here, and other combinations are dropped instead of being typed into the text.
  if (!key_has_ctrl(key)) {
    editor::editor_handle_key(ed, editor_key(key));
  } else if (key_is_ctrl_letter(key, U'u')) {
    app.message = editor::editor_revert(ed) ? "Restored the saved configuration. Ctrl+Z can undo this discard."
                                            : "The draft already matches the saved configuration.";
  } else if (key_is_ctrl_letter(key, U'y')) {
    app.message = editor::editor_redo(ed) ? "Redid the draft edit." : "No draft edit to redo.";
  } else if (key_is_ctrl_letter(key, U'z')) {
    app.message = editor::editor_undo(ed) ? "Undid the last draft edit." : "No earlier draft edit to undo.";
  }
}

// Up and Down move the Home menu's or the Overview list's row within 0 to 4.
bool move_selected_row(ControllerApp& app, const Key& key) {
  // Up on row 0 and Down on row 4 leave the row unchanged but still return true, so the caller
  // does not try the key for anything else.
  if (key.code == KeyCode::Up) {
    app.selected_row = app.selected_row > 0 ? app.selected_row - 1 : 0;
  } else if (key.code == KeyCode::Down) {
    app.selected_row = std::min<std::size_t>(app.selected_row + 1, 4);
  } else {
    return false;
  }
  return true;
}

void home_key(ControllerApp& app, const Key& key) {
  // Movement goes first because it is shared with Overview; both screens use the same
  // selected_row.
  if (move_selected_row(app, key)) return;
  switch (key.code) {
    case KeyCode::Enter:
      return activate_home_row(app);
    case KeyCode::Char:
      break;
    default:
      return;
  }
  // Reached for Char keys only, whose letters handle_key_event has already folded to lower case.
  // The letters must not clash with those main_screen_key takes before it calls this.
  switch (key.ch) {
    case U'c':
      // c and o open the same overlay and differ in its second value.
      app.overlay = overlay::OpenOrContinue{0, true};
      break;
    case U'o':
      app.overlay = overlay::OpenOrContinue{0, false};
      break;
    case U'n':
      open_mode_browser(app);
      break;
    case U'q':
      request_quit(app);
      break;
    case U's':
      start_local_command(app, "sources", {});
      break;
    case U'p':
      start_local_command(app, "run-plan", {"--physics-profiles"});
      break;
    case U't':
      open_setup_guide(app, 2, std::nullopt, std::nullopt);
      break;
    default:
      break;
  }
}

void overview_key(ControllerApp& app, const Key& key) {
  // As in home_key, rows move first. Tab leads from here to Logs, and logs_key leads back.
  if (move_selected_row(app, key)) return;
  switch (key.code) {
    case KeyCode::Enter:
      return run_overview_row(app);
    case KeyCode::Tab:
      app.view = ControllerView::Logs;
      return;
    default:
      break;
  }
  // The three tests need no else, since a key matches at most one of these letters.
  if (key_is_char(key, U'o')) open_path_prompt(app, "Configuration path", "");
  if (key_is_char(key, U'q')) request_quit(app);
  if (key_is_char(key, U'x')) stop_key(app);
}

void logs_key(ControllerApp& app, const Key& key) {
  switch (key.code) {
    case KeyCode::Up:
    case KeyCode::PageUp:
      // The offset counts back from the newest output: Up and PageUp raise it by 10, and 0, which
      // End sets, is the tail of the log.
      app.log_scroll += 10;
      return;
    case KeyCode::Down:
    case KeyCode::PageDown:
      // Subtracting at most the current value stops at 0: an offset of 4 becomes 0 rather than
      // wrapping round to a huge number.
      app.log_scroll -= std::min<std::size_t>(app.log_scroll, 10);
      return;
    case KeyCode::End:
      app.log_scroll = 0;
      return;
    case KeyCode::Tab:
      app.view = ControllerView::Overview;
      return;
    default:
      break;
  }
  if (key_is_char(key, U'y')) {
    const std::string text = command_output_text(app);
    const auto copied = copy_to_clipboard(text);
    // The failure text points to O because the key below opens the same text outside the app,
    // without the clipboard.
    app.message = copied ? fmt::format("Copied logs ({} bytes). Paste into another app.", text.size())
                         : fmt::format("Copy failed: {}. O opens a plain-text log.", copied.error());
  }
  if (key_is_char(key, U'o')) app.message = open_log_in_notepad(command_output_text(app), app.output_dir);
  if (key_is_char(key, U'q')) request_quit(app);
  if (key_is_char(key, U'x')) stop_key(app);
}

void main_screen_key(ControllerApp& app, const Key& key) {
  // In Logs, a plain g gets this far only when the raw-log toggle in handle_key_event did not take
  // it.
  if (key_is_char(key, U'g')) return open_geography_prompt(app);
  if (function_key(app, key)) return;
  if (key.code == KeyCode::Esc) return go_back(app);
  // These letters mean the same in Home, Overview and Logs and are taken before the view's own
  // keys. A new letter here would hide one of the same name in home_key, overview_key or logs_key.
  if (key.code == KeyCode::Char) {
    switch (key.ch) {
      case U'e':
      case U'f':
        return switch_view_for_target(app, ControllerView::Settings);
      case U'v':
        return switch_view_for_target(app, ControllerView::Overview);
      case U'l':
        return switch_view_for_target(app, ControllerView::Logs);
      case U'i':
        return open_initial_state_editor(app);
      case U'w':
        return open_mode_browser(app);
      case U'k':
        return open_case_browser(app, std::nullopt);
      case U'h':
        app.view = ControllerView::Home;
        // The row is shared between the screens, so Home starts at its top instead of at the row
        // last used in Overview.
        app.selected_row = 0;
        return;
      default:
        break;
    }
  }
  switch (app.view) {
    case ControllerView::Home:
      return home_key(app, key);
    case ControllerView::Overview:
      return overview_key(app, key);
    case ControllerView::Logs:
      return logs_key(app, key);
    // handle_key_event sends Settings keys to settings_key before this function is called; the
    // case completes the switch.
    case ControllerView::Settings:
      return;
  }
}

// Help is included so that it can be closed in a small terminal. Without one of these three
// overlays no key counts as an answer, which is what pauses editing there.
bool is_small_dialog_answer(const ControllerApp& app, const Key& key) {
  const bool small_dialog = overlay_is(app, OverlayKind::StopRun) || overlay_is(app, OverlayKind::QuitConfirm) ||
                            overlay_is(app, OverlayKind::Help);
  return small_dialog && (key.code == KeyCode::Esc || key_is_either(key, U'Y', U'y') || key_is_either(key, U'N', U'n'));
}

}  // namespace

// The steps run in order and the first one that takes the key ends the handling, so the order is
// the priority. Help, stop and quit stand before the size test and therefore work at any size. The
// overlay stands before the view keys, so these do not act behind an open dialog.
void handle_key_event(ControllerApp& app, const Key& key_in) {
  // 1. Releases do nothing.
  if (key_in.kind == term::KeyKind::Release) return;
  // A copy, because step 7 may change the letter.
  Key key = key_in;
  const bool settings = app.view == ControllerView::Settings;

  // 2. Help: F1 always; ? (also with Ctrl) unless the editor has the
  // keyboard (Settings, no overlay).
  if (key_is_function(key, 1)) return toggle_help(app);
  // In the editor a question mark is text, so there only F1 opens Help.
  if (key_is_char(key, U'?') && (app.overlay || !settings)) return toggle_help(app);

  // 3. Stop and quit.
  if (key_is_ctrl_letter(key, U'c')) {
    // With nothing running, Ctrl+C asks to quit. With a running command it opens the stop
    // confirmation, and pressing it again while that is open does nothing, so a repeated Ctrl+C
    // does not count as the answer.
    if (!local_command_running(app)) return request_quit(app);
    if (!overlay_is(app, OverlayKind::StopRun)) open_overlay(app, overlay::StopRun{});
    return;
  }
  if (key_is_ctrl_letter(key, U'q')) return request_quit(app);

  // 4. A terminal too small for the frame takes only the answers of the
  // confirmations and of Help.
  if (!app.frame_fits && !is_small_dialog_answer(app, key)) return;

  // 5. Recovery after a memory refusal.
  if (key_has_ctrl(key) && (key_is_either(key, U'F', U'f') || key_is_either(key, U'T', U't')) &&
      (!app.overlay || overlay_is(app, OverlayKind::CommandDetails)) && fit_recovery_offered(app)) {
    // The outer test let only F and T through, so whatever is not F is T. Both cases of the letter
    // are tested because folding comes later.
    if (key_is_either(key, U'F', U'f')) return fit_configuration_to_gpu(app);
    return review_tile_streaming(app);
  }

  // 6. The open overlay takes the key.
  if (app.overlay) {
    // The overlay is moved out and the slot cleared before the handler runs. The handler owns it
    // from here: app.overlay stays empty, and the dialog closed, unless the handler stores this
    // overlay or another one. The reset is needed because a moved-from optional still counts as
    // filled.
    ControllerOverlay o = std::move(*app.overlay);
    app.overlay.reset();
    return handle_overlay_key(app, std::move(o), key);
  }

  // 7. Outside Settings letters fold to lower case.
  if (!settings && key.code == KeyCode::Char && key.ch >= U'A' && key.ch <= U'Z') key.ch = key.ch - U'A' + U'a';
  const bool ctrl = key_has_ctrl(key);

  // 8. Undo and redo of the draft in Overview.
  if (app.view == ControllerView::Overview && (key_is_ctrl_char(key, U'z') || key_is_ctrl_char(key, U'y'))) {
    // Without a draft the key is still used up and does not fall through to later steps.
    if (!app.draft) return;
    const bool undo = key_is_char(key, U'z');
    const bool done = undo ? editor::editor_undo(app.draft->editor) : editor::editor_redo(app.draft->editor);
    app.message = done ? (undo ? "Undid the last draft edit." : "Redid the draft edit.") : "No draft edit to restore.";
    return;
  }

  // 9. ERA5 provider and Nodes.
  if (!settings && key_is_char(key, U'u') && !ctrl) return open_era5_provider(app);
  // The pattern of the steps below: the Ctrl form works in each view, while the plain letter is
  // left out in Settings, where it has to reach the editor as text.
  if (key_is_ctrl_letter(key, U'r') || (!settings && key_is_char(key, U'r'))) return open_nodes_overlay(app);

  // 10. Control keys of every view, and d and b outside Settings.
  if (key_is_ctrl_letter(key, U'l')) return app.services.open_details_overlay(app);
  if (key_is_ctrl_letter(key, U's')) {
    // Shift is tested first, since Ctrl+Shift+S would otherwise save over the current file.
    if ((key.modifiers & term::key_mod::kShift) != 0) return prompt_save_draft_as(app);
    return save_draft(app);
  }
  if (key_is_ctrl_char(key, U'o')) return open_path_prompt(app, "Configuration path", "");
  if (key_is_ctrl_letter(key, U'd') || (!settings && key_is_char(key, U'd'))) return open_domains(app);
  if (key_is_ctrl_letter(key, U'p') || (!settings && key_is_char(key, U'b'))) return open_plots_dialog(app);
  // Taken before the raw-log toggle, so Ctrl+G opens the folder prompt in Logs as well.
  if (key_is_ctrl_letter(key, U'g')) return open_geography_prompt(app);

  // 11. The raw-log toggle, while a forecast's progress can be shown.
  if (app.view == ControllerView::Logs && key_is_char(key, U'g') && !ctrl && local_job_has_progress(app)) {
    app.logs_raw = !app.logs_raw;
    // The raw and the progress display differ in content, so an offset from one has no meaning in
    // the other; the view returns to the end.
    app.log_scroll = 0;
    return;
  }

  // 12. The editor has the keyboard in Settings.
  if (settings) return settings_key(app, key);

  // 13. Home, Overview and Logs.
  main_screen_key(app, key);
}

}  // namespace tessor_tui::main
