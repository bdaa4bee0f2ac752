// Fire-weather indices, wet-bulb fields, freezing level and lapse rates.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/result.hpp"
#include "common.hpp"
#include "morvent/diag/extra.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/met/thermo.hpp"
#include "par/pool.hpp"
#include "rows.hpp"
#include "../met/thermo_levels.hpp"

namespace morvent::diag {
namespace {

// Dewpoint of a mixing ratio at p hPa, with the vapour-pressure floor after
// the division.
double dewpoint_of(double q, double p) {
  // The floor keeps the logarithm below finite for dry or negative mixing ratios. NaN is tested
  // separately because std::max would return it unchanged.
  const double qq = std::isnan(q) ? 1e-10 : std::max(q, 1e-10);
  // Vapour pressure in hPa from the mixing ratio. For q = 0.01 at 850 hPa it is about 13.45, the
  // ratio to 6.112 is about 2.20, and the dewpoint comes out near 11.4 degC.
  const double e = p * qq / (qq + 0.622);
  const double r = e / 6.112;
  // This second floor catches what the first cannot, such as a pressure that is zero or NaN. The
  // result is then about -137.8 degC, not NaN.
  const double x = std::log(std::isnan(r) ? 1e-10 : std::max(r, 1e-10));
  return 243.5 * x / (17.67 - x);
}

// Virtual temperature in degC. The moisture factor applies to absolute temperature, hence the step
// to kelvin and back: 20 degC with q = 0.01 gives about 21.8 degC.
double virtual_c(double t, double q) { return (1.0 + 0.61 * nonneg(q)) * (t + 273.15) - 273.15; }

// Temperature in degC, vapour pressure in hPa, and wind speed in the unit of the wind components.
struct SurfaceWind {
  double tc, e, speed;
};

// Takes kelvin and Pa as the 2 m and surface fields hold them, and gives both fire-weather indices
// the same converted values.
SurfaceWind surface_cell(double t2, double q2, double psfc, double u10, double v10) {
  const double q = nonneg(q2);
  return {t2 - 273.15, (psfc / 100.0) * q / (q + 0.622), std::sqrt(u10 * u10 + v10 * v10)};
}

std::size_t cells_of(const WrfFile& f) { return static_cast<std::size_t>(f.nx * f.ny); }

}  // namespace

WrfResult<std::vector<double>> hdw(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField t2_field, wrf_get_t2(f, t));
  const std::vector<double>& t2 = *t2_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField q2_field, wrf_get_q2(f, t));
  const std::vector<double>& q2 = *q2_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField ps_field, wrf_get_psfc(f, t));
  const std::vector<double>& ps = *ps_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField u10_field, wrf_get_u10(f, t));
  const std::vector<double>& u10 = *u10_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField v10_field, wrf_get_v10(f, t));
  const std::vector<double>& v10 = *v10_field;
  // A short field shortens the result here, where the column diagnostics below report a dimension
  // mismatch. The smallest size keeps each index inside all five fields.
  const std::size_t n = std::min({cells_of(f), t2.size(), q2.size(), ps.size(), u10.size(), v10.size()});
  return met::composite::default_pool().map<double>(
      n, [&](std::size_t c) { return hdw_cell(t2[c], q2[c], ps[c], u10[c], v10[c]); });
}

// Wind speed times the vapour pressure deficit in hPa: a wind of 10 m/s with a deficit of 20 hPa
// gives 200.
double hdw_cell(double t2, double q2, double psfc, double u10, double v10) {
  const SurfaceWind s = surface_cell(t2, q2, psfc, u10, v10);
  double vpd = es_bolton(s.tc) - s.e;
  // Written as a negated comparison so that a NaN deficit becomes 0 as well as a negative one. A
  // NaN wind speed still makes the product NaN.
  if (!(vpd > 0.0)) vpd = 0.0;
  return s.speed * vpd;
}

WrfResult<std::vector<double>> fosberg(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField t2_field, wrf_get_t2(f, t));
  const std::vector<double>& t2 = *t2_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField q2_field, wrf_get_q2(f, t));
  const std::vector<double>& q2 = *q2_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField ps_field, wrf_get_psfc(f, t));
  const std::vector<double>& ps = *ps_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField u10_field, wrf_get_u10(f, t));
  const std::vector<double>& u10 = *u10_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField v10_field, wrf_get_v10(f, t));
  const std::vector<double>& v10 = *v10_field;
  const std::size_t n = std::min({cells_of(f), t2.size(), q2.size(), ps.size(), u10.size(), v10.size()});
  return met::composite::default_pool().map<double>(
      n, [&](std::size_t c) { return fosberg_cell(t2[c], q2[c], ps[c], u10[c], v10[c]); });
}

// Estimates fuel moisture from humidity and temperature, turns it into a damping factor and scales
// that by the wind. With 30 % humidity, 80 degF and a wind of 10 mph, m is about 5.85, eta about
// 0.663 and the index about 22.2.
double fosberg_cell(double t2, double q2, double psfc, double u10, double v10) {
  const SurfaceWind s = surface_cell(t2, q2, psfc, u10, v10);
  const double rhv = clamp_pct(100.0 * s.e / es_bolton(s.tc));
  // The moisture fits below take degrees Fahrenheit.
  const double tf = s.tc * 9.0 / 5.0 + 32.0;
  double m;
  // Each humidity range has its own fit, with 10 and 50 belonging to the lower range. A NaN
  // humidity fails both tests and reaches the last branch, where it makes m NaN.
  if (rhv <= 10.0) {
    m = 0.03229 + 0.281073 * rhv - 0.000578 * rhv * tf;
  } else if (rhv > 10.0 && rhv <= 50.0) {
    m = 2.22749 + 0.160107 * rhv - 0.01478 * tf;
  } else {
    m = 21.0606 + 0.005565 * rhv * rhv - 0.00035 * rhv * tf - 0.483199 * rhv;
  }
  // The index takes miles per hour, and one is 0.44704 m/s.
  const double u = s.speed / 0.44704;
  // Negative moisture is raised to 0, as it would otherwise push eta above 1. NaN is passed on.
  const double x = std::isnan(m / 30.0) ? m / 30.0 : std::max(m / 30.0, 0.0);
  const double eta = 1.0 - 2.0 * x + 1.5 * x * x - 0.5 * x * x * x;
  const double ffwi = eta * std::sqrt(1.0 + u * u) * 10.0 / 3.0;
  // NaN stays NaN, so a missing cell is not mistaken for an index of 0 or 100.
  return std::isnan(ffwi) ? ffwi : std::clamp(ffwi, 0.0, 100.0);
}

// Adds a stability score from the 950 to 850 hPa temperature drop to a dryness score from the 850
// hPa dewpoint depression. Each runs from 1 to 3, so the result lies between 2 and 6.
WrfResult<std::vector<double>> haines(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  const std::size_t ncols = cells_of(f), nz = static_cast<std::size_t>(f.nz);
  if (p.size() < nz * ncols || tc.size() < nz * ncols || q.size() < nz * ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "Haines inputs are shorter than the grid");
  }
  std::vector<double> out(ncols);
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      double t950 = 0.0, t850 = 0.0, td850 = 0.0;
      for (std::size_t k = 0; k + 1 < nz; ++k) {
        const std::size_t a = k * ncols + c, b = (k + 1) * ncols + c;
        // The lower level may equal 950 hPa but the upper must be below it, so the pressure
        // difference is never zero. With 20 degC at 960 hPa and 18 degC at 940 hPa the value is 19
        // degC.
        if (p[a] >= 950.0 && p[b] < 950.0) t950 = tc[b] + (tc[a] - tc[b]) * (950.0 - p[b]) / (p[a] - p[b]);
        if (p[a] >= 850.0 && p[b] < 850.0) {
          // Weight of the lower level. The mixing ratio is interpolated first and the dewpoint
          // taken from it at 850 hPa, as dewpoint is not linear in moisture.
          const double w = (850.0 - p[b]) / (p[a] - p[b]);
          t850 = tc[b] + (tc[a] - tc[b]) * w;
          const double q850 = q[b] + (q[a] - q[b]) * w;
          td850 = dewpoint_of(q850, 850.0);
        }
      }
      const double a = t950 - t850, bb = t850 - td850;
      // Upper limits are inclusive: a drop of 7 scores 2. A drop of 5 with a depression of 10
      // gives 2 + 3 = 5.
      const int sa = a <= 3.0 ? 1 : (a <= 7.0 ? 2 : 3);
      const int sb = bb <= 5.0 ? 1 : (bb <= 9.0 ? 2 : 3);
      out[c] = static_cast<double>(sa + sb);
    }
  });
  return out;
}

// Works point by point on the native levels, so the result keeps their order and is as long as the
// shortest input.
WrfResult<std::vector<double>> theta_w(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  std::vector<double> out(std::min({p.size(), tc.size(), q.size()}));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = met::thermo::wet_bulb_potential_temp(p[i], tc[i], dewpoint_of(q[i], p[i]));
  }
  return out;
}

WrfResult<std::vector<double>> wet_bulb_0(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  TESSOR_ASSIGN_OR_RETURN(const OneStepView z, wrf_view_height_agl(f, t));
  const std::size_t ncols = cells_of(f), nz = static_cast<std::size_t>(f.nz);
  if (p.size() < nz * ncols || tc.size() < nz * ncols || q.size() < nz * ncols || z.size() < nz * ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "wet-bulb inputs are shorter than the grid");
  }
  // The lowest 0 degC wet-bulb crossing. Without one, a column whose wet-bulb
  // temperature is below 0 degC from its lowest level has it at the ground
  // (0 m); a column above 0 degC throughout has none, and its value is
  // missing.
  std::vector<double> out(ncols, std::numeric_limits<double>::quiet_NaN());
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    // Allocated once for a block of columns and not cleared between them. Entries above the last
    // computed batch may belong to an earlier column, so only levels below k1 may be read.
    std::vector<double> tw(nz), cp(nz), ct(nz), cd(nz), work;
    for (std::size_t c = begin; c < end; ++c) {
      // The wet-bulb temperatures of the levels in lanes, from the bottom up
      // a few levels at a time: the levels above the first crossing are not
      // needed.
      constexpr std::size_t kLevels = 16;
      bool crossed = false;
      // With nz = 50 the batches start at 0, 16, 32 and 48, the last holding two levels. The loop
      // ends after the batch in which the crossing is found.
      for (std::size_t k0 = 0; k0 < nz && !crossed; k0 += kLevels) {
        const std::size_t k1 = std::min(nz, k0 + kLevels);
        for (std::size_t k = k0; k < k1; ++k) {
          const std::size_t i = k * ncols + c;
          cp[k] = p[i];
          ct[k] = tc[i];
          cd[k] = dewpoint_of(q[i], p[i]);
        }
        met::thermo::wet_bulb_temps(cp.data() + k0, ct.data() + k0, cd.data() + k0, k1 - k0, tw.data() + k0, work);
        // Each step compares a level with the one below it. Starting at k0 also covers the pair
        // that spans two batches, using the value kept from the previous one; only level 0 has
        // nothing beneath it.
        for (std::size_t k = std::max<std::size_t>(k0, 1); k < k1; ++k) {
          if (tw[k - 1] >= 0.0 && tw[k] < 0.0) {
            const double za = z[(k - 1) * ncols + c], zb = z[k * ncols + c];
            // The divisor cannot be zero, since one end is at least 0 and the other below it. With
            // 2 degC at 1000 m and -2 degC at 1400 m the crossing is at 1200 m.
            out[c] = za + (zb - za) * (0.0 - tw[k - 1]) / (tw[k] - tw[k - 1]);
            crossed = true;
            break;
          }
        }
      }
      // Reached only after every level was searched. A column that is cold at the bottom, warm
      // above and cold again thus reports the upper crossing, not 0 m.
      if (!crossed && nz > 0 && tw[0] < 0.0) out[c] = 0.0;
    }
  });
  return out;
}

WrfResult<std::vector<double>> freezing_level(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView z, wrf_view_height_agl(f, t));
  const std::size_t ncols = cells_of(f), nz = static_cast<std::size_t>(f.nz);
  if (tc.size() < nz * ncols || z.size() < nz * ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "freezing-level inputs are shorter than the grid");
  }
  // The lowest 0 °C crossing. Without one, a column freezing from its lowest
  // level freezes at the ground (0 m); a column above 0 °C throughout has no
  // freezing level, and its value is missing.
  std::vector<double> out(ncols, std::numeric_limits<double>::quiet_NaN());
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      bool crossed = false;
      for (std::size_t k = 0; k + 1 < nz; ++k) {
        const double ta = tc[k * ncols + c], tb = tc[(k + 1) * ncols + c];
        // Exactly 0 degC counts as the warm side, so a level at 0 with a colder one above it gives
        // its own height.
        if (ta >= 0.0 && tb < 0.0) {
          const double za = z[k * ncols + c], zb = z[(k + 1) * ncols + c];
          out[c] = za + (zb - za) * (0.0 - ta) / (tb - ta);
          crossed = true;
          break;
        }
      }
      // Index c is the lowest level of column c. The test on nz keeps it from being read when
      // there are no levels.
      if (!crossed && nz > 0 && tc[c] < 0.0) out[c] = 0.0;
    }
  });
  return out;
}

// Temperature drop per kilometre between two heights or two pressures, positive when it gets
// colder upwards. Moisture, pressure and the 2 m fields are fetched only when the chosen mode
// needs them.
WrfResult<std::vector<double>> lapse_rate(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  // One pressure bound is enough to select this mode. The other then takes its default, 700 hPa at
  // the bottom or 500 hPa at the top, and the height bounds are not used.
  const bool pressure_mode = opts.bottom_p || opts.top_p;
  const bool virt = opts.use_virtual.value_or(false);
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView z, wrf_view_height_agl(f, t));
  SharedField qv;
  std::optional<OneStepView> p;
  if (virt) {
    TESSOR_ASSIGN_OR_RETURN(auto r, wrf_get_qvapor(f, t));
    qv = r;
  }
  if (pressure_mode) {
    TESSOR_ASSIGN_OR_RETURN(auto r, wrf_view_pressure_hpa(f, t));
    p = std::move(r);
  }
  std::optional<std::vector<double>> t2s, q2s;
  const bool lake = opts.lake_fill_km2 && *opts.lake_fill_km2 > 0.0;
  // The 2 m temperature serves heights below 10 m, and an unset bottom means 0 m. This condition
  // must match the test in temperature_at_height.
  if (!pressure_mode && (!opts.bottom_m || *opts.bottom_m < 10.0)) {
    TESSOR_ASSIGN_OR_RETURN(auto r,
                            lake ? read_raw_t2(f, t, *opts.lake_fill_km2) : wrf_t2_for_opts(f, t, ComputeOpts{}));
    t2s = std::move(r);
    if (virt) {
      TESSOR_ASSIGN_OR_RETURN(auto rq,
                              lake ? read_raw_q2(f, t, *opts.lake_fill_km2) : wrf_q2_for_opts(f, t, ComputeOpts{}));
      q2s = std::move(rq);
    }
  }
  const std::size_t ncols = cells_of(f), nz = static_cast<std::size_t>(f.nz);
  const std::size_t need = nz * ncols;
  // Optional inputs are checked only if they were read.
  if (tc.size() < need || z.size() < need || (qv && qv->size() < need) || (p && p->size() < need) ||
      (t2s && t2s->size() < ncols) || (q2s && q2s->size() < ncols)) {
    return wrf_error(WrfErrorKind::DimMismatch, "lapse-rate inputs are shorter than the grid");
  }
  std::vector<double> out(ncols, 0.0);
  // Below this point level 0 and level nz - 1 are read, and nz - 1 would wrap around for an empty
  // column.
  if (nz == 0) return out;
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      auto temp = [&](std::size_t k) {
        const std::size_t i = k * ncols + c;
        return virt ? virtual_c(tc[i], (*qv)[i]) : tc[i];
      };
      auto height = [&](std::size_t k) { return z[k * ncols + c]; };
      if (!pressure_mode) {
        auto temperature_at_height = [&](double zz) {
          // The 2 m value stands for the whole range below 10 m and is not blended with the lowest
          // model level.
          if (zz < 10.0 && t2s) {
            const double ts = (*t2s)[c] - 273.15;
            return (virt && q2s) ? virtual_c(ts, (*q2s)[c]) : ts;
          }
          if (zz <= height(0)) return temp(0);
          for (std::size_t i = 1; i < nz; ++i) {
            // Heights up to the level below have been ruled out already, so zz lies between the
            // two levels.
            if (zz <= height(i))
              return temp(i - 1) + (temp(i) - temp(i - 1)) * (zz - height(i - 1)) / (height(i) - height(i - 1));
          }
          // Above the model top the column has no temperature.
          return std::numeric_limits<double>::quiet_NaN();
        };
        const double zb = opts.bottom_m.value_or(0.0), zt = opts.top_m.value_or(3000.0);
        const double d = (zt - zb) / 1000.0;
        // A layer of 10 m or less, or one with its top under its bottom, keeps the rate 0. From 20
        // degC at the ground to -1 degC at 3000 m the rate is 21 / 3 = 7 degC per km.
        if (d > 0.01) out[c] = -(temperature_at_height(zt) - temperature_at_height(zb)) / d;
      } else {
        auto temperature_at_pressure = [&](double pp) {
          for (std::size_t i = 1; i < nz; ++i) {
            const double pa = (*p)[(i - 1) * ncols + c], pb = (*p)[i * ncols + c];
            // The upper level itself is excluded, so the divisor is positive and a pressure on a
            // level matches one pair. This is why the topmost level has its own test after the
            // loop.
            if (pp <= pa && pp > pb) {
              // Weight of the lower level, used for temperature and height alike: 700 hPa between
              // 710 and 690 gives 0.5.
              const double fr = (pp - pb) / (pa - pb);
              return std::pair{temp(i) + (temp(i - 1) - temp(i)) * fr, height(i) + (height(i - 1) - height(i)) * fr};
            }
          }
          // Below the lowest level (terrain above the pressure) the lowest
          // level stands in; the top level is its own value. A pressure above
          // the model top, or in a column whose pressures do not fall with
          // height, has no value: the rate there is missing, not a rate
          // between the lowest level and the other end.
          if (pp > (*p)[c]) return std::pair{temp(0), height(0)};
          if (pp == (*p)[(nz - 1) * ncols + c]) return std::pair{temp(nz - 1), height(nz - 1)};
          constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
          return std::pair{kMissing, kMissing};
        };
        const auto [tb, zb] = temperature_at_pressure(opts.bottom_p.value_or(700.0));
        const auto [tt, zt] = temperature_at_pressure(opts.top_p.value_or(500.0));
        const double d = std::fabs(zt - zb) / 1000.0;
        // NaN has to be caught first, because it would fail the thickness test and leave 0, which
        // reads as a real rate.
        if (std::isnan(d))
          out[c] = std::numeric_limits<double>::quiet_NaN();
        else if (d > 0.01)
          out[c] = -(tt - tb) / d;
      }
    }
  });
  return out;
}

// Works on a copy, so the caller's virtual-temperature and lake settings still apply. The bottom
// at 0 m brings in the 2 m temperature.
WrfResult<std::vector<double>> lapse_rate_0_3km(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  ComputeOpts o = opts;
  // The preset sets the height layer; pressure bounds the caller gives still
  // select the pressure mode of the lapse rate.
  o.top_m = 3000.0;
  o.bottom_m = 0.0;
  return lapse_rate(f, t, o);
}

// Replaces pressure bounds given by the caller, and by setting them selects the pressure mode.
WrfResult<std::vector<double>> lapse_rate_700_500(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  ComputeOpts o = opts;
  o.bottom_p = 700.0;
  o.top_p = 500.0;
  return lapse_rate(f, t, o);
}

}  // namespace morvent::diag
