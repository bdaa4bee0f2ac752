/* The public header is plain C: a C99 client builds and links against the
 * shared library and sees the interface answer. */
#include <stdio.h>
#include <string.h>

#include "ncsink/ncsink.h"

int main(void) {
  NcsinkSchema* s;
  size_t n;
  if (nimbra_ncwrite_abi_version() != NCSINK_ABI_VERSION) return 1;
  if (strncmp(nimbra_ncwrite_source_rev(), "NIMBRA_BRIDGE_SOURCE_REV=", 25) != 0) return 2;
  s = nimbra_ncwrite_schema_new(1);
  if (s == NULL) return 3;
  if (nimbra_ncwrite_def_dim(s, (const uint8_t*)"x", 1, 2, 0) != 0) return 4;
  if (nimbra_ncwrite_def_dim(s, (const uint8_t*)"x", 1, 2, 0) != -1) return 5;
  n = nimbra_ncwrite_last_error(NULL, 0);
  if (n != strlen("ncsink schema: duplicate dimension name 'x'")) return 6;
  nimbra_ncwrite_schema_free(s);
  printf("1 passed, 0 failed\n");
  return 0;
}
