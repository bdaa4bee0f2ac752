// How many grid points a GRIB1 message can make a reader allocate for.
#pragma once

#include <cstdint>

#include "packel/error.hpp"
#include "packel/grib1.hpp"

namespace packel {

// Fails (unpack variant) when the message's own sections cannot account
// for `points` grid points, before anything is allocated for them: a simple
// packed data section without a bit map must have room for one value of its
// width per point, and in every case the data section must hold exactly the
// values that decoding the grid and its bit map requires (spherical and
// complex packings are not decoded, so they cannot show it). A constant
// field (0 bits per value) or a bit map (points beyond its bits are absent)
// may still let few bytes describe many points, up to the 100M sanity limit.
Result<void> grib1_points_held(const Grib1Message& message, std::uint64_t points);

}  // namespace packel
