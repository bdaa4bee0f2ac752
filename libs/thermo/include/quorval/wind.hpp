// Wind calculations over sounding columns: Bunkers storm motion from
// pressure-weighted layer means, storm-relative helicity with its own
// height-weighted storm motion, bulk wind difference, and their grids.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace par {
class Pool;
}

namespace quorval {

struct BunkersMotion {
  double right_u = 0;
  double right_v = 0;
  double left_u = 0;
  double left_v = 0;
  double mean_u = 0;
  double mean_v = 0;
};

struct ColumnSevere {
  double srh_0_1km = 0;         // m2/s2
  double srh_0_3km = 0;         // m2/s2
  double bulk_shear_0_6km = 0;  // m/s
};

struct ColumnSevereGrids {
  std::vector<double> srh_0_1km;
  std::vector<double> srh_0_3km;
  std::vector<double> bulk_shear_0_6km;
};

// Linear in height, held at the end values. Only the first
// min(len z, len y) entries are used; an empty list gives NaN.
[[nodiscard]] double interp_at_height(std::span<const double> z, std::span<const double> y, double x);
[[nodiscard]] double interp_at_height_or_nan(std::span<const double> z, std::span<const double> y, double x);

// Pressure-weighted mean of w over the height layer [bottom, top]; p in hPa.
[[nodiscard]] double pressure_weighted_layer_mean(std::span<const double> z, std::span<const double> p,
                                                  std::span<const double> w, double bottom, double top);

// Bunkers motions of a column (p hPa, winds m/s, heights m), layers measured
// from the lowest level. Refused when the column has no level.
[[nodiscard]] std::expected<BunkersMotion, std::string> bunkers_storm_motion(std::span<const double> p,
                                                                             std::span<const double> u,
                                                                             std::span<const double> v,
                                                                             std::span<const double> z);

// Storm-relative helicity (m2/s2) from the lowest level to depth_m, with the
// right mover of a height-weighted 0-6 km mean.
[[nodiscard]] double column_srh(std::span<const double> z, std::span<const double> u, std::span<const double> v,
                                double depth_m);

// One cell of 3-D u, v and height fields (level k of cell c at k*N + c).
// Refused when a field is shorter than nz*nx*ny or the cell is outside.
[[nodiscard]] std::expected<ColumnSevere, std::string> column_srh_shear(std::span<const double> u3d,
                                                                        std::span<const double> v3d,
                                                                        std::span<const double> z3d, std::size_t nx,
                                                                        std::size_t ny, std::size_t nz,
                                                                        std::size_t cell);

// Every cell on the shared work-stealing pool (pool = nullptr: the shared
// pool). Refused when a field is shorter than nz*nx*ny.
[[nodiscard]] std::expected<ColumnSevereGrids, std::string> parallel_column_severe(
    std::span<const double> u3d, std::span<const double> v3d, std::span<const double> z3d, std::size_t nx,
    std::size_t ny, std::size_t nz, par::Pool* pool = nullptr);

}  // namespace quorval
