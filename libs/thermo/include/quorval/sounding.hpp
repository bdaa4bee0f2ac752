// Sounding columns for the ECAPE solver, assembled from grid fields: the
// surface level first, then the model or isobaric levels bottom to top,
// every level that is not finite or does not continue the sounding upward
// dropped at the gate.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quorval {

// Six lists of equal length, first level lowest: Pa, m AGL, K, K, m/s, m/s.
struct EcapeSounding {
  std::vector<double> pressure;
  std::vector<double> height;
  std::vector<double> temperature;
  std::vector<double> dewpoint;
  std::vector<double> u;
  std::vector<double> v;
};

// Pressure as one value per level and cell, or one per level for all cells.
enum class PressureLayout : unsigned char { ThreeD, Isobaric };

// The grid fields of the severe layer (N = nx*ny cells; level k of cell c at
// k*N + c; temperature degrees C, t2 K, humidity as mixing ratio kg/kg).
// Lengths are checked by the grid routines before any column is built.
struct EcapeFields {
  std::span<const double> pressure_pa;
  std::span<const double> temperature_c;
  std::span<const double> qvapor_kgkg;
  std::span<const double> height_agl_m;
  std::span<const double> u_ms;
  std::span<const double> v_ms;
  std::span<const double> psfc_pa;
  std::span<const double> t2_k;
  std::span<const double> q2_kgkg;
  std::span<const double> u10_ms;
  std::span<const double> v10_ms;
  std::size_t n_cells = 0;
  std::size_t nz = 0;
};

// Appends the level, or drops it silently when a value is not finite or it
// does not lie strictly above the last level (pressure below, height above).
void push_ecape_level(EcapeSounding& sounding, double p, double z, double t, double td, double u, double v);

// Dewpoint (K) of mixing ratio w (kg/kg) at p (Pa), with the 1e-10 floors.
[[nodiscard]] double dewpoint_from_mixing_ratio(double p_pa, double w);

// The pressure half of the order test for an isobaric grid (made once).
[[nodiscard]] bool isobaric_levels_fall(std::span<const double> pressure_levels);

// Whether the fields hold every value of cell c (the column routines build
// nothing for a cell they do not cover).
[[nodiscard]] bool fields_cover_cell(const EcapeFields& fields, PressureLayout layout, std::size_t cell);

// Whether cell c is visited from level 0 upward. For an isobaric layout the
// pressure half is the once-made isobaric_pressure_falls.
[[nodiscard]] bool levels_ascend(const EcapeFields& fields, PressureLayout layout, std::size_t cell,
                                 bool isobaric_pressure_falls = false);

// An empty sounding for a cell the fields do not cover.
[[nodiscard]] EcapeSounding build_column_sounding(const EcapeFields& fields, PressureLayout layout, std::size_t cell,
                                                  bool ascending);

}  // namespace quorval
