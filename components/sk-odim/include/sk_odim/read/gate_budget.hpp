// What the gate planes of one volume may hold in memory: a fixed ceiling on
// the planes the volume keeps (a value and a censor code per gate of every
// wanted moment) together with the stored values of the moments being read,
// checked before a moment's payload is read or its planes are allocated.
#pragma once

#include <atomic>
#include <cstdint>

namespace sk_odim {

// 4 GiB: a volume of 15 sweeps of 720 rays x 4000 bins in 12 moments keeps
// about 2.6 GB as f32 values and censor codes.
inline constexpr std::uint64_t kOdimPlaneCeiling = std::uint64_t{4} << 30;

// Bytes held against the ceiling, shared by the sweeps read side by side and
// by the files of one assembly. Safe to share between threads.
class GateBudget {
 public:
  explicit GateBudget(std::uint64_t ceiling = kOdimPlaneCeiling) noexcept : ceiling_(ceiling) {}
  GateBudget(const GateBudget&) = delete;
  GateBudget& operator=(const GateBudget&) = delete;

  // Takes n bytes, or nothing (false) when the holding would pass the ceiling.
  bool take(std::uint64_t n) noexcept {
    std::uint64_t now = held_.load(std::memory_order_relaxed);
    for (;;) {
      if (n > ceiling_ || now > ceiling_ - n) return false;
      if (held_.compare_exchange_weak(now, now + n, std::memory_order_relaxed)) return true;
    }
  }
  void give_back(std::uint64_t n) noexcept { held_.fetch_sub(n, std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t held() const noexcept { return held_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t ceiling() const noexcept { return ceiling_; }

 private:
  std::atomic<std::uint64_t> held_{0};
  const std::uint64_t ceiling_;
};

}  // namespace sk_odim
