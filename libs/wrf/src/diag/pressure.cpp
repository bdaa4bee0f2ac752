// Pressure and height rows: sea-level pressure, omega and the cached fields.
#include <string>

#include "common.hpp"
#include "rows.hpp"

namespace morvent::diag {

// Sea-level pressure is extrapolated column by column from the model levels, and the other rows
// return omega or a field the file object already provides. slp looks for the level about 100 hPa
// above the lowest one, takes height and virtual temperature there, estimates surface and
// sea-level temperatures from them and integrates the pressure down to sea level. The rows share
// no state of their own: each fetches its fields through the wrf_get and wrf_view calls, passes
// the first error on and returns a new vector.
WrfResult<std::vector<double>> slp(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  // Temperature (with the pressure), vapour and height are read side by side.
  prefetch_fields(f, t, {wrf_get_temp, wrf_get_qvapor, wrf_get_height_msl});
  TESSOR_ASSIGN_OR_RETURN(const SharedField p_field, wrf_get_pressure(f, t));
  // The reference points into the field held by p_field, so the handle has to stay in scope as
  // long as p is used; the same goes for the pairs below.
  const std::vector<double>& p = *p_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField tk_field, wrf_get_temp(f, t));
  const std::vector<double>& tk = *tk_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField z_field, wrf_get_height_msl(f, t));
  const std::vector<double>& z = *z_field;
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  // The search below needs a level under the one it finds, so a single level cannot work.
  if (nz < 2)
    return wrf_error(WrfErrorKind::DimMismatch,
                     "sea-level pressure needs at least 2 levels, the file has " + std::to_string(nz));
  const std::size_t need = nz * ncols;
  // Values are stored level by level, with level k of column c at k * ncols + c. The loop indexes
  // without bounds checks, so every input must cover nz * ncols; longer ones are accepted.
  if (p.size() < need || tk.size() < need || q.size() < need || z.size() < need) {
    return wrf_error(WrfErrorKind::DimMismatch, "sea-level pressure inputs are shorter than " + std::to_string(nz) +
                                                    " levels of " + std::to_string(ncols) + " columns");
  }
  std::vector<double> out(ncols);
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      auto at = [&](const std::vector<double>& a, std::size_t k) { return a[k * ncols + c]; };
      const double p0 = at(p, 0), z0 = at(z, 0);
      // Where no level lies 100 hPa above the lowest, the top level stands in and the formula
      // below extrapolates from the top two.
      std::size_t level = nz - 1;
      for (std::size_t k = 0; k < nz; ++k) {
        if (p0 - at(p, k) >= 10000.0) {
          level = k;
          break;
        }
      }
      // At k = 0 the difference is 0, so level is at least 1 and lo cannot wrap below zero.
      const std::size_t up = level, lo = level - 1;
      auto tv = [&](std::size_t k) { return at(tk, k) * (1.0 + 0.608 * nonneg(at(q, k))); };
      const double p_ref = p0 - 10000.0;
      double z_ref, tv_ref;
      // With levels less than 1 Pa apart the log difference is close to zero and would be the
      // divisor, so the upper level is taken as it is.
      if (std::fabs(at(p, up) - at(p, lo)) < 1.0) {
        z_ref = at(z, up);
        tv_ref = tv(up);
      } else {
        // Interpolation is linear in log pressure: with p_ref at 90000 Pa between 92000 and 88000
        // Pa, fr is about 0.49.
        const double fr = (std::log(p_ref) - std::log(at(p, lo))) / (std::log(at(p, up)) - std::log(at(p, lo)));
        z_ref = at(z, lo) + fr * (at(z, up) - at(z, lo));
        tv_ref = tv(lo) + fr * (tv(up) - tv(lo));
      }
      // The exponent is 0.0065 * 287 / 9.81, the same lapse rate of 6.5 K per km that the next
      // line uses.
      const double ts = tv_ref * std::pow(p0 / p_ref, 0.1901630988786952);
      double tsl = tv_ref + 0.0065 * z_ref;
      if (tsl >= 290.66 && ts <= 290.66) {
        tsl = 290.66;
      } else {
        tsl = 290.66 - 0.005 * (ts - 290.66) * (ts - 290.66);
      }
      // 19.62 is twice 9.81, which turns the sum tsl + ts into their mean; the factor 0.01
      // converts Pa to hPa. A lowest level at height 0 gives back p0.
      out[c] = p0 * std::exp(19.62 * z0 / (287.0 * (tsl + ts))) * 0.01;
    }
  });
  return out;
}

WrfResult<std::vector<double>> omega(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField w_field, wrf_get_w_destag(f, t));
  const std::vector<double>& w = *w_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField p_field, wrf_get_pressure(f, t));
  const std::vector<double>& p = *p_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField tk_field, wrf_get_temp(f, t));
  const std::vector<double>& tk = *tk_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField q_field, wrf_get_qvapor(f, t));
  const std::vector<double>& q = *q_field;
  // The shortest input sets the length, so a size mismatch shortens the result and gives no error.
  std::vector<double> out(std::min({w.size(), p.size(), tk.size(), q.size()}));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // This is minus gravity times density times w, so rising air is negative: 1 m/s at a density
    // of 1.2 kg/m3 gives about -11.8 Pa/s.
    out[i] = -9.80665 * w[i] * p[i] / (287.058 * tk[i] * (1.0 + 0.61 * nonneg(q[i])));
  }
  return out;
}

// Goes through the hPa getter, while pres returns the Pa field that slp and omega compute with.
WrfResult<std::vector<double>> pressure(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_pressure_hpa(f, t));
  const std::vector<double>& v = *v_field;
  return copy_values(v);
}
WrfResult<std::vector<double>> pres(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_pressure(f, t));
  const std::vector<double>& v = *v_field;
  return copy_values(v);
}
WrfResult<std::vector<double>> height(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_height_msl(f, t));
  const std::vector<double>& v = *v_field;
  return copy_values(v);
}
WrfResult<std::vector<double>> height_agl(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  // Made from the view (height minus terrain) unless the volume is held
  // already: the values are the same, and no held volume is made only to be
  // copied.
  TESSOR_ASSIGN_OR_RETURN(const OneStepView z, wrf_view_height_agl(f, t));
  // Any step other than MinusPlane is copied straight from the data, so a new kind of step would
  // need its own branch here.
  if (z.step != OneStepView::Step::MinusPlane) return copy_values(*z.data);
  std::vector<double> out = pool_sized_values(z.size());
  for_each_value(out.size(), [&](std::size_t i) { out[i] = z[i]; });
  return out;
}
WrfResult<std::vector<double>> geopt(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_geopt(f, t));
  const std::vector<double>& v = *v_field;
  return copy_values(v);
}
WrfResult<std::vector<double>> terrain(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField v_field, wrf_get_terrain(f, t));
  const std::vector<double>& v = *v_field;
  return v;
}

}  // namespace morvent::diag
