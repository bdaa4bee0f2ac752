// Small model grids built from analytic soundings for the grid tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "soundings.hpp"

namespace thermo_test {

// nx*ny columns of Weisman-Klemp soundings; cell c gets qv0 = 0.011 +
// 0.001 c and a temperature offset of 0.2 c K. Level 0 of the sounding is the
// surface; levels 1.. are the model levels (level k at k*N + c).
struct Grid {
  std::size_t nx = 0, ny = 0, nz = 0;
  std::vector<double> pressure_pa, pressure_levels_pa, temperature_c, qvapor_kgkg, height_agl_m, u_ms, v_ms;
  std::vector<double> psfc_pa, t2_k, q2_kgkg, u10_ms, v10_ms;
};

inline Grid wk_grid(std::size_t nx, std::size_t ny, double dz = 500, double top = 14000) {
  Grid g;
  g.nx = nx;
  g.ny = ny;
  const std::size_t n = nx * ny;
  std::vector<Sounding> cols;
  for (std::size_t c = 0; c < n; ++c)
    cols.push_back(weisman_klemp(0.011 + 0.001 * static_cast<double>(c % 5), dz, top));
  g.nz = cols[0].z.size() - 1;
  const std::size_t v = g.nz * n;
  for (auto* f : {&g.pressure_pa, &g.temperature_c, &g.qvapor_kgkg, &g.height_agl_m, &g.u_ms, &g.v_ms})
    f->assign(v, 0.0);
  for (auto* f : {&g.psfc_pa, &g.t2_k, &g.q2_kgkg, &g.u10_ms, &g.v10_ms}) f->assign(n, 0.0);
  // Shared pressure levels: those of the first column.
  for (std::size_t k = 0; k < g.nz; ++k) g.pressure_levels_pa.push_back(cols[0].p_pa[k + 1]);
  for (std::size_t c = 0; c < n; ++c) {
    const double dt = 0.2 * static_cast<double>(c);
    for (std::size_t k = 0; k < g.nz; ++k) {
      const std::size_t i = k * n + c;
      g.pressure_pa[i] = cols[c].p_pa[k + 1];
      g.temperature_c[i] = cols[c].t_k[k + 1] - 273.15 + dt;
      g.qvapor_kgkg[i] = cols[c].w[k + 1];
      g.height_agl_m[i] = cols[c].z[k + 1];
      g.u_ms[i] = cols[c].u[k + 1];
      g.v_ms[i] = cols[c].v[k + 1] + 0.3 * static_cast<double>(c);
    }
    g.psfc_pa[c] = cols[c].p_pa[0];
    g.t2_k[c] = cols[c].t_k[0] + dt;
    g.q2_kgkg[c] = cols[c].w[0];
    g.u10_ms[c] = cols[c].u[0];
    g.v10_ms[c] = cols[c].v[0];
  }
  return g;
}

// The same grid with its levels stored top-first.
inline Grid flipped(const Grid& g) {
  Grid f = g;
  const std::size_t n = g.nx * g.ny;
  for (std::size_t k = 0; k < g.nz; ++k) {
    const std::size_t kk = g.nz - 1 - k;
    f.pressure_levels_pa[k] = g.pressure_levels_pa[kk];
    for (std::size_t c = 0; c < n; ++c) {
      for (auto [dst, src] : {std::pair{&f.pressure_pa, &g.pressure_pa}, std::pair{&f.temperature_c, &g.temperature_c},
                              std::pair{&f.qvapor_kgkg, &g.qvapor_kgkg}, std::pair{&f.height_agl_m, &g.height_agl_m},
                              std::pair{&f.u_ms, &g.u_ms}, std::pair{&f.v_ms, &g.v_ms}})
        (*dst)[k * n + c] = (*src)[kk * n + c];
    }
  }
  return f;
}

// The Weisman-Klemp grid with a few perturbed columns: a dry and cold one
// with no positive area, a very moist one and one with a stable surface layer.
inline Grid digest_grid(std::size_t nx, std::size_t ny, double dz, double top, bool flip) {
  Grid g = wk_grid(nx, ny, dz, top);
  const std::size_t n = nx * ny;
  for (std::size_t k = 0; k < g.nz; ++k) {
    g.qvapor_kgkg[k * n + 0] *= 0.1;
    g.temperature_c[k * n + 0] -= 8;
    g.qvapor_kgkg[k * n + 1] *= 1.3;
    if (k < 3) g.temperature_c[k * n + 2] += 4.0 - static_cast<double>(k);
  }
  g.q2_kgkg[0] *= 0.1;
  g.t2_k[2] -= 3;
  return flip ? flipped(g) : g;
}

// The grid of the benchmarks: eight Weisman-Klemp soundings of different
// moisture and shear on nz levels up to 16 km, spread over the cells, each
// cell shifted in temperature.
inline Grid bench_grid(std::size_t nx, std::size_t ny, std::size_t nz) {
  Grid g;
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  const std::size_t n = nx * ny;
  std::vector<Sounding> base;
  const double dz = 16000.0 / static_cast<double>(nz);
  for (int k = 0; k < 8; ++k) base.push_back(weisman_klemp(0.010 + 0.0008 * k, dz, 16000, 20 + 2 * k));
  for (auto* f : {&g.pressure_pa, &g.temperature_c, &g.qvapor_kgkg, &g.height_agl_m, &g.u_ms, &g.v_ms})
    f->resize(nz * n);
  for (auto* f : {&g.psfc_pa, &g.t2_k, &g.q2_kgkg, &g.u10_ms, &g.v10_ms}) f->resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    const auto& s = base[(c * 7 + c / nx) % base.size()];
    const double dt = 0.5 * std::sin(0.01 * static_cast<double>(c));
    for (std::size_t k = 0; k < nz; ++k) {
      const std::size_t i = k * n + c;
      g.pressure_pa[i] = s.p_pa[k + 1];
      g.temperature_c[i] = s.t_k[k + 1] - 273.15 + dt;
      g.qvapor_kgkg[i] = s.w[k + 1];
      g.height_agl_m[i] = s.z[k + 1];
      g.u_ms[i] = s.u[k + 1];
      g.v_ms[i] = s.v[k + 1] + dt;
    }
    g.psfc_pa[c] = s.p_pa[0];
    g.t2_k[c] = s.t_k[0] + dt;
    g.q2_kgkg[c] = s.w[0];
    g.u10_ms[c] = s.u[0];
    g.v10_ms[c] = s.v[0];
  }
  return g;
}

}  // namespace thermo_test
