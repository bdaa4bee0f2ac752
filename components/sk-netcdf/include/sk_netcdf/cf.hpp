// CF masking and unpacking of decoded values, and the explicit unit transform.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sk_netcdf/cli.hpp"

namespace sk_netcdf {

struct CfParams {
  std::optional<double> scale_factor;
  std::optional<double> add_offset;
  std::optional<double> fill_value;
  std::optional<double> missing_value;
};

// The quiet NaN every masked value becomes (bits 0x7FF8000000000000).
double masked_nan();

// Masks and/or unpacks values in place; returns the number of values masked
// because they equalled the fill or missing value.
std::uint64_t cf_decode(std::span<double> values, const CfParams& params, bool mask, bool unpack);

bool is_identity_transform(const UnitTransform& t);

// v * scale + offset on every finite value; false when a result is not
// finite (values up to that one are already changed).
bool apply_unit_transform(std::span<double> values, const UnitTransform& t);

// The row-major little-endian f64 bytes of values.
std::string f64_le_bytes(std::span<const double> values);

}  // namespace sk_netcdf
