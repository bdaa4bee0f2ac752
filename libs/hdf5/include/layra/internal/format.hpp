// The structure readers below the file, group and dataset layers: object
// headers and their messages, heaps, B-trees, chunk indexes, filters and the
// chunk cache. Only the HDF5 library itself and the sibling readers built on
// its format code (NetCDF-4, the WRF backend) include this header; every other
// library uses file.hpp, group.hpp, dataset.hpp and attribute.hpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "layra/error.hpp"
#include "layra/file.hpp"
#include "layra/io.hpp"
#include "layra/types.hpp"

namespace layra {

// ---------------------------------------------------------------- superblock

// An entry of O + L + 24 bytes: the link name's offset into the local heap
// (L bytes), the object header address (O bytes), the cache type, 4 reserved
// bytes and the scratch pad.
Result<SymbolTableEntry> parse_symbol_table_entry(ByteReader& r, std::uint8_t size_of_offsets,
                                                  std::uint8_t size_of_lengths);

// ---------------------------------------------------------------- messages

Result<std::pair<Datatype, std::uint32_t>> parse_datatype_message(ByteReader& r);
// Whether the elements of a datatype can be read; the first part of it (the
// type itself, then its members and base types) that cannot fails:
// - a description of a version the format does not define: InvalidData
//   "unsupported datatype version: {v}";
// - a fixed-point part whose bits the description places outside the
//   element (or gives none): InvalidData "fixed-point datatype of {size}
//   bytes has bit offset {o} and precision {p}".
// Such a datatype is kept where it stands (a dataset or attribute lists
// with it); the reads of its elements are what is refused.
Status check_datatype_readable(const Datatype& dt);
Result<Dataspace> parse_dataspace_message(ByteReader& r, std::uint8_t size_of_lengths, std::uint64_t body_length);
Result<Datatype> parse_sized_datatype(ByteReader& r, std::uint64_t field_size);
Result<FillValue> parse_fill_value_message(ByteReader& r, std::uint64_t body_length);
Result<DataLayout> parse_data_layout_message(ByteReader& r, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                             std::uint64_t body_length);
Result<FilterPipeline> parse_filter_pipeline_message(ByteReader& r, std::uint64_t body_length);
Result<ExternalDataFiles> parse_external_files_message(ByteReader& r, std::uint8_t size_of_offsets,
                                                       std::uint8_t size_of_lengths, std::uint64_t body_length);
Result<std::uint16_t> parse_btree_k_message(ByteReader& r, std::uint64_t body_length);
Result<LinkMessage> parse_link_message(ByteReader& r, std::uint8_t size_of_offsets, std::uint64_t body_length);
Result<LinkInfo> parse_link_info_message(ByteReader& r, std::uint8_t size_of_offsets, std::uint64_t body_length);
Result<GroupInfo> parse_group_info_message(ByteReader& r, std::uint64_t body_length);
// The byte length of an attribute value: the dataspace's element count (1 for
// a scalar, 0 for a null space) times the element size, overflow refused.
Result<std::uint64_t> attribute_value_length(const Dataspace& dataspace, std::uint64_t element_size);
Result<AttributeMessage> parse_attribute_message(ByteReader& r, std::uint8_t size_of_offsets,
                                                 std::uint8_t size_of_lengths, std::uint64_t body_length);
// The reference a shared message holds in place of its body.
Result<SharedMessageRef> parse_shared_message_ref(ByteReader& r, std::uint8_t size_of_offsets);
// Reads the committed datatype of an attribute whose message names one, and
// cuts its value to the elements that datatype gives.
Status resolve_attribute_datatype(AttributeMessage& a, const StorageBackend& storage, std::uint8_t size_of_offsets,
                                  std::uint8_t size_of_lengths);
Result<AttributeInfo> parse_attribute_info_message(ByteReader& r, std::uint8_t size_of_offsets,
                                                   std::uint64_t body_length);
Result<std::uint32_t> parse_modification_time_message(ByteReader& r, std::uint64_t body_length);
Result<std::vector<std::uint64_t>> decode_object_references(std::span<const std::uint8_t> bytes,
                                                            std::uint8_t size_of_offsets);
Result<HeaderMessage> parse_header_message(std::uint16_t type, ByteReader& body, std::uint8_t size_of_offsets,
                                           std::uint8_t size_of_lengths);

// ---------------------------------------------------------------- object headers

Result<ObjectHeader> parse_object_header(const StorageBackend& storage, std::uint64_t address,
                                         std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
// The messages of an object header as they are stored: type and body, in
// header order across its continuation blocks, none of them parsed (for
// naming the message a parse failure came from).
Result<std::vector<UnknownMessage>> object_header_raw_messages(const StorageBackend& storage, std::uint64_t address,
                                                               std::uint8_t size_of_offsets,
                                                               std::uint8_t size_of_lengths);
Status resolve_shared_messages(std::vector<HeaderMessage>& messages, const StorageBackend& storage,
                               std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
Result<std::shared_ptr<const ObjectHeader>> load_object_header(const Hdf5File& file, std::uint64_t address);

struct ObjectHeaderCache {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<const ObjectHeader>> map;
};

// ---------------------------------------------------------------- heaps

struct FractalHeap {
  std::uint16_t heap_id_length = 0;
  std::uint16_t io_filters_encoded_length = 0;
  std::uint32_t max_managed_object_size = 0;
  std::uint64_t next_huge_object_id = 0;
  std::uint64_t huge_object_btree_address = 0;
  std::uint64_t free_space_in_managed_blocks = 0;
  std::uint64_t free_space_manager_address = 0;
  std::uint64_t managed_space = 0;
  std::uint64_t allocated_managed_space = 0;
  std::uint64_t direct_block_iterator_offset = 0;
  std::uint64_t managed_object_count = 0;
  std::uint64_t huge_object_size = 0;
  std::uint64_t huge_object_count = 0;
  std::uint64_t tiny_object_size = 0;
  std::uint64_t tiny_object_count = 0;
  std::uint16_t table_width = 0;
  std::uint64_t starting_block_size = 0;
  std::uint64_t max_direct_block_size = 0;
  std::uint16_t max_heap_size_bits = 0;
  std::uint16_t starting_root_rows = 0;
  std::uint64_t root_block_address = 0;
  std::uint16_t current_root_rows = 0;
  std::optional<std::uint64_t> filtered_root_size;
  std::optional<std::uint32_t> filter_mask;
  // The heap's I/O filters (empty when its blocks and huge objects are
  // stored as they are).
  std::vector<FilterDescription> filters;
};

Result<FractalHeap> read_fractal_heap_header(ByteReader& r, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
Result<FractalHeap> load_fractal_heap_header(const StorageBackend& storage, std::uint64_t address,
                                             std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
// One walk over objects of one heap (the attribute records of an object,
// the link records of a group). A filtered heap's direct block is decoded
// whole; the walk keeps the last one decoded for the objects after it, and
// counts every byte it decodes (blocks and filtered huge objects) against
// `decode_limit`, past which a read is refused before it decodes:
// "decoded fractal heap blocks of {n} bytes pass the {limit}-byte read
// limit".
// `check_direct_block`, when set, is called with the address of the direct
// block of an unfiltered heap that an object is about to be read from; an
// error fails that read with it.
struct FractalHeapWalk {
  std::uint64_t decode_limit = kDefaultMaxReadBytes;
  std::uint64_t decoded = 0;
  std::optional<std::uint64_t> block_address;
  Bytes block;
  std::function<Status(std::uint64_t address)> check_direct_block;
};

// One object of the heap: managed (in a direct block, undoing the heap's
// filters on that block) or huge (stored apart, found from the ID itself or
// through the heap's huge-object B-tree). Tiny objects are refused. The
// form without a walk is a walk of its own.
Result<Bytes> read_fractal_heap_object(const FractalHeap& heap, std::span<const std::uint8_t> heap_id,
                                       const StorageBackend& storage, std::uint8_t size_of_offsets,
                                       std::uint8_t size_of_lengths, FractalHeapWalk& walk);
Result<Bytes> read_fractal_heap_object(const FractalHeap& heap, std::span<const std::uint8_t> heap_id,
                                       const StorageBackend& storage, std::uint8_t size_of_offsets,
                                       std::uint8_t size_of_lengths);
// The order in which to read the objects of `heap_ids` so that a walk
// decodes each block once: managed objects by their place in the heap, then
// the others (huge objects, IDs that do not decode) in their given order.
std::vector<std::size_t> fractal_heap_read_order(const FractalHeap& heap,
                                                 std::span<const std::span<const std::uint8_t>> heap_ids);
// The objects of `heap_ids`, given back in that order but read in the order
// above. The first object that cannot be read fails the call.
Result<std::vector<Bytes>> read_fractal_heap_objects(const FractalHeap& heap,
                                                     std::span<const std::span<const std::uint8_t>> heap_ids,
                                                     const StorageBackend& storage, std::uint8_t size_of_offsets,
                                                     std::uint8_t size_of_lengths, FractalHeapWalk& walk);

struct GlobalHeapObject {
  std::uint16_t index = 0;
  std::uint16_t reference_count = 0;
  Bytes data;
};
struct GlobalHeapCollection {
  std::vector<GlobalHeapObject> objects;
};
Result<GlobalHeapCollection> read_global_heap_collection(const StorageBackend& storage, std::uint64_t address,
                                                         std::uint8_t size_of_lengths);
const GlobalHeapObject* find_global_heap_object(const GlobalHeapCollection& c, std::uint16_t index);

struct LocalHeap {
  std::uint64_t data_segment_size = 0;
  std::uint64_t free_list_offset = 0;
  std::uint64_t data_segment_address = 0;
};
Result<std::vector<SymbolTableEntry>> parse_symbol_table_node(ByteReader& r, std::uint8_t size_of_offsets,
                                                              std::uint8_t size_of_lengths);
Result<LocalHeap> read_local_heap(const StorageBackend& storage, std::uint64_t address, std::uint8_t size_of_offsets,
                                  std::uint8_t size_of_lengths);
Result<std::string> read_local_heap_string(const LocalHeap& heap, std::uint64_t offset, const StorageBackend& storage);

// ---------------------------------------------------------------- B-trees

struct BTreeV1Key {
  bool is_chunk = false;
  std::uint64_t heap_offset = 0;  // group key
  std::uint32_t chunk_size = 0;   // chunk key
  std::uint32_t filter_mask = 0;
  std::vector<std::uint64_t> offsets;
};
struct BTreeV1Node {
  std::uint8_t node_type = 0;
  std::uint8_t level = 0;
  std::uint16_t entries_used = 0;
  std::uint64_t left_sibling = 0;
  std::uint64_t right_sibling = 0;
  std::vector<BTreeV1Key> keys;
  std::vector<std::uint64_t> children;
};
struct BTreeV1Entry {
  BTreeV1Key key;
  std::uint64_t child = 0;
};
Result<BTreeV1Node> read_btree_v1_node(std::span<const std::uint8_t> bytes, std::uint8_t size_of_offsets,
                                       std::uint8_t size_of_lengths, std::optional<std::uint64_t> rank);
Result<std::vector<BTreeV1Entry>> walk_btree_v1(const StorageBackend& storage, std::uint64_t root,
                                                std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                std::optional<std::uint64_t> rank,
                                                const std::vector<std::uint64_t>& chunk_dims,
                                                const std::optional<ChunkRange>& range);
bool btree_v1_key_in_range(const BTreeV1Key& key, const std::vector<std::uint64_t>& chunk_dims,
                           const std::optional<ChunkRange>& range);

struct BTreeV2Header {
  std::uint64_t root_address = 0;
  std::uint64_t total_records = 0;
  std::uint32_t node_size = 0;
  std::uint16_t record_size = 0;
  std::uint16_t depth = 0;
  std::uint16_t root_record_count = 0;
  std::uint8_t record_type = 0;
  std::uint8_t split_percent = 0;
  std::uint8_t merge_percent = 0;
};

struct BTreeV2Record {
  enum class Kind : std::uint8_t {
    LinkName,
    LinkCreationOrder,
    AttributeName,
    AttributeCreationOrder,
    UnfilteredChunk,
    FilteredChunk,
    Unknown
  };
  Kind kind = Kind::Unknown;
  std::uint8_t record_type = 0;
  std::uint32_t hash = 0;
  std::uint64_t creation_order = 0;
  std::uint8_t flags = 0;
  Bytes heap_id;  // also the raw bytes of an Unknown record
  std::uint64_t address = 0;
  std::uint64_t chunk_size = 0;
  std::uint32_t filter_mask = 0;
  std::vector<std::uint64_t> scaled_offsets;
};

Result<BTreeV2Header> read_btree_v2_header(ByteReader& r, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
Result<BTreeV2Header> load_btree_v2_header(const StorageBackend& storage, std::uint64_t address,
                                           std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
// Called with a node's address, its four signature bytes and whether it is
// a leaf, before the node is checked and read further; an error stops the
// collection and is returned as it is.
using BTreeV2NodeCheck =
    std::function<Status(std::uint64_t address, std::span<const std::uint8_t> signature, bool leaf)>;
Result<std::vector<BTreeV2Record>> collect_btree_v2_records(const StorageBackend& storage, const BTreeV2Header& header,
                                                            std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                            std::optional<std::uint64_t> rank,
                                                            const std::optional<ChunkRange>& range,
                                                            const BTreeV2NodeCheck& check = {});

// ---------------------------------------------------------------- dense storage

// The messages that the records of a dense store's name or creation-order
// index point at in its fractal heap (attribute records for attributes, link
// records for links; records of other kinds are passed over), in record
// order. The objects are read through one walk of the heap that decodes at
// most `decode_limit` bytes (the file's read limit); the first record whose
// object cannot be read or does not parse as its message fails the call with
// that error.
Result<std::vector<AttributeMessage>> read_dense_attributes(const FractalHeap& heap,
                                                            std::span<const BTreeV2Record> records,
                                                            const StorageBackend& storage, std::uint8_t size_of_offsets,
                                                            std::uint8_t size_of_lengths, std::uint64_t decode_limit);
Result<std::vector<LinkMessage>> read_dense_links(const FractalHeap& heap, std::span<const BTreeV2Record> records,
                                                  const StorageBackend& storage, std::uint8_t size_of_offsets,
                                                  std::uint8_t size_of_lengths, std::uint64_t decode_limit);
// One object of a dense store parsed as the message it holds.
Result<AttributeMessage> parse_dense_attribute(std::span<const std::uint8_t> object, std::uint8_t size_of_offsets,
                                               std::uint8_t size_of_lengths);
Result<LinkMessage> parse_dense_link(std::span<const std::uint8_t> object, std::uint8_t size_of_offsets);

// ---------------------------------------------------------------- chunk indexes

// The chunk grid over which a linear chunk index counts: the maximum
// dimensions where they are fixed, the current ones where unlimited.
std::vector<std::uint64_t> chunk_index_grid_dims(const std::vector<std::uint64_t>& dims,
                                                 const std::optional<std::vector<std::uint64_t>>& max_dims);

Result<std::vector<ChunkRecord>> implicit_chunk_records(std::uint64_t index_address, std::uint64_t rank,
                                                        const std::vector<std::uint64_t>& dims,
                                                        const std::vector<std::uint64_t>& grid_dims,
                                                        const std::vector<std::uint64_t>& chunk_dims,
                                                        std::uint64_t element_size, std::uint64_t storage_length,
                                                        const std::optional<ChunkRange>& range);
Result<std::vector<ChunkRecord>> btree_v2_chunk_records(const StorageBackend& storage, std::uint64_t address,
                                                        std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                        std::uint64_t rank,
                                                        const std::vector<std::uint64_t>& chunk_dims,
                                                        const std::optional<ChunkRange>& range);
Result<std::vector<ChunkRecord>> fixed_array_chunk_records(const StorageBackend& storage, std::uint64_t address,
                                                           std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                           const std::vector<std::uint64_t>& dims,
                                                           const std::vector<std::uint64_t>& grid_dims,
                                                           const std::vector<std::uint64_t>& chunk_dims,
                                                           const std::optional<ChunkRange>& range);
// `unlimited_axis` is the axis whose maximum is unlimited (the array's
// index counts over a grid with that axis moved to the slowest position).
Result<std::vector<ChunkRecord>> read_extensible_array_index_block(
    const StorageBackend& storage, std::uint64_t address, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    const std::vector<std::uint64_t>& dims, const std::vector<std::uint64_t>& grid_dims,
    const std::vector<std::uint64_t>& chunk_dims, std::optional<std::uint64_t> unlimited_axis,
    const std::optional<ChunkRange>& range);

// ---------------------------------------------------------------- filters

// Undoes the pipeline (last filter first), skipping masked filters. No
// decoder output may exceed the output limit; `expected_size` is the size
// the whole pipeline must produce (the decoded chunk).
Result<Bytes> apply_filter_pipeline(std::span<const std::uint8_t> input, const std::vector<FilterDescription>& filters,
                                    std::uint32_t filter_mask, std::uint64_t element_size,
                                    const FilterRegistry* registry, std::uint64_t expected_size);
Result<Bytes> apply_registered_filter(const FilterRegistry& registry, const FilterDescription& f,
                                      std::span<const std::uint8_t> input, const FilterContext& ctx);
Result<Bytes> apply_builtin_filter(const FilterDescription& f, std::span<const std::uint8_t> input,
                                   const FilterContext& ctx);
Result<Bytes> deflate_filter_decode(std::span<const std::uint8_t> input, const FilterContext& ctx);
Bytes shuffle_filter_decode(std::span<const std::uint8_t> input, std::uint64_t element_size);
Result<Bytes> verify_fletcher32(std::span<const std::uint8_t> input);
Result<Bytes> lz4_filter_decode(std::span<const std::uint8_t> input, std::uint64_t output_limit);
Result<Bytes> scaleoffset_filter_decode(std::span<const std::uint8_t> input, std::span<const std::uint32_t> client_data,
                                        std::uint64_t output_limit);
Result<Bytes> nbit_filter_decode(std::span<const std::uint8_t> input, std::span<const std::uint32_t> client_data,
                                 std::uint64_t output_limit);

// ---------------------------------------------------------------- chunk cache

struct ChunkCacheKey {
  std::vector<std::uint64_t> offsets;
  std::uint64_t index_address = 0;
  bool operator==(const ChunkCacheKey&) const = default;
};
struct ChunkCacheKeyHash {
  std::size_t operator()(const ChunkCacheKey& k) const noexcept;
};

struct ChunkLoadSlot {
  std::mutex mutex;
  bool done = false;
  std::condition_variable cv;
};

class ChunkCache;

// Decoded bytes of a chunk; `load` runs at most once per key at a time.
Result<std::shared_ptr<const Bytes>> chunk_cache_get_or_load(ChunkCache& cache, ChunkCacheKey key,
                                                             const std::function<Result<Bytes>()>& load);
// The shared buffer of the bytes, kept when they fit the cache's budget.
std::shared_ptr<const Bytes> insert_chunk_with_budget(ChunkCache& cache, const ChunkCacheKey& key, Bytes bytes);

class ChunkCache {
 public:
  ChunkCache(std::uint64_t slots, std::uint64_t budget);
  friend Result<std::shared_ptr<const Bytes>> chunk_cache_get_or_load(ChunkCache& cache, ChunkCacheKey key,
                                                                      const std::function<Result<Bytes>()>& load);
  friend std::shared_ptr<const Bytes> insert_chunk_with_budget(ChunkCache& cache, const ChunkCacheKey& key,
                                                               Bytes bytes);

  [[nodiscard]] std::uint64_t current_bytes();
  [[nodiscard]] std::uint64_t entry_count();
  [[nodiscard]] std::uint64_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::uint64_t budget() const noexcept { return budget_; }
  [[nodiscard]] bool contains(const ChunkCacheKey& key);
  // Loads performed (tests and statistics).
  [[nodiscard]] std::uint64_t load_count() const noexcept { return loads_.load(); }

 private:
  using Entry = std::pair<ChunkCacheKey, std::shared_ptr<const Bytes>>;
  void evict_lru_locked();
  std::mutex mutex_;
  std::list<Entry> lru_;  // front = most recently used
  std::unordered_map<ChunkCacheKey, std::list<Entry>::iterator, ChunkCacheKeyHash> map_;
  std::unordered_map<ChunkCacheKey, std::shared_ptr<ChunkLoadSlot>, ChunkCacheKeyHash> in_flight_;
  std::uint64_t current_ = 0;
  std::uint64_t capacity_;
  std::uint64_t budget_;
  std::atomic<std::uint64_t> loads_{0};
};

}  // namespace layra
