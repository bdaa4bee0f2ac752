// Banded typed reads: a chunked dataset handed to a sink as f64 bands, its
// chunks decoded on a pool straight into reused band buffers.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>

#include "alloc_guard.hpp"
#include "codec/codec.hpp"
#include "dataset_state.hpp"
#include "element_types.hpp"
#include "layra/internal/format.hpp"
#include "par/pool.hpp"
#include "base/result.hpp"
#include "base/threads/start_thread.hpp"
#include "typed_read_common.hpp"
namespace layra {

namespace {

// Copies one decoded chunk of little-endian T into a band of f64 values, row
// by row along the last axis; the parts of an edge chunk outside the band's
// shape are left out.
template <class T>
void copy_chunk_widened(std::span<const std::uint8_t> chunk, std::span<double> dest, const ChunkCopyPlan& p) {
  const std::size_t r = p.shape.size();
  if (r == 0) return;
  std::vector<std::uint64_t> x(r);
  for (std::size_t i = 0; i < r; ++i) {
    x[i] = p.origin[i] >= p.shape[i] ? 0 : std::min(p.chunk_dims[i], p.shape[i] - p.origin[i]);
    if (x[i] == 0) return;
  }
  const std::uint64_t run = x[r - 1];
  const std::uint64_t elements = chunk.size() / sizeof(T);
  const std::uint64_t base = linear_element_index(p.origin, p.dest_strides);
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
          std::memcpy(&v, src + k * sizeof(T), sizeof(T));
          out[k] = static_cast<double>(v);
        }
      }
    }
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

ChunkCoding chunk_coding_of(const Hdf5Dataset& d) {
  if (!d.filter_pipeline || d.filter_pipeline->filters.empty()) return ChunkCoding::Raw;
  if (d.filter_registry && !d.filter_registry->builtin_decoders) return ChunkCoding::Other;
  const auto& f = d.filter_pipeline->filters;
  if (f.size() == 1 && f[0].id == 1) return ChunkCoding::Deflate;
  if (f.size() == 2 && f[0].id == 2 && f[1].id == 1) return ChunkCoding::ShuffleDeflate;
  return ChunkCoding::Other;
}

constexpr std::uint64_t kHugePageBytes = std::uint64_t{2} << 20;

// Frees a block of working memory, as it was allocated.
struct BandBlockFree {
  bool huge = false;
  void operator()(std::byte* p) const {
    if (huge)
      ::operator delete (p, std::align_val_t{kHugePageBytes});
    else
      ::operator delete(p);
  }
};
using WorkBlock = std::unique_ptr<std::byte[], BandBlockFree>;

// A block of `size` bytes, on huge-page boundaries and asked to be backed by
// huge pages when `huge`: a fresh block then fills with a few page faults
// instead of one per 4 KiB page. Its contents start undefined. Nothing when
// it cannot be had.
std::optional<WorkBlock> allocate_block(std::uint64_t size, bool huge) {
  if (size == 0 || size > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  const auto n = static_cast<std::size_t>(size);
  try {
    void* p = huge ? ::operator new (n, std::align_val_t{kHugePageBytes}) : ::operator new(n);
    if (huge) (void)::madvise(p, n, MADV_HUGEPAGE);
    return WorkBlock(static_cast<std::byte*>(p), BandBlockFree{huge});
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The buffers one chunk decode works in, reused from chunk to chunk: two
// areas of the same size in one block, for the inflated bytes and the
// unshuffled elements. A block of a megabyte or more is a whole number of
// huge pages.
class ChunkScratch {
 public:
  // Makes both areas hold at least n bytes (n at most 2^40); false when the
  // memory cannot be had.
  bool fit(std::uint64_t n) {
    if (n <= area_) return true;
    constexpr std::uint64_t kHugeFrom = std::uint64_t{1} << 20;
    std::uint64_t total = 2 * n;
    const bool huge = total >= kHugeFrom;
    if (huge) total = (total + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    auto block = allocate_block(total, huge);
    if (!block) return false;
    block_ = std::move(*block);
    area_ = total / 2;
    return true;
  }
  [[nodiscard]] std::span<std::uint8_t> inflated(std::uint64_t n) const {
    return {reinterpret_cast<std::uint8_t*>(block_.get()), static_cast<std::size_t>(n)};
  }
  [[nodiscard]] std::span<std::uint8_t> unshuffled(std::uint64_t n) const {
    return {reinterpret_cast<std::uint8_t*>(block_.get() + area_), static_cast<std::size_t>(n)};
  }

 private:
  WorkBlock block_;
  std::uint64_t area_ = 0;
};

// The scratch buffers of one read: as many as chunks decode at once, reused
// across chunks and released with the read.
class ScratchPool {
 public:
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
  if (coding == ChunkCoding::Other || chunk_bytes == 0 || chunk_bytes > kScratchLimit) return false;
  if (coding != ChunkCoding::Raw && r.filter_mask != 0) return false;
  auto view = d.file->storage->read_range(r.address, r.size != 0 ? r.size : chunk_bytes);
  if (!view) return false;
  auto stored = storage_bytes(*view);
  if (coding == ChunkCoding::Raw) {
    if (stored.size() != chunk_bytes) return false;
    copy_chunk_widened<T>(stored, dest, plan);
    return true;
  }
  if (!scratch.fit(chunk_bytes)) return false;
  const auto decoded = scratch.inflated(chunk_bytes);
  if (!codec::zlib_inflate_exact(std::as_bytes(stored), std::as_writable_bytes(decoded))) return false;
  if (coding == ChunkCoding::Deflate || sizeof(T) == 1) {
    copy_chunk_widened<T>(decoded, dest, plan);
    return true;
  }
  const auto elements = scratch.unshuffled(chunk_bytes);
  unshuffle_planes<sizeof(T)>(decoded, elements);
  copy_chunk_widened<T>(elements, dest, plan);
  return true;
}

// The band buffers of one read, `slots` of `elements` values each, in one
// block. Large buffers start on huge-page boundaries and are backed by huge
// pages (allocate_block): filling one the first time then costs a few page
// faults, and the sink reads it (or the kernel copies it into a file) with
// few address translations. The contents start undefined: every value is
// written before it is read.
class BandBuffers {
 public:
  // False when the block cannot be had.
  bool allocate(std::size_t slots, std::uint64_t elements) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(elements, sizeof(double), &bytes)) return false;
    const std::uint64_t align = bytes >= kHugePageBytes ? kHugePageBytes : alignof(std::max_align_t);
    std::uint64_t stride = 0;
    std::uint64_t total = 0;
    if (__builtin_add_overflow(bytes, align - 1, &stride) ||
        __builtin_mul_overflow(stride / align * align, slots, &total) ||
        total > std::numeric_limits<std::size_t>::max() || total == 0)
      return false;
    stride = stride / align * align;
    auto block = allocate_block(total, align == kHugePageBytes);
    if (!block) return false;
    block_ = std::move(*block);
    stride_ = static_cast<std::size_t>(stride);
    elements_ = static_cast<std::size_t>(elements);
    return true;
  }
  [[nodiscard]] std::span<double> slot(std::size_t s) const {
    return {reinterpret_cast<double*>(block_.get() + s * stride_), elements_};
  }

 private:
  WorkBlock block_;
  std::size_t stride_ = 0;
  std::size_t elements_ = 0;
};

// The whole dataset read at once, converted (when there is a conversion)
// and handed over as one band.
template <class T>
Result<bool> whole_as_one_band(const Hdf5Dataset& d, const F64BandSink& sink, const F64RangeSink* convert) {
  // The typed values and their f64 copy are held at once.
  if (auto st = check_typed_read(d, dataspace_element_count(d), sizeof(T) + (std::is_same_v<T, double> ? 0 : 8),
                                 "whole-dataset band");
      !st)
    return std::unexpected(with_context(std::move(st.error()), d.path));
  TESSOR_ASSIGN_OR_RETURN(auto a, read_typed_dataset<T>(d));
  auto hand_over = [&](std::span<double> values) { return (!convert || (*convert)(0, values)) && sink(values); };
  if constexpr (std::is_same_v<T, double>) {
    return hand_over(std::span<double>(a.data));
  } else {
    std::vector<double> wide;
    try {
      wide.reserve(a.data.size());
      wide.insert(wide.end(), a.data.begin(), a.data.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(with_context(invalid_data("result buffer cannot be allocated"), d.path));
    }
    a.data = {};
    return hand_over(std::span<double>(wide));
  }
}

// The whole dataset read at once, widened into the target and handed over
// as one range.
template <class T>
Result<bool> whole_into_target(const Hdf5Dataset& d, const F64Target& target, const F64RangeSink& sink) {
  TESSOR_ASSIGN_OR_RETURN(auto a, read_typed_dataset<T>(d));
  auto dest = target(a.data.size());
  if (!dest || dest->size() != a.data.size()) return false;
  std::copy(a.data.begin(), a.data.end(), dest->begin());
  a.data = {};
  return sink(0, *dest);
}

// A failed whole read's error, when the whole read fails.
template <class T>
Status whole_read_status(const Hdf5Dataset& d) {
  auto whole = read_typed_dataset<T>(d);
  if (!whole) return std::unexpected(std::move(whole.error()));
  return {};
}

// The steps of a banded read that depend on the stored element type. The
// rest of the read, the same for every type, is compiled once and calls
// these once per chunk or once per read.
struct BandElementOps {
  std::size_t size = 0;
  bool floating = false;
  bool (*decode_direct)(const Hdf5Dataset&, const ChunkRecord&, ChunkCoding, std::uint64_t, ChunkScratch&,
                        std::span<double>, const ChunkCopyPlan&) = nullptr;
  void (*widen)(std::span<const std::uint8_t>, std::span<double>, const ChunkCopyPlan&) = nullptr;
  Result<bool> (*whole_as_one_band)(const Hdf5Dataset&, const F64BandSink&, const F64RangeSink*) = nullptr;
  Result<bool> (*whole_into_target)(const Hdf5Dataset&, const F64Target&, const F64RangeSink&) = nullptr;
  Status (*whole_read_status)(const Hdf5Dataset&) = nullptr;
};

template <class T>
constexpr BandElementOps kBandOps{sizeof(T),
                                  std::is_floating_point_v<T>,
                                  &decode_chunk_into_band<T>,
                                  &copy_chunk_widened<T>,
                                  &whole_as_one_band<T>,
                                  &whole_into_target<T>,
                                  &whole_read_status<T>};

// Where a banded read hands its values: to a band sink, through band
// buffers, in order (each group first converted in place by the range sink,
// when there is one, on the thread that finished it); or into a target
// whose finished ranges go to the range sink, in any order.
struct Delivery {
  const F64BandSink* bands = nullptr;
  const F64Target* target = nullptr;
  const F64RangeSink* ranges = nullptr;
  [[nodiscard]] bool placed() const { return target != nullptr; }
};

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
  std::uint64_t band_elements = 0;  // the largest band
};

std::optional<BandPlan> plan_bands(const Hdf5Dataset& d, const BandElementOps& ops, std::uint64_t min_band_bytes) {
  const auto* ch = std::get_if<ChunkedLayout>(&d.layout);
  if (!ch || d.shape.empty() || !native_form(d, ops.size, ops.floating)) return std::nullopt;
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
  if (!records || !full || records->size() < 2 || records->size() != *full || !records_distinct(*records, d.shape))
    return std::nullopt;
  p.records = std::move(*records);
  // The deepest band axis whose bands still hold min_band_bytes.
  std::size_t deepest = 0;
  while (deepest + 1 < rank && p.chunk_dims[deepest] == 1) ++deepest;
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
  if (!bands || *bands > p.records.size()) return std::nullopt;
  p.members.resize(static_cast<std::size_t>(*bands));
  for (std::size_t i = 0; i < p.records.size(); ++i) {
    const auto& offsets = p.records[i].offsets;
    std::uint64_t band = 0;
    for (std::size_t k = 0; k < rank; ++k) {
      if (offsets[k] % p.chunk_dims[k] != 0) return std::nullopt;  // not on the chunk grid
      if (k < a) band = band * d.shape[k] + offsets[k];
    }
    band = band * p.row_chunks + offsets[a] / p.chunk_dims[a];
    p.members[static_cast<std::size_t>(band)].push_back(i);
  }
  return p;
}

Result<bool> read_bands(const Hdf5Dataset& d, const BandElementOps& ops, const Delivery& delivery, std::size_t threads,
                        std::uint64_t min_band_bytes) {
  auto plan = plan_bands(d, ops, min_band_bytes);
  if (!plan) {
    return delivery.placed() ? ops.whole_into_target(d, *delivery.target, *delivery.ranges)
                             : ops.whole_as_one_band(d, *delivery.bands, delivery.ranges);
  }
  const BandPlan& p = *plan;
  const std::size_t rank = d.shape.size();
  const std::size_t a = p.axis;
  const std::size_t bands = p.members.size();
  const ChunkCoding coding = chunk_coding_of(d);
  const std::uint64_t total = dataspace_element_count(d);
  // Where band k starts in the row-major order (band `bands` ends it).
  auto band_start = [&](std::size_t k) -> std::uint64_t {
    if (k >= bands) return total;
    const std::uint64_t leading = k / p.row_chunks;
    const std::uint64_t row = (k % p.row_chunks) * p.chunk_dims[a];
    return (leading * d.shape[a] + row) * p.dataset_strides[a];
  };
  // Consecutive bands are contiguous too: the sink takes groups of them of
  // at least min_band_bytes where the bands are smaller.
  const std::uint64_t min_elements = std::max<std::uint64_t>(1, min_band_bytes / sizeof(double));
  const std::size_t per_group = static_cast<std::size_t>(std::min<std::uint64_t>(
      bands, p.band_elements >= min_elements ? 1 : (min_elements + p.band_elements - 1) / p.band_elements));
  const std::size_t groups = (bands + per_group - 1) / per_group;
  std::uint64_t group_elements = 0;
  for (std::size_t g = 0; g < groups; ++g)
    group_elements = std::max(group_elements, band_start((g + 1) * per_group) - band_start(g * per_group));
  // Small datasets are decoded on the calling thread, group after group.
  constexpr std::uint64_t kParallelBytes = std::uint64_t{4} << 20;
  // 0: every usable CPU, within the file's own decode-thread bound.
  if (threads == 0) {
    const std::size_t usable = d.file->decode_threads == 0 ? par::available_parallelism() : d.file->decode_threads;
    threads = p.total_bytes >= kParallelBytes ? usable : 1;
  }
  threads = std::min<std::size_t>(threads, p.records.size());
  // Groups in flight: enough for two chunks per thread, at least two, and no
  // more than 256 MiB beyond two groups.
  constexpr std::uint64_t kFlightBytes = std::uint64_t{256} << 20;
  std::size_t slots = 1;
  if (threads > 1) {
    const std::size_t chunks_per_group = std::max<std::size_t>(1, p.records.size() / groups);
    const std::uint64_t group_bytes = std::max<std::uint64_t>(1, group_elements * sizeof(double));
    slots = std::max<std::size_t>(2, (2 * threads + chunks_per_group - 1) / chunks_per_group);
    slots = std::min<std::size_t>(slots, std::max<std::uint64_t>(2, kFlightBytes / group_bytes));
    slots = std::min(slots, groups);
  }
  // The buffers are written in full before they are read: no zero fill.
  BandBuffers buffers;
  std::span<double> placed;
  if (delivery.placed()) {
    auto dest = (*delivery.target)(total);
    if (!dest || dest->size() != total) return false;
    placed = *dest;
  } else {
    std::uint64_t held = 0;
    if (__builtin_mul_overflow(group_elements, std::uint64_t{slots} * sizeof(double), &held) ||
        !check_allocation(d.file, held, "band buffers")) {
      return ops.whole_as_one_band(d, *delivery.bands, delivery.ranges);
    }
    if (!buffers.allocate(slots, group_elements)) return ops.whole_as_one_band(d, *delivery.bands, delivery.ranges);
  }
  auto group_span = [&](std::size_t g) {
    const std::uint64_t first = band_start(g * per_group);
    const std::uint64_t end = band_start((g + 1) * per_group);
    if (delivery.placed())
      return placed.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
    return buffers.slot(g % slots).first(static_cast<std::size_t>(end - first));
  };
  // Hands over group g once all its chunks are in: to the range sink (into
  // the target, or converting the band buffer), then to the band sink.
  auto convert = [&](std::size_t g) {
    return !delivery.ranges || (*delivery.ranges)(band_start(g * per_group), group_span(g));
  };
  auto deliver = [&](std::size_t g) {
    if (delivery.placed()) return convert(g);
    return (*delivery.bands)(group_span(g));
  };
  ScratchPool scratch_pool;
  // Decodes one chunk of band k into its group's buffer.
  auto decode = [&](std::size_t k, std::size_t record) -> Status {
    const ChunkRecord& r = p.records[record];
    const std::uint64_t first_row = (k % p.row_chunks) * p.chunk_dims[a];
    std::vector<std::uint64_t> band_shape = d.shape;
    std::vector<std::uint64_t> origin(r.offsets.begin(), r.offsets.begin() + static_cast<std::ptrdiff_t>(rank));
    for (std::size_t j = 0; j < a; ++j) {
      band_shape[j] = 1;
      origin[j] = 0;
    }
    band_shape[a] = std::min(p.chunk_dims[a], d.shape[a] - first_row);
    origin[a] -= first_row;
    const std::size_t g = k / per_group;
    const std::span<double> dest =
        group_span(g).subspan(static_cast<std::size_t>(band_start(k) - band_start(g * per_group)),
                              static_cast<std::size_t>(band_shape[a] * p.dataset_strides[a]));
    const ChunkCopyPlan plan{std::move(origin), p.chunk_dims,    std::move(band_shape),
                             p.dataset_strides, p.chunk_strides, p.element_size};
    auto scratch = scratch_pool.take();
    const bool direct = ops.decode_direct(d, r, coding, p.chunk_bytes, *scratch, dest, plan);
    scratch_pool.give(std::move(scratch));
    if (direct) return {};
    TESSOR_ASSIGN_OR_RETURN(auto chunk, cached_chunk(d, r, p.index_address, p.chunk_dims, p.element_size));
    ops.widen(*chunk, dest, plan);
    return {};
  };
  // A failed chunk is reported as the whole read reports the dataset, so
  // that the error does not depend on the order the chunks were decoded in.
  auto failed = [&](Hdf5Error chunk_error) -> Result<bool> {
    TESSOR_TRY(ops.whole_read_status(d));
    return std::unexpected(with_context(std::move(chunk_error), d.path));
  };
  auto guarded = [&](std::size_t k, std::size_t record) -> Status {
    try {
      return decode(k, record);
    } catch (const std::bad_alloc&) {
      return std::unexpected(invalid_data("decoded chunk cannot be allocated"));
    }
  };

  if (threads <= 1) {
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::size_t k = g * per_group; k < std::min(bands, (g + 1) * per_group); ++k) {
        for (std::size_t record : p.members[k]) {
          if (auto s = guarded(k, record); !s) return failed(std::move(s.error()));
        }
      }
      if (!delivery.placed() && !convert(g)) return false;
      if (!deliver(g)) return false;
    }
    return true;
  }

  // Workers of the pool take chunks in band order, never more than `slots`
  // groups ahead of the sink, which takes each group as soon as it is whole.
  std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (band, record)
  tasks.reserve(p.records.size());
  std::vector<std::size_t> pending(groups, 0);
  for (std::size_t k = 0; k < bands; ++k) {
    for (std::size_t record : p.members[k]) tasks.emplace_back(k, record);
    pending[k / per_group] += p.members[k].size();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t consumed = 0;
  bool stop = false;
  std::optional<Hdf5Error> error;
  std::atomic<std::size_t> next{0};
  if (delivery.placed()) {
    // Every thread decodes chunks in band order and hands over the group
    // whose last chunk it finished; nothing waits on a consumer.
    std::exception_ptr thrown;
    auto place = [&] {
      while (true) {
        const std::size_t t = next.fetch_add(1);
        if (t >= tasks.size()) return;
        const auto [k, record] = tasks[t];
        const std::size_t g = k / per_group;
        {
          std::lock_guard lock(mutex);
          if (stop) return;
        }
        auto s = guarded(k, record);
        bool last = false;
        {
          std::lock_guard lock(mutex);
          if (!s) {
            if (!error) error = std::move(s.error());
            stop = true;
            return;
          }
          last = --pending[g] == 0;
        }
        if (!last) continue;
        bool more = false;
        try {
          more = deliver(g);
        } catch (...) {
          std::lock_guard lock(mutex);
          if (!thrown) thrown = std::current_exception();
          more = false;
        }
        if (!more) {
          std::lock_guard lock(mutex);
          stop = true;
          return;
        }
      }
    };
    {
      par::Pool pool(threads);
      pool.for_each_index(threads, [&](std::size_t) { place(); });
    }
    if (thrown) std::rethrow_exception(thrown);
    if (error) return failed(std::move(*error));
    return !stop;
  }
  // A group is ready for the sink once its chunks are in and it has been
  // converted; a conversion that stops or throws ends the read.
  std::vector<char> ready(groups, 0);
  bool converted = true;
  std::exception_ptr thrown;
  // Decodes task t; the thread that finishes a group converts it. False
  // when the read is to stop.
  auto run_task = [&](std::size_t t) {
    const auto [k, record] = tasks[t];
    const std::size_t g = k / per_group;
    auto s = guarded(k, record);
    {
      std::lock_guard lock(mutex);
      if (!s) {
        if (!error) error = std::move(s.error());
        stop = true;
        changed.notify_all();
        return false;
      }
      if (--pending[g] != 0) return true;
    }
    bool ok = false;
    try {
      ok = convert(g);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!thrown) thrown = std::current_exception();
    }
    std::lock_guard lock(mutex);
    if (!ok) {
      converted = false;
      stop = true;
    } else {
      ready[g] = 1;
    }
    changed.notify_all();
    return ok;
  };
  auto work = [&] {
    while (true) {
      const std::size_t t = next.fetch_add(1);
      if (t >= tasks.size()) return;
      const std::size_t g = tasks[t].first / per_group;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || g < consumed + slots; });
        if (stop) return;
      }
      if (!run_task(t)) return;
    }
  };
  // The next task, taken for the sink's thread while it waits for group g,
  // when it is one of g's own. The sink's thread helps only the group it
  // waits for: a chunk of a later group would keep it decoding after g is
  // ready, and where the sink is the slower side (writing a file goes one
  // write at a time) that delay is never made up.
  auto take_waited_task = [&](std::size_t g) -> std::optional<std::size_t> {
    std::size_t t = next.load();
    while (t < tasks.size()) {
      if (tasks[t].first / per_group != g) return std::nullopt;
      if (next.compare_exchange_weak(t, t + 1)) return t;
    }
    return std::nullopt;
  };
  // The sink runs on the calling thread beside the decoders: one CPU of the
  // `threads` is its own, and it decodes too while it waits for a group.
  const std::size_t decoders = threads - 1;
  par::Pool pool(decoders);
  bool complete = true;
  {
    // Without a thread for the decoders, this thread decodes every group
    // itself as it waits for it.
    auto workers =
        base::start_thread<std::jthread>([&] { pool.for_each_index(decoders, [&](std::size_t) { work(); }); });
    for (std::size_t g = 0; g < groups; ++g) {
      // While group g is not ready, decode its chunks beside the workers.
      bool helping = true;
      while (helping) {
        {
          std::lock_guard lock(mutex);
          if (stop || ready[g] != 0) break;
        }
        const auto t = take_waited_task(g);
        helping = t && run_task(*t);
      }
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || ready[g] != 0; });
        if (stop) break;
      }
      bool more = false;
      try {
        more = deliver(g);
      } catch (...) {
        // Release the workers before the exception leaves.
        {
          std::lock_guard lock(mutex);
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
        consumed = g + 1;
      }
      changed.notify_all();
      if (!more) break;
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  if (error) return failed(std::move(*error));
  return complete && converted;
}

}  // namespace

template <class T>
Result<bool> read_typed_dataset_bands(const Hdf5Dataset& d, const F64BandSink& sink, std::size_t threads,
                                      std::uint64_t min_band_bytes) {
  try {
    return read_bands(d, kBandOps<T>, Delivery{.bands = &sink}, threads, min_band_bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(with_context(invalid_data("result buffer cannot be allocated"), d.path));
  }
}

template <class T>
Result<bool> read_typed_dataset_bands(const Hdf5Dataset& d, const F64RangeSink& convert, const F64BandSink& sink,
                                      std::size_t threads, std::uint64_t min_band_bytes) {
  try {
    return read_bands(d, kBandOps<T>, Delivery{.bands = &sink, .ranges = &convert}, threads, min_band_bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(with_context(invalid_data("result buffer cannot be allocated"), d.path));
  }
}

template <class T>
Result<bool> read_typed_dataset_placed(const Hdf5Dataset& d, const F64Target& target, const F64RangeSink& sink,
                                       std::size_t threads, std::uint64_t min_band_bytes) {
  try {
    return read_bands(d, kBandOps<T>, Delivery{.target = &target, .ranges = &sink}, threads, min_band_bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(with_context(invalid_data("result buffer cannot be allocated"), d.path));
  }
}

#define LAYRA_INST(T)                                                                                            \
  template Result<bool> read_typed_dataset_bands<T>(const Hdf5Dataset&, const F64BandSink&, std::size_t,         \
                                                    std::uint64_t);                                              \
  template Result<bool> read_typed_dataset_bands<T>(const Hdf5Dataset&, const F64RangeSink&, const F64BandSink&, \
                                                    std::size_t, std::uint64_t);                                 \
  template Result<bool> read_typed_dataset_placed<T>(const Hdf5Dataset&, const F64Target&, const F64RangeSink&,  \
                                                     std::size_t, std::uint64_t);
LAYRA_FOR_EACH_ELEMENT_TYPE(LAYRA_INST)
#undef LAYRA_INST

}  // namespace layra
