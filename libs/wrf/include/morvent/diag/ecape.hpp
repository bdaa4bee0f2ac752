// Entraining CAPE: the per-time stack of six planes computed column by column
// through the ECAPE solver.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morvent/compute_opts.hpp"
#include "morvent/file.hpp"

namespace morvent::diag {

// ECAPE, NCAPE, CAPE, CIN, LFC height, EL height (ncols values each).
using EcapeStack = std::array<std::vector<double>, 6>;

WrfResult<EcapeStack> ecape_stack(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts);

}  // namespace morvent::diag
