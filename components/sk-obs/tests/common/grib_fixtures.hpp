// Where the decoding tests find the GRIB2 fixtures that the build makes with
// ecCodes (tests/data/make_grib_fixtures.py), and small readers for them.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace obs_test {

inline std::filesystem::path grib_fixture(const std::string& rel) {
  return std::filesystem::path(TESSOR_BINARY_DIR) / "components/sk-obs/grib-fixtures" / rel;
}

inline std::vector<std::byte> grib_bytes(const std::string& rel) { return test_support::read_bytes(grib_fixture(rel)); }

// The bytes of a double array, for bit-for-bit comparisons (NaN included).
inline std::vector<std::uint64_t> bits_of(const std::vector<double>& v) {
  std::vector<std::uint64_t> out(v.size());
  if (!v.empty()) std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
  return out;
}

// The bytes of a one-message GRIB2 file with Ni (Nx) and Nj (Ny) of its
// grid definition replaced (octets 31-38 of Section 3, templates 0 and 20).
inline std::vector<std::byte> with_grid_shape(std::vector<std::byte> b, std::uint32_t ni, std::uint32_t nj) {
  std::size_t at = 16;
  while (at + 5 <= b.size()) {
    const std::uint32_t len =
        (std::to_integer<std::uint32_t>(b[at]) << 24) | (std::to_integer<std::uint32_t>(b[at + 1]) << 16) |
        (std::to_integer<std::uint32_t>(b[at + 2]) << 8) | std::to_integer<std::uint32_t>(b[at + 3]);
    if (std::to_integer<int>(b[at + 4]) == 3) {
      for (int k = 0; k < 4; ++k) {
        b[at + 30 + k] = std::byte(static_cast<std::uint8_t>(ni >> (24 - 8 * k)));
        b[at + 34 + k] = std::byte(static_cast<std::uint8_t>(nj >> (24 - 8 * k)));
      }
      return b;
    }
    if (len < 5) break;
    at += len;
  }
  return b;
}

}  // namespace obs_test
