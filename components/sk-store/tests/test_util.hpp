// Helpers shared by the store tests: scratch directories and small grids.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "skarvel/grid.hpp"
#include "test_support/files.hpp"

namespace sk_store::testing {

using test_support::TempDir;

// Points are stored row by row at y * nx + x, 0.03 degrees apart. With nx = 40, the point x = 1, y
// = 2 has index 81 and lies near 20.06, -119.97.
inline skarvel::LatLonGrid make_grid(std::size_t nx, std::size_t ny, float lat0 = 20.0f) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      lat[y * nx + x] = lat0 + 0.03f * static_cast<float>(y);
      lon[y * nx + x] = -120.0f + 0.03f * static_cast<float>(x);
    }
  }
  return skarvel::LatLonGrid::create(skarvel::GridShape{nx, ny}, std::move(lat), std::move(lon)).value();
}

// A smooth plane with a little structure, seeded by k.
inline std::vector<float> make_plane(std::size_t nx, std::size_t ny, float k) {
  std::vector<float> v(nx * ny);
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      // Values stay within about 15 of 250 + k. Equal arguments give equal floats, so tests can
      // compare planes without a tolerance after a round trip.
      v[y * nx + x] = 250.0f + k + 10.0f * std::sin(0.05f * static_cast<float>(x) + k) +
                      5.0f * std::cos(0.07f * static_cast<float>(y));
    }
  }
  return v;
}

using test_support::read_bytes;
using test_support::write_bytes;
using test_support::write_text;

}  // namespace sk_store::testing

namespace sk_store {

// The span points into s and copies nothing. A temporary string lasts until the end of the full
// expression, which is enough for a direct parse call.
inline std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// NaN compares unequal even to itself, so look for it with std::isnan.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace sk_store
