// Version-2 B-trees: header, internal and leaf nodes, records in key order.
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "layra/internal/format.hpp"
#include "base/result.hpp"
#include "format/checksum_check.hpp"

namespace layra {

namespace {

// Caps the recursion of read_btree_v2_internal, which uses one stack frame per level. A header
// depth of 64 passes, 65 is refused.
constexpr std::uint16_t kMaxDepth = 64;

// Smallest byte count from 1 to 8 that holds x: 0 and 255 give 1, 256 gives 2. The n < 8 test must
// come first, since a shift by 64 is undefined.
std::uint64_t bytes_for(std::uint64_t x) {
  std::uint64_t n = 1;
  while (n < 8 && (x >> (8 * n)) != 0) ++n;
  return n;
}

// Bytes left for the heap id once the fixed fields of the record type are taken off. Type 8 has
// one flags byte, a four-byte order and a four-byte hash, so a 17-byte record leaves an 8-byte id.
// Other types, and records shorter than their fixed fields, give 0.
std::uint64_t heap_id_length(std::uint8_t type, std::uint16_t r) {
  std::uint64_t fixed = 0;
  switch (type) {
    case 5:
      fixed = 4;
      break;
    case 6:
      fixed = 8;
      break;
    case 8:
      fixed = 9;
      break;
    case 9:
      fixed = 5;
      break;
    default:
      return 0;
  }
  return r < fixed ? 0 : r - fixed;
}

// Byte widths of the two variable fields beside a child address: wc for the child's record count,
// wt for the record total of its subtree. wt matters from depth 2 up.
struct Widths {
  std::uint64_t wc = 1;
  std::uint64_t wt = 1;
};

// Child record count and subtree total widths of a node at depth c.
Widths pointer_widths(const BTreeV2Header& h, std::uint8_t o, std::uint16_t c) {
  Widths w;
  // The widths are not stored in the file. They follow from the largest record counts possible at
  // each level, worked out from the leaves upwards.
  const std::uint64_t n = h.node_size;
  const std::uint64_t r = h.record_size;
  // Keeps the division by r defined and n - 10 from wrapping.
  if (r == 0 || n <= 10) return w;
  // Ten bytes of a node hold no records: signature 4, version 1, type 1 and checksum 4.
  const std::uint64_t p = n - 10;
  const std::uint64_t m0 = p / r;
  const std::uint64_t count_width = bytes_for(m0);
  std::vector<std::uint64_t> m{m0};
  std::vector<std::uint64_t> cum{m0};
  std::vector<std::uint64_t> cum_width{0};
  for (std::uint16_t j = 1; j < c; ++j) {
    // One child pointer at level j: an address, a count and, from level 2, a subtree total as wide
    // as the capacity of level j - 1 needs.
    const std::uint64_t t = o + count_width + (j >= 2 ? cum_width[j - 1] : 0);
    // A node with m records has m + 1 pointers, so m * r + (m + 1) * t must fit in p. With
    // 512-byte nodes, 11-byte records and 8-byte addresses, p is 502, a leaf holds 45 records, t
    // is 9 and level 1 holds 493 / 20 = 24.
    const std::uint64_t mj = t < p ? (p - t) / (r + t) : 0;
    std::uint64_t cj = 0;
    // Most records in a subtree of depth j: each of mj + 1 children full, plus the node's own. The
    // example above gives 25 * 45 + 24 = 1149, so two bytes. Overflow saturates, which yields the
    // widest field, 8 bytes.
    if (__builtin_mul_overflow(mj + 1, cum[j - 1], &cj) || __builtin_add_overflow(cj, mj, &cj)) cj = ~std::uint64_t{0};
    m.push_back(mj);
    cum.push_back(cj);
    cum_width.push_back(bytes_for(cj));
  }
  w.wc = count_width;
  w.wt = c >= 2 ? bytes_for(cum[c - 1]) : 1;
  return w;
}

// Tests a chunk's scaled offsets against a box whose first and last are both inclusive. Without a
// range, or for records that are not chunks, the answer is true. Axes the range does not cover are
// not compared.
bool btree_v2_record_in_range(const BTreeV2Record& rec, const std::optional<ChunkRange>& range) {
  if (!range) return true;
  if (rec.kind != BTreeV2Record::Kind::UnfilteredChunk && rec.kind != BTreeV2Record::Kind::FilteredChunk) return true;
  for (std::size_t d = 0; d < rec.scaled_offsets.size(); ++d) {
    if (d >= range->first.size() || d >= range->last.size()) break;
    if (rec.scaled_offsets[d] < range->first[d] || rec.scaled_offsets[d] > range->last[d]) return false;
  }
  return true;
}

// Decodes one record at the reader's position. hid is the heap id length from heap_id_length and
// matters for types 5, 6, 8 and 9; rank is required for type 11.
Result<BTreeV2Record> decode_btree_v2_record(ByteReader& r, std::uint8_t type, std::uint16_t size, std::uint8_t o,
                                             std::uint64_t hid, std::optional<std::uint64_t> rank) {
  const std::uint64_t start = r.position();
  BTreeV2Record rec;
  rec.record_type = type;
  switch (type) {
    case 5: {
      rec.kind = BTreeV2Record::Kind::LinkName;
      TESSOR_ASSIGN_OR_RETURN(auto hash, r.read_u32());
      TESSOR_ASSIGN_OR_RETURN(auto id, r.read_bytes(hid));
      rec.hash = hash;
      rec.heap_id.assign(id.begin(), id.end());
      break;
    }
    case 6: {
      rec.kind = BTreeV2Record::Kind::LinkCreationOrder;
      TESSOR_ASSIGN_OR_RETURN(auto co, r.read_u64());
      TESSOR_ASSIGN_OR_RETURN(auto id, r.read_bytes(hid));
      rec.creation_order = co;
      rec.heap_id.assign(id.begin(), id.end());
      break;
    }
    case 8: {
      rec.kind = BTreeV2Record::Kind::AttributeName;
      TESSOR_ASSIGN_OR_RETURN(auto id, r.read_bytes(hid));
      TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(auto co, r.read_u32());
      TESSOR_ASSIGN_OR_RETURN(auto hash, r.read_u32());
      rec.heap_id.assign(id.begin(), id.end());
      rec.flags = flags;
      rec.creation_order = co;
      rec.hash = hash;
      break;
    }
    case 9: {
      rec.kind = BTreeV2Record::Kind::AttributeCreationOrder;
      TESSOR_ASSIGN_OR_RETURN(auto id, r.read_bytes(hid));
      // Steps over the byte between id and creation order; it is not kept for this type.
      TESSOR_TRY(r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(auto co, r.read_u32());
      rec.heap_id.assign(id.begin(), id.end());
      rec.creation_order = co;
      break;
    }
    case 10: {
      rec.kind = BTreeV2Record::Kind::UnfilteredChunk;
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
      rec.address = a;
      // The number of offsets comes from the record size, not from rank: 24 bytes with 8-byte
      // addresses give (24 - 8) / 8 = 2. btree_v2_chunk_records compares it with the rank later.
      const std::uint64_t n = size > o ? (size - o) / 8 : 0;
      for (std::uint64_t i = 0; i < n; ++i) {
        TESSOR_ASSIGN_OR_RETURN(auto s, r.read_u64());
        rec.scaled_offsets.push_back(s);
      }
      break;
    }
    case 11: {
      rec.kind = BTreeV2Record::Kind::FilteredChunk;
      if (!rank) return std::unexpected(invalid_data("filtered chunk record in a B-tree read without a rank"));
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
      rec.address = a;
      // The chunk size field has no stored width; it takes what the other fields leave. With
      // 8-byte addresses and rank 2, fixed is 8 + 4 + 16 = 28, so a 32-byte record has a 4-byte
      // chunk size. A size at or below fixed would give a zero or wrapped width.
      const std::uint64_t fixed = std::uint64_t{o} + 4 + 8 * *rank;
      if (size <= fixed) return std::unexpected(invalid_data("B-tree v2 filtered chunk record is too small"));
      TESSOR_ASSIGN_OR_RETURN(auto cs, r.read_var_uint(size - fixed));
      TESSOR_ASSIGN_OR_RETURN(auto mask, r.read_u32());
      rec.chunk_size = cs;
      rec.filter_mask = mask;
      for (std::uint64_t i = 0; i < *rank; ++i) {
        TESSOR_ASSIGN_OR_RETURN(auto s, r.read_u64());
        rec.scaled_offsets.push_back(s);
      }
      break;
    }
    default: {
      // A record of another type is kept whole as raw bytes in heap_id.
      rec.kind = BTreeV2Record::Kind::Unknown;
      TESSOR_ASSIGN_OR_RETURN(auto b, r.read_bytes(size));
      rec.heap_id.assign(b.begin(), b.end());
      break;
    }
  }
  const std::uint64_t used = r.position() - start;
  // Moves past unused trailing bytes, so that the next record starts exactly size bytes after this
  // one.
  if (used < size) TESSOR_TRY(r.skip(size - used));
  return rec;
}

// State of one traversal, shared by every level of the recursion. It holds references to the
// storage, header, range and check, so these must outlive it. out grows in key order.
struct Collect {
  const StorageBackend& storage;
  const BTreeV2Header& h;
  std::uint8_t o;
  std::optional<std::uint64_t> rank;
  const std::optional<ChunkRange>& range;
  std::uint64_t hid;
  const BTreeV2NodeCheck& check;
  std::set<std::uint64_t> visited;
  std::vector<BTreeV2Record> out;

  // The node size bytes at a node's address, each node read once.
  Result<ByteReader> read_node(std::uint64_t address, StorageBytes& keep) {
    // A node reached twice means a cycle or a shared child, which would repeat records or keep the
    // recursion going. The address is entered before the read.
    if (!visited.insert(address).second) {
      return std::unexpected(invalid_data(fmt::format("B-tree v2 node at address {} is reached twice", address)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, h.node_size));
    // The reader looks into the bytes held by keep, so the caller must hold keep for as long as it
    // uses the reader.
    keep = view;
    return ByteReader(storage_bytes(keep));
  }

  // Reads the six leading bytes of a node and leaves the reader on its first record.
  Status check_node_head(std::uint64_t address, ByteReader& r, const char* sig, const char* what) {
    TESSOR_ASSIGN_OR_RETURN(auto s, r.read_bytes(4));
    // The optional hook runs before the signature comparison, so it also sees nodes whose
    // signature is wrong. Its last argument is true when a leaf is expected.
    if (check) TESSOR_TRY(check(address, s, std::string_view(sig, 4) == "BTLF"));
    if (!(s[0] == sig[0] && s[1] == sig[1] && s[2] == sig[2] && s[3] == sig[3])) {
      return std::unexpected(text_error(Hdf5ErrorKind::InvalidBTreeV2Signature, what));
    }
    TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
    if (version != 0) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedBTreeVersion, version));
    TESSOR_ASSIGN_OR_RETURN(auto type, r.read_u8());
    // Records are decoded by the header's type, so a node of another type would be misread.
    if (type != h.record_type) {
      return std::unexpected(invalid_data(fmt::format("B-tree v2 {} type mismatch: header says {}, node says {}", what,
                                                      unsigned{h.record_type}, unsigned{type})));
    }
    return {};
  }

  // Must be called with the reader just past the last field in use, because the position marks
  // both the end of the hashed bytes and the place of the checksum. A leaf with three 11-byte
  // records hashes 6 + 33 = 39 bytes; the rest of the node is not covered.
  Status verify(ByteReader& r) {
    const std::uint64_t covered = r.position();
    TESSOR_ASSIGN_OR_RETURN(auto stored, r.read_u32());
    const std::uint32_t computed = lookup3_hash(r.data().first(covered));
    if (!checksum_matches(stored, computed)) return std::unexpected(checksum_mismatch(stored, computed));
    return {};
  }

  Status load_btree_v2_leaf(std::uint64_t address, std::uint64_t count) {
    StorageBytes keep;
    TESSOR_ASSIGN_OR_RETURN(auto r, read_node(address, keep));
    return read_btree_v2_leaf(address, r, count);
  }

  // A leaf does not store its own record count; it comes from the parent's child pointer, or from
  // the header when the root is a leaf.
  Status read_btree_v2_leaf(std::uint64_t address, ByteReader& r, std::uint64_t count) {
    TESSOR_TRY(check_node_head(address, r, "BTLF", "leaf node"));
    for (std::uint64_t i = 0; i < count; ++i) {
      TESSOR_ASSIGN_OR_RETURN(auto rec, decode_btree_v2_record(r, h.record_type, h.record_size, o, hid, rank));
      // Records are appended before the checksum is tested. If verify fails,
      // collect_btree_v2_records returns the error and drops them.
      if (btree_v2_record_in_range(rec, range)) out.push_back(std::move(rec));
    }
    return verify(r);
  }

  // Reads the records first, then count + 1 child pointers, then the checksum. depth must be at
  // least 1 and counts down to the leaves.
  Status read_btree_v2_internal(std::uint64_t address, std::uint64_t count, std::uint16_t depth) {
    StorageBytes keep;
    TESSOR_ASSIGN_OR_RETURN(auto r, read_node(address, keep));
    TESSOR_TRY(check_node_head(address, r, "BTIN", "internal node"));
    const Widths w = pointer_widths(h, o, depth);
    std::vector<std::optional<BTreeV2Record>> records;
    for (std::uint64_t i = 0; i < count; ++i) {
      TESSOR_ASSIGN_OR_RETURN(auto rec, decode_btree_v2_record(r, h.record_type, h.record_size, o, hid, rank));
      if (btree_v2_record_in_range(rec, range))
        records.emplace_back(std::move(rec));
      else
        records.emplace_back(std::nullopt);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> children;
    for (std::uint64_t i = 0; i <= count; ++i) {
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
      TESSOR_ASSIGN_OR_RETURN(auto c, r.read_var_uint(w.wc));
      // Read to reach the next pointer; the total itself is not used.
      if (depth >= 2) TESSOR_TRY(r.read_var_uint(w.wt));
      children.emplace_back(a, c & 0xFFFF);
    }
    // The checksum is tested before any child address from this node is followed.
    TESSOR_TRY(verify(r));
    // In-order walk: with two records the sequence is child 0, record 0, child 1, record 1, child
    // 2. The range filters records but prunes no subtree, so every defined child is visited.
    for (std::uint64_t k = 0; k <= count; ++k) {
      const auto [a, c] = children[k];
      if (!is_undefined_address(a, o)) {
        if (depth == 1)
          TESSOR_TRY(load_btree_v2_leaf(a, c));
        else
          TESSOR_TRY(read_btree_v2_internal(a, c, static_cast<std::uint16_t>(depth - 1)));
      }
      if (k < count && records[k]) out.push_back(std::move(*records[k]));
    }
    return {};
  }
};

}  // namespace

// The reader must stand at the first byte of its data, since the checksum is computed from there
// up to the stored value.
Result<BTreeV2Header> read_btree_v2_header(ByteReader& r, std::uint8_t o, std::uint8_t l) {
  TESSOR_ASSIGN_OR_RETURN(auto sig, r.read_bytes(4));
  if (!(sig[0] == 'B' && sig[1] == 'T' && sig[2] == 'H' && sig[3] == 'D')) {
    return std::unexpected(text_error(Hdf5ErrorKind::InvalidBTreeV2Signature, "header"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 0) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedBTreeVersion, version));
  BTreeV2Header h;
  TESSOR_ASSIGN_OR_RETURN(auto type, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto node_size, r.read_u32());
  TESSOR_ASSIGN_OR_RETURN(auto rec_size, r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto depth, r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto split, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto merge, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto root, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto root_count, r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto total, r.read_length(l));
  h.record_type = type;
  h.node_size = node_size;
  h.record_size = rec_size;
  h.depth = depth;
  h.split_percent = split;
  h.merge_percent = merge;
  h.root_address = root;
  h.root_record_count = root_count;
  h.total_records = total;
  const std::uint64_t covered = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto stored, r.read_u32());
  const std::uint32_t computed = lookup3_hash(r.data().first(covered));
  if (!checksum_matches(stored, computed)) return std::unexpected(checksum_mismatch(stored, computed));
  return h;
}

Result<BTreeV2Header> load_btree_v2_header(const StorageBackend& storage, std::uint64_t address, std::uint8_t o,
                                           std::uint8_t l) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfOffsets, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfLengths, l));
  // Fixed fields with the checksum take 22 bytes, plus one address and one length: 38 bytes when
  // both are 8 wide.
  TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, 22 + std::uint64_t{o} + l));
  ByteReader r(storage_bytes(view));
  return read_btree_v2_header(r, o, l);
}

// Checks the header's counts against each other, walks the tree from the root and returns the
// records in key order. Any failing node fails the whole call.
Result<std::vector<BTreeV2Record>> collect_btree_v2_records(const StorageBackend& storage, const BTreeV2Header& h,
                                                            std::uint8_t o, std::uint8_t l,
                                                            std::optional<std::uint64_t> rank,
                                                            const std::optional<ChunkRange>& range,
                                                            const BTreeV2NodeCheck& check) {
  (void)l;
  const std::uint64_t t = h.total_records;
  const std::uint64_t n = h.root_record_count;
  const bool root_undefined = is_undefined_address(h.root_address, o);
  if (t == 0 && n == 0) return std::vector<BTreeV2Record>{};
  if ((t != 0 || n != 0) && root_undefined) {
    return std::unexpected(invalid_data("non-empty B-tree v2 has an undefined root address"));
  }
  if ((t != 0) != (n != 0)) {
    return std::unexpected(
        invalid_data(fmt::format("inconsistent B-tree v2 counts: root has {}, tree declares {} total", n, t)));
  }
  if (h.depth > kMaxDepth) return std::unexpected(invalid_data("B-tree v2 depth exceeds 64 levels"));
  // Aggregate initialisation: the values must stay in the order of Collect's members.
  Collect c{storage, h, o, rank, range, heap_id_length(h.record_type, h.record_size), check, {}, {}};
  if (h.depth == 0)
    TESSOR_TRY(c.load_btree_v2_leaf(h.root_address, n));
  else
    TESSOR_TRY(c.read_btree_v2_internal(h.root_address, n, h.depth));
  // The total can be compared only without a range, because a range leaves records out on purpose.
  if (!range && c.out.size() != t) {
    return std::unexpected(
        invalid_data(fmt::format("B-tree v2 traversal collected {} records, header declares {}", c.out.size(), t)));
  }
  // out is a member, so it would be copied without the explicit move.
  return std::move(c.out);
}

}  // namespace layra
