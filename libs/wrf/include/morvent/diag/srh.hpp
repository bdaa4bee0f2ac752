// Storm motion after Bunkers, storm-relative helicity and bulk shear.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "morvent/compute_opts.hpp"
#include "morvent/file.hpp"

namespace morvent::diag {

// Right-moving u, v; left-moving u, v; 0-6 km mean u, v (earth-relative m/s).
using BunkersStack = std::array<std::vector<double>, 6>;

WrfResult<std::vector<double>> compute_srh_for_depth(const WrfFile& f, std::uint64_t t, double depth_m,
                                                     const std::optional<StormMotion>& motion,
                                                     std::optional<StormMotionMethod> method);
WrfResult<std::vector<double>> bulk_shear_for_layer(const WrfFile& f, std::uint64_t t, double bottom_m, double top_m);
WrfResult<BunkersStack> bunkers_stack(const WrfFile& f, std::uint64_t t, std::optional<StormMotionMethod> method);
WrfResult<std::vector<double>> effective_srh(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts);

}  // namespace morvent::diag
