/* The public header compiles as C99 and links against the library. */
#include "landbase/landbase.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  uint64_t handle = 0;
  uint8_t buf[64];
  int64_t n;
  if (nimbra_static_abi_version() != 1) return 1;
  if (strncmp(nimbra_static_source_rev(), "NIMBRA_BRIDGE_SOURCE_REV=", 25) != 0) return 2;
  if (nimbra_static_grid_new(NULL, 0, &handle) != -1) return 3;
  n = nimbra_static_last_error(buf, sizeof buf);
  if (n <= 0 || memcmp(buf, "grid spec JSON: ", 16) != 0) return 4;
  nimbra_static_grid_free(handle);
  puts("ok");
  return 0;
}
