// Shared helpers of the reader's tests.
#pragma once

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zarr/array.hpp"

namespace zarr_test {

// Locates the stores and expected values under tessor_test_data_dir, and brings both the expected
// files and the bytes of a read to vectors of doubles. That lets same() compare them whatever the
// array's element type is.
inline std::filesystem::path data_dir() { return std::filesystem::path(tessor_test_data_dir); }
inline std::filesystem::path store_dir(const std::string& name) { return data_dir() / "stores" / name; }

// The file is raw 8-byte doubles in the host's byte order. A file that cannot be opened gives an
// empty vector and no error, and a tail shorter than 8 bytes is dropped: 20 bytes give 2 values.
inline std::vector<double> expected_values(const std::string& file) {
  std::ifstream in(data_dir() / "expected" / file, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> v(raw.size() / 8);
  std::memcpy(v.data(), raw.data(), v.size() * 8);
  return v;
}

template <class T>
void widen(const zarr::Bytes& b, std::vector<double>& out) {
  for (std::size_t i = 0; i + sizeof(T) <= b.size(); i += sizeof(T)) {
    T v;
    // Copied because the bytes need not be aligned for T.
    std::memcpy(&v, b.data() + i, sizeof(T));
    out.push_back(static_cast<double>(v));
  }
}

// 64-bit integers beyond 2^53 are rounded here, so neighbouring large values can compare equal.
inline std::vector<double> as_doubles(const zarr::Bytes& b, zarr::ElementType t) {
  std::vector<double> out;
  using E = zarr::ElementType;
  switch (t) {
    case E::Bool:
    case E::UInt8:
      widen<std::uint8_t>(b, out);
      break;
    case E::Int8:
      widen<std::int8_t>(b, out);
      break;
    case E::Int16:
      widen<std::int16_t>(b, out);
      break;
    case E::UInt16:
      widen<std::uint16_t>(b, out);
      break;
    case E::Int32:
      widen<std::int32_t>(b, out);
      break;
    case E::UInt32:
      widen<std::uint32_t>(b, out);
      break;
    case E::Int64:
      widen<std::int64_t>(b, out);
      break;
    case E::UInt64:
      widen<std::uint64_t>(b, out);
      break;
    case E::Float32:
      widen<float>(b, out);
      break;
    case E::Float64:
      widen<double>(b, out);
      break;
    // Half floats are not widened: the result stays empty, and same() then matches it only with
    // another empty vector.
    case E::Float16:
      break;
  }
  return out;
}

// Equal values, NaN equal to NaN.
inline bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace zarr_test
