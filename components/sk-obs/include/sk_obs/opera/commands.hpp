// The frame commands of sk_opera: decode (a frame into an observation grid
// pack), grid (its cell centres into a geolocation pack) and verify (a pack
// re-proved), each returning the printed record with its final line feed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pack/payload.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/opera/frame.hpp"
#include "sk_obs/opera/records.hpp"
#include "sk_obs/time.hpp"

namespace sk_obs::opera {

inline constexpr double kDefaultNoEchoDbz = -35.0;

// The options the frame commands read (parsed and range-checked by the
// command line).
struct FrameOptions {
  std::optional<std::filesystem::path> file = std::nullopt;
  std::optional<std::filesystem::path> out = std::nullopt;
  std::optional<std::filesystem::path> pack = std::nullopt;
  std::optional<LonLatBox> bbox = std::nullopt;
  std::optional<double> no_echo_dbz = std::nullopt;
};

// The instant a frame file name "OPERA@%Y%m%dT%H%M[@...].h5" stands for
// (seconds 0, UTC); none for any other name.
std::optional<Instant> frame_name_time(std::string_view name);

// What write_obs_grid_pack wrote: the metadata length M, the payload
// length P (the file holds 64 + M + P bytes) and the payload's SHA-256.
struct GridPackWritten {
  std::uint64_t metadata_bytes = 0;
  std::uint64_t payload_bytes = 0;
  std::string content_sha256;
};

// The grid pack of decode at `out`: `meta` completed with the finished
// payload's index, length and digest, written compact with
// grid_pack_meta_to_json, assembled with the payload behind the 64-byte
// header in one buffer and published with pack::write_pack_file_atomic
// ("cannot create|write|publish {path}: {os}").
std::expected<GridPackWritten, ObsError> write_obs_grid_pack(const std::filesystem::path& out, GridPackMeta meta,
                                                             const pack::PayloadBuilder& payload);

std::expected<std::string, ObsError> run_opera_decode(const FrameOptions& o);
std::expected<std::string, ObsError> opera_grid_command(const FrameOptions& o);
std::expected<std::string, ObsError> verify_opera_pack(const FrameOptions& o);

}  // namespace sk_obs::opera
