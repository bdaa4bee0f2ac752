// The content and buttons of the guide, settings review, command review,
// path prompt, file browser, dropped-file and open-or-continue dialogs.
#pragma once

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/term/terminal.hpp"

namespace tessor_tui::main {

// Draws the open overlay's content and buttons when it is one of the
// dialogs above; false (nothing drawn) for any other overlay.
bool draw_setup_dialog(ControllerApp& app, term::Frame& frame, term::Rect content, term::Rect buttons);

// The command review's description, note and equivalent command line.
std::string command_review_text(const ControllerApp& app, const overlay::CommandReview& review);

}  // namespace tessor_tui::main
