// Per-column formulas of the severe-weather composites.
#include "severe_terms.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "base/result.hpp"

namespace morvent::diag::severe {
namespace {

// Turns per-column ingredients into composite severe-weather values through scaled and capped
// terms. The two STP functions first check through equal_lengths that their arrays match, then
// multiply terms column by column, while the other composites work on one column's scalars. The
// wind helpers share interp_scalar_at_height: ebwd_value and the pressure-weighted mean wind both
// sample their layer edges with it. NaN handling differs by formula, so the order and direction of
// the comparisons matter: a test that is false for NaN decides which branch a missing value takes.
double lcl_term(double lcl) {
  if (lcl >= 2000.0) return 0.0;
  if (lcl <= 1000.0) return 1.0;
  return (2000.0 - lcl) / 1000.0;
}

// The term steps from 0 to 0.625 at 12.5, since 12.5 / 20 = 0.625, then grows linearly to 1.5 at
// 30. NaN fails both tests and comes out as NaN.
double stp_shear_term(double s) {
  if (s < 12.5) return 0.0;
  if (s >= 30.0) return 1.5;
  return s / 20.0;
}

// Besides cutting negatives, this turns NaN into 0, so a missing ingredient passed through it
// zeroes its product instead of spoiling it.
double floor0(double x) { return std::isnan(x) ? 0.0 : std::max(x, 0.0); }

double tornadic_shear(double s) {
  if (s < 12.5) return 0.0;
  if (s > 30.0) return 1.5;
  return s / 20.0;
}

// Every test is false for NaN, so a NaN value or ingredient does not trigger the zero rule by
// itself.
bool tornadic_zero(double value, const TornadicColumn& c) {
  return value < 0.0 || c.mllcl > 1700.0 || c.mlcin < -100.0 || c.sbcin < -200.0;
}

WrfResult<void> equal_lengths(const char* what, std::initializer_list<std::span<const double>> arrays) {
  // The first array sets the expected length, so the list must hold at least one array.
  const std::size_t n = arrays.begin()->size();
  for (auto a : arrays) {
    if (a.size() != n) return wrf_error(WrfErrorKind::DimMismatch, std::string(what) + " ingredients differ in length");
  }
  return {};
}

}  // namespace

double interp_scalar_at_height(std::span<const double> values, std::span<const double> z, double h) {
  const std::size_t n = std::min(values.size(), z.size());
  if (n == 0) return std::nan("");
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // The interval is half-open, so a height equal to a level belongs to the layer above it, and
    // the divisor below is above zero. With z 0 and 100, values 10 and 20 and h = 25, t is 0.25
    // and the result 12.5.
    if (z[i] <= h && h < z[i + 1]) {
      const double t = (h - z[i]) / (z[i + 1] - z[i]);
      return values[i] + t * (values[i + 1] - values[i]);
    }
  }
  if (h <= z[0]) return values[0];
  return values[n - 1];
}

std::pair<double, double> interp_profile_at_height(std::span<const double> u, std::span<const double> v,
                                                   std::span<const double> z, double h) {
  return {interp_scalar_at_height(u, z, h), interp_scalar_at_height(v, z, h)};
}

WrfResult<std::vector<double>> stp_fixed_values(std::span<const double> sbcape, std::span<const double> sblcl,
                                                std::span<const double> srh1, std::span<const double> s06) {
  TESSOR_TRY(equal_lengths("fixed-layer STP", {sbcape, sblcl, srh1, s06}));
  std::vector<double> out(sbcape.size());
  for (std::size_t c = 0; c < out.size(); ++c) {
    const double cape_t = floor0(sbcape[c] / 1500.0);
    const double srh_t = floor0(srh1[c] / 150.0);
    out[c] = cape_t * lcl_term(sblcl[c]) * srh_t * stp_shear_term(s06[c]);
    // CAPE and SRH that are NaN count as zero through floor0, whereas a NaN LCL or shear makes the
    // whole column NaN.
    if (std::isnan(sblcl[c]) || std::isnan(s06[c])) out[c] = std::nan("");
  }
  return out;
}

WrfResult<std::vector<double>> stp_effective_values(std::span<const double> mlcape, std::span<const double> mlcin,
                                                    std::span<const double> mllcl, std::span<const double> esrh,
                                                    std::span<const double> ebwd) {
  TESSOR_TRY(equal_lengths("effective-layer STP", {mlcape, mlcin, mllcl, esrh, ebwd}));
  std::vector<double> out(mlcape.size());
  for (std::size_t c = 0; c < out.size(); ++c) {
    const double cape_t = floor0(mlcape[c] / 1500.0);
    const double srh_t = floor0(esrh[c] / 150.0);
    // The CIN factor is 0 at -200 and 1 at -50; -125 gives 75 / 150 = 0.5. NaN passes both clamps
    // and makes the column NaN.
    double cin_t = (mlcin[c] + 200.0) / 150.0;
    if (cin_t < 0.0) cin_t = 0.0;
    if (cin_t > 1.0) cin_t = 1.0;
    double value = cape_t * lcl_term(mllcl[c]) * srh_t * stp_shear_term(ebwd[c]);
    if (std::isnan(mllcl[c])) value = std::nan("");
    out[c] = cin_t * value;
  }
  return out;
}

double tts_value(const TornadicColumn& c) {
  const double cape_t = c.mlcape < 2000.0 ? 1.0 : (c.mlcape > 3000.0 ? 1.5 : c.mlcape / 2000.0);
  // A missing mlcape03 counts as the cap of 150. With mlcape 2500, mlcape03 100, srh1 130 and s06
  // 20 the value is 1.25 * 2 * 1 = 2.5.
  const double low = std::isnan(c.mlcape03) ? 150.0 : std::min(c.mlcape03, 150.0);
  const double value = cape_t * (low * c.srh1 / 6500.0) * tornadic_shear(c.s06);
  return tornadic_zero(value, c) ? 0.0 : value;
}

double tehi_value(const TornadicColumn& c) {
  double low = c.mlcape03 > 300.0 ? 1.5 : c.mlcape03 / 200.0;
  // The negated test also catches a NaN low, so with mlcape above 1500 the low-level factor is at
  // least 1: mlcape03 of 50 gives 0.25, raised to 1.
  if (c.mlcape > 1500.0 && !(low >= 1.0)) low = 1.0;
  const double value = (c.mlcape * c.srh1 / 160000.0) * low * tornadic_shear(c.s06);
  return tornadic_zero(value, c) ? 0.0 : value;
}

double vtp_mod_value(double mlcape, double mlcin, double mllcl, double mlcape03, double esrh, double ebwd, double lr) {
  const double b = ebwd <= 20.0 ? 0.0 : (ebwd >= 45.0 ? 1.5 : ebwd / 30.0);
  const double l = mllcl >= 1750.0 ? 0.0 : (mllcl <= 750.0 ? 1.0 : (1750.0 - mllcl) / 750.0);
  const double n = mlcin <= -200.0 ? 0.0 : (mlcin >= -50.0 ? 1.0 : (mlcin + 200.0) / 150.0);
  const double k = mlcape03 >= 100.0 ? 2.0 : mlcape03 / 50.0;
  // The lapse-rate factor rises from 0 at 4.5 to 2 at 8.5, so the cap joins the slope without a
  // step.
  const double g = lr <= 4.5 ? 0.0 : (lr >= 8.5 ? 2.0 : (lr - 4.5) * 0.5);
  return n * k * g * (l * (b * ((mlcape / 1700.0) * (esrh / 250.0))));
}

double ship_value(double t500, double mucape, double q500, double lr, double s06) {
  if (mucape <= 0.0) return 0.0;
  // A 500 hPa temperature at or above 0 degC gives 0, and floor0 turns a NaN product into 0. With
  // -10, 3000, 14, 7 and 20 the result is 58800000 / 42000000 = 1.4.
  return floor0(std::max(-t500, 0.0) * (mucape * q500 * lr) * s06 / 42000000.0);
}

double bri_value(double sbcape, double shear) {
  const double d = shear * 0.5 * shear;
  // The limit on d avoids dividing by almost nothing; NaN shear also ends as 0. CAPE 2000 with
  // shear 20 gives 2000 / 200 = 10.
  return d > 0.1 ? sbcape / d : 0.0;
}

double ebwd_value(double base, std::optional<double> el, const Profile& p) {
  if (!el) return 0.0;
  // Written as a negation so that a NaN base or EL also ends in 0.
  if (!(*el > base)) return 0.0;
  const double top = base + 0.5 * (*el - base);
  if (!(base < top)) return 0.0;
  const auto a = interp_profile_at_height(p.u, p.v, p.z, base);
  const auto b = interp_profile_at_height(p.u, p.v, p.z, top);
  return std::hypot(b.first - a.first, b.second - a.second);
}

double critical_angle_value(double u10, double v10, double storm_u, double storm_v, double u500, double v500) {
  const double ru = u10 - storm_u, rv = v10 - storm_v;
  const double su = u500 - u10, sv = v500 - v10;
  const double rn = std::sqrt(ru * ru + rv * rv), sn = std::sqrt(su * su + sv * sv);
  if (rn < 1e-10 || sn < 1e-10) return 0.0;
  // Rounding can push the cosine of parallel vectors slightly past 1, where acos would return NaN.
  const double cosang = std::clamp((ru * su + rv * sv) / (rn * sn), -1.0, 1.0);
  return std::acos(cosang) * 57.29577951308232;
}

std::pair<double, double> pressure_weighted_mean_wind_from_surface(std::span<const double> u, std::span<const double> v,
                                                                   std::span<const double> z, std::span<const double> p,
                                                                   double top) {
  struct S {
    double u, v, p;
  };
  std::vector<S> s;
  const auto b = interp_profile_at_height(u, v, z, 0.0);
  s.push_back({b.first, b.second, interp_scalar_at_height(p, z, 0.0)});
  for (std::size_t i = 0; i < z.size(); ++i) {
    // The strict bounds leave out levels at 0 and at top, whose points are added separately by
    // interpolation.
    if (z[i] > 0.0 && z[i] < top) s.push_back({u[i], v[i], p[i]});
  }
  const auto tp = interp_profile_at_height(u, v, z, top);
  s.push_back({tp.first, tp.second, interp_scalar_at_height(p, z, top)});
  double su = 0.0, sv = 0.0, sw = 0.0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    // Each layer weighs by its pressure drop. Pressures 1000, 900 and 500 with u of 0, 10 and 20
    // give (100 * 5 + 400 * 15) / 500 = 13.
    const double w = std::fabs(s[i].p - s[i + 1].p);
    su += w * (s[i].u + s[i + 1].u) / 2.0;
    sv += w * (s[i].v + s[i + 1].v) / 2.0;
    sw += w;
  }
  // NaN must be caught first, because it fails the next test and would otherwise return the
  // surface wind. That wind is meant for a layer without any pressure difference.
  if (std::isnan(sw)) return {sw, sw};
  if (sw > 0.0) return {su / sw, sv / sw};
  return {s[0].u, s[0].v};
}

}  // namespace morvent::diag::severe
