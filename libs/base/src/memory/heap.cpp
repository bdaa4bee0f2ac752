#include "base/memory/heap.hpp"

#include <malloc.h>

#include <climits>

namespace base {

void keep_large_blocks_on_the_heap(std::size_t growth_step) noexcept {
  (void)malloc_trim(0);
  (void)mallopt(M_MMAP_MAX, 0);
  (void)mallopt(M_TRIM_THRESHOLD, INT_MAX);
  constexpr std::size_t kMostGrowth = std::size_t{1} << 30;
  if (growth_step != 0)
    (void)mallopt(M_TOP_PAD, static_cast<int>(growth_step < kMostGrowth ? growth_step : kMostGrowth));
}

}  // namespace base
