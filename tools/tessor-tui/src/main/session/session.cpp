// The interactive session, the crash report and the headless-mode checks.
#include "tessor_tui/main/session/session.hpp"
#include "tessor_tui/main/serve/workspace_status.hpp"

#include "tessor_tui/main/services/desktop_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/main/state/controller_log.hpp"
#include "tessor_tui/main/frame/frame.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "tessor_tui/main/workspace/companion_control.hpp"
#include "tessor_tui/remote/live_workers.hpp"
#include "tessor_tui/term/ansi.hpp"
#include "tessor_tui/term/exit_guard.hpp"
#include "tessor_tui/term/terminal.hpp"
#include "tessor_tui/term/tty.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {

namespace {

// Runs the interactive terminal from start to crash or normal end. run_interactive installs the
// crash report, opens the session and hands drawing and input to run_main_loop, which updates,
// draws and then passes each event to handle_event. Crash and signal handlers share one
// PanicState, which install_panic_hook must fill before they are registered. Writes to the
// terminal and log by the signal route go through the loop below: it continues after a partial
// write, retries on EINTR and gives up silently on other errors, since no one is left to tell.
void write_fd_all(int fd, const char* data, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// What the crash report needs, prepared when it is installed so that the
// fatal-signal route can work with system calls only.
struct PanicState {
  // Ties the prepared texts to a single installation, so they do not change once the handlers may
  // read them.
  std::once_flag once;
  std::filesystem::path output_dir;
  char folder[4096] = {};
  char log_path[4096] = {};
  // Has 256 bytes more than log_path, which leaves room for the sentence around the path.
  char recorded[4352] = {};  // "Tessor recorded this in {log path}\n"
};

// The static is built on the first call. install_panic_hook makes that call before it registers
// the handlers, so a signal does not meet a half-built object.
PanicState& panic_state() {
  static PanicState s;
  return s;
}

constexpr const char* kStoppedUnexpectedly = "The Tessor terminal stopped unexpectedly: ";

// Collects the digits from the lowest up, pads with zeros to the width and writes them in reverse:
// 7 with width 2 gives "07". The do loop makes 0 come out as one digit, and 24 places hold the 20
// digits of the largest 64-bit value. Output stops at cap.
void append_digits(char* buf, std::size_t& n, std::size_t cap, std::uint64_t v, int width) noexcept {
  char d[24];
  int k = 0;
  do {
    d[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && k < 24);
  while (k < width && k < 24) d[k++] = '0';
  while (k > 0 && n < cap) buf[n++] = d[--k];
}

// Text beyond cap is cut and no terminating zero is written; n alone tells how much of the buffer
// is in use.
void append_text(char* buf, std::size_t& n, std::size_t cap, const char* s) noexcept {
  while (*s && n < cap) buf[n++] = *s++;
}

// The controller log line of a fatal signal, built without allocating.
void log_fatal_signal(int signo) noexcept {
  // Until the crash report is installed the log path is empty and nothing is written.
  PanicState& s = panic_state();
  if (s.log_path[0] == 0) return;
  // The folder and any missing parents, one mkdir per component.
  char path[sizeof s.folder];
  // Works on a copy, because the loop cuts the path at each slash for a moment. It starts behind
  // the first character, so a leading slash is not turned into an empty path. A folder that exists
  // makes mkdir fail, which is ignored.
  std::memcpy(path, s.folder, sizeof path);
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    (void)::mkdir(path, 0755);
    *p = '/';
  }
  (void)::mkdir(path, 0755);
  // O_APPEND keeps earlier log lines, and O_NOFOLLOW makes the open fail if the log's own name is
  // a symbolic link.
  const int fd = ::open(s.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  char line[256];
  std::size_t n = 0;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const std::int64_t secs = ts.tv_sec;
  const std::int64_t ms = ts.tv_nsec / 1'000'000;
  // Days to a civil date (proleptic Gregorian).
  std::int64_t z = (secs >= 0 ? secs : secs - 86399) / 86400 + 719468;
  // Years are counted from 1 March, in eras of 400 years or 146097 days. Second 0 gives z 719468,
  // era 4, day 135080 of the era, year 369 of the era and so 1969, with day 306 of that year.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March. Day 306 gives mp 10, which is January, and day 1.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year but belong to the next civil one, so 1969
  // becomes 1970 in the example.
  if (m <= 2) ++y;
  // Subtracts the start of the day, rounded down for times before 1970 too: second -1 lies in day
  // -1 and gives 86399, or 23:59:59.
  const std::int64_t sod = secs - ((secs >= 0 ? secs : secs - 86399) / 86400) * 86400;
  // A year that does not fit four digits leaves the time out, and the line then starts with the
  // blank before the message.
  if (y >= 1 && y <= 9999) {
    append_digits(line, n, sizeof line, static_cast<std::uint64_t>(y), 4);
    append_text(line, n, sizeof line, "-");
    append_digits(line, n, sizeof line, m, 2);
    append_text(line, n, sizeof line, "-");
    append_digits(line, n, sizeof line, d, 2);
    append_text(line, n, sizeof line, "T");
    append_digits(line, n, sizeof line, static_cast<std::uint64_t>(sod / 3600), 2);
    append_text(line, n, sizeof line, ":");
    append_digits(line, n, sizeof line, static_cast<std::uint64_t>(sod / 60 % 60), 2);
    append_text(line, n, sizeof line, ":");
    append_digits(line, n, sizeof line, static_cast<std::uint64_t>(sod % 60), 2);
    // Whole seconds carry no fraction, while 5 ms is written as ".005".
    if (ms != 0) {
      append_text(line, n, sizeof line, ".");
      append_digits(line, n, sizeof line, static_cast<std::uint64_t>(ms), 3);
    }
    append_text(line, n, sizeof line, "Z");
  }
  append_text(line, n, sizeof line, " ");
  append_text(line, n, sizeof line, kStoppedUnexpectedly);
  append_text(line, n, sizeof line, "fatal signal ");
  append_digits(line, n, sizeof line, static_cast<std::uint64_t>(signo), 1);
  append_text(line, n, sizeof line, "\n");
  write_fd_all(fd, line, n);
  ::close(fd);
}

// Resets the terminal before anything else, so the messages appear on a usable screen even if
// logging fails. It writes the sequence directly and not through write_terminal_reset, whose
// fflush must not be called from a signal handler.
void on_fatal_signal(int signo) {
  write_fd_all(1, kTerminalReset.data(), kTerminalReset.size());
  log_fatal_signal(signo);
  char note[64];
  std::size_t n = 0;
  append_text(note, n, sizeof note, "\nfatal signal ");
  append_digits(note, n, sizeof note, static_cast<std::uint64_t>(signo), 1);
  append_text(note, n, sizeof note, "\n");
  write_fd_all(2, note, n);
  const PanicState& s = panic_state();
  write_fd_all(2, s.recorded, std::strlen(s.recorded));
}

// The route for crashes that are not fatal signals, so it can allocate strings and use the
// ordinary log function. The log gets the full sentence, while stderr gets the bare description
// and the place of the log.
void on_crash(std::string_view description) {
  const std::string text = std::string(kStoppedUnexpectedly) + std::string(description);
  write_terminal_reset();
  PanicState& s = panic_state();
  append_controller_log(s.output_dir, text);
  std::string report = "\n";
  report += description;
  report += '\n';
  report += s.recorded;
  write_fd_all(2, report.data(), report.size());
}

// Cuts the text to cap - 1 bytes, so there is always room for the zero that ends it. cap must be
// at least 1.
void copy_c(char* dst, std::size_t cap, const std::string& src) {
  const std::size_t n = std::min(src.size(), cap - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

}  // namespace

void write_terminal_reset() noexcept {
  // Buffered output has to leave first, or it would appear after the reset and could change the
  // terminal again.
  std::fflush(stdout);
  write_fd_all(1, kTerminalReset.data(), kTerminalReset.size());
}

// The reset sequence is sent while the session is still open, and the session's own settings are
// put back after it.
void restore_terminal(term::TtySession& session) noexcept {
  write_terminal_reset();
  (void)session.restore();
}

void install_panic_hook(const std::filesystem::path& output_dir) {
  PanicState& s = panic_state();
  // A second call changes nothing, even with another output folder: reports keep going to the
  // first one.
  std::call_once(s.once, [&] {
    s.output_dir = output_dir;
    copy_c(s.folder, sizeof s.folder, controller_folder(output_dir).string());
    const std::filesystem::path log = controller_log_path(output_dir);
    copy_c(s.log_path, sizeof s.log_path, log.string());
    copy_c(s.recorded, sizeof s.recorded, "Tessor recorded this in " + base::fs::display_path(log) + "\n");
    term::ExitGuardOptions options;
    options.on_crash = on_crash;
    options.on_fatal_signal = on_fatal_signal;
    options.before_exit = remote::end_live_workers_now;
    // Comes last, because the handlers may run as soon as they are registered and read the texts
    // prepared above.
    term::install_exit_guard(options);
  });
}

// Sets no crash or signal callbacks, so no log is written; live remote workers are still ended
// before exit.
void install_snapshot_guard() {
  term::ExitGuardOptions options;
  options.before_exit = remote::end_live_workers_now;
  term::install_exit_guard(options);
}

std::expected<std::vector<term::Event>, term::TermError> drain_pending_events(ControllerApp& app,
                                                                              const BurstInput& input,
                                                                              term::Event first) {
  auto burst = collect_typed_burst(std::move(first), input);
  if (!burst) return std::unexpected(burst.error());
  return typed_burst_events(app, std::move(*burst));
}

std::vector<term::Event> typed_burst_events(const ControllerApp& app, TypedBurst burst) {
  // The Enter keys that end the run (with the releases among them) are keys
  // of their own, after the paste: the Enter typed after a path accepts it.
  std::size_t run = burst.run;
  // Walks back over the run and skips releases. For the events "/", "a", Enter press and Enter
  // release, it counts one Enter and moves run from 4 to 2. The events before burst.run must all
  // be keys, or std::get throws.
  std::size_t enters = 0;
  for (std::size_t i = burst.run; i > 0; --i) {
    const auto& key = std::get<term::Key>(burst.events[i - 1]);
    if (key.kind == term::KeyKind::Release) continue;
    if (key.code != term::KeyCode::Enter) break;
    ++enters;
    run = i - 1;
  }
  std::string text = std::move(burst.text);
  // Relies on the text ending in one character for each Enter press counted above.
  text.resize(text.size() - enters);
  // A lone character is typing, never a dropped path.
  if (!burst.offer || run < 2 || !app.services.split_dropped_paths) return std::move(burst.events);
  auto paths = app.services.split_dropped_paths(text, app.working_dir);
  // The paths found serve only as a test. Without any, the events go back untouched as typing;
  // otherwise the paste below carries the raw text and the receiver splits it again.
  if (!paths || paths->empty()) return std::move(burst.events);
  std::vector<term::Event> events;
  events.emplace_back(term::Paste{std::move(text), false});
  // What follows the shortened run is kept in order, so in the example the Enter press and its
  // release come after the paste.
  for (std::size_t i = run; i < burst.events.size(); ++i) events.push_back(std::move(burst.events[i]));
  return events;
}

void handle_event(ControllerApp& app, const term::Event& event, term::Size size) {
  // Keys and pastes refresh this before they are handled, so the handlers judge by the current
  // size and not by the last resize.
  const auto fits = [&](std::uint16_t w, std::uint16_t h) { app.frame_fits = w >= kMinColumns && h >= kMinRows; };
  if (const auto* key = std::get_if<term::Key>(&event)) {
    fits(size.width, size.height);
    handle_key_event(app, *key);
  } else if (const auto* mouse = std::get_if<term::Mouse>(&event)) {
    handle_mouse_event(app, *mouse);
  } else if (const auto* paste = std::get_if<term::Paste>(&event)) {
    fits(size.width, size.height);
    handle_paste_event(app, paste->text);
  } else if (const auto* resize = std::get_if<term::Resize>(&event)) {
    fits(resize->columns, resize->rows);
    // The old targets belong to the previous layout; a click before the next frame must not hit
    // them.
    app.click_targets.clear();
  }
  // Focus changes and keyboard-protocol replies change nothing.
}

std::expected<void, term::TermError> run_main_loop(ControllerApp& app, const LoopTerminal& io, int* interrupted) {
  while (true) {
    app_tick(app);
    // Checked after the update, so a quit gets one last update but no further frame.
    if (app.quit_requested) return {};
    if (auto r = io.draw(); !r) return r;
    auto ready = io.input.poll(kInputPoll);
    if (!ready) return std::unexpected(ready.error());
    // A timeout is no error: the turn starts again, and so updates and redraws go on without
    // input.
    if (!*ready) continue;
    auto first = io.input.read();
    // A failed read only skips the turn, while a failed poll, draw or size query ends the loop
    // with its error.
    if (!first) continue;
    auto events = drain_pending_events(app, io.input, std::move(*first));
    if (!events) return std::unexpected(events.error());
    // Every event after the first is handled on a fresh update and frame,
    // so that it meets the results of the one before it on screen (and a
    // click hits the targets of that frame).
    for (std::size_t i = 0; i < events->size(); ++i) {
      // The first event already has the update and frame from the top of the loop.
      if (i > 0) {
        app_tick(app);
        if (auto r = io.draw(); !r) return r;
      }
      const term::Event& e = (*events)[i];
      if (const auto* signal = std::get_if<term::Interrupt>(&e)) {
        // SIGINT, SIGTERM or SIGHUP: leave by the normal path.
        if (interrupted) *interrupted = signal->signal;
        app.quit_requested = true;
        break;
      }
      term::Size size{};
      // Only keys and pastes need the size. Other events pass 0 by 0, which handle_event does not
      // read for them.
      if (std::holds_alternative<term::Key>(e) || std::holds_alternative<term::Paste>(e)) {
        auto s = io.size();
        if (!s) return std::unexpected(s.error());
        size = *s;
      }
      handle_event(app, e, size);
      // A quit drops the events behind it; the next turn's update runs
      // before the loop ends.
      if (app.quit_requested) break;
    }
  }
}

std::expected<void, term::TermError> run_interactive(ControllerApp& app, int* interrupted) {
  // Comes before the terminal is opened, so a failure while opening it is reported too.
  install_panic_hook(app.output_dir);
  auto session = term::TtySession::open();
  // The session is used right after this line, so crash_exit must not return.
  if (!session) term::crash_exit("failed to initialize terminal: " + session.error().located());
  // A signal since the guard was installed and before the session counted
  // the signals: the session ends before it starts.
  if (const int signo = term::exit_requested(); signo != 0) {
    if (interrupted) *interrupted = signo;
    restore_terminal(*session);
    return {};
  }
  (void)session->set_title("Tessor terminal");
  term::AnsiBackend backend(session->output_fd());
  // Blank runs are written as blanks rather than erased: what an erased cell
  // shows differs between terminals, and screen captures read written cells.
  backend.set_erase_line(false);
  auto terminal = term::Terminal::create(backend);
  if (!terminal) term::crash_exit("failed to initialize terminal: " + terminal.error().located());

  const auto draw = [&]() -> std::expected<void, term::TermError> {
    auto r = terminal->draw([&](term::Frame& f) { draw_ui(f, app); });
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The lambdas refer to the local session and terminal, so io must not be used beyond this
  // function.
  const LoopTerminal io{BurstInput{[&](std::chrono::milliseconds t) { return session->poll(t); },
                                   [&] { return session->read(); }, [] { return std::chrono::steady_clock::now(); }},
                        [&] { return session->size(); }, draw};
  const auto result = run_main_loop(app, io, interrupted);
  // The terminal is restored before the result is returned, whether the loop ended normally or
  // with an error.
  restore_terminal(*session);
  return result;
}

bool keep_running(ControllerApp& app) {
  // Still running: no exit code yet. Never started, or ended: the local
  // command decides.
  if (const auto status = visual_workspace_exit_status(app.workspace_process); status && !*status) return true;
  // Also decides when the status of the visual workspace cannot be read.
  return local_command_running(app);
}

void publish_final_state(ControllerApp& app) {
  // The state is published with force and then settled before the leftover files in both folders
  // are removed.
  app.services.publish_companion_state(app, true);
  settle_companion_state(app);
  remove_remote_last_files(app.output_dir);
  remove_remote_last_files(app.working_dir);
}

// nullopt means that the workspace ended with code 0. Any other result is a message, including a
// status that cannot be read and a process that has not ended. The final state is published first,
// so that happens in every case.
std::optional<std::string> check_visual_workspace(ControllerApp& app) {
  publish_final_state(app);
  const auto status = visual_workspace_exit_status(app.workspace_process);
  if (!status) return "Cannot read the visual workspace status: " + status.error();
  if (!*status) return "Cannot read the visual workspace status: the process has not ended";
  if (**status == 0) return std::nullopt;
  std::string code;
  // Negative codes are shown as their unsigned bit pattern: -1 becomes 0xffffffff, while 3 stays
  // 3. The longest such text has 10 characters and fits the buffer.
  if (**status < 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(**status));
    code = buf;
  } else {
    code = std::to_string(**status);
  }
  const std::string log = app.companion_session
                              ? base::fs::display_path(app.companion_session->folder / "companion.log")
                              : std::string("unavailable");
  return "The visual workspace closed with exit code: " + code + ". Diagnostic log: " + log;
}

// Defined here for the desktop services too: there is one console check.
std::expected<WindowHandle, std::string> check_console_window() {
  // Each call gives this error, so callers need a path for having no window.
  return std::unexpected(std::string(kNoConsoleWindow));
}

void reveal_console_window(ControllerApp& app) {
  const auto console = check_console_window();
  // The handle is read only after the check succeeded, so an error counts as not shown.
  const bool shown = console && reveal_window(*console);
  // The log line is written only when desktop_console is set; otherwise a window that was not
  // shown passes without a note.
  if (!shown && app.desktop_console) {
    append_controller_log(app.output_dir, "The Tessor terminal window could not be shown for a desktop action.");
  }
}

}  // namespace tessor_tui::main
