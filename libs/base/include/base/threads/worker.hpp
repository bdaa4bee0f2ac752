// Worker threads whose escaping exceptions are faults: the thread's name and
// the exception's text go to the process's crash hook, which a program
// installs once (a terminal program restores the terminal there and ends
// with status 101). Without a hook the text goes to standard error and the
// process aborts.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/fs.hpp"

namespace base {

// A crash hook takes the description of the fault and does not return.
using CrashHook = void (*)(std::string_view description);

// Installs the hook for the rest of the process; the last call wins. Safe to
// call from any thread.
void set_crash_hook(CrashHook hook) noexcept;

// Hands the description to the hook; without one (or if the hook returns),
// writes it and a newline to standard error and aborts.
[[noreturn]] void crash(std::string_view description) noexcept;

// The description of the exception being handled: its what() text, or
// "unknown panic payload" for anything not derived from std::exception.
// Call it inside a catch block or a terminate handler.
std::string current_exception_text();

// Starts `body` on a new thread named `name` (base::thread_name). An
// exception escaping it calls crash("thread '{name}' failed: {text}"). A
// thread the system will not start is the system's error (start_thread);
// `body` is then dropped unrun.
std::expected<std::thread, fs::SysError> spawn_worker(std::string name, std::function<void()> body);

}  // namespace base
