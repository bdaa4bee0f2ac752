// The calling thread held to a few of the CPUs it may run on, for tests of
// code that sizes its work by the processors of the affinity mask. The mask
// the thread had is restored when the guard goes.
#pragma once

#include <sched.h>

#include <cstddef>
#include <vector>

namespace test_support {

class ScopedAffinity {
 public:
  // Keeps the first `count` CPUs of the thread's mask; held() is false (and
  // nothing changed) when the mask cannot be read or set, or holds fewer.
  explicit ScopedAffinity(std::size_t count) {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t keep;
    CPU_ZERO(&keep);
    std::size_t kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &keep);
        ++kept;
      }
    }
    if (kept < count || sched_setaffinity(0, sizeof keep, &keep) != 0) return;
    held_ = true;
  }
  ~ScopedAffinity() {
    if (held_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;

  [[nodiscard]] bool held() const noexcept { return held_; }

 private:
  cpu_set_t saved_;
  bool held_ = false;
};

}  // namespace test_support
