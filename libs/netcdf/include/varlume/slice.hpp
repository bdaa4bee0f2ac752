// Per-axis selections of a variable.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace varlume {

inline constexpr std::uint64_t kSliceToEnd = std::numeric_limits<std::uint64_t>::max();

// One axis: a single position (the axis is dropped from the result) or the
// positions start, start + step, ... below end (end clamped to the axis; the
// largest value means the end of the axis).
struct NcSliceInfoElem {
  enum class Kind : std::uint8_t { Index, Slice };
  Kind kind = Kind::Slice;
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t end = kSliceToEnd;
  std::uint64_t step = 1;

  static NcSliceInfoElem at(std::uint64_t i) { return {Kind::Index, i, 0, 0, 0}; }
  static NcSliceInfoElem range(std::uint64_t start, std::uint64_t end, std::uint64_t step = 1) {
    return {Kind::Slice, 0, start, end, step};
  }
  static NcSliceInfoElem all() { return range(0, kSliceToEnd, 1); }
  bool operator==(const NcSliceInfoElem&) const = default;
};

struct NcSliceInfo {
  std::vector<NcSliceInfoElem> selections;
};

}  // namespace varlume
