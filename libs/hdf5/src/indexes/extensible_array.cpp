// The extensible array chunk index. Every block is read at its exact size.
#include <map>

#include <fmt/format.h>

#include "array_common.hpp"
#include "base/result.hpp"
#include "format/checksum_check.hpp"

namespace layra {

namespace {

constexpr const char* kEaSizeError = "invalid extensible array entry size";

struct EaHeader {
  std::uint64_t elements = 0;
  std::uint64_t index_block_address = 0;
  std::uint8_t client_id = 0;
  std::uint8_t element_size = 0;
  std::uint8_t max_bits = 0;
  std::uint8_t index_elements = 0;
  std::uint8_t data_block_min = 0;
  std::uint8_t secondary_min_pointers = 0;
  std::uint8_t page_bits = 0;
};

struct SuperBlock {
  std::uint64_t data_blocks = 0;     // nd(r)
  std::uint64_t block_elements = 0;  // nel(r)
  std::uint64_t start = 0;           // first element index past the index block
  std::uint64_t first_data_block = 0;
};

struct Table {
  std::vector<SuperBlock> super_blocks;
  std::uint64_t index_super_blocks = 0;  // kept in the index block
  std::uint64_t di = 0;                  // data block addresses in the index block
  std::uint64_t si = 0;                  // secondary block addresses in the index block
  std::uint64_t w = 0;                   // block offset width
  std::uint64_t page_elements = 0;       // 2^page bits
};

std::uint64_t log2_floor(std::uint64_t v) {
  std::uint64_t r = 0;
  while (v > 1) {
    v >>= 1;
    ++r;
  }
  return r;
}

Result<EaHeader> read_ea_header(std::span<const std::uint8_t> bytes, std::uint8_t o, std::uint8_t l) {
  ByteReader r(bytes);
  TESSOR_ASSIGN_OR_RETURN(auto sig, r.read_bytes(4));
  if (!(sig[0] == 'E' && sig[1] == 'A' && sig[2] == 'H' && sig[3] == 'D')) {
    return std::unexpected(text_error(Hdf5ErrorKind::InvalidExtensibleArraySignature, "header signature mismatch"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 0)
    return std::unexpected(
        other_error(fmt::format("unsupported extensible array header version {}", unsigned{version})));
  EaHeader h;
  TESSOR_ASSIGN_OR_RETURN(auto cid, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto es, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto mb, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto ibe, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto dbmin, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto sbmin, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto pb, r.read_u8());
  h.client_id = cid;
  h.element_size = es;
  h.max_bits = mb;
  h.index_elements = ibe;
  h.data_block_min = dbmin;
  h.secondary_min_pointers = sbmin;
  h.page_bits = pb;
  for (int i = 0; i < 5; ++i) TESSOR_TRY(r.read_length(l));
  TESSOR_ASSIGN_OR_RETURN(auto ne, r.read_length(l));
  TESSOR_ASSIGN_OR_RETURN(auto ib, r.read_offset(o));
  h.elements = ne;
  h.index_block_address = ib;
  const std::uint64_t covered = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto stored, r.read_u32());
  const std::uint32_t computed = lookup3_hash(bytes.first(covered));
  if (!checksum_matches(stored, computed)) return std::unexpected(checksum_mismatch(stored, computed));
  return h;
}

Result<Table> build_table(const EaHeader& h) {
  auto pow2 = [](std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!pow2(h.data_block_min) || !pow2(h.secondary_min_pointers) || h.max_bits == 0 || h.max_bits > 64 ||
      log2_floor(h.data_block_min) > h.max_bits) {
    return std::unexpected(invalid_data("extensible array header has invalid block parameters"));
  }
  Table t;
  const std::uint64_t nsblks = 1 + (h.max_bits - log2_floor(h.data_block_min));
  std::uint64_t start = 0;
  std::uint64_t first_dblk = 0;
  for (std::uint64_t u = 0; u < nsblks; ++u) {
    SuperBlock s;
    const std::uint64_t a = u / 2;
    const std::uint64_t b = (u + 1) / 2;
    if (a >= 63 || b + log2_floor(h.data_block_min) >= 63) break;
    s.data_blocks = std::uint64_t{1} << a;
    s.block_elements = (std::uint64_t{1} << b) * h.data_block_min;
    s.start = start;
    s.first_data_block = first_dblk;
    t.super_blocks.push_back(s);
    std::uint64_t span = 0;
    if (__builtin_mul_overflow(s.data_blocks, s.block_elements, &span) || __builtin_add_overflow(start, span, &start))
      break;
    first_dblk += s.data_blocks;
  }
  t.index_super_blocks = std::min<std::uint64_t>(2 * log2_floor(h.secondary_min_pointers), t.super_blocks.size());
  t.di = 2 * (std::uint64_t{h.secondary_min_pointers} - 1);
  t.si = nsblks > t.index_super_blocks ? nsblks - t.index_super_blocks : 0;
  t.w = (std::uint64_t{h.max_bits} + 7) / 8;
  t.page_elements = std::uint64_t{1} << (h.page_bits % 64);
  return t;
}

Status check_prefix(ByteReader& r, const char* sig, const char* what, const char* version_name, std::uint8_t o,
                    std::uint64_t offset_width) {
  if (r.available() < 4) return std::unexpected(unexpected_eof(r.position(), 4, r.available()));
  TESSOR_ASSIGN_OR_RETURN(auto s, r.read_bytes(4));
  if (!(s[0] == sig[0] && s[1] == sig[1] && s[2] == sig[2] && s[3] == sig[3])) {
    return std::unexpected(text_error(Hdf5ErrorKind::InvalidExtensibleArraySignature, what));
  }
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 0) {
    return std::unexpected(
        other_error(fmt::format("unsupported extensible array {} version {}", version_name, unsigned{version})));
  }
  TESSOR_TRY(r.read_u8());
  TESSOR_TRY(r.read_offset(o));
  if (offset_width) TESSOR_TRY(r.skip(offset_width));
  return {};
}

// Where the initialised bits of one data block's pages lie. The secondary
// block of a super block holds one bit string for all of its data blocks,
// the pages of each block one after another (bit = block x pages + page), so
// a block's bits start anywhere inside a byte. Data blocks whose addresses
// the index block holds have no such string: all their pages count as
// initialised.
struct PageBits {
  std::span<const std::uint8_t> bitmap;
  std::uint64_t first = 0;  // the bit of the block's page 0
  bool present = false;

  bool initialised(std::uint64_t page) const { return !present || detail::page_bit(bitmap, first + page); }
};

struct Reader {
  const StorageBackend& storage;
  const EaHeader& h;
  const Table& t;
  std::uint8_t o;
  bool filtered;

  bool paged(const SuperBlock& s) const { return h.page_bits != 0 && t.page_elements < s.block_elements; }
  std::uint64_t pages(const SuperBlock& s) const { return paged(s) ? s.block_elements / t.page_elements : 0; }
  std::uint64_t bitmap_bytes(const SuperBlock& s) const { return (pages(s) + 7) / 8; }

  // Exact size of a data block of super block s.
  Result<std::uint64_t> data_block_size(const SuperBlock& s) const {
    std::uint64_t body = 0;
    const std::uint64_t es = h.element_size;
    if (paged(s)) {
      std::uint64_t page = 0;
      if (__builtin_mul_overflow(t.page_elements, es, &page) || __builtin_mul_overflow(page + 4, pages(s), &body)) {
        return std::unexpected(capacity_error("extensible array data block size"));
      }
    } else if (__builtin_mul_overflow(s.block_elements, es, &body)) {
      return std::unexpected(capacity_error("extensible array data block size"));
    }
    std::uint64_t total = 0;
    if (__builtin_add_overflow(body, 6 + std::uint64_t{o} + t.w + 4, &total)) {
      return std::unexpected(capacity_error("extensible array data block size"));
    }
    return total;
  }

  // The data block addresses (and page bitmap) of a secondary block.
  Result<std::pair<std::vector<std::uint64_t>, Bytes>> secondary(std::uint64_t address, const SuperBlock& s) const {
    std::uint64_t m = 0;
    std::uint64_t addrs = 0;
    std::uint64_t size = 0;
    if (__builtin_mul_overflow(s.data_blocks, bitmap_bytes(s), &m) ||
        __builtin_mul_overflow(s.data_blocks, std::uint64_t{o}, &addrs) || __builtin_add_overflow(m, addrs, &size) ||
        __builtin_add_overflow(size, 6 + std::uint64_t{o} + t.w + 4, &size)) {
      return std::unexpected(capacity_error("extensible array secondary block size"));
    }
    TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, size));
    ByteReader r(storage_bytes(view));
    TESSOR_TRY(check_prefix(r, "EASB", "secondary block signature mismatch", "secondary block", o, t.w));
    TESSOR_ASSIGN_OR_RETURN(auto bm, r.read_bytes(m));
    std::vector<std::uint64_t> out;
    out.reserve(s.data_blocks);
    for (std::uint64_t i = 0; i < s.data_blocks; ++i) {
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
      out.push_back(a);
    }
    TESSOR_TRY(r.skip(4));
    return std::pair{std::move(out), Bytes(bm.begin(), bm.end())};
  }

  // Calls f(position within the block, entry) for every stored element of
  // one data block.
  template <class F>
  Status data_block(std::uint64_t address, const SuperBlock& s, const PageBits& page_bits, F f) const {
    TESSOR_ASSIGN_OR_RETURN(auto size, data_block_size(s));
    TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, size));
    ByteReader r(storage_bytes(view));
    TESSOR_TRY(check_prefix(r, "EADB", "data block signature mismatch", "data block", o, t.w));
    if (!paged(s)) {
      for (std::uint64_t i = 0; i < s.block_elements; ++i) {
        TESSOR_ASSIGN_OR_RETURN(auto e, detail::read_array_entry(r, filtered, o, h.element_size, kEaSizeError));
        f(i, e);
      }
      TESSOR_TRY(r.skip(4));
      return {};
    }
    TESSOR_TRY(r.skip(4));
    for (std::uint64_t p = 0; p < pages(s); ++p) {
      if (!page_bits.initialised(p)) {
        TESSOR_TRY(r.skip(t.page_elements * h.element_size + 4));
        continue;
      }
      for (std::uint64_t i = 0; i < t.page_elements; ++i) {
        TESSOR_ASSIGN_OR_RETURN(auto e, detail::read_array_entry(r, filtered, o, h.element_size, kEaSizeError));
        f(p * t.page_elements + i, e);
      }
      TESSOR_TRY(r.skip(4));
    }
    return {};
  }

  Result<detail::ChunkIndexEntry> element(std::uint64_t address, const SuperBlock& s, std::uint64_t e,
                                          const PageBits& page_bits) const {
    TESSOR_ASSIGN_OR_RETURN(auto pv, storage.read_range(address, 6 + std::uint64_t{o} + t.w));
    ByteReader pr(storage_bytes(pv));
    TESSOR_TRY(check_prefix(pr, "EADB", "data block signature mismatch", "data block", o, t.w));
    const std::uint64_t a0 = address + 6 + o + t.w;
    if (!paged(s))
      return detail::read_array_entry_at(storage, a0 + e * h.element_size, filtered, o, h.element_size, kEaSizeError);
    const std::uint64_t p = e / t.page_elements;
    if (!page_bits.initialised(p)) return detail::ChunkIndexEntry{};
    const std::uint64_t at =
        a0 + 4 + p * (t.page_elements * h.element_size + 4) + (e % t.page_elements) * h.element_size;
    return detail::read_array_entry_at(storage, at, filtered, o, h.element_size, kEaSizeError);
  }
};

}  // namespace

Result<std::vector<ChunkRecord>> read_extensible_array_index_block(const StorageBackend& storage, std::uint64_t address,
                                                                   std::uint8_t o, std::uint8_t l,
                                                                   const std::vector<std::uint64_t>& dims,
                                                                   const std::vector<std::uint64_t>& grid_dims,
                                                                   const std::vector<std::uint64_t>& chunk_dims,
                                                                   std::optional<std::uint64_t> unlimited_axis,
                                                                   const std::optional<ChunkRange>& range) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfOffsets, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfLengths, l));
  TESSOR_ASSIGN_OR_RETURN(auto hv, storage.read_range(address, 16 + 6 * std::uint64_t{l} + o));
  TESSOR_ASSIGN_OR_RETURN(auto h, read_ea_header(storage_bytes(hv), o, l));
  std::vector<ChunkRecord> out;
  if (is_undefined_address(h.index_block_address, o)) return out;
  TESSOR_ASSIGN_OR_RETURN(auto t, build_table(h));
  const auto grid = detail::make_index_grid(grid_dims, chunk_dims, unlimited_axis);
  const Reader rd{storage, h, t, o, h.client_id == 1};
  const std::uint64_t es = h.element_size;

  // The index block, read at its exact size.
  std::uint64_t ib_size = 6 + std::uint64_t{o} + std::uint64_t{h.index_elements} * es + (t.di + t.si) * o + 4;
  TESSOR_ASSIGN_OR_RETURN(auto ibv, storage.read_range(h.index_block_address, ib_size));
  ByteReader ir(storage_bytes(ibv));
  TESSOR_TRY(check_prefix(ir, "EAIB", "index block signature mismatch", "index block", o, 0));
  const std::uint64_t elements_at = h.index_block_address + 6 + o;
  std::vector<detail::ChunkIndexEntry> ib_entries;
  if (!range) {
    for (unsigned i = 0; i < h.index_elements; ++i) {
      TESSOR_ASSIGN_OR_RETURN(auto e, detail::read_array_entry(ir, rd.filtered, o, h.element_size, kEaSizeError));
      ib_entries.push_back(e);
    }
  } else {
    TESSOR_TRY(ir.skip(std::uint64_t{h.index_elements} * es));
  }
  std::vector<std::uint64_t> dblk_addrs;
  for (std::uint64_t i = 0; i < t.di; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto a, ir.read_offset(o));
    dblk_addrs.push_back(a);
  }
  std::vector<std::uint64_t> sblk_addrs;
  for (std::uint64_t i = 0; i < t.si; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto a, ir.read_offset(o));
    sblk_addrs.push_back(a);
  }

  auto emit = [&](std::uint64_t v, const detail::ChunkIndexEntry& e) {
    if (auto rec = detail::record_at(grid, v, e, dims, chunk_dims, o)) out.push_back(std::move(*rec));
  };

  if (!range) {
    TESSOR_TRY(ir.skip(4));
    for (std::uint64_t i = 0; i < ib_entries.size(); ++i) emit(i, ib_entries[i]);
    const std::uint64_t ibe = h.index_elements;
    for (std::uint64_t u = 0; u < t.super_blocks.size(); ++u) {
      const auto& s = t.super_blocks[u];
      std::vector<std::uint64_t> addrs;
      Bytes bitmap;
      if (u < t.index_super_blocks) {
        for (std::uint64_t b = 0; b < s.data_blocks; ++b) {
          const std::uint64_t k = s.first_data_block + b;
          addrs.push_back(k < dblk_addrs.size() ? dblk_addrs[k] : ~std::uint64_t{0});
        }
      } else {
        const std::uint64_t k = u - t.index_super_blocks;
        if (k >= sblk_addrs.size() || is_undefined_address(sblk_addrs[k], o)) continue;
        TESSOR_ASSIGN_OR_RETURN(auto sec, rd.secondary(sblk_addrs[k], s));
        addrs = std::move(sec.first);
        bitmap = std::move(sec.second);
      }
      for (std::uint64_t b = 0; b < addrs.size(); ++b) {
        if (is_undefined_address(addrs[b], o)) continue;
        const PageBits bits{bitmap, b * rd.pages(s), !bitmap.empty()};
        const std::uint64_t base = ibe + s.start + b * s.block_elements;
        TESSOR_TRY(rd.data_block(addrs[b], s, bits,
                                 [&](std::uint64_t i, const detail::ChunkIndexEntry& e) { emit(base + i, e); }));
      }
    }
    return out;
  }

  // Selective read.
  std::map<std::uint64_t, std::pair<std::vector<std::uint64_t>, Bytes>> secondary_cache;
  for (const auto& sel : detail::selected_chunk_list(grid, chunk_dims, *range)) {
    if (!sel.valid) continue;
    bool inside = true;
    for (std::size_t i = 0; i < dims.size(); ++i) inside = inside && sel.offsets[i] < dims[i];
    if (!inside) continue;
    const std::uint64_t k = sel.linear;
    detail::ChunkIndexEntry e;
    if (k < h.index_elements) {
      TESSOR_ASSIGN_OR_RETURN(auto x, detail::read_array_entry_at(storage, elements_at + k * es, rd.filtered, o,
                                                                  h.element_size, kEaSizeError));
      e = x;
    } else {
      const std::uint64_t idx = k - h.index_elements;
      const std::uint64_t u = log2_floor(idx / h.data_block_min + 1);
      if (u >= t.super_blocks.size()) continue;
      const auto& s = t.super_blocks[u];
      const std::uint64_t within = idx - s.start;
      const std::uint64_t b = within / s.block_elements;
      const std::uint64_t pos = within % s.block_elements;
      std::uint64_t dblk = ~std::uint64_t{0};
      PageBits bits;
      if (u < t.index_super_blocks) {
        const std::uint64_t j = s.first_data_block + b;
        if (j < dblk_addrs.size()) dblk = dblk_addrs[j];
      } else {
        const std::uint64_t j = u - t.index_super_blocks;
        if (j >= sblk_addrs.size()) continue;
        auto it = secondary_cache.find(j);
        if (it == secondary_cache.end()) {
          std::pair<std::vector<std::uint64_t>, Bytes> loaded;
          if (!is_undefined_address(sblk_addrs[j], o)) {
            TESSOR_ASSIGN_OR_RETURN(auto sec, rd.secondary(sblk_addrs[j], s));
            loaded = std::move(sec);
          }
          it = secondary_cache.emplace(j, std::move(loaded)).first;
        }
        if (b < it->second.first.size()) dblk = it->second.first[b];
        const auto& bitmap = it->second.second;
        bits = PageBits{bitmap, b * rd.pages(s), !bitmap.empty()};
      }
      if (is_undefined_address(dblk, o)) continue;
      TESSOR_ASSIGN_OR_RETURN(auto x, rd.element(dblk, s, pos, bits));
      e = x;
    }
    if (e.placeholder || is_undefined_address(e.address, o)) continue;
    out.push_back(ChunkRecord{sel.offsets, e.address, e.chunk_size, e.filter_mask});
  }
  return out;
}

}  // namespace layra
