// Small helpers shared by the registry rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "morvent/cache.hpp"

namespace morvent::diag {

// Unwraps a getter result into a reference to its array, or returns its error
// from the enclosing row.
#define MORVENT_GET(var, expr)                           \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  const std::vector<double>& var = **var##_r

// Saturation vapour pressure over water (hPa), T in degC.
inline double es_bolton(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

inline double nonneg(double q) { return std::isnan(q) ? 0.0 : std::max(q, 0.0); }

inline double clamp_pct(double x) { return std::isnan(x) ? x : std::clamp(x, 0.0, 100.0); }

}  // namespace morvent::diag
