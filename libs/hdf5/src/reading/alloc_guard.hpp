// Refuses result buffers that could never be held in memory, so that an
// absurd size read from a file fails with an error instead of exhausting
// memory.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "layra/error.hpp"

namespace layra {

inline std::uint64_t physical_memory_bytes() {
  static const std::uint64_t total = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
  }();
  return total;
}

inline Status check_allocation(std::uint64_t bytes, std::string_view what) {
  if (bytes > physical_memory_bytes()) {
    return std::unexpected(invalid_data(fmt::format("{} of {} bytes exceeds the memory of this machine", what, bytes)));
  }
  return {};
}

}  // namespace layra
