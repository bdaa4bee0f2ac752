// Box reads: find the chunks (or shards and their inner chunks) that a box
// touches, fetch and decode them in parallel, and copy each intersection
// into the row-major result. Every task writes a disjoint part of the
// result, so the values never depend on the pool's width.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "chunk_decode.hpp"
#include "par/pool.hpp"
#include "zarr/array.hpp"

namespace zarr {
namespace {

// The largest box one read may produce.
constexpr std::uint64_t kBoxByteLimit = std::uint64_t{1} << 34;
// A stored chunk may be larger than its content (incompressible data plus
// headers), never this much larger.
std::uint64_t stored_chunk_cap(std::uint64_t nbytes) { return nbytes * 2 + (64u << 10); }

// Built on the first read that brings no pool of its own and shared by all later ones; C++ makes
// the initialization of a local static safe against concurrent first calls.
par::Pool& process_pool() {
  static par::Pool pool(0, "zarr-");
  return pool;
}

// The destination of one read, shared by every task. It owns neither the ranges nor the output
// buffer, so both must outlive the tasks.
struct Box {
  // Half-open and in array coordinates, one per dimension.
  std::span<const Range> ranges;
  std::vector<std::uint64_t> stride;  // result strides in elements
  std::size_t es = 1;
  std::byte* out = nullptr;
};

// Visits every run of the intersection of region [origin, origin + shape)
// and the box, along the last dimension: fn(source element offset in the
// region, result element offset, run length).
template <class Fn>
void for_each_run(const Box& box, const std::vector<std::uint64_t>& origin, const std::vector<std::uint64_t>& shape,
                  Fn&& fn) {
  // An array without dimensions holds one element, and the index arithmetic below needs a last
  // dimension, so this case is handled apart.
  const std::size_t n = shape.size();
  if (n == 0) {
    fn(0, 0, 1);
    return;
  }
  std::vector<std::uint64_t> lo(n), hi(n), src_stride(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    lo[i] = std::max(origin[i], box.ranges[i].start);
    hi[i] = std::min(origin[i] + shape[i], box.ranges[i].end);
    // An empty overlap on one axis makes the whole intersection empty, and it would also make the
    // run length below wrap around.
    if (lo[i] >= hi[i]) return;
  }
  // Row-major strides of the full region, not of the intersection, since the source holds the
  // whole chunk. A 4 by 4 region has strides 4 and 1.
  for (std::size_t i = n; i-- > 1;) src_stride[i - 1] = src_stride[i] * shape[i];
  std::vector<std::uint64_t> idx(lo);
  const std::uint64_t run = hi[n - 1] - lo[n - 1];
  // Take a 4 by 4 region at (4, 4) and a box of rows [2, 7) and columns [3, 9), whose strides are
  // 6 and 1. The overlap is rows 4 to 6 and columns 4 to 7, so fn receives (0, 13, 4), (4, 19, 4)
  // and (8, 25, 4).
  while (true) {
    std::uint64_t src = 0, dst = 0;
    for (std::size_t i = 0; i < n; ++i) {
      src += (idx[i] - origin[i]) * src_stride[i];
      dst += (idx[i] - box.ranges[i].start) * box.stride[i];
    }
    fn(src, dst, run);
    // Counts up like an odometer over all axes but the last, which each run already covers. With
    // one dimension d is 0 at once and the loop ends after a single run.
    std::size_t d = n - 1;
    while (true) {
      if (d == 0) return;
      --d;
      if (++idx[d] < hi[d]) break;
      idx[d] = lo[d];
    }
  }
}

// Expects src to hold the complete decoded region in row-major order, even where the box needs
// only a corner of it. Offsets and lengths arrive in elements and are scaled to bytes here.
void copy_into(const Box& box, const std::vector<std::uint64_t>& origin, const std::vector<std::uint64_t>& shape,
               const std::byte* src) {
  for_each_run(box, origin, shape, [&](std::uint64_t s, std::uint64_t d, std::uint64_t run) {
    std::memcpy(box.out + d * box.es, src + s * box.es, run * box.es);
  });
}

// Gives every storage and decoding error the key of the chunk it belongs to, as the parallel tasks
// return only the error itself.
ZarrError chunk_failure(const std::string& key, const std::string& reason) {
  return read_error("chunk " + key + ": " + reason);
}

// The part of the box that an absent chunk (or inner chunk) covers: the
// fill value, or a refusal when the array defines none.
std::expected<void, ZarrError> fill_absent(const Box& box, const std::vector<std::uint64_t>& origin,
                                           const std::vector<std::uint64_t>& shape, const ArrayMetadata& m,
                                           const std::string& key) {
  if (!m.fill) {
    return std::unexpected(read_error("chunk " + key +
                                      " is not in the store and the array defines no fill_value, so its elements "
                                      "have no value; an array of " +
                                      std::string(element_name(m.data_type.type)) +
                                      " has no value that marks one missing"));
  }
  // Holds one encoded element, of which box.es bytes are copied for each position of a run. The
  // pattern can be wider than a byte, so a plain memset would not do.
  const Bytes& fill = *m.fill;
  for_each_run(box, origin, shape, [&](std::uint64_t, std::uint64_t d, std::uint64_t run) {
    for (std::uint64_t k = 0; k < run; ++k) std::memcpy(box.out + (d + k) * box.es, fill.data(), box.es);
  });
  return {};
}

// The chunks of `chunk` extents that the box touches: grid coordinates from
// `first` to `last` (both included) on every axis, visited by their
// row-major number. Nothing is listed, so a fine chunk grid costs no memory.
struct ChunkGrid {
  // Coordinates in the chunk grid, not element positions. Without dimensions both stay empty and
  // count stays 1, which stands for the single chunk of such an array.
  std::vector<std::uint64_t> first, last;
  std::uint64_t count = 1;
  // Splits k into mixed-radix digits, last axis first. With first (1, 2) and last (2, 4) the
  // extents are 2 and 3, so k = 4 gives 4 % 3 = 1 and then 1 % 2 = 1, which is chunk (2, 3).
  // Expects k below count.
  [[nodiscard]] std::vector<std::uint64_t> at(std::uint64_t k) const {
    std::vector<std::uint64_t> c(first.size());
    for (std::size_t i = first.size(); i-- > 0;) {
      const std::uint64_t extent = last[i] - first[i] + 1;
      c[i] = first[i] + k % extent;
      k /= extent;
    }
    return c;
  }
};

// A box holds at least one element; its chunk count never exceeds its
// element count.
ChunkGrid touched(std::span<const Range> ranges, const std::vector<std::uint64_t>& chunk) {
  ChunkGrid g;
  const std::size_t n = chunk.size();
  g.first.resize(n);
  g.last.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    g.first[i] = ranges[i].start / chunk[i];
    // The end is exclusive, so the last element is one before it: range [5, 10) with chunks of 5
    // touches only chunk 1, where dividing 10 would add chunk 2. An empty range ending at 0 would
    // wrap around, which is why read_box returns early for empty boxes.
    g.last[i] = (ranges[i].end - 1) / chunk[i];
    g.count *= g.last[i] - g.first[i] + 1;
  }
  return g;
}

std::vector<std::uint64_t> origin_of(const std::vector<std::uint64_t>& coords,
                                     const std::vector<std::uint64_t>& chunk) {
  std::vector<std::uint64_t> o(coords.size());
  for (std::size_t i = 0; i < coords.size(); ++i) o[i] = coords[i] * chunk[i];
  return o;
}

// Multiplies without a check, relying on the size limits that the metadata parsers enforce on
// chunks, inner chunks and shard indexes. An empty shape gives 1.
std::uint64_t elements_of(const std::vector<std::uint64_t>& shape) {
  std::uint64_t n = 1;
  for (auto e : shape) n *= e;
  return n;
}

// Runs one task per touched chunk: fetch, decode, copy the overlap. Grid chunks do not overlap, so
// the tasks write to the shared buffer without a lock.
std::expected<void, ZarrError> read_plain(const Array& a, const Box& box, par::Pool& pool) {
  const auto& m = a.meta;
  const ChunkGrid chunks = touched(box.ranges, m.chunk_shape);
  const std::uint64_t nbytes = elements_of(m.chunk_shape) * box.es;
  // Without byte codecs the stored size is exactly nbytes, so the fetch gets a tight limit;
  // otherwise it gets the looser cap, for example 2,065,536 bytes for a chunk of 1,000,000.
  const bool raw = m.codecs.bytes_codecs.empty();
  return pool.try_for_each_index<ZarrError>(chunks.count, [&](std::size_t i) -> std::expected<void, ZarrError> {
    const auto coords = chunks.at(i);
    const auto origin = origin_of(coords, m.chunk_shape);
    const std::string key = chunk_key(a, coords);
    auto got = a.store->get(key, raw ? nbytes : stored_chunk_cap(nbytes));
    if (!got) return std::unexpected(chunk_failure(key, got.error().message()));
    // The outer result tells failure from success, the inner optional tells whether the chunk
    // exists. A missing chunk is normal and takes the fill value.
    if (!*got) return fill_absent(box, origin, m.chunk_shape, m, key);
    auto decoded = detail::decode_chunk(m.codecs, m.data_type.type, m.chunk_shape, std::move(**got));
    if (!decoded) return std::unexpected(chunk_failure(key, decoded.error()));
    copy_into(box, origin, m.chunk_shape, decoded->data());
    return {};
  });
}

struct ShardIndex {
  // Starts as true so that a phase 1 task that finds no shard can simply return.
  bool absent = true;
  std::vector<std::uint64_t> entries;  // offset, nbytes per inner chunk
};

// Reads only the index and the needed inner chunks of each shard, never a whole shard. Inner
// chunks are numbered across the whole array, so their origins follow from origin_of without
// adding the shard's origin.
std::expected<void, ZarrError> read_sharded(const Array& a, const Box& box, par::Pool& pool) {
  const auto& m = a.meta;
  const ShardingLayout& layout = *m.codecs.sharding;
  const std::size_t n = m.shape.size();
  std::vector<std::uint64_t> per_shard(n);
  // Exact, because parse_sharding refuses inner extents that do not divide the shard.
  for (std::size_t i = 0; i < n; ++i) per_shard[i] = m.chunk_shape[i] / layout.inner_chunk_shape[i];
  const std::uint64_t inner_count = elements_of(per_shard);
  auto index_body = base::checked_mul<std::uint64_t>(inner_count, 16);
  if (!index_body) return std::unexpected(read_error("shard index size overflows"));
  // The index size follows from the layout alone, so it can be requested before anything is known
  // about the shard's own length.
  const std::uint64_t index_bytes = *index_body + (layout.index_crc32c ? 4 : 0);
  const ChunkGrid shards = touched(box.ranges, m.chunk_shape);
  const ChunkGrid box_inner = touched(box.ranges, layout.inner_chunk_shape);
  const std::uint64_t inner_nbytes = elements_of(layout.inner_chunk_shape) * box.es;
  // Shards are taken in batches, each read in two parallel phases (the
  // indexes, then the inner chunks), so that memory follows the batch and
  // the stored indexes, not the number of shards the box touches.
  constexpr std::uint64_t kShardBatch = 1024;
  for (std::uint64_t b0 = 0; b0 < shards.count; b0 += kShardBatch) {
    const std::uint64_t batch = std::min(kShardBatch, shards.count - b0);
    std::vector<ShardIndex> indexes(batch);
    auto phase1 = pool.try_for_each_index<ZarrError>(batch, [&](std::size_t s) -> std::expected<void, ZarrError> {
      const std::string key = chunk_key(a, shards.at(b0 + s));
      // An index at the end is asked for as a suffix, which needs no prior request for the shard's
      // size.
      auto got = layout.index_at_end ? a.store->get_suffix(key, index_bytes) : a.store->get_range(key, 0, index_bytes);
      if (!got) return std::unexpected(chunk_failure(key, got.error().message()));
      if (!*got) return {};
      Bytes& raw = **got;
      if (layout.index_crc32c) {
        // The checksum is verified and stripped by the ordinary chunk decoder, with the index
        // treated as a flat array of index_body bytes.
        CodecChain crc;
        crc.bytes_codecs = {BytesCodecKind::Crc32c};
        auto body = detail::decode_chunk(crc, ElementType::UInt8, {*index_body}, std::move(raw));
        if (!body) return std::unexpected(chunk_failure(key, "shard index: " + body.error()));
        raw = std::move(*body);
      }
      // Must follow the checksum, which covers the bytes as stored, and precede the copy into
      // 64-bit integers.
      if (layout.index_big_endian) detail::swap_elements(raw, 8);
      // Each task touches only its own slot, so the vector needs no lock.
      ShardIndex& idx = indexes[s];
      idx.absent = false;
      idx.entries.resize(2 * inner_count);
      std::memcpy(idx.entries.data(), raw.data(), raw.size());
      return {};
    });
    if (!phase1) return phase1;
    // The inner chunks of the box in each present shard of the batch, and
    // where each shard's run of tasks starts.
    std::vector<ChunkGrid> inner(batch);
    // Running totals that map a flat task number back to its shard. Counts of 4, 0 and 2 give 0,
    // 4, 4, 6.
    std::vector<std::uint64_t> starts(batch + 1, 0);
    for (std::uint64_t s = 0; s < batch; ++s) {
      const auto coords = shards.at(b0 + s);
      if (indexes[s].absent) {
        // The whole shard's share of the box is filled here, on the calling thread, between the
        // two parallel phases.
        TESSOR_TRY(fill_absent(box, origin_of(coords, m.chunk_shape), m.chunk_shape, m, chunk_key(a, coords)));
        // The default count is 1, which would schedule a task for a shard that has no index.
        inner[s].count = 0;
      } else {
        ChunkGrid& g = inner[s];
        g.first.resize(n);
        g.last.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
          // Limits the box's inner chunks to those of this shard. With 4 per shard, shard 2 owns 8
          // to 11; if the box touches 5 to 9, then 8 and 9 remain. The range is never empty,
          // because the box touches the shard.
          g.first[i] = std::max(box_inner.first[i], coords[i] * per_shard[i]);
          g.last[i] = std::min(box_inner.last[i], coords[i] * per_shard[i] + per_shard[i] - 1);
          g.count *= g.last[i] - g.first[i] + 1;
        }
      }
      starts[s + 1] = starts[s] + inner[s].count;
    }
    auto phase2 =
        pool.try_for_each_index<ZarrError>(starts.back(), [&](std::size_t t) -> std::expected<void, ZarrError> {
          // Finds the last start not above t. With starts 0, 4, 4, 6, task 4 belongs to shard 2,
          // and the empty shard 1 is skipped.
          const auto s =
              static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), t) - starts.begin() - 1);
          const auto coords = inner[s].at(t - starts[s]);
          const std::string key = chunk_key(a, shards.at(b0 + s));
          std::uint64_t local = 0;
          // Row-major position inside the shard, which is the order of the index. With (2, 4) per
          // shard, inner chunk (3, 6) lies at (1, 2), so local is 1 * 4 + 2 = 6 and its entries
          // are 12 and 13.
          for (std::size_t i = 0; i < n; ++i) local = local * per_shard[i] + coords[i] % per_shard[i];
          const std::uint64_t offset = indexes[s].entries[2 * local];
          const std::uint64_t length = indexes[s].entries[2 * local + 1];
          const auto origin = origin_of(coords, layout.inner_chunk_shape);
          const std::string where = key + " inner chunk " + std::to_string(local);
          // All bits set in both numbers marks an inner chunk that was never written. This has to
          // come before the plausibility check, which would reject such values.
          if (offset == ~std::uint64_t{0} && length == ~std::uint64_t{0}) {
            return fill_absent(box, origin, layout.inner_chunk_shape, m, where);
          }
          // The index is stored data, so its numbers are checked before they decide how much is
          // fetched.
          if (!base::checked_add(offset, length) || length > stored_chunk_cap(inner_nbytes)) {
            return std::unexpected(chunk_failure(where, "shard index entry " + std::to_string(offset) + "+" +
                                                            std::to_string(length) + " is not plausible"));
          }
          auto got = a.store->get_range(key, offset, length);
          if (!got) return std::unexpected(chunk_failure(where, got.error().message()));
          // Phase 1 read this shard's index, so its absence now is an error and must not be
          // covered up with fill values.
          if (!*got) return std::unexpected(chunk_failure(where, "the shard disappeared while it was read"));
          auto decoded =
              detail::decode_chunk(layout.inner, m.data_type.type, layout.inner_chunk_shape, std::move(**got));
          if (!decoded) return std::unexpected(chunk_failure(where, decoded.error()));
          copy_into(box, origin, layout.inner_chunk_shape, decoded->data());
          return {};
        });
    if (!phase2) return phase2;
  }
  return {};
}

}  // namespace

// Appends to the prefix as it stands, so any separator after it must already be there. The default
// style gives "c/1/2" for (1, 2) and just "c" without dimensions; the v2 style gives "1.2" or "1"
// followed by further numbers, and "0" without dimensions, where the key would otherwise be empty.
std::string chunk_key(const Array& array, std::span<const std::uint64_t> coords) {
  std::string key = array.key_prefix;
  const char sep = array.meta.separator;
  if (array.meta.key_style == ChunkKeyStyle::Default) {
    key += 'c';
    for (auto c : coords) {
      key += sep;
      key += std::to_string(c);
    }
    return key;
  }
  if (coords.empty()) return key + "0";
  for (std::size_t i = 0; i < coords.size(); ++i) {
    if (i > 0) key += sep;
    key += std::to_string(coords[i]);
  }
  return key;
}

// Checks the request in full before allocating, then hands the work to the plain or the sharded
// reader. The result is packed in row-major order with the shape of the box. A null pool selects
// the process-wide one.
std::expected<Bytes, ZarrError> read_box(const Array& array, std::span<const Range> ranges, ElementType want,
                                         par::Pool* pool) {
  const auto& m = array.meta;
  // Elements are never converted, so the caller has to name the type that is stored.
  if (want != m.data_type.type) {
    return std::unexpected(read_error("the box read asks for " + std::string(element_name(want)) +
                                      " elements, the array holds " + std::string(element_name(m.data_type.type))));
  }
  if (ranges.size() != m.shape.size()) {
    return std::unexpected(read_error("the box has " + std::to_string(ranges.size()) + " ranges for an array of " +
                                      std::to_string(m.shape.size()) + " dimensions"));
  }
  const std::size_t es = element_size(m.data_type.type);
  std::vector<std::uint64_t> box_shape(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // Both comparisons are needed: the first keeps the subtraction below from wrapping, the second
    // keeps the box inside the array.
    if (ranges[i].start > ranges[i].end || ranges[i].end > m.shape[i]) {
      return std::unexpected(read_error("range [" + std::to_string(ranges[i].start) + ", " +
                                        std::to_string(ranges[i].end) + ") of dimension " + std::to_string(i) +
                                        " lies outside the array's length " + std::to_string(m.shape[i])));
    }
    box_shape[i] = ranges[i].end - ranges[i].start;
  }
  auto count = base::checked_product<std::uint64_t>(box_shape);
  auto bytes = count ? base::checked_mul<std::uint64_t>(*count, es) : std::nullopt;
  if (!bytes || *bytes > kBoxByteLimit) {
    return std::unexpected(
        read_error("the box is larger than the reader's limit of " + std::to_string(kBoxByteLimit) + " bytes"));
  }
  Bytes out(static_cast<std::size_t>(*bytes));
  // An empty box is a valid request, and it has to stop here because touched requires at least one
  // element.
  if (*count == 0) return out;
  Box box;
  box.ranges = ranges;
  box.es = es;
  box.out = out.data();
  box.stride.assign(ranges.size(), 1);
  // Strides of the packed result, last dimension fastest: a 5 by 6 by 2 box gets 12, 2 and 1.
  for (std::size_t i = ranges.size(); i-- > 1;) box.stride[i - 1] = box.stride[i] * box_shape[i];
  par::Pool& p = pool ? *pool : process_pool();
  TESSOR_TRY(m.codecs.sharding ? read_sharded(array, box, p) : read_plain(array, box, p));
  return out;
}

}  // namespace zarr
