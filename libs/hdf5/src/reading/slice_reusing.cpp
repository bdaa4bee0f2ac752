// Unit-stride slab reads of complete chunked datasets into a result buffer
// the caller keeps: each selected chunk comes through the file's chunk cache
// and its overlap is copied, row by row, into the reused result.
#include "layra/slice_reusing.hpp"

#include <new>

#include "alloc_guard.hpp"
#include "base/result.hpp"
#include "typed_read_common.hpp"

namespace layra {

namespace {

// The read for elements of `size` bytes (floating point or integer), the
// same for every element type: the result's bytes, or nothing when the
// dataset or the selection is not one this read takes.
Result<std::optional<std::span<const std::uint8_t>>> read_slice_reusing_bytes(const Hdf5Dataset& d,
                                                                              const SliceInfo& selection,
                                                                              SliceScratch& scratch, std::size_t size,
                                                                              bool floating) {
  using Out = std::optional<std::span<const std::uint8_t>>;
  try {
    const auto* ch = std::get_if<ChunkedLayout>(&d.layout);
    if (!ch || !native_form(d, size, floating) || is_undefined_address(ch->address, d.file->size_of_offsets()))
      return Out{};
    TESSOR_ASSIGN_OR_RETURN(auto rs, resolve_selection(selection, d.shape));
    if (rs.element_count == 0 || !selection_is_unit_stride(rs)) return Out{};
    const std::size_t rank = d.shape.size();
    if (rank == 0 || ch->chunk_dims.size() < rank) return Out{};
    std::vector<std::uint64_t> c(ch->chunk_dims.begin(), ch->chunk_dims.begin() + static_cast<std::ptrdiff_t>(rank));
    ChunkRange range;
    for (std::size_t k = 0; k < rank; ++k) {
      if (c[k] == 0) return Out{};
      range.first.push_back(rs.axes[k].start / c[k]);
      range.last.push_back((rs.axes[k].end - 1) / c[k]);
    }
    TESSOR_ASSIGN_OR_RETURN(auto records, selected_chunk_records(d, ch->address, ch->chunk_dims, ch->index,
                                                                 ChunkRecordRequest{d.shape, rank, size, range}));
    // Every selected element lies in exactly one present chunk, so every
    // byte of the reused result is written below.
    TESSOR_ASSIGN_OR_RETURN(auto count, selected_chunk_count(range.first, range.last));
    if (records.size() != count || !records_distinct(records, d.shape)) return Out{};
    TESSOR_ASSIGN_OR_RETURN(auto bytes, checked_usize_mul(rs.element_count, size, "slice result size in bytes"));
    TESSOR_TRY(check_allocation(d.file, bytes, "slice result"));
    TESSOR_ASSIGN_OR_RETURN(auto chunk_strides, row_major_strides(c, "chunk stride"));
    std::vector<std::uint64_t> counts;
    for (const auto& a : rs.axes) counts.push_back(a.count);
    TESSOR_ASSIGN_OR_RETURN(auto result_strides, row_major_strides(counts, "result stride"));
    scratch.values.resize(static_cast<std::size_t>(bytes));
    std::uint8_t* result = scratch.values.data();
    for (const auto& r : records) {
      TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch->address, c, size));
      TESSOR_TRY(copy_overlap_rows(r.offsets, c, d.shape, rs, *chunk, chunk_strides,
                                   std::span<std::uint8_t>(result, static_cast<std::size_t>(bytes)), result_strides,
                                   size));
    }
    return Out{std::span<const std::uint8_t>(result, static_cast<std::size_t>(bytes))};
  } catch (const std::bad_alloc&) {
    return std::unexpected(invalid_data("result buffer cannot be allocated"));
  }
}

}  // namespace

template <class T>
Result<std::optional<std::span<const T>>> read_typed_slice_reusing(const Hdf5Dataset& d, const SliceInfo& selection,
                                                                   SliceScratch& scratch) {
  TESSOR_ASSIGN_OR_RETURN(auto bytes,
                          read_slice_reusing_bytes(d, selection, scratch, sizeof(T), std::is_floating_point_v<T>));
  if (!bytes) return std::optional<std::span<const T>>{};
  return std::optional<std::span<const T>>{
      std::span<const T>(reinterpret_cast<const T*>(bytes->data()), bytes->size() / sizeof(T))};
}

#define LAYRA_INST(T)                                                                                                  \
  template Result<std::optional<std::span<const T>>> read_typed_slice_reusing<T>(const Hdf5Dataset&, const SliceInfo&, \
                                                                                 SliceScratch&);
LAYRA_FOR_EACH_ELEMENT_TYPE(LAYRA_INST)
#undef LAYRA_INST

}  // namespace layra
