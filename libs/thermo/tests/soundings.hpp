// Analytic soundings shared by the kernel tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace thermo_test {

struct Sounding {
  std::vector<double> z;     // m above ground, z[0] = 0
  std::vector<double> p_pa;  // Pa
  std::vector<double> t_k;   // K
  std::vector<double> td_k;  // K
  std::vector<double> w;     // water-vapour mixing ratio, kg/kg
  std::vector<double> u, v;  // m/s
};

inline double bolton_es_hpa(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

inline double bolton_dewpoint_c(double e_hpa) {
  const double l = std::log(e_hpa / 6.112);
  return 243.5 * l / (17.67 - l);
}

// Weisman and Klemp (1982): theta = 300 + 43 (z/12 km)^1.25 below the
// tropopause (12 km, 213 K), isothermal above; relative humidity
// 1 - 0.75 (z/12 km)^1.25 (0.25 above), the mixing ratio capped at qv0.
// Pressure by hydrostatic integration of the Exner function from 1000 hPa.
// Wind u = us * tanh(z / 3 km), v = 0.
inline Sounding weisman_klemp(double qv0, double dz = 250, double top = 16000, double us = 30) {
  const double g = 9.81, cp = 1004.0, rd = 287.04;
  const double ztr = 12000, theta_tr = 343, t_tr = 213;
  Sounding s;
  const int n = static_cast<int>(top / dz) + 1;
  std::vector<double> theta(n), rh(n), qv(n, 0.0), pi(n);
  for (int k = 0; k < n; ++k) {
    const double z = k * dz;
    s.z.push_back(z);
    if (z <= ztr) {
      theta[k] = 300 + (theta_tr - 300) * std::pow(z / ztr, 1.25);
      rh[k] = 1 - 0.75 * std::pow(z / ztr, 1.25);
    } else {
      theta[k] = theta_tr * std::exp(g / (cp * t_tr) * (z - ztr));
      rh[k] = 0.25;
    }
  }
  for (int pass = 0; pass < 3; ++pass) {
    pi[0] = std::pow(1000.0 / 1000.0, rd / cp);
    for (int k = 1; k < n; ++k) {
      const double tv0 = theta[k - 1] * (1 + 0.61 * qv[k - 1]);
      const double tv1 = theta[k] * (1 + 0.61 * qv[k]);
      pi[k] = pi[k - 1] - g / cp * dz * 0.5 * (1 / tv0 + 1 / tv1);
    }
    for (int k = 0; k < n; ++k) {
      const double t = theta[k] * pi[k];
      const double p_hpa = 1000 * std::pow(pi[k], cp / rd);
      const double es = bolton_es_hpa(t - 273.15);
      const double ws = 0.622 * es / (p_hpa - es);
      qv[k] = std::min(qv0, rh[k] * ws);
    }
  }
  for (int k = 0; k < n; ++k) {
    const double t = theta[k] * pi[k];
    const double p_hpa = 1000 * std::pow(pi[k], cp / rd);
    const double e = p_hpa * qv[k] / (0.622 + qv[k]);
    s.p_pa.push_back(100 * p_hpa);
    s.t_k.push_back(t);
    s.td_k.push_back(bolton_dewpoint_c(e) + 273.15);
    s.w.push_back(qv[k]);
    s.u.push_back(us * std::tanh(s.z[k] / 3000));
    s.v.push_back(0);
  }
  return s;
}

// A column that is stable everywhere: isothermal and dry.
inline Sounding stable_isothermal(double dz = 250, double top = 12000) {
  Sounding s;
  const double t = 280;
  for (double z = 0; z <= top + 1e-9; z += dz) {
    s.z.push_back(z);
    s.p_pa.push_back(100000 * std::exp(-9.81 * z / (287.04 * t)));
    s.t_k.push_back(t);
    s.td_k.push_back(t - 30);
    s.w.push_back(0.6e-3);
    s.u.push_back(5 + z / 1000);
    s.v.push_back(0);
  }
  return s;
}

}  // namespace thermo_test
