// CAPE, CIN, LCL and LFC planes over a grid of sounding columns, computed on
// the shared work-stealing pool. Results never depend on the pool's width.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "calcora/thermo.hpp"

namespace par {
class Pool;
}

namespace calcora {

// Four planes of nx*ny values, cell col = j*nx + i.
struct CapeCinGrids {
  std::vector<double> cape_jkg;
  std::vector<double> cin_jkg;
  std::vector<double> lcl_height_m;
  std::vector<double> lfc_height_m;  // NaN where the column has no LFC
};

// 3-D fields are nz*ny*nx values, level k of (j, i) at (k*ny + j)*nx + i:
// pressure Pa, temperature degrees C, mixing ratio kg/kg, height m AGL.
// 2-D fields are ny*nx values: surface pressure Pa, 2 m temperature K, 2 m
// mixing ratio kg/kg.
struct GridCapeCinInputs {
  std::span<const double> pressure;
  std::span<const double> temperature;
  std::span<const double> mixing_ratio;
  std::span<const double> height;
  std::span<const double> surface_pressure;
  std::span<const double> t2;
  std::span<const double> q2;
  std::size_t nx = 0;
  std::size_t ny = 0;
  std::size_t nz = 0;
};

// Refused: a list shorter than its grid needs (LengthMismatch), a grid with
// columns but no levels (InvalidInput). pool = nullptr uses the shared pool.
[[nodiscard]] std::expected<CapeCinGrids, CalcoraError> grid_cape_cin(
    std::span<const double> pressure, std::span<const double> temperature, std::span<const double> mixing_ratio,
    std::span<const double> height, std::span<const double> surface_pressure, std::span<const double> t2,
    std::span<const double> q2, std::size_t nx, std::size_t ny, std::size_t nz, std::string_view parcel_type,
    std::optional<double> top_m, par::Pool* pool = nullptr);

// The work of one column (lengths already checked by grid_cape_cin).
[[nodiscard]] std::expected<CapeCinResult, CalcoraError> cape_cin_at_column(const GridCapeCinInputs& inputs,
                                                                            std::size_t col,
                                                                            std::string_view parcel_type,
                                                                            std::optional<double> top_m);

// Level 0 .. nz-1 of column (j, i); refused when the column lies outside
// the grid (InvalidInput) or the field is too short (LengthMismatch).
[[nodiscard]] std::expected<std::vector<double>, CalcoraError> extract_grid_column(std::span<const double> field,
                                                                                   std::size_t nz, std::size_t ny,
                                                                                   std::size_t nx, std::size_t j,
                                                                                   std::size_t i);
// The same column into the caller's storage, which holds nz values after.
[[nodiscard]] std::expected<void, CalcoraError> extract_grid_column(std::span<const double> field, std::size_t nz,
                                                                    std::size_t ny, std::size_t nx, std::size_t j,
                                                                    std::size_t i, std::vector<double>& out);

// Dewpoint (degrees C) of a mixing ratio (kg/kg) at p (hPa), with the 1e-10
// floors on the mixing ratio and the vapour pressure.
[[nodiscard]] double dewpoint_from_mixing_ratio_c(double p_hpa, double mixing_ratio);

}  // namespace calcora
