// The NetCDF-4 (HDF5) reader behind a WRF file: the root group's variable
// index and attributes, the per-file dataset-information cache, and the
// dataset reads. The format structures themselves are read with layra.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/fs.hpp"
#include "layra/file.hpp"
#include "layra/internal/chunk_read.hpp"
#include "layra/internal/format.hpp"
#include "layra/types.hpp"
#include "morvent/error.hpp"

namespace layra {
struct ObjectHeader;
struct AttributeMessage;
struct LinkMessage;
struct Hdf5Error;
}  // namespace layra

namespace morvent::h5 {

inline constexpr std::uint64_t kUndefinedAddress = ~std::uint64_t{0};
inline bool is_defined_address(std::uint64_t address) { return address != kUndefinedAddress; }

enum class DtypeKind : std::uint8_t { Float32, Float64, Int32, Byte, FixedString };

// The element types the reader serves. Integers keep their sign and every
// numeric type its byte order.
struct H5Dtype {
  DtypeKind kind = DtypeKind::Byte;
  std::uint32_t width = 1;  // the byte width of a FixedString
  bool is_signed = false;
  bool big_endian = false;
};

std::uint64_t element_size(const H5Dtype& t);

// A root-group attribute as the reader keeps it.
struct H5AttrValue {
  // I64: a 2- or 8-byte integer (NC_SHORT, NC_INT64, their unsigned forms).
  enum class Kind : std::uint8_t { F64, F32, I32, I64, Text };
  Kind kind = Kind::Text;
  double f64 = 0;
  float f32 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::string text;
};

struct NoStorage {};
struct ContiguousStorage {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
};
struct ChunkedStorage {
  std::vector<std::uint64_t> chunk_dims;  // one per dataset dimension
  std::uint64_t index_address = 0;
  // False for the newer chunk indexes (single chunk, arrays, version-2
  // B-tree), which this reader refuses.
  bool btree_v1 = true;
};
using H5Layout = std::variant<NoStorage, ContiguousStorage, ChunkedStorage>;

struct H5DatasetInfo {
  H5Dtype dtype;
  std::vector<std::uint64_t> dims;
  std::vector<layra::FilterDescription> filters;
  H5Layout layout;
};

struct H5Reader {
  layra::Hdf5File file;
  // The mapped file opened once more for positional reads of chunk data
  // (none over other byte sources). Chunks are read into per-thread buffers
  // rather than through the map: no page of the map is faulted in for them.
  base::fs::Fd data_fd;
  // Every hard link of the root group: name -> object-header address.
  std::unordered_map<std::string, std::uint64_t> var_index;
  std::unordered_map<std::string, H5AttrValue> global_attrs;
  mutable std::mutex dataset_mutex;
  mutable std::unordered_map<std::string, H5DatasetInfo> dataset_cache;
  mutable std::mutex scratch_mutex;
  mutable std::vector<std::unique_ptr<layra::ChunkDecodeScratch>> scratch_pool;
};

// ---------------------------------------------------------------- structure (open.cpp)

WrfResult<std::unique_ptr<H5Reader>> h5_open(const std::filesystem::path& path);
// The same over any byte source (the path's file, or bytes in memory).
WrfResult<std::unique_ptr<H5Reader>> h5_open_storage(std::shared_ptr<layra::StorageBackend> storage);
WrfResult<double> h5_global_attr_f64(const H5Reader& r, std::string_view name);
WrfResult<std::int32_t> h5_global_attr_i32(const H5Reader& r, std::string_view name);
WrfResult<std::string> h5_global_attr_str(const H5Reader& r, std::string_view name);

// Why this reader does not serve every dataset of the file (the first such
// dataset by name, its storage form, filter or element type), or nothing
// when it serves them all (served.cpp).
std::optional<std::string> h5_unserved_dataset(const H5Reader& r);
// The root datasets of character type (Times and the like), by name.
std::vector<std::string> h5_text_datasets(const H5Reader& r);

// ---------------------------------------------------------------- datasets (dataset.cpp)

// A record of a chunk index: the key's offsets (one per dataset dimension,
// then the element offset), stored size and filter mask, and the chunk's
// address.
using H5ChunkRecord = layra::BTreeV1Entry;

WrfResult<H5DatasetInfo> h5_read_dataset_info(const H5Reader& r, std::string_view name);
WrfResult<std::vector<std::uint64_t>> h5_var_shape(const H5Reader& r, std::string_view name);
WrfResult<std::vector<std::uint8_t>> h5_read_raw_bytes(const H5Reader& r, std::string_view name);
// The whole dataset converted to doubles.
WrfResult<std::vector<double>> h5_read_all_f64(const H5Reader& r, std::string_view name);
WrfResult<std::vector<double>> h5_read_var(const H5Reader& r, std::string_view name, std::uint64_t t);
// The dataset's "units" text attribute, or empty.
std::string h5_var_units(const H5Reader& r, std::string_view name);
// The stored bytes of the chunk of `rec` with the dataset's filters undone
// in reverse pipeline order (those its filter mask skips excepted), which
// must give exactly `expected` bytes; held by `stored` or by `s` until they
// are reused. With `may_stay_shuffled` a final shuffle of the element size
// is left for the caller to undo while it copies. Failures: "corrupt deflate
// stream", "decoded chunk at ADDRESS holds N bytes, expected M", "decoded
// chunk at ADDRESS is larger than M bytes", "Fletcher-32 checksum mismatch in
// chunk at ADDRESS".
WrfResult<layra::DecodedChunk> h5_apply_filters(std::span<const std::uint8_t> stored, const H5DatasetInfo& info,
                                                const H5ChunkRecord& rec, std::uint64_t expected,
                                                layra::ChunkDecodeScratch& s, bool may_stay_shuffled);

// ---------------------------------------------------------------- shared helpers (common.cpp)

WrfError netcdf_error(std::string text);
// A layra failure as this reader reports it.
// An operating-system I/O failure as this reader reports it: its own text.
WrfError wrap_io_error(const std::string& text);
WrfError from_layra(const layra::Hdf5Error& e);
// A layra result with its failure reported as this reader reports it.
template <class T>
WrfResult<T> lifted(layra::Result<T> r) {
  if (!r) return std::unexpected(from_layra(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}
// "0x" + lower-case hexadecimal without leading zeros.
std::string hex_address(std::uint64_t address);
// "[a, b, c, d]" in decimal.
std::string byte_list(std::span<const std::uint8_t> bytes);
// Exactly n bytes at an absolute file offset.
WrfResult<layra::Bytes> h5_read_bytes_at(const H5Reader& r, std::uint64_t offset, std::uint64_t n);
// One little-endian unsigned integer of 1, 2, 4 or 8 bytes at an absolute
// file offset (of the reader's file, or of a byte source not yet opened as
// one); a read past the end fails with the I/O error's text.
WrfResult<std::uint8_t> h5_read_u8_at(const layra::StorageBackend& s, std::uint64_t offset);
WrfResult<std::uint16_t> h5_read_u16_at(const layra::StorageBackend& s, std::uint64_t offset);
WrfResult<std::uint32_t> h5_read_u32_at(const layra::StorageBackend& s, std::uint64_t offset);
WrfResult<std::uint64_t> h5_read_u64_at(const layra::StorageBackend& s, std::uint64_t offset);
WrfResult<std::uint8_t> h5_read_u8_at(const H5Reader& r, std::uint64_t offset);
WrfResult<std::uint16_t> h5_read_u16_at(const H5Reader& r, std::uint64_t offset);
WrfResult<std::uint32_t> h5_read_u32_at(const H5Reader& r, std::uint64_t offset);
WrfResult<std::uint64_t> h5_read_u64_at(const H5Reader& r, std::uint64_t offset);
// The four bytes at an address, compared with a signature.
WrfResult<bool> has_signature(const H5Reader& r, std::uint64_t address, const char* sig, layra::Bytes* got = nullptr);
// "Expected <sig> at <address>", with ", got <bytes>" when `name_bytes`,
// unless the four bytes at the address are the signature.
WrfResult<void> expect_signature(const H5Reader& r, std::uint64_t address, const char* sig, bool name_bytes);
// An object header through layra's header cache, its version failures
// reported in this reader's words.
WrfResult<std::shared_ptr<const layra::ObjectHeader>> load_header(const H5Reader& r, std::uint64_t address);
using H5MessageVisitor = std::function<WrfResult<void>(const layra::HeaderMessage& message)>;
// Hands every message of the object header at `address` (either version,
// its continuation blocks followed where they occur) to `visit`, in header
// order, the continuations themselves excepted. The header's failures are
// load_header's; a failing visit stops the walk with its error.
WrfResult<void> h5_walk_messages(const H5Reader& r, std::uint64_t address, const H5MessageVisitor& visit);
// The element type a datatype describes: an integer of 1 or 4 bytes, a
// float of 4 or 8, a fixed-length string; anything else is refused with
// "Unsupported integer size N", "Unsupported float size N", "Fixed-length
// string has zero byte width" or "Unsupported datatype class N". The form
// over a message's bytes reads its class (byte 0), bit field and size
// (bytes 4 to 7) alone, and refuses fewer than 8 bytes with "Datatype
// message too short".
WrfResult<H5Dtype> h5_parse_datatype(const layra::Datatype& dt);
WrfResult<H5Dtype> h5_parse_datatype(std::span<const std::uint8_t> message);
// The current dimension sizes a dataspace holds (none for a scalar). The
// form over a message's bytes takes the version (byte 0: 1 puts the sizes
// at byte 8, 2 at byte 4) and the rank (byte 1), and refuses 2 bytes or
// fewer with "Dataspace message too short", another version with
// "Unsupported dataspace version N" and sizes past the message's end with
// "Dataspace dimensions truncated".
const std::vector<std::uint64_t>& h5_parse_dataspace(const layra::Dataspace& ds);
WrfResult<std::vector<std::uint64_t>> h5_parse_dataspace(std::span<const std::uint8_t> message);
// The value of an attribute message, or none when it is not accepted.
std::optional<H5AttrValue> attr_value(const layra::AttributeMessage& m);
// Bytes decoded as UTF-8 with replacement, trailing NULs removed.
std::string lossy_text(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------- dense storage (dense.cpp)

// What is kept of a fractal heap header.
using H5HeapInfo = layra::FractalHeap;
// The header of the fractal heap at `address`; a wrong signature is refused
// with "Expected FRHP at ADDRESS".
WrfResult<H5HeapInfo> h5_read_heap_header(const H5Reader& r, std::uint64_t address);
// The heap IDs the records of the version-2 B-tree at `address` hold, in
// index order, IDs of zero bytes only dropped; none for a tree without
// records. Wrong signatures are refused with "Expected BTHD at ADDRESS",
// "Expected BTLF at ADDRESS" and "Expected BTIN at ADDRESS, got [a, b, c, d]".
WrfResult<std::vector<layra::Bytes>> h5_btree2_heap_ids(const H5Reader& r, std::uint64_t address);
// The bytes of the object a heap ID names, read through `walk` (which keeps
// a filtered heap's last decoded block and counts the bytes decoded). A
// direct block it is read from that does not begin with "FHDB" is refused
// with "Expected FHDB at ADDRESS".
WrfResult<layra::Bytes> h5_heap_object(const H5Reader& r, const H5HeapInfo& heap, std::span<const std::uint8_t> id,
                                       layra::FractalHeapWalk& walk);

// The link or attribute messages of a dense store (fractal heap + version-2
// B-tree name index), in index order: the heap header and the heap IDs read
// once, each object looked up with h5_heap_object through one walk of the
// heap bounded by the file's read limit. Heap-header and index failures fail
// the call with their own texts; a record whose object cannot be read or
// parsed fails it with "dense link record cannot be read: REASON" (or
// "dense attribute record ...").
WrfResult<std::vector<layra::LinkMessage>> h5_dense_links(const H5Reader& r, std::uint64_t heap_address,
                                                          std::uint64_t index_address);
WrfResult<std::vector<layra::AttributeMessage>> h5_dense_attributes(const H5Reader& r, std::uint64_t heap_address,
                                                                    std::uint64_t index_address);

}  // namespace morvent::h5
