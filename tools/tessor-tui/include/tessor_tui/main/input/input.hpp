// Keys, clicks and pasted text: handle_key_event (the global keys, the
// small-terminal filter, the recovery keys, the hand-over to the open
// overlay and the keys of the main screen's views), handle_mouse_event
// (clicks on the last frame's targets, the wheel as Up and Down) and
// handle_paste_event (dropped files, the text focus of the open overlay or
// the draft editor); the overlay stack and the view switch they use.
#pragma once

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::main {

// One key event; every effect is on `app`. Releases do nothing.
void handle_key_event(ControllerApp& app, const term::Key& key);
// One mouse event. A click on a target empties the target list until the
// next frame is drawn.
void handle_mouse_event(ControllerApp& app, const term::Mouse& mouse);
// One paste (bracketed paste, or a file dragged onto the terminal).
void handle_paste_event(ControllerApp& app, std::string text);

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
// Sends the Nodes screen back to its target list, its hint the
// execution-target picker hint.
void target_picker_hint(NodeNotice& notice, const NodeStore& store);

}  // namespace tessor_tui::main
