// What a piece of code holds through operator new while it runs, with an
// optional ceiling that refuses larger holdings: tests bound what a reader
// allocates for a small hostile input without letting a fault take the
// machine's memory. Only for test programs that link tessor_testing_held,
// which replaces the program's global operator new and delete.
#pragma once

#include <cstdint>
#include <functional>

namespace test_support {

struct HeldBytes {
  std::uint64_t peak = 0;             // most bytes held at once above what was held at the start
  std::uint64_t refused = 0;          // requests refused because they would pass the ceiling
  std::uint64_t largest_refused = 0;  // the largest of those requests, in bytes
};

// Runs `fn`, counting the bytes allocated through operator new on every
// thread. A request that would take the bytes held above the start past
// `ceiling` is refused as if memory ran out (std::bad_alloc, or null for
// the non-throwing forms). Calls do not nest.
HeldBytes measure_held(std::uint64_t ceiling, const std::function<void()>& fn);

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace test_support
