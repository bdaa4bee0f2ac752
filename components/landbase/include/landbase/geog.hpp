// The DUV GEOG reader: index files, dataset folders, binary tiles with their
// cache, and source windows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "landbase/error.hpp"

namespace landbase {

enum class GeogType : std::uint8_t { Continuous, Categorical };
enum class Endian : std::uint8_t { Big, Little };
enum class RowOrder : std::uint8_t { BottomTop, TopBottom };

struct GeogIndex {
  GeogType type = GeogType::Continuous;
  std::int64_t tile_z_start = 1;
  std::int64_t tile_z_end = 1;
  std::uint8_t wordsize = 1;
  std::string projection = "regular_ll";
  double dx = 0;
  double dy = 0;
  double known_x = 1.0;
  double known_y = 1.0;
  double known_lat = 0;
  double known_lon = 0;
  std::int64_t tile_x = 0;
  std::int64_t tile_y = 0;
  std::int64_t tile_bdr = 0;
  bool is_signed = false;
  Endian endian = Endian::Big;
  double scale_factor = 1.0;
  std::optional<double> missing_value;
  std::optional<std::int64_t> category_min;
  std::optional<std::int64_t> category_max;
  std::string units;
  std::string description;
  std::string mminlu;
  std::optional<std::int64_t> iswater;
  std::optional<std::int64_t> islake;
  std::optional<std::int64_t> isice;
  std::optional<std::int64_t> isurban;
  RowOrder row_order = RowOrder::BottomTop;
  std::string interp_option;
};

using IndexLines = std::map<std::string, std::string>;

Result<IndexLines> read_geog_index_lines(const std::filesystem::path& index_path);
Result<GeogIndex> parse_geog_index(const std::filesystem::path& index_path);

// Truncation toward zero to i64, saturating, NaN giving 0.
std::int64_t saturating_i64(double v);

// One checked tile. Its planes are read from the file when first needed
// (the two most recent stay in memory) and decoded run by run; row 0 is the
// smallest y index. Shared between the cache and its readers.
struct GeogTile {
  std::filesystem::path path;
  std::uint8_t wordsize = 1;
  bool is_signed = false;
  bool big_endian = true;
  bool top_bottom = false;
  std::size_t file_rows = 0;
  std::size_t file_cols = 0;
  std::size_t border = 0;  // halo rows and columns left out of the view
  std::size_t nz = 0;
  std::size_t ny = 0;
  std::size_t nx = 0;

  // Words c0 .. c0 + n - 1 of row r of plane p, widened to i64. A plane
  // read again from a file that has since shrunk or gone is an I/O failure
  // ("I/O failure: tile {path} can no longer be read: ...").
  [[nodiscard]] Result<void> copy_run(std::size_t p, std::size_t r, std::size_t c0, std::size_t n,
                                      std::int64_t* out) const;
  [[nodiscard]] Result<std::int64_t> word(std::size_t p, std::size_t r, std::size_t c) const;
  // Every word, plane-major, then rows, then columns.
  [[nodiscard]] Result<std::vector<std::int64_t>> words() const;
  // The bytes the cache charges: what the tile can hold, its two most recent
  // stored planes (one for a tile of one plane).
  [[nodiscard]] std::uint64_t bytes() const {
    return static_cast<std::uint64_t>(std::min<std::size_t>(nz, kKeptPlanes)) * file_rows * file_cols * wordsize;
  }
  static constexpr std::size_t kKeptPlanes = 2;

 private:
  [[nodiscard]] Result<std::shared_ptr<const std::vector<std::byte>>> plane_bytes(std::size_t p) const;
  mutable std::mutex mu_;
  mutable std::vector<std::pair<std::size_t, std::shared_ptr<std::vector<std::byte>>>> planes_;
};

struct TileKey {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool keep_halo = false;
  bool operator==(const TileKey&) const = default;
};
struct TileKeyHash {
  std::size_t operator()(const TileKey& k) const noexcept;
};

struct TileCache {
  std::mutex mu;
  std::unordered_map<TileKey, std::shared_ptr<const GeogTile>, TileKeyHash> entries;
};

struct TileBounds {
  std::int64_t x_start = 0;
  std::int64_t x_end = 0;
  std::int64_t y_start = 0;
  std::int64_t y_end = 0;
};

struct GeogDataset {
  GeogIndex index;
  std::filesystem::path folder;
  const char* extent_basis = "tile_inventory";
  std::map<std::pair<std::int64_t, std::int64_t>, std::filesystem::path> tile_inventory;
  TileBounds tile_inventory_bounds;
  std::int64_t nx_global = 0;
  std::int64_t ny_global = 0;
  std::unique_ptr<TileCache> tile_cache = std::make_unique<TileCache>();
  std::uint64_t tile_cache_budget = 134217728;
  bool declared_sparse = false;
  bool wraps_x = false;

  // Planes of the dataset: tile_z_end - tile_z_start + 1 (checked at open).
  [[nodiscard]] std::size_t planes() const {
    return static_cast<std::size_t>(index.tile_z_end - index.tile_z_start + 1);
  }
};

Result<GeogDataset> open_geog_dataset(const std::filesystem::path& folder);

// None when the inventory has no tile at that origin.
Result<std::shared_ptr<const GeogTile>> read_geog_tile(const GeogDataset& ds, std::int64_t x, std::int64_t y,
                                                       bool keep_halo);

struct SourceWindow {
  GeogIndex index;
  std::vector<std::int64_t> words;
  // A one-tile window keeps the tile and reads its words as the tile stores
  // them (words stays empty), so taking one plane of a many-plane tile widens
  // only that plane.
  std::shared_ptr<const GeogTile> tile;
  std::optional<std::vector<bool>> present;
  std::int64_t x_start = 0;
  std::int64_t y_start = 0;
  std::size_t z_start = 0;
  std::size_t nz = 0;
  std::size_t ny = 0;
  std::size_t nx = 0;
};

// Tile origin of a 1-based index along an axis of `tile` pixels.
std::int64_t tile_origin(std::int64_t v, std::int64_t tile);

// With fill_words false the window carries its ranges and present flags but
// no words (for samplers that only interpolate tiles); every check and tile
// read still happens.
Result<SourceWindow> load_geog_window(const GeogDataset& ds, std::int64_t xa, std::int64_t xb, std::int64_t ya,
                                      std::int64_t yb, std::size_t z_start, std::size_t nz, bool fill_words = true);
Result<std::optional<SourceWindow>> load_tile_window(const GeogDataset& ds, std::int64_t x, std::int64_t y);

// Plane z in physical values: NaN for the missing value, else word times scale.
Result<std::vector<double>> window_plane(const SourceWindow& w, std::size_t z);
std::vector<bool> extent_mask(const GeogDataset& ds, std::int64_t xa, std::int64_t xb, std::int64_t ya,
                              std::int64_t yb);
Result<std::vector<bool>> tile_presence_mask(const GeogDataset& ds, std::int64_t xa, std::int64_t xb, std::int64_t ya,
                                             std::int64_t yb);
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> missing_tile_origins(const GeogDataset& ds, std::int64_t xa,
                                                                                std::int64_t xb, std::int64_t ya,
                                                                                std::int64_t yb);
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> expected_tile_origins(const GeogDataset& ds, std::int64_t xa,
                                                                                 std::int64_t xb, std::int64_t ya,
                                                                                 std::int64_t yb);

// The largest number of values one source array may hold.
inline constexpr std::uint64_t kMaxSourceValues = std::uint64_t{1} << 31;

}  // namespace landbase
