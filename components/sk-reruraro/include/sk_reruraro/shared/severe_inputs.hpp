// The level-major inputs of the approximate severe suite of post-processed
// WRF files: borrowed views of the reader's buffers for one hour. The value
// of level k at cell ij lies at k * cells + ij, level 0 nearest the ground,
// cells = nx * ny row-major.
#pragma once

#include <cstddef>
#include <span>

namespace sk_reruraro {

struct SevereInputs {
  std::size_t nx = 0, ny = 0, nz = 0;
  std::size_t cells = 0;                  // nx * ny
  std::span<const double> pressure_pa;    // Pa
  std::span<const double> pressure_hpa;   // hPa
  std::span<const double> temperature_c;  // degrees C
  std::span<const double> qvapor;         // kg/kg
  std::span<const double> height_agl_m;   // m above the lowest level
  std::span<const double> u_ms, v_ms;     // earth-relative mass-point winds
  std::span<const double> psfc_pa;        // surface parcel planes
  std::span<const double> t2_k;
  std::span<const double> q2_kgkg;
};

}  // namespace sk_reruraro
