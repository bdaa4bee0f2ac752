// Result buffers of the dataset reads: room reserved on transparent huge
// pages, and a result sized (zero-filled) from front to back beside the
// chunk decodes, telling the decoding threads how far they may write.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "morvent/met/composite.hpp"
#include "par/pool.hpp"

namespace morvent::h5 {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kSmallPage = 4096;

// Reserves room for n elements. A large buffer asks for transparent huge
// pages before its memory is first touched: a 40 MB field otherwise costs
// ten thousand page faults. With `touch`, the pages are first touched by the
// pool, one huge page per task, so that the kernel clears them in parallel.
template <class T>
void reserve_buffer(std::vector<T>& v, std::size_t n, bool touch) {
  const std::size_t bytes = n * sizeof(T);
  if (bytes < 2 * kHugePage) {
    v.reserve(n);
    return;
  }
  // Room for the last huge page to lie wholly inside the allocation.
  v.reserve(n + kHugePage / sizeof(T));
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t lo = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t hi = (begin + bytes + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  par::Pool& pool = met::composite::default_pool();
  if (touch && pool.width() > 1 && hi > lo) {
    auto* const base = reinterpret_cast<std::uint8_t*>(v.data());
    const std::size_t pages = (hi - lo) / kHugePage;
    pool.for_each_index(pages + 1, [&](std::size_t k) {
      // Slice 0 runs from the start of the buffer to the first huge page.
      const std::uintptr_t from = k == 0 ? begin : lo + (k - 1) * kHugePage;
      const std::uintptr_t to = std::min<std::uintptr_t>(k == 0 ? lo : from + kHugePage, begin + bytes);
      // One write per page faults it in; the kernel clears it.
      for (std::uintptr_t at = from; at < to; at += kSmallPage) {
        reinterpret_cast<volatile std::uint8_t*>(base)[at - begin] = 0;
      }
    });
  }
}

template <class T>
void size_buffer(std::vector<T>& v, std::size_t n) {
  reserve_buffer(v, n, true);
  v.resize(n);
}

// Sizes a vector whose room for n elements is reserved, one huge page at a
// time from the front, and publishes how many elements exist: element i may
// be written once ready_for(i + 1) has returned. With `aside`, the sizing
// runs on a thread of its own, overlapping the decodes that wait on it, and
// the decoding threads fault the pages in ahead of it (populate_ahead), so
// that the kernel clears them in parallel and the sizing only writes memory
// already present. Otherwise (or when no thread can be started) the vector
// is sized before the constructor returns. The vector's storage never
// moves, so pointers to its elements taken before the sizing stay valid.
template <class T>
class SizingFront {
 public:
  SizingFront(std::vector<T>& v, std::size_t n, bool aside) : v_(v), n_(std::max(n, v.size())), front_(v.size()) {
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t end = begin + n_ * sizeof(T);
    // Whole huge pages inside the reserved room, from the first boundary.
    first_page_ = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::uintptr_t room = begin + v.capacity() * sizeof(T);
    const std::uintptr_t last =
        std::min((end + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1}, room & ~std::uintptr_t{kHugePage - 1});
    pages_ = last > first_page_ ? (last - first_page_) / kHugePage : 0;
    if (aside) {
      try {
        thread_ = std::jthread([this] { run(); });
        aside_ = true;
        return;
      } catch (const std::system_error&) {
      }
    }
    run();
  }
  SizingFront(const SizingFront&) = delete;
  SizingFront& operator=(const SizingFront&) = delete;
  ~SizingFront() { finish(); }

  // Faults in huge pages the sizing has not reached yet, until none is
  // left. Pages are only populated, never written, so this may run beside
  // the sizing on any number of threads.
  void populate_ahead() {
    if (!aside_) return;
    while (true) {
      const std::size_t k = next_page_.fetch_add(1, std::memory_order_relaxed);
      if (k >= pages_) return;
      const std::uintptr_t page = first_page_ + k * kHugePage;
      const std::uintptr_t sized =
          reinterpret_cast<std::uintptr_t>(v_.data()) + front_.load(std::memory_order_relaxed) * sizeof(T);
      if (sized >= page + kHugePage) continue;
      // Older kernels refuse the request; the sizing then faults the page.
      (void)madvise(reinterpret_cast<void*>(page), kHugePage, MADV_POPULATE_WRITE);
    }
  }
  // Returns once the first `end` elements exist.
  void ready_for(std::size_t end) const {
    std::size_t at = front_.load(std::memory_order_acquire);
    while (at < end && at < n_) {
      front_.wait(at, std::memory_order_acquire);
      at = front_.load(std::memory_order_acquire);
    }
  }
  // Returns once the whole vector is sized.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  // The room is reserved: resizing within it allocates nothing, cannot throw
  // and keeps the storage where it is.
  void run() {
    const auto begin = reinterpret_cast<std::uintptr_t>(v_.data());
    std::size_t at = v_.size();
    while (at < n_) {
      // The next step ends on a huge-page boundary.
      const std::uintptr_t here = begin + at * sizeof(T);
      const std::uintptr_t edge = (here + kHugePage) & ~std::uintptr_t{kHugePage - 1};
      const std::size_t step = std::max<std::size_t>(1, (edge - here) / sizeof(T));
      at = std::min(n_, at + step);
      // One request populates the step's pages (the small pages before the
      // first huge page would otherwise fault one by one).
      const std::uintptr_t from = here & ~std::uintptr_t{kSmallPage - 1};
      const std::uintptr_t to = (begin + at * sizeof(T) + kSmallPage - 1) & ~std::uintptr_t{kSmallPage - 1};
      (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
      v_.resize(at);
      front_.store(at, std::memory_order_release);
      front_.notify_all();
    }
  }

  std::vector<T>& v_;
  const std::size_t n_;
  mutable std::atomic<std::size_t> front_;
  std::uintptr_t first_page_ = 0;
  std::size_t pages_ = 0;
  std::atomic<std::size_t> next_page_{0};
  bool aside_ = false;
  std::jthread thread_;
};

}  // namespace morvent::h5
