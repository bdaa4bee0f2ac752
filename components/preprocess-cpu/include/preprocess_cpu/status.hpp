// Status codes returned by every kernel of the preprocessing library.
#pragma once

#include <cstdint>

namespace nimbra_preprocess {

namespace status {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kNullPointer = 1;      // or a path that is empty / not UTF-8
inline constexpr std::int32_t kInvalidArgument = 2;  // size, mode, scalar, overflow, index data
inline constexpr std::int32_t kInvalidValue = 3;     // non-finite / out of range / bad result
inline constexpr std::int32_t kPressureOrder = 4;    // pressures not strictly decreasing
inline constexpr std::int32_t kNoLevelAboveSurface = 5;
inline constexpr std::int32_t kTargetAboveTop = 6;
inline constexpr std::int32_t kTooFewLevels = 7;
inline constexpr std::int32_t kDuvIo = 8;
inline constexpr std::int32_t kDuvFormat = 9;
inline constexpr std::int32_t kOutsideGrid = 10;
inline constexpr std::int32_t kInternal = 127;
}  // namespace status

}  // namespace nimbra_preprocess
