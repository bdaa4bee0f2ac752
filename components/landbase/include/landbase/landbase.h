/* landbase: model grids and GEOG static fields behind a C interface.
 *
 * Every i32 export returns 0 or -1 and every i64 text export the full text
 * length or -1; the reason of a failure is the calling thread's last error,
 * read with nimbra_static_last_error. Handles are never 0. */
#ifndef LANDBASE_LANDBASE_H
#define LANDBASE_LANDBASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LANDBASE_BUILD)
/* Default visibility keeps these symbols exported even when the library itself is compiled with
   hidden visibility; callers that don't define LANDBASE_BUILD see plain declarations. */
#define LANDBASE_EXPORT __attribute__((visibility("default")))
#else
#define LANDBASE_EXPORT
#endif

LANDBASE_EXPORT uint32_t nimbra_static_abi_version(void);
LANDBASE_EXPORT const char* nimbra_static_source_rev(void);
/* Call it on the thread whose export failed, since another thread has its own last error. A result
   larger than cap means the buffer could not hold the whole text. */
LANDBASE_EXPORT int64_t nimbra_static_last_error(uint8_t* buf, size_t cap);

LANDBASE_EXPORT int32_t nimbra_static_grid_new(const uint8_t* spec, size_t spec_len, uint64_t* out_handle);
LANDBASE_EXPORT int32_t nimbra_static_grid_nest(uint64_t parent, int64_t i_parent_start, int64_t j_parent_start,
                                                int64_t parent_grid_ratio, int64_t e_we, int64_t e_sn, double dx,
                                                double dy, uint64_t* out_handle);
/* The window's link shares ownership of its root grid, which conversions walk back to, so the root
   lives as long as the window does. */
LANDBASE_EXPORT int32_t nimbra_static_grid_translated(uint64_t grid, int64_t di, int64_t dj, int64_t e_we, int64_t e_sn,
                                                      uint64_t* out_handle);
LANDBASE_EXPORT void nimbra_static_grid_free(uint64_t grid);
LANDBASE_EXPORT int32_t nimbra_static_grid_array(uint64_t grid, uint32_t stagger, uint32_t kind, double* out,
                                                 size_t count);
/* Results overwrite x and y, so keep a copy if the input points are needed afterwards. */
LANDBASE_EXPORT int32_t nimbra_static_grid_transform(uint64_t grid, uint32_t direction, double* x, double* y, size_t n);
/* With e_we = 100 and e_sn = 80 the probes are sw (1, 1), se (99, 1), nw (1, 79), ne (99, 79) and
   center (50, 40). */
LANDBASE_EXPORT int64_t nimbra_static_grid_identity_probes(uint64_t grid, uint8_t* buf, size_t cap);

/* The halo only widens the area sampled: fields are cropped back to the interior, so their ny and
   nx don't grow with it. */
LANDBASE_EXPORT int32_t nimbra_static_build_fields(uint64_t grid, const uint8_t* paths, size_t paths_len, uint32_t halo,
                                                   uint64_t* out_handle);
/* Check for -1 before converting the result to size_t, where it would become a huge loop bound. */
LANDBASE_EXPORT int64_t nimbra_static_fieldset_len(uint64_t fieldset);
LANDBASE_EXPORT int64_t nimbra_static_fieldset_name(uint64_t fieldset, size_t index, uint8_t* buf, size_t cap);
/* A 2-D field reports nz = 1, so nz * ny * nx is its value count in either case: 16 planes of 80
   by 100 hold 128000 doubles. */
LANDBASE_EXPORT int32_t nimbra_static_field_dims(uint64_t fieldset, const uint8_t* name, size_t name_len, size_t* nz,
                                                 size_t* ny, size_t* nx);
LANDBASE_EXPORT int32_t nimbra_static_field_read(uint64_t fieldset, const uint8_t* name, size_t name_len, double* out,
                                                 size_t count);
LANDBASE_EXPORT int64_t nimbra_static_field_coverage_json(uint64_t fieldset, const uint8_t* name, size_t name_len,
                                                          uint8_t* buf, size_t cap);
LANDBASE_EXPORT void nimbra_static_fieldset_free(uint64_t fieldset);
LANDBASE_EXPORT int32_t nimbra_static_highres_fieldset_new(const uint8_t* spec, size_t spec_len, const double* data,
                                                           size_t count, uint64_t* out_handle);
/* The projectors give a NaN pair for a point outside their system, so test the values as well as
   the return code. */
LANDBASE_EXPORT int32_t nimbra_static_highres_transform_points(const uint8_t* request, size_t request_len, double* x,
                                                               double* y, size_t n);
LANDBASE_EXPORT int32_t nimbra_static_highres_usda(const double* sand, const double* silt, const double* clay, size_t n,
                                                   uint16_t* out);
/* A merge audit leaves out counts that were not taken, so an absent key does not mean zero. */
LANDBASE_EXPORT int64_t nimbra_static_highres_audit_json(uint64_t fieldset, uint8_t* buf, size_t cap);
LANDBASE_EXPORT void nimbra_static_highres_audit_drop(uint64_t fieldset);
LANDBASE_EXPORT int32_t nimbra_static_highres_terrain(uint64_t grid, const uint8_t* request, size_t request_len,
                                                      uint64_t* out_handle);
LANDBASE_EXPORT int32_t nimbra_static_highres_overrides(uint64_t grid, const uint8_t* request, size_t request_len,
                                                        uint64_t* out_handle);
/* The merge reads both inputs as const and produces a separate field set. Land means LANDMASK
   above 0.5, so exactly 0.5 and NaN count as water. */
LANDBASE_EXPORT int32_t nimbra_static_highres_merge(uint64_t baseline, uint64_t overrides, const uint8_t* request,
                                                    size_t request_len, uint64_t* out_handle);
LANDBASE_EXPORT int32_t nimbra_static_highres_resample(const uint8_t* request, size_t request_len,
                                                       uint64_t* out_handle);
LANDBASE_EXPORT int64_t nimbra_static_highres_derive_window(const uint8_t* request, size_t request_len, uint8_t* buf,
                                                            size_t cap);

#ifdef __cplusplus
}
#endif

#endif
