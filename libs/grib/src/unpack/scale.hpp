// (X * 2^E + R) * 10^(-D), in that order: the scaling every packing shares.
#pragma once

#include <cmath>
#include <cstdint>

#include "packel/grib2.hpp"

namespace packel::detail {

struct Scale {
  double bscale, reference, dscale;
  explicit Scale(const Grib2DataRepresentation& s5)
      : bscale(std::ldexp(1.0, s5.binary_scale)),
        reference(static_cast<double>(s5.reference_value)),
        dscale(std::pow(10.0, -static_cast<double>(s5.decimal_scale))) {}
  [[nodiscard]] double operator()(std::int64_t x) const noexcept {
    return (static_cast<double>(x) * bscale + reference) * dscale;
  }
};

}  // namespace packel::detail
