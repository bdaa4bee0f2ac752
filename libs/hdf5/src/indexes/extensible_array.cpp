// The extensible array chunk index. Every block is read at its exact size.
#include <map>

#include <fmt/format.h>

#include "array_common.hpp"
#include "base/result.hpp"
#include "format/checksum_check.hpp"

namespace layra {

namespace {

constexpr const char* kEaSizeError = "invalid extensible array entry size";

// The header fields that build_table and the element lookup depend on. The sizes of later blocks
// follow from these values.
struct EaHeader {
  std::uint64_t elements = 0;
  std::uint64_t index_block_address = 0;
  // The value 1 marks elements that carry a chunk size and a filter mask.
  std::uint8_t client_id = 0;
  std::uint8_t element_size = 0;
  // Sets the number of super blocks and the width of the block offset in secondary and data
  // blocks.
  std::uint8_t max_bits = 0;
  // Number of leading elements stored in the index block itself.
  std::uint8_t index_elements = 0;
  // Elements in the smallest data block; must be a power of two.
  std::uint8_t data_block_min = 0;
  // Must be a power of two; decides how many super blocks have their data block addresses in the
  // index block.
  std::uint8_t secondary_min_pointers = 0;
  // Base-2 logarithm of the elements per page; 0 turns paging off.
  std::uint8_t page_bits = 0;
};

// A super block is a run of equally sized data blocks. Elements are numbered through the super
// blocks in order, after those in the index block.
struct SuperBlock {
  std::uint64_t data_blocks = 0;     // nd(r)
  std::uint64_t block_elements = 0;  // nel(r)
  std::uint64_t start = 0;           // first element index past the index block
  // Number of data blocks in all earlier super blocks; used to index the data block addresses of
  // the index block.
  std::uint64_t first_data_block = 0;
};

// Layout derived from the header alone, so the full and the selective read both locate blocks
// through the same table.
struct Table {
  std::vector<SuperBlock> super_blocks;
  std::uint64_t index_super_blocks = 0;  // kept in the index block
  std::uint64_t di = 0;                  // data block addresses in the index block
  std::uint64_t si = 0;                  // secondary block addresses in the index block
  std::uint64_t w = 0;                   // block offset width
  std::uint64_t page_elements = 0;       // 2^page bits
};

// Position of the highest set bit: 5 gives 2, and both 0 and 1 give 0.
std::uint64_t log2_floor(std::uint64_t v) {
  std::uint64_t r = 0;
  while (v > 1) {
    v >>= 1;
    ++r;
  }
  return r;
}

// bytes must start at the header's signature, since the checksum is computed from its first byte.
Result<EaHeader> read_extensible_array_header(std::span<const std::uint8_t> bytes, std::uint8_t o, std::uint8_t l) {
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
  // Five lengths come before the element count and are read just to reach it.
  for (int i = 0; i < 5; ++i) TESSOR_TRY(r.read_length(l));
  TESSOR_ASSIGN_OR_RETURN(auto ne, r.read_length(l));
  TESSOR_ASSIGN_OR_RETURN(auto ib, r.read_offset(o));
  h.elements = ne;
  h.index_block_address = ib;
  TESSOR_TRY(detail::check_block_checksum(r, bytes, r.position()));
  return h;
}

// Lists the super blocks with their block counts, sizes and first elements. A smallest block of 16
// elements and max_bits 32 give 1 + (32 - 4) = 29 super blocks.
Result<Table> build_table(const EaHeader& h) {
  auto pow2 = [](std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; };
  // The block lookup relies on powers of two, and the last condition keeps max_bits minus the
  // logarithm from wrapping.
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
    // The number of blocks and the block size double in turn. From a minimum of 16, the super
    // blocks hold 1 x 16, 1 x 32, 2 x 32, 2 x 64 and 4 x 64 elements, and start at 0, 16, 48, 112
    // and 240.
    const std::uint64_t a = u / 2;
    const std::uint64_t b = (u + 1) / 2;
    // Ends the table before a shift or a block size can pass 64 bits.
    if (a >= 63 || b + log2_floor(h.data_block_min) >= 63) break;
    s.data_blocks = std::uint64_t{1} << a;
    s.block_elements = (std::uint64_t{1} << b) * h.data_block_min;
    s.start = start;
    s.first_data_block = first_dblk;
    t.super_blocks.push_back(s);
    std::uint64_t span = 0;
    // Once the next start would overflow, no further super block can be addressed; the one just
    // added stays in the table.
    if (__builtin_mul_overflow(s.data_blocks, s.block_elements, &span) || __builtin_add_overflow(start, span, &start))
      break;
    first_dblk += s.data_blocks;
  }
  // The first super blocks need no secondary block. With secondary_min_pointers 4 there are 2 * 2
  // = 4 of them, and their 1 + 1 + 2 + 2 data blocks match di = 2 * (4 - 1) = 6.
  t.index_super_blocks = std::min<std::uint64_t>(2 * log2_floor(h.secondary_min_pointers), t.super_blocks.size());
  t.di = 2 * (std::uint64_t{h.secondary_min_pointers} - 1);
  // Counts from nsblks, not from the table's length, because the table may have ended early while
  // the index block's size depends on the full count.
  t.si = nsblks > t.index_super_blocks ? nsblks - t.index_super_blocks : 0;
  // max_bits rounded up to whole bytes: 32 gives 4, 33 gives 5.
  t.w = (std::uint64_t{h.max_bits} + 7) / 8;
  // The remainder keeps the shift defined for any header byte.
  t.page_elements = std::uint64_t{1} << (h.page_bits % 64);
  return t;
}

// Reads the start shared by index, secondary and data blocks: signature, version, one byte, one
// address and the block offset. The last three are stepped over, not compared. Afterwards the
// reader is 6 + o + offset_width bytes further on.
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
  // The index block has no block offset and passes 0.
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
  // False also for super blocks without paging, whose bitmap is empty.
  bool present = false;

  // For blocks of 4 pages, block 3 starts at bit 12, so its page 1 is bit 13: byte 1, mask 0x04.
  bool initialised(std::uint64_t page) const { return !present || detail::page_bit(bitmap, first + page); }
};

// What a data block's layout depends on.
struct BlockShape {
  std::uint64_t elements = 0;       // E
  std::uint64_t page_elements = 0;  // P = 2^page bits
  bool paged = false;
  bool filtered = false;
  std::uint8_t o = 8;
  std::uint8_t es = 0;
  std::uint64_t w = 0;

  // The division is exact: both numbers are powers of two, and paged requires the page to be
  // smaller than the block.
  std::uint64_t pages() const { return paged ? elements / page_elements : 0; }
  // Must equal what check_prefix reads: signature 4, version 1, one more byte, an address and the
  // block offset.
  std::uint64_t prefix() const { return 6 + std::uint64_t{o} + w; }
};

// Also used without a file block behind it: the full read fills in addresses from the index block,
// and the selective read keeps an empty one for an absent secondary block.
struct SecondaryBlock {
  std::vector<std::uint64_t> data_block_addresses;
  Bytes page_bitmap;
};

// Block addresses read from the index or a secondary block; 0 lies on the
// superblock and cannot be one.
Status refuse_zero_block_addresses(std::span<const std::uint64_t> addresses, const char* what) {
  for (auto a : addresses) {
    if (a == 0) return std::unexpected(invalid_data(fmt::format("extensible array {} address is 0", what)));
  }
  return {};
}

// d is the number of data blocks, w the block offset width and m the bitmap's bytes. The bitmap
// lies before the addresses, so a wrong m would shift every address.
Result<SecondaryBlock> read_extensible_array_secondary_block(std::span<const std::uint8_t> bytes, std::uint64_t d,
                                                             std::uint8_t o, std::uint64_t w, std::uint64_t m) {
  ByteReader r(bytes);
  TESSOR_TRY(check_prefix(r, "EASB", "secondary block signature mismatch", "secondary block", o, w));
  TESSOR_ASSIGN_OR_RETURN(auto bm, r.read_bytes(m));
  SecondaryBlock out;
  out.page_bitmap.assign(bm.begin(), bm.end());
  // The reservation is limited by the bytes at hand, not by d alone.
  out.data_block_addresses.reserve(std::min<std::uint64_t>(d, r.available() / o));
  for (std::uint64_t i = 0; i < d; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
    out.data_block_addresses.push_back(a);
  }
  TESSOR_TRY(detail::check_block_checksum(r, bytes, r.position()));
  // Comes after the checksum, so damaged bytes are reported as a mismatch rather than as a zero
  // address.
  TESSOR_TRY(refuse_zero_block_addresses(out.data_block_addresses, "data block"));
  return out;
}

// Works out the exact size before reading. With 4 data blocks, 8-byte addresses, w 4 and a 2-byte
// bitmap it is 2 + 32 + 6 + 8 + 4 + 4 = 56 bytes.
Result<SecondaryBlock> load_extensible_array_secondary_block(const StorageBackend& storage, std::uint64_t address,
                                                             std::uint64_t d, std::uint8_t o, std::uint64_t w,
                                                             std::uint64_t m) {
  std::uint64_t addrs = 0;
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(d, std::uint64_t{o}, &addrs) || __builtin_add_overflow(m, addrs, &size) ||
      __builtin_add_overflow(size, 6 + std::uint64_t{o} + w + 4, &size)) {
    return std::unexpected(capacity_error("extensible array secondary block size"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, size));
  return read_extensible_array_secondary_block(storage_bytes(view), d, o, w, m);
}

// Exact size of a data block, pages included.
Result<std::uint64_t> data_block_size(const BlockShape& b) {
  // A paged block has a checksum after its prefix and one after each page; an unpaged block has a
  // single one at its end. With 2048 elements of 8 bytes, 1024 per page, o 8 and w 4, the size is
  // 2 * 8196 + 18 + 4 = 16414.
  std::uint64_t body = 0;
  if (b.paged) {
    std::uint64_t page = 0;
    if (__builtin_mul_overflow(b.page_elements, std::uint64_t{b.es}, &page) ||
        __builtin_mul_overflow(page + 4, b.pages(), &body)) {
      return std::unexpected(capacity_error("extensible array data block size"));
    }
  } else if (__builtin_mul_overflow(b.elements, std::uint64_t{b.es}, &body)) {
    return std::unexpected(capacity_error("extensible array data block size"));
  }
  std::uint64_t total = 0;
  if (__builtin_add_overflow(body, b.prefix() + 4, &total)) {
    return std::unexpected(capacity_error("extensible array data block size"));
  }
  return total;
}

// The entries of one page: its elements, then the checksum of their bytes.
Result<std::vector<detail::ChunkIndexEntry>> read_extensible_array_page(ByteReader& r,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        const BlockShape& b) {
  // The page may start in the middle of bytes, so the hashed area is cut from here and its length
  // is relative to this position.
  const std::uint64_t first = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto entries,
                          detail::read_array_entries(r, b.page_elements, b.filtered, b.o, b.es, kEaSizeError));
  TESSOR_TRY(detail::check_block_checksum(r, bytes.subspan(first), r.position() - first));
  // Tested once the checksum has matched, so the address is known to be the one stored.
  TESSOR_TRY(detail::refuse_zero_addresses(entries, "extensible array page"));
  return entries;
}

// Every element of a data block in order, placeholders standing for the
// pages that are not initialised; the block's and every read page's
// checksums are checked.
Result<std::vector<detail::ChunkIndexEntry>> read_extensible_array_data_block(std::span<const std::uint8_t> bytes,
                                                                              const BlockShape& b,
                                                                              const PageBits& page_bits) {
  ByteReader r(bytes);
  TESSOR_TRY(check_prefix(r, "EADB", "data block signature mismatch", "data block", b.o, b.w));
  // Without pages, one checksum covers prefix and elements together.
  if (!b.paged) {
    TESSOR_ASSIGN_OR_RETURN(auto entries,
                            detail::read_array_entries(r, b.elements, b.filtered, b.o, b.es, kEaSizeError));
    TESSOR_TRY(detail::check_block_checksum(r, bytes, r.position()));
    TESSOR_TRY(detail::refuse_zero_addresses(entries, "extensible array data block"));
    return entries;
  }
  // With pages, the checksum directly after the prefix covers the prefix alone; each page then
  // brings its own.
  TESSOR_TRY(detail::check_block_checksum(r, bytes, r.position()));
  std::vector<detail::ChunkIndexEntry> out;
  for (std::uint64_t p = 0; p < b.pages(); ++p) {
    if (!page_bits.initialised(p)) {
      // The placeholders keep later elements at their right index, because the caller numbers
      // entries by position. The page's bytes are passed over without testing their checksum.
      out.insert(out.end(), b.page_elements, detail::ChunkIndexEntry{});
      TESSOR_TRY(r.skip(b.page_elements * b.es + 4));
      continue;
    }
    TESSOR_ASSIGN_OR_RETURN(auto page, read_extensible_array_page(r, bytes, b));
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// The blocks and pages one call has read and checked, by file address.
using CheckedBlocks = std::map<std::uint64_t, detail::CheckedBlock>;

// Fetches element e of one data block and verifies what it touches: the whole block if it has no
// pages, otherwise the prefix and the one page holding e. Verified bytes go into checked, so
// further elements from the same block or page need no storage read.
Result<detail::ChunkIndexEntry> read_extensible_array_element(const StorageBackend& storage, std::uint64_t address,
                                                              const BlockShape& b, std::uint64_t e,
                                                              const PageBits& page_bits, CheckedBlocks& checked) {
  // First byte after the prefix: element 0 in an unpaged block, the prefix checksum in a paged
  // one.
  const std::uint64_t a0 = address + b.prefix();
  if (!b.paged) {
    if (e >= b.elements) return detail::ChunkIndexEntry{};
    auto it = checked.find(address);
    if (it == checked.end()) {
      TESSOR_ASSIGN_OR_RETURN(auto size, data_block_size(b));
      TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, size));
      // Called for its checks; the decoded entries are dropped. The block enters the map after
      // they pass, so a failed block is not cached.
      TESSOR_TRY(read_extensible_array_data_block(storage_bytes(view), b, page_bits));
      it = checked.emplace(address, detail::CheckedBlock(address, std::move(view))).first;
    }
    return detail::read_array_entry_at(it->second, a0 + e * b.es, b.filtered, b.o, b.es, kEaSizeError);
  }
  const std::uint64_t p = e / b.page_elements;
  // Decided before any read, so a page that was not initialised costs no storage access.
  if (!page_bits.initialised(p)) return detail::ChunkIndexEntry{};
  // The prefix is cached under the block's address and each page under its own. Pages lie after
  // the prefix, so the keys of one block cannot clash.
  if (!checked.contains(address)) {
    TESSOR_ASSIGN_OR_RETURN(auto pv, storage.read_range(address, b.prefix() + 4));
    const auto prefix = storage_bytes(pv);
    ByteReader pr(prefix);
    TESSOR_TRY(check_prefix(pr, "EADB", "data block signature mismatch", "data block", b.o, b.w));
    TESSOR_TRY(detail::check_block_checksum(pr, prefix, pr.position()));
    checked.emplace(address, detail::CheckedBlock(address, std::move(pv)));
  }
  // Each page takes its elements plus 4 checksum bytes. For a block at 1000 with prefix 18 and
  // 1024 elements of 8 bytes per page, page 1 starts at 1018 + 4 + 8196 = 9218.
  const std::uint64_t page_at = a0 + 4 + p * (b.page_elements * b.es + 4);
  auto it = checked.find(page_at);
  if (it == checked.end()) {
    TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(page_at, b.page_elements * b.es + 4));
    const auto bytes = storage_bytes(view);
    ByteReader r(bytes);
    TESSOR_TRY(read_extensible_array_page(r, bytes, b));
    it = checked.emplace(page_at, detail::CheckedBlock(page_at, std::move(view))).first;
  }
  // Element 1030 with 1024 elements per page is number 6 of page 1, so it lies 48 bytes into the
  // page.
  return detail::read_array_entry_at(it->second, page_at + (e % b.page_elements) * b.es, b.filtered, b.o, b.es,
                                     kEaSizeError);
}

}  // namespace

// Returns the stored chunks inside dims. Without a range it reads every data block that has an
// address; with one it looks up each selected chunk and reads just the blocks or pages needed.
// Both modes use the same header, table and index block.
Result<std::vector<ChunkRecord>> read_extensible_array_index_block(const StorageBackend& storage, std::uint64_t address,
                                                                   std::uint8_t o, std::uint8_t l,
                                                                   const std::vector<std::uint64_t>& dims,
                                                                   const std::vector<std::uint64_t>& grid_dims,
                                                                   const std::vector<std::uint64_t>& chunk_dims,
                                                                   std::optional<std::uint64_t> unlimited_axis,
                                                                   const std::optional<ChunkRange>& range) {
  // Both widths set the size of the header read and of every field after it, so they are checked
  // first.
  if (o != 2 && o != 4 && o != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfOffsets, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfLengths, l));
  // Signature, version, seven one-byte fields and the checksum make 16 bytes. Six lengths and one
  // address follow from l and o; with both at 8 the header takes 72 bytes.
  TESSOR_ASSIGN_OR_RETURN(auto hv, storage.read_range(address, 16 + 6 * std::uint64_t{l} + o));
  TESSOR_ASSIGN_OR_RETURN(auto h, read_extensible_array_header(storage_bytes(hv), o, l));
  std::vector<ChunkRecord> out;
  // An array without an index block holds no chunks, so the empty list is a valid result.
  if (is_undefined_address(h.index_block_address, o)) return out;
  if (h.index_block_address == 0) return std::unexpected(invalid_data("extensible array index block address is 0"));
  TESSOR_ASSIGN_OR_RETURN(auto t, build_table(h));
  // grid_dims fixes the numbering and the unlimited axis goes first, so element numbers agree with
  // the order in which the array grows.
  const auto grid = detail::make_index_grid(grid_dims, chunk_dims, unlimited_axis);
  const bool filtered = h.client_id == 1;
  const std::uint64_t es = h.element_size;
  auto shape_of = [&](const SuperBlock& s) {
    BlockShape b;
    b.elements = s.block_elements;
    b.page_elements = t.page_elements;
    // Paging is decided per super block: with 1024 elements per page, blocks of up to 1024
    // elements are unpaged and larger ones are paged, in the same array.
    b.paged = h.page_bits != 0 && t.page_elements < s.block_elements;
    b.filtered = filtered;
    b.o = o;
    b.es = h.element_size;
    b.w = t.w;
    return b;
  };
  // Bitmap bytes counted for one data block, rounded up to whole bytes. load_secondary multiplies
  // this by the number of data blocks; unpaged blocks give 0.
  auto bitmap_bytes = [&](const SuperBlock& s) { return (shape_of(s).pages() + 7) / 8; };
  auto load_secondary = [&](std::uint64_t at, const SuperBlock& s) -> Result<SecondaryBlock> {
    std::uint64_t m = 0;
    if (__builtin_mul_overflow(s.data_blocks, bitmap_bytes(s), &m)) {
      return std::unexpected(capacity_error("extensible array secondary block size"));
    }
    return load_extensible_array_secondary_block(storage, at, s.data_blocks, o, t.w, m);
  };

  // The index block, read at its exact size and checked whole in both modes.
  std::uint64_t ib_size = 6 + std::uint64_t{o} + std::uint64_t{h.index_elements} * es + (t.di + t.si) * o + 4;
  // The size covers the prefix, the index elements, both address lists and the checksum. With 4
  // elements of 8 bytes, 8-byte addresses, di 6 and si 25 it is 6 + 8 + 32 + 248 + 4 = 298.
  TESSOR_ASSIGN_OR_RETURN(auto ibv, storage.read_range(h.index_block_address, ib_size));
  const auto ib = storage_bytes(ibv);
  // Lets the selective read take index block elements from these bytes; it uses them after the
  // checksum below has passed.
  const detail::CheckedBlock index_block(h.index_block_address, ibv);
  ByteReader ir(ib);
  TESSOR_TRY(check_prefix(ir, "EAIB", "index block signature mismatch", "index block", o, 0));
  TESSOR_ASSIGN_OR_RETURN(auto ib_entries,
                          detail::read_array_entries(ir, h.index_elements, filtered, o, h.element_size, kEaSizeError));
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
  // The reader has passed the elements and both address lists, so the position is the end of the
  // hashed bytes. No address is followed before this test.
  TESSOR_TRY(detail::check_block_checksum(ir, ib, ir.position()));
  TESSOR_TRY(detail::refuse_zero_addresses(ib_entries, "extensible array index block"));
  TESSOR_TRY(refuse_zero_block_addresses(dblk_addrs, "data block"));
  TESSOR_TRY(refuse_zero_block_addresses(sblk_addrs, "secondary block"));

  // v is the element number over the whole array. Absent chunks and those outside dims yield no
  // record.
  auto emit = [&](std::uint64_t v, const detail::ChunkIndexEntry& e) {
    if (auto rec = detail::record_at(grid, v, e, dims, chunk_dims, o)) out.push_back(std::move(*rec));
  };

  if (!range) {
    // The lowest element numbers belong to the index block, so here the position is the number.
    for (std::uint64_t i = 0; i < ib_entries.size(); ++i) emit(i, ib_entries[i]);
    const std::uint64_t ibe = h.index_elements;
    for (std::uint64_t u = 0; u < t.super_blocks.size(); ++u) {
      const auto& s = t.super_blocks[u];
      const BlockShape b = shape_of(s);
      SecondaryBlock sec;
      if (u < t.index_super_blocks) {
        for (std::uint64_t k = 0; k < s.data_blocks; ++k) {
          // Takes the super block's share of the index block's data block addresses, so the loop
          // below handles both kinds of super block alike.
          const std::uint64_t j = s.first_data_block + k;
          sec.data_block_addresses.push_back(j < dblk_addrs.size() ? dblk_addrs[j] : ~std::uint64_t{0});
        }
      } else {
        // Secondary block addresses start with the first super block that the index block does not
        // cover. An absent one means none of its data blocks exist.
        const std::uint64_t k = u - t.index_super_blocks;
        if (k >= sblk_addrs.size() || is_undefined_address(sblk_addrs[k], o)) continue;
        TESSOR_ASSIGN_OR_RETURN(sec, load_secondary(sblk_addrs[k], s));
      }
      // One size serves the whole super block, since its data blocks share a shape.
      TESSOR_ASSIGN_OR_RETURN(auto size, data_block_size(b));
      for (std::uint64_t k = 0; k < sec.data_block_addresses.size(); ++k) {
        const std::uint64_t at = sec.data_block_addresses[k];
        if (is_undefined_address(at, o)) continue;
        // The bits refer to sec's bitmap, so sec must live until this block is decoded. An empty
        // bitmap makes every page count as initialised.
        const PageBits bits{sec.page_bitmap, k * b.pages(), !sec.page_bitmap.empty()};
        TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(at, size));
        TESSOR_ASSIGN_OR_RETURN(auto entries, read_extensible_array_data_block(storage_bytes(view), b, bits));
        // With 4 index elements, block 1 of super block 2 (start 48, blocks of 32) begins at
        // element 4 + 48 + 32 = 84.
        const std::uint64_t base = ibe + s.start + k * s.block_elements;
        for (std::uint64_t i = 0; i < entries.size(); ++i) emit(base + i, entries[i]);
      }
    }
    return out;
  }

  // Selective read.
  std::map<std::uint64_t, SecondaryBlock> secondary_cache;
  // Both caches last for this call. Selected chunks that share a block then read and verify it
  // once.
  CheckedBlocks checked;
  for (const auto& sel : detail::selected_chunk_list(grid, chunk_dims, *range)) {
    // A chunk number beyond 64 bits cannot belong to a stored element, so the chunk is left out
    // without an error.
    if (!sel.valid) continue;
    // The range may reach past the current extent; such chunks give no record, as in the full
    // read.
    if (!detail::inside_dims(sel, dims)) continue;
    const std::uint64_t k = sel.linear;
    detail::ChunkIndexEntry e;
    if (k < h.index_elements) {
      // Index block elements start right after its prefix of 6 + o bytes, which has no block
      // offset.
      TESSOR_ASSIGN_OR_RETURN(e, detail::read_array_entry_at(index_block, h.index_block_address + 6 + o + k * es,
                                                             filtered, o, h.element_size, kEaSizeError));
    } else {
      const std::uint64_t idx = k - h.index_elements;
      // Super block u starts at data_block_min * (2^u - 1), which this inverts. For a minimum of
      // 16, idx 80 gives 80 / 16 + 1 = 6, so u is 2.
      const std::uint64_t u = log2_floor(idx / h.data_block_min + 1);
      if (u >= t.super_blocks.size()) continue;
      const auto& s = t.super_blocks[u];
      // Continuing with idx 80: super block 2 starts at 48 and has blocks of 32, so within is 32,
      // blk is 1 and pos is 0.
      const std::uint64_t within = idx - s.start;
      const std::uint64_t blk = within / s.block_elements;
      const std::uint64_t pos = within % s.block_elements;
      const BlockShape b = shape_of(s);
      std::uint64_t dblk = ~std::uint64_t{0};
      PageBits bits;
      if (u < t.index_super_blocks) {
        const std::uint64_t j = s.first_data_block + blk;
        // bits keeps its default in this branch, so every page counts as initialised.
        if (j < dblk_addrs.size()) dblk = dblk_addrs[j];
      } else {
        const std::uint64_t j = u - t.index_super_blocks;
        if (j >= sblk_addrs.size()) continue;
        auto it = secondary_cache.find(j);
        if (it == secondary_cache.end()) {
          // An absent secondary block is cached as an empty one. It has no addresses, so dblk
          // keeps its all-ones value.
          SecondaryBlock loaded;
          if (!is_undefined_address(sblk_addrs[j], o)) {
            TESSOR_ASSIGN_OR_RETURN(loaded, load_secondary(sblk_addrs[j], s));
          }
          it = secondary_cache.emplace(j, std::move(loaded)).first;
        }
        if (blk < it->second.data_block_addresses.size()) dblk = it->second.data_block_addresses[blk];
        // References to std::map values stay valid when more entries are added, so bits can view
        // the bitmap in place.
        const auto& bitmap = it->second.page_bitmap;
        bits = PageBits{bitmap, blk * b.pages(), !bitmap.empty()};
      }
      if (is_undefined_address(dblk, o)) continue;
      TESSOR_ASSIGN_OR_RETURN(e, read_extensible_array_element(storage, dblk, b, pos, bits, checked));
    }
    // Covers pages that were not initialised as well as elements whose chunk has no address.
    if (e.placeholder || is_undefined_address(e.address, o)) continue;
    // Records follow the order of the selection, and their offsets come from it rather than from
    // the element number.
    out.push_back(ChunkRecord{sel.offsets, e.address, e.chunk_size, e.filter_mask});
  }
  return out;
}

}  // namespace layra
