#include "base/memory/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace base {

namespace {

// Lets the kernel back the free top of the calling thread's heap, `bytes`
// long, with huge pages: a buffer carved from it later faults in 2 MiB at a
// time instead of 4 KiB. Made by taking a block of that size, marking its
// whole huge pages and handing it back (the heap keeps it: nothing is
// trimmed). Nothing happens where the kernel does not take the advice.
void advise_huge_pages_at_the_top(std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  std::free(block);
}

}  // namespace

void keep_large_blocks_on_the_heap(std::size_t growth_step) noexcept {
  (void)malloc_trim(0);
  (void)mallopt(M_MMAP_MAX, 0);
  (void)mallopt(M_TRIM_THRESHOLD, INT_MAX);
  constexpr std::size_t kMostGrowth = std::size_t{1} << 30;
  if (growth_step != 0) {
    const std::size_t step = growth_step < kMostGrowth ? growth_step : kMostGrowth;
    (void)mallopt(M_TOP_PAD, static_cast<int>(step));
    advise_huge_pages_at_the_top(step);
  }
}

void fit_thread_heaps_to_address_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  // glibc's reservation for the heap of a thread on a 64-bit system.
  constexpr std::uint64_t kThreadHeapBytes = std::uint64_t{64} << 20;
  const std::uint64_t heaps = static_cast<std::uint64_t>(limit.rlim_cur) / 8 / kThreadHeapBytes;
  // The count includes the main heap, which reserves nothing ahead.
  (void)mallopt(M_ARENA_MAX, static_cast<int>(std::min<std::uint64_t>(heaps + 1, INT_MAX)));
}

}  // namespace base
