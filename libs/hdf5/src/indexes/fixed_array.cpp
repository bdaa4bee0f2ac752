// The fixed array chunk index.
#include <fmt/format.h>

#include "array_common.hpp"
#include "base/result.hpp"
#include "format/checksum_check.hpp"

namespace layra {

namespace {

constexpr const char* kFaSizeError = "invalid fixed array entry size";

struct FixedArrayHeader {
  std::uint64_t max_entries = 0;
  std::uint64_t data_block_address = 0;
  std::uint8_t client_id = 0;
  std::uint8_t entry_size = 0;
  std::uint8_t page_bits = 0;
};

Result<FixedArrayHeader> read_fa_header(std::span<const std::uint8_t> bytes, std::uint8_t o, std::uint8_t l) {
  ByteReader r(bytes);
  TESSOR_ASSIGN_OR_RETURN(auto sig, r.read_bytes(4));
  if (!(sig[0] == 'F' && sig[1] == 'A' && sig[2] == 'H' && sig[3] == 'D')) {
    return std::unexpected(text_error(Hdf5ErrorKind::InvalidFixedArraySignature, "header signature mismatch"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 0)
    return std::unexpected(other_error(fmt::format("unsupported fixed array header version {}", unsigned{version})));
  FixedArrayHeader h;
  TESSOR_ASSIGN_OR_RETURN(auto cid, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto es, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto pb, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto n, r.read_length(l));
  TESSOR_ASSIGN_OR_RETURN(auto db, r.read_offset(o));
  h.client_id = cid;
  h.entry_size = es;
  h.page_bits = pb;
  h.max_entries = n;
  h.data_block_address = db;
  const std::uint64_t covered = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto stored, r.read_u32());
  const std::uint32_t computed = lookup3_hash(bytes.first(covered));
  if (!checksum_matches(stored, computed)) return std::unexpected(checksum_mismatch(stored, computed));
  return h;
}

Status check_block_prefix(ByteReader& r, std::uint8_t o) {
  if (r.available() < 4) return std::unexpected(unexpected_eof(r.position(), 4, r.available()));
  TESSOR_ASSIGN_OR_RETURN(auto sig, r.read_bytes(4));
  if (!(sig[0] == 'F' && sig[1] == 'A' && sig[2] == 'D' && sig[3] == 'B')) {
    return std::unexpected(text_error(Hdf5ErrorKind::InvalidFixedArraySignature, "data block signature mismatch"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 0)
    return std::unexpected(
        other_error(fmt::format("unsupported fixed array data block version {}", unsigned{version})));
  TESSOR_TRY(r.read_u8());
  TESSOR_TRY(r.read_offset(o));
  return {};
}

struct Paging {
  bool paged = false;
  std::uint64_t page_elements = 0;
  std::uint64_t pages = 0;
  std::uint64_t bitmap_bytes = 0;
};

Paging paging_of(std::uint64_t e, std::uint8_t page_bits) {
  Paging p;
  if (page_bits == 0) return p;
  const std::uint64_t shift = page_bits % 64;
  const std::uint64_t size = std::uint64_t{1} << shift;
  if (size >= e) return p;
  p.paged = true;
  p.page_elements = size;
  p.pages = e / size + (e % size != 0 ? 1 : 0);
  p.bitmap_bytes = (p.pages + 7) / 8;
  return p;
}

}  // namespace

Result<std::vector<ChunkRecord>> fixed_array_chunk_records(const StorageBackend& storage, std::uint64_t address,
                                                           std::uint8_t o, std::uint8_t l,
                                                           const std::vector<std::uint64_t>& dims,
                                                           const std::vector<std::uint64_t>& grid_dims,
                                                           const std::vector<std::uint64_t>& chunk_dims,
                                                           const std::optional<ChunkRange>& range) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfOffsets, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfLengths, l));
  TESSOR_ASSIGN_OR_RETURN(auto hv, storage.read_range(address, 12 + std::uint64_t{l} + o));
  TESSOR_ASSIGN_OR_RETURN(auto h, read_fa_header(storage_bytes(hv), o, l));
  std::vector<ChunkRecord> out;
  if (is_undefined_address(h.data_block_address, o)) return out;
  const bool filtered = h.client_id == 1;
  const std::uint8_t es = h.entry_size;
  const auto grid = detail::make_index_grid(grid_dims, chunk_dims, std::nullopt);
  const Paging pg = paging_of(h.max_entries, h.page_bits);
  const std::uint64_t a0 = h.data_block_address + 6 + o;

  if (!range) {
    // Whole walk: the data block is read in one piece of its exact size.
    std::uint64_t elems = 0;
    std::uint64_t size = 0;
    if (__builtin_mul_overflow(h.max_entries, std::uint64_t{es}, &elems) ||
        __builtin_add_overflow(elems, 6 + std::uint64_t{o} + 4, &size) ||
        (pg.paged && (__builtin_add_overflow(size, pg.bitmap_bytes + 4 * pg.pages, &size)))) {
      return std::unexpected(capacity_error("fixed array data block size"));
    }
    TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(h.data_block_address, size));
    ByteReader r(storage_bytes(view));
    TESSOR_TRY(check_block_prefix(r, o));
    std::uint64_t v = 0;
    auto take = [&](std::uint64_t count) -> Status {
      for (std::uint64_t i = 0; i < count; ++i, ++v) {
        TESSOR_ASSIGN_OR_RETURN(auto e, detail::read_array_entry(r, filtered, o, es, kFaSizeError));
        if (auto rec = detail::record_at(grid, v, e, dims, chunk_dims, o)) out.push_back(std::move(*rec));
      }
      return {};
    };
    if (!pg.paged) {
      TESSOR_TRY(take(h.max_entries));
      TESSOR_TRY(r.skip(4));
      return out;
    }
    TESSOR_ASSIGN_OR_RETURN(auto bitmap, r.read_bytes(pg.bitmap_bytes));
    TESSOR_TRY(r.skip(4));
    for (std::uint64_t p = 0; p < pg.pages; ++p) {
      const std::uint64_t in_page = (p + 1 == pg.pages && h.max_entries % pg.page_elements != 0)
                                        ? h.max_entries % pg.page_elements
                                        : pg.page_elements;
      if (detail::page_bit(bitmap, p)) {
        TESSOR_TRY(take(in_page));
        TESSOR_TRY(r.skip(4));
      } else {
        v += in_page;
        TESSOR_TRY(r.skip(in_page * es + 4));
      }
    }
    return out;
  }

  // Selective read: only the prefix, the bitmap and one element per chunk.
  const auto selected = detail::selected_chunk_list(grid, chunk_dims, *range);
  TESSOR_ASSIGN_OR_RETURN(auto pv, storage.read_range(h.data_block_address, 6 + std::uint64_t{o}));
  ByteReader pr(storage_bytes(pv));
  TESSOR_TRY(check_block_prefix(pr, o));
  Bytes bitmap;
  if (pg.paged) {
    TESSOR_ASSIGN_OR_RETURN(auto bv, storage.read_range(a0, pg.bitmap_bytes));
    auto b = storage_bytes(bv);
    bitmap.assign(b.begin(), b.end());
  }
  for (const auto& s : selected) {
    if (!s.valid || s.linear >= h.max_entries) continue;
    std::uint64_t at = 0;
    if (!pg.paged) {
      at = a0 + s.linear * es;
    } else {
      const std::uint64_t p = s.linear >> (h.page_bits % 64);
      if (p >= pg.pages || !detail::page_bit(bitmap, p)) continue;
      at = a0 + pg.bitmap_bytes + 4 + p * (pg.page_elements * es + 4) + (s.linear % pg.page_elements) * es;
    }
    TESSOR_ASSIGN_OR_RETURN(auto e, detail::read_array_entry_at(storage, at, filtered, o, es, kFaSizeError));
    if (is_undefined_address(e.address, o)) continue;
    bool inside = true;
    for (std::size_t i = 0; i < dims.size(); ++i) inside = inside && s.offsets[i] < dims[i];
    if (!inside) continue;
    out.push_back(ChunkRecord{s.offsets, e.address, e.chunk_size, e.filter_mask});
  }
  return out;
}

}  // namespace layra
