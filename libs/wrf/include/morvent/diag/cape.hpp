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

// The parcel stacks of one time that rows read (the plain 2 m fields, no top
// height unless named): the surface, mixed-layer and most-unstable CAPE
// stacks, the mixed-layer stack up to 3000 m (the tornadic ingredients) and
// the effective-layer stack.
struct ParcelStacks {
  bool surface = false;
  bool mixed_layer = false;
  bool most_unstable = false;
  bool mixed_layer_3km = false;
  bool effective_layer = false;
  ParcelStacks& operator|=(const ParcelStacks& o);
  bool any() const;
};

// The stacks the registry row `name` reads with its default options.
ParcelStacks parcel_stacks_of_row(std::string_view name);

// Computes the selected stacks of time t that the derived-field cache does
// not hold yet in one pass over the columns, each column gathered and its
// levels prepared once for all its lifts, and leaves them in the cache as
// the stacks' own rows would (the same values, bit for bit). The error is
// that of the first input that cannot be read; nothing is cached then.
WrfResult<void> prepare_parcel_stacks(const WrfFile& f, std::uint64_t t, const ParcelStacks& which);

}  // namespace morvent::diag
