// Prints the engine's input digest of one file (the streaming SHA-256 that
// every run takes of its inputs).
#include <cstdio>

#include "mapped_engine/common/digests.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto hex = mapped_engine::file_sha256_hex(argv[1]);
  if (!hex) return 1;
  std::printf("%s  %s\n", hex->c_str(), argv[1]);
  return 0;
}
