// The effective inflow layer of every column: the lowest run of points whose
// parcels have CAPE >= 100 J/kg and CIN >= -250 J/kg, with the equilibrium
// level of the layer's most unstable parcel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morvent/compute_opts.hpp"
#include "morvent/cache.hpp"
#include "morvent/file.hpp"

namespace morvent::diag {

struct ColumnProfile {
  std::vector<double> p;   // hPa
  std::vector<double> t;   // degC
  std::vector<double> td;  // degC
  std::vector<double> h;   // m AGL
};

struct EffectiveLayer {
  std::uint64_t base_index = 0;
  double base_height_agl = 0.0;
  double top_height_agl = 0.0;
  double max_cape = 0.0;
  std::optional<double> el_height_agl;
};

// A shared handle to the cached stack of six values per column.
struct EffectiveLayerView {
  SharedField stack;
  std::size_t ncols = 0;
};

// The 2 m point (PSFC, T2, Q2) below the model levels of column c; dewpoints
// above the temperature (or NaN) are replaced by the temperature.
ColumnProfile column_profile_with_surface(const OneStepView& p_hpa, const OneStepView& t_c, std::span<const double> qv,
                                          const OneStepView& h_agl, double psfc_pa, double t2_k, double q2,
                                          std::size_t nz, std::size_t ncols, std::size_t c);

// The lake part of a cache key: 16 hex digits of the bits of lake_fill_km2
// when it is set and above 0, else "none".
std::string lake_key_part(const ComputeOpts& opts);

WrfResult<EffectiveLayerView> effective_layer_stack(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts);
std::optional<EffectiveLayer> effective_layer_at(const EffectiveLayerView& view, std::size_t c);

}  // namespace morvent::diag
