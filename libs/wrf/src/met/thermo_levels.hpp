// Per-level values of one model column that many parcel lifts of that column
// share (cape3d lifts a parcel from every level): the environment's virtual
// temperature and the Exner factor of each level, computed once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "morvent/met/thermo.hpp"

namespace morvent::met::thermo {

struct ColumnLevels {
  // Pressure hPa, temperature degC and dewpoint degC (at most the
  // temperature) of the column's levels, bottom first.
  std::vector<double> p, t, d;
  // virtual_temp(t, sat_mixing_ratio(p, d)) and pow(p / 1000, kKappa).
  std::vector<double> env_tv, exner;
};

// Fills the shared values of a column (td is capped at t here).
void column_levels(std::span<const double> p, std::span<const double> t, std::span<const double> td, ColumnLevels& out);

// parcel_cape_cin of the surface parcel at column level `first` with the
// levels from `first` upward, reading the shared values of `levels` wherever a
// working level holds exactly the same pressure, temperature and dewpoint bits
// (otherwise computing them as parcel_cape_cin does).
CapeCinResult parcel_cape_cin_from_level(std::span<const double> p, std::span<const double> t,
                                         std::span<const double> td, std::span<const double> h, double p_sfc,
                                         double t_sfc, double td_sfc, std::string_view parcel_type, double ml_depth,
                                         double mu_depth, std::optional<double> top_m, const ColumnLevels& levels,
                                         std::size_t first);

}  // namespace morvent::met::thermo
