// Global heap collections.
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

namespace {

Result<std::uint64_t> check_header(ByteReader& r, std::uint8_t l) {
  if (r.available() < 4) return std::unexpected(unexpected_eof(r.position(), 4, r.available()));
  TESSOR_ASSIGN_OR_RETURN(auto sig, r.read_bytes(4));
  if (!(sig[0] == 'G' && sig[1] == 'C' && sig[2] == 'O' && sig[3] == 'L')) {
    return std::unexpected(simple_error(Hdf5ErrorKind::InvalidGlobalHeapSignature));
  }
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 1) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedGlobalHeapVersion, version));
  TESSOR_TRY(r.skip(3));
  return r.read_length(l);
}

// The objects of a collection read whole, parsed from its first byte: the
// header checked again, then each object up to the collection's end.
Result<GlobalHeapCollection> parse_global_heap_collection(std::span<const std::uint8_t> bytes, std::uint8_t l) {
  ByteReader r(bytes);
  TESSOR_ASSIGN_OR_RETURN(auto size2, check_header(r, l));
  const std::uint64_t end = std::min<std::uint64_t>(size2, r.length());
  // The collection header is padded to a multiple of 8 bytes (16 with
  // either 4- or 8-byte lengths).
  const std::uint64_t first = (r.position() + 7) / 8 * 8;
  if (first > end) return GlobalHeapCollection{};
  r.set_position(first);
  GlobalHeapCollection c;
  while (true) {
    const std::uint64_t p = r.position();
    if (p > end || end - p < 8 + std::uint64_t{l}) break;
    TESSOR_ASSIGN_OR_RETURN(auto index, r.read_u16());
    if (index == 0) break;
    TESSOR_ASSIGN_OR_RETURN(auto refs, r.read_u16());
    TESSOR_TRY(r.skip(4));
    TESSOR_ASSIGN_OR_RETURN(auto z, r.read_length(l));
    // The object's data starts at the next multiple of 8 (a 4-byte length
    // leaves 4 bytes of padding).
    const std::uint64_t data_start = (r.position() + 7) / 8 * 8;
    if (data_start > end) return std::unexpected(unexpected_eof(r.position(), data_start - r.position(), 0));
    r.set_position(data_start);
    if (z > end - data_start) return std::unexpected(unexpected_eof(data_start, z, end - data_start));
    TESSOR_ASSIGN_OR_RETURN(auto data, r.read_bytes(z));
    GlobalHeapObject obj{index, refs, Bytes(data.begin(), data.end())};
    c.objects.push_back(std::move(obj));
    const std::uint64_t pad = (z + 7) / 8 * 8 - z;
    if (pad > end - r.position()) break;
    TESSOR_TRY(r.skip(pad));
  }
  return c;
}

}  // namespace

Result<GlobalHeapCollection> read_global_heap_collection(const StorageBackend& storage, std::uint64_t address,
                                                         std::uint8_t l) {
  TESSOR_ASSIGN_OR_RETURN(auto head, storage.read_range(address, 8 + std::uint64_t{l}));
  ByteReader hr(storage_bytes(head));
  TESSOR_ASSIGN_OR_RETURN(auto size, check_header(hr, l));
  TESSOR_ASSIGN_OR_RETURN(auto all, storage.read_range(address, size));
  return parse_global_heap_collection(storage_bytes(all), l);
}

const GlobalHeapObject* find_global_heap_object(const GlobalHeapCollection& c, std::uint16_t index) {
  for (const auto& o : c.objects) {
    if (o.index == index) return &o;
  }
  return nullptr;
}

}  // namespace layra
