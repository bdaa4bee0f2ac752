// How many grid points a GRIB1 message can make a reader allocate for.
#pragma once

#include <cstdint>

#include "packel/error.hpp"
#include "packel/grib1.hpp"

namespace packel {

// Fails (unpack variant) when the message's own sections cannot account
// for `points` grid points, before anything is allocated for them. A simple
// packed data section without a bit map must have room for one value of its
// width per point, and a simple packed one must hold exactly the values that
// decoding the grid and its bit map requires. A data section of a packing
// the value decoder does not read (spherical harmonics, complex or
// second-order packing, additional flags) tells nothing of the count: it
// need only hold the header its packing begins with. A constant field (0
// bits per value) or a bit map (points beyond its bits are absent) may still
// let few bytes describe many points, up to the 100M sanity limit.
Result<void> grib1_points_held(const Grib1Message& message, std::uint64_t points);

// The points of a grid description, as grib1_point_count counts them.
std::uint64_t grib1_gds_point_count(const Grib1Gds& gds) noexcept;

// The number of points of a message, or why it cannot be known (unpack
// variant): a grid kind this decoder does not read, a quasi-regular grid
// without its PL list, or a constant field without a grid description.
Result<std::uint64_t> grib1_known_point_count(const Grib1Message& message);

}  // namespace packel
