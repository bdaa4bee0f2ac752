#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "base/program/ending_signals.hpp"
#include "base/threads/worker.hpp"
#include "tessor_tui/term/exit_guard.hpp"
#include "term/tty/guard_state.hpp"

namespace tessor_tui::term {
namespace {

// Everything a signal handler reads. Written before `armed` is set and
// after it is cleared; handlers only read it while `armed` holds.
struct GuardState {
  volatile sig_atomic_t armed = 0;
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  char reset[256] = {};
  std::size_t reset_len = 0;
  int wake_read = -1;
  int wake_write = -1;
  volatile sig_atomic_t winch = 0;
  std::atomic<void (*)(std::string_view)> on_crash{nullptr};
  std::atomic<void (*)(int)> on_fatal{nullptr};
  std::atomic<void (*)()> before_exit{nullptr};
  std::atomic<bool> crashing{false};
  std::once_flag installed;
};

GuardState& state() noexcept {
  static GuardState s;
  return s;
}

void write_all_fd(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void wake(char c) noexcept {
  const int fd = state().wake_write;
  if (fd >= 0) (void)!::write(fd, &c, 1);
}

// "fatal signal N\n" without allocation.
void write_signal_note(int signo) noexcept {
  char buf[32] = "fatal signal ";
  std::size_t n = std::strlen(buf);
  char digits[8];
  std::size_t k = 0;
  unsigned v = static_cast<unsigned>(signo);
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && k < sizeof digits);
  while (k > 0) buf[n++] = digits[--k];
  buf[n++] = '\n';
  write_all_fd(2, buf, n);
}

void run_before_exit() noexcept {
  if (auto hook = state().before_exit.load()) hook();
}

// The first SIGINT, SIGTERM or SIGHUP: an Interrupt event for the session.
void on_end_request(int) { wake('I'); }

// On the way out that a second one takes: the terminal back, then the
// leaving hook.
void before_signal_exit() {
  restore_terminal_now();
  run_before_exit();
}

void on_winch(int) {
  const int saved_errno = errno;
  state().winch = 1;
  wake('W');
  errno = saved_errno;
}

void on_fatal(int signo) {
  restore_terminal_now();
  if (auto hook = state().on_fatal.load()) {
    hook(signo);
  } else {
    write_signal_note(signo);
  }
  run_before_exit();
  ::_exit(101);
}

[[noreturn]] void on_terminate() {
  std::string description = "terminate called without an active exception";
  if (std::current_exception()) description = base::current_exception_text();
  crash_exit(description);
}

void crash_hook(std::string_view description) { crash_exit(description); }

void install_handlers() {
  GuardState& s = state();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    s.wake_read = fds[0];
    s.wake_write = fds[1];
  }
  // An alternate stack, so that a stack overflow still reaches the reset.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  (void)::sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &sa, nullptr);

  // A handler on its way out may wait for what it ends: the interrupts that
  // come meanwhile wait for it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);

  // The controller ends by its normal path on the first SIGINT, SIGTERM or
  // SIGHUP, for as long as the process runs: the deferral is never ended,
  // so that the status the program returns stands.
  [[maybe_unused]] static const base::SignalDeferral* const deferral = new base::SignalDeferral;
  base::SignalExitHooks hooks;
  hooks.on_request = on_end_request;
  hooks.before_exit = before_signal_exit;
  base::set_signal_exit_hooks(hooks);
  base::handle_ending_signals();

  sa.sa_handler = on_winch;
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &sa, nullptr);

  sa.sa_handler = on_fatal;
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) ::sigaction(sig, &sa, nullptr);

  std::set_terminate(on_terminate);
  base::set_crash_hook(crash_hook);
}

}  // namespace

void install_exit_guard(const ExitGuardOptions& options) {
  GuardState& s = state();
  s.on_crash.store(options.on_crash);
  s.on_fatal.store(options.on_fatal_signal);
  s.before_exit.store(options.before_exit);
  std::call_once(s.installed, install_handlers);
}

int exit_requested() noexcept { return base::requested_signal(); }

void restore_terminal_now() noexcept {
  GuardState& s = state();
  if (!s.armed) return;
  write_all_fd(s.out_fd, s.reset, s.reset_len);
  (void)::tcsetattr(s.in_fd, TCSANOW, &s.saved);
}

void crash_exit(std::string_view description) noexcept {
  GuardState& s = state();
  if (s.crashing.exchange(true)) {
    // Another thread is already reporting a crash and will end the process.
    while (true) ::pause();
  }
  // The signals that end the controller are held while the crash is
  // reported and the node workers ended, as they are in the signal handlers,
  // so that an interrupt cannot cut the ending short.
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  (void)::pthread_sigmask(SIG_BLOCK, &held, nullptr);
  restore_terminal_now();
  if (auto hook = s.on_crash.load()) {
    hook(description);
  } else {
    write_all_fd(2, description.data(), description.size());
    write_all_fd(2, "\n", 1);
  }
  run_before_exit();
  ::_exit(101);
}

namespace guard {

void ensure_installed() { std::call_once(state().installed, install_handlers); }

void arm(int in_fd, int out_fd, const termios& saved, std::string_view reset) {
  GuardState& s = state();
  s.armed = 0;
  s.in_fd = in_fd;
  s.out_fd = out_fd;
  s.saved = saved;
  s.reset_len = std::min(reset.size(), sizeof s.reset);
  std::memcpy(s.reset, reset.data(), s.reset_len);
  s.armed = 1;
}

void disarm() { state().armed = 0; }

int wake_fd() noexcept { return state().wake_read; }

void drain_wake() noexcept {
  char buf[64];
  while (state().wake_read >= 0 && ::read(state().wake_read, buf, sizeof buf) > 0) {
  }
}

bool take_winch() noexcept {
  if (!state().winch) return false;
  state().winch = 0;
  return true;
}

int interrupt_count() noexcept { return base::ending_signal_count(); }

}  // namespace guard
}  // namespace tessor_tui::term
