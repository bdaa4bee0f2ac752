// Selections, checked arithmetic, chunk overlaps and copies, the memoised
// chunk record lists and the chunk fetch.
#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "alloc_guard.hpp"
#include "dataset_state.hpp"
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

// Turns a selection into the chunks or the byte range it covers, and fetches and places chunk
// data. resolve_selection produces one entry per dimension, from which the overlap and
// contiguous-range code work with row-major strides. Chunk records come from the slots shared
// through the dataset or, failing that, from the chunk index, and are checked against the file
// before they are remembered. cached_chunk then decodes the chunk of one record through the file's
// chunk cache, and copy_chunk_region lays it into a whole-dataset buffer. The checked add and
// multiply helpers report overflow as an error instead of wrapping.
Result<std::uint64_t> checked_usize_add(std::uint64_t a, std::uint64_t b, std::string_view label) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::unexpected(capacity_error(label));
  return r;
}

Result<std::uint64_t> checked_usize_mul(std::uint64_t a, std::uint64_t b, std::string_view label) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::unexpected(capacity_error(label));
  return r;
}

// An empty list gives 1, so a chunk without dimensions counts as one element.
Result<std::uint64_t> checked_usize_product(std::span<const std::uint64_t> values, std::string_view label) {
  std::uint64_t acc = 1;
  for (auto v : values) {
    if (__builtin_mul_overflow(acc, v, &acc)) return std::unexpected(capacity_error(label));
  }
  return acc;
}

// Works from the innermost dimension outwards, each stride being the one after it times that
// dimension's extent: {4, 5, 6} gives {30, 6, 1}. The outermost extent is not multiplied in, so
// success here does not mean that the total element count fits 64 bits.
Result<std::vector<std::uint64_t>> row_major_strides(std::span<const std::uint64_t> shape, std::string_view label) {
  std::vector<std::uint64_t> s(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) {
    TESSOR_ASSIGN_OR_RETURN(auto v, checked_usize_mul(s[i], shape[i], label));
    s[i - 1] = v;
  }
  return s;
}

// Checks a selection against the shape and clips it. Every dimension gets an entry in `axes`,
// while `shape` leaves out those picked by a single index, so the two can differ in length.
Result<ResolvedSelection> resolve_selection(const SliceInfo& sel, const std::vector<std::uint64_t>& shape) {
  if (sel.size() != shape.size()) {
    return std::unexpected(
        invalid_data(fmt::format("slice has {} dimensions but dataset has {}", sel.size(), shape.size())));
  }
  ResolvedSelection r;
  r.element_count = 1;
  for (std::size_t i = 0; i < sel.size(); ++i) {
    const std::uint64_t d = shape[i];
    const auto& e = sel[i];
    if (e.kind == SliceInfoElem::Kind::Index) {
      if (e.index >= d) return std::unexpected(slice_out_of_bounds(i, e.index, d));
      // An index becomes a range of one element, so later code needs no separate case for it.
      r.axes.push_back({e.index, e.index + 1, 1, 1});
      continue;
    }
    if (e.step == 0) return std::unexpected(invalid_data("slice step cannot be 0"));
    // A start equal to the extent is allowed and selects nothing; only one past it is an error. An
    // end past the extent is clipped instead.
    if (e.start > d) return std::unexpected(slice_out_of_bounds(i, e.start, d));
    const std::uint64_t end = std::min(e.end, d);
    // Counts the start and each further step before the end: 1 to 8 by 3 gives (8 - 1 - 1) / 3 + 1
    // = 3, for elements 1, 4 and 7. Testing end > start first keeps the unsigned subtraction from
    // wrapping.
    const std::uint64_t count = end > e.start ? (end - e.start - 1) / e.step + 1 : 0;
    r.axes.push_back({e.start, end, e.step, count});
    r.shape.push_back(count);
    TESSOR_ASSIGN_OR_RETURN(auto n, checked_usize_mul(r.element_count, count, "slice result element count"));
    r.element_count = n;
  }
  return r;
}

// Keeps a 1 for each dimension picked by an index, unlike the `shape` of the resolved selection,
// which drops it. Its rank is therefore that of the dataset.
std::vector<std::uint64_t> selection_result_shape(const ResolvedSelection& s) {
  std::vector<std::uint64_t> out;
  for (const auto& a : s.axes) out.push_back(a.count);
  return out;
}

bool selection_is_unit_stride(const ResolvedSelection& s) {
  for (const auto& a : s.axes) {
    if (a.step != 1) return false;
  }
  return true;
}

Result<std::uint64_t> selected_chunk_count(std::span<const std::uint64_t> first, std::span<const std::uint64_t> last) {
  std::uint64_t acc = 1;
  for (std::size_t i = 0; i < std::min(first.size(), last.size()); ++i) {
    // First and last chunk are both included, so 2 to 4 counts 3. An axis whose last lies below
    // its first counts as 1.
    const std::uint64_t span = last[i] >= first[i] ? last[i] - first[i] + 1 : 1;
    TESSOR_ASSIGN_OR_RETURN(auto v, checked_usize_mul(acc, span, "selected chunk count"));
    acc = v;
  }
  return acc;
}

Result<std::uint64_t> full_chunk_count(std::span<const std::uint64_t> shape, std::span<const std::uint64_t> chunk) {
  std::uint64_t acc = 1;
  for (std::size_t i = 0; i < std::min(shape.size(), chunk.size()); ++i) {
    if (chunk[i] == 0) return std::unexpected(invalid_data("chunk dimension is zero"));
    // Rounds up without adding to the extent, which could overflow: 10 elements in chunks of 4
    // give 10 / 4 + 1 = 3. An extent of 0 gives no chunks and makes the whole count 0.
    const std::uint64_t n = shape[i] / chunk[i] + (shape[i] % chunk[i] != 0 ? 1 : 0);
    TESSOR_ASSIGN_OR_RETURN(auto v, checked_usize_mul(acc, n, "full dataset chunk count"));
    acc = v;
  }
  return acc;
}

// Intersects one chunk with the selection, axis by axis. For origin 4, chunk size 4, extent 10 and
// selection 5 to 9, lo is 5 and hi is min(10, 8, 9) = 8: 3 elements, from offset 1 in the chunk to
// offset 0 in the result. The step is not looked at, so the offsets count elements of the selected
// range as if its step were 1.
ChunkOverlap chunk_overlap(std::span<const std::uint64_t> origin, std::span<const std::uint64_t> chunk_dims,
                           std::span<const std::uint64_t> shape, std::uint64_t rank, const ResolvedSelection& sel) {
  ChunkOverlap ov;
  for (std::uint64_t i = 0; i < rank; ++i) {
    const std::uint64_t o = origin[i];
    const std::uint64_t s = sel.axes[i].start;
    const std::uint64_t e = sel.axes[i].end;
    const std::uint64_t lo = std::max(o, s);
    std::uint64_t chunk_end = 0;
    // A chunk end past 64 bits is held at the largest value, which leaves the extent or the
    // selection end to decide the limit.
    if (__builtin_add_overflow(o, chunk_dims[i], &chunk_end)) chunk_end = ~std::uint64_t{0};
    const std::uint64_t hi = std::min({shape[i], chunk_end, e});
    // One axis without overlap means the chunk has nothing to give, so the offsets gathered for
    // earlier axes are dropped and an empty result is returned.
    if (hi <= lo) return {};
    ov.count.push_back(hi - lo);
    ov.chunk_offset.push_back(lo - o);
    ov.result_offset.push_back(lo - s);
  }
  return ov;
}

namespace {

// The end is computed with an overflow check, so a start near the 64-bit limit cannot wrap round
// and appear to fit.
bool fits(std::uint64_t start, std::uint64_t len, std::uint64_t size) {
  std::uint64_t end = 0;
  return !__builtin_add_overflow(start, len, &end) && end <= size;
}

}  // namespace

// Copies the part of a chunk that lies inside the dataset, one run along the last dimension at a
// time. Source offsets follow the chunk's full dimensions and destination offsets the dataset's,
// so both sets of strides are needed.
void copy_chunk_region(std::span<const std::uint8_t> chunk, std::span<std::uint8_t> dest, const ChunkCopyPlan& p) {
  const std::size_t r = p.shape.size();
  const std::uint64_t z = p.element_size;
  if (r == 0) {
    const std::uint64_t n = std::min<std::uint64_t>({z, chunk.size(), dest.size()});
    if (n) std::memcpy(dest.data(), chunk.data(), n);
    return;
  }
  std::vector<std::uint64_t> x(r);
  for (std::size_t i = 0; i < r; ++i) {
    // The number of elements to copy on each axis, cut at the dataset's edge: a chunk of 4 at
    // origin 8 in an extent of 10 gives 2. Comparing first keeps the subtraction from wrapping,
    // and a chunk wholly outside on one axis copies nothing.
    x[i] = p.origin[i] >= p.shape[i] ? 0 : std::min(p.chunk_dims[i], p.shape[i] - p.origin[i]);
    if (x[i] == 0) return;
  }
  const std::uint64_t run = x[r - 1] * z;
  const std::uint64_t base = linear_element_index(p.origin, p.dest_strides);
  if (r == 1) {
    const std::uint64_t n = std::min<std::uint64_t>(run, chunk.size());
    if (fits(z * base, n, dest.size())) std::memcpy(dest.data() + z * base, chunk.data(), n);
    return;
  }
  // `q` counts through the outer dimensions. With chunks {4, 4} in shape {5, 6} and origin {0, 4},
  // x is {4, 2}: four runs of 2 elements, the second read from chunk element 4 and written 6
  // elements past `base`.
  std::vector<std::uint64_t> q(r - 1, 0);
  while (true) {
    std::uint64_t d = base;
    std::uint64_t s = 0;
    for (std::size_t j = 0; j + 1 < r; ++j) {
      d += q[j] * p.dest_strides[j];
      s += q[j] * p.source_strides[j];
    }
    // A run that would pass the end of either buffer is skipped, leaving the destination bytes as
    // they were.
    if (fits(z * d, run, dest.size()) && fits(z * s, run, chunk.size())) {
      std::memcpy(dest.data() + z * d, chunk.data() + z * s, run);
    }
    std::size_t k = r - 1;
    // Advances the innermost outer dimension and carries into the next one when it is used up.
    // When k reaches 0, all have wrapped and the copy is complete.
    while (k > 0) {
      if (++q[k - 1] < x[k - 1]) break;
      q[k - 1] = 0;
      --k;
    }
    if (k == 0) return;
  }
}

// Finds the byte offset and length of a selection that lies in one unbroken run. An empty result
// is not an error; it says that this selection is not recognised as one run. An error means an
// overflow or a range past the storage.
Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> contiguous_selection_range(
    std::span<const std::uint64_t> shape, std::span<const std::uint64_t> strides, const ResolvedSelection& sel,
    std::uint64_t z, std::uint64_t storage_size) {
  using Out = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  if (sel.axes.size() != shape.size()) return Out{};
  for (const auto& a : sel.axes) {
    if (a.step != 1) return Out{};
  }
  const std::size_t n = shape.size();
  auto whole = [&](std::size_t i) {
    return sel.axes[i].start == 0 && sel.axes[i].count == shape[i] && sel.axes[i].end == shape[i];
  };
  std::size_t k = n;
  // One run needs single elements on the leading axes, then at most one partial range, then whole
  // axes. `k` becomes the first axis that has to be whole, and stays n when every axis is a single
  // element. For shape {4, 5, 6} and selection [2, 1..3, all], axis 0 is passed, axis 1 is the
  // partial range, and k is 2.
  for (std::size_t i = 0; i < n; ++i) {
    const bool passed = sel.axes[i].count == 1 && !(whole(i) && shape[i] == 1);
    if (passed) continue;
    k = whole(i) ? i : i + 1;
    break;
  }
  for (std::size_t i = k; i < n; ++i) {
    if (!whole(i)) return Out{};
  }
  std::uint64_t start = 0;
  // Continuing that example with strides {30, 6, 1} and 4-byte elements, start is 2 * 30 + 1 * 6 =
  // 66, so the range begins at byte 264 and holds 12 * 4 = 48 bytes.
  for (std::size_t i = 0; i < n; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto t,
                            checked_usize_mul(sel.axes[i].start, strides[i], "contiguous selection start offset"));
    TESSOR_ASSIGN_OR_RETURN(auto s2, checked_usize_add(start, t, "contiguous selection start offset"));
    start = s2;
  }
  TESSOR_ASSIGN_OR_RETURN(auto off, checked_usize_mul(start, z, "contiguous selection byte offset"));
  TESSOR_ASSIGN_OR_RETURN(auto len, checked_usize_mul(z, sel.element_count, "contiguous selection byte length"));
  TESSOR_ASSIGN_OR_RETURN(auto end, checked_usize_add(off, len, "contiguous selection byte end"));
  if (end > storage_size) {
    return std::unexpected(invalid_data(fmt::format(
        "contiguous selection byte range {}..{} exceeds dataset storage length {}", off, end, storage_size)));
  }
  return Out{std::pair{off, len}};
}

namespace {

std::optional<std::uint64_t> unlimited_axis_of(const Hdf5Dataset& d) {
  if (!d.max_shape) return std::nullopt;
  for (std::size_t i = 0; i < d.max_shape->size(); ++i) {
    // All bits set marks a dimension without an upper limit. The first such axis is returned, and
    // only the extensible array reader is given it.
    if ((*d.max_shape)[i] == ~std::uint64_t{0}) return i;
  }
  return std::nullopt;
}

Result<std::vector<ChunkRecord>> read_chunk_index_records(const Hdf5Dataset& d, std::uint64_t address,
                                                          const std::vector<std::uint64_t>& chunk_dims,
                                                          const std::optional<ChunkIndex>& index,
                                                          const ChunkRecordRequest& req) {
  const auto& f = *d.file;
  const std::uint8_t o = f.size_of_offsets();
  const std::uint8_t l = f.size_of_lengths();
  const std::uint64_t rank = req.rank;
  const auto grid_dims = chunk_index_grid_dims(req.shape, d.max_shape);
  // A layout without an index description keeps its chunks in a version-1 B-tree.
  if (!index) {
    TESSOR_ASSIGN_OR_RETURN(auto entries, walk_btree_v1(*f.storage, address, o, l, rank, chunk_dims, req.range));
    std::vector<ChunkRecord> out;
    out.reserve(entries.size());
    // A key names the first element of its chunk; one off the chunk grid, or
    // a second key of one chunk, would place a chunk over its neighbours or
    // leave one unread.
    std::set<std::vector<std::uint64_t>> named;
    for (auto& e : entries) {
      if (!e.key.is_chunk) return std::unexpected(invalid_data("expected raw data key in chunk B-tree"));
      if (e.key.offsets.size() < rank)
        return std::unexpected(invalid_data("chunk B-tree key has fewer offsets than the dataset rank"));
      ChunkRecord r;
      // Keys can hold more offsets than the dataset has dimensions; only the first `rank` place
      // the chunk.
      r.offsets.assign(e.key.offsets.begin(), e.key.offsets.begin() + static_cast<std::ptrdiff_t>(rank));
      for (std::uint64_t k = 0; k < rank && k < chunk_dims.size(); ++k) {
        // With chunks of {4, 4}, offsets {4, 8} are on the grid, while {4, 6} are refused because
        // 6 % 4 is 2.
        if (chunk_dims[k] != 0 && r.offsets[k] % chunk_dims[k] != 0) {
          return std::unexpected(invalid_data(fmt::format(
              "chunk B-tree key at offsets [{}] lies off the chunk grid of [{}]", fmt::join(r.offsets, ", "),
              fmt::join(
                  chunk_dims.begin(),
                  chunk_dims.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(rank, chunk_dims.size())),
                  ", "))));
        }
      }
      if (!named.insert(r.offsets).second) {
        return std::unexpected(invalid_data(
            fmt::format("chunk B-tree names the chunk at offsets [{}] twice", fmt::join(r.offsets, ", "))));
      }
      r.address = e.child;
      r.size = e.key.chunk_size;
      r.filter_mask = e.key.filter_mask;
      out.push_back(std::move(r));
    }
    return out;
  }
  return std::visit(
      [&](const auto& ix) -> Result<std::vector<ChunkRecord>> {
        using V = std::decay_t<decltype(ix)>;
        if constexpr (std::is_same_v<V, SingleChunkIndex>) {
          // With a single chunk there is no index to read: the address is that of the chunk
          // itself, and its origin is 0 on every axis.
          return std::vector<ChunkRecord>{
              ChunkRecord{std::vector<std::uint64_t>(rank, 0), address, ix.filtered_size, ix.filter_mask}};
        } else if constexpr (std::is_same_v<V, ImplicitIndex>) {
          return implicit_chunk_records(address, rank, req.shape, grid_dims, chunk_dims, req.element_size,
                                        f.storage->len(), req.range);
        } else if constexpr (std::is_same_v<V, FixedArrayIndex>) {
          return fixed_array_chunk_records(*f.storage, address, o, l, req.shape, grid_dims, chunk_dims, req.range);
        } else if constexpr (std::is_same_v<V, ExtensibleArrayIndex>) {
          return read_extensible_array_index_block(*f.storage, address, o, l, req.shape, grid_dims, chunk_dims,
                                                   unlimited_axis_of(d), req.range);
        } else {
          return btree_v2_chunk_records(*f.storage, address, o, l, rank, chunk_dims, req.range);
        }
      },
      *index);
}

// Whether a chunk reaches past the current dimensions on some axis.
bool partial_edge_chunk(const ChunkRecord& r, const std::vector<std::uint64_t>& chunk_dims,
                        const std::vector<std::uint64_t>& shape) {
  const std::size_t n = std::min({r.offsets.size(), chunk_dims.size(), shape.size()});
  for (std::size_t k = 0; k < n; ++k) {
    // The offset is compared first so that the subtraction cannot wrap. In an extent of 10 with
    // chunks of 4, the chunk at 8 is partial because 4 > 10 - 8, and the one at 4 is not.
    if (r.offsets[k] >= shape[k] || chunk_dims[k] > shape[k] - r.offsets[k]) return true;
  }
  return false;
}

// The records of the chunk index. A layout that stores its partial edge
// chunks unfiltered gives those chunks a filter mask with every filter
// skipped, so that they are read without the pipeline, as they were
// written; whether a chunk is partial is judged by the current dimensions.
Result<std::vector<ChunkRecord>> read_chunk_index(const Hdf5Dataset& d, std::uint64_t address,
                                                  const std::vector<std::uint64_t>& chunk_dims,
                                                  const std::optional<ChunkIndex>& index,
                                                  const ChunkRecordRequest& req) {
  TESSOR_ASSIGN_OR_RETURN(auto records, read_chunk_index_records(d, address, chunk_dims, index, req));
  const auto* layout = std::get_if<ChunkedLayout>(&d.layout);
  if (layout && layout->unfiltered_edge_chunks) {
    for (auto& r : records) {
      if (partial_edge_chunk(r, chunk_dims, req.shape)) r.filter_mask = ~std::uint32_t{0};
    }
  }
  return records;
}

}  // namespace

namespace {

// The most bytes the filters of `d` can make of `stored` bytes, when every
// filter applied is one whose growth is bounded (deflate, at most 1032
// bytes per byte; shuffle and Fletcher-32, none); none otherwise.
std::optional<std::uint64_t> filtered_chunk_bound(const Hdf5Dataset& d, std::uint32_t filter_mask,
                                                  std::uint64_t stored) {
  constexpr std::uint64_t kDeflateGrowth = 1032;
  std::uint64_t bound = stored;
  const auto& filters = d.filter_pipeline->filters;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    // A set mask bit means the filter was skipped for this chunk, so it adds no growth.
    if (i < 32 && (filter_mask >> i) & 1u) continue;
    switch (filters[i].id) {
      case 1:
        // The limit leaves enough room for the multiplication below, including the 8 added bytes,
        // to stay within 64 bits. Past it no bound is given, and the caller accepts the chunk
        // without one.
        if (bound > std::numeric_limits<std::uint64_t>::max() / (2 * kDeflateGrowth)) return std::nullopt;
        // 500 stored bytes give (500 + 8) * 1032 = 524256, so a chunk said to hold 1048576 bytes
        // cannot come from them.
        bound = (bound + 8) * kDeflateGrowth;
        break;
      case 2:
      case 3:
        break;
      default:
        return std::nullopt;
    }
  }
  return bound;
}

// Every chunk a read will fetch must lie inside the file and hold its
// nominal bytes: exactly, without filters; within what the filters can
// make of it, with bounded filters (such a chunk is decoded here, so the
// text is that of reading it). Checked when the records are read, before
// any result is allocated for them: a small file cannot claim a large
// dataset it does not store.
Status check_chunks_stored(const Hdf5Dataset& d, const std::vector<ChunkRecord>& records,
                           const std::vector<std::uint64_t>& chunk_dims) {
  TESSOR_ASSIGN_OR_RETURN(auto elements, checked_usize_product(chunk_dims, "chunk element count"));
  const std::uint64_t element_size = dataset_element_size(d);
  TESSOR_ASSIGN_OR_RETURN(auto nominal, checked_usize_mul(elements, element_size, "chunk byte size"));
  const bool unfiltered = !d.filter_pipeline || d.filter_pipeline->filters.empty();
  for (const auto& r : records) {
    // A record size of 0 stands for the nominal size, as in cached_chunk.
    const std::uint64_t stored = r.size != 0 ? r.size : nominal;
    TESSOR_TRY(d.file->storage->check_range(r.address, stored));
    if (unfiltered && stored != nominal) {
      return std::unexpected(invalid_data(fmt::format("decoded chunk has {} bytes, expected {}", stored, nominal)));
    }
    if (unfiltered) continue;
    const auto bound = filtered_chunk_bound(d, r.filter_mask, stored);
    // A chunk that could reach its nominal size, or has no known bound, passes here without being
    // decoded; cached_chunk checks its exact size when it is read.
    if (!bound || *bound >= nominal) continue;
    TESSOR_ASSIGN_OR_RETURN(auto view, d.file->storage->read_range(r.address, stored));
    TESSOR_ASSIGN_OR_RETURN(auto decoded,
                            apply_filter_pipeline(storage_bytes(view), d.filter_pipeline->filters, r.filter_mask,
                                                  element_size, d.filter_registry.get(), nominal));
    return std::unexpected(
        invalid_data(fmt::format("decoded chunk has {} bytes, expected {}", decoded.size(), nominal)));
  }
  return {};
}

}  // namespace

// Returns the records a request needs, from the dataset's shared slots when they are there and
// otherwise from the chunk index. An error returns before anything is stored, so a failed read is
// tried again next time.
Result<std::vector<ChunkRecord>> selected_chunk_records(const Hdf5Dataset& d, std::uint64_t address,
                                                        const std::vector<std::uint32_t>& stored_chunk_dims,
                                                        const std::optional<ChunkIndex>& index,
                                                        const ChunkRecordRequest& req) {
  if (stored_chunk_dims.size() < req.rank || req.shape.size() < req.rank) {
    return std::unexpected(invalid_data("chunked layout has fewer chunk dimensions than the dataset"));
  }
  std::vector<std::uint64_t> chunk_dims;
  // Keeps only the first `rank` dimensions and refuses zero, since the code that follows divides
  // by these sizes.
  for (std::uint64_t i = 0; i < req.rank; ++i) {
    if (stored_chunk_dims[i] == 0) return std::unexpected(invalid_data("chunk dimension is zero"));
    chunk_dims.push_back(stored_chunk_dims[i]);
  }
  if (req.range) {
    std::lock_guard lock(d.chunk_record_memo->mutex);
    auto& entries = d.chunk_record_memo->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // Matching on the chunk range and the index address is enough because the memo belongs to
      // one dataset. A hit moves to the front, which keeps the least recently used entry at the
      // back.
      if (it->first == req.range->first && it->last == req.range->last && it->index_address == address) {
        entries.splice(entries.begin(), entries, it);
        return *entries.front().records;
      }
    }
  } else {
    // Requests without a range share one slot, which holds the records of the whole dataset.
    std::lock_guard lock(d.all_chunk_records->mutex);
    if (d.all_chunk_records->records) return *d.all_chunk_records->records;
  }
  // The index is read with no lock held, so threads asking for different ranges do not wait on
  // each other's file reads. Two threads may then read the same records, which the code below
  // allows for.
  TESSOR_ASSIGN_OR_RETURN(auto records, read_chunk_index(d, address, chunk_dims, index, req));
  TESSOR_TRY(check_chunks_stored(d, records, chunk_dims));
  auto shared = std::make_shared<const std::vector<ChunkRecord>>(records);
  if (req.range) {
    std::lock_guard lock(d.chunk_record_memo->mutex);
    auto& entries = d.chunk_record_memo->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // Another thread may have added the same range since the lookup; removing its entry keeps
      // one entry per range and index address.
      if (it->first == req.range->first && it->last == req.range->last && it->index_address == address) {
        entries.erase(it);
        break;
      }
    }
    // At 32 entries, the least recently used one makes room before the new one goes in front.
    if (entries.size() >= ChunkRecordMemo::kCapacity) entries.pop_back();
    entries.push_front({req.range->first, req.range->last, address, shared});
  } else {
    std::lock_guard lock(d.all_chunk_records->mutex);
    if (!d.all_chunk_records->records) d.all_chunk_records->records = shared;
  }
  return records;
}

// Gets the decoded bytes of one chunk by way of the file's chunk cache. `chunk_dims` must hold the
// dataset's dimensions only, without a trailing element size, because their product times
// `element_size` is the size demanded of the result.
Result<std::shared_ptr<const Bytes>> cached_chunk(const Hdf5Dataset& d, const ChunkRecord& record,
                                                  std::uint64_t index_address,
                                                  const std::vector<std::uint64_t>& chunk_dims,
                                                  std::uint64_t element_size) {
  // The cache belongs to the file and serves its datasets together. The index address tells apart
  // chunks of different datasets that have the same offsets.
  ChunkCacheKey key{record.offsets, index_address};
  auto load = [&]() -> Result<Bytes> {
    TESSOR_ASSIGN_OR_RETURN(auto elements, checked_usize_product(chunk_dims, "chunk element count"));
    TESSOR_ASSIGN_OR_RETURN(auto nominal, checked_usize_mul(elements, element_size, "chunk byte size"));
    // The decoded size is held against the allocation limit before the stored bytes are read:
    // chunks of {4, 5} with 8-byte elements need 160 bytes.
    TESSOR_TRY(check_allocation(d.file, nominal, "decoded chunk"));
    const std::uint64_t stored = record.size != 0 ? record.size : nominal;
    TESSOR_ASSIGN_OR_RETURN(auto view, d.file->storage->read_range(record.address, stored));
    auto bytes = storage_bytes(view);
    Bytes decoded;
    if (!d.filter_pipeline || d.filter_pipeline->filters.empty()) {
      decoded.assign(bytes.begin(), bytes.end());
    } else {
      TESSOR_ASSIGN_OR_RETURN(auto out, apply_filter_pipeline(bytes, d.filter_pipeline->filters, record.filter_mask,
                                                              element_size, d.filter_registry.get(), nominal));
      decoded = std::move(out);
    }
    // Copying computes its offsets from the full chunk dimensions, so a chunk of any other size is
    // refused here and not handed on.
    if (decoded.size() != nominal) {
      return std::unexpected(
          invalid_data(fmt::format("decoded chunk has {} bytes, expected {}", decoded.size(), nominal)));
    }
    return decoded;
  };
  return chunk_cache_get_or_load(*d.chunk_cache, std::move(key), load);
}

}  // namespace layra
