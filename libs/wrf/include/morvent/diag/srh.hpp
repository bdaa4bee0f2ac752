// Storm motion after Bunkers, storm-relative helicity and bulk shear.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "morvent/compute_opts.hpp"
#include "morvent/cache.hpp"
#include "morvent/file.hpp"

namespace morvent::diag {

// The fields every column wind profile is built from (pressure and PSFC only
// when asked for).
// Heights above ground and pressure in hPa are read through views of the
// held fields rather than as converted copies.
struct WindInputs {
  SharedField u, v, sina, cosa;
  OneStepView h, p;
  SharedField psfc, u10, v10;
};

// The earth-relative wind profile of one column: point 0 is the 10 m wind at
// 0 m (pressure PSFC/100), point k + 1 model level k (m AGL, hPa).
struct WindProfile {
  std::vector<double> u, v, h, p;
};

struct Bunkers {
  double rm_u, rm_v, lm_u, lm_v, mean_u, mean_v;
};

WrfResult<WindInputs> read_wind_inputs(const WrfFile& f, std::uint64_t t, bool with_pressure);
WrfResult<void> check_lengths(const WrfFile& f, const WindInputs& in);
WindProfile wind_profile(const WrfFile& f, const WindInputs& in, std::size_t c);
// wind_profile into w, reusing its storage.
void fill_wind_profile(const WrfFile& f, const WindInputs& in, std::size_t c, WindProfile& w);
// Storm motion after Bunkers of one column profile: pressure-weighted or plain
// layer means.
Bunkers bunkers_of(const WindProfile& w, bool pressure_weighted);
std::pair<double, double> storm_motion_at(const StormMotion& m, std::size_t c);

// Right-moving u, v; left-moving u, v; 0-6 km mean u, v (earth-relative m/s).
using BunkersStack = std::array<std::vector<double>, 6>;

WrfResult<std::vector<double>> compute_srh_for_depth(const WrfFile& f, std::uint64_t t, double depth_m,
                                                     const std::optional<StormMotion>& motion,
                                                     std::optional<StormMotionMethod> method);
WrfResult<std::vector<double>> bulk_shear_for_layer(const WrfFile& f, std::uint64_t t, double bottom_m, double top_m);
WrfResult<BunkersStack> bunkers_stack(const WrfFile& f, std::uint64_t t, std::optional<StormMotionMethod> method);
WrfResult<std::vector<double>> effective_srh(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts);

}  // namespace morvent::diag
