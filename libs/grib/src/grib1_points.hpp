// How many grid points a GRIB1 message can make a reader allocate for.
#pragma once

#include <cstdint>

#include "packel/error.hpp"
#include "packel/grib1.hpp"

namespace packel {

// Fails (unpack variant) when the message's own sections cannot account
// for `points` grid points, before anything is allocated for them: a simple
// packed data section without a bit map holds one value of its width per
// point. A constant field (0 bits per value), a bit map (points beyond its
// bits are absent) and other packings carry no such evidence: few bytes may
// then describe many points, up to the 100M sanity limit.
Result<void> grib1_points_held(const Grib1Message& message, std::uint64_t points);

}  // namespace packel
