// Giving the terminal back on every way out of the process.
//
// install_exit_guard() sets, for the whole process:
// - SIGPIPE ignored (a closed pipe is an ordinary write error);
// - SIGINT, SIGTERM and SIGHUP (the program's shared way out, held under a
//   deferral for the whole process: base/program/ending_signals.hpp): the
//   first asks for a normal exit (an Interrupt event from the tty session,
//   and exit_requested()); a second one restores the terminal at once, runs
//   the leaving hook, removes the files a signal must not leave and ends the
//   process with 128 + n;
// - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS and SIGTRAP: the
//   terminal reset (async-signal-safe), the fatal-signal hook, the leaving
//   hook, _exit(101);
// - std::set_terminate (an uncaught exception) and base::set_crash_hook (an
//   exception escaping a worker thread): the terminal reset, the crash hook
//   with the fault's description, the leaving hook, _exit(101).
// While a handler runs, SIGINT, SIGTERM and SIGHUP wait.
// The reset writes what the open tty session switched on back off and puts
// back the terminal modes it found; it does nothing when no session is open.
//
// The handlers need process-wide state (the saved modes, the reset bytes,
// the wake-up pipe): it lives in one place, behind these functions.
#pragma once

#include <string_view>

namespace tessor_tui::term {

struct ExitGuardOptions {
  // After the reset on a crash; runs in ordinary context. Without one the
  // description and a newline go to standard error.
  void (*on_crash)(std::string_view description) = nullptr;
  // After the reset in a fatal-signal handler; must be async-signal-safe.
  // Without one "fatal signal N" goes to standard error.
  void (*on_fatal_signal)(int signo) = nullptr;
  // Last on every way out that ends with _exit (a second SIGINT, SIGTERM or
  // SIGHUP, a fatal signal, a crash), for what no destructor will end now:
  // the processes the program started. Must be async-signal-safe.
  void (*before_exit)() = nullptr;
};

// Installs the handlers; a later call replaces the hooks.
void install_exit_guard(const ExitGuardOptions& options = {});

// The signal that asked the program to end, 0 when none did.
int exit_requested() noexcept;

// Writes the reset and restores the terminal modes now (async-signal-safe);
// nothing when no session holds the terminal. For exit paths that end with
// _exit.
void restore_terminal_now() noexcept;

// The crash route: reset, crash hook (or standard error), _exit(101).
[[noreturn]] void crash_exit(std::string_view description) noexcept;

}  // namespace tessor_tui::term
