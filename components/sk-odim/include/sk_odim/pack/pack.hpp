// Moment packing: one probed (or assembled) ODIM volume to the metadata and
// payload of a "nimbra-obs.radar-sweeps.v3" radar sweep pack.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sk_nexrad/pack/payload.hpp"
#include "sk_nexrad/pack/records.hpp"
#include "sk_odim/read/volume.hpp"

namespace sk_odim {

struct OdimPackOptions {
  std::vector<std::string> quantities;  // empty: every moment
  double max_elevation_deg = 90.0;
  double max_range_km = std::numeric_limits<double>::infinity();
};

// What was packed: the label written as volume.file, its byte count and digest.
struct PackSource {
  std::string file;
  std::uint64_t bytes = 0;
  std::string sha256;
};

// The payload's pieces view the f32 planes of the packed volume (read with
// OdimReadOptions::f32_values) where they go to the pack whole, and the
// planes built here (`owned_f32`, `owned_u8`) otherwise: keep the volume
// while they are used.
struct PackedVolume {
  sk_nexrad::PackMeta meta;
  sk_nexrad::SweepPackPayload payload;
  std::vector<std::vector<float>> owned_f32;
  std::vector<std::vector<std::uint8_t>> owned_u8;
  // The payload's SHA-256, taken beside whatever follows the packing; the
  // pack writer sets meta.content_sha256 from it. Last, so that it is waited
  // for before the planes it reads go.
  sk_nexrad::PendingRadarDigest content_digest;

  // Moved only: a copy's pieces would still view the original's planes.
  PackedVolume() = default;
  PackedVolume(PackedVolume&&) noexcept = default;
  PackedVolume& operator=(PackedVolume&&) noexcept = default;
  PackedVolume(const PackedVolume&) = delete;
  PackedVolume& operator=(const PackedVolume&) = delete;
};

// The pack's moment name for a quantity: "REF" or "VEL" for the quantities
// the naming table maps, with the rank of preference (0 best); none otherwise.
struct ProductRank {
  std::string_view product;
  int rank = 0;
};
std::optional<ProductRank> product_for_quantity(std::string_view quantity);

// Refusals are plain texts (the command's failure). The metadata describes
// the payload whole: its arrays and its size; its SHA-256 is being taken
// (content_digest) for sk_nexrad::write_radar_sweep_pack to fill in.
std::expected<PackedVolume, std::string> pack_odim_moments(const OdimFile& volume, const OdimPackOptions& options,
                                                           const PackSource& source,
                                                           const std::optional<sk_nexrad::AssembledEntry>& assembled);
// The payload may view the volume's planes: a temporary volume would leave it dangling.
std::expected<PackedVolume, std::string> pack_odim_moments(
    OdimFile&& volume, const OdimPackOptions& options, const PackSource& source,
    const std::optional<sk_nexrad::AssembledEntry>& assembled) = delete;

// "YYYY-MM-DDTHH:MM:SS+00:00".
std::string rfc3339_utc(const OdimTime& t);

}  // namespace sk_odim
