// Grid composites: per-column kernels over whole 3-D fields of one time
// (level-major [k][j][i], x fastest) returning one value per column, and the
// elementwise composite indices.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "morvent/error.hpp"

namespace par {
class Pool;
}

namespace morvent::met::composite {

struct CapeCinFields {
  std::vector<double> cape, cin, lcl, lfc;
};

// The pool the grid kernels run on when the caller passes none: one shared
// pool of the machine's width, built on first use.
par::Pool& default_pool();

double dewpoint_from_q(double q, double p_hpa);
double interp_at_height(double z, std::span<const double> h, std::span<const double> values);
std::pair<double, double> pressure_weighted_mean_wind(std::span<const double> h, std::span<const double> u,
                                                      std::span<const double> v, std::span<const double> p,
                                                      double bottom_m, double top_m);

// Every 3-D input must hold nz*ny*nx values and every 2-D input ny*nx;
// shorter inputs are refused with DimMismatch.
WrfResult<CapeCinFields> compute_cape_cin(std::span<const double> pressure_pa, std::span<const double> temperature_c,
                                          std::span<const double> qvapor, std::span<const double> height_agl_m,
                                          std::span<const double> psfc_pa, std::span<const double> t2_k,
                                          std::span<const double> q2_kgkg, std::size_t nx, std::size_t ny,
                                          std::size_t nz, std::string_view parcel_type, par::Pool* pool = nullptr);
// compute_cape_cin sharing its lifts with the other diagnostics of the same
// time, with the same values as the separate computations.
struct CapeShare {
  // The fields of the surface parcel ("sb") from the same inputs: a
  // most-unstable lift takes them where its parcel is the surface point.
  // surface_el: the equilibrium-level heights of that parcel, when known.
  const CapeCinFields* surface = nullptr;
  const std::vector<double>* surface_el = nullptr;
  // When set, receives the equilibrium-level height of every column's parcel
  // as the el diagnostic gives it from the same fields (the model levels in
  // their stored order, the dewpoints as given, the 2 m dewpoint capped at
  // the 2 m temperature; NaN where there is none), found with the parcel
  // temperatures of the lift wherever el's parcel is the lift's.
  std::vector<double>* el = nullptr;
};
WrfResult<CapeCinFields> compute_cape_cin_shared(std::span<const double> pressure_pa,
                                                 std::span<const double> temperature_c, std::span<const double> qvapor,
                                                 std::span<const double> height_agl_m, std::span<const double> psfc_pa,
                                                 std::span<const double> t2_k, std::span<const double> q2_kgkg,
                                                 std::size_t nx, std::size_t ny, std::size_t nz,
                                                 std::string_view parcel_type, par::Pool* pool, const CapeShare& share);
// The helicity of compute_srh_with_pressure for one column of equal-length
// u, v, height and pressure (p empty: unweighted storm motion). A column
// whose first height lies above its last is reversed in place first.
double column_srh(std::span<double> u, std::span<double> v, std::span<double> h, std::span<double> p, double depth_m);
// The helicity of a column whose heights rise, about the storm motion
// (us, vs): column_srh's sum once its motion is known.
double column_srh_about(std::span<const double> u, std::span<const double> v, std::span<const double> h, double depth_m,
                        double us, double vs);
WrfResult<std::vector<double>> compute_srh_with_pressure(std::span<const double> u, std::span<const double> v,
                                                         std::span<const double> height_agl_m,
                                                         std::span<const double> pressure, std::size_t nx,
                                                         std::size_t ny, std::size_t nz, double depth_m,
                                                         par::Pool* pool = nullptr);
WrfResult<std::vector<double>> compute_shear(std::span<const double> u, std::span<const double> v,
                                             std::span<const double> height_agl_m, std::size_t nx, std::size_t ny,
                                             std::size_t nz, double bottom_m, double top_m, par::Pool* pool = nullptr);
// compute_shear of the heights above ground msl[k * nx * ny + c] - ground[c],
// each taken as the column is read (the same values, bit for bit, as
// compute_shear given those differences as a volume).
WrfResult<std::vector<double>> compute_shear_above_ground(std::span<const double> u, std::span<const double> v,
                                                          std::span<const double> height_msl_m,
                                                          std::span<const double> ground_m, std::size_t nx,
                                                          std::size_t ny, std::size_t nz, double bottom_m, double top_m,
                                                          par::Pool* pool = nullptr);
WrfResult<std::vector<double>> compute_pw(std::span<const double> qvapor, std::span<const double> pressure_pa,
                                          std::size_t nx, std::size_t ny, std::size_t nz, par::Pool* pool = nullptr);

// Elementwise over cape's length; the other inputs must be at least as long.
WrfResult<std::vector<double>> compute_stp(std::span<const double> cape, std::span<const double> lcl,
                                           std::span<const double> srh, std::span<const double> shear);
WrfResult<std::vector<double>> compute_scp(std::span<const double> cape, std::span<const double> srh,
                                           std::span<const double> shear);
WrfResult<std::vector<double>> compute_ehi(std::span<const double> cape, std::span<const double> srh);

// Right-moving storm motion of one bottom-up column (the deep-layer mean wind
// deviated 7.5 m/s to the right of the 0-500 m to 5500-6000 m shear); uses
// pressure weights when p is non-empty.
std::pair<double, double> right_mover_motion(std::span<const double> u, std::span<const double> v,
                                             std::span<const double> h, std::span<const double> p);

}  // namespace morvent::met::composite
