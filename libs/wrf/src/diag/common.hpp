// Small helpers shared by the registry rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "morvent/cache.hpp"
#include "base/result.hpp"

namespace morvent::diag {

// Saturation vapour pressure over water (hPa), T in degC.
inline double es_bolton(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

inline double nonneg(double q) { return std::isnan(q) ? 0.0 : std::max(q, 0.0); }

inline double clamp_pct(double x) { return std::isnan(x) ? x : std::clamp(x, 0.0, 100.0); }

}  // namespace morvent::diag
