// What the fixed array and extensible array chunk indexes share: the array
// element, the linear chunk index grid, and building records.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "layra/internal/format.hpp"

namespace layra::detail {

struct ChunkIndexEntry {
  std::uint64_t address = ~std::uint64_t{0};
  std::uint64_t chunk_size = 0;
  std::uint32_t filter_mask = 0;
  bool placeholder = true;
};

// The grid a linear chunk index counts over. `order` lists dataset axes
// from slowest to fastest; `counts` the chunk count of each (the slowest
// count is not used for strides).
struct IndexGrid {
  std::vector<std::uint64_t> order;
  std::vector<std::uint64_t> counts;
};

IndexGrid make_index_grid(const std::vector<std::uint64_t>& grid_dims, const std::vector<std::uint64_t>& chunk_dims,
                          std::optional<std::uint64_t> slowest_axis);
// Linear index of per-axis chunk indices (dataset axis order); none on overflow.
std::optional<std::uint64_t> linear_chunk_index(const IndexGrid& g, const std::vector<std::uint64_t>& coords);
// Per-axis chunk indices (dataset axis order) of a linear index.
std::vector<std::uint64_t> chunk_coords_of(const IndexGrid& g, std::uint64_t linear);

struct SelectedChunk {
  std::uint64_t linear = 0;
  std::vector<std::uint64_t> offsets;
  bool valid = true;  // false when the linear index overflows
};
// Whether a selected chunk starts inside the current dimensions.
bool inside_dims(const SelectedChunk& s, const std::vector<std::uint64_t>& dims);
std::vector<SelectedChunk> selected_chunk_list(const IndexGrid& g, const std::vector<std::uint64_t>& chunk_dims,
                                               const ChunkRange& range);

Result<ChunkIndexEntry> read_array_entry(ByteReader& r, bool filtered, std::uint8_t o, std::uint8_t es,
                                         const char* size_error);
// One block or page of an index whose checksum has matched, kept with the
// file address it was read at. As a byte source it serves only ranges that
// lie wholly inside it, so an element is never taken from bytes that no
// checksum covered.
class CheckedBlock final : public StorageBackend {
 public:
  CheckedBlock(std::uint64_t address, StorageBytes view) : address_(address), view_(std::move(view)) {}
  [[nodiscard]] std::uint64_t len() const override { return address_ + view_.length; }
  [[nodiscard]] Result<StorageBytes> read_range(std::uint64_t offset, std::uint64_t length) const override;

 private:
  std::uint64_t address_;
  StorageBytes view_;
};

// The one element stored at `address` (its ES bytes, read there).
Result<ChunkIndexEntry> read_array_entry_at(const StorageBackend& storage, std::uint64_t address, bool filtered,
                                            std::uint8_t o, std::uint8_t es, const char* size_error);
// `count` elements read in sequence.
Result<std::vector<ChunkIndexEntry>> read_array_entries(ByteReader& r, std::uint64_t count, bool filtered,
                                                        std::uint8_t o, std::uint8_t es, const char* size_error);
// Checks the lookup3 checksum stored at `covered` against the bytes before
// it, then steps the reader over it.
Status check_block_checksum(ByteReader& r, std::span<const std::uint8_t> bytes, std::uint64_t covered);
// Refuses an element whose chunk address is 0: the superblock lies there,
// so no chunk can (checked once a block's checksum has matched).
Status refuse_zero_addresses(std::span<const ChunkIndexEntry> entries, const char* what);

// A record for the chunk at linear index v, unless it is absent or lies
// outside the current dimensions.
std::optional<ChunkRecord> record_at(const IndexGrid& g, std::uint64_t v, const ChunkIndexEntry& e,
                                     const std::vector<std::uint64_t>& dims,
                                     const std::vector<std::uint64_t>& chunk_dims, std::uint8_t o);

bool page_bit(std::span<const std::uint8_t> bitmap, std::uint64_t page);

}  // namespace layra::detail
