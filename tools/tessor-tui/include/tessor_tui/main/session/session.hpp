// The controller's thread of control: the interactive terminal session and
// its main loop, the crash report, and what ends the headless modes.
//
// The loop, turn by turn: the per-turn update (app_tick); end when a quit was
// requested; draw the frame; wait up to 150 ms for input; read one event and
// the input pending behind it, then handle the events in order, with a fresh
// update and draw before every event after the first.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/main/session/typed_burst.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::term {
class TtySession;
}
#include "tessor_tui/term/backend.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::main {

// The terminal reset: mouse reporting off (1006, 1015, 1003, 1002, 1000),
// bracketed paste off (2004), back to the main screen (1049), cursor shown;
// 62 bytes.
inline constexpr std::string_view kTerminalReset =
    "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?2004l\x1b[?1049l\x1b[?25h";

inline constexpr std::chrono::milliseconds kInputPoll{150};

// What the main loop reads its input from and draws its frames on.
struct LoopTerminal {
  BurstInput input;
  // The terminal's size now.
  std::function<std::expected<term::Size, term::TermError>()> size;
  // Draws the frame of the app's current state.
  std::function<std::expected<void, term::TermError>()> draw;
};

// Writes the reset to standard output; errors are ignored.
void write_terminal_reset() noexcept;

// Leaves the terminal session: the reset written, then raw mode and the
// session's other modes switched off; errors are ignored.
void restore_terminal(term::TtySession& session) noexcept;

// Installs the crash report for the rest of the process; the folder given
// to the first call is the one used, later calls do nothing. On a crash (an
// uncaught exception, an exception escaping a worker thread, a fatal signal)
// the terminal is reset, "The Tessor terminal stopped unexpectedly: {}" is
// appended to the controller log, standard error gets an empty line, the
// description and "Tessor recorded this in {log path}", and the process
// ends with status 101. There and on a second SIGINT, SIGTERM or SIGHUP the
// node workers still running are ended first (remote/live_workers.hpp).
void install_panic_hook(const std::filesystem::path& output_dir);

// The guard of a snapshot, which never takes the terminal: SIGINT, SIGTERM
// and SIGHUP ask the program to end (term::exit_requested), a second one
// ends it with 128 + n, a crash is reported on standard error with status
// 101, and on those last two ways out the node workers still running are
// ended first.
void install_snapshot_guard();

// Runs the interactive session on the process's terminal (standard input
// and output) until a quit is requested, the terminal ends, or a signal asks
// the program to end (then `interrupted` is set to that signal). Returns the
// error that ended it, if any; the terminal is given back on every way out.
std::expected<void, term::TermError> run_interactive(ControllerApp& app, int* interrupted = nullptr);

// The interactive main loop on `io`, turn by turn: app_tick; end when a quit
// was requested; draw; poll up to 150 ms for input (nothing: next turn);
// read one event and collect the input behind it (drain_pending_events);
// handle the collected events in order, with app_tick and a draw before
// every event after the first. A quit request drops the events behind it
// and ends the loop after the next turn's app_tick; an interrupt event sets
// `interrupted` to its signal and requests the quit. Draw, poll and size
// errors end the loop with the error.
std::expected<void, term::TermError> run_main_loop(ControllerApp& app, const LoopTerminal& io,
                                                   int* interrupted = nullptr);

// The events to handle after `first`: a text key (a printable character,
// Enter or Tab, with no modifier but Shift) opens a window of 200 ms in
// which the following text keys are collected, releases included (at most
// 10 ms of waiting at a time, at most 65,535 bytes of text and 131,071
// events); the first other event ends the collection and is kept. A burst
// that ended with 10 ms of quiet or another event, and whose leading text
// keys (two or more) read as dropped file paths, comes back as one paste
// event followed by the events after them; every other burst comes back as
// it was typed. Other first events come back alone.
std::expected<std::vector<term::Event>, term::TermError> drain_pending_events(ControllerApp& app,
                                                                              const BurstInput& input,
                                                                              term::Event first);

// The events a collected burst gives: the paste of its dropped paths, or
// the burst unchanged.
std::vector<term::Event> typed_burst_events(const ControllerApp& app, TypedBurst burst);

// Handles one event of the loop (key, mouse, paste, resize, focus).
// `size` is the terminal's size now (for keys and pastes).
void handle_event(ControllerApp& app, const term::Event& event, term::Size size);

// The condition of the headless loops: the visual workspace still runs, or
// else a local command exists and has not finished.
bool keep_running(ControllerApp& app);

// The controller's last state for the visual workspace: publishes the live
// state (forced), lets it settle and removes the remote-last files.
void publish_final_state(ControllerApp& app);

// The visual workspace's final state, once it has ended: publishes the
// controller's (publish_final_state) and returns the message to fail the
// run with, or none when the workspace exited with status 0.
std::optional<std::string> check_visual_workspace(ControllerApp& app);

// Shows the console window for a desktop action: there is none here; with
// desktop_console set this is recorded in the controller log.
void reveal_console_window(ControllerApp& app);

}  // namespace tessor_tui::main
