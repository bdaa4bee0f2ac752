// The run's grid file: a 64-byte header, the grid metadata JSON and two
// zstd-compressed coordinate sections. Its SHA-256 is the run's grid hash.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sk_store/error.hpp"
#include "sk_store/records.hpp"
#include "skarvel/grid.hpp"

namespace sk_store {

inline constexpr std::uint64_t GRID_HEADER_LEN = 64;
inline constexpr std::uint64_t MAX_GRID_META_LEN = 1'048'576;
inline constexpr std::uint64_t MAX_GRID_SECTION_LEN = 101'048'576;
inline constexpr std::uint64_t MAX_GRID_FILE_LEN = 203'145'792;
inline constexpr std::uint64_t MAX_GRID_CELLS = 25'000'000;
inline constexpr int GRID_WINDOW_LOG_MAX = 27;

// The compact JSON text of the grid metadata.
std::string encode_grid_meta(const SksGridMeta& meta);
// Reads the grid metadata text (Meta "grid meta JSON: ..." on failure).
std::expected<SksGridMeta, SkStoreError> parse_grid_meta(std::span<const std::byte> bytes);

struct EncodedGridFile {
  std::vector<std::byte> bytes;
  std::string hash;  // lowercase hex SHA-256 of bytes
};

// The complete file image of a grid and its hash. Refuses a projection with
// a non-finite parameter (it has no JSON number form).
std::expected<EncodedGridFile, SkStoreError> encode_grid_file(std::span<const float> lat, std::span<const float> lon,
                                                              std::uint64_t nx, std::uint64_t ny,
                                                              const std::optional<skarvel::GridProjection>& projection);

class GridFile {
 public:
  static std::expected<GridFile, SkStoreError> open(const std::filesystem::path& path);

  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::vector<float> lat;
  std::vector<float> lon;
  std::optional<skarvel::GridProjection> projection;
  std::string hash;
};

}  // namespace sk_store
