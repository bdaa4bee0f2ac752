// Byte sources, the open file and its caches, and the filter registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "layra/error.hpp"
#include "layra/types.hpp"

namespace base::fs {
class MappedFile;
class FileImage;
}  // namespace base::fs

namespace layra {

// ---------------------------------------------------------------- storage

// An immutable view of bytes: an owned shared buffer or a window onto a
// shared memory map or file image. Copies share the buffer, never the bytes.
struct StorageBytes {
  enum class Form : std::uint8_t { Owned, Mapped, Image };
  Form form = Form::Owned;
  std::shared_ptr<const Bytes> owned;
  std::shared_ptr<const base::fs::MappedFile> mapped;
  std::shared_ptr<const base::fs::FileImage> image;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The bytes of a view as one contiguous borrowed range.
std::span<const std::uint8_t> storage_bytes(const StorageBytes& view);
StorageBytes owned_bytes(Bytes bytes);

// A byte source. Implementations are immutable after construction and safe
// to call from several threads at once.
class StorageBackend {
 public:
  virtual ~StorageBackend() = default;
  [[nodiscard]] virtual std::uint64_t len() const = 0;
  [[nodiscard]] bool is_empty() const { return len() == 0; }
  // Exactly length bytes at offset, or an error (OffsetOutOfBounds when
  // offset + length overflows, UnexpectedEof past the end, Io on a failed
  // read).
  [[nodiscard]] virtual Result<StorageBytes> read_range(std::uint64_t offset, std::uint64_t length) const = 0;
  // The error read_range gives for a range outside the storage, without
  // reading anything.
  [[nodiscard]] Status check_range(std::uint64_t offset, std::uint64_t length) const;
};

// A plain file read with positional reads (EINTR retried). The length is
// taken once at construction.
std::shared_ptr<StorageBackend> make_file_storage(const std::filesystem::path& path, Hdf5Error* error);
// A read-only memory map of the whole file; reads are windows, no copies.
std::shared_ptr<StorageBackend> make_mapped_storage(const std::filesystem::path& path, Hdf5Error* error);
// Bytes held in memory (tests, fuzzing).
std::shared_ptr<StorageBackend> make_memory_storage(Bytes bytes);
// A whole file read into memory of its own (base::fs::FileImage): what is
// decoded cannot change under the reader, whatever happens to the file.
std::shared_ptr<StorageBackend> make_image_storage(base::fs::FileImage image);
// A view of another backend that starts at `base`: offset x reads base + x.
std::shared_ptr<StorageBackend> make_offset_storage(std::shared_ptr<StorageBackend> inner, std::uint64_t base);

// ---------------------------------------------------------------- filters

// What a decoder knows of its output: the element size, the largest output
// the caller accepts, and the exact output size when it is known.
struct FilterContext {
  std::uint64_t element_size = 0;
  std::uint64_t output_limit = 0;
  std::optional<std::uint64_t> exact_output;
};

// One filter's decoder: (filter description, input, context) -> output.
using FilterDecoder =
    std::function<Result<Bytes>(const FilterDescription&, std::span<const std::uint8_t>, const FilterContext&)>;

struct FilterRegistry {
  std::unordered_map<std::uint16_t, FilterDecoder> decoders;
  // True for the registry of default_filter_registry (the built-in
  // decoders), which lets the pipeline fuse shuffle and deflate.
  bool builtin_decoders = false;
};

// Deflate (1), shuffle (2), Fletcher-32 (3), N-bit (5), scale-offset (6), LZ4 (32004).
FilterRegistry default_filter_registry();

// ---------------------------------------------------------------- open file

// The default ceiling of one typed read (OpenOptions::max_read_bytes): 16 GiB.
inline constexpr std::uint64_t kDefaultMaxReadBytes = std::uint64_t{16} << 30;

struct OpenOptions {
  std::optional<FilterRegistry> filter_registry;
  std::uint64_t chunk_cache_bytes = 67108864;
  std::uint64_t chunk_cache_slots = 521;
  // Read the file through a memory map instead of positional reads.
  bool memory_map = false;
  // The most threads a read of this file decodes chunks on (the calling
  // thread included); 0 means every usable CPU.
  std::size_t decode_threads = 0;
  // The most bytes one read may hold: a typed read counts its elements
  // times the stored width plus the width of the type it decodes to (the
  // stored bytes, fill values included, and the result may be held at
  // once). A read past it is refused before anything is allocated, with
  // "{what} of {n} bytes passes the {limit}-byte read limit". A fixed
  // number, whatever memory the machine has; a program sets its own.
  std::uint64_t max_read_bytes = kDefaultMaxReadBytes;
};

class ChunkCache;
struct ObjectHeaderCache;
struct DatasetPathCache;
struct GroupListingCache;

struct Hdf5FileData {
  Superblock superblock;
  // Reads count from the superblock's position (the base address).
  std::shared_ptr<StorageBackend> storage;
  std::shared_ptr<ChunkCache> chunk_cache;
  std::shared_ptr<ObjectHeaderCache> object_header_cache;
  std::shared_ptr<DatasetPathCache> dataset_path_cache;
  // Member lists of the groups listed so far (the file never changes).
  std::shared_ptr<GroupListingCache> group_listing_cache;
  std::shared_ptr<const FilterRegistry> filter_registry;
  // OpenOptions::decode_threads.
  std::size_t decode_threads = 0;
  // OpenOptions::max_read_bytes.
  std::uint64_t max_read_bytes = kDefaultMaxReadBytes;

  [[nodiscard]] std::uint8_t size_of_offsets() const noexcept { return superblock.size_of_offsets; }
  [[nodiscard]] std::uint8_t size_of_lengths() const noexcept { return superblock.size_of_lengths; }
};

// One open file, shared by every group and dataset reached from it.
using Hdf5File = std::shared_ptr<const Hdf5FileData>;

Result<Hdf5File> open_hdf5_file(const std::filesystem::path& path, OpenOptions options = {});
Result<Hdf5File> open_hdf5_storage(std::shared_ptr<StorageBackend> storage, OpenOptions options = {});
// A whole file held in memory: the bytes move into one shared, immutable
// buffer that every read of the file views.
Result<Hdf5File> open_hdf5_bytes(Bytes bytes, OpenOptions options = {});

// Whether the storage holds the whole file its superblock describes: the
// end-of-file address (absolute, counting any user block, as writers store
// it) must not lie beyond the end of the storage. A shorter storage is a
// file cut short, whose later objects and data are gone: InvalidData "file
// is truncated: it holds {n} bytes, but its superblock's end-of-file address
// is {eof}". An undefined end-of-file address, and storage longer than the
// address, pass. Reads nothing; open_hdf5_storage does not call it.
Status check_end_of_file(const Hdf5File& file);

// Reads at a file address (relative to the base address).
Result<StorageBytes> read_storage_range(const Hdf5File& file, std::uint64_t offset, std::uint64_t length);

// Finds and parses the superblock of a raw byte source.
Result<Superblock> locate_superblock(const StorageBackend& storage);

}  // namespace layra
