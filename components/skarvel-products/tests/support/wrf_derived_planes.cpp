/*
 * Derives the plotted planes of one WRF output time straight from the file. wrf_derived_planes
 * reads fields through a caching PlaneReader, checks their sizes, and then appends one plane per
 * recipe, either copied from a diagnostic or computed by the thermodynamic helpers. At the end it
 * interpolates the columns to pressure levels and runs compute_store_heavy_grids for the heavy
 * recipes. Volumes are level-major, so level k of cell c is at k * cells + c. A missing or short
 * input ends the work with an error.
 */
#include "wrf_derived_planes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <span>

#include "base/result.hpp"
#include "morvent/compute_opts.hpp"
#include "morvent/variables.hpp"
#include "skarvel/products/heavy_lane.hpp"

namespace skarvel::products::testing {
namespace {

constexpr double kNaNd = std::numeric_limits<double>::quiet_NaN();

// Reads each name at most once for time `t`. The returned pointers stay good while more names are
// added, because std::map does not move its nodes; a vector or a hash map with inline storage
// would break the spans built on them. The reader must outlive those spans.
struct PlaneReader {
  const morvent::WrfFile& file;
  std::uint64_t t;
  std::map<std::string, std::vector<double>> cache;

  std::expected<const std::vector<double>*, std::string> diag(const std::string& name) {
    auto it = cache.find(name);
    if (it != cache.end()) return &it->second;
    auto v = morvent::getvar(file, name, t, morvent::ComputeOpts{});
    if (!v) return std::unexpected(name + ": " + v.error().message());
    return &cache.emplace(name, std::move(v->data)).first->second;
  }
  std::expected<const std::vector<double>*, std::string> raw(const std::string& name) {
    // The prefix keeps a file variable apart from a diagnostic of the same name, as both kinds
    // share one cache.
    const std::string key = "raw:" + name;
    auto it = cache.find(key);
    if (it != cache.end()) return &it->second;
    auto v = morvent::read_var(file, name, t);
    if (!v) return std::unexpected(name + ": " + v.error().message());
    return &cache.emplace(key, std::move(*v)).first->second;
  }
};

// The argument decides the meaning: temperature gives the saturation vapour pressure, dewpoint the
// actual one. Result in hPa, for example about 23.4 at 20 C.
double saturation_vapour_hpa(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

// Bolton's equivalent potential temperature (K) from p (hPa), T and Td (C).
double theta_e_k(double p, double t_c, double td_c) {
  const double t = t_c + 273.15, td = td_c + 273.15;
  // Vapour pressure comes from the dewpoint; `p` must exceed it, as p - e is a divisor and the
  // base of a power below.
  const double e = saturation_vapour_hpa(td_c);
  const double r = 622.0 * e / (p - e);  // g/kg
  // Temperature at the lifting condensation level. With td equal to t the logarithm is zero and tl
  // equals t, the saturated case saturated_parcel_c depends on.
  const double tl = 1.0 / (1.0 / (td - 56.0) + std::log(t / td) / 800.0) + 56.0;
  const double thl = t * std::pow(1000.0 / (p - e), 0.2854) * std::pow(t / tl, 0.28e-3 * r);
  return thl * std::exp((3.036 / tl - 0.00178) * r * (1.0 + 0.448e-3 * r));
}

// Stull's wet-bulb temperature (C) from T (C) and RH (%).
double wet_bulb_c(double t, double rh) {
  return t * std::atan(0.151977 * std::sqrt(rh + 8.313659)) + std::atan(t + rh) - std::atan(rh - 1.676331) +
         0.00391838 * std::pow(rh, 1.5) * std::atan(0.023101 * rh) - 4.686035;
}

// The NWS heat index (C) from T (C) and RH (%).
double heat_index_c(double t_c, double rh) {
  // The formulas below are in Fahrenheit, so the input is converted here and the result converted
  // back at the end.
  const double t = t_c * 9.0 / 5.0 + 32.0;
  // The simple estimate decides whether the regression applies. At 20 C (68 F) and 50 % it gives
  // 66.85 F; its mean with 68 is below 80, so 66.85 F, about 19.4 C, is returned.
  double hi = 0.5 * (t + 61.0 + (t - 68.0) * 1.2 + rh * 0.094);
  if ((hi + t) / 2.0 >= 80.0) {
    hi = -42.379 + 2.04901523 * t + 10.14333127 * rh - 0.22475541 * t * rh - 6.83783e-3 * t * t -
         5.481717e-2 * rh * rh + 1.22874e-3 * t * t * rh + 8.5282e-4 * t * rh * rh - 1.99e-6 * t * t * rh * rh;
  }
  return (hi - 32.0) * 5.0 / 9.0;
}

// The NWS wind chill (C) from T (C) and wind (m/s); T itself outside its range.
double wind_chill_c(double t_c, double wind_ms) {
  const double t = t_c * 9.0 / 5.0 + 32.0, v = wind_ms * 2.23694;
  // Works in Fahrenheit and miles per hour. Above 50 F or below 3 mph the air temperature is
  // returned; -10 C with 5 m/s gives about -17.4 C.
  if (t > 50.0 || v < 3.0) return t_c;
  const double wc = 35.74 + 0.6215 * t - 35.75 * std::pow(v, 0.16) + 0.4275 * t * std::pow(v, 0.16);
  return (wc - 32.0) * 5.0 / 9.0;
}

// Level value of a level-major column field at a pressure, linear in log p;
// NaN outside the column.
double column_at_pressure(std::span<const double> field, std::span<const double> p_hpa, std::size_t cells,
                          std::size_t nz, std::size_t c, double target) {
  const double lt = std::log(target);
  // Looks for the first pair of neighbouring levels that encloses the target, which requires
  // pressure to fall as k grows.
  for (std::size_t k = 0; k + 1 < nz; ++k) {
    const double p0 = p_hpa[k * cells + c], p1 = p_hpa[(k + 1) * cells + c];
    // Written as negated comparisons so that a NaN pressure also skips the layer.
    if (!(p0 >= target && target >= p1) || !(p0 > 0.0 && p1 > 0.0)) continue;
    // The test for equal pressures avoids 0 / 0. For 850 hPa between 900 and 800 the weight is
    // ln(900/850) / ln(900/800), about 0.485, slightly less than a linear weight of 0.5.
    const double w = p0 == p1 ? 0.0 : (std::log(p0) - lt) / (std::log(p0) - std::log(p1));
    return field[k * cells + c] + w * (field[(k + 1) * cells + c] - field[k * cells + c]);
  }
  return kNaNd;
}

// The temperature (C) of a saturated parcel of equivalent potential
// temperature `te` at pressure p, by bisection.
double saturated_parcel_c(double te, double p) {
  double lo = -100.0, hi = 60.0;
  // Relies on theta-e rising with the temperature of saturated air. Sixty halvings shrink the 160
  // degree bracket below double precision, so no tolerance test is needed. A `te` beyond the
  // bracket converges to one of its ends.
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (theta_e_k(p, mid, mid) < te)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

std::vector<float> narrow(const std::vector<double>& v) {
  std::vector<float> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i]);
  return out;
}

}  // namespace

std::expected<WrfDerivedHour, std::string> wrf_derived_planes(const morvent::WrfFile& f, std::uint64_t t) {
  const std::size_t nx = f.nx, ny = f.ny, nz = f.nz, cells = nx * ny;
  PlaneReader r{f, t, {}};
  WrfDerivedHour out;
  // Checks for one plane's worth of values but returns the whole span, so volumes and
  // two-component fields need the larger checks made further down.
  auto need = [&](const std::string& name) -> std::expected<std::span<const double>, std::string> {
    TESSOR_ASSIGN_OR_RETURN(auto v, r.diag(name));
    if (v->size() < cells) return std::unexpected(name + ": short plane");
    return std::span<const double>(*v);
  };
  auto need_raw = [&](const std::string& name) -> std::expected<std::span<const double>, std::string> {
    TESSOR_ASSIGN_OR_RETURN(auto v, r.raw(name));
    if (v->size() < cells) return std::unexpected(name + ": short plane");
    return std::span<const double>(*v);
  };
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> t2, need_raw("T2"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> q2, need_raw("Q2"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> psfc, need_raw("PSFC"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> hgt, need_raw("HGT"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> td2, need("dp2m"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> rh2, need("rh2m"));
  // Holds two planes back to back: u in the first `cells` values, v in the next.
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> uv10, need("uvmet10"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> sbcape, need("sbcape"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> sbcin, need("sbcin"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> mlcape, need("mlcape"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> mlcin, need("mlcin"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> mucape, need("mucape"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> mucin, need("mucin"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> lcl, need("lcl"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> srh1, need("srh1"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> srh3, need("srh3"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> sh1, need("shear_0_1km"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> sh6, need("shear_0_6km"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> lr75, need("lapse_rate_700_500"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> lr03, need("lapse_rate_0_3km"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> stp_fixed, need("stp_fixed"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> fosberg, need("fosberg"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> p3, need("pressure"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> tc3, need("tc"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> td3, need("td"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> z3, need("height"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> ua3, need("ua"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> va3, need("va"));
  TESSOR_ASSIGN_OR_RETURN(const std::span<const double> uvmet3, need("uvmet"));
  if (uv10.size() < 2 * cells) return std::unexpected(std::string("uvmet10: short"));
  const std::size_t vol = nz * cells;
  // Checked once here so that the column loops below can index any level and cell without bounds
  // tests.
  for (auto s : {p3, tc3, td3, z3, ua3, va3})
    if (s.size() < vol) return std::unexpected(std::string("short WRF volume"));
  if (uvmet3.size() < 2 * vol) return std::unexpected(std::string("uvmet: short"));
  // Evaluates `fn` for every cell in double and narrows to float at the end. Planes appear in the
  // output in the order of these calls.
  auto plane = [&](const std::string& name, const std::string& units, auto&& fn) {
    std::vector<double> v(cells);
    for (std::size_t c = 0; c < cells; ++c) v[c] = fn(c);
    out.planes.push_back(DerivedPlane{name, units, narrow(v)});
  };
  const double t0 = 273.15;
  plane("sbcape", "J/kg", [&](std::size_t c) { return sbcape[c]; });
  plane("sbcin", "J/kg", [&](std::size_t c) { return sbcin[c]; });
  plane("sblcl", "m", [&](std::size_t c) { return lcl[c]; });
  plane("mlcape", "J/kg", [&](std::size_t c) { return mlcape[c]; });
  plane("mlcin", "J/kg", [&](std::size_t c) { return mlcin[c]; });
  plane("mucape", "J/kg", [&](std::size_t c) { return mucape[c]; });
  plane("mucin", "J/kg", [&](std::size_t c) { return mucin[c]; });
  // DCAPE: a saturated downdraft from the level of lowest theta-e in the
  // lowest 400 hPa, descending moist-adiabatically (wet-bulb theta-e) to the
  // surface; the negative buoyancy integrated in log pressure.
  plane("dcape", "J/kg", [&](std::size_t c) {
    // The surface pressure is in Pa and the level pressures are in hPa.
    const double ps = psfc[c] / 100.0;
    double best = std::numeric_limits<double>::infinity();
    // nz stands for "no source level found".
    std::size_t src = nz;
    for (std::size_t k = 0; k < nz; ++k) {
      const double p = p3[k * cells + c];
      // Limits the search to levels from the surface pressure up to 400 hPa above it: for 1000
      // hPa, down to 600 hPa.
      if (!(p <= ps && p >= ps - 400.0)) continue;
      const double te = theta_e_k(p, tc3[k * cells + c], td3[k * cells + c]);
      if (te < best) {
        best = te;
        src = k;
      }
    }
    // A source at the lowest level has no layer below it to sink through, so the result is zero,
    // as it is when no level qualified.
    if (src == nz || src == 0) return 0.0;
    const double ps_src = p3[src * cells + c];
    // Relative humidity is the ratio of the vapour pressures at dewpoint and temperature, in
    // percent as wet_bulb_c expects.
    const double tw = wet_bulb_c(tc3[src * cells + c], 100.0 * saturation_vapour_hpa(td3[src * cells + c]) /
                                                           saturation_vapour_hpa(tc3[src * cells + c]));
    const double te_parcel = theta_e_k(ps_src, tw, tw);
    double dcape = 0.0;
    // Walks the layers downwards: a source at level 3 visits k = 2, 1, 0, pairing each with the
    // level above it. Testing before decrementing keeps the unsigned index from wrapping.
    for (std::size_t k = src; k-- > 0;) {
      const double pa = p3[(k + 1) * cells + c], pb = p3[k * cells + c];
      const double env = 0.5 * (tc3[(k + 1) * cells + c] + tc3[k * cells + c]);
      const double parcel = 0.5 * (saturated_parcel_c(te_parcel, pa) + saturated_parcel_c(te_parcel, pb));
      // Layers where the parcel is warmer than its surroundings add nothing instead of cancelling
      // earlier energy. A parcel 5 degrees colder between 850 and 900 hPa adds 287.04 * 5 *
      // ln(900/850), about 82 J/kg.
      dcape += 287.04 * std::max(env - parcel, 0.0) * std::log(pb / pa);
    }
    return dcape;
  });
  plane("theta_e_2m_10m_winds", "K", [&](std::size_t c) { return theta_e_k(psfc[c] / 100.0, t2[c] - t0, td2[c]); });
  plane("vpd_2m", "hPa", [&](std::size_t c) {
    // The lower bound of zero covers a dewpoint slightly above the temperature, as in the
    // depression below.
    return std::max(saturation_vapour_hpa(t2[c] - t0) - saturation_vapour_hpa(td2[c]), 0.0);
  });
  plane("dewpoint_depression_2m", "degC", [&](std::size_t c) { return std::max(t2[c] - t0 - td2[c], 0.0); });
  // Humidity is held to 1 to 100 % before the empirical fit is applied.
  plane("wetbulb_2m", "degC", [&](std::size_t c) { return wet_bulb_c(t2[c] - t0, std::clamp(rh2[c], 1.0, 100.0)); });
  plane("fire_weather_composite", "index", [&](std::size_t c) { return std::clamp(fosberg[c], 0.0, 100.0); });
  auto wind10 = [&](std::size_t c) { return std::hypot(uv10[c], uv10[cells + c]); };
  plane("apparent_temperature_2m", "degC", [&](std::size_t c) {
    const double tc = t2[c] - t0;
    // Picks the heat index at 26.7 C and above and the wind chill at 10 C and below; 18 C is
    // returned as it is. The lower limit equals the 50 F cut-off in wind_chill_c.
    if (tc >= 26.7) return heat_index_c(tc, rh2[c]);
    if (tc <= 10.0) return wind_chill_c(tc, wind10(c));
    return tc;
  });
  plane("heat_index_2m", "degC", [&](std::size_t c) { return heat_index_c(t2[c] - t0, rh2[c]); });
  plane("wind_chill_2m", "degC", [&](std::size_t c) { return wind_chill_c(t2[c] - t0, wind10(c)); });
  plane("lifted_index", "degC", [&](std::size_t c) {
    const double env = column_at_pressure(tc3, p3, cells, nz, c, 500.0);
    const double te = theta_e_k(psfc[c] / 100.0, t2[c] - t0, td2[c]);
    // Negative when the lifted surface parcel is warmer than the air: -12 C outside and -7 C
    // inside give -5. Columns that do not enclose 500 hPa give NaN.
    return env - saturated_parcel_c(te, 500.0);
  });
  plane("lapse_rate_700_500", "degC/km", [&](std::size_t c) { return lr75[c]; });
  plane("lapse_rate_0_3km", "degC/km", [&](std::size_t c) { return lr03[c]; });
  // The shear diagnostics are scaled from m/s to knots for plotting; the composite below uses sh6
  // without this scaling.
  plane("bulk_shear_0_1km", "kt", [&](std::size_t c) { return sh1[c] * 1.9438445; });
  plane("bulk_shear_0_6km", "kt", [&](std::size_t c) { return sh6[c] * 1.9438445; });
  plane("srh_0_1km", "m^2/s^2", [&](std::size_t c) { return srh1[c]; });
  plane("srh_0_3km", "m^2/s^2", [&](std::size_t c) { return srh3[c]; });
  // Normalised product of CAPE and helicity: 2000 J/kg and 200 m2/s2 give 400000 / 160000 = 2.5.
  plane("ehi_0_1km", "dimensionless", [&](std::size_t c) { return sbcape[c] * srh1[c] / 160000.0; });
  plane("ehi_0_3km", "dimensionless", [&](std::size_t c) { return sbcape[c] * srh3[c] / 160000.0; });
  plane("stp_fixed", "dimensionless", [&](std::size_t c) { return stp_fixed[c]; });
  plane("scp_mu_0_3km_0_6km_proxy", "dimensionless", [&](std::size_t c) {
    const double b = sh6[c];
    // The shear factor is 0 below 10 m/s, b / 20 from 10 to 20 and 1 above, so it steps from 0 to
    // 0.5 at 10. With CAPE 2000, helicity 150 and shear 15 the product is 2 * 3 * 0.75 = 4.5.
    const double shear = b > 20.0 ? 1.0 : (b < 10.0 ? 0.0 : b / 20.0);
    return std::max(mucape[c] / 1000.0, 0.0) * std::max(srh3[c] / 50.0, 0.0) * shear;
  });
  // Temperature advection on the model grid (grid-relative winds and
  // gradients), C per hour.
  const double dx = morvent::global_attr_f64(f, "DX").value_or(3000.0);
  const double dy = morvent::global_attr_f64(f, "DY").value_or(3000.0);
  for (double level : {700.0, 850.0}) {
    // Temperature and wind are brought to the pressure level for the full plane first, because the
    // centred differences need neighbours on the same level.
    std::vector<double> tl(cells), ul(cells), vl(cells);
    for (std::size_t c = 0; c < cells; ++c) {
      tl[c] = column_at_pressure(tc3, p3, cells, nz, c, level);
      ul[c] = column_at_pressure(ua3, p3, cells, nz, c, level);
      vl[c] = column_at_pressure(va3, p3, cells, nz, c, level);
    }
    plane(level == 700.0 ? "temperature_advection_700mb" : "temperature_advection_850mb", "degC/hr",
          [&](std::size_t c) {
            // Recovers column and row from the flat index. Border cells lack a neighbour on one
            // side, so they become NaN.
            const std::size_t i = c % nx, j = c / nx;
            if (i == 0 || j == 0 || i + 1 == nx || j + 1 == ny) return kNaNd;
            const double dtdx = (tl[c + 1] - tl[c - 1]) / (2.0 * dx);
            const double dtdy = (tl[c + nx] - tl[c - nx]) / (2.0 * dy);
            // The factor 3600 turns a rate per second into one per hour. A 10 m/s wind along a
            // rise of 1 degree per 100 km gives -0.36 C per hour, cooling.
            return -(ul[c] * dtdx + vl[c] * dtdy) * 3600.0;
          });
  }
  // The heavy grids through the shared lane, on isobaric levels.
  SurfaceFields sfc;
  sfc.nx = nx;
  sfc.ny = ny;
  // Copies just the first `cells` values, since the size check lets longer planes through.
  sfc.psfc_pa.assign(psfc.begin(), psfc.begin() + static_cast<std::ptrdiff_t>(cells));
  sfc.orog_m.assign(hgt.begin(), hgt.begin() + static_cast<std::ptrdiff_t>(cells));
  sfc.t2_k.assign(t2.begin(), t2.begin() + static_cast<std::ptrdiff_t>(cells));
  sfc.q2_kgkg.assign(q2.begin(), q2.begin() + static_cast<std::ptrdiff_t>(cells));
  sfc.u10_ms.assign(uv10.begin(), uv10.begin() + static_cast<std::ptrdiff_t>(cells));
  sfc.v10_ms.assign(uv10.begin() + static_cast<std::ptrdiff_t>(cells),
                    uv10.begin() + static_cast<std::ptrdiff_t>(2 * cells));
  sfc.lat.assign(cells, 0.0);
  sfc.lon.assign(cells, 0.0);
  PressureFields pf;
  // Gives 37 levels from 1000 down to 100 hPa. The step of 25 is exact in binary, so the loop does
  // reach 100.
  for (double p = 1000.0; p >= 100.0; p -= 25.0) pf.pressure_levels_hpa.push_back(p);
  const std::size_t levels = pf.pressure_levels_hpa.size();
  for (auto* v : {&pf.temperature_c_3d, &pf.qvapor_kgkg_3d, &pf.u_ms_3d, &pf.v_ms_3d, &pf.gh_m_3d}) {
    // Storage for the five volumes is obtained before filling, so a refusal is returned as an
    // error here.
    TESSOR_ASSIGN_OR_RETURN(auto reserved, reserve_volume(levels, cells));
    *v = std::move(reserved);
  }
  // The uvmet field holds the full u volume followed by the full v volume, unlike the separate ua
  // and va used for the advection.
  const std::span<const double> um = uvmet3.first(vol), vm = uvmet3.subspan(vol, vol);
  for (double level : pf.pressure_levels_hpa) {
    // Levels are the outer loop and cells the inner one, so push_back produces the level-major
    // layout. All five volumes must grow by one value per pass to stay aligned.
    for (std::size_t c = 0; c < cells; ++c) {
      const double td = column_at_pressure(td3, p3, cells, nz, c, level);
      pf.temperature_c_3d.push_back(column_at_pressure(tc3, p3, cells, nz, c, level));
      // Levels outside the column, such as 1000 hPa over ground at 950 hPa, have no dewpoint; the
      // test passes them on as NaN without calling the conversion. The dewpoint is converted to
      // kelvin for the call.
      pf.qvapor_kgkg_3d.push_back(std::isfinite(td) ? mixing_ratio_from_dewpoint_k(level, td + t0) : kNaNd);
      pf.u_ms_3d.push_back(column_at_pressure(um, p3, cells, nz, c, level));
      pf.v_ms_3d.push_back(column_at_pressure(vm, p3, cells, nz, c, level));
      pf.gh_m_3d.push_back(column_at_pressure(z3, p3, cells, nz, c, level));
    }
  }
  auto heavy = compute_store_heavy_grids(sfc, pf);
  if (!heavy) return std::unexpected("shared heavy recipe lane: " + heavy.error());
  for (StoreHeavyGrid& g : heavy->grids)
    out.planes.push_back(DerivedPlane{std::string(g.slug), g.units, narrow(g.values)});
  // Skipped recipes and failed ascents are reported as notes next to the planes that did succeed;
  // they do not fail the hour.
  for (const StoreHeavySkip& s : heavy->skipped) out.notes.push_back(std::string(s.slug) + ": " + s.reason);
  if (heavy->ecape_failure_count > 0)
    out.notes.push_back(std::to_string(heavy->ecape_failure_count) + " ECAPE parcel ascents failed");
  return out;
}

}  // namespace skarvel::products::testing
