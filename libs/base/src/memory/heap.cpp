#include "base/memory/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>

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

}  // namespace base
