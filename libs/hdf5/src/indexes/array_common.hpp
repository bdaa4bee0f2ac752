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
std::vector<SelectedChunk> selected_chunk_list(const IndexGrid& g, const std::vector<std::uint64_t>& chunk_dims,
                                               const ChunkRange& range);

Result<ChunkIndexEntry> read_array_entry(ByteReader& r, bool filtered, std::uint8_t o, std::uint8_t es,
                                         const char* size_error);
Result<ChunkIndexEntry> read_array_entry_at(const StorageBackend& storage, std::uint64_t address, bool filtered,
                                            std::uint8_t o, std::uint8_t es, const char* size_error);

// A record for the chunk at linear index v, unless it is absent or lies
// outside the current dimensions.
std::optional<ChunkRecord> record_at(const IndexGrid& g, std::uint64_t v, const ChunkIndexEntry& e,
                                     const std::vector<std::uint64_t>& dims,
                                     const std::vector<std::uint64_t>& chunk_dims, std::uint8_t o);

bool page_bit(std::span<const std::uint8_t> bitmap, std::uint64_t page);

}  // namespace layra::detail
