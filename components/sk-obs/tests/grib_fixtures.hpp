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

}  // namespace obs_test
