// Opens a file from bytes and touches everything reachable: every group,
// link, attribute and dataset (read whole, by a slice and as strings).
#pragma once

#include <cstdint>
#include <vector>

#include "layra/layra.hpp"

namespace layra_test {

struct WalkStats {
  // Datasets of more bytes are not read.
  std::uint64_t dataset_ceiling = std::uint64_t{1} << 20;
  std::uint64_t errors = 0;
  std::uint64_t datasets = 0;
  std::uint64_t groups = 0;
};

inline void walk_group(const layra::Hdf5Group& g, WalkStats& s, int depth) {
  using namespace layra;
  if (depth > 8) return;
  ++s.groups;
  if (!group_attributes(g)) ++s.errors;
  auto members = group_members(g);
  if (!members) {
    ++s.errors;
    return;
  }
  for (const auto& d : members->datasets) {
    ++s.datasets;
    // Damaged extents can describe datasets of many gigabytes of fill
    // values; reading those proves nothing about the parsers. The ceiling
    // holds every fixture's datasets and reaches the same read code; larger
    // ones would make each of the many reads below fill that much memory.
    std::uint64_t bytes = dataset_element_size(d);
    bool huge = false;
    for (auto n : d.shape) huge = huge || __builtin_mul_overflow(bytes, n, &bytes);
    if (huge || bytes > s.dataset_ceiling) continue;
    if (!read_raw(d)) ++s.errors;
    if (!dataset_attributes(d)) ++s.errors;
    for (const auto& a : d.attributes) {
      auto attr = attribute_from_message(a, *d.file->storage, d.file->size_of_offsets(), d.file->size_of_lengths());
      (void)attribute_read_string(attr);
      (void)attribute_read_values<double>(attr);
    }
    (void)read_strings(d);
    (void)read_typed_dataset<float>(d);
    (void)read_typed_dataset<std::int32_t>(d);
    if (!d.shape.empty()) {
      SliceInfo sel;
      for (auto n : d.shape) sel.push_back(SliceInfoElem::Slice(n / 3, n, 2));
      (void)read_typed_slice<float>(d, sel);
      (void)read_typed_slice<std::int16_t>(d, sel);
    }
  }
  for (const auto& sub : members->subgroups) walk_group(sub, s, depth + 1);
}

inline WalkStats walk_bytes(std::vector<std::uint8_t> bytes, std::uint64_t dataset_ceiling = std::uint64_t{1} << 20) {
  using namespace layra;
  WalkStats s;
  s.dataset_ceiling = dataset_ceiling;
  OpenOptions o;
  o.chunk_cache_bytes = 1 << 20;
  auto f = open_hdf5_storage(make_memory_storage(std::move(bytes)), o);
  if (!f) {
    ++s.errors;
    return s;
  }
  auto root = root_group(*f);
  if (!root) {
    ++s.errors;
    return s;
  }
  walk_group(*root, s, 0);
  return s;
}

}  // namespace layra_test
