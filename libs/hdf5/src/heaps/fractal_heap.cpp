// Fractal heaps: the header and managed objects through the doubling table.
#include <algorithm>

#include <fmt/format.h>

#include "layra/internal/format.hpp"
#include "base/result.hpp"
#include "format/checksum_check.hpp"

namespace layra {

namespace {

// The root is depth 0, so depths 0 to 16 are read and 17 is refused. This bounds the recursion
// when damaged blocks point back at each other.
constexpr int kMaxIndirectDepth = 16;

// Takes a little-endian value of any width up to 8 bytes: 28 0A gives 0x0A28 = 2600. An empty span
// gives 0 and bytes after the eighth are ignored.
std::uint64_t le_bytes(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < b.size() && i < 8; ++i) v |= std::uint64_t{b[i]} << (8 * i);
  return v;
}

// Rows 0 and 1 have the starting size and each later row doubles it: from 512 the sizes are 512,
// 512, 1024, 2048. A size that does not fit in 64 bits becomes all ones, so it compares as larger
// than any real limit.
std::uint64_t row_block_size(const FractalHeap& h, std::uint64_t row) {
  if (row == 0) return h.starting_block_size;
  const std::uint64_t shift = row - 1;
  if (shift >= 63) return ~std::uint64_t{0};
  std::uint64_t v = 0;
  if (__builtin_mul_overflow(h.starting_block_size, std::uint64_t{1} << shift, &v)) return ~std::uint64_t{0};
  return v;
}

// A direct block found for a heap offset. The offset member is the heap offset of the block's
// first byte, so an object lies at its own offset minus this one.
struct Located {
  std::uint64_t address;
  std::uint64_t offset;
  std::uint64_t size;
  // Set for the direct blocks of a filtered heap: the block's size as stored
  // and the mask of the filters that were skipped when it was written.
  std::uint64_t filtered_size = 0;
  std::uint32_t filter_mask = 0;
};

bool heap_is_filtered(const FractalHeap& h) { return h.io_filters_encoded_length != 0; }

// Number of rows of the doubling table that hold direct blocks.
std::uint64_t direct_row_count(const FractalHeap& h) {
  // Row sizes never shrink, so the count can stop at the first row above the limit. From 512 with
  // a limit of 65536, rows 0 to 8 qualify, which makes 9. The cap of 1000 ends the loop when no
  // row exceeds the limit.
  std::uint64_t rows = 0;
  while (rows < 1000 && row_block_size(h, rows) <= h.max_direct_block_size) ++rows;
  return rows;
}

// Finds the direct block that holds heap offset target by adding up block sizes in table order.
// With width 4 and starting size 512, target 2600 passes the four blocks of row 0 (0 to 2047) and
// the first of row 1 (to 2559), and falls in entry 5, which starts at 2560. An indirect entry is
// searched in the same way by recursion.
Result<Located> read_fractal_heap_indirect_block(const FractalHeap& h, std::uint64_t block, std::uint64_t target,
                                                 const StorageBackend& storage, std::uint8_t o, std::uint8_t l,
                                                 std::uint64_t rows, int depth) {
  if (depth > kMaxIndirectDepth) return std::unexpected(invalid_data("fractal heap indirect blocks nest too deeply"));
  auto sig = storage.read_range(block, 4);
  // A failed read and a wrong signature give the same error; after a failed read the list of bytes
  // is empty.
  if (!sig || storage_bytes(*sig).size() != 4 || storage_bytes(*sig)[0] != 'F' || storage_bytes(*sig)[1] != 'H' ||
      storage_bytes(*sig)[2] != 'I' || storage_bytes(*sig)[3] != 'B') {
    std::string got = "[";
    if (sig) {
      bool first = true;
      for (auto b : storage_bytes(*sig)) {
        if (!first) got += ", ";
        first = false;
        got += std::to_string(b);
      }
    }
    got += "]";
    return std::unexpected(invalid_data(fmt::format("expected FHIB signature at offset 0x{:x}, got {}", block, got)));
  }
  const std::uint64_t w = h.table_width;
  auto not_found = [&] {
    return std::unexpected(invalid_data(fmt::format("fractal heap offset {} not found in doubling table", target)));
  };
  if (rows == 0 || w == 0) return not_found();
  const std::uint64_t b = (std::uint64_t{h.max_heap_size_bits} + 7) / 8;
  // In a filtered heap each direct-block entry also holds the block's stored
  // size (L bytes) and filter mask (4 bytes); indirect-block entries are
  // addresses alone and follow every direct entry.
  const bool filtered = heap_is_filtered(h);
  const std::uint64_t direct_entry = filtered ? std::uint64_t{o} + l + 4 : o;
  const std::uint64_t direct_entries = direct_row_count(h) * w;
  std::uint64_t start = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint64_t size = row_block_size(h, r);
    for (std::uint64_t c = 0; c < w; ++c) {
      const std::uint64_t k = r * w + c;
      const bool contains = target >= start && (target - start) < size;
      if (contains) {
        // Direct entries come first and are wider in a filtered heap. With 8-byte fields and 36
        // direct entries, entry 5 lies at 5 * 20 = 100 and entry 37 at 36 * 20 + 8 = 728.
        const std::uint64_t entry_offset =
            k < direct_entries ? k * direct_entry : direct_entries * direct_entry + (k - direct_entries) * o;
        const bool direct = size <= h.max_direct_block_size;
        std::uint64_t entry = 0;
        // The entries follow the signature and version (5 bytes), the heap header address (o) and
        // the block's own heap offset (b). For a 32-bit heap with 8-byte addresses that is 17
        // bytes.
        if (__builtin_add_overflow(block, 5 + o + b + entry_offset, &entry)) return not_found();
        TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(entry, direct ? direct_entry : o));
        ByteReader er(storage_bytes(view));
        TESSOR_ASSIGN_OR_RETURN(auto child, er.read_offset(o));
        // The table has a slot for this range, but no block was ever allocated for it.
        if (is_undefined_address(child, o)) return std::unexpected(simple_error(Hdf5ErrorKind::UndefinedAddress));
        if (direct) {
          Located found{child, start, size};
          if (filtered) {
            TESSOR_ASSIGN_OR_RETURN(found.filtered_size, er.read_length(l));
            TESSOR_ASSIGN_OR_RETURN(found.filter_mask, er.read_u32());
          }
          return found;
        }
        // A block of n rows spans width * starting size * 2^(n-1) bytes, so the child has the
        // largest n whose span fits in size. With width 4 and 512, a child of 131072 bytes has 7
        // rows, as 2048 * 64 = 131072. If not even one row fits, child_rows stays 0 and the
        // recursive call reports the offset as not found.
        std::uint64_t child_rows = 0;
        for (std::uint64_t n = 1; n <= 1000; ++n) {
          const std::uint64_t shift = n - 1;
          if (shift >= 63) break;
          std::uint64_t cap = 0;
          if (__builtin_mul_overflow(w, h.starting_block_size, &cap) ||
              __builtin_mul_overflow(cap, std::uint64_t{1} << shift, &cap) || cap > size) {
            break;
          }
          child_rows = n;
        }
        // The child counts offsets from its own start, so target is made relative on the way down
        // and start is added to the result on the way back.
        TESSOR_ASSIGN_OR_RETURN(auto inner, read_fractal_heap_indirect_block(h, child, target - start, storage, o, l,
                                                                             child_rows, depth + 1));
        inner.offset += start;
        return inner;
      }
      if (__builtin_add_overflow(start, size, &start)) return not_found();
    }
  }
  return not_found();
}

}  // namespace

// The fields are read strictly in stored order, since each read sets where the next begins. The
// checksum is taken from the start of the reader's data, so the reader must hold the heap header
// at position 0.
Result<FractalHeap> read_fractal_heap_header(ByteReader& r, std::uint8_t o, std::uint8_t l) {
  TESSOR_ASSIGN_OR_RETURN(auto sig, r.read_bytes(4));
  if (!(sig[0] == 'F' && sig[1] == 'R' && sig[2] == 'H' && sig[3] == 'P')) {
    return std::unexpected(simple_error(Hdf5ErrorKind::InvalidFractalHeapSignature));
  }
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 0) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedFractalHeapVersion, version));
  FractalHeap h;
  TESSOR_ASSIGN_OR_RETURN(auto idlen, r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto filt, r.read_u16());
  TESSOR_TRY(r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto maxobj, r.read_u32());
  h.heap_id_length = idlen;
  h.io_filters_encoded_length = filt;
  h.max_managed_object_size = maxobj;
  TESSOR_ASSIGN_OR_RETURN(auto a1, r.read_length(l));
  h.next_huge_object_id = a1;
  TESSOR_ASSIGN_OR_RETURN(auto a2, r.read_offset(o));
  h.huge_object_btree_address = a2;
  TESSOR_ASSIGN_OR_RETURN(auto a3, r.read_length(l));
  h.free_space_in_managed_blocks = a3;
  TESSOR_ASSIGN_OR_RETURN(auto a4, r.read_offset(o));
  h.free_space_manager_address = a4;
  TESSOR_ASSIGN_OR_RETURN(auto a5, r.read_length(l));
  h.managed_space = a5;
  TESSOR_ASSIGN_OR_RETURN(auto a6, r.read_length(l));
  h.allocated_managed_space = a6;
  TESSOR_ASSIGN_OR_RETURN(auto a7, r.read_length(l));
  h.direct_block_iterator_offset = a7;
  TESSOR_ASSIGN_OR_RETURN(auto a8, r.read_length(l));
  h.managed_object_count = a8;
  TESSOR_ASSIGN_OR_RETURN(auto a9, r.read_length(l));
  h.huge_object_size = a9;
  TESSOR_ASSIGN_OR_RETURN(auto a10, r.read_length(l));
  h.huge_object_count = a10;
  TESSOR_ASSIGN_OR_RETURN(auto a11, r.read_length(l));
  h.tiny_object_size = a11;
  TESSOR_ASSIGN_OR_RETURN(auto a12, r.read_length(l));
  h.tiny_object_count = a12;
  TESSOR_ASSIGN_OR_RETURN(auto tw, r.read_u16());
  h.table_width = tw;
  TESSOR_ASSIGN_OR_RETURN(auto sbs, r.read_length(l));
  h.starting_block_size = sbs;
  TESSOR_ASSIGN_OR_RETURN(auto mdb, r.read_length(l));
  h.max_direct_block_size = mdb;
  TESSOR_ASSIGN_OR_RETURN(auto mhs, r.read_u16());
  h.max_heap_size_bits = mhs;
  TESSOR_ASSIGN_OR_RETURN(auto srr, r.read_u16());
  h.starting_root_rows = srr;
  TESSOR_ASSIGN_OR_RETURN(auto root, r.read_offset(o));
  h.root_block_address = root;
  TESSOR_ASSIGN_OR_RETURN(auto crr, r.read_u16());
  h.current_root_rows = crr;
  // These fields exist only when the encoded filter length is not zero. Left unread, they would be
  // mistaken for the checksum that follows.
  if (filt != 0) {
    TESSOR_ASSIGN_OR_RETURN(auto fsz, r.read_length(l));
    TESSOR_ASSIGN_OR_RETURN(auto mask, r.read_u32());
    h.filtered_root_size = fsz;
    h.filter_mask = mask;
    // The filter information is an encoded filter pipeline message.
    TESSOR_ASSIGN_OR_RETURN(auto info, r.read_bytes(filt));
    ByteReader pr(info);
    TESSOR_ASSIGN_OR_RETURN(auto pipeline, parse_filter_pipeline_message(pr, filt));
    h.filters = std::move(pipeline.filters);
  }
  const std::uint64_t covered = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto stored, r.read_u32());
  const std::uint32_t computed = lookup3_hash(r.data().first(covered));
  if (!checksum_matches(stored, computed)) return std::unexpected(checksum_mismatch(stored, computed));
  return h;
}

Result<FractalHeap> load_fractal_heap_header(const StorageBackend& storage, std::uint64_t address, std::uint8_t o,
                                             std::uint8_t l) {
  const std::uint64_t total = storage.len();
  // With 8-byte offsets and lengths an unfiltered header takes 146 bytes. Near the end of the
  // storage the window shrinks to what is left, and an address past the end makes it 0.
  const std::uint64_t n = address >= total ? 0 : std::min<std::uint64_t>(256, total - address);
  TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, n));
  ByteReader r(storage_bytes(view));
  return read_fractal_heap_header(r, o, l);
}

namespace {

// A filtered block or object decodes to at most this many times its stored
// size (deflate's own bound is about 1032) and never beyond 1 GiB.
constexpr std::uint64_t kMaxFilterRatio = 1040;
constexpr std::uint64_t kMaxDecodedObject = std::uint64_t{1} << 30;

Result<Bytes> undo_heap_filters(const FractalHeap& h, std::span<const std::uint8_t> stored, std::uint32_t mask,
                                std::uint64_t decoded_size, const char* what) {
  // Refuses an implausible size before any decoding. The 4096 allows for small inputs: 100 stored
  // bytes may claim about 4.3 million, not just 104000. Dividing the claimed size avoids an
  // overflow that multiplying the stored one could cause.
  if (decoded_size > kMaxDecodedObject || decoded_size / kMaxFilterRatio > stored.size() + 4096) {
    return std::unexpected(invalid_data(fmt::format("fractal heap {} of {} stored bytes cannot decode to {} bytes",
                                                    what, stored.size(), decoded_size)));
  }
  TESSOR_ASSIGN_OR_RETURN(auto out, apply_filter_pipeline(stored, h.filters, mask, 1, nullptr, decoded_size));
  // Callers index the result by the size they expect, so a shorter or longer one is an error.
  if (out.size() != decoded_size) {
    return std::unexpected(
        invalid_data(fmt::format("fractal heap {} decodes to {} bytes, expected {}", what, out.size(), decoded_size)));
  }
  return out;
}

// Takes n more decoded bytes from the walk's budget, or refuses before
// anything is decoded.
Status take_decoded(FractalHeapWalk& walk, std::uint64_t n) {
  std::uint64_t total = 0;
  // An overflowing total becomes the largest value, so it is refused under any smaller limit. The
  // budget changes only on success: with 700 of 1000 used, a request for 400 fails and leaves 700.
  if (__builtin_add_overflow(walk.decoded, n, &total)) total = ~std::uint64_t{0};
  if (total > walk.decode_limit) {
    return std::unexpected(invalid_data(
        fmt::format("decoded fractal heap blocks of {} bytes pass the {}-byte read limit", total, walk.decode_limit)));
  }
  walk.decoded = total;
  return {};
}

Result<Bytes> copy_range(const StorageBackend& storage, std::uint64_t address, std::uint64_t n) {
  // The read itself is bounded by the storage: a length beyond the file
  // fails before anything is allocated.
  TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, n));
  auto bytes = storage_bytes(view);
  return Bytes(bytes.begin(), bytes.end());
}

// Where a huge object lives: its address and stored length, and for a
// filtered heap the filter mask and the decoded length.
struct HugeObject {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  std::uint32_t filter_mask = 0;
  std::uint64_t decoded_length = 0;
};

// The same field order serves long heap IDs and B-tree records. The reader is left just after the
// fields, where find_huge_object then reads the object ID.
Result<HugeObject> read_huge_fields(ByteReader& r, bool filtered, std::uint8_t o, std::uint8_t l) {
  HugeObject obj;
  TESSOR_ASSIGN_OR_RETURN(obj.address, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(obj.length, r.read_length(l));
  if (filtered) {
    TESSOR_ASSIGN_OR_RETURN(obj.filter_mask, r.read_u32());
    TESSOR_ASSIGN_OR_RETURN(obj.decoded_length, r.read_length(l));
  }
  return obj;
}

// Finds huge object `key` in the heap's huge-object B-tree (records of type
// 1, or 2 for a filtered heap: address, length, [filter mask, decoded
// length], object ID).
Result<HugeObject> find_huge_object(const FractalHeap& h, std::uint64_t key, const StorageBackend& storage,
                                    std::uint8_t o, std::uint8_t l) {
  if (is_undefined_address(h.huge_object_btree_address, o)) {
    return std::unexpected(invalid_data(fmt::format("fractal heap huge object {} has no B-tree to find it in", key)));
  }
  const bool filtered = heap_is_filtered(h);
  const std::uint8_t wanted = filtered ? 2 : 1;
  TESSOR_ASSIGN_OR_RETURN(auto tree, load_btree_v2_header(storage, h.huge_object_btree_address, o, l));
  if (tree.record_type != wanted) {
    return std::unexpected(invalid_data(fmt::format("fractal heap huge-object B-tree has record type {}, expected {}",
                                                    unsigned{tree.record_type}, unsigned{wanted})));
  }
  TESSOR_ASSIGN_OR_RETURN(auto records, collect_btree_v2_records(storage, tree, o, l, std::nullopt, std::nullopt));
  // For these record types heap_id holds the fields of the record, not an ID into the heap. They
  // are searched one after another, so each lookup costs a pass over the tree's records.
  for (const auto& rec : records) {
    ByteReader r(rec.heap_id);
    TESSOR_ASSIGN_OR_RETURN(auto obj, read_huge_fields(r, filtered, o, l));
    TESSOR_ASSIGN_OR_RETURN(auto id, r.read_length(l));
    if (id == key) return obj;
  }
  return std::unexpected(invalid_data(fmt::format("fractal heap huge object {} not found", key)));
}

Result<Bytes> read_huge_object(const FractalHeap& h, std::span<const std::uint8_t> id, const StorageBackend& storage,
                               std::uint8_t o, std::uint8_t l, FractalHeapWalk& walk) {
  const bool filtered = heap_is_filtered(h);
  // The caller has already refused an empty ID, so this cannot wrap.
  const std::uint64_t body = id.size() - 1;
  // IDs long enough hold the object's place themselves; shorter ones hold
  // a key into the huge-object B-tree.
  const std::uint64_t direct = filtered ? std::uint64_t{o} + l + 4 + l : std::uint64_t{o} + l;
  HugeObject obj;
  // With 8-byte fields the place takes 16 bytes, or 28 in a filtered heap. An 8-byte ID leaves 7
  // after its type byte, so it is read as a key.
  if (body >= direct) {
    ByteReader r(id.subspan(1));
    TESSOR_ASSIGN_OR_RETURN(obj, read_huge_fields(r, filtered, o, l));
  } else {
    if (body == 0) return std::unexpected(invalid_data("fractal heap huge object ID holds no key"));
    const std::uint64_t key = le_bytes(id.subspan(1, std::min<std::uint64_t>(body, 8)));
    TESSOR_ASSIGN_OR_RETURN(obj, find_huge_object(h, key, storage, o, l));
  }
  if (is_undefined_address(obj.address, o)) return std::unexpected(simple_error(Hdf5ErrorKind::UndefinedAddress));
  TESSOR_ASSIGN_OR_RETURN(auto stored, copy_range(storage, obj.address, obj.length));
  if (!filtered) return stored;
  // Only decoded bytes count against the walk's budget; an unfiltered object has already returned
  // as stored.
  TESSOR_TRY(take_decoded(walk, obj.decoded_length));
  return undo_heap_filters(h, stored, obj.filter_mask, obj.decoded_length, "huge object");
}

}  // namespace

// Reads one object by its ID. Bits 4 and 5 of the first byte choose the kind; a managed object (0)
// goes on to have its offset and length decoded, its direct block found and its bytes copied out.
Result<Bytes> read_fractal_heap_object(const FractalHeap& h, std::span<const std::uint8_t> id,
                                       const StorageBackend& storage, std::uint8_t o, std::uint8_t l,
                                       FractalHeapWalk& walk) {
  if (id.empty()) return std::unexpected(invalid_data("empty fractal heap ID"));
  const unsigned type = (id[0] >> 4) & 3U;
  if (type == 1) return read_huge_object(h, id, storage, o, l, walk);
  if (type == 2) return std::unexpected(other_error("fractal heap tiny objects not yet supported"));
  if (type == 3) return std::unexpected(invalid_data("unknown fractal heap ID type 3"));
  // The offset takes as many whole bytes as the heap's bit count needs: 32 bits give 4, 33 give 5.
  // In an 8-byte ID the other 3 bytes are the length, so 00 28 0A 00 00 10 00 00 means offset 2600
  // and length 16.
  const std::uint64_t b = (std::uint64_t{h.max_heap_size_bits} + 7) / 8;
  if (id.size() < b + 1) {
    return std::unexpected(invalid_data(
        fmt::format("fractal heap ID too short: need {} offset bytes after type byte, have {}", b, id.size() - 1)));
  }
  if (b > 8 || id.size() - 1 - b > 8) return std::unexpected(invalid_data("fractal heap ID field wider than 8 bytes"));
  const std::uint64_t x = le_bytes(id.subspan(1, b));
  // An ID without length bytes, or with a length of 0, yields an empty object before any block is
  // looked up.
  if (id.size() == b + 1) return Bytes{};
  const std::uint64_t n = le_bytes(id.subspan(1 + b));
  if (n == 0) return Bytes{};
  if (is_undefined_address(h.root_block_address, o))
    return std::unexpected(simple_error(Hdf5ErrorKind::UndefinedAddress));
  // With no root rows the root is itself a direct block, starting at heap offset 0 and of the
  // starting size. Otherwise this value is replaced by what the search of the indirect block
  // finds.
  Located loc{h.root_block_address, 0, h.starting_block_size, h.filtered_root_size.value_or(0),
              h.filter_mask.value_or(0)};
  if (h.current_root_rows != 0) {
    TESSOR_ASSIGN_OR_RETURN(auto found, read_fractal_heap_indirect_block(h, h.root_block_address, x, storage, o, l,
                                                                         h.current_root_rows, 0));
    loc = found;
  }
  if (heap_is_filtered(h)) {
    // A filtered direct block is decoded whole, once for the objects of the
    // walk that follow in it; the object lies at the same place in the
    // decoded block as it would in an unfiltered one.
    if (walk.block_address != loc.address) {
      // The address is cleared first and set last, so a failure in between cannot leave it naming
      // a block that was not decoded.
      walk.block_address.reset();
      walk.block = Bytes{};
      TESSOR_TRY(take_decoded(walk, loc.size));
      TESSOR_ASSIGN_OR_RETURN(auto stored, copy_range(storage, loc.address, loc.filtered_size));
      TESSOR_ASSIGN_OR_RETURN(walk.block, undo_heap_filters(h, stored, loc.filter_mask, loc.size, "direct block"));
      walk.block_address = loc.address;
    }
    const Bytes& block = walk.block;
    const std::uint64_t at = x - loc.offset;
    // Testing at first keeps block.size() - at from wrapping.
    if (at > block.size() || n > block.size() - at) {
      return std::unexpected(invalid_data(fmt::format(
          "fractal heap object at offset {} ({} bytes) runs past its {}-byte direct block", x, n, block.size())));
    }
    // A copy is needed because walk.block is replaced when another block is decoded.
    return Bytes(block.begin() + static_cast<std::ptrdiff_t>(at), block.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  // An optional hook of the walk, called in unfiltered heaps before each managed object is read;
  // its error stops the read.
  if (walk.check_direct_block) TESSOR_TRY(walk.check_direct_block(loc.address));
  std::uint64_t addr = 0;
  // In an unfiltered heap the object is read straight from storage: offset 2600 in a block that
  // starts at 2560 lies 40 bytes after the block's address.
  if (__builtin_add_overflow(loc.address, x - loc.offset, &addr)) {
    return std::unexpected(offset_out_of_bounds(loc.address));
  }
  return copy_range(storage, addr, n);
}

// Uses a new walk for each call, so in a filtered heap the block is decoded anew every time. For
// several objects read_fractal_heap_objects avoids that.
Result<Bytes> read_fractal_heap_object(const FractalHeap& h, std::span<const std::uint8_t> id,
                                       const StorageBackend& storage, std::uint8_t o, std::uint8_t l) {
  FractalHeapWalk walk;
  return read_fractal_heap_object(h, id, storage, o, l, walk);
}

// Orders the reads by heap offset, so that objects in the same direct block come one after another
// and the single block kept by the walk is reused. Offsets 5000, 100 and 5040 give the order 1, 0,
// 2.
std::vector<std::size_t> fractal_heap_read_order(const FractalHeap& h,
                                                 std::span<const std::span<const std::uint8_t>> ids) {
  // A managed object's place is the offset its ID holds.
  const std::uint64_t b = (std::uint64_t{h.max_heap_size_bits} + 7) / 8;
  auto place = [&](std::span<const std::uint8_t> id) {
    // Huge objects and IDs too short or too wide to decode sort last, and the stable sort keeps
    // them in input order. They are not refused here; reading them decides that.
    if (id.empty() || ((id[0] >> 4) & 3U) != 0 || b > 8 || id.size() < b + 1) return ~std::uint64_t{0};
    return le_bytes(id.subspan(1, b));
  };
  std::vector<std::size_t> order(ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return place(ids[x]) < place(ids[y]); });
  return order;
}

Result<std::vector<Bytes>> read_fractal_heap_objects(const FractalHeap& h,
                                                     std::span<const std::span<const std::uint8_t>> ids,
                                                     const StorageBackend& storage, std::uint8_t o, std::uint8_t l,
                                                     FractalHeapWalk& walk) {
  std::vector<Bytes> out(ids.size());
  for (const auto i : fractal_heap_read_order(h, ids)) {
    // Each result goes to the index of its ID, so the caller sees input order whatever the order
    // of reading. The first failure ends the call without partial results.
    TESSOR_ASSIGN_OR_RETURN(out[i], read_fractal_heap_object(h, ids[i], storage, o, l, walk));
  }
  return out;
}

}  // namespace layra
