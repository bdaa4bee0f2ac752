/*
 * Starts named threads whose escaping exceptions end the whole process. spawn_worker sets the
 * name, runs the body and passes anything thrown to crash, which calls the hook if one is set,
 * writes the text to stderr and aborts.
 */
#include "base/threads/worker.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <utility>

#include "base/threads/start_thread.hpp"
#include "base/threads/thread_name.hpp"

namespace base {
namespace {

std::atomic<CrashHook>& crash_hook_slot() noexcept {
  // The one process-wide hook, like std::set_terminate's handler.
  static std::atomic<CrashHook> hook{nullptr};
  return hook;
}

void write_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    // A write may take only part of the text, so the loop continues with the remainder; an error
    // or a zero result gives up.
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void set_crash_hook(CrashHook hook) noexcept { crash_hook_slot().store(hook); }

void crash(std::string_view description) noexcept {
  if (CrashHook hook = crash_hook_slot().load()) hook(description);
  write_stderr(description);
  write_stderr("\n");
  std::abort();
}

std::string current_exception_text() {
  // Null unless called while an exception is being handled, so call this from inside a catch
  // block.
  const std::exception_ptr e = std::current_exception();
  if (!e) return "unknown panic payload";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown panic payload";
  }
}

std::expected<std::thread, fs::SysError> spawn_worker(std::string name, std::function<void()> body) {
  return start_thread([name = std::move(name), body = std::move(body)] {
    thread_name::set_current(name);
    try {
      body();
    } catch (...) {
      crash("thread '" + name + "' failed: " + current_exception_text());
    }
  });
}

}  // namespace base
