// Case member-hashing: hashes one file the way the viewer frame check hashes
// a cache member (streamed in 65,536-byte blocks) and prints its digest in
// sha256sum's form, "<hex>  <path>", so the two outputs compare directly.
//   member_hashing_bench FILE
#include <cstdio>

#include "base/hash/sha256.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: member_hashing_bench FILE\n");
    return 2;
  }
  const auto digest = base::sha256::file_hex(argv[1], 65536);
  if (!digest) {
    std::fprintf(stderr, "member_hashing_bench: %s\n", digest.error().text.c_str());
    return 1;
  }
  std::printf("%s  %s\n", digest->c_str(), argv[1]);
  return 0;
}
