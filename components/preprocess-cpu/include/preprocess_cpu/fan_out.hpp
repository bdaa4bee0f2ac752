// Row fan-out: a kernel's items are cut into contiguous ranges, one new
// thread per range, all joined before the call returns. No pool is kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace nimbra_preprocess {

struct RowRange {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last item
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// min(n, t) contiguous ascending ranges from item 0; the first n mod parts
// ranges hold one item more. n and t must both be at least 1.
std::vector<RowRange> split_rows(std::size_t n_items, std::size_t n_threads);

// Runs worker(begin, end) once per range of split_rows, each on its own new
// thread (a single range too), and returns when all have ended. An exception
// escaping a worker is re-thrown here after every thread has been joined;
// a thread that cannot be started throws std::system_error.
void fan_out_rows(std::size_t n_items, std::size_t n_threads,
                  const std::function<void(std::size_t, std::size_t)>& worker);

// The status word shared by the workers of one call: the first failure code
// stored wins.
class StatusWord {
 public:
  [[nodiscard]] std::int32_t load() const noexcept { return word_.load(std::memory_order_acquire); }
  void fail(std::int32_t code) noexcept {
    std::int32_t expected = 0;
    word_.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
  }

 private:
  std::atomic<std::int32_t> word_{0};
};

}  // namespace nimbra_preprocess
