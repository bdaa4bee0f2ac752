// Starting a thread without the exception: a thread the system will not
// start (a per-user process limit, the system's thread limit, a cgroup's
// pids limit) is an error value the caller reports or works around.
#pragma once

#include <expected>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fs.hpp"

namespace base {

// Starts `Thread` (std::thread or std::jthread) running f(args...). When the
// system refuses the thread, the error holds its number and text ("Resource
// temporarily unavailable (os error 11)"), with the action "cannot start a
// thread". The callable and the arguments are taken as the constructor
// takes them: those passed as rvalues are gone after a refusal, those passed
// as lvalues were copied and are left as they were.
template <class Thread = std::thread, class F, class... Args>
std::expected<Thread, fs::SysError> start_thread(F&& f, Args&&... args) {
  try {
    return Thread(std::forward<F>(f), std::forward<Args>(args)...);
  } catch (const std::system_error& e) {
    return std::unexpected(fs::os_failure(e.code().value(), "cannot start a thread"));
  }
}

// f(args...) on a thread of its own, or, where the system will not start
// one, run by the first wait on the returned future.
template <class F, class... Args>
auto async_or_deferred(const F& f, const Args&... args) {
  try {
    return std::async(std::launch::async, f, args...);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, f, args...);
  }
}

}  // namespace base
