// The entry of tessor_tui: the command line, the option checks, and the four
// modes (interactive, read-only snapshot, headless companion, desktop
// console).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

inline constexpr std::string_view kVersionLine = "tessor-tui 2.7.5\n";

// What the command line chose; it lives only for the start-up.
struct LaunchOptions {
  bool config_given = false;
  bool nodes_file_given = false;
  std::optional<std::filesystem::path> snapshot_path;
  std::uint16_t snapshot_width = 120;
  std::uint16_t snapshot_height = 36;
  std::string snapshot_screen = "current";
  bool show_progress = false;
  bool connect_node = false;
  bool open_companion = false;
  bool desktop_console = false;
  bool headless_companion = false;
};

// A failure that ends the run with status 1: `debug` is what follows
// "Error: " (a message in double quotes with its quotes and backslashes
// escaped, or a system or number error in its own form).
struct TuiError {
  std::string debug;
  // The plain message (for the controller log).
  std::string message;

  static TuiError text(std::string_view message);
  [[nodiscard]] std::string line() const { return "Error: " + debug + "\n"; }
};

// The help text of --help.
std::string help_text();

// What reading the arguments asked for: run a mode, or end at once with
// status 0 after printing `output` (--help, --version).
struct ReadArgs {
  std::optional<std::string> output;
};

// Start-up before the arguments: the working folder (the current folder),
// the node store, the Python executable (NIMBRA_TUI_PYTHON, else "python3"),
// the output folder (working folder / "tessor-runs"), the state record, and
// the Nodes screen when the store failed to load or names an active profile.
std::expected<ControllerApp, TuiError> start_up(ControllerServices services);

// Reads the arguments from left to right into `options` and `app`; the first
// failing argument ends the reading.
std::expected<ReadArgs, TuiError> read_arguments(const std::vector<std::string>& args, LaunchOptions& options,
                                                 ControllerApp& app);

// The arguments and the chosen mode, on a started controller; the result is
// the exit status (an error's line is appended to `err`).
int run_controller(ControllerApp& app, const std::vector<std::string>& args, std::string& out, std::string& err);

// The whole program: start-up, arguments, mode. Standard output and error
// texts are appended to `out` and `err`; the result is the exit status.
// `services` are the neighbouring areas' operations to use.
int tui_main(const std::vector<std::string>& args, std::string& out, std::string& err, ControllerServices services);

// The lines printed when the interactive session ends: the local command's
// outcome and log folder, and the active node's saved job.
std::string exit_lines(const ControllerApp& app);

}  // namespace tessor_tui::main
