/*
 * Keeps each thread's full name in thread-local storage and gives the OS a copy cut to
 * kOsNameLimit, so current still returns the whole name.
 */
#include "base/threads/thread_name.hpp"

#include <pthread.h>

namespace base::thread_name {
namespace {
std::string& registry() {
  thread_local std::string name;
  return name;
}
}  // namespace

std::string os_name(std::string_view full) {
  if (full.size() <= kOsNameLimit) return std::string(full);
  const auto dash = full.rfind('-');
  const bool indexed = dash != std::string_view::npos && dash + 1 < full.size() &&
                       full.find_first_not_of("0123456789", dash + 1) == std::string_view::npos;
  if (!indexed) return std::string(full.substr(0, kOsNameLimit));
  const std::string_view suffix = full.substr(dash);
  if (suffix.size() >= kOsNameLimit) return std::string(full.substr(0, kOsNameLimit));
  // The numeric suffix survives so that numbered threads stay distinct: with a limit of 15,
  // "download-worker-12" becomes "download-wor-12".
  std::string out(full.substr(0, kOsNameLimit - suffix.size()));
  out += suffix;
  return out;
}

void set_current(std::string_view full) {
  registry() = std::string(full);
  const std::string os = os_name(full);
  (void)pthread_setname_np(pthread_self(), os.c_str());
}

const std::string& current() { return registry(); }

}  // namespace base::thread_name
