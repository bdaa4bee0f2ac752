// A framed Level II volume to the two halves of a radar sweep pack: the
// metadata (PackMeta) and the payload of planes. Sweeps above the elevation
// limit are dropped, moments not selected are left out, gates beyond the
// range limit are trimmed, and every kept sweep becomes fixed rectangles of
// radials by gates, with an optional censor plane per moment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "beamly/level2.hpp"
#include "sk_nexrad/common/error.hpp"
#include "sk_nexrad/pack/payload.hpp"
#include "sk_nexrad/pack/records.hpp"

namespace par {
class Pool;
}

namespace sk_nexrad {

// Censor codes of a censor plane.
inline constexpr std::uint8_t kCensorMeasured = 0;
inline constexpr std::uint8_t kCensorBelowThreshold = 1;
inline constexpr std::uint8_t kCensorRangeFolded = 2;
inline constexpr std::uint8_t kCensorNotCollected = 3;

struct DecodeRequest {
  std::optional<std::array<double, 3>> site_latlon;  // --site-latlon
  Framing framing;                                   // copied into the pack unchanged
  std::vector<beamly::MomentKind> moments;           // the selection, no kind twice
  std::filesystem::path volume_path;
  std::span<const std::byte> volume_bytes;  // after gzip expansion
  std::span<const std::byte> file_bytes;    // the file exactly as read
  double max_range_km = 300.0;
  double max_elevation_deg = 20.0;
  bool censor_flags = false;
  par::Pool* pool = nullptr;  // the decoder's block pool; none means the process-wide pool
};

// The decoded pack, laid out but not copied: the metadata, complete with the
// payload's size, and the payload as pieces in order, rows that stay in the
// volume's gate store or in the buffers here. The payload's SHA-256 is being
// taken beside whatever follows (`content_digest`); the pack writer sets
// `meta.content_sha256` from it. Move-only: the pieces view its members.
struct DecodedPack {
  PackMeta meta;
  SweepPackPayload payload;
  beamly::Level2Volume volume;
  std::vector<float> radial_values;         // the azimuth, elevation and Nyquist arrays
  std::vector<float> missing_values;        // NaN row of a radial without the moment
  std::vector<std::uint8_t> missing_flags;  // its "not collected" censor row
  // Last, so that it is waited for before the planes it reads go.
  PendingRadarDigest content_digest;

  DecodedPack() = default;
  DecodedPack(DecodedPack&&) noexcept = default;
  DecodedPack& operator=(DecodedPack&&) noexcept = default;
  DecodedPack(const DecodedPack&) = delete;
  DecodedPack& operator=(const DecodedPack&) = delete;
};

// "ref, vel,REF" selects REF then VEL; "cc" selects RHO. Refusals: "unknown
// moment {token}: expected REF, VEL, SW, ZDR, RHO, PHI or KDP" and
// "--moments selected nothing; give at least one of REF, VEL, SW, ZDR, RHO,
// PHI, KDP".
std::expected<std::vector<beamly::MomentKind>, NexradError> parse_moments_option(std::string_view text);

// The unit of a moment plane: "dBZ", "m/s", "dB", "deg/km", "deg", ... or
// empty for the dimensionless ones.
std::string_view moment_unit(beamly::MomentKind kind) noexcept;

// "YYYY-MM-DDTHH:MM:SSZ" of a Level II date (1970-01-01 is day 1) and time of
// day in milliseconds (86400000 or more rolls into the next day).
std::string level2_valid_time(std::uint16_t volume_date, std::uint32_t volume_time_ms);

// The decoded volume must name a four-character station, a date and at
// least one range gate.
std::expected<void, NexradError> check_decoded_volume(const beamly::Level2Volume& volume);

struct MomentPlan {
  std::uint64_t kept = 0;        // gates kept per radial, at least 1
  std::uint64_t gate_count = 0;  // as decoded
  double first_gate_range_m = 0.0;
  double gate_size_m = 0.0;
  beamly::MomentKind kind = beamly::MomentKind::UNK;
};

struct SweepPlan {
  std::vector<MomentPlan> moments;  // in the order the sweep first shows each kind
  std::uint64_t trimmed_gates = 0;  // cut at the range limit, times every radial
};

// Which selected moments a sweep keeps and how many gates of each; a kind
// whose gate geometry changes within the sweep refuses the volume.
std::expected<SweepPlan, NexradError> plan_sweep_moments(const beamly::Level2Sweep& sweep,
                                                         std::span<const beamly::MomentKind> selection,
                                                         double max_range_km);

std::expected<DecodedPack, NexradError> decode_volume_to_sweeps(const DecodeRequest& request);

}  // namespace sk_nexrad
