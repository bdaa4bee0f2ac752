// The CAPE family: the per-time CAPE stack of one parcel type, top height and
// lake setting, and the parcel taken from the 2 m fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "morvent/compute_opts.hpp"
#include "morvent/file.hpp"

namespace morvent::diag {

struct SurfaceParcel {
  double pressure;     // hPa
  double temperature;  // degC
  double dewpoint;     // degC, never above the temperature
};

SurfaceParcel surface_parcel_from_2m(double psfc_pa, double t2_k, double q2);

// CAPE, CIN, LCL height, LFC height; ncols values each.
using CapeStack = std::array<std::vector<double>, 4>;

WrfResult<CapeStack> cape_stack(const WrfFile& f, std::uint64_t t, std::string_view parcel_type,
                                std::optional<double> top_m, std::optional<double> lake_fill_km2);
WrfResult<CapeStack> cape_cin_for_opts(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts);

}  // namespace morvent::diag
