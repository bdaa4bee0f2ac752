// The two failure kinds the readers report, and values shared by the units.
#pragma once

#include <limits>
#include <string>

#include "packel/error.hpp"

namespace packel {

inline GribError parse_fail(std::string text) { return GribError::parse(std::move(text)); }
inline GribError unpack_fail(std::string text) { return GribError::unpack(std::move(text)); }

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace packel
