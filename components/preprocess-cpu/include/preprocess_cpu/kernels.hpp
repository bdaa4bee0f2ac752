// The numeric kernels behind the C exports. Each takes the export's own
// arguments and returns its status; an exception (allocation failure, a
// thread that cannot be started) is left to the caller, which turns it into
// the internal-failure status.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbra_preprocess {

// Horizontal interpolation.
std::int32_t indexed_interp_f32(const float* src, const std::int32_t* row_index, const std::int32_t* col_index,
                                const float* row_weight, const float* col_weight, float* out, std::size_t n_planes,
                                std::size_t n_slow, std::size_t n_fast, std::size_t n_points, std::int32_t mode,
                                std::size_t n_threads);
std::int32_t regular_interp_f32(const float* src, const float* row_pos, const float* col_pos, float* out,
                                std::size_t n_planes, std::size_t n_slow, std::size_t n_fast, std::size_t n_points,
                                std::uint32_t method, std::size_t n_threads);
std::int32_t regular_cyclic_bilinear_f32(const float* src, const double* lat, const double* lon, float* out,
                                         std::size_t n_planes, std::size_t n_lat, std::size_t n_lon,
                                         std::size_t n_points, double lat0, double dlat, double lon0, double dlon,
                                         std::size_t n_threads);

// Which test decides that the product b*c of the four-point blend is nonzero.
enum class ProductTest { Strict, Product };
bool counts_as_nonzero(float b, float c, ProductTest test) noexcept;
// Overlapping-parabola blend of a, b, c, d at nodes -1, 0, 1, 2, fraction x.
float blend_four_point(float x, float a, float b, float c, float d, bool bc_nonzero) noexcept;

// Vertical interpolation.
std::int32_t wrf_vert_interp_f32(const float* field, const float* field_sfc, const float* pres, const float* psfc,
                                 const float* pres_target, float* out, std::size_t n_src, std::size_t n_target,
                                 std::size_t n_columns, std::int32_t log_p, std::int32_t lapse_extrap,
                                 std::size_t sfc_fill_level, float min_gap_pa, std::size_t linear_levels,
                                 std::size_t n_threads);

// Surface pressure.
std::int32_t wrf_sfcprs3_from_f64(const double* height, const double* pressure, const double* terrain,
                                  const double* slp, const std::size_t* level_order, float* out, std::size_t n_levels,
                                  std::size_t n_columns, std::size_t n_threads, std::int64_t* bad_column);

// Radial-velocity dealiasing cost.
std::int32_t dealias_coarse_cost_f64(const double* velocity, const double* sin_coef, const double* cos_coef,
                                     const std::size_t* group_offsets, std::size_t n_groups, const double* speeds,
                                     std::size_t n_speeds, const double* directions, std::size_t n_directions,
                                     double nyquist, double* cost, std::size_t n_threads);

struct UniformGrid {
  bool uniform = false;
  double step = 0.0;
};
UniformGrid is_uniform_grid(const double* speeds, std::size_t n_speeds) noexcept;

}  // namespace nimbra_preprocess
