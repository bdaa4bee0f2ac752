// The fixed array chunk index.
#include <map>

#include <fmt/format.h>

#include "array_common.hpp"
#include "base/result.hpp"
#include "format/checksum_check.hpp"

namespace layra {

namespace {

// Turns a fixed array chunk index into chunk records: the header gives the entry count, entry size
// and page bits, and paging_of derives the data block's shape from them. Without a range, or when
// the block is unpaged, the block is read and checked whole. With a range on a paged block, only
// the prefix, the bitmap and the pages that hold selected chunks are fetched. An element's
// position in the block is the linear number of its chunk, so both paths must agree on the byte
// layout that the size calculation uses.
constexpr const char* kFaSizeError = "invalid fixed array entry size";

struct FixedArrayHeader {
  std::uint64_t max_entries = 0;
  std::uint64_t data_block_address = 0;
  // The value 1 makes entries decode as filtered ones; any other value decodes them as unfiltered.
  std::uint8_t client_id = 0;
  std::uint8_t entry_size = 0;
  // Base-2 logarithm of the elements per page; 0 means the data block has no pages.
  std::uint8_t page_bits = 0;
};

Result<FixedArrayHeader> read_fixed_array_header(std::span<const std::uint8_t> bytes, std::uint8_t o, std::uint8_t l) {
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
  // The checksum covers the bytes consumed so far, so it can only be checked after the last header
  // field has been read.
  TESSOR_TRY(detail::check_block_checksum(r, bytes, r.position()));
  return h;
}

// Leaves the reader 6 + o bytes into the block, at the bitmap of a paged block or the first
// element of an unpaged one. The byte after the version and the address are only stepped over.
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

// The default state means unpaged, with page_elements at 0, so test paged before dividing by it.
struct Paging {
  bool paged = false;
  std::uint64_t page_elements = 0;
  std::uint64_t pages = 0;
  std::uint64_t bitmap_bytes = 0;

  // Elements in page p (the last one may be short).
  std::uint64_t in_page(std::uint64_t p, std::uint64_t e) const {
    // e must be the count that was given to paging_of. With 2500 elements in pages of 1024, page 2
    // holds 452; with 2048 elements the remainder is 0 and the last page is full.
    return (p + 1 == pages && e % page_elements != 0) ? e % page_elements : page_elements;
  }
};

// A block is paged only if it has more elements than one page holds. With 10 page bits, 1024
// elements stay unpaged, while 2500 give 3 pages and a bitmap of 1 byte.
Paging paging_of(std::uint64_t e, std::uint8_t page_bits) {
  Paging p;
  if (page_bits == 0) return p;
  // The modulus keeps the shift below the 64-bit width, as C++ requires; the selective read
  // derives page numbers with the same expression.
  const std::uint64_t shift = page_bits % 64;
  const std::uint64_t size = std::uint64_t{1} << shift;
  if (size >= e) return p;
  p.paged = true;
  p.page_elements = size;
  p.pages = e / size + (e % size != 0 ? 1 : 0);
  p.bitmap_bytes = (p.pages + 7) / 8;
  return p;
}

// The entries of one page (its elements, then the checksum of their bytes).
Result<std::vector<detail::ChunkIndexEntry>> read_fixed_array_page(ByteReader& r, std::span<const std::uint8_t> bytes,
                                                                   std::uint64_t count, bool filtered, std::uint8_t o,
                                                                   std::uint8_t es) {
  // The reader must run over the same bytes as the span, since its position is used as an index
  // into it to find where the checksummed part starts.
  const std::uint64_t first = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto entries, detail::read_array_entries(r, count, filtered, o, es, kFaSizeError));
  TESSOR_TRY(detail::check_block_checksum(r, bytes.subspan(first), r.position() - first));
  TESSOR_TRY(detail::refuse_zero_addresses(entries, "fixed array page"));
  return entries;
}

// Every element of the data block in order, placeholders standing for the
// pages that are not initialised; the block's and every read page's
// checksums are checked.
Result<std::vector<detail::ChunkIndexEntry>> read_fixed_array_data_block(std::span<const std::uint8_t> bytes,
                                                                         const FixedArrayHeader& h, std::uint8_t o) {
  ByteReader r(bytes);
  TESSOR_TRY(check_block_prefix(r, o));
  const bool filtered = h.client_id == 1;
  const std::uint8_t es = h.entry_size;
  const Paging pg = paging_of(h.max_entries, h.page_bits);
  if (!pg.paged) {
    TESSOR_ASSIGN_OR_RETURN(auto entries, detail::read_array_entries(r, h.max_entries, filtered, o, es, kFaSizeError));
    TESSOR_TRY(detail::check_block_checksum(r, bytes, r.position()));
    TESSOR_TRY(detail::refuse_zero_addresses(entries, "fixed array data block"));
    return entries;
  }
  TESSOR_ASSIGN_OR_RETURN(auto bitmap, r.read_bytes(pg.bitmap_bytes));
  TESSOR_TRY(detail::check_block_checksum(r, bytes, r.position()));
  std::vector<detail::ChunkIndexEntry> out;
  for (std::uint64_t p = 0; p < pg.pages; ++p) {
    const std::uint64_t n = pg.in_page(p, h.max_entries);
    if (!detail::page_bit(bitmap, p)) {
      // Placeholders keep each later entry's index equal to its linear chunk number.
      out.insert(out.end(), n, detail::ChunkIndexEntry{});
      // An uninitialised page still takes up its full space, checksum included, so it must be
      // stepped over to reach the next one.
      TESSOR_TRY(r.skip(n * es + 4));
      continue;
    }
    TESSOR_ASSIGN_OR_RETURN(auto page, read_fixed_array_page(r, bytes, n, filtered, o, es));
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// Adds up elements, prefix, block checksum and, if paged, the bitmap and 4 checksum bytes per
// page. 100 unpaged entries of 8 bytes with o = 8 give 800 + 14 + 4 = 818.
Result<std::uint64_t> fixed_array_data_block_size(const FixedArrayHeader& h, std::uint8_t o, const Paging& pg) {
  std::uint64_t elems = 0;
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(h.max_entries, std::uint64_t{h.entry_size}, &elems) ||
      __builtin_add_overflow(elems, 6 + std::uint64_t{o} + 4, &size) ||
      (pg.paged && (__builtin_add_overflow(size, pg.bitmap_bytes + 4 * pg.pages, &size)))) {
    return std::unexpected(capacity_error("fixed array data block size"));
  }
  return size;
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
  // The 12 covers the signature, four single-byte fields and the checksum; with 8-byte offsets and
  // lengths the header takes 28 bytes.
  TESSOR_ASSIGN_OR_RETURN(auto hv, storage.read_range(address, 12 + std::uint64_t{l} + o));
  TESSOR_ASSIGN_OR_RETURN(auto h, read_fixed_array_header(storage_bytes(hv), o, l));
  std::vector<ChunkRecord> out;
  // An undefined address means no data block exists yet, which is an empty result and not an
  // error.
  if (is_undefined_address(h.data_block_address, o)) return out;
  if (h.data_block_address == 0) return std::unexpected(invalid_data("fixed array data block address is 0"));
  const bool filtered = h.client_id == 1;
  const std::uint8_t es = h.entry_size;
  const auto grid = detail::make_index_grid(grid_dims, chunk_dims, std::nullopt);
  const Paging pg = paging_of(h.max_entries, h.page_bits);
  // Done before either path, so a header whose sizes overflow is refused even when the selective
  // read does not need the total.
  TESSOR_ASSIGN_OR_RETURN(auto size, fixed_array_data_block_size(h, o, pg));

  if (!range || !pg.paged) {
    // The data block is read whole, in one piece of its exact size, so that
    // its checksum covers every element taken from it.
    TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(h.data_block_address, size));
    // With a range, this pass still matters: it verifies the block before single entries are
    // picked from it below.
    TESSOR_ASSIGN_OR_RETURN(auto entries, read_fixed_array_data_block(storage_bytes(view), h, o));
    if (!range) {
      for (std::uint64_t v = 0; v < entries.size(); ++v) {
        if (auto rec = detail::record_at(grid, v, entries[v], dims, chunk_dims, o)) out.push_back(std::move(*rec));
      }
      return out;
    }
    const detail::CheckedBlock block(h.data_block_address, std::move(view));
    const std::uint64_t a0 = h.data_block_address + 6 + o;
    for (const auto& s : detail::selected_chunk_list(grid, chunk_dims, *range)) {
      // Being below max_entries also keeps s.linear * es within the product already checked for
      // overflow.
      if (!s.valid || s.linear >= h.max_entries || !detail::inside_dims(s, dims)) continue;
      TESSOR_ASSIGN_OR_RETURN(auto e,
                              detail::read_array_entry_at(block, a0 + s.linear * es, filtered, o, es, kFaSizeError));
      if (is_undefined_address(e.address, o)) continue;
      out.push_back(ChunkRecord{s.offsets, e.address, e.chunk_size, e.filter_mask});
    }
    return out;
  }

  // Selective read of a paged block: the prefix and bitmap, then each page
  // that holds a selected chunk, read and checked once.
  const auto selected = detail::selected_chunk_list(grid, chunk_dims, *range);
  const std::uint64_t a0 = h.data_block_address + 6 + o;
  TESSOR_ASSIGN_OR_RETURN(auto pv,
                          storage.read_range(h.data_block_address, 6 + std::uint64_t{o} + pg.bitmap_bytes + 4));
  const auto prefix = storage_bytes(pv);
  ByteReader pr(prefix);
  TESSOR_TRY(check_block_prefix(pr, o));
  TESSOR_ASSIGN_OR_RETURN(auto bm, pr.read_bytes(pg.bitmap_bytes));
  const Bytes bitmap(bm.begin(), bm.end());
  TESSOR_TRY(detail::check_block_checksum(pr, prefix, pr.position()));
  std::map<std::uint64_t, detail::CheckedBlock> pages;
  for (const auto& s : selected) {
    if (!s.valid || s.linear >= h.max_entries) continue;
    // Same as dividing by page_elements: chunk 2100 with 10 page bits lies in page 2, at element
    // 52.
    const std::uint64_t p = s.linear >> (h.page_bits % 64);
    if (p >= pg.pages || !detail::page_bit(bitmap, p)) continue;
    // Only the last page can be short, so all pages before p have full length. With 1-byte bitmap,
    // 8-byte entries and 1024 per page, page 2 starts at a0 + 5 + 2 * 8196.
    const std::uint64_t at = a0 + pg.bitmap_bytes + 4 + p * (pg.page_elements * es + 4);
    auto it = pages.find(p);
    if (it == pages.end()) {
      const std::uint64_t n = pg.in_page(p, h.max_entries);
      TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(at, n * es + 4));
      const auto bytes = storage_bytes(view);
      ByteReader r(bytes);
      // The decoded entries are dropped; the call is made for its checks, so a page enters the map
      // only after passing them.
      TESSOR_TRY(read_fixed_array_page(r, bytes, n, filtered, o, es));
      it = pages.emplace(p, detail::CheckedBlock(at, std::move(view))).first;
    }
    // Tested after the page is loaded, so a page reached only through a chunk outside the dims is
    // still verified and can fail the call.
    if (!detail::inside_dims(s, dims)) continue;
    TESSOR_ASSIGN_OR_RETURN(auto e, detail::read_array_entry_at(it->second, at + (s.linear % pg.page_elements) * es,
                                                                filtered, o, es, kFaSizeError));
    if (is_undefined_address(e.address, o)) continue;
    out.push_back(ChunkRecord{s.offsets, e.address, e.chunk_size, e.filter_mask});
  }
  return out;
}

}  // namespace layra
