/* C interface of the CPU preprocessing library (libnimbra_preprocess_cpu.so).
 *
 * Arrays are caller-owned and passed as bare pointers with pointer-sized
 * unsigned counts; the library never keeps or frees a caller pointer.
 * Kernels return a signed 32-bit status:
 *   0 success, 1 NULL pointer (or bad path), 2 invalid size/mode/parameter,
 *   3 invalid value or non-finite result, 4 source pressures not decreasing,
 *   5 no source level above the surface, 6 target above the column top,
 *   7 too few usable levels, 8/9 DUV read failures, 10 coordinate outside
 *   the source grid, 127 internal failure. */
#ifndef NIMBRA_PREPROCESS_CPU_H
#define NIMBRA_PREPROCESS_CPU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(NIMBRA_PREPROCESS_CPU_BUILD)
#define NIMBRA_PREPROCESS_CPU_API __attribute__((visibility("default")))
#else
#define NIMBRA_PREPROCESS_CPU_API
#endif

/* ABI version (1). The second name is the same function. */
NIMBRA_PREPROCESS_CPU_API uint32_t nimbra_preprocess_cpu_abi_version(void);
NIMBRA_PREPROCESS_CPU_API uint32_t nimbra_dealias_cost_abi_version(void);

/* "NIMBRA_BRIDGE_SOURCE_REV=" + 40 hex digits; static, never NULL. */
NIMBRA_PREPROCESS_CPU_API const char* nimbra_preprocess_cpu_source_rev(void);

/* Copies min(cap, length) bytes of the process-wide last-error text (no NUL)
 * and returns that count; 0 when buf is NULL or cap is 0. */
NIMBRA_PREPROCESS_CPU_API size_t nimbra_bridge_last_error(uint8_t* buf, size_t cap);

/* Bilinear (mode 1) or sixteen-point (mode 2) sampling at base cells given by
 * indices plus fractional weights. */
NIMBRA_PREPROCESS_CPU_API int32_t nimbra_indexed_interp_f32(const float* src, const int32_t* row_index,
                                                            const int32_t* col_index, const float* row_weight,
                                                            const float* col_weight, float* out, size_t n_planes,
                                                            size_t n_slow, size_t n_fast, size_t n_points, int32_t mode,
                                                            size_t n_threads);

/* Nearest (0), bilinear (1) or sixteen-point (2) sampling at fractional grid
 * positions. */
NIMBRA_PREPROCESS_CPU_API int32_t nimbra_regular_interp_f32(const float* src, const float* row_pos,
                                                            const float* col_pos, float* out, size_t n_planes,
                                                            size_t n_slow, size_t n_fast, size_t n_points,
                                                            uint32_t method, size_t n_threads);

/* Bilinear sampling of a regular latitude-longitude source at latitudes and
 * longitudes in degrees; longitudes wrap when the source spans 360 degrees. */
NIMBRA_PREPROCESS_CPU_API int32_t nimbra_regular_cyclic_bilinear_f32(const float* src, const double* lat,
                                                                     const double* lon, float* out, size_t n_planes,
                                                                     size_t n_lat, size_t n_lon, size_t n_points,
                                                                     double lat0, double dlat, double lon0, double dlon,
                                                                     size_t n_threads);

/* Column-by-column interpolation to target pressures, WRF real-data style. */
NIMBRA_PREPROCESS_CPU_API int32_t nimbra_wrf_vert_interp_f32(const float* field, const float* field_sfc,
                                                             const float* pres, const float* psfc,
                                                             const float* pres_target, float* out, size_t n_src,
                                                             size_t n_target, size_t n_columns, int32_t log_p,
                                                             int32_t lapse_extrap, size_t sfc_fill_level,
                                                             float min_gap_pa, size_t linear_levels, size_t n_threads);

/* Automatic full eta levels (surface first). On status 2 a NUL-terminated
 * message is written into err (cut to err_cap - 1 bytes). */
NIMBRA_PREPROCESS_CPU_API int32_t nimbra_wrf_eta_f32(float* out, size_t e_vert, int32_t auto_levels_opt,
                                                     float p_top_requested, float max_dz, float dzbot,
                                                     float dzstretch_s, float dzstretch_u, float base_temp, char* err,
                                                     size_t err_cap);

/* Surface pressure from source heights and pressures; bad_column receives -1
 * or the smallest failing column. */
NIMBRA_PREPROCESS_CPU_API int32_t nimbra_wrf_sfcprs3_from_f64(const double* height, const double* pressure,
                                                              const double* terrain, const double* slp,
                                                              const size_t* level_order, float* out, size_t n_levels,
                                                              size_t n_columns, size_t n_threads, int64_t* bad_column);

/* DUV intermediate files (format version 5): count fields and values, then
 * read them. Failures set the last-error text. */
NIMBRA_PREPROCESS_CPU_API int32_t nimbra_duv_intermediate_inventory(const uint8_t* path, size_t path_len,
                                                                    uint64_t* out_records, uint64_t* out_points);
NIMBRA_PREPROCESS_CPU_API int32_t nimbra_duv_intermediate_read(const uint8_t* path, size_t path_len, uint8_t* names,
                                                               double* meta, float* values, size_t n_records,
                                                               size_t n_points);

/* Cost of candidate uniform winds against folded radial velocities. */
NIMBRA_PREPROCESS_CPU_API int32_t nimbra_dealias_coarse_cost_f64(const double* velocity, const double* sin_coef,
                                                                 const double* cos_coef, const size_t* group_offsets,
                                                                 size_t n_groups, const double* speeds, size_t n_speeds,
                                                                 const double* directions, size_t n_directions,
                                                                 double nyquist, double* cost, size_t n_threads);

#ifdef __cplusplus
}
#endif

#endif
