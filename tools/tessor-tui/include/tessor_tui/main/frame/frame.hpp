// Drawing one whole terminal frame of tessor_tui: the backdrop, the header
// with the state badge, the tab bar, the body of the current view, the
// status area and the function-key row, then the open dialog and the status
// banner with the quit button on top, and last the NO_COLOR rule. The click
// targets are collected afresh on every frame.
#pragma once

#include <string_view>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/term/terminal.hpp"

namespace tessor_tui::main {

// The smallest terminal the frame is drawn for.
inline constexpr std::uint16_t kMinColumns = 65;
inline constexpr std::uint16_t kMinRows = 20;

void draw_ui(term::Frame& frame, ControllerApp& app);

// The word of the state badge ("READY", "UNSAVED DRAFT", "RUNNING", ...).
std::string_view state_badge(const ControllerApp& app);

// Resets the foreground, background and underline colours of every cell to
// the terminal default when NO_COLOR is set to a non-empty value.
void apply_no_color(term::Buffer& buf);

}  // namespace tessor_tui::main
