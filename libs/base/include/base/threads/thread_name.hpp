// Thread names. The full name of the calling thread is kept in a
// thread-local registry (for logs and tests); the operating system gets a
// name of at most 15 bytes: unchanged when it fits, otherwise a trailing
// "-{digits}" index is kept and the prefix cut to fit, and a name without an
// index keeps its first 15 bytes.
#pragma once

#include <string>
#include <string_view>

namespace base::thread_name {

inline constexpr std::size_t kOsNameLimit = 15;

// The name handed to the operating system for `full`.
std::string os_name(std::string_view full);

// Records `full` for the calling thread and names the OS thread; a refusal
// of the OS is ignored.
void set_current(std::string_view full);

// The full name recorded for the calling thread (empty when never set).
const std::string& current();

}  // namespace base::thread_name
