// Services the controller's screens call from the main loop: copying text to
// the clipboard (an OSC 52 sequence to the terminal, which owns the
// clipboard here), reading a saved log to copy, opening a text file in the
// desktop's viewer, revealing a window, telling
// a saved forecast run from an information-only command, and the desktop
// console check of --desktop-console.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessor_tui/run_view/saved_runs.hpp"

namespace tessor_tui::main {

inline constexpr std::uint64_t kClipboardLimit = 16 * 1024 * 1024;
inline constexpr std::uint64_t kSavedLogLimit = 16 * 1024 * 1024;
inline constexpr std::uint64_t kJobDocumentLimit = 128 * 1024;

// "{fixed}: {last system error}. Retry Copy or open the saved log (Home)."
std::string clipboard_os_error(std::string_view fixed);

// The terminal's clipboard-set sequence: ESC "]52;c;" base64 BEL.
std::string osc52_clipboard_sequence(std::string_view text);

// Refuses text over 16 MiB or holding a NUL, then writes the OSC 52
// sequence to `tty_fd` (all of it, retrying interrupted writes).
std::expected<void, std::string> copy_to_clipboard(std::string_view text, int tty_fd);
// The same to the controlling terminal (/dev/tty).
std::expected<void, std::string> copy_to_clipboard(std::string_view text);

// The saved log's text: at most 16 MiB of valid UTF-8, else the message for
// the operator.
std::expected<std::string, std::string> load_saved_log_text(const std::filesystem::path& path);

// Opens the file in the desktop's viewer: `xdg-open FILE`, found on PATH,
// in a session of its own with its standard streams on /dev/null; nothing
// waits for it (a thread reaps it). The start failure's text, if any.
std::optional<std::string> open_in_text_viewer(const std::filesystem::path& file);

// A window of the desktop. This platform has no console or workspace window
// the controller could raise: no top-level window of a process is found,
// and bringing a window forward (restored, shown, made the foreground)
// always reports that it is not visible.
using WindowHandle = std::uintptr_t;
// The first visible top-level window without an owner that belongs to the
// process; none here.
std::optional<WindowHandle> find_process_window(pid_t pid) noexcept;
// Whether the window is visible after it was restored, shown and brought to
// the foreground; false here.
bool bring_window_forward(WindowHandle window) noexcept;
// bring_window_forward, as the screens ask for a window to be revealed.
bool reveal_window(WindowHandle window) noexcept;

// Query commands and saved forecast runs, as the Runs browser lists them.
using run_view::is_forecast_run_job;
using run_view::is_query_command;

inline constexpr std::string_view kNoConsoleWindow = "no console window is attached to this process";

// The desktop console window of --desktop-console. A terminal here is never
// a console window the process owns, so the check always refuses with
// kNoConsoleWindow and the caller runs without a terminal window.
std::expected<WindowHandle, std::string> check_console_window();

// The console control handler's answer: handled for Ctrl+C (0) and
// Ctrl+Break (1), default handling for every other event.
bool ignore_console_interrupts(std::uint32_t event) noexcept;

}  // namespace tessor_tui::main
