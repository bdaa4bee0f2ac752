// The C exports. Each one runs its kernel inside a boundary that turns any
// escaping C++ exception (allocation failure, a thread that cannot be
// started) into the internal-failure status without a message.
#include "nimbra_preprocess_cpu.h"

#include <base/source_rev.hpp>

#include "preprocess_cpu/duv_intermediate.hpp"
#include "preprocess_cpu/eta.hpp"
#include "preprocess_cpu/kernels.hpp"
#include "preprocess_cpu/last_error.hpp"
#include "preprocess_cpu/status.hpp"

namespace np = nimbra_preprocess;

namespace {

// Reported under both version names, because the second is an alias of the first function and not
// a copy.
constexpr std::uint32_t kAbiVersion = 1;

// The kernels may throw, for instance when fan_out_rows() rethrows a worker's exception, and an
// exception must not unwind into a C caller. Since the function is noexcept, the catch-all is what
// turns such an exception into a status instead of a program termination. The callable runs before
// this returns, so the lambdas below can capture their arguments by reference.
template <class F>
std::int32_t boundary(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return np::status::kInternal;
  }
}

}  // namespace

extern "C" {

// The alias below names this symbol as a string, so it must stay defined in this translation unit
// with C linkage and under exactly this name.
uint32_t nimbra_preprocess_cpu_abi_version(void) { return kAbiVersion; }

// The same function under the name the dealiasing callers look up.
uint32_t nimbra_dealias_cost_abi_version(void) __attribute__((alias("nimbra_preprocess_cpu_abi_version")));

// Returns a pointer, so it cannot use the boundary, which reports failures as an int32_t status.
const char* nimbra_preprocess_cpu_source_rev(void) { return base::source_rev_marker(); }

// The result is a size_t and not a status, so this call too goes straight to its function.
size_t nimbra_bridge_last_error(uint8_t* buf, size_t cap) { return np::copy_bridge_last_error(buf, cap); }

// Mode 1 is bilinear and mode 2 is the sixteen-point stencil. The kernel does the argument checks,
// here as in the regular variant. Output is stored plane by plane: point i of plane k lands at
// out[k * n_points + i].
int32_t nimbra_indexed_interp_f32(const float* src, const int32_t* row_index, const int32_t* col_index,
                                  const float* row_weight, const float* col_weight, float* out, size_t n_planes,
                                  size_t n_slow, size_t n_fast, size_t n_points, int32_t mode, size_t n_threads) {
  return boundary([&] {
    return np::indexed_interp_f32(src, row_index, col_index, row_weight, col_weight, out, n_planes, n_slow, n_fast,
                                  n_points, mode, n_threads);
  });
}

// Method 0 takes the nearest value, 1 is bilinear and 2 is sixteen-point. On an invalid-value
// status out may already be partly or wholly written, so its contents should not be used.
int32_t nimbra_regular_interp_f32(const float* src, const float* row_pos, const float* col_pos, float* out,
                                  size_t n_planes, size_t n_slow, size_t n_fast, size_t n_points, uint32_t method,
                                  size_t n_threads) {
  return boundary([&] {
    return np::regular_interp_f32(src, row_pos, col_pos, out, n_planes, n_slow, n_fast, n_points, method, n_threads);
  });
}

// The four trailing grid values are all doubles, so exchanging two of them would still compile.
// Keep the order equal to the kernel's.
int32_t nimbra_regular_cyclic_bilinear_f32(const float* src, const double* lat, const double* lon, float* out,
                                           size_t n_planes, size_t n_lat, size_t n_lon, size_t n_points, double lat0,
                                           double dlat, double lon0, double dlon, size_t n_threads) {
  return boundary([&] {
    return np::regular_cyclic_bilinear_f32(src, lat, lon, out, n_planes, n_lat, n_lon, n_points, lat0, dlat, lon0, dlon,
                                           n_threads);
  });
}

// The integer and float options near the end convert implicitly into one another, so the compiler
// will not catch a changed order in this long list.
int32_t nimbra_wrf_vert_interp_f32(const float* field, const float* field_sfc, const float* pres, const float* psfc,
                                   const float* pres_target, float* out, size_t n_src, size_t n_target,
                                   size_t n_columns, int32_t log_p, int32_t lapse_extrap, size_t sfc_fill_level,
                                   float min_gap_pa, size_t linear_levels, size_t n_threads) {
  return boundary([&] {
    return np::wrf_vert_interp_f32(field, field_sfc, pres, psfc, pres_target, out, n_src, n_target, n_columns, log_p,
                                   lapse_extrap, sfc_fill_level, min_gap_pa, linear_levels, n_threads);
  });
}

int32_t nimbra_wrf_eta_f32(float* out, size_t e_vert, int32_t auto_levels_opt, float p_top_requested, float max_dz,
                           float dzbot, float dzstretch_s, float dzstretch_u, float base_temp, char* err,
                           size_t err_cap) {
  return boundary([&] {
    // Positional initialisation: the values must follow the field order of EtaControls. Six of
    // them are floats in a row, and a swap among those would go unnoticed.
    const np::EtaControls controls{auto_levels_opt, p_top_requested, max_dz,   dzbot,
                                   dzstretch_s,     dzstretch_u,     base_temp};
    // If the generator throws, err has not been written yet, so a caller that gets the internal
    // status must not read a message from it.
    return np::wrf_eta_f32(out, e_vert, controls, err, err_cap);
  });
}

// bad_column is a signed 64-bit output, separate from the returned status, and is handed to the
// kernel untouched.
int32_t nimbra_wrf_sfcprs3_from_f64(const double* height, const double* pressure, const double* terrain,
                                    const double* slp, const size_t* level_order, float* out, size_t n_levels,
                                    size_t n_columns, size_t n_threads, int64_t* bad_column) {
  return boundary([&] {
    return np::wrf_sfcprs3_from_f64(height, pressure, terrain, slp, level_order, out, n_levels, n_columns, n_threads,
                                    bad_column);
  });
}

// The path is passed as bytes plus a length. The two counts come back as uint64_t, whereas the
// read call below takes its counts as size_t.
int32_t nimbra_duv_intermediate_inventory(const uint8_t* path, size_t path_len, uint64_t* out_records,
                                          uint64_t* out_points) {
  return boundary([&] { return np::duv_intermediate_inventory(path, path_len, out_records, out_points); });
}

int32_t nimbra_duv_intermediate_read(const uint8_t* path, size_t path_len, uint8_t* names, double* meta, float* values,
                                     size_t n_records, size_t n_points) {
  return boundary([&] { return np::duv_intermediate_read(path, path_len, names, meta, values, n_records, n_points); });
}

// Five of the inputs share the type const double*, so their order here has to be kept in step with
// the kernel by hand.
int32_t nimbra_dealias_coarse_cost_f64(const double* velocity, const double* sin_coef, const double* cos_coef,
                                       const size_t* group_offsets, size_t n_groups, const double* speeds,
                                       size_t n_speeds, const double* directions, size_t n_directions, double nyquist,
                                       double* cost, size_t n_threads) {
  return boundary([&] {
    return np::dealias_coarse_cost_f64(velocity, sin_coef, cos_coef, group_offsets, n_groups, speeds, n_speeds,
                                       directions, n_directions, nyquist, cost, n_threads);
  });
}

}  // extern "C"
