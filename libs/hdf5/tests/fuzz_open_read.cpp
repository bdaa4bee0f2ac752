// libFuzzer entry: open the input as an HDF5 file, walk it and read
// everything reachable.
#include <cstddef>
#include <cstdint>

#include "walk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  (void)layra_test::walk_bytes(std::move(bytes));
  return 0;
}
