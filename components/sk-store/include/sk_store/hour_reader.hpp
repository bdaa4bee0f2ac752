// Opening, validating and reading hour files. An open reader is read-only
// and may be shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "json/value.hpp"
#include "sk_store/error.hpp"
#include "sk_store/hour_format.hpp"
#include "sk_store/records.hpp"
#include "skarvel/grid.hpp"

namespace sk_store {

class GridFile;

// The result of read_grid_2d.
struct GridPlane2D {
  std::string units;
  json::Value selector;
  skarvel::LatLonGrid grid;
  std::optional<skarvel::GridProjection> projection;
  std::vector<float> values;
};

struct HourOpenOptions {
  // When false the file is never mapped and the RAM copy is used.
  bool allow_map = true;
};

class HourReader {
 public:
  HourReader(HourReader&&) noexcept = default;
  HourReader& operator=(HourReader&&) noexcept = default;
  HourReader(const HourReader&) = delete;
  HourReader& operator=(const HourReader&) = delete;

  static std::expected<HourReader, SkStoreError> open(const std::filesystem::path& path, HourOpenOptions options = {});

  [[nodiscard]] const SksHourMeta& meta() const noexcept { return meta_; }
  // The first variable with that name, or null.
  [[nodiscard]] const SksVariableMeta* variable(std::string_view name) const noexcept;
  [[nodiscard]] std::span<const ParsedChunk> chunks() const noexcept { return chunks_; }
  // True when the bytes are a memory map rather than the RAM copy.
  [[nodiscard]] bool mapped() const noexcept { return ram_.empty(); }

  // A surface variable as nx * ny values, NaN where missing.
  std::expected<std::vector<float>, SkStoreError> read_full_2d(std::string_view name) const;
  // The plane with the grid file's coordinates and projection.
  std::expected<GridPlane2D, SkStoreError> read_grid_2d(const GridFile& grid, std::string_view name) const;
  // The values of read_grid_2d, with all of its checks against the grid
  // file, for callers that need no copy of the coordinates.
  std::expected<std::vector<float>, SkStoreError> read_grid_values_2d(const GridFile& grid,
                                                                      std::string_view name) const;
  // The plane as a selected field (its stored selector read back).
  std::expected<skarvel::SelectedField2D, SkStoreError> read_selected_2d(const GridFile& grid,
                                                                         std::string_view name) const;
  // A pressure volume as levels planes of nx * ny values (level-major, in
  // levels_hpa order).
  std::expected<std::vector<float>, SkStoreError> read_full_3d(std::string_view name) const;
  // One column of a volume at column x, row y: one value per level.
  std::expected<std::vector<float>, SkStoreError> read_profile_3d(std::string_view name, std::uint64_t x,
                                                                  std::uint64_t y) const;

 private:
  HourReader() = default;
  [[nodiscard]] std::span<const std::byte> bytes() const noexcept {
    return ram_.empty() ? map_.bytes() : std::span<const std::byte>(ram_);
  }
  // The record of (id, kind, chunk_y, chunk_x), found by binary search.
  [[nodiscard]] const ParsedChunk* find_chunk(std::uint16_t id, std::uint8_t kind, std::uint32_t cy,
                                              std::uint32_t cx) const noexcept;
  std::expected<std::vector<float>, SkStoreError> decode_column(const SksVariableMeta& v, const ParsedChunk& rec,
                                                                std::size_t count) const;

  SksHourMeta meta_;
  base::fs::MappedFile map_;
  std::vector<std::byte> ram_;
  std::vector<ParsedChunk> chunks_;
  std::map<std::uint16_t, std::pair<std::size_t, std::size_t>> ranges_;
};

}  // namespace sk_store
