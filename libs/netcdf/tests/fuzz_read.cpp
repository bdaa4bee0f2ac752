// Fuzz target: open the input as a NetCDF file of any format, list its
// dimensions, variables and attributes, and read every variable whole, as
// one record, as a strided slab, in bands, placed, through the reusing slab
// reader and (classic files) through the classic reads directly, on the
// same opened file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "test_support/fuzz_input.hpp"
#include "varlume/classic.hpp"
#include "varlume/file.hpp"
#include "velloq/slice_reusing.hpp"
#include "velloq/velloq.hpp"

namespace {

// A slab that varies with the input's size: one position on the first axis
// (when there are several), then a start, end and step on the others.
varlume::NcSliceInfo strided(std::size_t axes, std::size_t salt) {
  varlume::NcSliceInfo s;
  for (std::size_t i = 0; i < axes; ++i) {
    const std::uint64_t start = (salt >> (2 * (i % 16))) % 3;
    const std::uint64_t end = salt % 5 == 0 ? start + 2 : varlume::kSliceToEnd;
    s.selections.push_back(i == 0 && axes > 1 ? varlume::NcSliceInfoElem::at(salt % 2)
                                              : varlume::NcSliceInfoElem::range(start, end, 1 + salt % 3));
  }
  return s;
}

void read_classic(const varlume::NcFile& file, std::size_t salt) {
  if (file.classic() == nullptr) return;
  std::size_t n = 0;
  for (const auto& v : file.classic()->root.variables) {
    if (++n > 16) break;
    (void)varlume::nc_variable_element_count(v);
    (void)varlume::classic_read_variable_f64(file, v.name);
    (void)varlume::classic_read_variable_bytes(file, v);
    (void)varlume::classic_read_strings(file, v.name);
    (void)varlume::classic_read_variable_slice_f64(file, v.name, strided(v.dimensions.size(), salt));
  }
  (void)varlume::classic_record_stride(file.classic()->root.variables);
}

void read_velloq(const std::filesystem::path& path, std::size_t salt) {
  // Chunks are decoded on the calling thread: the same coverage for the
  // same input, and no hand-over to workers per read.
  varlume::NcOpenOptions options;
  options.decode_threads = 1;
  auto file = velloq::File::open_with_options(path, options);
  if (!file) {
    (void)file.error().message();
    return;
  }
  // The classic reads take the file this opening made: opening it again
  // would parse the same header (and a NetCDF-4 file's whole HDF5 metadata,
  // to no use) a second time.
  read_classic(file->nc(), salt);
  (void)file->dimensions();
  auto variables = file->variables();
  if (!variables) return;
  layra::SliceScratch scratch;
  std::size_t n = 0;
  for (const auto& v : *variables) {
    if (++n > 16) break;
    for (const auto& a : v.attributes()) {
      (void)a.as_f64();
      (void)a.as_string();
    }
    (void)file->attribute(v.name());
    // Damaged extents can declare variables of many gigabytes of fill
    // values; reading those proves nothing about the parsers. 64 KiB of
    // doubles holds every fixture's variables (the largest has 240 values)
    // and reaches the same read code; larger ones would make each of the
    // reads below fill that much, the most of a mutated input's time.
    std::uint64_t elements = 1;
    bool huge = false;
    for (const std::size_t n : v.shape()) huge = huge || __builtin_mul_overflow(elements, n, &elements);
    if (huge || elements > (std::uint64_t{1} << 13)) continue;
    const auto& name = v.name();
    (void)file->read_array_f64(name);
    (void)file->read_array_f64_record_or_all(name, 0);
    (void)file->read_strings(name);
    const auto sel = strided(v.dimensions().size(), salt);
    (void)file->read_array_f64_slice(name, sel);
    (void)velloq::read_array_f64_slice_reusing(*file, name, sel, scratch);
    (void)file->try_read_array_f64_bands(name, [](std::span<double>) { return true; });
    std::vector<double> placed;
    (void)file->try_read_array_f64_placed(
        name,
        [&](std::uint64_t elements) -> std::optional<std::span<double>> {
          // 64 KiB of doubles reaches the same placing code as more.
          if (elements > (std::uint64_t{1} << 13)) return std::nullopt;
          placed.assign(elements, 0.0);
          return std::span<double>(placed);
        },
        [](std::uint64_t, std::span<double>) { return true; });
  }
  (void)file->hdf5_root_datasets();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One folder for every input: each input's files are written anew, and the
  // readers write nothing there.
  const auto& scratch = test_support::FuzzScratch::reused();
  if (!scratch.ok()) return 0;
  const auto path = scratch.write("input.nc", data, size);
  if (path.empty()) return 0;
  read_velloq(path, size);
  return 0;
}
