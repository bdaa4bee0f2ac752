// Helpers for the C interfaces of the shared libraries: the last-error
// message of a failed call, and a guard that turns an escaping C++ exception
// into that message instead of unwinding through C.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

namespace base::c_seam {

// A per-thread last-error message.
class ThreadLastError {
 public:
  void clear() { message().clear(); }
  void set(std::string text) { message() = std::move(text); }
  [[nodiscard]] const std::string& get() const { return message(); }
  // Copies min(cap, len) bytes (no NUL) and returns the full length.
  std::size_t copy_out(char* buf, std::size_t cap) const {
    const std::string& m = message();
    if (buf && cap > 0) std::memcpy(buf, m.data(), std::min(cap, m.size()));
    return m.size();
  }

 private:
  static std::string& message() {
    thread_local std::string m;
    return m;
  }
};

// One process-wide message behind a mutex.
class SharedLastError {
 public:
  void clear() {
    std::lock_guard g(mu_);
    msg_.clear();
  }
  void set(std::string text) {
    std::lock_guard g(mu_);
    msg_ = std::move(text);
  }
  [[nodiscard]] std::string get() const {
    std::lock_guard g(mu_);
    return msg_;
  }
  // Copies min(cap, len) bytes (no NUL) and returns the number copied.
  std::size_t copy_out(char* buf, std::size_t cap) const {
    std::lock_guard g(mu_);
    const std::size_t n = std::min(cap, msg_.size());
    if (buf && n > 0) std::memcpy(buf, msg_.data(), n);
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::string msg_;
};

// Runs f(); an exception escaping it becomes `panic_prefix` + what() (or
// "unknown panic payload") in `sink`, and `on_panic` is returned.
template <class Sink, class F, class R>
R guard(Sink& sink, std::string_view panic_prefix, R on_panic, F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    try {
      sink.set(std::string(panic_prefix) + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      sink.set(std::string(panic_prefix) + "unknown panic payload");
    } catch (...) {
    }
  }
  return on_panic;
}

}  // namespace base::c_seam
