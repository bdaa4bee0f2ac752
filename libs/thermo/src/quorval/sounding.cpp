/*
 * Builds the vertical profile of one grid column, from the surface upward. levels_ascend picks the
 * reading direction, and build_column_sounding then offers the surface values followed by the
 * model levels to push_ecape_level. That gate keeps pressure strictly falling and height strictly
 * rising. fields_cover_cell guards the indexing, and a cell it rejects gives an empty sounding.
 */
#include <cmath>

#include "base/checked.hpp"

#include "quorval/sounding.hpp"

namespace quorval {

void push_ecape_level(EcapeSounding& s, double p, double z, double t, double td, double u, double v) {
  // A level is taken whole or not at all, which keeps the six vectors the same length.
  if (!std::isfinite(p) || !std::isfinite(z) || !std::isfinite(t) || !std::isfinite(td) || !std::isfinite(u) ||
      !std::isfinite(v))
    return;
  // Compares with the last level kept, not the last one offered. With a surface at 95000 Pa, a
  // level at 100000 Pa is dropped and one at 92500 Pa can follow.
  if (!s.pressure.empty() && p >= s.pressure.back()) return;
  if (!s.height.empty() && z <= s.height.back()) return;
  s.pressure.push_back(p);
  s.height.push_back(z);
  s.temperature.push_back(t);
  s.dewpoint.push_back(std::fmin(t, td));
  s.u.push_back(u);
  s.v.push_back(v);
}

double dewpoint_from_mixing_ratio(double p_pa, double w) {
  // The floors keep the logarithm's argument positive for zero or negative w, and fmax also
  // replaces a NaN w. For p_pa = 100000 and w = 0.01, e is about 15.8 hPa and the result about
  // 287.0 K.
  const double wp = std::fmax(w, 1e-10);
  const double e = (p_pa / 100) * wp / (wp + 0.622);
  const double ep = std::fmax(e, 1e-10);
  const double l = std::log(ep / 6.112);
  return 243.5 * l / (17.67 - l) + 273.15;
}

namespace {
// The dewpoint used at a level: T when Td is not a number or above T.
double capped(double td, double t) {
  if (std::isnan(td) || t < td) return t;
  return td;
}
}  // namespace

bool isobaric_levels_fall(std::span<const double> p) {
  if (p.empty()) return true;
  // Looks at the two ends alone; a single level counts as falling.
  return p[0] >= p[p.size() - 1];
}

bool fields_cover_cell(const EcapeFields& f, PressureLayout layout, std::size_t c) {
  if (c >= f.n_cells) return false;
  for (auto s : {f.psfc_pa, f.t2_k, f.q2_kgkg, f.u10_ms, f.v10_ms}) {
    if (s.size() < f.n_cells) return false;
  }
  // Must precede the subtraction below, which would wrap around for nz = 0.
  if (f.nz == 0) return true;
  const auto span_levels = base::checked_mul(f.nz - 1, f.n_cells);
  const auto last_index = span_levels ? base::checked_add(*span_levels, c) : std::nullopt;
  if (!last_index) return false;
  const std::size_t last = *last_index;
  for (auto s : {f.temperature_c, f.qvapor_kgkg, f.height_agl_m, f.u_ms, f.v_ms}) {
    // The top level has the cell's largest index, so checking it covers the lower ones. With nz =
    // 4, n_cells = 6 and c = 2 it is 20, so 21 values are needed.
    if (s.size() <= last) return false;
  }
  if (layout == PressureLayout::Isobaric) return f.pressure_pa.size() >= f.nz;
  return f.pressure_pa.size() > last;
}

bool levels_ascend(const EcapeFields& f, PressureLayout layout, std::size_t c, bool isobaric_pressure_falls) {
  if (f.nz == 0 || !fields_cover_cell(f, layout, c)) return true;
  const std::size_t last = (f.nz - 1) * f.n_cells + c;
  bool pressure_test;
  if (layout == PressureLayout::Isobaric) {
    pressure_test = isobaric_pressure_falls;
  } else {
    pressure_test = f.pressure_pa[c] >= f.pressure_pa[last];
  }
  const bool height_test = f.height_agl_m[last] >= f.height_agl_m[c];
  // One agreeing test is enough to keep the storage order; the column is reversed when both fail.
  return pressure_test || height_test;
}

EcapeSounding build_column_sounding(const EcapeFields& f, PressureLayout layout, std::size_t c, bool ascending) {
  EcapeSounding s;
  if (!fields_cover_cell(f, layout, c)) return s;
  const std::size_t cap = f.nz + 1;
  s.pressure.reserve(cap);
  s.height.reserve(cap);
  s.temperature.reserve(cap);
  s.dewpoint.reserve(cap);
  s.u.reserve(cap);
  s.v.reserve(cap);
  const double t2 = f.t2_k[c];
  // The surface goes in first at height 0, so model levels at or below the ground are dropped
  // later.
  push_ecape_level(s, f.psfc_pa[c], 0, t2, capped(dewpoint_from_mixing_ratio(f.psfc_pa[c], f.q2_kgkg[c]), t2),
                   f.u10_ms[c], f.v10_ms[c]);
  for (std::size_t step = 0; step < f.nz; ++step) {
    const std::size_t k = ascending ? step : f.nz - 1 - step;
    const std::size_t idx = k * f.n_cells + c;
    const double p = layout == PressureLayout::Isobaric ? f.pressure_pa[k] : f.pressure_pa[idx];
    // Model-level temperatures are in Celsius, unlike t2_k, which is used unconverted above.
    const double t = f.temperature_c[idx] + 273.15;
    const double z = f.height_agl_m[idx];
    const double td = capped(dewpoint_from_mixing_ratio(p, f.qvapor_kgkg[idx]), t);
    push_ecape_level(s, p, z, t, td, f.u_ms[idx], f.v_ms[idx]);
  }
  return s;
}

}  // namespace quorval
