/* A plain C program linked against the shared library: the header compiles
 * as C, and the exports resolve and behave through the dynamic linker. */
#include <stdio.h>
#include <string.h>

#include "nimbra_preprocess_cpu.h"

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  check(nimbra_preprocess_cpu_abi_version() == 1u, "abi version");
  check(nimbra_dealias_cost_abi_version() == 1u, "second abi name");
  const char* rev = nimbra_preprocess_cpu_source_rev();
  check(rev != NULL && strncmp(rev, "NIMBRA_BRIDGE_SOURCE_REV=", 25) == 0 && strlen(rev) == 65, "revision text");

  const float src[6] = {1, 2, 3, 4, 5, 6}; /* one plane, 2 rows x 3 columns */
  const float rows[2] = {0.5f, 1.0f};
  const float cols[2] = {1.0f, 2.0f};
  float out[2] = {0, 0};
  check(nimbra_regular_interp_f32(src, rows, cols, out, 1, 2, 3, 2, 1, 1) == 0, "bilinear status");
  check(out[0] == 3.5f && out[1] == 6.0f, "bilinear values");

  float eta[12];
  char err[8];
  check(nimbra_wrf_eta_f32(eta, 2, 1, 5000.0f, 1000.0f, 50.0f, 1.3f, 1.1f, 290.0f, err, sizeof err) == 2, "eta 2");
  check(strcmp(err, "e_vert ") == 0, "eta message cut");

  const uint8_t path[] = "";
  uint64_t records = 0, points = 0;
  check(nimbra_duv_intermediate_inventory(path, 0, &records, &points) == 1, "empty path");
  uint8_t text[64];
  check(nimbra_bridge_last_error(text, sizeof text) == 42, "last error length");

  printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
