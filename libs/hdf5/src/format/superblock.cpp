// Finding and parsing the superblock (versions 0 to 3).
#include <cstring>

#include "layra/internal/format.hpp"
#include "base/result.hpp"
#include "checksum_check.hpp"

namespace layra {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};

// A failed read is passed on as an error; false means only that the bytes differ.
Result<bool> probe(const StorageBackend& s, std::uint64_t at) {
  TESSOR_ASSIGN_OR_RETURN(auto r, s.read_range(at, 8));
  auto b = storage_bytes(r);
  return b.size() == 8 && std::memcmp(b.data(), kSignature, 8) == 0;
}

// Versions 0 and 1 share this layout, except for four extra bytes in version 1, and carry no
// checksum. The single-byte reads whose result is dropped keep the cursor in step.
Result<Superblock> parse_superblock_v0(ByteReader& r, std::uint8_t version) {
  Superblock sb;
  sb.version = version;
  for (int i = 0; i < 3; ++i) {
    TESSOR_TRY(r.read_u8());
  }
  TESSOR_TRY(r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto o, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto l, r.read_u8());
  sb.size_of_offsets = o;
  sb.size_of_lengths = l;
  TESSOR_TRY(r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto leaf_k, r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto internal_k, r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u32());
  sb.group_leaf_node_k = leaf_k;
  sb.group_internal_node_k = internal_k;
  sb.consistency_flags = flags;
  if (version == 1) {
    TESSOR_ASSIGN_OR_RETURN(auto isk, r.read_u16());
    sb.indexed_storage_internal_node_k = isk;
    TESSOR_TRY(r.read_u16());
  }
  // The field widths come from the superblock itself, so o and l must be read before any address.
  // With both at 8, version 0 takes 24 + 32 + 40 = 96 bytes from the signature on.
  TESSOR_ASSIGN_OR_RETURN(auto base, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto fs, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto eof, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto drv, r.read_offset(o));
  sb.base_address = base;
  sb.free_space_address = fs;
  sb.end_of_file_address = eof;
  sb.driver_info_address = drv;
  TESSOR_ASSIGN_OR_RETURN(auto entry, parse_symbol_table_entry(r, o, l));
  sb.root_symbol_table_entry = entry;
  return sb;
}

Result<Superblock> parse_superblock_v2(ByteReader& r, std::uint8_t version) {
  Superblock sb;
  sb.version = version;
  TESSOR_ASSIGN_OR_RETURN(auto o, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto l, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
  sb.size_of_offsets = o;
  sb.size_of_lengths = l;
  sb.consistency_flags = flags;
  TESSOR_ASSIGN_OR_RETURN(auto base, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto ext, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto eof, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto root, r.read_offset(o));
  // The hash covers everything from the signature up to here, so the reader's data has to begin at
  // the signature. With 8-byte offsets that is 8 + 4 + 32 = 44 bytes, and the checksum follows at
  // 44.
  const std::uint64_t covered = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto stored, r.read_u32());
  const std::uint32_t computed = lookup3_hash(r.data().first(covered));
  if (!checksum_matches(stored, computed)) return std::unexpected(checksum_mismatch(stored, computed));
  sb.base_address = base;
  // This layout has no such fields; all ones is the undefined address.
  sb.free_space_address = ~std::uint64_t{0};
  sb.driver_info_address = ~std::uint64_t{0};
  sb.end_of_file_address = eof;
  if (!is_undefined_address(ext, o)) sb.superblock_extension_address = ext;
  sb.root_object_header_address = root;
  return sb;
}

}  // namespace

Result<SymbolTableEntry> parse_symbol_table_entry(ByteReader& r, std::uint8_t o, std::uint8_t l) {
  SymbolTableEntry e;
  // The name's offset into the local heap is a length (L bytes), the
  // object header address an offset (O bytes).
  TESSOR_ASSIGN_OR_RETURN(auto name, r.read_length(l));
  TESSOR_ASSIGN_OR_RETURN(auto addr, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto cache, r.read_u32());
  TESSOR_TRY(r.skip(4));
  // The 16 bytes are read whatever the cache type, so an entry has one fixed length: 40 bytes with
  // 8-byte offsets and lengths.
  TESSOR_ASSIGN_OR_RETURN(auto pad, r.read_bytes(16));
  e.link_name_offset = name;
  e.object_header_address = addr;
  e.cache_type = cache;
  std::memcpy(e.scratch_pad.data(), pad.data(), 16);
  // Only cache type 1 has its scratch pad read as two addresses. At 8 bytes each they fill it
  // exactly; at 4 bytes they take the first half.
  if (cache == 1) {
    ByteReader sp(std::span<const std::uint8_t>(e.scratch_pad));
    TESSOR_ASSIGN_OR_RETURN(auto bt, sp.read_offset(o));
    TESSOR_ASSIGN_OR_RETURN(auto heap, sp.read_offset(o));
    e.cached_btree_address = bt;
    e.cached_local_heap_address = heap;
  }
  return e;
}

// Tries offset 0, then 512, 1024, 2048 and so on, doubling, until the signature matches or fewer
// than 8 bytes are left. A signature at 1536 would not be found.
Result<Superblock> locate_superblock(const StorageBackend& s) {
  const std::uint64_t n = s.len();
  std::optional<std::uint64_t> found;
  if (n >= 8) {
    TESSOR_ASSIGN_OR_RETURN(auto p, probe(s, 0));
    if (p) found = 0;
    for (std::uint64_t b = 512; !found && b <= n && n - b >= 8; b *= 2) {
      TESSOR_ASSIGN_OR_RETURN(auto q, probe(s, b));
      if (q) found = b;
      // Past 2^62 the next doubling would wrap to 0 and the loop would not end by its own
      // condition.
      if (b > (std::uint64_t{1} << 62)) break;
    }
  }
  if (!found) return std::unexpected(simple_error(Hdf5ErrorKind::InvalidMagic));
  const std::uint64_t at = *found;
  TESSOR_ASSIGN_OR_RETURN(auto bytes, s.read_range(at, std::min<std::uint64_t>(n - at, 256)));
  // The reader starts at 8, past the signature, but keeps those bytes in its data because the
  // version 2 and 3 checksum covers them.
  ByteReader r(storage_bytes(bytes), 8);
  if (r.available() == 0) return std::unexpected(unexpected_eof(8, 1, 0));
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  // Starts as the error for an unknown version, which stands unless one of the branches replaces
  // it.
  Result<Superblock> sb = std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSuperblockVersion, version));
  if (version == 0 || version == 1)
    sb = parse_superblock_v0(r, version);
  else if (version == 2 || version == 3)
    sb = parse_superblock_v2(r, version);
  if (sb) sb->signature_offset = at;
  return sb;
}

}  // namespace layra
