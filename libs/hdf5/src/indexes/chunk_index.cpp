// Chunk grids, the linear chunk index, the implicit index and the
// version-2 B-tree chunk index.
#include <fmt/format.h>

#include "array_common.hpp"
#include "base/result.hpp"
#include "format/checksum_check.hpp"

namespace layra {

// Chunks per axis, rounded up: extent 10 with chunk size 4 gives 3. Adding the remainder test to
// the quotient avoids the overflow that dims + c - 1 could cause. A zero extent, a zero chunk size
// or a missing chunk size gives 0.
std::vector<std::uint64_t> chunk_grid_counts(const std::vector<std::uint64_t>& dims,
                                             const std::vector<std::uint64_t>& chunk_dims) {
  std::vector<std::uint64_t> n(dims.size(), 0);
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const std::uint64_t c = i < chunk_dims.size() ? chunk_dims[i] : 0;
    n[i] = (c == 0 || dims[i] == 0) ? 0 : dims[i] / c + (dims[i] % c != 0 ? 1 : 0);
  }
  return n;
}

std::vector<std::uint64_t> chunk_index_offsets(const std::vector<std::uint64_t>& indices,
                                               const std::vector<std::uint64_t>& chunk_dims) {
  std::vector<std::uint64_t> o(indices.size(), 0);
  for (std::size_t i = 0; i < indices.size() && i < chunk_dims.size(); ++i) o[i] = indices[i] * chunk_dims[i];
  return o;
}

// Extents that fix the numbering of chunks. A finite maximum above the current extent replaces it,
// so 10 with maximum 100 gives 100; the all-ones value means unlimited and keeps 10. Maximums of
// another rank are ignored.
std::vector<std::uint64_t> chunk_index_grid_dims(const std::vector<std::uint64_t>& dims,
                                                 const std::optional<std::vector<std::uint64_t>>& max_dims) {
  std::vector<std::uint64_t> g = dims;
  if (!max_dims || max_dims->size() != dims.size()) return g;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const std::uint64_t m = (*max_dims)[i];
    if (m != ~std::uint64_t{0} && m > dims[i]) g[i] = m;
  }
  return g;
}

namespace detail {

// Lists the axes from slowest to fastest with their chunk counts. slowest_axis moves to the front:
// with three axes and axis 2 slowest, the order is 2, 0, 1. The front count is not a factor in
// linear_chunk_index, so that axis can grow without renumbering chunks.
IndexGrid make_index_grid(const std::vector<std::uint64_t>& grid_dims, const std::vector<std::uint64_t>& chunk_dims,
                          std::optional<std::uint64_t> slowest_axis) {
  IndexGrid g;
  const auto counts = chunk_grid_counts(grid_dims, chunk_dims);
  const std::uint64_t n = grid_dims.size();
  if (slowest_axis && *slowest_axis < n) g.order.push_back(*slowest_axis);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (slowest_axis && i == *slowest_axis) continue;
    g.order.push_back(i);
  }
  for (auto a : g.order) g.counts.push_back(counts[a]);
  return g;
}

// Row-major number of a chunk in grid order. With counts 3 and 4, coordinates (2, 1) give 2 * 4 +
// 1 = 9. coords are indexed by dataset axis, not by grid position, and overflow gives nullopt.
std::optional<std::uint64_t> linear_chunk_index(const IndexGrid& g, const std::vector<std::uint64_t>& coords) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < g.order.size(); ++k) {
    if (k > 0 && __builtin_mul_overflow(v, g.counts[k], &v)) return std::nullopt;
    if (__builtin_add_overflow(v, coords[g.order[k]], &v)) return std::nullopt;
  }
  return v;
}

// Inverse of linear_chunk_index: with counts 3 and 4, 9 gives 9 % 4 = 1 on the fast axis and 9 / 4
// = 2 on the slow one.
std::vector<std::uint64_t> chunk_coords_of(const IndexGrid& g, std::uint64_t v) {
  std::vector<std::uint64_t> c(g.order.size(), 0);
  for (std::size_t k = g.order.size(); k-- > 0;) {
    if (k == 0) {
      // The slowest axis takes the whole quotient, with no limit from its count. record_at drops
      // results beyond the extent.
      c[g.order[k]] = v;
      break;
    }
    const std::uint64_t n = g.counts[k];
    // An axis without chunks cannot be divided by; the coordinates found so far are returned.
    if (n == 0) return c;
    c[g.order[k]] = v % n;
    v /= n;
  }
  return c;
}

// Walks the inclusive box like an odometer, with the last dataset axis fastest. first (0, 1) and
// last (1, 2) give (0, 1), (0, 2), (1, 1), (1, 2). The range needs one entry per axis in both
// vectors, and the first coordinate is listed even if last lies below it.
std::vector<SelectedChunk> selected_chunk_list(const IndexGrid& g, const std::vector<std::uint64_t>& chunk_dims,
                                               const ChunkRange& range) {
  std::vector<SelectedChunk> out;
  const std::size_t n = g.order.size();
  if (n == 0) {
    // Rank 0 has a single chunk, number 0, with no offsets.
    out.push_back({0, {}, true});
    return out;
  }
  std::vector<std::uint64_t> cur = range.first;
  while (true) {
    SelectedChunk s;
    auto lin = linear_chunk_index(g, cur);
    // A number that does not fit in 64 bits is marked rather than dropped, so each caller decides:
    // implicit_chunk_records fails, the extensible array skips it.
    s.valid = lin.has_value();
    s.linear = lin.value_or(0);
    s.offsets = chunk_index_offsets(cur, chunk_dims);
    out.push_back(std::move(s));
    // Finds the fastest axis that can still advance; k reaches 0 once every axis is at its last
    // value.
    std::size_t k = n;
    while (k > 0 && cur[k - 1] >= range.last[k - 1]) --k;
    if (k == 0) break;
    ++cur[k - 1];
    // Axes faster than the one advanced start again at their first value.
    for (std::size_t j = k; j < n; ++j) cur[j] = range.first[j];
  }
  return out;
}

// Decodes one element of es bytes: an address, then for filtered chunks a chunk size and a
// four-byte filter mask.
Result<ChunkIndexEntry> read_array_entry(ByteReader& r, bool filtered, std::uint8_t o, std::uint8_t es,
                                         const char* size_error) {
  ChunkIndexEntry e;
  // A default-built entry stands for an absent element, so an entry read from bytes has to clear
  // the flag.
  e.placeholder = false;
  TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
  e.address = a;
  if (filtered) {
    // Keeps es - o - 4 below from wrapping. An element of 14 bytes with 8-byte addresses leaves 2
    // bytes for the chunk size.
    if (es < o || es - o < 4) return std::unexpected(invalid_data(size_error));
    // The writer sizes this field to the chunk size (1 to 8 bytes).
    TESSOR_ASSIGN_OR_RETURN(auto size, r.read_var_uint(es - o - 4));
    TESSOR_ASSIGN_OR_RETURN(auto mask, r.read_u32());
    e.chunk_size = size;
    e.filter_mask = mask;
  } else if (es > o) {
    // Steps to the end of the element, so that the next one starts es bytes after this one.
    TESSOR_TRY(r.skip(es - o));
  }
  return e;
}

// Offsets are those of the chunk's first element, so an offset equal to the extent is already
// outside. Axes present in just one of the two lists are not compared.
bool inside_dims(const SelectedChunk& s, const std::vector<std::uint64_t>& dims) {
  for (std::size_t i = 0; i < dims.size() && i < s.offsets.size(); ++i) {
    if (s.offsets[i] >= dims[i]) return false;
  }
  return true;
}

// Serves a range by file address from bytes already held, without going to storage. For a 100-byte
// block at 1000, a request for 16 bytes at 1040 moves the view 40 bytes on.
Result<StorageBytes> CheckedBlock::read_range(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t end = address_ + view_.length;
  // length is compared with the room left, because offset + length could overflow.
  if (offset < address_ || offset > end || length > end - offset) {
    return std::unexpected(
        invalid_data(fmt::format("chunk index element at {} lies outside the checked block at {}", offset, address_)));
  }
  StorageBytes v = view_;
  v.offset += offset - address_;
  v.length = length;
  return v;
}

// Reads a single element by file address. storage may also be a CheckedBlock, which is how
// elements of blocks already verified are fetched.
Result<ChunkIndexEntry> read_array_entry_at(const StorageBackend& storage, std::uint64_t address, bool filtered,
                                            std::uint8_t o, std::uint8_t es, const char* size_error) {
  TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, es));
  ByteReader r(storage_bytes(view));
  return read_array_entry(r, filtered, o, es, size_error);
}

// Leaves the reader just past the last element, where the array blocks and pages keep their
// checksum.
Result<std::vector<ChunkIndexEntry>> read_array_entries(ByteReader& r, std::uint64_t count, bool filtered,
                                                        std::uint8_t o, std::uint8_t es, const char* size_error) {
  std::vector<ChunkIndexEntry> out;
  // The elements must be in the bytes before the list grows to their count.
  out.reserve(std::min<std::uint64_t>(count, es == 0 ? 0 : r.available() / es));
  for (std::uint64_t i = 0; i < count; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto e, read_array_entry(r, filtered, o, es, size_error));
    out.push_back(e);
  }
  return out;
}

// r must stand on the stored checksum, and bytes must start where the hashed area starts. Callers
// may pass r.position() as covered, since it is taken before the checksum is read.
Status check_block_checksum(ByteReader& r, std::span<const std::uint8_t> bytes, std::uint64_t covered) {
  TESSOR_ASSIGN_OR_RETURN(auto stored, r.read_u32());
  const std::uint32_t computed = lookup3_hash(bytes.first(covered));
  if (!checksum_matches(stored, computed)) return std::unexpected(checksum_mismatch(stored, computed));
  return {};
}

// Placeholders are passed over, since their address was not read from the file. An undefined
// address is accepted here; it marks a chunk that is not stored.
Status refuse_zero_addresses(std::span<const ChunkIndexEntry> entries, const char* what) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].placeholder && entries[i].address == 0) {
      return std::unexpected(invalid_data(fmt::format("{} element {} holds chunk address 0", what, i)));
    }
  }
  return {};
}

// Turns element number v into a chunk record. The result is empty for an absent chunk and for one
// that starts outside the current extent.
std::optional<ChunkRecord> record_at(const IndexGrid& g, std::uint64_t v, const ChunkIndexEntry& e,
                                     const std::vector<std::uint64_t>& dims,
                                     const std::vector<std::uint64_t>& chunk_dims, std::uint8_t o) {
  if (e.placeholder || is_undefined_address(e.address, o)) return std::nullopt;
  auto coords = chunk_coords_of(g, v);
  ChunkRecord rec;
  rec.offsets.resize(dims.size());
  for (std::size_t i = 0; i < dims.size(); ++i) {
    std::uint64_t off = 0;
    // The grid may be built from maximum extents, so elements can exist beyond dims; these are
    // dropped, as are offsets that overflow.
    if (__builtin_mul_overflow(coords[i], chunk_dims[i], &off) || off >= dims[i]) return std::nullopt;
    rec.offsets[i] = off;
  }
  rec.address = e.address;
  rec.size = e.chunk_size;
  rec.filter_mask = e.filter_mask;
  return rec;
}

// Page 10 is byte 1, mask 0x80 >> 2 = 0x20. A page past the end of the bitmap counts as not set.
bool page_bit(std::span<const std::uint8_t> bitmap, std::uint64_t page) {
  const std::uint64_t byte = page / 8;
  if (byte >= bitmap.size()) return false;
  // Page bitmaps are stored most significant bit first.
  return (bitmap[byte] & (0x80U >> (page % 8))) != 0;
}

}  // namespace detail

// This index stores no addresses: each one is computed as the index address plus the chunk number
// times the chunk size in bytes.
Result<std::vector<ChunkRecord>> implicit_chunk_records(std::uint64_t index_address, std::uint64_t rank,
                                                        const std::vector<std::uint64_t>& dims,
                                                        const std::vector<std::uint64_t>& grid_dims,
                                                        const std::vector<std::uint64_t>& chunk_dims,
                                                        std::uint64_t element_size, std::uint64_t storage_length,
                                                        const std::optional<ChunkRange>& range) {
  // Bytes of one chunk: 4-byte elements in chunks of 10 by 20 give 800.
  std::uint64_t b = element_size;
  for (auto c : chunk_dims) {
    if (__builtin_mul_overflow(b, c, &b)) return std::unexpected(capacity_error("chunk byte size"));
  }
  // The chunks lie back to back from the index address: every chunk of the
  // grid must lie inside the file before any record is built.
  std::uint64_t chunks = 1;
  if (rank != 0) {
    for (auto x : chunk_grid_counts(grid_dims, chunk_dims)) {
      // An axis without chunks counts as 1, so it does not turn the product into 0.
      if (__builtin_mul_overflow(chunks, std::max<std::uint64_t>(x, 1), &chunks)) {
        return std::unexpected(capacity_error("implicit chunk index"));
      }
    }
  }
  std::uint64_t end = 0;
  if (__builtin_mul_overflow(chunks, b, &end) || __builtin_add_overflow(end, index_address, &end) ||
      end > storage_length) {
    return std::unexpected(invalid_data(
        fmt::format("implicit chunk index of {} chunks of {} bytes at address {} passes the end of the file ({} bytes)",
                    chunks, b, index_address, storage_length)));
  }
  std::vector<ChunkRecord> out;
  if (rank == 0) {
    out.push_back(ChunkRecord{{}, index_address, b, 0});
    return out;
  }
  // Two grids are in use: n bounds the walk by the current extent, while grid numbers the chunks
  // by grid_dims, which decides where they lie.
  const auto n = chunk_grid_counts(dims, chunk_dims);
  const auto grid = detail::make_index_grid(grid_dims, chunk_dims, std::nullopt);
  ChunkRange r;
  if (range) {
    r = *range;
  } else {
    r.first.assign(rank, 0);
    // An axis without chunks ends at 0, because x - 1 would wrap.
    for (auto x : n) r.last.push_back(x == 0 ? 0 : x - 1);
  }
  std::uint64_t total = 1;
  for (std::size_t i = 0; i < rank; ++i) {
    // A reversed span counts as 1, matching selected_chunk_list, which lists the first coordinate
    // in that case too.
    const std::uint64_t span = r.last[i] >= r.first[i] ? r.last[i] - r.first[i] + 1 : 1;
    if (__builtin_mul_overflow(total, span, &total)) return std::unexpected(capacity_error("selected chunk count"));
  }
  // Limits the list before it is built in memory; exactly 2^32 chunks still pass.
  if (total > (std::uint64_t{1} << 32)) return std::unexpected(capacity_error("selected chunk count"));
  for (const auto& s : detail::selected_chunk_list(grid, chunk_dims, r)) {
    if (!s.valid) return std::unexpected(capacity_error("implicit chunk index"));
    std::uint64_t addr = 0;
    // With 800-byte chunks and an index address of 4096, chunk 9 lies at 7200 + 4096 = 11296.
    if (__builtin_mul_overflow(b, s.linear, &addr) || __builtin_add_overflow(addr, index_address, &addr)) {
      return std::unexpected(capacity_error("implicit chunk address"));
    }
    out.push_back(ChunkRecord{s.offsets, addr, b, 0});
  }
  return out;
}

// Turns the tree's chunk records into chunk records with element offsets: a scaled offset of 3
// with chunk size 10 becomes 30. Records keep the tree's key order, and chunk_dims needs at least
// rank entries.
Result<std::vector<ChunkRecord>> btree_v2_chunk_records(const StorageBackend& storage, std::uint64_t address,
                                                        std::uint8_t o, std::uint8_t l, std::uint64_t rank,
                                                        const std::vector<std::uint64_t>& chunk_dims,
                                                        const std::optional<ChunkRange>& range) {
  TESSOR_ASSIGN_OR_RETURN(auto h, load_btree_v2_header(storage, address, o, l));
  TESSOR_ASSIGN_OR_RETURN(auto recs, collect_btree_v2_records(storage, h, o, l, rank, range));
  std::vector<ChunkRecord> out;
  for (const auto& r : recs) {
    if (r.kind != BTreeV2Record::Kind::UnfilteredChunk && r.kind != BTreeV2Record::Kind::FilteredChunk) continue;
    // An unfiltered record takes its offset count from the record size, so it can hold fewer than
    // rank. Offsets beyond rank are ignored.
    if (r.scaled_offsets.size() < rank)
      return std::unexpected(invalid_data("B-tree v2 chunk record has fewer offsets than the dataset rank"));
    ChunkRecord c;
    for (std::uint64_t d = 0; d < rank; ++d) {
      std::uint64_t off = 0;
      if (__builtin_mul_overflow(r.scaled_offsets[d], chunk_dims[d], &off))
        return std::unexpected(capacity_error("chunk offset"));
      c.offsets.push_back(off);
    }
    c.address = r.address;
    // Unfiltered records carry neither size nor mask, so both fields keep their defaults.
    if (r.kind == BTreeV2Record::Kind::FilteredChunk) {
      c.size = r.chunk_size;
      c.filter_mask = r.filter_mask;
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace layra
