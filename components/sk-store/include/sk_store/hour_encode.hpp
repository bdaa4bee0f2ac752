// Turning planes and volumes into stored variables: surface tiles of raw f32
// values and 16 x 16 columns of affine-quantised 16-bit codes, each chunk one
// zstd frame, encoded in parallel and kept in memory or, past a budget, in a
// spill file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "json/value.hpp"
#include "sk_store/error.hpp"
#include "sk_store/records.hpp"
#include "skarvel/selector_json.hpp"

namespace sk_store {

// One chunk waiting for the hour file.
struct EncodedChunk {
  std::vector<std::byte> bytes;  // empty once moved to the spill file
  std::uint64_t payload_offset = 0;
  std::uint32_t chunk_y = 0;
  std::uint32_t chunk_x = 0;
  std::uint32_t len = 0;
  std::uint32_t raw_len = 0;
  float offset = 0.0f;
  float scale = 0.0f;
  float min = 0.0f;
  float max = 0.0f;
  std::uint32_t valid_count = 0;
  std::uint16_t var_id = 0;
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  std::uint64_t spill_offset = 0;
  std::uint8_t deferred = 0;
  std::uint16_t deferred_index = 0;
};

// The statistics and raw bytes of one chunk before compression.
struct ChunkCoding {
  std::vector<std::byte> raw;
  float offset = 0.0f;
  float scale = 0.0f;
  float min = 0.0f;
  float max = 0.0f;
  std::uint32_t valid_count = 0;
  std::uint8_t flags = 0;
};

// Surface tile: empty (no finite value), constant (all finite and equal) or
// the values as little-endian f32 with the midpoint in offset.
ChunkCoding encode_f32_tile(std::span<const float> values);
// Column chunk: empty, constant (within 2^-23, codes only when values are
// missing) or codes round((v - offset) / scale) in -32767..=32767 with
// -32768 for missing values.
std::expected<ChunkCoding, SkStoreError> quantize_affine_i16(std::span<const float> values);

// How many compressed bytes an hour keeps in memory before it spills: an
// eighth of the machine's physical memory, at least 256 MiB.
std::uint64_t default_spill_threshold();

// One hour under construction; consumed by the hour file writer. Dropping it
// deletes its spill file.
class HourBuilder {
 public:
  HourBuilder(std::string model, std::string run, std::uint16_t slot, std::optional<SksExactTime> exact_time,
              std::uint64_t nx, std::uint64_t ny, std::string grid_hash, std::string writer_build);
  HourBuilder(HourBuilder&& o) noexcept = default;
  HourBuilder& operator=(HourBuilder&& o) noexcept;
  HourBuilder(const HourBuilder&) = delete;
  HourBuilder& operator=(const HourBuilder&) = delete;
  ~HourBuilder();

  // Sets the folder of the spill file.
  HourBuilder& with_spill_dir(std::filesystem::path dir) &;

  struct Spill {
    base::fs::Fd fd;
    std::filesystem::path path;
    std::uint64_t len = 0;
    base::SignalLeftover held{};  // the file, while a signal must remove it
  };

  std::optional<SksExactTime> exact_time;
  std::string model;
  std::string run;
  std::string grid_hash;
  std::string writer_build;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint16_t slot = 0;
  std::vector<SksVariableMeta> surface_variables;
  std::vector<SksVariableMeta> deferred_variables;
  std::vector<EncodedChunk> chunks;
  // Compressed bytes held in memory, and how many may be before the chunks
  // go to a spill file in spill_dir (an hour that fits never makes one).
  std::uint64_t in_memory_bytes = 0;
  std::uint64_t spill_threshold = default_spill_threshold();
  std::optional<std::filesystem::path> spill_dir;
  std::optional<Spill> spill;

  // Deletes and closes the spill file (errors ignored).
  void drop_spill() noexcept;
};

// The write state the encode operations add to.
struct PendingHour {
  HourBuilder builder;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint64_t cells = 0;
  std::chrono::nanoseconds encode_duration{0};
  std::vector<std::string> plane_names;   // 2-D fields and derived planes
  std::vector<std::string> volume_names;  // pressure volumes
};

// A level of a volume: pressure in hPa and its nx * ny plane.
using VolumeLevel = std::pair<std::uint16_t, std::span<const float>>;

// A plane to store as a surface variable (tiles of raw f32 values).
struct PlaneInput {
  std::string_view name;
  std::string_view units;
  json::Value selector;
  std::span<const float> values;
  bool derived = false;  // a derived plane: refused with its own size message
};

// Stores the planes in order, as encode_surface_chunks / encode_derived_chunks
// one after another would (the same chunks, ids and error), with the tiles
// of many planes encoded in one parallel pass.
std::expected<void, SkStoreError> encode_plane_chunks(PendingHour& hour, std::span<const PlaneInput> planes);
std::expected<void, SkStoreError> encode_surface_chunks(PendingHour& hour, std::string_view name,
                                                        std::string_view units, json::Value selector,
                                                        std::span<const float> values);
std::expected<void, SkStoreError> encode_derived_chunks(PendingHour& hour, std::string_view name,
                                                        std::string_view units, std::span<const float> values);
std::expected<void, SkStoreError> encode_variable_chunks(PendingHour& hour, std::string_view name,
                                                         std::string_view units, json::Value selector,
                                                         std::vector<VolumeLevel> levels);

// The builder-level operations (used by the three above; exposed for
// callers that manage their own checks).
std::expected<void, SkStoreError> encode_plane_tiles(HourBuilder& b, std::string_view name, std::string_view units,
                                                     json::Value selector, std::span<const float> values);
// The planes stored in order; *stored (when given) counts those stored
// before a refusal.
std::expected<void, SkStoreError> encode_planes(HourBuilder& b, std::span<const PlaneInput> planes,
                                                std::size_t* stored = nullptr);
std::expected<void, SkStoreError> encode_volume_columns(HourBuilder& b, std::string_view name, std::string_view units,
                                                        json::Value selector, std::span<const std::uint16_t> levels_hpa,
                                                        std::span<const std::span<const float>> planes);

// {"derived": name}
json::Value derived_selector(std::string_view name);
// The name of a derived plane's selector, or none for every other form.
using skarvel::variable_is_derived;

}  // namespace sk_store
