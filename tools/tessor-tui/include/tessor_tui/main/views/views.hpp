// The bodies of the four main-screen views (Home, Overview, Settings, Logs),
// the status banner with the quit button, and the predicates and texts the
// Logs view shares with the key handling and the command details.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/term/terminal.hpp"

namespace tessor_tui::main {

// The bodies, drawn into the body area. `frame_width` is the whole frame's
// width (the Home and Overview layouts depend on it).
void draw_home(term::Frame& frame, ControllerApp& app, term::Rect body, std::uint16_t frame_width);
void draw_overview(term::Frame& frame, ControllerApp& app, term::Rect body, std::uint16_t frame_width);
void draw_settings(term::Frame& frame, ControllerApp& app, term::Rect body);
void draw_logs(term::Frame& frame, ControllerApp& app, term::Rect body);

// The progress of the local command can be shown: no failure, and a forecast
// command ("go", "sim", "run", "resume", "run-plan", "downscale") without
// "--help", "--physics-profiles" or "--dry-run".
bool local_job_has_progress(const ControllerApp& app);

// The raw text output of the last command: the last 1000 lines of its job.log
// (or of the failed start's log), the failure text, or "No command output
// yet. Choose a command from Overview."
std::string command_output_text(const ControllerApp& app);

// The last `lines` lines of job.log in the local command's folder, as the
// job folder's log reader gives them; none without a local command or when
// the log cannot be read.
std::optional<std::string> job_log_tail(const ControllerApp& app, std::size_t lines);

// The quit button (top right, 17 columns) and, once the local command has
// ended or failed to start, the two-row banner over rows 1 and 2.
void draw_status_banner(term::Buffer& buf, ControllerApp& app, term::Rect area);

// The job log of the last command: the failed start's log, or job.log of
// the local command's folder; none without either.
std::optional<std::filesystem::path> local_command_log_path(const ControllerApp& app);

// The memory recovery (Ctrl+F fit, Ctrl+T tile streaming) is offered: the
// last command failed to start, or ended with a code other than 0 and 130
// without a stop request, and the open draft is the configuration it
// refused.
bool fit_recovery_offered(const ControllerApp& app);

// The text of the Help dialog: its thirty lines joined with newlines.
std::string help_overlay_text();

// Draws the open overlay over the main screen (nothing without one).
void draw_overlay(term::Frame& frame, ControllerApp& app, term::Rect area);

}  // namespace tessor_tui::main
