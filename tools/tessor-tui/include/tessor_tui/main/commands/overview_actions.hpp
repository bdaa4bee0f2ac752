// The five actions of the Overview (F5, F6, F7, F8, F10 and the rows of its
// action list): the runtime command each becomes on the local computer, or
// the request it becomes for the active remote node; and copying a
// command's details or its whole saved log to the clipboard.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/input/overview_action.hpp"

namespace tessor_tui::main {

// A runtime subcommand with its arguments, in order.
struct ActionCommand {
  std::string action;
  std::vector<std::string> args;

  friend bool operator==(const ActionCommand&, const ActionCommand&) = default;
};

// The command of an action, or the refusal for the status line:
//   "Open a configuration first (O)."                              (no draft; doctor needs none)
//   "Save your draft with Ctrl+S before checking or launching it." (unsaved changes)
//   "Choose the prepared folder with F4, then press F8."           (F8 without a prepared folder)
//   the plot settings' own error text
// Plans and runs add "--geog-root GEOG" when a geography folder is set, then
// "--products LIST"; the prepared run adds "--render-products LIST" only.
// Paths are passed as their exact bytes.
std::expected<ActionCommand, std::string> build_action_command(const ControllerApp& app, OverviewAction action);

// With a saved node active, every action but CheckInstallation goes to the
// node and the Nodes screen opens: the check as a probe, the other three as
// one review-only start carrying the plot selection. True when the node
// took the action (a refusal shown on the Nodes screen included).
bool route_action_to_node(ControllerApp& app, OverviewAction action);

// CheckConfiguration, ReviewPlan and CheckInstallation: start at once
// (refused while a local command runs).
void run_overview_action(ControllerApp& app, OverviewAction action);

// PrepareAndRun and RunPrepared: open the command review of the command.
void review_prepare_and_run(ControllerApp& app, OverviewAction action);

// The action as its key or row does it: the reviewed actions through
// review_prepare_and_run, the others through run_overview_action.
void activate_overview_action(ControllerApp& app, OverviewAction action);

// Copies the details text, or with `whole_log` the complete saved log of the
// last command (job.log of the local command; with failure details, the log
// they name), to the clipboard. The result is the status text:
//   "Copied details ({n} bytes). Paste into another app."
//   "Copied complete saved log ({n} bytes). Paste into another app."
//   "No saved log exists for this command. Use Copy details."
//   "Copy failed: {error}"
std::string copy_command_details(ControllerApp& app, const std::string& details, bool whole_log);

}  // namespace tessor_tui::main
