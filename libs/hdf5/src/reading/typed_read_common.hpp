// Checks and copies shared by the typed reads.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "dataset_state.hpp"
#include "element_types.hpp"
#include "layra/internal/format.hpp"

namespace layra {

// Whether the dataset stores elements of `size` bytes (floating point or
// integer) exactly as the machine holds them (little-endian, same size,
// every bit part of the value), so its bytes can be used as they are.
inline bool native_form(const Hdf5Dataset& d, std::size_t size, bool floating) {
  if (dataset_element_size(d) != size) return false;
  if (floating) {
    const auto* f = std::get_if<FloatingPoint>(&d.datatype.v);
    return f && f->size == size && f->byte_order == ByteOrder::LittleEndian && !f->non_ieee_fields;
  }
  const auto* f = std::get_if<FixedPoint>(&d.datatype.v);
  return f && f->size == size && f->byte_order == ByteOrder::LittleEndian && uses_every_bit(*f);
}

// Whether the dataset stores T exactly as the machine holds it.
template <class T>
inline bool native_form(const Hdf5Dataset& d) {
  return native_form(d, sizeof(T), std::is_floating_point_v<T>);
}

inline bool range_fits(std::uint64_t start, std::uint64_t len, std::uint64_t size) {
  std::uint64_t end = 0;
  return !__builtin_add_overflow(start, len, &end) && end <= size;
}

// Whether the records name distinct chunk positions inside the dataset (a
// record listed twice, or one outside the current extent, would leave
// another position unwritten while the counts still agree).
inline bool records_distinct(const std::vector<ChunkRecord>& records, const std::vector<std::uint64_t>& shape) {
  std::set<std::vector<std::uint64_t>> seen;
  for (const auto& r : records) {
    if (r.offsets.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (r.offsets[i] >= shape[i]) return false;
    }
    if (!seen.insert(r.offsets).second) return false;
  }
  return true;
}

// Copies the overlap of one block (a chunk at `origin` of `extent`, its
// elements of z bytes at block_strides) with a unit-stride selection of a
// dataset of `dims`, row by row, into the selection's result. Rows that
// would fall outside either buffer are left out.
Status copy_overlap_rows(std::span<const std::uint64_t> origin, std::span<const std::uint64_t> extent,
                         std::span<const std::uint64_t> dims, const ResolvedSelection& sel,
                         std::span<const std::uint8_t> block, std::span<const std::uint64_t> block_strides,
                         std::span<std::uint8_t> result, std::span<const std::uint64_t> result_strides,
                         std::uint64_t z);

}  // namespace layra
