// Typed reads: whole datasets and hyperslab selections into n-dimensional
// arrays of one element type, over compact, contiguous and chunked storage.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "alloc_guard.hpp"
#include "codec/codec.hpp"
#include "dataset_state.hpp"
#include "element_types.hpp"
#include "layra/internal/format.hpp"
#include "par/pool.hpp"
#include "base/result.hpp"

namespace layra {

namespace {

// Turns a flat value list and its shape into an array, and is the last step of the typed paths.
// The product of the dimensions must equal the number of values, so a short or overlong list ends
// as an error. An empty shape has the product 1 and needs exactly one value; a shape such as 3x0
// needs none. The prefix only labels the error text.
template <class T>
Result<base::NdArray<T>> build_array(const std::vector<std::uint64_t>& shape, std::vector<T> values,
                                     const char* prefix) {
  std::vector<std::size_t> s(shape.begin(), shape.end());
  std::uint64_t n = 1;
  bool overflow = false;
  // Once one product has overflowed, the short circuit leaves n alone, so the flag and not n
  // decides the outcome. The next test also refuses counts above the signed 64-bit maximum.
  for (auto x : shape) overflow = overflow || __builtin_mul_overflow(n, x, &n);
  if (overflow || n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(invalid_data(std::string(prefix) + "shape element count exceeds the platform's size range"));
  }
  if (n != values.size()) {
    return std::unexpected(invalid_data(fmt::format("{}shape {} holds {} elements but {} values were given", prefix,
                                                    fmt::join(shape, "x"), n, values.size())));
  }
  auto a = base::NdArray<T>::from(std::move(s), std::move(values));
  if (!a) return std::unexpected(invalid_data(std::string(prefix) + "shape does not match the values"));
  return std::move(*a);
}

// True when the stored elements are of T's class, floating point or integer, with its byte size
// and in little-endian order. The readers then copy chunk or file bytes straight into a vector of
// T. Otherwise they gather the stored bytes in a buffer first and convert them through
// decode_typed_elements.
template <class T>
bool native_form(const Hdf5Dataset& d) {
  if (dataset_element_size(d) != sizeof(T)) return false;
  if constexpr (std::is_floating_point_v<T>) {
    const auto* f = std::get_if<FloatingPoint>(&d.datatype.v);
    return f && f->size == sizeof(T) && f->byte_order == ByteOrder::LittleEndian;
  } else {
    const auto* f = std::get_if<FixedPoint>(&d.datatype.v);
    return f && f->size == sizeof(T) && f->byte_order == ByteOrder::LittleEndian;
  }
}

// The span points into the vector's own storage, so writing through it fills the elements. It must
// not be used after the vector is resized or destroyed.
std::span<std::uint8_t> as_bytes_of(auto& vec) {
  return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(vec.data()), vec.size() * sizeof(vec[0]));
}

// The sum is checked for overflow first: start 2^64 - 1 with length 2 would wrap to 1 and seem to
// fit in a buffer of 10 bytes. A range that ends exactly at size fits.
bool range_fits(std::uint64_t start, std::uint64_t len, std::uint64_t size) {
  std::uint64_t end = 0;
  return !__builtin_add_overflow(start, len, &end) && end <= size;
}

// Whether the records name distinct chunk positions inside the dataset (a
// record listed twice, or one outside the current extent, would leave
// another position unwritten while the counts still agree).
bool records_distinct(const std::vector<ChunkRecord>& records, const std::vector<std::uint64_t>& shape) {
  std::set<std::vector<std::uint64_t>> seen;
  for (const auto& r : records) {
    if (r.offsets.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (r.offsets[i] >= shape[i]) return false;
    }
    // insert reports false when the same offsets were seen before, which exposes a chunk that is
    // listed twice.
    if (!seen.insert(r.offsets).second) return false;
  }
  return true;
}

// One selected position on one axis. coord is where the element lies in the source: relative to
// the chunk in slice_chunked, a dataset coordinate in slice_contiguous. index is its place along
// the same axis of the result.
struct AxisPick {
  std::uint64_t coord;
  std::uint64_t index;
};
using AxisPicks = std::vector<AxisPick>;

// Copies the overlap of one block with a unit-stride selection, row by row.
Status copy_overlap_rows(std::span<const std::uint64_t> origin, std::span<const std::uint64_t> extent,
                         std::span<const std::uint64_t> dims, const ResolvedSelection& sel,
                         std::span<const std::uint8_t> block, std::span<const std::uint64_t> block_strides,
                         std::span<std::uint8_t> result, std::span<const std::uint64_t> result_strides,
                         std::uint64_t z) {
  const std::size_t n = dims.size();
  // With no axes there is one element, so at most z bytes are copied, cut down to the shorter of
  // the two buffers.
  if (n == 0) {
    const std::uint64_t c = std::min<std::uint64_t>({z, block.size(), result.size()});
    if (c) std::memcpy(result.data(), block.data(), c);
    return {};
  }
  const ChunkOverlap ov = chunk_overlap(origin, extent, dims, n, sel);
  // An empty count means that the block and the selection do not meet, so the result stays as the
  // caller prepared it.
  if (ov.count.empty()) return {};
  TESSOR_ASSIGN_OR_RETURN(auto row, checked_usize_mul(ov.count[n - 1], z, "unit-stride slice row bytes"));
  // b and r are the positions, in elements, of the first overlapping element in the block and in
  // the result. They are multiplied by z only when a row is copied.
  std::uint64_t b = 0;
  std::uint64_t r = 0;
  for (std::size_t d = 0; d < n; ++d) {
    TESSOR_ASSIGN_OR_RETURN(auto tb, checked_usize_mul(ov.chunk_offset[d], block_strides[d], "chunk overlap origin"));
    TESSOR_ASSIGN_OR_RETURN(auto tr, checked_usize_mul(ov.result_offset[d], result_strides[d], "slice result origin"));
    TESSOR_ASSIGN_OR_RETURN(auto b2, checked_usize_add(b, tb, "chunk overlap origin"));
    TESSOR_ASSIGN_OR_RETURN(auto r2, checked_usize_add(r, tr, "slice result origin"));
    b = b2;
    r = r2;
  }
  auto row_copy = [&](std::uint64_t bo, std::uint64_t ro) {
    const std::uint64_t s = bo * z;
    const std::uint64_t t = ro * z;
    // A row that would leave either buffer is skipped, and the loop goes on with the next one.
    if (range_fits(s, row, block.size()) && range_fits(t, row, result.size())) {
      std::memcpy(result.data() + t, block.data() + s, row);
    }
  };
  if (n == 1) {
    row_copy(b, r);
    return {};
  }
  // The last axis is copied as one run, so only the axes before it are counted. An overlap of
  // 2x3x5 elements gives 6 rows of 5.
  TESSOR_ASSIGN_OR_RETURN(auto rows, checked_usize_product(std::span<const std::uint64_t>(ov.count).first(n - 1),
                                                           "unit-stride slice row count"));
  std::vector<std::uint64_t> q(n - 1, 0);
  for (std::uint64_t k = 0; k < rows; ++k) {
    std::uint64_t bo = b;
    std::uint64_t ro = r;
    for (std::size_t d = 0; d + 1 < n; ++d) {
      bo += q[d] * block_strides[d];
      ro += q[d] * result_strides[d];
    }
    row_copy(bo, ro);
    // Steps q like an odometer with the last leading axis turning fastest. For leading counts 2
    // and 3 it runs through 00, 01, 02, 10, 11, 12; an axis that reaches its count returns to 0
    // and carries into the one before it.
    for (std::size_t d = n - 1; d-- > 0;) {
      if (++q[d] < ov.count[d]) break;
      q[d] = 0;
    }
  }
  return {};
}

// Copies the picked elements of one block one at a time.
void copy_picked_elements(const std::vector<AxisPicks>& picks, std::span<const std::uint8_t> block,
                          std::span<const std::uint64_t> block_strides, std::span<std::uint8_t> result,
                          std::span<const std::uint64_t> result_strides, std::uint64_t z) {
  const std::size_t n = picks.size();
  std::uint64_t combos = 1;
  for (const auto& p : picks) {
    // An axis without picks leaves no combination at all, so nothing is copied.
    if (p.empty()) return;
    combos *= p.size();
  }
  // c holds the current pick of each axis. Each round adds up coord times the block stride for the
  // source and index times the result stride for the target, then moves c on with the last axis
  // fastest.
  std::vector<std::size_t> c(n, 0);
  for (std::uint64_t k = 0; k < combos; ++k) {
    std::uint64_t b = 0;
    std::uint64_t r = 0;
    for (std::size_t d = 0; d < n; ++d) {
      b += picks[d][c[d]].coord * block_strides[d];
      r += picks[d][c[d]].index * result_strides[d];
    }
    const std::uint64_t t = r * z;
    const std::uint64_t s = b * z;
    if (range_fits(t, z, result.size()) && range_fits(s, z, block.size()))
      std::memcpy(result.data() + t, block.data() + s, z);
    for (std::size_t d = n; d-- > 0;) {
      if (++c[d] < picks[d].size()) break;
      c[d] = 0;
    }
  }
}

// Row-major strides in elements, built from the last axis backwards: the shape 2x3x4 gives 12, 4,
// 1. An overflowing stride becomes an error that carries the label, and an empty shape gives an
// empty list.
Result<std::vector<std::uint64_t>> result_strides_of(const std::vector<std::uint64_t>& x, const char* label) {
  std::vector<std::uint64_t> s(x.size(), 1);
  for (std::size_t k = x.size(); k-- > 1;) {
    TESSOR_ASSIGN_OR_RETURN(auto v, checked_usize_mul(s[k], x[k], label));
    s[k - 1] = v;
  }
  return s;
}

// Runs task(i) for every chunk, on several threads when the dataset is large
// enough to pay for them: contiguous runs of chunks, one run per thread, so
// memory in flight is one chunk per thread. A thread stops at its first
// failure; the failure returned is the first in chunk order, the one a
// serial read would return.
Status decode_chunks_in_parallel(std::size_t count, std::uint64_t total_bytes,
                                 const std::function<Status(std::size_t)>& task) {
  // Below 4 MiB of dataset bytes the chunks are decoded one after another on the calling thread.
  constexpr std::uint64_t kParallelBytes = std::uint64_t{4} << 20;
  const std::size_t threads =
      total_bytes < kParallelBytes ? 1 : std::min<std::size_t>(par::available_parallelism(), count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) TESSOR_TRY(task(i));
    return {};
  }
  // One slot per chunk: a thread writes only the slots of its own run, so no lock is needed around
  // them.
  std::vector<std::optional<Hdf5Error>> errors(count);
  par::fan_out(threads, count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      auto r = task(i);
      if (!r) {
        errors[i] = std::move(r.error());
        return;
      }
    }
  });
  // A run stops at its first failure and runs follow chunk order, so the lowest filled slot is the
  // earliest failing chunk, however the threads were timed.
  for (auto& err : errors) {
    if (err) return std::unexpected(std::move(*err));
  }
  return {};
}

// Reads a whole dataset by its layout. Compact data is decoded where it lies, and contiguous data
// is fetched in one range. Chunks are assembled in a row-major buffer, either over fill values
// when the set is incomplete or side by side when it is complete. Exceptions and the dataset path
// in errors are left to read_typed_dataset.
template <class T>
Result<base::NdArray<T>> read_typed_dataset_inner(const Hdf5Dataset& d) {
  if (const auto* c = std::get_if<CompactLayout>(&d.layout)) return decode_whole_dataset<T>(d, c->data);
  const std::uint8_t o = d.file->size_of_offsets();
  const std::uint64_t e = dataset_element_size(d);
  if (const auto* c = std::get_if<ContiguousLayout>(&d.layout)) {
    // Storage that was never allocated reads as the fill value and not as an error.
    if (is_undefined_address(c->address, o) || c->size == 0) return fill_whole_dataset<T>(d);
    TESSOR_ASSIGN_OR_RETURN(auto b, checked_usize_mul(dataspace_element_count(d), e, "dataset size in bytes"));
    // Storage longer than the dataset is accepted, since only the first b bytes are read; shorter
    // storage is refused before the file is touched.
    if (c->size < b) {
      return std::unexpected(
          invalid_data(fmt::format("contiguous storage holds {} bytes, the dataset needs {}", c->size, b)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto view, read_storage_range(d.file, c->address, b));
    return decode_whole_dataset<T>(d, storage_bytes(view));
  }
  const auto& ch = std::get<ChunkedLayout>(d.layout);
  if (is_undefined_address(ch.address, o)) return fill_whole_dataset<T>(d);
  const std::uint64_t rank = d.shape.size();
  // The layout may list more dimensions than the dataset has axes. Only the first rank of them
  // describe the chunk grid here, while the record lookup below gets the full list.
  if (ch.chunk_dims.size() < rank)
    return std::unexpected(invalid_data("chunked layout has fewer chunk dimensions than the dataset"));
  std::vector<std::uint64_t> cd(ch.chunk_dims.begin(), ch.chunk_dims.begin() + static_cast<std::ptrdiff_t>(rank));
  TESSOR_ASSIGN_OR_RETURN(auto ds, row_major_strides(d.shape, "dataset stride"));
  TESSOR_ASSIGN_OR_RETURN(auto cs, row_major_strides(cd, "chunk stride"));
  const std::uint64_t n = dataspace_element_count(d);
  TESSOR_ASSIGN_OR_RETURN(auto b, checked_usize_mul(n, e, "dataset size in bytes"));
  // The size comes from the file's own metadata, so it is checked before any buffer of that size
  // is made.
  TESSOR_TRY(check_allocation(b, "dataset buffer"));
  TESSOR_ASSIGN_OR_RETURN(auto records, selected_chunk_records(d, ch.address, ch.chunk_dims, ch.index,
                                                               ChunkRecordRequest{d.shape, rank, e, std::nullopt}));
  TESSOR_ASSIGN_OR_RETURN(auto full, full_chunk_count(d.shape, cd));
  // As many records as the grid has chunks, with no repeats and none outside the shape, leave no
  // chunk position unwritten. This decides whether a buffer without fill values may be used
  // further down.
  const bool complete = records.size() == full && records_distinct(records, d.shape);
  if (!complete) {
    // The buffer starts as fill values, and the chunks that exist are laid over it one by one, so
    // a missing chunk shows the fill value. This result is not put in the whole-data cache.
    Bytes buf = fill_value_buffer(d, b);
    for (const auto& r : records) {
      TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, cd, e));
      copy_chunk_region(*chunk, buf, ChunkCopyPlan{r.offsets, cd, d.shape, ds, cs, e});
    }
    return decode_whole_dataset<T>(d, buf);
  }
  if (b <= kWholeDataLimit) {
    std::shared_ptr<const Bytes> cached;
    {
      // The lock covers only the copy of the shared pointer. That copy keeps the bytes alive while
      // they are decoded, even if the dataset lets go of them meanwhile.
      std::lock_guard lock(d.whole_data->mutex);
      cached = d.whole_data->bytes;
    }
    if (cached) return decode_whole_dataset<T>(d, *cached);
  }
  // Stores a copy of the assembled bytes for later reads, unless the dataset is above the limit or
  // another read has already stored one. The cache holds elements in their stored form, so a later
  // read may decode them to a different T.
  auto offer = [&](std::span<const std::uint8_t> bytes) {
    if (b > kWholeDataLimit) return;
    std::lock_guard lock(d.whole_data->mutex);
    if (!d.whole_data->bytes) d.whole_data->bytes = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  };
  // The chunks are distinct and cover the dataset, so each lands in its own
  // part of the buffer and they may be decoded side by side.
  auto place_all = [&](std::span<std::uint8_t> dest) {
    return decode_chunks_in_parallel(records.size(), b, [&](std::size_t i) -> Status {
      const auto& r = records[i];
      TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, cd, e));
      copy_chunk_region(*chunk, dest, ChunkCopyPlan{r.offsets, cd, d.shape, ds, cs, e});
      return {};
    });
  };
  if (native_form<T>(d)) {
    TESSOR_TRY(checked_usize_mul(n, sizeof(T), "typed dataset size in bytes"));
    std::vector<T> values(n);
    auto bytes = as_bytes_of(values);
    TESSOR_TRY(place_all(bytes));
    // The span points into values, so the bytes are offered to the cache before values is moved
    // into the array.
    offer(bytes);
    return build_array<T>(d.shape, std::move(values), "array shape error: ");
  }
  Bytes buf(b, 0);
  TESSOR_TRY(place_all(buf));
  offer(buf);
  return decode_whole_dataset<T>(d, buf);
}

// Decodes the whole compact dataset and then picks elements by coordinate. Axes selected by a
// single index give a fixed coordinate and no result axis. Index 2 on axis 0 with start 1, step 2
// and count 3 on axis 1 gives the shape {3} and reads (2,1), (2,3) and (2,5).
template <class T>
Result<base::NdArray<T>> slice_compact(const Hdf5Dataset& d, const CompactLayout& c, const SliceInfo& sel,
                                       const ResolvedSelection& rs) {
  TESSOR_ASSIGN_OR_RETURN(auto full, decode_whole_dataset<T>(d, c.data));
  std::vector<std::uint64_t> counts;
  for (std::size_t i = 0; i < sel.size(); ++i) {
    if (sel[i].kind == SliceInfoElem::Kind::Slice) counts.push_back(rs.axes[i].count);
  }
  TESSOR_ASSIGN_OR_RETURN(auto n, checked_usize_product(counts, "slice result element count"));
  const auto strides = full.strides();
  std::vector<T> values;
  values.reserve(n);
  std::vector<std::uint64_t> pos(counts.size(), 0);
  for (std::uint64_t k = 0; k < n; ++k) {
    std::uint64_t flat = 0;
    // j counts the slice axes only, because pos and counts have no entry for an axis picked by
    // index.
    std::size_t j = 0;
    for (std::size_t i = 0; i < sel.size(); ++i) {
      std::uint64_t coord = 0;
      if (sel[i].kind == SliceInfoElem::Kind::Index) {
        coord = sel[i].index;
      } else {
        TESSOR_ASSIGN_OR_RETURN(auto off, checked_usize_mul(pos[j], sel[i].step, "slice source index offset"));
        TESSOR_ASSIGN_OR_RETURN(auto src, checked_usize_add(sel[i].start, off, "slice source index"));
        coord = src;
        ++j;
      }
      flat += coord * strides[i];
    }
    // The flat position is tested before the access, so a coordinate sum beyond the data becomes
    // an error.
    if (flat >= full.data.size()) return std::unexpected(invalid_data("slice source index lies outside the dataset"));
    values.push_back(full.data[flat]);
    for (std::size_t a = counts.size(); a-- > 0;) {
      if (++pos[a] < counts[a]) break;
      pos[a] = 0;
    }
  }
  return build_array<T>(counts, std::move(values), "slice shape error: ");
}

// Reads a selection from contiguous storage in one of two ways: directly when the selection is a
// single byte range, otherwise by one read of the stretch that encloses it, from which rows or
// elements are copied. The selection must not be empty, because count - 1 is computed for each
// axis; read_typed_slice deals with empty ones beforehand.
template <class T>
Result<base::NdArray<T>> slice_contiguous(const Hdf5Dataset& d, const ContiguousLayout& c,
                                          const ResolvedSelection& rs) {
  const std::uint8_t o = d.file->size_of_offsets();
  const std::uint64_t n = rs.element_count;
  if (is_undefined_address(c.address, o) || c.size == 0) return fill_typed_array<T>(d, n, rs.shape);
  const std::uint64_t e = dataset_element_size(d);
  TESSOR_ASSIGN_OR_RETURN(auto result_bytes, checked_usize_mul(n, e, "contiguous slice result size in bytes"));
  TESSOR_TRY(check_allocation(result_bytes, "slice result"));
  TESSOR_ASSIGN_OR_RETURN(auto ds, row_major_strides(d.shape, "contiguous dataset stride"));
  TESSOR_ASSIGN_OR_RETURN(auto needed, checked_usize_mul(dataspace_element_count(d), e, "dataset size in bytes"));
  // The storage must hold the whole dataset even when the selection needs only a small part of it.
  if (c.size < needed) {
    return std::unexpected(
        invalid_data(fmt::format("contiguous storage holds {} bytes, the dataset needs {}", c.size, needed)));
  }
  TESSOR_ASSIGN_OR_RETURN(auto run, contiguous_selection_range(d.shape, ds, rs, e, c.size));
  if (run) {
    std::uint64_t at = 0;
    // run holds a byte offset and a length. The offset is added to the storage address with a
    // check, so that a wrapped sum cannot point the read at another place in the file.
    if (__builtin_add_overflow(c.address, run->first, &at)) {
      return std::unexpected(
          invalid_data(fmt::format("contiguous selection address {} + {} overflows", c.address, run->first)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto view, read_storage_range(d.file, at, run->second));
    return decode_typed_elements<T>(d, storage_bytes(view), n, rs.shape);
  }
  // One read of the span from the first to the last selected element.
  const std::size_t rank = d.shape.size();
  // In a 4x5 dataset, rows 1 and 2 with columns 1 and 3 give first = 1*5 + 1 = 6 and last = 2*5 +
  // 3 = 13. With 4-byte elements the read starts 24 bytes into the storage and takes 8 * 4 = 32
  // bytes.
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  for (std::size_t k = 0; k < rank; ++k) {
    const auto& a = rs.axes[k];
    first += a.start * ds[k];
    last += (a.start + (a.count - 1) * a.step) * ds[k];
  }
  const std::uint64_t span_offset = first * e;
  const std::uint64_t span_len = (last - first + 1) * e;
  TESSOR_ASSIGN_OR_RETURN(auto view, read_storage_range(d.file, c.address + span_offset, span_len));
  auto stretch = storage_bytes(view);
  const auto x = selection_result_shape(rs);
  TESSOR_ASSIGN_OR_RETURN(auto rstr, result_strides_of(x, "result stride"));
  if (!selection_is_unit_stride(rs)) {
    Bytes buf = fill_value_buffer(d, result_bytes);
    std::vector<AxisPicks> picks(rank);
    for (std::size_t k = 0; k < rank; ++k) {
      const auto& a = rs.axes[k];
      // The picks hold dataset coordinates, since the source is addressed by the dataset's strides
      // and moved to the start of the stretch afterwards.
      for (std::uint64_t j = 0; j < a.count; ++j) picks[k].push_back({a.start + j * a.step, j});
    }
    {
      // Element offsets inside the span are relative to `first`.
      std::vector<std::size_t> cidx(rank, 0);
      std::uint64_t combos = 1;
      for (const auto& p : picks) combos *= p.size();
      for (std::uint64_t k = 0; k < combos; ++k) {
        std::uint64_t b = 0;
        std::uint64_t r = 0;
        for (std::size_t dd = 0; dd < rank; ++dd) {
          b += picks[dd][cidx[dd]].coord * ds[dd];
          r += picks[dd][cidx[dd]].index * rstr[dd];
        }
        // No selected element lies before first, so the subtraction cannot go below zero. In the
        // 4x5 example the element at row 2, column 3 has b = 13 and starts at byte (13 - 6) * 4 =
        // 28, the last four bytes of the stretch.
        const std::uint64_t s = (b - first) * e;
        const std::uint64_t t = r * e;
        if (range_fits(t, e, buf.size()) && range_fits(s, e, stretch.size()))
          std::memcpy(buf.data() + t, stretch.data() + s, e);
        for (std::size_t dd = rank; dd-- > 0;) {
          if (++cidx[dd] < picks[dd].size()) break;
          cidx[dd] = 0;
        }
      }
    }
    return decode_typed_elements<T>(d, buf, n, rs.shape);
  }
  // Unit stride: copy rows out of the span, taking the span as a block that
  // starts at the first selected element.
  auto copy_rows = [&](std::span<std::uint8_t> dest, std::uint64_t z) -> Status {
    std::vector<std::uint64_t> q(rank > 0 ? rank - 1 : 0, 0);
    // The unselected elements between rows were read with the stretch and are stepped over here.
    // Rows 1 and 2 with columns 1 to 3 of a 4x5 dataset copy two rows of 3 elements, from element
    // 0 and 5 of the stretch to element 0 and 3 of the result.
    const std::uint64_t row = rs.axes[rank - 1].count * z;
    std::uint64_t rows = 1;
    for (std::size_t k = 0; k + 1 < rank; ++k) rows *= rs.axes[k].count;
    for (std::uint64_t k = 0; k < rows; ++k) {
      std::uint64_t b = first;
      std::uint64_t r = 0;
      for (std::size_t dd = 0; dd + 1 < rank; ++dd) {
        b += q[dd] * ds[dd];
        r += q[dd] * rstr[dd];
      }
      const std::uint64_t s = (b - first) * z;
      const std::uint64_t t = r * z;
      if (range_fits(s, row, stretch.size()) && range_fits(t, row, dest.size()))
        std::memcpy(dest.data() + t, stretch.data() + s, row);
      for (std::size_t dd = rank - 1; dd-- > 0;) {
        if (++q[dd] < rs.axes[dd].count) break;
        q[dd] = 0;
      }
    }
    return {};
  };
  // The stored bytes already have the form of T here, so the rows go right into the result and no
  // second buffer or conversion is needed.
  if (native_form<T>(d)) {
    TESSOR_TRY(checked_usize_mul(n, sizeof(T), "typed contiguous slice size in bytes"));
    std::vector<T> values(n);
    TESSOR_TRY(copy_rows(as_bytes_of(values), sizeof(T)));
    return build_array<T>(rs.shape, std::move(values), "contiguous slice shape error: ");
  }
  Bytes buf(result_bytes, 0);
  TESSOR_TRY(copy_rows(buf, e));
  return decode_typed_elements<T>(d, buf, n, rs.shape);
}

// Reads a selection from chunked storage, fetching only chunks in the range it touches. A
// unit-stride selection over a complete set of chunks is copied by rows into a plain buffer, or
// into the values themselves for native data. Missing chunks or a larger step call for a buffer of
// fill values. The selection must not be empty, because end - 1 is used for each axis.
template <class T>
Result<base::NdArray<T>> slice_chunked(const Hdf5Dataset& d, const ChunkedLayout& ch, const ResolvedSelection& rs) {
  const std::uint8_t o = d.file->size_of_offsets();
  const std::uint64_t n = rs.element_count;
  if (is_undefined_address(ch.address, o)) return fill_typed_array<T>(d, n, rs.shape);
  const std::uint64_t e = dataset_element_size(d);
  const std::size_t rank = d.shape.size();
  if (ch.chunk_dims.size() < rank)
    return std::unexpected(invalid_data("chunked layout has fewer chunk dimensions than the dataset"));
  std::vector<std::uint64_t> c(ch.chunk_dims.begin(), ch.chunk_dims.begin() + static_cast<std::ptrdiff_t>(rank));
  // The range below divides by each chunk dimension, so a zero is refused first.
  for (auto x : c) {
    if (x == 0) return std::unexpected(invalid_data("chunk dimension is zero"));
  }
  // First and last chunk index on each axis, both included. A selection from 3 up to but not
  // including 10 with chunks of 4 gives 3 / 4 = 0 and 9 / 4 = 2.
  ChunkRange range;
  for (std::size_t k = 0; k < rank; ++k) {
    range.first.push_back(rs.axes[k].start / c[k]);
    range.last.push_back((rs.axes[k].end - 1) / c[k]);
  }
  TESSOR_ASSIGN_OR_RETURN(auto records, selected_chunk_records(d, ch.address, ch.chunk_dims, ch.index,
                                                               ChunkRecordRequest{d.shape, rank, e, range}));
  TESSOR_ASSIGN_OR_RETURN(auto result_bytes, checked_usize_mul(n, e, "slice result size in bytes"));
  TESSOR_TRY(check_allocation(result_bytes, "slice result"));
  const auto x = selection_result_shape(rs);
  TESSOR_ASSIGN_OR_RETURN(auto rstr, result_strides_of(x, "result stride"));
  TESSOR_ASSIGN_OR_RETURN(auto cstr, result_strides_of(c, "chunk stride"));
  const bool unit = selection_is_unit_stride(rs);
  // Strided selections take the prefilled path at once. For unit stride the records are compared
  // with the number of chunks in the range, and a shortfall, a repeat or a record outside the
  // shape leads there too.
  bool prefilled = !unit;
  if (unit) {
    TESSOR_ASSIGN_OR_RETURN(auto count, selected_chunk_count(range.first, range.last));
    prefilled = records.size() != count || !records_distinct(records, d.shape);
  }
  if (prefilled) {
    Bytes buf = fill_value_buffer(d, result_bytes);
    for (const auto& r : records) {
      if (unit) {
        TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, c, e));
        TESSOR_TRY(copy_overlap_rows(r.offsets, c, d.shape, rs, *chunk, cstr, buf, rstr, e));
        continue;
      }
      // A chunk that holds no selected coordinate on some axis (a step
      // larger than the chunk) is not fetched at all.
      std::vector<AxisPicks> picks(rank);
      bool empty = false;
      for (std::size_t k = 0; k < rank && !empty; ++k) {
        const auto& a = rs.axes[k];
        const std::uint64_t og = r.offsets[k];
        // h is the first coordinate past the usable part of this chunk: the nearest of the chunk's
        // end, the dataset's edge and the selection's end.
        const std::uint64_t h = std::min({og + c[k], d.shape[k], a.end});
        std::uint64_t q = a.start;
        // Rounds up to the first selected coordinate at or after the chunk's origin. With start 1,
        // step 3 and a chunk of 4 at origin 8, (7 + 2) / 3 = 3 steps lead to 10, which gives the
        // pick coord 2, index 3. The chunk at origin 4 gives 4 and 7, at result positions 1 and 2.
        if (og > a.start) q = a.start + ((og - a.start + a.step - 1) / a.step) * a.step;
        for (; q < h; q += a.step) picks[k].push_back({q - og, (q - a.start) / a.step});
        empty = picks[k].empty();
      }
      if (empty) continue;
      TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, c, e));
      copy_picked_elements(picks, *chunk, cstr, buf, rstr, e);
    }
    return decode_typed_elements<T>(d, buf, n, rs.shape);
  }
  // The chunks cover the selection on this path, so each result element gets written and the
  // initial zeros do not show.
  if (native_form<T>(d)) {
    TESSOR_TRY(checked_usize_mul(n, sizeof(T), "typed slice result size in bytes"));
    std::vector<T> values(n);
    auto bytes = as_bytes_of(values);
    for (const auto& r : records) {
      TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, c, sizeof(T)));
      TESSOR_TRY(copy_overlap_rows(r.offsets, c, d.shape, rs, *chunk, cstr, bytes, rstr, sizeof(T)));
    }
    return build_array<T>(rs.shape, std::move(values), "array shape error: ");
  }
  Bytes buf(result_bytes, 0);
  for (const auto& r : records) {
    TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, c, e));
    TESSOR_TRY(copy_overlap_rows(r.offsets, c, d.shape, rs, *chunk, cstr, buf, rstr, e));
  }
  return decode_typed_elements<T>(d, buf, n, rs.shape);
}

// Copies one decoded chunk of little-endian T into a band of f64 values, row
// by row along the last axis; the parts of an edge chunk outside the band's
// shape are left out.
template <class T>
void copy_chunk_widened(std::span<const std::uint8_t> chunk, std::span<double> dest, const ChunkCopyPlan& p) {
  const std::size_t r = p.shape.size();
  // Without axes nothing is copied; plan_bands turns such datasets away before they get here.
  if (r == 0) return;
  std::vector<std::uint64_t> x(r);
  for (std::size_t i = 0; i < r; ++i) {
    // Cuts the chunk to the part inside the shape. A chunk of 4 at origin 8 on an axis of length
    // 10 keeps 2 elements, and one that starts at or past the end keeps none, which ends the copy.
    x[i] = p.origin[i] >= p.shape[i] ? 0 : std::min(p.chunk_dims[i], p.shape[i] - p.origin[i]);
    if (x[i] == 0) return;
  }
  const std::uint64_t run = x[r - 1];
  // The bounds test below counts in elements of T, because the target holds doubles and its byte
  // offsets would differ from those of the chunk.
  const std::uint64_t elements = chunk.size() / sizeof(T);
  std::uint64_t base = 0;
  for (std::size_t j = 0; j < r; ++j) base += p.dest_strides[j] * p.origin[j];
  std::vector<std::uint64_t> q(r - 1, 0);
  while (true) {
    std::uint64_t at = base;
    std::uint64_t from = 0;
    for (std::size_t j = 0; j + 1 < r; ++j) {
      at += q[j] * p.dest_strides[j];
      from += q[j] * p.source_strides[j];
    }
    if (range_fits(at, run, dest.size()) && range_fits(from, run, elements)) {
      double* out = dest.data() + at;
      if constexpr (std::is_same_v<T, double>) {
        std::memcpy(out, chunk.data() + from * sizeof(T), run * sizeof(T));
      } else {
        const std::uint8_t* src = chunk.data() + from * sizeof(T);
        for (std::uint64_t k = 0; k < run; ++k) {
          T v;
          // The chunk is a plain byte buffer that may not be aligned for T, so each value is
          // copied out before it is converted.
          std::memcpy(&v, src + k * sizeof(T), sizeof(T));
          out[k] = static_cast<double>(v);
        }
      }
    }
    // k falls to 0 once all leading axes have wrapped, which ends the loop. With a single axis it
    // starts at 0, so exactly one run is copied.
    std::size_t k = r - 1;
    while (k > 0) {
      if (++q[k - 1] < x[k - 1]) break;
      q[k - 1] = 0;
      --k;
    }
    if (k == 0) return;
  }
}

// Undoes the shuffle filter of a chunk of Z-byte elements: byte k of element
// j comes from plane k (all planes of the same length).
template <std::size_t Z>
void unshuffle_planes(std::span<const std::uint8_t> planes, std::span<std::uint8_t> out) {
  // The input length must be a multiple of Z. The band read keeps to this because a chunk's size
  // is its element count times sizeof(T). For Z = 2 the planes a0 a1 b0 b1 give n = 2 and come out
  // as a0 b0 a1 b1.
  const std::size_t n = planes.size() / Z;
  const std::uint8_t* p = planes.data();
  std::uint8_t* o = out.data();
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < Z; ++k) o[j * Z + k] = p[k * n + j];
  }
}

// How the chunks of a dataset were stored, when the band read can undo it
// itself: no filter, deflate, or shuffle then deflate, with the built-in
// decoders. Anything else goes through the filter pipeline and chunk cache.
enum class ChunkCoding : std::uint8_t { Raw, Deflate, ShuffleDeflate, Other };

// Filter ids 1 and 2 are HDF5's deflate and shuffle. The pipeline lists filters in the order they
// were applied on writing, so a shuffle followed by deflate is undone by inflating first.
// Unfiltered data is recognised before the registry is asked, as it needs no decoder.
ChunkCoding chunk_coding_of(const Hdf5Dataset& d) {
  if (!d.filter_pipeline || d.filter_pipeline->filters.empty()) return ChunkCoding::Raw;
  if (d.filter_registry && !d.filter_registry->builtin_decoders) return ChunkCoding::Other;
  const auto& f = d.filter_pipeline->filters;
  if (f.size() == 1 && f[0].id == 1) return ChunkCoding::Deflate;
  if (f.size() == 2 && f[0].id == 2 && f[1].id == 1) return ChunkCoding::ShuffleDeflate;
  return ChunkCoding::Other;
}

// The buffers one chunk decode works in, reused from chunk to chunk.
struct ChunkScratch {
  Bytes inflated;
  Bytes unshuffled;
};

// The scratch buffers of one read: as many as chunks decode at once, reused
// across chunks and released with the read.
class ScratchPool {
 public:
  // Hands out the buffers given back last, or new ones when none are free. The lock covers only
  // the list; between take and give the buffers belong to one caller.
  std::unique_ptr<ChunkScratch> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::make_unique<ChunkScratch>();
    auto s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void give(std::unique_ptr<ChunkScratch> s) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<ChunkScratch>> free_;
};

// Decodes one chunk straight into the band: the stored bytes are inflated
// into scratch buffers and widened (unshuffled) from there, with no
// allocation per chunk. False when the chunk is not one this handles or
// does not decode to exactly its size; the caller then takes the general
// path, which reports what is wrong with it.
template <class T>
bool decode_chunk_into_band(const Hdf5Dataset& d, const ChunkRecord& r, ChunkCoding coding, std::uint64_t chunk_bytes,
                            ChunkScratch& scratch, std::span<double> dest, const ChunkCopyPlan& plan) {
  constexpr std::uint64_t kScratchLimit = std::uint64_t{1} << 26;
  // Chunks above 64 MiB take the general path, which keeps the scratch buffers below that size for
  // each decode in flight.
  if (coding == ChunkCoding::Other || chunk_bytes == 0 || chunk_bytes > kScratchLimit) return false;
  // A non-zero mask says that some filter was skipped when this chunk was written, so the coding
  // worked out for the dataset may not hold for it.
  if (coding != ChunkCoding::Raw && r.filter_mask != 0) return false;
  // A record without a stored size is read at the full decoded size of a chunk.
  auto view = d.file->storage->read_range(r.address, r.size != 0 ? r.size : chunk_bytes);
  if (!view) return false;
  auto stored = storage_bytes(*view);
  if (coding == ChunkCoding::Raw) {
    if (stored.size() != chunk_bytes) return false;
    copy_chunk_widened<T>(stored, dest, plan);
    return true;
  }
  Bytes& inflated = scratch.inflated;
  Bytes& unshuffled = scratch.unshuffled;
  // The buffers grow and are never shrunk, so they may be longer than this chunk. The code below
  // works on the first chunk_bytes only.
  if (inflated.size() < chunk_bytes) inflated.resize(chunk_bytes);
  const auto decoded = std::span<std::uint8_t>(inflated).first(chunk_bytes);
  if (!codec::zlib_inflate_exact(std::as_bytes(stored), std::as_writable_bytes(decoded))) return false;
  // Shuffling one-byte elements leaves their order as it was, so that step is passed over for
  // them.
  if (coding == ChunkCoding::Deflate || sizeof(T) == 1) {
    copy_chunk_widened<T>(decoded, dest, plan);
    return true;
  }
  if (unshuffled.size() < chunk_bytes) unshuffled.resize(chunk_bytes);
  const auto elements = std::span<std::uint8_t>(unshuffled).first(chunk_bytes);
  unshuffle_planes<sizeof(T)>(decoded, elements);
  copy_chunk_widened<T>(elements, dest, plan);
  return true;
}

// The whole dataset read at once and handed over as one band.
template <class T>
Result<bool> whole_as_one_band(const Hdf5Dataset& d, const F64BandSink& sink) {
  TESSOR_ASSIGN_OR_RETURN(auto a, read_typed_dataset<T>(d));
  if constexpr (std::is_same_v<T, double>) {
    return sink(std::span<double>(a.data));
  } else {
    std::vector<double> wide;
    try {
      wide.reserve(a.data.size());
      wide.insert(wide.end(), a.data.begin(), a.data.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(with_context(invalid_data("result buffer cannot be allocated"), d.path));
    }
    // The narrow copy is released before the sink runs, so that only the widened values remain in
    // memory during the call.
    a.data = {};
    return sink(std::span<double>(wide));
  }
}

// How a complete set of chunks on the chunk grid splits into bands. A band
// fixes the index of every leading axis whose chunks are one element thick
// and takes one chunk row of the next axis (the band axis), so that it is a
// contiguous run of the row-major order and every chunk lies in exactly one
// band. Nothing when the dataset does not qualify.
struct BandPlan {
  std::vector<ChunkRecord> records;
  std::vector<std::vector<std::size_t>> members;  // record indices per band
  std::vector<std::uint64_t> chunk_dims;
  std::vector<std::uint64_t> dataset_strides;
  std::vector<std::uint64_t> chunk_strides;
  std::uint64_t index_address = 0;
  std::uint64_t element_size = 0;
  std::uint64_t total_bytes = 0;    // the dataset's stored size
  std::uint64_t chunk_bytes = 0;    // one decoded chunk
  std::size_t axis = 0;             // the band axis
  std::uint64_t row_chunks = 0;     // chunk rows along the band axis
  // The last chunk row along the band axis may be shorter, so this is an upper bound for a single
  // band.
  std::uint64_t band_elements = 0;  // the largest band
};

// Gives nothing where the data is unsuited, and also where a size, stride or record lookup fails.
// The caller then reads the dataset as a whole, and that read reports the error if there is one.
template <class T>
std::optional<BandPlan> plan_bands(const Hdf5Dataset& d, std::uint64_t min_band_bytes) {
  const auto* ch = std::get_if<ChunkedLayout>(&d.layout);
  if (!ch || d.shape.empty() || !native_form<T>(d)) return std::nullopt;
  if (is_undefined_address(ch->address, d.file->size_of_offsets())) return std::nullopt;
  const std::size_t rank = d.shape.size();
  if (ch->chunk_dims.size() < rank) return std::nullopt;
  BandPlan p;
  p.chunk_dims.assign(ch->chunk_dims.begin(), ch->chunk_dims.begin() + static_cast<std::ptrdiff_t>(rank));
  if (std::find(p.chunk_dims.begin(), p.chunk_dims.end(), 0) != p.chunk_dims.end()) return std::nullopt;
  p.element_size = dataset_element_size(d);
  p.index_address = ch->address;
  auto bytes = checked_usize_mul(dataspace_element_count(d), p.element_size, "dataset size in bytes");
  if (!bytes) return std::nullopt;
  p.total_bytes = *bytes;
  auto chunk_elements = checked_usize_product(p.chunk_dims, "chunk element count");
  if (!chunk_elements) return std::nullopt;
  auto chunk_bytes = checked_usize_mul(*chunk_elements, p.element_size, "chunk byte size");
  if (!chunk_bytes) return std::nullopt;
  p.chunk_bytes = *chunk_bytes;
  auto ds = row_major_strides(d.shape, "dataset stride");
  auto cs = row_major_strides(p.chunk_dims, "chunk stride");
  if (!ds || !cs) return std::nullopt;
  p.dataset_strides = std::move(*ds);
  p.chunk_strides = std::move(*cs);
  auto records = selected_chunk_records(d, ch->address, ch->chunk_dims, ch->index,
                                        ChunkRecordRequest{d.shape, rank, p.element_size, std::nullopt});
  auto full = full_chunk_count(d.shape, p.chunk_dims);
  // Fewer than two chunks leave nothing to split. A missing chunk also rules bands out, as the
  // band buffers are never filled with fill values.
  if (!records || !full || records->size() < 2 || records->size() != *full || !records_distinct(*records, d.shape))
    return std::nullopt;
  p.records = std::move(*records);
  // The deepest band axis whose bands still hold min_band_bytes.
  std::size_t deepest = 0;
  while (deepest + 1 < rank && p.chunk_dims[deepest] == 1) ++deepest;
  // For the shape 3x10x8 in chunks of 1x4x8 the deepest band axis is 1, with bands of 4 * 8 = 32
  // values. A minimum of 512 bytes asks for 64 doubles, so the loop below moves up to axis 0,
  // where a band holds 80.
  p.axis = deepest;
  auto band_elements_at = [&](std::size_t axis) {
    return std::min(p.chunk_dims[axis], d.shape[axis]) * p.dataset_strides[axis];  // at most the element count
  };
  while (p.axis > 0 && band_elements_at(p.axis) < min_band_bytes / sizeof(double)) --p.axis;
  const std::size_t a = p.axis;
  p.row_chunks = (d.shape[a] + p.chunk_dims[a] - 1) / p.chunk_dims[a];
  p.band_elements = band_elements_at(a);
  auto leading = checked_usize_product(std::span<const std::uint64_t>(d.shape).first(a), "band count");
  if (!leading) return std::nullopt;
  auto bands = checked_usize_mul(*leading, p.row_chunks, "band count");
  // Each band needs at least one chunk, so more bands than records means that the counts do not
  // match. The test also bounds the resize that follows.
  if (!bands || *bands > p.records.size()) return std::nullopt;
  p.members.resize(static_cast<std::size_t>(*bands));
  for (std::size_t i = 0; i < p.records.size(); ++i) {
    const auto& offsets = p.records[i].offsets;
    std::uint64_t band = 0;
    for (std::size_t k = 0; k < rank; ++k) {
      if (offsets[k] % p.chunk_dims[k] != 0) return std::nullopt;  // not on the chunk grid
      // The chunks on the axes before the band axis are one element thick, so an offset there is
      // also a chunk index. With the shape 3x10x8, chunks of 1x4x8 and axis 1, the offsets (2, 8,
      // 0) give band 2 * 3 + 8 / 4 = 8, the last of nine.
      if (k < a) band = band * d.shape[k] + offsets[k];
    }
    band = band * p.row_chunks + offsets[a] / p.chunk_dims[a];
    p.members[static_cast<std::size_t>(band)].push_back(i);
  }
  return p;
}

// Streams the dataset to the sink in row-major order as doubles, one group of bands per call.
// Small reads decode and deliver in turn on the calling thread. Larger ones decode on pool threads
// into a ring of group buffers while the calling thread runs the sink. The result is false when
// the sink asked to stop early.
template <class T>
Result<bool> read_bands(const Hdf5Dataset& d, const F64BandSink& sink, std::size_t threads,
                        std::uint64_t min_band_bytes) {
  auto plan = plan_bands<T>(d, min_band_bytes);
  if (!plan) return whole_as_one_band<T>(d, sink);
  const BandPlan& p = *plan;
  const std::size_t rank = d.shape.size();
  const std::size_t a = p.axis;
  const std::size_t bands = p.members.size();
  const ChunkCoding coding = chunk_coding_of(d);
  const std::uint64_t total = dataspace_element_count(d);
  // Where band k starts in the row-major order (band `bands` ends it).
  auto band_start = [&](std::size_t k) -> std::uint64_t {
    // A group's end is computed as the start of the next group, which for the last group may lie
    // past the last band. Both then meet at the total. Band 4 of the 3x10x8 example starts at (1 *
    // 10 + 4) * 8 = 112.
    if (k >= bands) return total;
    const std::uint64_t leading = k / p.row_chunks;
    const std::uint64_t row = (k % p.row_chunks) * p.chunk_dims[a];
    return (leading * d.shape[a] + row) * p.dataset_strides[a];
  };
  // Consecutive bands are contiguous too: the sink takes groups of them of
  // at least min_band_bytes where the bands are smaller.
  const std::uint64_t min_elements = std::max<std::uint64_t>(1, min_band_bytes / sizeof(double));
  // A 100x8 dataset in chunks of 2x8 has 50 bands of 16 values. A minimum of 4096 bytes is 512
  // doubles, so 32 bands form a group and there are two groups, of 512 and 288 values. The last
  // group may therefore stay below the minimum.
  const std::size_t per_group = static_cast<std::size_t>(std::min<std::uint64_t>(
      bands, p.band_elements >= min_elements ? 1 : (min_elements + p.band_elements - 1) / p.band_elements));
  const std::size_t groups = (bands + per_group - 1) / per_group;
  std::uint64_t group_elements = 0;
  for (std::size_t g = 0; g < groups; ++g)
    group_elements = std::max(group_elements, band_start((g + 1) * per_group) - band_start(g * per_group));
  // Small datasets are decoded on the calling thread, group after group.
  constexpr std::uint64_t kParallelBytes = std::uint64_t{4} << 20;
  // A thread count of 0 lets the read choose for itself; any other value is kept, up to the number
  // of chunks.
  if (threads == 0) threads = p.total_bytes >= kParallelBytes ? par::available_parallelism() : 1;
  threads = std::min<std::size_t>(threads, p.records.size());
  // Groups in flight: enough for two chunks per thread, at least two, and no
  // more than 256 MiB beyond two groups.
  constexpr std::uint64_t kFlightBytes = std::uint64_t{256} << 20;
  std::size_t slots = 1;
  if (threads > 1) {
    const std::size_t chunks_per_group = std::max<std::size_t>(1, p.records.size() / groups);
    const std::uint64_t group_bytes = std::max<std::uint64_t>(1, group_elements * sizeof(double));
    // Eight threads with two chunks per group give (16 + 1) / 2 = 8 slots. Groups of 64 MiB then
    // cut this to 256 / 64 = 4. Both steps keep at least two, so one group can be decoded while
    // the sink works on another, and only a read with a single group ends up with one.
    slots = std::max<std::size_t>(2, (2 * threads + chunks_per_group - 1) / chunks_per_group);
    slots = std::min<std::size_t>(slots, std::max<std::uint64_t>(2, kFlightBytes / group_bytes));
    slots = std::min(slots, groups);
  }
  std::uint64_t held = 0;
  // Nothing has reached the sink yet at this point, so falling back to the whole read cannot
  // deliver values twice.
  if (__builtin_mul_overflow(group_elements, std::uint64_t{slots} * sizeof(double), &held) ||
      !check_allocation(held, "band buffers")) {
    return whole_as_one_band<T>(d, sink);
  }
  // The buffers are written in full before they are read: no zero fill.
  std::vector<std::unique_ptr<double[]>> buffers;
  try {
    for (std::size_t s = 0; s < slots; ++s)
      buffers.push_back(std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(group_elements)));
  } catch (const std::bad_alloc&) {
    return whole_as_one_band<T>(d, sink);
  }
  // Group g uses buffer g % slots, the same one as group g - slots. It must not be written until
  // the sink has finished with that earlier group, which the wait on `consumed` in the workers
  // ensures.
  auto group_span = [&](std::size_t g) {
    const std::uint64_t first = band_start(g * per_group);
    const std::uint64_t end = band_start((g + 1) * per_group);
    return std::span<double>(buffers[g % slots].get(), static_cast<std::size_t>(end - first));
  };
  ScratchPool scratch_pool;
  // Decodes one chunk of band k into its group's buffer.
  auto decode = [&](std::size_t k, std::size_t record) -> Status {
    const ChunkRecord& r = p.records[record];
    // Moves the chunk from dataset to band coordinates, so that the dataset's strides place it
    // relative to the band's start. In the 3x10x8 example, band 4 starts at row 4, and its chunk
    // at (1, 4, 0) gets the origin (0, 0, 0) in a band of 1x4x8.
    const std::uint64_t first_row = (k % p.row_chunks) * p.chunk_dims[a];
    std::vector<std::uint64_t> band_shape = d.shape;
    std::vector<std::uint64_t> origin(r.offsets.begin(), r.offsets.begin() + static_cast<std::ptrdiff_t>(rank));
    for (std::size_t j = 0; j < a; ++j) {
      band_shape[j] = 1;
      origin[j] = 0;
    }
    // The last chunk row is cut at the dataset's edge, and copy_chunk_widened drops the part of
    // the chunk beyond it.
    band_shape[a] = std::min(p.chunk_dims[a], d.shape[a] - first_row);
    origin[a] -= first_row;
    const std::size_t g = k / per_group;
    const std::span<double> dest =
        group_span(g).subspan(static_cast<std::size_t>(band_start(k) - band_start(g * per_group)),
                              static_cast<std::size_t>(band_shape[a] * p.dataset_strides[a]));
    const ChunkCopyPlan plan{std::move(origin), p.chunk_dims,    std::move(band_shape),
                             p.dataset_strides, p.chunk_strides, p.element_size};
    auto scratch = scratch_pool.take();
    const bool direct = decode_chunk_into_band<T>(d, r, coding, p.chunk_bytes, *scratch, dest, plan);
    scratch_pool.give(std::move(scratch));
    if (direct) return {};
    // Reached when the direct decode declined. Anything it may have written to the band is
    // overwritten by this copy, and a chunk that cannot be decoded gets its error here.
    TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, p.index_address, p.chunk_dims, p.element_size));
    copy_chunk_widened<T>(*chunk, dest, plan);
    return {};
  };
  // A failed chunk is reported as the whole read reports the dataset, so
  // that the error does not depend on the order the chunks were decoded in.
  auto failed = [&](Hdf5Error chunk_error) -> Result<bool> {
    // The whole read adds the path to its own errors. If it succeeds after all, the chunk's error
    // is returned with the path added here.
    auto whole = read_typed_dataset<T>(d);
    if (!whole) return std::unexpected(std::move(whole.error()));
    return std::unexpected(with_context(std::move(chunk_error), d.path));
  };
  // Turns a failed allocation into an ordinary error, so that in a worker it stops the read
  // through `error` like any other failed chunk and no exception leaves the thread.
  auto guarded = [&](std::size_t k, std::size_t record) -> Status {
    try {
      return decode(k, record);
    } catch (const std::bad_alloc&) {
      return std::unexpected(invalid_data("decoded chunk cannot be allocated"));
    }
  };

  // There is one slot in this mode, so all groups share one buffer and the sink must be done with
  // a group before the next is decoded.
  if (threads <= 1) {
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::size_t k = g * per_group; k < std::min(bands, (g + 1) * per_group); ++k) {
        for (std::size_t record : p.members[k]) {
          if (auto s = guarded(k, record); !s) return failed(std::move(s.error()));
        }
      }
      if (!sink(group_span(g))) return false;
    }
    return true;
  }

  // Workers of the pool take chunks in band order, never more than `slots`
  // groups ahead of the sink, which takes each group as soon as it is whole.
  std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (band, record)
  tasks.reserve(p.records.size());
  // The number of chunks still to be decoded in each group; a group is ready for the sink when its
  // count reaches 0.
  std::vector<std::size_t> pending(groups, 0);
  for (std::size_t k = 0; k < bands; ++k) {
    for (std::size_t record : p.members[k]) tasks.emplace_back(k, record);
    pending[k / per_group] += p.members[k].size();
  }
  // Guards pending, consumed, stop and error. The condition variable is notified when a group
  // becomes whole, when the sink finishes one and when the read stops.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t consumed = 0;
  bool stop = false;
  std::optional<Hdf5Error> error;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    while (true) {
      // Chunks are claimed in band order, so those of the oldest open group are taken before any
      // later ones. Their condition below already holds, so they do not wait, and the read cannot
      // stall with all workers blocked on later groups.
      const std::size_t t = next.fetch_add(1);
      if (t >= tasks.size()) return;
      const auto [k, record] = tasks[t];
      const std::size_t g = k / per_group;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || g < consumed + slots; });
        if (stop) return;
      }
      auto s = guarded(k, record);
      std::lock_guard lock(mutex);
      if (!s) {
        // Only the first error recorded is kept. Setting stop wakes both the sink's thread and the
        // workers that wait for a free buffer.
        if (!error) error = std::move(s.error());
        stop = true;
        changed.notify_all();
        return;
      }
      if (--pending[g] == 0) changed.notify_all();
    }
  };
  // The sink runs on the calling thread beside the decoders: one CPU of the
  // `threads` is its own.
  const std::size_t decoders = threads - 1;
  par::Pool pool(decoders);
  bool complete = true;
  {
    // A separate thread drives the pool, which leaves the calling thread free for the sink. The
    // jthread joins at the end of this block, so no worker touches the buffers or the shared state
    // afterwards, and `error` can be read without the lock.
    std::jthread workers([&] { pool.for_each_index(decoders, [&](std::size_t) { work(); }); });
    for (std::size_t g = 0; g < groups; ++g) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || pending[g] == 0; });
        // A failure ends the delivery at once, even when group g itself is already whole.
        if (stop) break;
      }
      bool more = false;
      try {
        // The sink runs without the lock, so the workers can go on decoding into the other buffers
        // meanwhile.
        more = sink(group_span(g));
      } catch (...) {
        // Release the workers before the exception leaves.
        {
          std::lock_guard lock(mutex);
          // Leaving the block joins the workers. Without stop, those waiting for a buffer would
          // never wake and the join would not return.
          stop = true;
        }
        changed.notify_all();
        throw;
      }
      std::lock_guard lock(mutex);
      if (!more) {
        complete = false;
        stop = true;
      } else {
        // Counted only after the sink has returned, since from then on a worker may overwrite this
        // group's buffer.
        consumed = g + 1;
      }
      changed.notify_all();
      if (!more) break;
    }
  }
  // An error takes precedence over the sink's wish to stop: a chunk that was still being decoded
  // at that moment can fail and turn the result into an error.
  if (error) return failed(std::move(*error));
  return complete;
}

}  // namespace

// Sums coordinate times stride over the shorter of the two lists, without an overflow check.
// Coordinates (1, 2) with strides (5, 1) give 7.
std::uint64_t linear_element_index(std::span<const std::uint64_t> coords, std::span<const std::uint64_t> strides) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < coords.size() && i < strides.size(); ++i) v += coords[i] * strides[i];
  return v;
}

// Converts n stored elements to T and shapes them. The bulk decoder is tried first; when it gives
// nothing, the elements are converted one by one, with errors that say what is wrong. n must equal
// the product of the shape, or build_array refuses the result.
template <class T>
Result<base::NdArray<T>> decode_typed_elements(const Hdf5Dataset& d, std::span<const std::uint8_t> bytes,
                                               std::uint64_t n, const std::vector<std::uint64_t>& shape) {
  const std::uint64_t s = dataset_element_size(d);
  std::vector<T> values;
  // For n = 0 neither the bytes nor the datatype is looked at, so an empty result does not report
  // a type mismatch.
  if (n > 0) {
    TESSOR_ASSIGN_OR_RETURN(auto bytes_needed, checked_usize_mul(n, sizeof(T), "typed result size in bytes"));
    TESSOR_TRY(check_allocation(bytes_needed, "typed result"));
    if (auto fast = decode_element_slice<T>(bytes, d.datatype, n)) {
      values = std::move(*fast);
    } else {
      // The first element names a type mismatch precisely.
      TESSOR_ASSIGN_OR_RETURN(auto first,
                              decode_one_element<T>(bytes.size() >= s ? bytes.first(s) : bytes, d.datatype));
      (void)first;
      TESSOR_ASSIGN_OR_RETURN(auto need, checked_usize_mul(n, s, "decoded element end offset"));
      // Checked once for all elements before the loop, so that each subspan below stays inside the
      // data.
      if (bytes.size() < need) {
        return std::unexpected(
            invalid_data(fmt::format("stored data holds {} bytes, {} elements need {}", bytes.size(), n, need)));
      }
      values.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        TESSOR_ASSIGN_OR_RETURN(auto start, checked_usize_mul(i, s, "decoded element byte offset"));
        TESSOR_ASSIGN_OR_RETURN(auto v, decode_one_element<T>(bytes.subspan(start, s), d.datatype));
        values.push_back(v);
      }
    }
  }
  return build_array<T>(shape, std::move(values), "array shape error: ");
}

// Builds the fill value in its stored form and decodes it like data from the file, so byte order,
// conversion and type errors come out the same as for stored elements.
template <class T>
Result<base::NdArray<T>> fill_typed_array(const Hdf5Dataset& d, std::uint64_t n,
                                          const std::vector<std::uint64_t>& shape) {
  TESSOR_ASSIGN_OR_RETURN(auto size, checked_usize_mul(n, dataset_element_size(d), "fill result size in bytes"));
  TESSOR_TRY(check_allocation(size, "fill result"));
  Bytes buf = fill_value_buffer(d, size);
  return decode_typed_elements<T>(d, buf, n, shape);
}

template <class T>
Result<base::NdArray<T>> decode_whole_dataset(const Hdf5Dataset& d, std::span<const std::uint8_t> bytes) {
  return decode_typed_elements<T>(d, bytes, dataspace_element_count(d), d.shape);
}

template <class T>
Result<base::NdArray<T>> fill_whole_dataset(const Hdf5Dataset& d) {
  return fill_typed_array<T>(d, dataspace_element_count(d), d.shape);
}

// Wraps the whole read so that a failed allocation becomes an error and every error carries the
// dataset's path.
template <class T>
Result<base::NdArray<T>> read_typed_dataset(const Hdf5Dataset& d) {
  // A placeholder that is replaced on both branches below; it exists because r must outlive the
  // try block.
  Result<base::NdArray<T>> r = std::unexpected(Hdf5Error{});
  try {
    r = read_typed_dataset_inner<T>(d);
  } catch (const std::bad_alloc&) {
    r = std::unexpected(invalid_data("result buffer cannot be allocated"));
  }
  if (!r) return std::unexpected(with_context(std::move(r.error()), d.path));
  return r;
}

template <class T>
Result<base::NdArray<T>> read_typed_slice(const Hdf5Dataset& d, const SliceInfo& selection) {
  try {
    TESSOR_ASSIGN_OR_RETURN(auto rs, resolve_selection(selection, d.shape));
    // Compact data is handled before the test for an empty selection, so its elements are decoded
    // and checked even when nothing is selected.
    if (const auto* c = std::get_if<CompactLayout>(&d.layout)) return slice_compact<T>(d, *c, selection, rs);
    // The contiguous and chunked readers compute count - 1 or end - 1, which would wrap for an
    // empty selection. It is answered here without touching the file's data.
    if (rs.element_count == 0) return fill_typed_array<T>(d, 0, rs.shape);
    if (const auto* c = std::get_if<ContiguousLayout>(&d.layout)) return slice_contiguous<T>(d, *c, rs);
    return slice_chunked<T>(d, std::get<ChunkedLayout>(d.layout), rs);
  } catch (const std::bad_alloc&) {
    return std::unexpected(invalid_data("result buffer cannot be allocated"));
  }
}

// Entry to the band read. A bad_alloc that leaves read_bands, including one thrown by the sink,
// becomes an error with the path; other exceptions from the sink pass through to the caller.
template <class T>
Result<bool> read_typed_dataset_bands(const Hdf5Dataset& d, const F64BandSink& sink, std::size_t threads,
                                      std::uint64_t min_band_bytes) {
  try {
    return read_bands<T>(d, sink, threads, min_band_bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(with_context(invalid_data("result buffer cannot be allocated"), d.path));
  }
}

// The templates are defined in this source file, so other translation units can link only against
// the element types instantiated here. A new element type has to be in
// LAYRA_FOR_EACH_ELEMENT_TYPE, and a new public template needs its own line in this macro.
#define LAYRA_INST(T)                                                                                           \
  template Result<base::NdArray<T>> decode_typed_elements<T>(const Hdf5Dataset&, std::span<const std::uint8_t>, \
                                                             std::uint64_t, const std::vector<std::uint64_t>&); \
  template Result<base::NdArray<T>> fill_typed_array<T>(const Hdf5Dataset&, std::uint64_t,                      \
                                                        const std::vector<std::uint64_t>&);                     \
  template Result<base::NdArray<T>> decode_whole_dataset<T>(const Hdf5Dataset&, std::span<const std::uint8_t>); \
  template Result<base::NdArray<T>> fill_whole_dataset<T>(const Hdf5Dataset&);                                  \
  template Result<base::NdArray<T>> read_typed_dataset<T>(const Hdf5Dataset&);                                  \
  template Result<base::NdArray<T>> read_typed_slice<T>(const Hdf5Dataset&, const SliceInfo&);                  \
  template Result<bool> read_typed_dataset_bands<T>(const Hdf5Dataset&, const F64BandSink&, std::size_t, std::uint64_t);
LAYRA_FOR_EACH_ELEMENT_TYPE(LAYRA_INST)
#undef LAYRA_INST

}  // namespace layra
