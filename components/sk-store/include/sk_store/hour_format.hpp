// The byte layout of an hour file: a 64-byte header, the metadata JSON, a
// chunk index of 64-byte records and the payload of compressed chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "sk_store/error.hpp"

namespace sk_store {

// a / b rounded up (b > 0).
inline std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

inline constexpr std::array<std::uint8_t, 8> HOUR_MAGIC{'S', 'K', 'S', 'T', 'O', 'R', 'E', '1'};
inline constexpr std::uint32_t HOUR_FORMAT_VERSION = 1;
inline constexpr std::uint64_t HOUR_HEADER_LEN = 64;
inline constexpr std::uint64_t INDEX_RECORD_LEN = 64;
inline constexpr std::uint64_t MAX_HOUR_FILE_LEN = 68'719'476'736;
inline constexpr std::uint64_t MAX_HOUR_META_LEN = 16'777'216;
inline constexpr std::uint64_t MAX_INDEX_COUNT = 8'388'608;
inline constexpr std::uint64_t RAM_FALLBACK_LIMIT = 1'073'741'824;
inline constexpr std::uint64_t MAX_CHUNK_OVERHEAD = 1'048'576;
inline constexpr std::uint64_t TILE_EDGE = 256;
inline constexpr std::uint64_t COLUMN_EDGE = 16;
inline constexpr std::size_t MAX_LEVELS = 4096;
inline constexpr std::uint64_t MAX_VOLUME_VALUES = 134'217'728;
inline constexpr std::uint64_t MAX_HOUR_GRID_CELLS = 25'000'000;
inline constexpr int CHUNK_WINDOW_LOG_MAX = 23;

inline constexpr std::uint8_t CHUNK_KIND_TILE = 0;
inline constexpr std::uint8_t CHUNK_KIND_COLUMN = 1;
inline constexpr std::uint8_t FLAG_EMPTY = 1;
inline constexpr std::uint8_t FLAG_CONSTANT = 2;
inline constexpr std::uint8_t FLAG_MISSING = 4;
inline constexpr std::int16_t MISSING_CODE = -32768;

inline constexpr std::string_view KIND_SURFACE = "surface2d";
inline constexpr std::string_view KIND_PRESSURE = "pressure3d";
inline constexpr std::string_view CODEC_F32 = "zstd1_f32";
inline constexpr std::string_view CODEC_AFFINE = "zstd1_affine_i16";

struct HourHeader {
  std::uint32_t version = HOUR_FORMAT_VERSION;
  std::uint32_t meta_len = 0;
  std::uint64_t index_count = 0;
  std::uint64_t index_offset = 0;
  std::uint64_t payload_offset = 0;
};

// The fields of one index record (the reserved bytes are dropped).
struct ParsedChunk {
  std::uint64_t chunk_offset = 0;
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
};

std::array<std::byte, HOUR_HEADER_LEN> encode_hour_header(const HourHeader& h);
// Header checks on a view of the file's first bytes: size, magic, version
// and the two derived offsets.
std::expected<HourHeader, SkStoreError> parse_hour_header(std::span<const std::byte> v);
// Limits of the header against a file length.
std::expected<void, SkStoreError> check_hour_limits(const HourHeader& h, std::uint64_t length);

void encode_index_record(const ParsedChunk& c, std::byte* out) noexcept;
ParsedChunk decode_index_record(const std::byte* in) noexcept;

// Stored flags combinations with payload bytes: 0, 4 and 6.
inline bool flags_have_payload(std::uint8_t flags) noexcept { return flags == 0 || flags == 4 || flags == 6; }

// "f" + slot zero-padded to at least three digits + ".sks".
std::string hour_file_name(std::uint16_t slot);

}  // namespace sk_store
