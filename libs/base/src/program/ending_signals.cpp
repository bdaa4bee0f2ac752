#include "base/program/ending_signals.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/program/leftovers.hpp"

namespace base {
namespace {

// What the handlers read and write: lock-free atomics only, initialised
// before any handler can run.
struct EndingState {
  std::atomic<int> deferrals{0};
  std::atomic<int> signals{0};
  std::atomic<int> requested{0};
  std::atomic<bool> end_requested{false};
  std::atomic<void (*)(int)> on_request{nullptr};
  std::atomic<void (*)()> before_exit{nullptr};
  std::atomic<bool> installed{false};
  std::atomic<int> holds{0};
  std::atomic<bool> leaving{false};
};

constinit EndingState g_state;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<void (*)()>::is_always_lock_free);

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The longest the way out waits for the holds to end.
constexpr int kHoldWaitMs = 2000;

sigset_t ending_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

[[noreturn]] void way_out(int signo) noexcept {
  // One way out at a time: a signal handled on another thread meanwhile, or
  // a deferral ending there, waits for this one to end the process.
  if (g_state.leaving.exchange(true)) {
    while (true) (void)::pause();
  }
  // What a hold keeps together is finished first; no hold begins after this.
  // The wait is bounded: a holder stopped on a lock the interrupted thread
  // holds would otherwise keep the process from ending.
  for (int waited_ms = 0; g_state.holds.load() > 0 && waited_ms < kHoldWaitMs; ++waited_ms) {
    const timespec pause{0, 1000000};
    (void)::nanosleep(&pause, nullptr);
  }
  if (auto hook = g_state.before_exit.load()) hook();
  remove_signal_leftovers();
  ::_exit(128 + signo);
}

void on_ending_signal(int signo) {
  const int saved_errno = errno;
  const int before = g_state.signals.fetch_add(1);
  if (before == 0 && g_state.deferrals.load() > 0) {
    g_state.requested.store(signo);
    g_state.end_requested.store(true);
    if (auto hook = g_state.on_request.load()) hook(signo);
    errno = saved_errno;
    return;
  }
  g_state.requested.store(signo);
  way_out(signo);
}

}  // namespace

void handle_ending_signals() noexcept {
  if (g_state.installed.exchange(true)) return;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  // A handler on its way out may wait for what it ends: the other signals
  // that come meanwhile wait for it.
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_handler = on_ending_signal;
  sa.sa_flags = SA_RESTART;
  for (int sig : kEndingSignals) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    (void)::sigaction(sig, &sa, nullptr);
  }
}

void set_signal_exit_hooks(const SignalExitHooks& hooks) noexcept {
  g_state.on_request.store(hooks.on_request);
  g_state.before_exit.store(hooks.before_exit);
}

SignalDeferral::SignalDeferral() noexcept { g_state.deferrals.fetch_add(1); }

SignalDeferral::~SignalDeferral() {
  if (g_state.deferrals.fetch_sub(1) == 1 && g_state.end_requested.load()) leave_after_signal(g_state.requested.load());
}

SignalHold::SignalHold() noexcept {
  const sigset_t ending = ending_set();
  (void)::pthread_sigmask(SIG_BLOCK, &ending, &saved_);
  g_state.holds.fetch_add(1);
  if (g_state.leaving.load()) {
    // The way out has begun on another thread and ends the process.
    g_state.holds.fetch_sub(1);
    while (true) (void)::pause();
  }
}

SignalHold::~SignalHold() {
  g_state.holds.fetch_sub(1);
  (void)::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

const std::atomic<bool>& signal_end_requested() noexcept { return g_state.end_requested; }

int requested_signal() noexcept { return g_state.end_requested.load() ? g_state.requested.load() : 0; }

int ending_signal_count() noexcept { return g_state.signals.load(); }

void leave_after_signal(int signo) noexcept {
  // No other ending signal cuts the flushing short: they would only take
  // the same way out.
  const sigset_t held = ending_set();
  (void)::pthread_sigmask(SIG_BLOCK, &held, nullptr);
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  way_out(signo);
}

}  // namespace base
