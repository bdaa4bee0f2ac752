// Hints for large result buffers.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace varlume::detail {

// Rows of a char variable with no characters that a read may return. The
// file holds nothing for them while each text costs 32 bytes in memory:
// 2^21 rows are 64 MiB.
inline constexpr std::uint64_t kMaxEmptyRows = std::uint64_t{1} << 21;

// Asks for transparent huge pages on the untouched capacity of a large
// vector, so that filling it costs a few hundred page faults instead of
// hundreds of thousands. A hint only: failures are ignored.
template <class T>
void advise_huge_pages(std::vector<T>& v) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const std::size_t bytes = v.capacity() * sizeof(T);
  if (bytes < 4 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  auto end = begin + bytes;
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Maps a large range of the file view in one call before it is read, which
// is far cheaper than one page fault per page. A hint only.
inline void prefault_mapped(const void* p, std::size_t n) {
#ifndef MADV_POPULATE_READ
  constexpr int MADV_POPULATE_READ = 22;
#endif
  constexpr std::uintptr_t kPage = 4096;
  if (n < (std::size_t{1} << 20)) return;
  auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(kPage - 1);
  auto end = reinterpret_cast<std::uintptr_t>(p) + n;
  if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ) != 0) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_WILLNEED);
  }
}

}  // namespace varlume::detail
