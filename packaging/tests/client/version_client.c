/* An outside client of one installed C library: prints the library's ABI
   version and its source-revision marker, one per line. The library is chosen
   at compile time: CLIENT_HEADER names its header, CLIENT_ABI and CLIENT_REV
   its two version exports. */
#include <stdint.h>
#include <stdio.h>

#include CLIENT_HEADER

int main(void) {
  printf("abi %u\n", (unsigned)CLIENT_ABI());
  printf("%s\n", CLIENT_REV());
  return 0;
}
