// The plain records of the store: run manifest, hour entries, writer info,
// exact times, grid metadata and hour metadata.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "sk_store/error.hpp"
#include "skarvel/grid.hpp"

namespace sk_store {

inline constexpr std::string_view RUN_SCHEMA_V1 = "sk-store.run.v1";
inline constexpr std::string_view RUN_SCHEMA_V2 = "sk-store.run.v2";
inline constexpr std::string_view HOUR_SCHEMA_V1 = "sk-store.hour.v1";
inline constexpr std::string_view HOUR_SCHEMA_V2 = "sk-store.hour.v2";
inline constexpr std::string_view GRID_SCHEMA = "sk-store.grid.v1";
inline constexpr std::string_view WRITER_NAME = "sk-store";
inline constexpr std::string_view WRITER_VERSION = "0.1.0";

// The exact lead and valid time of an hour.
struct SksExactTime {
  std::uint64_t lead_seconds = 0;
  std::int64_t valid_unix = 0;

  static SksExactTime create(std::uint64_t lead_seconds, std::int64_t valid_unix) noexcept {
    return {lead_seconds, valid_unix};
  }
  // valid_unix - lead_seconds, or none outside the signed 64-bit range.
  [[nodiscard]] std::optional<std::int64_t> origin_unix() const noexcept;
  friend bool operator==(const SksExactTime&, const SksExactTime&) = default;
};

// "SksExactTime { lead_seconds: 900, valid_unix: 1700000900 }".
std::string fmt_exact_time(const SksExactTime& t);
// "None" or "Some(" + fmt_exact_time + ")".
std::string fmt_exact_time(const std::optional<SksExactTime>& t);
// The origin of a possibly unrepresentable pair, computed exactly.
std::optional<std::int64_t> exact_origin(std::uint64_t lead_seconds, std::int64_t valid_unix) noexcept;

struct SksWriterInfo {
  std::string name;
  std::string version;
  std::string build;
  friend bool operator==(const SksWriterInfo&, const SksWriterInfo&) = default;
};

struct SksHourEntry {
  std::string file;
  std::optional<std::uint64_t> lead_seconds;
  std::optional<std::int64_t> valid_unix;
  std::uint64_t written_unix = 0;
  std::uint64_t encode_ms = 0;
  std::vector<std::string> variables;
  friend bool operator==(const SksHourEntry&, const SksHourEntry&) = default;
};

struct SksRunManifest {
  std::string schema;
  std::string model;
  std::string run;
  std::string grid_hash;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::map<std::uint16_t, SksHourEntry> hours;
  SksWriterInfo writer;

  // Reads run.json with its size bound, without validating (manifest.cpp).
  static std::expected<SksRunManifest, SkStoreError> load_bounded(const std::filesystem::path& path);
  // A valid manifest of the given model and run (manifest.cpp).
  static std::expected<SksRunManifest, SkStoreError> load_for_run(const std::filesystem::path& path,
                                                                  std::string_view model, std::string_view run);

  // (slot, exact time) of every entry that carries both members, ascending.
  [[nodiscard]] std::vector<std::pair<std::uint16_t, SksExactTime>> exact_times() const;
  friend bool operator==(const SksRunManifest&, const SksRunManifest&) = default;
};

struct SksGridMeta {
  std::string schema;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint64_t lat_raw_len = 0;
  std::uint64_t lon_raw_len = 0;
  std::optional<skarvel::GridProjection> projection;
  friend bool operator==(const SksGridMeta&, const SksGridMeta&) = default;
};

struct SksChunking {
  std::uint64_t tile_y = 256;
  std::uint64_t tile_x = 256;
  std::uint64_t col_y = 16;
  std::uint64_t col_x = 16;
  friend bool operator==(const SksChunking&, const SksChunking&) = default;
};

struct SksVariableMeta {
  std::uint16_t id = 0;
  std::string name;
  std::string units;
  std::string kind;
  std::string codec;
  std::vector<std::uint16_t> levels_hpa;
  json::Value selector;
  // The refusal the reading of the selector gives for a key its stored text
  // holds twice (the value keeps only the last); none for a record built in
  // memory.
  std::optional<std::string> selector_repeated_key;
  friend bool operator==(const SksVariableMeta&, const SksVariableMeta&) = default;
};

struct SksHourMeta {
  std::string schema;
  std::string model;
  std::string run;
  std::uint16_t forecast_hour = 0;
  std::optional<std::uint64_t> lead_seconds;
  std::optional<std::int64_t> valid_unix;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::string grid_hash;
  std::vector<SksVariableMeta> variables;
  SksChunking chunking;
  SksWriterInfo writer;

  // Both time members present: the exact time; otherwise none.
  [[nodiscard]] std::optional<SksExactTime> exact_time() const noexcept;
  friend bool operator==(const SksHourMeta&, const SksHourMeta&) = default;
};

}  // namespace sk_store
