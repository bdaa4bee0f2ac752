// Simulated reflectivity from rain, snow and graupel (constant-intercept
// exponential size distributions, Rayleigh scattering).
#include <cmath>
#include <limits>
#include <string>

#include "common.hpp"
#include "morvent/met/composite.hpp"
#include "par/pool.hpp"
#include "rows.hpp"

namespace morvent::diag {
namespace {

// Reflectivity in dBZ is computed point by point from temperature, pressure, vapour and the rain,
// snow and graupel mixing ratios, and can be reduced to the column maximum. dbz reads and checks
// the fields, decides once for the whole grid whether the file carries snow, and binds it all in a
// RadarInputs that point_reflectivity reads for each index. maxdbz runs dbz and scans its levels,
// so both rows follow the same options and errors.
constexpr double kRainFactor = 546160414212904.06;
constexpr double kSnowFactor = 68796799925278.76;
constexpr double kGraupelFactor = 97293367502197.55;
// Equals kSnowFactor / 0.224, and the graupel pair has the same ratio, so the skin raises a term
// by about 6.5 dB.
constexpr double kSnowSkinFactor = 307128571094994.44;
constexpr double kGraupelSkinFactor = 434345390634810.44;

// A variable the file lacks counts as zero everywhere and its term vanishes; one that exists but
// cannot be read is still an error. QRAIN does not come through here, so it is required.
WrfResult<std::vector<double>> read_optional_mass_var(const WrfFile& f, const char* name, std::uint64_t t,
                                                      std::size_t count) {
  if (has_var(f, name)) return read_var(f, name, t);
  return std::vector<double>(count, 0.0);
}

// Holds references only, so the vectors in dbz must outlive it.
struct RadarInputs {
  const std::vector<double>& t;
  const std::vector<double>& p;
  const std::vector<double>& qv;
  const std::vector<double>& qr;
  const std::vector<double>& qs;
  const std::vector<double>& qg;
  bool snow;
  bool variable_intercepts;
  bool liquid_skin;
};

double point_reflectivity(const RadarInputs& in, std::size_t i) {
  const double tk = in.t[i];
  // Negative mixing ratios are clipped because a negative base raised to 1.75 would give NaN.
  const double qv = std::max(in.qv[i], 0.0), qr = std::max(in.qr[i], 0.0), qs = std::max(in.qs[i], 0.0),
               qg = std::max(in.qg[i], 0.0);
  // Density of moist air; with qv = 0 the moisture factor is 1 and this is p / (287 T).
  const double rho = in.p[i] / (287.0 * tk * (qv + 0.622) / (0.622 * (1.0 + qv)));
  double r = qr, s = qs;
  // In a file without snow, rain below freezing is treated as snow; at exactly 273.15 K it stays
  // rain.
  if (tk < 273.15 && !in.snow) {
    r = 0.0;
    s = qr;
  }
  double nr = 8e6, ns = 2e7, ng = 4e6;
  if (in.variable_intercepts) {
    // Snow intercept grows with cold: about 2e6 at or above freezing, 2.2e7 at -20 degC, and
    // capped at 2e8 from about -38 degC down.
    ns = std::min(2e6 * std::exp(-0.12 * std::min(tk - 273.15, -0.001)), 2e8);
    // The 1e-15 test keeps a zero graupel content out of the division.
    ng = qg > 1e-15 ? std::min(std::max(2.38 * std::pow(1256.6370614359173 / (rho * qg), 0.92), 1e4), 5e7) : 5e7;
    // Falls smoothly from about 1e10 in very light rain to the fixed 8e6 in heavy rain, passing
    // 5.004e9 at r = 1e-4.
    nr = r > 1e-15 ? 4.996e9 * std::tanh((1e-4 - r) / 2.5e-5) + 5.004e9 : 1e10;
  }
  const bool skin = in.liquid_skin && tk > 273.15;
  const double fs = skin ? kSnowSkinFactor : kSnowFactor;
  const double fg = skin ? kGraupelSkinFactor : kGraupelFactor;
  const double z = kRainFactor * std::pow(rho * r, 1.75) / std::pow(nr, 0.75) +
                   fs * std::pow(rho * s, 1.75) / std::pow(ns, 0.75) +
                   fg * std::pow(rho * qg, 1.75) / std::pow(ng, 0.75);
  // The floor keeps log10 away from zero, so a point without hydrometeors reads -30 dBZ.
  return 10.0 * std::log10(std::max(z, 0.001));
}

}  // namespace

WrfResult<std::vector<double>> dbz(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  const std::size_t n = static_cast<std::size_t>(f.nx * f.ny * f.nz);
  TESSOR_ASSIGN_OR_RETURN(const SharedField tk_field, wrf_get_temp(f, t));
  const std::vector<double>& tk = *tk_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField p_field, wrf_get_pressure(f, t));
  const std::vector<double>& p = *p_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField qv_field, wrf_get_qvapor(f, t));
  const std::vector<double>& qv = *qv_field;
  auto qr = read_var(f, "QRAIN", t);
  if (!qr) return qr;
  auto qs = read_optional_mass_var(f, "QSNOW", t, n);
  if (!qs) return qs;
  auto qg = read_optional_mass_var(f, "QGRAUP", t, n);
  if (!qg) return qg;
  const std::pair<const char*, const std::vector<double>*> checks[] = {
      {"temperature", &tk}, {"pressure", &p}, {"QVAPOR", &qv}, {"QRAIN", &*qr}, {"QSNOW", &*qs}, {"QGRAUP", &*qg}};
  // Sizes must match exactly, since point_reflectivity indexes all six arrays without checks.
  for (const auto& [name, arr] : checks) {
    if (arr->size() != n) {
      return wrf_error(WrfErrorKind::DimMismatch, std::string(name) + " has " + std::to_string(arr->size()) +
                                                      " values, expected " + std::to_string(n) +
                                                      " for the WRF mass grid");
    }
  }
  // The file carries snow when any QSNOW value is not exactly 0; a NaN is not
  // 0, so it counts.
  bool snow = false;
  for (double v : *qs) {
    if (!(v == 0.0)) {
      snow = true;
      break;
    }
  }
  const RadarInputs in{tk,
                       p,
                       qv,
                       *qr,
                       *qs,
                       *qg,
                       snow,
                       opts.use_variable_intercepts.value_or(false),
                       opts.use_liquid_skin.value_or(false)};
  return met::composite::default_pool().map<double>(n, [&](std::size_t i) { return point_reflectivity(in, i); });
}

WrfResult<std::vector<double>> maxdbz(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  auto z = dbz(f, t, opts);
  if (!z) return z;
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  // A NaN fails the comparison below and is skipped; a column of nothing but NaN stays at minus
  // infinity.
  std::vector<double> out(ncols, -std::numeric_limits<double>::infinity());
  for (std::size_t k = 0; k < nz; ++k) {
    for (std::size_t c = 0; c < ncols; ++c) {
      const double v = (*z)[k * ncols + c];
      if (v > out[c]) out[c] = v;
    }
  }
  return out;
}

}  // namespace morvent::diag
