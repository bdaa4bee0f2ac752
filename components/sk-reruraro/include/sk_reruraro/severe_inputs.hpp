// The level-major inputs of the approximate severe suite of post-processed
// WRF files: the value of level k at cell ij lies at k * cells + ij.
#pragma once

#include <cstddef>
#include <vector>

namespace sk_reruraro {

struct SevereInputs {
  std::size_t nz = 0;
  std::size_t cells = 0;
  std::vector<double> pressure_hpa;   // hPa
  std::vector<double> temperature_c;  // degrees C
  std::vector<double> qvapor;         // kg/kg
  std::vector<double> height_agl_m;   // m
  std::vector<double> psfc_pa;        // surface planes
  std::vector<double> t2_k;
  std::vector<double> q2_kgkg;
};

}  // namespace sk_reruraro
