// Large buffers on transparent huge pages: a buffer advised before it is
// first written takes one page fault per 2 MiB instead of one per 4 KiB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base {

// Advises the whole 2 MiB pages inside [p, p + bytes); smaller spans are left.
inline void advise_huge_pages(const void* p, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Reserves room for n elements of an empty vector, advised when large.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
}

// A vector of n value-initialised elements, advised before it is filled.
template <class T>
std::vector<T> large_vector(std::size_t n) {
  std::vector<T> v;
  reserve_large(v, n);
  v.resize(n);
  return v;
}

}  // namespace base
