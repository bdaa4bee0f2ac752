// Temperature and moisture rows.
#include "common.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/met/thermo.hpp"
#include "rows.hpp"

namespace morvent::diag {

// Produces the temperature and moisture rows by fetching model fields or views and applying one
// formula per grid value. Each row returns the error of the first input that fails, so the order
// of the reads decides which error is reported. Rows that combine inputs are cut to the shortest
// one, which keeps every index in range. Plain rows return a copy of the shared field and leave
// the original untouched. Most formulas want hPa and degC, so surface pressure and 2 m temperature
// are converted where they are used.
WrfResult<std::vector<double>> temp(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_temp(f, t));
  const std::vector<double>& v = *v_field;
  return v;
}

WrfResult<std::vector<double>> tc(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_temp_c(f, t));
  const std::vector<double>& v = *v_field;
  return v;
}

WrfResult<std::vector<double>> theta(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_theta(f, t));
  const std::vector<double>& v = *v_field;
  return v;
}

WrfResult<std::vector<double>> tv(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField tk_field, wrf_get_temp(f, t));
  const std::vector<double>& tk = *tk_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  std::vector<double> out = pool_sized_values(std::min(tk.size(), q.size()));
  // With 300 K and a mixing ratio of 0.01 the factor is 1.0061, which gives 301.83 K.
  for_each_value(out.size(), [&](std::size_t i) { out[i] = tk[i] * (1.0 + 0.61 * nonneg(q[i])); });
  return out;
}

WrfResult<std::vector<double>> t2(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  return wrf_t2_for_opts(f, t, opts);
}

WrfResult<std::vector<double>> tv2m(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  auto t2v = wrf_t2_for_opts(f, t, opts);
  // Both reads already have the row's own return type, so a failed one is handed back as it is.
  if (!t2v) return t2v;
  auto q2 = wrf_q2_for_opts(f, t, opts);
  if (!q2) return q2;
  std::vector<double> out(std::min(t2v->size(), q2->size()));
  for_each_value(out.size(), [&](std::size_t i) { out[i] = (*t2v)[i] * (1.0 + 0.61 * nonneg((*q2)[i])); });
  return out;
}

// Dewpoint and relative humidity read pressure in hPa and temperature in degC
// through views, so that neither needs a converted copy of its own.
WrfResult<std::vector<double>> td(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  std::vector<double> out = pool_sized_values(std::min(p.size(), q.size()));
  // dewpoint_from_q takes moisture first and pressure second; both are plain doubles, so swapped
  // arguments would still compile.
  for_each_value(out.size(), [&](std::size_t i) { out[i] = met::composite::dewpoint_from_q(q[i], p[i]); });
  return out;
}

WrfResult<std::vector<double>> dp2m(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  auto q2 = wrf_q2_for_opts(f, t, opts);
  if (!q2) return q2;
  TESSOR_ASSIGN_OR_RETURN(const SharedField ps_field, wrf_get_psfc(f, t));
  const std::vector<double>& ps = *ps_field;
  std::vector<double> out(std::min(q2->size(), ps.size()));
  // Surface pressure comes in Pa and is scaled to the hPa that td also passes: 85000 becomes 850.
  for_each_value(out.size(), [&](std::size_t i) { out[i] = met::composite::dewpoint_from_q((*q2)[i], ps[i] / 100.0); });
  return out;
}

WrfResult<std::vector<double>> twb(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tcv, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  std::vector<double> out = pool_sized_values(std::min({p.size(), tcv.size(), q.size()}));
  for_each_value(out.size(), [&](std::size_t i) {
    // The wet-bulb routine needs a dewpoint, which is derived here from the same moisture and
    // pressure. It works in degC, so 273.15 is added to return kelvin like temp does: 15 becomes
    // 288.15.
    const double d = met::composite::dewpoint_from_q(q[i], p[i]);
    out[i] = met::thermo::wet_bulb_temp(p[i], tcv[i], d) + 273.15;
  });
  return out;
}

namespace {

// Gets vapour pressure from the mixing ratio and compares it with saturation at t_c. At 1000 hPa
// and q = 0.01, e is 10 / 0.632, about 15.8 hPa. theta_e starts from this value too, so a change
// here moves both rows.
double rh_of(double p_hpa, double t_c, double q) {
  const double qq = nonneg(q);
  const double e = p_hpa * qq / (qq + 0.622);
  return clamp_pct(100.0 * e / es_bolton(t_c));
}

}  // namespace

WrfResult<std::vector<double>> rh(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tcv, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  std::vector<double> out = pool_sized_values(std::min({p.size(), tcv.size(), q.size()}));
  for_each_value(out.size(), [&](std::size_t i) { out[i] = rh_of(p[i], tcv[i], q[i]); });
  return out;
}

WrfResult<std::vector<double>> rh2m(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  auto t2v = wrf_t2_for_opts(f, t, opts);
  if (!t2v) return t2v;
  auto q2 = wrf_q2_for_opts(f, t, opts);
  if (!q2) return q2;
  TESSOR_ASSIGN_OR_RETURN(const SharedField ps_field, wrf_get_psfc(f, t));
  const std::vector<double>& ps = *ps_field;
  std::vector<double> out(std::min({t2v->size(), q2->size(), ps.size()}));
  for_each_value(out.size(), [&](std::size_t i) {
    const double q = (*q2)[i];
    // The 2 m inputs are in Pa and K, so both are converted before the formula: 100000 becomes
    // 1000 hPa and 293.15 becomes 20 degC.
    const double e = (ps[i] / 100.0) * q / (q + 0.622);
    out[i] = clamp_pct(100.0 * e / es_bolton((*t2v)[i] - 273.15));
  });
  return out;
}

WrfResult<std::vector<double>> mixing_ratio(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  return q;
}

WrfResult<std::vector<double>> specific_humidity(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  std::vector<double> out(q.size());
  // Converts mass per dry air to mass per moist air, so the result is slightly smaller: 0.01
  // becomes about 0.0099.
  for (std::size_t i = 0; i < q.size(); ++i) out[i] = q[i] / (1.0 + q[i]);
  return out;
}

WrfResult<std::vector<double>> theta_e(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tcv, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  std::vector<double> out = pool_sized_values(std::min({p.size(), tcv.size(), q.size()}));
  for_each_value(out.size(), [&](std::size_t i) {
    const double pp = p[i], tt = tcv[i];
    // The vapour pressure is rebuilt from the clamped humidity and not taken straight from q, so
    // theta_e stays consistent with the rh row.
    const double rhv = rh_of(pp, tt, q[i]);
    const double e = es_bolton(tt) * rhv / 100.0;
    const double x = std::log(e / 6.112);
    // Inverts Bolton's saturation formula to find the dewpoint in degC. When e is 6.112, x is 0
    // and the dewpoint is 0.
    const double tdc = 243.5 * x / (17.67 - x);
    const double tk = tt + 273.15, tdk = tdc + 273.15;
    // Temperature at the lifting condensation level, in kelvin. For saturated air tk equals tdk,
    // the logarithm vanishes and tl is the dewpoint itself.
    const double tl = 1.0 / (1.0 / (tdk - 56.0) + std::log(tk / tdk) / 800.0) + 56.0;
    const double e2 = es_bolton(tdc);
    // Mixing ratio in kg/kg from the dewpoint's vapour pressure: at 1000 hPa and e2 = 20 it is
    // 12.4394 / 980, about 0.0127.
    const double r = 0.62197 * e2 / (pp - e2);
    // Potential temperature of the dry air, with pp - e2 as its partial pressure, followed by a
    // moisture correction up to the condensation level. The last step then adds the latent heat
    // through the exponential.
    const double theta_dl = tk * std::pow(1000.0 / (pp - e2), 0.28571426) * std::pow(tk / tl, 0.28 * r);
    out[i] = theta_dl * std::exp((3036.0 / tl - 1.78) * r * (1.0 + 0.448 * r));
  });
  return out;
}

WrfResult<std::vector<double>> pw(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField p_field, wrf_get_pressure(f, t));
  const std::vector<double>& p = *p_field;
  // Whole volumes go to compute_pw together with the grid extents, because this row works on
  // columns and not on single values. The pressure is the field itself and not the hPa view used
  // above.
  return met::composite::compute_pw(q, p, f.nx, f.ny, f.nz);
}

}  // namespace morvent::diag
