/*
 * Converts arrays of stored numbers in place and copies them out as bytes. The dump runs cf_decode
 * first, to mask and unpack by the CF attributes, then apply_unit_transform, which leaves NaN
 * alone. Both overwrite their input, so running either twice would convert the values twice.
 */
#include "sk_netcdf/cf.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace sk_netcdf {

double masked_nan() { return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000ULL}); }

std::uint64_t cf_decode(std::span<double> values, const CfParams& p, bool mask, bool unpack) {
  const bool packed = p.scale_factor.has_value() || p.add_offset.has_value();
  const double nan = masked_nan();
  std::uint64_t missing = 0;
  if (mask) {
    const double scale = p.scale_factor.value_or(1.0);
    for (double& v : values) {
      // Sentinels are matched against the packed number, so this comes before scaling: with fill
      // -999 and scale 0.1, a stored -999 is masked, not turned into -99.9.
      if ((p.fill_value && v == *p.fill_value) || (p.missing_value && v == *p.missing_value)) {
        v = nan;
        ++missing;
      } else if (!std::isfinite(v)) {
        // Masked as well, but left out of the count.
        v = nan;
      } else if (unpack && packed) {
        v = v * scale;
        if (p.add_offset) v = v + *p.add_offset;
      }
    }
    return missing;
  }
  if (unpack) {
    for (double& v : values) {
      if (p.scale_factor) v = v * *p.scale_factor;
      if (p.add_offset) v = v + *p.add_offset;
    }
  }
  return 0;
}

bool is_identity_transform(const UnitTransform& t) { return t.scale == 1.0 && t.offset == 0.0; }

bool apply_unit_transform(std::span<double> values, const UnitTransform& t) {
  for (double& v : values) {
    if (!std::isfinite(v)) continue;
    v = v * t.scale + t.offset;
    if (!std::isfinite(v)) return false;
  }
  return true;
}

std::string f64_le_bytes(std::span<const double> values) {
  static_assert(std::endian::native == std::endian::little);
  std::string out(values.size() * sizeof(double), '\0');
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

}  // namespace sk_netcdf
