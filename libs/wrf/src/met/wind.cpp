/*
 * Samples and averages the wind of one model column, given as parallel lists of u, v and height
 * ordered bottom to top. The layer means and the helicity sum place their layer bounds between
 * levels through value_at_height, which clamps to the end levels. They check that the lists agree
 * in length first, since the loops index all three by one counter. Failures come back as WrfResult
 * errors, and nothing is kept between calls.
 */
#include "morvent/met/wind.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace morvent::met::wind {
namespace {

WrfResult<void> check_lengths(std::span<const double> u, std::span<const double> v, std::span<const double> h) {
  if (u.size() != v.size() || u.size() != h.size()) {
    return wrf_error(WrfErrorKind::DimMismatch, "wind column lengths differ: u " + std::to_string(u.size()) + ", v " +
                                                    std::to_string(v.size()) + ", height " + std::to_string(h.size()));
  }
  return {};
}

WrfResult<void> need_two(std::size_t n) {
  if (n < 2) return wrf_error(WrfErrorKind::Compute, "need at least 2 levels");
  return {};
}

}  // namespace

// Heights outside the column take the nearest end value, so the flag is false only for an empty
// column or when no comparison holds, as with a NaN height.
std::pair<bool, double> value_at_height(std::span<const double> values, std::span<const double> h, double z) {
  const std::size_t n = std::min(values.size(), h.size());
  if (n == 0) return {false, 0.0};
  if (z <= h[0]) return {true, values[0]};
  if (z >= h[n - 1]) return {true, values[n - 1]};
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Reaching level i means z lies above h[i], so h[i + 1] - h[i] is positive here even if other
    // levels share a height.
    if (z <= h[i + 1]) return {true, values[i] + (values[i + 1] - values[i]) * (z - h[i]) / (h[i + 1] - h[i])};
  }
  return {false, 0.0};
}

// Plain average of the two bound winds and the levels strictly between them, with no weight for
// spacing. Heights 0, 100, 1000 with u 0, 10, 10 over 0 to 1000 give 20 / 3 = 6.67.
WrfResult<std::pair<double, double>> layer_mean_wind(std::span<const double> u, std::span<const double> v,
                                                     std::span<const double> h, double bottom, double top) {
  TESSOR_TRY(check_lengths(u, v, h));
  const std::size_t n = h.size();
  if (n == 0) return std::pair{0.0, 0.0};
  auto [fub, ub] = value_at_height(u, h, bottom);
  auto [fvb, vb] = value_at_height(v, h, bottom);
  auto [fut, ut] = value_at_height(u, h, top);
  auto [fvt, vt] = value_at_height(v, h, top);
  if (!fub) ub = u[0];
  if (!fvb) vb = v[0];
  if (!fut) ut = u[n - 1];
  if (!fvt) vt = v[n - 1];
  double su = ub + ut, sv = vb + vt, count = 2.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Strict comparisons keep a level lying exactly on a bound from counting twice, as the bound's
    // own sample already holds it.
    if (h[i] > bottom && h[i] < top) {
      su += u[i];
      sv += v[i];
      count += 1.0;
    }
    if (h[i] >= top) break;
  }
  return std::pair{su / count, sv / count};
}

// Trapezoidal mean over height: u 0, 10, 10 at 0, 100, 1000 gives (5 * 100 + 10 * 900) / 1000 =
// 9.5.
WrfResult<std::pair<double, double>> height_weighted_mean_wind(std::span<const double> u, std::span<const double> v,
                                                               std::span<const double> h, double bottom, double top) {
  TESSOR_TRY(check_lengths(u, v, h));
  TESSOR_TRY(need_two(h.size()));
  struct Sample {
    double h, u, v;
  };
  auto ub = value_at_height(u, h, bottom), vb = value_at_height(v, h, bottom);
  auto ut = value_at_height(u, h, top), vt = value_at_height(v, h, top);
  if (!ub.first || !vb.first || !ut.first || !vt.first) {
    return wrf_error(WrfErrorKind::Compute, "layer bounds cannot be placed in the column");
  }
  std::vector<Sample> s;
  s.push_back({bottom, ub.second, vb.second});
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (h[i] > bottom && h[i] < top) s.push_back({h[i], u[i], v[i]});
  }
  s.push_back({top, ut.second, vt.second});
  double sdh = 0.0, su = 0.0, sv = 0.0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const double dh = s[i + 1].h - s[i].h;
    sdh += dh;
    su += (s[i].u + s[i + 1].u) / 2.0 * dh;
    sv += (s[i].v + s[i + 1].v) / 2.0 * dh;
  }
  // A layer without depth has no weights to divide by, so the wind at its bottom is the mean.
  if (std::fabs(sdh) < 1e-10) return std::pair{s[0].u, s[0].v};
  return std::pair{su / sdh, sv / sdh};
}

WrfResult<HelicityParts> storm_relative_helicity(std::span<const double> u, std::span<const double> v,
                                                 std::span<const double> h, double depth, double su, double sv) {
  TESSOR_TRY(check_lengths(u, v, h));
  TESSOR_TRY(need_two(h.size()));
  struct Sample {
    double u, v;
  };
  std::vector<Sample> s;
  double last_h = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (h[0] <= h[i] && h[i] <= depth) {
      s.push_back({u[i], v[i]});
      last_h = h[i];
    }
  }
  // Closes the layer at depth when it falls between levels. Above the column top the clamped wind
  // repeats the last sample, which adds a zero term.
  if (!s.empty() && depth > last_h) {
    auto ud = value_at_height(u, h, depth), vd = value_at_height(v, h, depth);
    if (ud.first && vd.first) s.push_back({ud.second, vd.second});
  }
  HelicityParts r{0.0, 0.0, 0.0};
  if (s.size() < 2) return r;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const auto& a = s[i];
    const auto& b = s[i + 1];
    // Positive where the storm-relative wind turns clockwise with height: with no storm motion,
    // (0, 10) below (10, 10) gives 10 * 10 - 10 * 0 = 100.
    const double term = (b.u - su) * (a.v - sv) - (b.v - sv) * (a.u - su);
    if (term > 0.0) {
      r.positive += term;
    } else {
      r.negative += term;
    }
  }
  r.total = r.positive + r.negative;
  return r;
}

}  // namespace morvent::met::wind
