// How SIGINT, SIGTERM and SIGHUP end a program (start_program installs the
// handling; handle_ending_signals installs it alone).
//
// The way out, taken at once on such a signal: the before-exit hook runs
// (set_signal_exit_hooks), every file and folder held by a SignalLeftover is
// removed (leftovers.hpp), and the process ends with status 128 + the
// signal, as shells and supervisors read a signal's end. Every step is
// async-signal-safe; nothing buffered is flushed there, so a record line
// that must survive is flushed as it is printed.
//
// While a SignalDeferral is held, the first such signal only asks the
// program to end: it is counted, signal_end_requested() turns true, the
// request hook runs, and the program goes on to finish what it has begun and
// report it, then ends with leave_after_signal (which the last deferral to
// end calls by itself). A second signal takes the way out at once. While a
// handler runs, the other two signals wait in its thread; one handled on
// another thread meanwhile waits for the way out already taken.
#pragma once

#include <signal.h>

#include <atomic>

namespace base {

struct SignalExitHooks {
  // After a signal that only asks (under a deferral), in the handler: must
  // be async-signal-safe.
  void (*on_request)(int signo) = nullptr;
  // First on the way out, for what no destructor will end now (a terminal
  // to give back, the processes the program started): must be
  // async-signal-safe.
  void (*before_exit)() = nullptr;
};

// Installs the handlers of SIGINT, SIGTERM and SIGHUP, once; a signal that
// was ignored when the program started (nohup, a background job) stays
// ignored.
void handle_ending_signals() noexcept;

// Replaces the hooks (none by default).
void set_signal_exit_hooks(const SignalExitHooks& hooks) noexcept;

// Held over work that must end by the program's own path: a batch whose
// finished maps are reported before it stops. Deferrals nest; when the last
// one ends after a signal asked, leave_after_signal runs.
class SignalDeferral {
 public:
  SignalDeferral() noexcept;
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;
  ~SignalDeferral();
};

// Held over a few steps that must not be cut apart, such as the renames
// that put a set of files in place one after another: while one is held,
// the ending signals wait in this thread, and the way out, taken on another
// thread, waits until every hold has ended (for at most 2 s) before it
// removes anything. A hold that begins once the way out has begun never
// ends (the process is ending). Keep what is held short: no waiting on
// other threads or input.
class SignalHold {
 public:
  SignalHold() noexcept;
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold();

 private:
  sigset_t saved_{};
};

// True once a signal has asked the program to end.
const std::atomic<bool>& signal_end_requested() noexcept;
// The last signal that asked, 0 when none did.
int requested_signal() noexcept;
// How many of SIGINT, SIGTERM and SIGHUP have arrived.
int ending_signal_count() noexcept;

// The way out from ordinary code, after a signal that asked: standard
// output and standard error are flushed, then as above.
[[noreturn]] void leave_after_signal(int signo) noexcept;

}  // namespace base
