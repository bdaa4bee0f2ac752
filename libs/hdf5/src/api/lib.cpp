// Opening a file: superblock, caches and the filter registry.
#include "base/result.hpp"
#include "layra/internal/format.hpp"
#include "layra/group.hpp"
#include "path_cache.hpp"

namespace layra {

// Opens an HDF5 file from memory, a path or ready storage. The byte and path openers build a
// storage and hand it to open_hdf5_storage, which finds the superblock, shifts the storage to its
// position and attaches new caches, the filter registry and the read limits. The shared data it
// fills is what the returned file holds. Opening does not compare the file's length with the
// superblock; check_end_of_file does that on request.
Result<Hdf5File> open_hdf5_storage(std::shared_ptr<StorageBackend> storage, OpenOptions options) {
  if (!storage) return std::unexpected(io_error("no storage"));
  TESSOR_ASSIGN_OR_RETURN(auto sb, locate_superblock(*storage));
  auto f = std::make_shared<Hdf5FileData>();
  f->superblock = sb;
  // Every address in the file counts from the superblock's position, which
  // is where a user block in front of it ends.
  f->storage = make_offset_storage(std::move(storage), sb.signature_offset);
  const std::uint64_t slots = options.chunk_cache_slots == 0 ? 521 : options.chunk_cache_slots;
  f->chunk_cache = std::make_shared<ChunkCache>(slots, options.chunk_cache_bytes);
  f->object_header_cache = std::make_shared<ObjectHeaderCache>();
  f->dataset_path_cache = std::make_shared<DatasetPathCache>();
  f->group_listing_cache = std::make_shared<GroupListingCache>();
  // A registry given in the options replaces the default one whole; the two are not merged.
  f->filter_registry = std::make_shared<const FilterRegistry>(
      options.filter_registry ? std::move(*options.filter_registry) : default_filter_registry());
  f->decode_threads = options.decode_threads;
  f->max_read_bytes = options.max_read_bytes;
  return Hdf5File(std::move(f));
}

Result<Hdf5File> open_hdf5_bytes(Bytes bytes, OpenOptions options) {
  return open_hdf5_storage(make_memory_storage(std::move(bytes)), std::move(options));
}

Result<Hdf5File> open_hdf5_file(const std::filesystem::path& path, OpenOptions options) {
  Hdf5Error err;
  auto storage = options.memory_map ? make_mapped_storage(path, &err) : make_file_storage(path, &err);
  if (!storage) return std::unexpected(err);
  return open_hdf5_storage(std::move(storage), std::move(options));
}

Status check_end_of_file(const Hdf5File& file) {
  const Superblock& sb = file->superblock;
  // An undefined end-of-file address gives nothing to compare with, so the check passes.
  if (is_undefined_address(sb.end_of_file_address, sb.size_of_offsets)) return {};
  // The storage counts from the superblock; the address counts from the
  // start of the file.
  const std::uint64_t held = file->storage->len() + sb.signature_offset;
  // With a superblock at 512 and 1000 bytes from there on, held is 1512: an end address of 1512
  // passes and 1513 fails. Bytes past the end address are accepted.
  if (sb.end_of_file_address <= held) return {};
  return std::unexpected(invalid_data("file is truncated: it holds " + std::to_string(held) +
                                      " bytes, but its superblock's end-of-file address is " +
                                      std::to_string(sb.end_of_file_address)));
}

// The offset counts from the superblock, not from the start of the file.
Result<StorageBytes> read_storage_range(const Hdf5File& file, std::uint64_t offset, std::uint64_t length) {
  return file->storage->read_range(offset, length);
}

}  // namespace layra
