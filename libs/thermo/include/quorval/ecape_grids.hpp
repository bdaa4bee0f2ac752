// ECAPE of three parcels (surface-based, mixed-layer, most-unstable) over
// every column of a model grid, on the shared work-stealing pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entrainer/ecape.hpp"
#include "quorval/sounding.hpp"

namespace par {
class Pool;
}

namespace quorval {

// One parcel kind over the grid, cell order; lfc/el 0 where absent; failed
// cells hold zeros and a 1 in `failed`.
struct EcapeParcelGrids {
  std::vector<double> ecape;
  std::vector<double> ncape;
  std::vector<double> cape;
  std::vector<double> cin;
  std::vector<double> lfc;
  std::vector<double> el;
  std::vector<std::uint8_t> failed;
};

struct ParcelEcapeCell {
  double ecape = 0;
  double ncape = 0;
  double cape = 0;
  double cin = 0;
  double lfc = 0;
  double el = 0;
  bool failed = false;
};

// Surface-based, mixed-layer, most-unstable.
struct ColumnEcape {
  std::array<ParcelEcapeCell, 3> parcels;
};

// Options shared by every column of one call.
struct ColumnEcapeOptions {
  entrainer::StormMotionType storm_motion_type = entrainer::StormMotionType::RightMoving;
  std::optional<double> entrainment_rate;
  std::optional<bool> pseudoadiabatic;
  std::optional<double> storm_u;
  std::optional<double> storm_v;
};

// Grids in the order surface-based, mixed-layer, most-unstable; a refusal is
// its message text.
using EcapeGridResult = std::expected<std::array<EcapeParcelGrids, 3>, std::string>;

[[nodiscard]] EcapeGridResult parcel_ecape_grids_3d(
    std::span<const double> pressure, std::span<const double> temperature, std::span<const double> qvapor,
    std::span<const double> height, std::span<const double> u, std::span<const double> v, std::span<const double> psfc,
    std::span<const double> t2, std::span<const double> q2, std::span<const double> u10, std::span<const double> v10,
    std::size_t nx, std::size_t ny, std::size_t nz, std::string_view storm_motion_type,
    std::optional<double> entrainment_rate, std::optional<bool> pseudoadiabatic, std::optional<double> storm_u,
    std::optional<double> storm_v, par::Pool* pool = nullptr);

[[nodiscard]] EcapeGridResult parcel_ecape_grids_isobaric(
    std::span<const double> pressure_levels, std::span<const double> temperature, std::span<const double> qvapor,
    std::span<const double> height, std::span<const double> u, std::span<const double> v, std::span<const double> psfc,
    std::span<const double> t2, std::span<const double> q2, std::span<const double> u10, std::span<const double> v10,
    std::size_t nx, std::size_t ny, std::size_t nz, std::string_view storm_motion_type,
    std::optional<double> entrainment_rate, std::optional<bool> pseudoadiabatic, std::optional<double> storm_u,
    std::optional<double> storm_v, par::Pool* pool = nullptr);

// Storm motion of a column: the caller's pair, else the Bunkers motion of
// the sounding chosen by kind (user-defined falls back to the right mover).
[[nodiscard]] std::pair<double, double> column_storm_motion(const EcapeSounding& sounding,
                                                            entrainer::StormMotionType kind,
                                                            std::optional<double> storm_u,
                                                            std::optional<double> storm_v);

// The three parcels of cell c; a cell the fields do not cover fails all three.
[[nodiscard]] ColumnEcape column_parcel_ecape(const EcapeFields& fields, PressureLayout layout, std::size_t cell,
                                              const ColumnEcapeOptions& options);

}  // namespace quorval
