// Hyperslab reads of chunked datasets into a result buffer a reading thread
// keeps from one read to the next, so repeated slab reads allocate no result
// once the buffer has grown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "layra/dataset.hpp"
#include "layra/internal/chunk_read.hpp"

namespace layra {

// What one reading thread reuses: the buffer of the selected elements.
struct SliceScratch {
  Bytes values;
};

// The elements a unit-stride selection picks from a chunked dataset, in
// row-major order over the selection, as a view into `scratch` that lasts
// until its next use. Chunks are fetched one after another through the
// file's chunk cache, as read_typed_slice fetches them. Only datasets stored as T's own
// little-endian form, whose selected chunks are all present, are read here;
// for any other case the result is nothing (no error) and read_typed_slice
// is the read to use. Errors are those of read_typed_slice.
template <class T>
Result<std::optional<std::span<const T>>> read_typed_slice_reusing(const Hdf5Dataset& d, const SliceInfo& selection,
                                                                   SliceScratch& scratch);

#define LAYRA_EXTERN_REUSING(T)                                                          \
  extern template Result<std::optional<std::span<const T>>> read_typed_slice_reusing<T>( \
      const Hdf5Dataset&, const SliceInfo&, SliceScratch&);
LAYRA_EXTERN_REUSING(std::int8_t)
LAYRA_EXTERN_REUSING(std::uint8_t)
LAYRA_EXTERN_REUSING(std::int16_t)
LAYRA_EXTERN_REUSING(std::uint16_t)
LAYRA_EXTERN_REUSING(std::int32_t)
LAYRA_EXTERN_REUSING(std::uint32_t)
LAYRA_EXTERN_REUSING(std::int64_t)
LAYRA_EXTERN_REUSING(std::uint64_t)
LAYRA_EXTERN_REUSING(float)
LAYRA_EXTERN_REUSING(double)
#undef LAYRA_EXTERN_REUSING

}  // namespace layra
