// Fuzz target: the DUV intermediate reader. The input is scanned and read
// as a file, and through the export bodies with buffers sized from the
// inventory (when the inventory is small), as the runtime calls them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "preprocess_cpu/duv_intermediate.hpp"
#include "test_support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test_support::FuzzScratch scratch;
  if (!scratch.ok()) return 0;
  const auto path = scratch.write("FILE:2024-05-01_00", data, size);
  if (path.empty()) return 0;
  const std::string p = path.string();
  (void)nimbra_preprocess::scan_duv_intermediate(p);
  (void)nimbra_preprocess::read_duv_intermediate(p);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(p.data());
  std::uint64_t records = 0;
  std::uint64_t points = 0;
  if (nimbra_preprocess::duv_intermediate_inventory(raw, p.size(), &records, &points) != 0) return 0;
  if (records > 4096 || points > (std::uint64_t{1} << 22)) return 0;
  std::vector<std::uint8_t> names(records * 64 + 1);
  std::vector<double> meta(records * 32 + 1);
  std::vector<float> values(points + 1);
  (void)nimbra_preprocess::duv_intermediate_read(raw, p.size(), names.data(), meta.data(), values.data(),
                                                 static_cast<std::size_t>(records), static_cast<std::size_t>(points));
  return 0;
}
