// Symbol table nodes and local heaps of old-style groups.
#include <algorithm>

#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

Result<std::vector<SymbolTableEntry>> parse_symbol_table_node(ByteReader& r, std::uint8_t o, std::uint8_t l) {
  TESSOR_ASSIGN_OR_RETURN(auto sig, r.read_bytes(4));
  if (!(sig[0] == 'S' && sig[1] == 'N' && sig[2] == 'O' && sig[3] == 'D')) {
    return std::unexpected(simple_error(Hdf5ErrorKind::InvalidSymbolTableNodeSignature));
  }
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 1) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSymbolTableNodeVersion, version));
  TESSOR_TRY(r.skip(1));
  TESSOR_ASSIGN_OR_RETURN(auto n, r.read_u16());
  std::vector<SymbolTableEntry> out;
  for (unsigned i = 0; i < n; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto e, parse_symbol_table_entry(r, o, l));
    out.push_back(e);
  }
  return out;
}

namespace {

// A local heap header: signature, version, then the data segment's size,
// free-list head and address.
Result<LocalHeap> parse_local_heap(ByteReader& r, std::uint8_t o, std::uint8_t l) {
  TESSOR_ASSIGN_OR_RETURN(auto sig, r.read_bytes(4));
  if (!(sig[0] == 'H' && sig[1] == 'E' && sig[2] == 'A' && sig[3] == 'P')) {
    return std::unexpected(simple_error(Hdf5ErrorKind::InvalidLocalHeapSignature));
  }
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 0) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedLocalHeapVersion, version));
  TESSOR_TRY(r.skip(3));
  LocalHeap h;
  TESSOR_ASSIGN_OR_RETURN(auto size, r.read_length(l));
  TESSOR_ASSIGN_OR_RETURN(auto free, r.read_length(l));
  TESSOR_ASSIGN_OR_RETURN(auto addr, r.read_offset(o));
  h.data_segment_size = size;
  h.free_list_offset = free;
  h.data_segment_address = addr;
  return h;
}

}  // namespace

Result<LocalHeap> read_local_heap(const StorageBackend& storage, std::uint64_t address, std::uint8_t o,
                                  std::uint8_t l) {
  if ((o != 2 && o != 4 && o != 8)) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfOffsets, o));
  if ((l != 2 && l != 4 && l != 8)) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfLengths, l));
  TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, 8 + 2 * std::uint64_t{l} + o));
  ByteReader r(storage_bytes(view));
  return parse_local_heap(r, o, l);
}

namespace {

// The first piece of the segment a string read takes; each further piece is
// twice as long.
constexpr std::uint64_t kFirstStringPiece = 256;

}  // namespace

Result<std::string> read_local_heap_string(const LocalHeap& h, std::uint64_t x, const StorageBackend& storage) {
  if (x >= h.data_segment_size) return std::unexpected(offset_out_of_bounds(x));
  std::uint64_t at = 0;
  if (__builtin_add_overflow(h.data_segment_address, x, &at)) return std::unexpected(offset_out_of_bounds(x));
  // The string runs to the first NUL of the rest of the segment. The rest
  // must lie within the storage, but it is read in growing pieces up to
  // that NUL: a listing that reads one name per member then reads about the
  // names, not the rest of the segment once per member.
  const std::uint64_t rest = h.data_segment_size - x;
  TESSOR_TRY(storage.check_range(at, rest));
  for (std::uint64_t n = std::min(rest, kFirstStringPiece);; n = std::min(rest, 2 * n)) {
    TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(at, n));
    auto bytes = storage_bytes(view);
    std::size_t nul = 0;
    while (nul < bytes.size() && bytes[nul] != 0) ++nul;
    if (nul == bytes.size()) {
      if (n == rest) return std::unexpected(invalid_data("local heap string missing null terminator"));
      continue;
    }
    auto text = bytes.first(nul);
    if (auto d = utf8_error_description(text); !d.empty()) {
      return std::unexpected(invalid_data("invalid UTF-8 in local heap string: " + d));
    }
    return std::string(text.begin(), text.end());
  }
}

}  // namespace layra
