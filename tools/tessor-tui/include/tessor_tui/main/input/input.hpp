// Keys, clicks and pasted text on the main screen: the global keys (help,
// stop, quit), the small-terminal filter, the view keys, the Home and
// Overview lists, the Logs scrolling and the Settings editor; clicks on the
// recorded targets; pastes into the editor. Dialogs of the command layer
// that are not built yet take no keys.
#pragma once

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::main {

void handle_key_event(ControllerApp& app, const term::Key& key);
void handle_mouse_event(ControllerApp& app, const term::Mouse& mouse);
void handle_paste_event(ControllerApp& app, const std::string& text);

// Pushes the open overlay (if any) onto the stack and opens `o`.
void open_overlay(ControllerApp& app, ControllerOverlay o);
// Drops the open overlay and brings back the last covered one (none when
// the stack is empty).
void close_overlay(ControllerApp& app);
// Ctrl+Q: in desktop-console mode quit_requested at once; nothing while the
// quit confirmation is open; quit_requested when nothing runs, no overlay is
// open, the draft is clean and no guide is paused; else the confirmation.
void request_quit(ControllerApp& app);
// Switches the main view, or shows the Nodes screen when a saved node is the
// target (Overview, Logs); Overview and Settings need a draft.
void switch_view_for_target(ControllerApp& app, ControllerView view);
// Replaces the Nodes notice's hint with the execution-target picker hint.
void target_picker_hint(NodeNotice& notice, const NodeStore& store);

}  // namespace tessor_tui::main
