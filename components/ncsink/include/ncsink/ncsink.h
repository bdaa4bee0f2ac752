/* C interface of libncsink: build a NetCDF classic schema call by call,
 * write a CDF-1, CDF-2 or CDF-5 file, and scan a finished file for NaN and
 * infinity.
 *
 * Failures return NULL or -1 and leave a message in the calling thread's
 * last-error text (nimbra_ncwrite_last_error). Texts passed in are UTF-8
 * bytes with a length and no terminator; numeric data is packed in the
 * caller's native byte order. */
#ifndef NCSINK_NCSINK_H
#define NCSINK_NCSINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NCSINK_ABI_VERSION 1u

typedef struct NcsinkSchema NcsinkSchema;
typedef struct NcsinkWriter NcsinkWriter;

uint32_t nimbra_ncwrite_abi_version(void);
/* "NIMBRA_BRIDGE_SOURCE_REV=" + 40 hex digits; static, never free it. */
const char* nimbra_ncwrite_source_rev(void);

/* format: 1 (CDF-1), 2 (CDF-2) or 5 (CDF-5). */
NcsinkSchema* nimbra_ncwrite_schema_new(int32_t format);
void nimbra_ncwrite_schema_free(NcsinkSchema* schema);
int64_t nimbra_ncwrite_def_dim(NcsinkSchema* schema, const uint8_t* name, size_t name_len, size_t len,
                               int32_t unlimited);
int64_t nimbra_ncwrite_def_var(NcsinkSchema* schema, const uint8_t* name, size_t name_len, int32_t nc_type,
                               size_t ndims, const uint64_t* dimids);
/* varid < 0: a global attribute. */
int32_t nimbra_ncwrite_put_att(NcsinkSchema* schema, int64_t varid, const uint8_t* name, size_t name_len,
                               int32_t nc_type, size_t nelems, const void* data);
/* Returns the full length; copies min(cap, length) bytes, no terminator. */
size_t nimbra_ncwrite_last_error(uint8_t* buf, size_t cap);

/* Takes the schema over whenever it is not NULL, also on failure. */
NcsinkWriter* nimbra_ncwrite_create(NcsinkSchema* schema, const uint8_t* path, size_t path_len);
int32_t nimbra_ncwrite_write_var(NcsinkWriter* writer, uint64_t varid, int32_t nc_type, const void* data,
                                 size_t nbytes);
/* Note: the record index comes before the variable id. */
int32_t nimbra_ncwrite_write_record(NcsinkWriter* writer, uint64_t record, uint64_t varid, int32_t nc_type,
                                    const void* data, size_t nbytes);
int64_t nimbra_ncwrite_num_records(const NcsinkWriter* writer);
/* Frees the writer whether it succeeds or fails. */
int32_t nimbra_ncwrite_finish(NcsinkWriter* writer);
/* Gives the file up: no file is left at the path by this writer. */
void nimbra_ncwrite_abort(NcsinkWriter* writer);

/* 0 with the report (names, one per line) in the last-scan text, or -1. */
int32_t nimbra_ncwrite_scan_nonfinite(const uint8_t* path, size_t path_len);
size_t nimbra_ncwrite_last_scan(uint8_t* buf, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
