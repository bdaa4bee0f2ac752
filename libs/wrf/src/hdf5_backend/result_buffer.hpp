// Result buffers of the dataset reads: room reserved on transparent huge
// pages, and a result sized (zero-filled) from front to back beside the
// chunk decodes, telling the decoding threads how far they may write.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "morvent/met/composite.hpp"
#include "par/pool.hpp"

namespace morvent::h5 {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kSmallPage = 4096;

// Bytes the C library's allocator keeps before a large allocation it maps
// on its own, at most.
inline constexpr std::size_t kAllocatorHeader = 32;

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

// The huge page a buffer starting at `begin` starts in, when only the
// allocator's header lies before the buffer in it; else 0.
inline std::uintptr_t head_huge_page(std::uintptr_t begin) {
  const std::uintptr_t head = begin & ~std::uintptr_t{kHugePage - 1};
  return begin - head <= kAllocatorHeader ? head : 0;
}

// Makes the head huge page of a buffer a huge page. The allocator has
// written its header there before the buffer could ask for huge pages, so
// the kernel maps that page's memory in small pages, each of which costs a
// page fault, and on a virtual machine a page-table update, when first
// touched: hundreds of them, milliseconds on the path of the sizing. One
// request collapses it into a huge page, keeping the header. The request
// waits for every other thread using the process's page tables and holds
// them up in turn, so it is made before other threads work on the buffer.
// Kernels without it refuse it, which changes nothing.
inline void collapse_head(std::uintptr_t head) {
  if (head != 0) (void)madvise(reinterpret_cast<void*>(head), kHugePage, MADV_COLLAPSE);
}

// Reserves room for n elements. A large buffer asks for transparent huge
// pages before its memory is first touched: a 40 MB field otherwise costs
// ten thousand page faults. Its room is whole huge pages less the
// allocator's header: the C library maps an allocation that large on its
// own, and the kernel places a mapping of whole huge pages on a huge-page
// boundary, so that the buffer starts just after one, in its head huge page
// (collapse_head). Elsewhere the buffer's first pages, up to the first
// huge-page boundary, stay small. One huge page more than needed lets the
// last one lie wholly inside the allocation. With `touch`, the pages are
// first touched by the pool, one huge page per task, so that the kernel
// clears them in parallel.
template <class T>
void reserve_buffer(std::vector<T>& v, std::size_t n, bool touch) {
  const std::size_t bytes = n * sizeof(T);
  if (bytes < 2 * kHugePage) {
    v.reserve(n);
    return;
  }
  const std::size_t huge_pages = bytes / kHugePage + 2;
  v.reserve(std::max(n, (huge_pages * kHugePage - kAllocatorHeader) / sizeof(T)));
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  // The first huge page: the one the buffer starts in when only the
  // allocator's header lies before it in that page, else the next one.
  const std::uintptr_t head = head_huge_page(begin);
  const std::uintptr_t lo = head != 0 ? head : (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t hi = (begin + bytes + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  collapse_head(head);
  par::Pool& pool = met::composite::default_pool();
  if (touch && pool.width() > 1 && hi > lo) {
    auto* const base = reinterpret_cast<std::uint8_t*>(v.data());
    const std::size_t pages = (hi - lo) / kHugePage;
    pool.for_each_index(pages + 1, [&](std::size_t k) {
      // Slice 0 runs from the start of the buffer to the first huge page
      // (none when the buffer starts in it); no slice starts before the
      // buffer.
      const std::uintptr_t from = k == 0 ? begin : std::max(begin, lo + (k - 1) * kHugePage);
      const std::uintptr_t to = std::min<std::uintptr_t>(k == 0 ? lo : lo + k * kHugePage, begin + bytes);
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

// Sizes a vector whose room for n elements is reserved, region by region
// from the front, and publishes how many elements exist: element i may be
// written once ready_for(i + 1) has returned. Region 0 runs from the start
// of the storage to the first huge-page boundary after it, every further
// region is one huge page. Each region's pages are populated with one
// request before it is zero-filled. With `aside`, the sizing is left to the
// threads that decode beside it: the first to call take_sizing() (or to need
// an element the sizing has not reached) runs it, or take_sizing_aside()
// starts it on a thread of its own, while the others populate regions ahead
// of it (populate_ahead), so that the kernel clears them in parallel and the
// sizing mostly writes memory already present; a region is populated by one
// thread only, so no page is cleared twice. Otherwise the vector is sized
// before the constructor returns. The vector's storage never moves, so
// pointers to its elements taken before the sizing stay valid.
template <class T>
class SizingFront {
 public:
  SizingFront(std::vector<T>& v, std::size_t n, bool aside) : v_(v), n_(std::max(n, v.size())), front_(v.size()) {
    begin_ = reinterpret_cast<std::uintptr_t>(v.data());
    end_ = begin_ + n_ * sizeof(T);
    boundary_ = (begin_ + kHugePage) & ~std::uintptr_t{kHugePage - 1};
    regions_ = end_ <= boundary_ ? 1 : 1 + (end_ - boundary_ + kHugePage - 1) / kHugePage;
    state_ = std::make_unique<std::atomic<std::uint8_t>[]>(regions_);
    aside_ = aside;
    if (!aside_) take_sizing();
  }
  SizingFront(const SizingFront&) = delete;
  SizingFront& operator=(const SizingFront&) = delete;

  // Runs the sizing on this thread unless another thread has taken it.
  void take_sizing() {
    if (!sizing_taken_.exchange(true, std::memory_order_acq_rel)) run();
  }
  // Starts the sizing on a thread of its own unless another thread has taken
  // it; when no thread can be started, it is left to be taken.
  void take_sizing_aside() {
    if (sizing_taken_.load(std::memory_order_acquire)) return;
    try {
      thread_ = std::jthread([this] { take_sizing(); });
    } catch (const std::system_error&) {
    }
  }
  // Populates regions the sizing has not reached, until none is left. Pages
  // are only populated, never written, so this may run beside the sizing on
  // any number of threads.
  void populate_ahead() {
    if (!aside_) return;
    while (true) {
      const std::size_t r = next_region_.fetch_add(1, std::memory_order_relaxed);
      if (r >= regions_) return;
      if (claim(r)) populate(r);
    }
  }
  // Returns once the first `end` elements exist; runs the sizing when no
  // thread has taken it yet.
  void ready_for(std::size_t end) {
    std::size_t at = front_.load(std::memory_order_acquire);
    if (at >= end || at >= n_) return;
    take_sizing();
    at = front_.load(std::memory_order_acquire);
    while (at < end && at < n_) {
      front_.wait(at, std::memory_order_acquire);
      at = front_.load(std::memory_order_acquire);
    }
  }
  // Returns once the whole vector is sized.
  void finish() {
    ready_for(n_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  enum : std::uint8_t { kFree = 0, kPopulating = 1, kPopulated = 2 };

  std::uintptr_t region_begin(std::size_t r) const { return r == 0 ? begin_ : boundary_ + (r - 1) * kHugePage; }
  std::uintptr_t region_end(std::size_t r) const { return std::min(end_, boundary_ + r * kHugePage); }

  bool claim(std::size_t r) {
    std::uint8_t expected = kFree;
    return state_[r].compare_exchange_strong(expected, kPopulating, std::memory_order_acq_rel);
  }
  // One request populates a claimed region's pages (small pages before the
  // first huge page would otherwise fault one by one). Older kernels refuse
  // it; the zero-filling then faults the pages in.
  void populate(std::size_t r) {
    const std::uintptr_t from = region_begin(r) & ~std::uintptr_t{kSmallPage - 1};
    const std::uintptr_t to = (region_end(r) + kSmallPage - 1) & ~std::uintptr_t{kSmallPage - 1};
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    state_[r].store(kPopulated, std::memory_order_release);
    state_[r].notify_all();
  }

  // The room is reserved: resizing within it allocates nothing, cannot throw
  // and keeps the storage where it is.
  void run() {
    for (std::size_t r = 0; r < regions_ && v_.size() < n_; ++r) {
      if (claim(r)) {
        populate(r);
      } else {
        state_[r].wait(kPopulating, std::memory_order_acquire);
      }
      const std::size_t at = std::min(n_, static_cast<std::size_t>((region_end(r) - begin_) / sizeof(T)));
      if (at <= v_.size()) continue;
      v_.resize(at);
      front_.store(at, std::memory_order_release);
      front_.notify_all();
    }
  }

  std::vector<T>& v_;
  const std::size_t n_;
  mutable std::atomic<std::size_t> front_;
  std::uintptr_t begin_ = 0, end_ = 0, boundary_ = 0;
  std::size_t regions_ = 0;
  std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
  // Region 0 is the sizing's first step; the decoding threads start after it.
  std::atomic<std::size_t> next_region_{1};
  bool aside_ = false;
  std::atomic<bool> sizing_taken_{false};
  // Last, so that it is joined before the rest goes.
  std::jthread thread_;
};

}  // namespace morvent::h5
