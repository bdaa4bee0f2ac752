// libFuzzer entry: open the input as an HDF5 file, walk it and read
// everything reachable.
#include <cstddef>
#include <cstdint>

#include "walk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // 64 KiB holds every seed's datasets (the largest is 40 bytes); larger
  // declared extents would fill that much per read, the most of a mutated
  // input's time.
  std::vector<std::uint8_t> bytes(data, data + size);
  (void)layra_test::walk_bytes(std::move(bytes), std::uint64_t{1} << 16);
  return 0;
}
