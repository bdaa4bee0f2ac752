// Typed reads: whole datasets and hyperslab selections into n-dimensional
// arrays of one element type, over compact, contiguous and chunked storage.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "alloc_guard.hpp"
#include "dataset_state.hpp"
#include "element_types.hpp"
#include "layra/internal/format.hpp"
#include "par/pool.hpp"
#include "base/result.hpp"
#include "typed_read_common.hpp"

namespace layra {

namespace {

// Whether `shape` holds exactly `count` values; the failure says why not.
Status check_array_shape(const std::vector<std::uint64_t>& shape, std::size_t count, const char* prefix) {
  std::uint64_t n = 1;
  bool overflow = false;
  for (auto x : shape) overflow = overflow || __builtin_mul_overflow(n, x, &n);
  if (overflow || n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(invalid_data(std::string(prefix) + "shape element count exceeds the platform's size range"));
  }
  if (n != count) {
    return std::unexpected(invalid_data(
        fmt::format("{}shape {} holds {} elements but {} values were given", prefix, fmt::join(shape, "x"), n, count)));
  }
  return {};
}

template <class T>
Result<base::NdArray<T>> build_array(const std::vector<std::uint64_t>& shape, std::vector<T> values,
                                     const char* prefix) {
  std::vector<std::size_t> s(shape.begin(), shape.end());
  TESSOR_TRY(check_array_shape(shape, values.size(), prefix));
  auto a = base::NdArray<T>::from(std::move(s), std::move(values));
  if (!a) return std::unexpected(invalid_data(std::string(prefix) + "shape does not match the values"));
  return std::move(*a);
}

std::span<std::uint8_t> as_bytes_of(auto& vec) {
  return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(vec.data()), vec.size() * sizeof(vec[0]));
}

// What a strided selection picks on one axis of a block: `count`
// coordinates, the first at `coord` in the block and at `index` in the
// result, each next one `step` further on in the block and one further on
// in the result. A run describes a selection of any length in four numbers.
struct AxisRun {
  std::uint64_t coord = 0;
  std::uint64_t index = 0;
  std::uint64_t step = 1;
  std::uint64_t count = 0;
};

// Copies the picked elements of one block one at a time.
void copy_picked_elements(std::span<const AxisRun> runs, std::span<const std::uint8_t> block,
                          std::span<const std::uint64_t> block_strides, std::span<std::uint8_t> result,
                          std::span<const std::uint64_t> result_strides, std::uint64_t z) {
  const std::size_t n = runs.size();
  std::uint64_t combos = 1;
  for (const auto& run : runs) {
    if (run.count == 0) return;
    combos *= run.count;
  }
  std::vector<std::uint64_t> c(n, 0);
  for (std::uint64_t k = 0; k < combos; ++k) {
    std::uint64_t b = 0;
    std::uint64_t r = 0;
    for (std::size_t d = 0; d < n; ++d) {
      b += (runs[d].coord + c[d] * runs[d].step) * block_strides[d];
      r += (runs[d].index + c[d]) * result_strides[d];
    }
    const std::uint64_t t = r * z;
    const std::uint64_t s = b * z;
    if (range_fits(t, z, result.size()) && range_fits(s, z, block.size()))
      std::memcpy(result.data() + t, block.data() + s, z);
    for (std::size_t d = n; d-- > 0;) {
      if (++c[d] < runs[d].count) break;
      c[d] = 0;
    }
  }
}

Result<std::vector<std::uint64_t>> result_strides_of(const std::vector<std::uint64_t>& x, const char* label) {
  std::vector<std::uint64_t> s(x.size(), 1);
  for (std::size_t k = x.size(); k-- > 1;) {
    TESSOR_ASSIGN_OR_RETURN(auto v, checked_usize_mul(s[k], x[k], label));
    s[k - 1] = v;
  }
  return s;
}

// The steps of a typed read that depend on the element type, behind one
// interface: the storage walks of the whole and sliced reads are the same
// for every type and are compiled once, and they hand the bytes they find
// to the result, which decodes them into its own element type.
class TypedResult {
 public:
  TypedResult(std::size_t size, bool floating) : size(size), floating(floating) {}
  TypedResult(const TypedResult&) = delete;
  TypedResult& operator=(const TypedResult&) = delete;
  virtual ~TypedResult() = default;
  // The n stored elements of `bytes`, shaped `shape`, as the result.
  virtual void decode(const Hdf5Dataset& d, std::span<const std::uint8_t> bytes, std::uint64_t n,
                      const std::vector<std::uint64_t>& shape) = 0;
  // n elements of the fill value, shaped `shape`, as the result.
  virtual void fill(const Hdf5Dataset& d, std::uint64_t n, const std::vector<std::uint64_t>& shape) = 0;
  // Every element of the dataset decoded from `bytes` (decode_whole_dataset),
  // or the dataset's fill value in each (fill_whole_dataset), as the result.
  virtual void decode_whole(const Hdf5Dataset& d, std::span<const std::uint8_t> bytes) = 0;
  virtual void fill_whole(const Hdf5Dataset& d) = 0;
  // Room for n elements (zeroed) that the read places stored bytes into
  // when the dataset holds the element type natively.
  virtual std::span<std::uint8_t> native_values(std::uint64_t n) = 0;
  // The placed elements, shaped `shape`, as the result.
  virtual void finish_native(const std::vector<std::uint64_t>& shape, const char* prefix) = 0;
  [[nodiscard]] bool native(const Hdf5Dataset& d) const { return native_form(d, size, floating); }

  const std::size_t size;  // of one element of the result
  const bool floating;
};

template <class T>
class TypedResultOf final : public TypedResult {
 public:
  TypedResultOf() : TypedResult(sizeof(T), std::is_floating_point_v<T>) {}
  void decode(const Hdf5Dataset& d, std::span<const std::uint8_t> bytes, std::uint64_t n,
              const std::vector<std::uint64_t>& shape) override {
    result = decode_typed_elements<T>(d, bytes, n, shape);
  }
  void fill(const Hdf5Dataset& d, std::uint64_t n, const std::vector<std::uint64_t>& shape) override {
    result = fill_typed_array<T>(d, n, shape);
  }
  void decode_whole(const Hdf5Dataset& d, std::span<const std::uint8_t> bytes) override {
    result = decode_whole_dataset<T>(d, bytes);
  }
  void fill_whole(const Hdf5Dataset& d) override { result = fill_whole_dataset<T>(d); }
  std::span<std::uint8_t> native_values(std::uint64_t n) override {
    values = std::vector<T>(n);
    return as_bytes_of(values);
  }
  void finish_native(const std::vector<std::uint64_t>& shape, const char* prefix) override {
    result = build_array<T>(shape, std::move(values), prefix);
  }
  // What the read returns: the result, or the read's own failure.
  Result<base::NdArray<T>> take(Status read) {
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(result);
  }

 private:
  std::vector<T> values;
  Result<base::NdArray<T>> result = std::unexpected(Hdf5Error{});
};

// Runs task(i) for every chunk, on several threads when the dataset is large
// enough to pay for them: contiguous runs of chunks, one run per task, so
// memory in flight is one chunk per thread; never more threads than the
// file's decode_threads (0: every usable CPU). A thread stops at its first
// failure; the failure returned is the first in chunk order, the one a
// serial read would return.
Status decode_chunks_in_parallel(std::size_t count, std::uint64_t total_bytes, std::size_t limit,
                                 const std::function<Status(std::size_t)>& task) {
  constexpr std::uint64_t kParallelBytes = std::uint64_t{4} << 20;
  const std::size_t usable = limit == 0 ? par::available_parallelism() : limit;
  const std::size_t threads = total_bytes < kParallelBytes ? 1 : std::min<std::size_t>(usable, count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) TESSOR_TRY(task(i));
    return {};
  }
  std::vector<std::optional<Hdf5Error>> errors(count);
  // The runs go to a pool rather than threads of their own, so that a
  // process-wide thread ceiling also holds the decode.
  const std::size_t base = count / threads, extra = count % threads;
  par::Pool pool(threads);
  pool.for_each_index(threads, [&](std::size_t k) {
    const std::size_t begin = k * base + std::min(k, extra);
    const std::size_t end = begin + base + (k < extra ? 1 : 0);
    for (std::size_t i = begin; i < end; ++i) {
      auto r = task(i);
      if (!r) {
        errors[i] = std::move(r.error());
        return;
      }
    }
  });
  for (auto& err : errors) {
    if (err) return std::unexpected(std::move(*err));
  }
  return {};
}

Status read_typed_dataset_inner(const Hdf5Dataset& d, TypedResult& out) {
  const std::uint64_t count = dataspace_element_count(d);
  TESSOR_TRY(check_typed_read(d, count, out.size, "dataset buffer"));
  auto decode_whole = [&](std::span<const std::uint8_t> bytes) -> Status {
    out.decode_whole(d, bytes);
    return {};
  };
  auto fill_whole = [&]() -> Status {
    out.fill_whole(d);
    return {};
  };
  if (const auto* c = std::get_if<CompactLayout>(&d.layout)) return decode_whole(c->data);
  const std::uint8_t o = d.file->size_of_offsets();
  const std::uint64_t e = dataset_element_size(d);
  if (const auto* c = std::get_if<ContiguousLayout>(&d.layout)) {
    TESSOR_ASSIGN_OR_RETURN(auto written, contiguous_storage_written(d, *c));
    if (!written) return fill_whole();
    TESSOR_ASSIGN_OR_RETURN(auto b, checked_usize_mul(dataspace_element_count(d), e, "dataset size in bytes"));
    if (c->size < b) {
      return std::unexpected(
          invalid_data(fmt::format("contiguous storage holds {} bytes, the dataset needs {}", c->size, b)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto view, read_storage_range(d.file, c->address, b));
    return decode_whole(storage_bytes(view));
  }
  const auto& ch = std::get<ChunkedLayout>(d.layout);
  if (is_undefined_address(ch.address, o)) return fill_whole();
  const std::uint64_t rank = d.shape.size();
  if (ch.chunk_dims.size() < rank)
    return std::unexpected(invalid_data("chunked layout has fewer chunk dimensions than the dataset"));
  std::vector<std::uint64_t> cd(ch.chunk_dims.begin(), ch.chunk_dims.begin() + static_cast<std::ptrdiff_t>(rank));
  TESSOR_ASSIGN_OR_RETURN(auto ds, row_major_strides(d.shape, "dataset stride"));
  TESSOR_ASSIGN_OR_RETURN(auto cs, row_major_strides(cd, "chunk stride"));
  const std::uint64_t n = dataspace_element_count(d);
  TESSOR_ASSIGN_OR_RETURN(auto b, checked_usize_mul(n, e, "dataset size in bytes"));
  TESSOR_TRY(check_allocation(d.file, b, "dataset buffer"));
  TESSOR_ASSIGN_OR_RETURN(auto records, selected_chunk_records(d, ch.address, ch.chunk_dims, ch.index,
                                                               ChunkRecordRequest{d.shape, rank, e, std::nullopt}));
  TESSOR_ASSIGN_OR_RETURN(auto full, full_chunk_count(d.shape, cd));
  const bool complete = records.size() == full && records_distinct(records, d.shape);
  if (!complete) {
    Bytes buf = fill_value_buffer(d, b);
    for (const auto& r : records) {
      TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, cd, e));
      copy_chunk_region(*chunk, buf, ChunkCopyPlan{r.offsets, cd, d.shape, ds, cs, e});
    }
    return decode_whole(buf);
  }
  if (b <= kWholeDataLimit) {
    std::shared_ptr<const Bytes> cached;
    {
      std::lock_guard lock(d.whole_data->mutex);
      cached = d.whole_data->bytes;
    }
    if (cached) return decode_whole(*cached);
  }
  auto offer = [&](std::span<const std::uint8_t> bytes) {
    if (b > kWholeDataLimit) return;
    std::lock_guard lock(d.whole_data->mutex);
    if (!d.whole_data->bytes) d.whole_data->bytes = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  };
  // The chunks are distinct and cover the dataset, so each lands in its own
  // part of the buffer and they may be decoded side by side.
  auto place_all = [&](std::span<std::uint8_t> dest) {
    return decode_chunks_in_parallel(records.size(), b, d.file->decode_threads, [&](std::size_t i) -> Status {
      const auto& r = records[i];
      TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, cd, e));
      copy_chunk_region(*chunk, dest, ChunkCopyPlan{r.offsets, cd, d.shape, ds, cs, e});
      return {};
    });
  };
  if (out.native(d)) {
    TESSOR_TRY(checked_usize_mul(n, out.size, "typed dataset size in bytes"));
    auto bytes = out.native_values(n);
    TESSOR_TRY(place_all(bytes));
    offer(bytes);
    out.finish_native(d.shape, "array shape error: ");
    return {};
  }
  Bytes buf(b, 0);
  TESSOR_TRY(place_all(buf));
  offer(buf);
  return decode_whole(buf);
}

// Where the elements a selection picks lie in a whole dataset of
// `elements` values at `strides`: their flat indices, in result order, and
// the result's shape (the counts of the Slice axes).
struct CompactPicks {
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> flat;
};

Result<CompactPicks> compact_picks(const SliceInfo& sel, const ResolvedSelection& rs,
                                   const std::vector<std::size_t>& strides, std::size_t elements) {
  CompactPicks p;
  for (std::size_t i = 0; i < sel.size(); ++i) {
    if (sel[i].kind == SliceInfoElem::Kind::Slice) p.counts.push_back(rs.axes[i].count);
  }
  TESSOR_ASSIGN_OR_RETURN(auto n, checked_usize_product(p.counts, "slice result element count"));
  p.flat.reserve(n);
  std::vector<std::uint64_t> pos(p.counts.size(), 0);
  for (std::uint64_t k = 0; k < n; ++k) {
    std::uint64_t flat = 0;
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
    if (flat >= elements) return std::unexpected(invalid_data("slice source index lies outside the dataset"));
    p.flat.push_back(flat);
    for (std::size_t a = p.counts.size(); a-- > 0;) {
      if (++pos[a] < p.counts[a]) break;
      pos[a] = 0;
    }
  }
  return p;
}

template <class T>
Result<base::NdArray<T>> slice_compact(const Hdf5Dataset& d, const CompactLayout& c, const SliceInfo& sel,
                                       const ResolvedSelection& rs) {
  TESSOR_ASSIGN_OR_RETURN(auto full, decode_whole_dataset<T>(d, c.data));
  TESSOR_ASSIGN_OR_RETURN(auto picks, compact_picks(sel, rs, full.strides(), full.data.size()));
  std::vector<T> values;
  values.reserve(picks.flat.size());
  for (auto flat : picks.flat) values.push_back(full.data[flat]);
  return build_array<T>(picks.counts, std::move(values), "slice shape error: ");
}

Status slice_contiguous(const Hdf5Dataset& d, const ContiguousLayout& c, const ResolvedSelection& rs,
                        TypedResult& out) {
  const std::uint64_t n = rs.element_count;
  auto decode = [&](std::span<const std::uint8_t> bytes) -> Status {
    out.decode(d, bytes, n, rs.shape);
    return {};
  };
  TESSOR_ASSIGN_OR_RETURN(auto written, contiguous_storage_written(d, c));
  if (!written) {
    out.fill(d, n, rs.shape);
    return {};
  }
  const std::uint64_t e = dataset_element_size(d);
  TESSOR_ASSIGN_OR_RETURN(auto result_bytes, checked_usize_mul(n, e, "contiguous slice result size in bytes"));
  TESSOR_TRY(check_allocation(d.file, result_bytes, "slice result"));
  TESSOR_ASSIGN_OR_RETURN(auto ds, row_major_strides(d.shape, "contiguous dataset stride"));
  TESSOR_ASSIGN_OR_RETURN(auto needed, checked_usize_mul(dataspace_element_count(d), e, "dataset size in bytes"));
  if (c.size < needed) {
    return std::unexpected(
        invalid_data(fmt::format("contiguous storage holds {} bytes, the dataset needs {}", c.size, needed)));
  }
  TESSOR_ASSIGN_OR_RETURN(auto run, contiguous_selection_range(d.shape, ds, rs, e, c.size));
  if (run) {
    std::uint64_t at = 0;
    if (__builtin_add_overflow(c.address, run->first, &at)) {
      return std::unexpected(
          invalid_data(fmt::format("contiguous selection address {} + {} overflows", c.address, run->first)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto view, read_storage_range(d.file, at, run->second));
    return decode(storage_bytes(view));
  }
  // One read of the span from the first to the last selected element.
  const std::size_t rank = d.shape.size();
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  for (std::size_t k = 0; k < rank; ++k) {
    const auto& a = rs.axes[k];
    first += a.start * ds[k];
    last += (a.start + (a.count - 1) * a.step) * ds[k];
  }
  const std::uint64_t span_offset = first * e;
  const std::uint64_t span_len = (last - first + 1) * e;
  std::uint64_t span_at = 0;
  if (__builtin_add_overflow(c.address, span_offset, &span_at)) {
    return std::unexpected(
        invalid_data(fmt::format("contiguous selection address {} + {} overflows", c.address, span_offset)));
  }
  TESSOR_ASSIGN_OR_RETURN(auto view, read_storage_range(d.file, span_at, span_len));
  auto stretch = storage_bytes(view);
  const auto x = selection_result_shape(rs);
  TESSOR_ASSIGN_OR_RETURN(auto rstr, result_strides_of(x, "result stride"));
  if (!selection_is_unit_stride(rs)) {
    // The span is a block of the dataset's strides that starts at the first
    // selected element.
    Bytes buf = fill_value_buffer(d, result_bytes);
    std::vector<AxisRun> runs(rank);
    for (std::size_t k = 0; k < rank; ++k) runs[k] = AxisRun{0, 0, rs.axes[k].step, rs.axes[k].count};
    copy_picked_elements(runs, stretch, ds, buf, rstr, e);
    return decode(buf);
  }
  // Unit stride: the span is the block of the dataset's strides whose origin
  // is the first selected element; its overlap with the selection is copied
  // row by row.
  std::vector<std::uint64_t> origin(rank), extent(rank);
  for (std::size_t k = 0; k < rank; ++k) {
    origin[k] = rs.axes[k].start;
    extent[k] = d.shape[k] - rs.axes[k].start;
  }
  auto copy_rows = [&](std::span<std::uint8_t> dest, std::uint64_t z) -> Status {
    return copy_overlap_rows(origin, extent, d.shape, rs, stretch, ds, dest, rstr, z);
  };
  if (out.native(d)) {
    TESSOR_TRY(checked_usize_mul(n, out.size, "typed contiguous slice size in bytes"));
    TESSOR_TRY(copy_rows(out.native_values(n), out.size));
    out.finish_native(rs.shape, "contiguous slice shape error: ");
    return {};
  }
  Bytes buf(result_bytes, 0);
  TESSOR_TRY(copy_rows(buf, e));
  return decode(buf);
}

// What axis selection `a` picks of a chunk that starts at `origin` and
// spans `extent` coordinates of a dimension of `size`; none when it picks
// nothing there.
std::optional<AxisRun> chunk_axis_run(const AxisSelection& a, std::uint64_t origin, std::uint64_t extent,
                                      std::uint64_t size) {
  std::uint64_t chunk_end = 0;
  if (__builtin_add_overflow(origin, extent, &chunk_end)) chunk_end = ~std::uint64_t{0};
  const std::uint64_t end = std::min({chunk_end, size, a.end});
  // The first selected coordinate at or after the chunk's origin.
  std::uint64_t j = 0;
  if (origin > a.start) j = (origin - a.start) / a.step + ((origin - a.start) % a.step != 0 ? 1 : 0);
  std::uint64_t q = 0;
  if (j >= a.count || __builtin_mul_overflow(j, a.step, &q) || __builtin_add_overflow(q, a.start, &q) || q >= end)
    return std::nullopt;
  const std::uint64_t count = std::min((end - q - 1) / a.step + 1, a.count - j);
  return AxisRun{q - origin, j, a.step, count};
}

Status slice_chunked(const Hdf5Dataset& d, const ChunkedLayout& ch, const ResolvedSelection& rs, TypedResult& out) {
  const std::uint8_t o = d.file->size_of_offsets();
  const std::uint64_t n = rs.element_count;
  auto decode = [&](std::span<const std::uint8_t> bytes) -> Status {
    out.decode(d, bytes, n, rs.shape);
    return {};
  };
  if (is_undefined_address(ch.address, o)) {
    out.fill(d, n, rs.shape);
    return {};
  }
  const std::uint64_t e = dataset_element_size(d);
  const std::size_t rank = d.shape.size();
  if (ch.chunk_dims.size() < rank)
    return std::unexpected(invalid_data("chunked layout has fewer chunk dimensions than the dataset"));
  std::vector<std::uint64_t> c(ch.chunk_dims.begin(), ch.chunk_dims.begin() + static_cast<std::ptrdiff_t>(rank));
  for (auto x : c) {
    if (x == 0) return std::unexpected(invalid_data("chunk dimension is zero"));
  }
  ChunkRange range;
  for (std::size_t k = 0; k < rank; ++k) {
    range.first.push_back(rs.axes[k].start / c[k]);
    range.last.push_back((rs.axes[k].end - 1) / c[k]);
  }
  TESSOR_ASSIGN_OR_RETURN(auto records, selected_chunk_records(d, ch.address, ch.chunk_dims, ch.index,
                                                               ChunkRecordRequest{d.shape, rank, e, range}));
  TESSOR_ASSIGN_OR_RETURN(auto result_bytes, checked_usize_mul(n, e, "slice result size in bytes"));
  TESSOR_TRY(check_allocation(d.file, result_bytes, "slice result"));
  const auto x = selection_result_shape(rs);
  TESSOR_ASSIGN_OR_RETURN(auto rstr, result_strides_of(x, "result stride"));
  TESSOR_ASSIGN_OR_RETURN(auto cstr, result_strides_of(c, "chunk stride"));
  const bool unit = selection_is_unit_stride(rs);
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
      std::vector<AxisRun> runs(rank);
      bool empty = false;
      for (std::size_t k = 0; k < rank && !empty; ++k) {
        auto run = chunk_axis_run(rs.axes[k], r.offsets[k], c[k], d.shape[k]);
        empty = !run;
        if (run) runs[k] = *run;
      }
      if (empty) continue;
      TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, c, e));
      copy_picked_elements(runs, *chunk, cstr, buf, rstr, e);
    }
    return decode(buf);
  }
  if (out.native(d)) {
    TESSOR_TRY(checked_usize_mul(n, out.size, "typed slice result size in bytes"));
    auto bytes = out.native_values(n);
    for (const auto& r : records) {
      TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, c, out.size));
      TESSOR_TRY(copy_overlap_rows(r.offsets, c, d.shape, rs, *chunk, cstr, bytes, rstr, out.size));
    }
    out.finish_native(rs.shape, "array shape error: ");
    return {};
  }
  Bytes buf(result_bytes, 0);
  for (const auto& r : records) {
    TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, ch.address, c, e));
    TESSOR_TRY(copy_overlap_rows(r.offsets, c, d.shape, rs, *chunk, cstr, buf, rstr, e));
  }
  return decode(buf);
}

// The bytes of a selection's stored elements, checked under the name the
// read of its layout gives them, ahead of the bound on what the read may
// hold: a size past the platform's range is that layout's refusal. Storage
// never written (an undefined address, or a contiguous stretch of no bytes)
// is read as the fill value, so its refusal is the fill's; a compact layout
// is decoded whole.
Status check_slice_result_bytes(const Hdf5Dataset& d, std::uint64_t n) {
  std::string_view what;
  if (const auto* c = std::get_if<ContiguousLayout>(&d.layout)) {
    if (auto written = contiguous_storage_written(d, *c))
      what = *written ? "contiguous slice result size in bytes" : "fill result size in bytes";
  } else if (const auto* ch = std::get_if<ChunkedLayout>(&d.layout)) {
    what = is_undefined_address(ch->address, d.file->size_of_offsets()) ? "fill result size in bytes"
                                                                        : "slice result size in bytes";
  }
  if (what.empty()) return {};
  TESSOR_TRY(checked_usize_mul(n, dataset_element_size(d), what));
  return {};
}

}  // namespace

Status copy_overlap_rows(std::span<const std::uint64_t> origin, std::span<const std::uint64_t> extent,
                         std::span<const std::uint64_t> dims, const ResolvedSelection& sel,
                         std::span<const std::uint8_t> block, std::span<const std::uint64_t> block_strides,
                         std::span<std::uint8_t> result, std::span<const std::uint64_t> result_strides,
                         std::uint64_t z) {
  const std::size_t n = dims.size();
  if (n == 0) {
    const std::uint64_t c = std::min<std::uint64_t>({z, block.size(), result.size()});
    if (c) std::memcpy(result.data(), block.data(), c);
    return {};
  }
  const ChunkOverlap ov = chunk_overlap(origin, extent, dims, n, sel);
  if (ov.count.empty()) return {};
  TESSOR_ASSIGN_OR_RETURN(auto row, checked_usize_mul(ov.count[n - 1], z, "unit-stride slice row bytes"));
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
    if (range_fits(s, row, block.size()) && range_fits(t, row, result.size())) {
      std::memcpy(result.data() + t, block.data() + s, row);
    }
  };
  if (n == 1) {
    row_copy(b, r);
    return {};
  }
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
    for (std::size_t d = n - 1; d-- > 0;) {
      if (++q[d] < ov.count[d]) break;
      q[d] = 0;
    }
  }
  return {};
}

std::uint64_t linear_element_index(std::span<const std::uint64_t> coords, std::span<const std::uint64_t> strides) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < coords.size() && i < strides.size(); ++i) v += coords[i] * strides[i];
  return v;
}

namespace {

// Whether `stored` bytes hold n elements of s bytes.
Status check_stored_size(std::uint64_t stored, std::uint64_t n, std::uint64_t s) {
  TESSOR_ASSIGN_OR_RETURN(auto need, checked_usize_mul(n, s, "decoded element end offset"));
  if (stored < need) {
    return std::unexpected(
        invalid_data(fmt::format("stored data holds {} bytes, {} elements need {}", stored, n, need)));
  }
  return {};
}

}  // namespace

template <class T>
Result<base::NdArray<T>> decode_typed_elements(const Hdf5Dataset& d, std::span<const std::uint8_t> bytes,
                                               std::uint64_t n, const std::vector<std::uint64_t>& shape) {
  const std::uint64_t s = dataset_element_size(d);
  std::vector<T> values;
  if (n > 0) {
    TESSOR_ASSIGN_OR_RETURN(auto bytes_needed, checked_usize_mul(n, sizeof(T), "typed result size in bytes"));
    TESSOR_TRY(check_allocation(d.file, bytes_needed, "typed result"));
    if (auto fast = decode_element_slice<T>(bytes, d.datatype, n)) {
      values = std::move(*fast);
    } else {
      // The first element names a type mismatch precisely.
      TESSOR_ASSIGN_OR_RETURN(auto first,
                              decode_one_element<T>(bytes.size() >= s ? bytes.first(s) : bytes, d.datatype));
      (void)first;
      TESSOR_TRY(check_stored_size(bytes.size(), n, s));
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

template <class T>
Result<base::NdArray<T>> fill_typed_array(const Hdf5Dataset& d, std::uint64_t n,
                                          const std::vector<std::uint64_t>& shape) {
  TESSOR_ASSIGN_OR_RETURN(auto size, checked_usize_mul(n, dataset_element_size(d), "fill result size in bytes"));
  TESSOR_TRY(check_typed_read(d, n, sizeof(T), "fill result"));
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

template <class T>
Result<base::NdArray<T>> read_typed_dataset(const Hdf5Dataset& d) {
  Result<base::NdArray<T>> r = std::unexpected(Hdf5Error{});
  try {
    TypedResultOf<T> out;
    r = out.take(read_typed_dataset_inner(d, out));
  } catch (const std::bad_alloc&) {
    r = std::unexpected(invalid_data("result buffer cannot be allocated"));
  }
  if (!r) return std::unexpected(with_context(std::move(r.error()), d.path));
  return r;
}

template <class T>
Result<base::NdArray<T>> read_typed_slice(const Hdf5Dataset& d, const SliceInfo& selection) {
  try {
    TESSOR_TRY(check_element_size(d));
    TESSOR_ASSIGN_OR_RETURN(auto rs, resolve_selection(selection, d.shape));
    if (const auto* c = std::get_if<CompactLayout>(&d.layout)) return slice_compact<T>(d, *c, selection, rs);
    TESSOR_TRY(check_slice_result_bytes(d, rs.element_count));
    TESSOR_TRY(check_typed_read(d, rs.element_count, sizeof(T), "slice result"));
    if (rs.element_count == 0) return fill_typed_array<T>(d, 0, rs.shape);
    TypedResultOf<T> out;
    if (const auto* c = std::get_if<ContiguousLayout>(&d.layout)) return out.take(slice_contiguous(d, *c, rs, out));
    return out.take(slice_chunked(d, std::get<ChunkedLayout>(d.layout), rs, out));
  } catch (const std::bad_alloc&) {
    return std::unexpected(invalid_data("result buffer cannot be allocated"));
  }
}

#define LAYRA_INST(T)                                                                                           \
  template Result<base::NdArray<T>> decode_typed_elements<T>(const Hdf5Dataset&, std::span<const std::uint8_t>, \
                                                             std::uint64_t, const std::vector<std::uint64_t>&); \
  template Result<base::NdArray<T>> fill_typed_array<T>(const Hdf5Dataset&, std::uint64_t,                      \
                                                        const std::vector<std::uint64_t>&);                     \
  template Result<base::NdArray<T>> decode_whole_dataset<T>(const Hdf5Dataset&, std::span<const std::uint8_t>); \
  template Result<base::NdArray<T>> fill_whole_dataset<T>(const Hdf5Dataset&);                                  \
  template Result<base::NdArray<T>> read_typed_dataset<T>(const Hdf5Dataset&);                                  \
  template Result<base::NdArray<T>> read_typed_slice<T>(const Hdf5Dataset&, const SliceInfo&);
LAYRA_FOR_EACH_ELEMENT_TYPE(LAYRA_INST)
#undef LAYRA_INST

}  // namespace layra
