// MRMS object decoding and the decode and grid commands of sk_mrms: one
// archived object (GRIB2, plain or gzip-wrapped) into the classified
// composite reflectivity of its grid, optionally cropped to a box; the grid
// pack of its values and validity and the geolocation pack of its cells.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sk_obs/error.hpp"
#include "sk_obs/mrms/options.hpp"
#include "sk_obs/mrms/records.hpp"

namespace sk_obs::mrms {

// The classification of a source value v (compared as the 32-bit value):
// not finite or v <= -900: no coverage (written -35, valid 0); v <= -90: no
// echo (written as the chosen no-echo value, valid 1); otherwise an echo
// (written v, valid 1).
inline constexpr double kNoCoverageCeilingDbz = -900.0;
inline constexpr double kNoEchoCeilingDbz = -90.0;
inline constexpr double kMaskedFillDbz = -35.0;
inline constexpr double kDefaultNoEchoDbz = -35.0;
// Written values of observed cells must lie in this range.
inline constexpr double kSeamLowerDbz = -40.0;
inline constexpr double kSeamUpperDbz = 100.0;

// One decoded frame over the kept region (rows slow, columns fast; kept cell
// (j, i) comes from source cell (j_start + j, i_start + i)).
struct DecodedMrmsGrid {
  GridSpec grid;
  std::vector<double> latitudes;   // source latitude, widened from 32 bits
  std::vector<double> longitudes;  // source longitude folded into [-180, 180)
  std::vector<double> values;      // dBZ written per cell
  std::vector<std::uint8_t> valid;
  SentinelReport sentinels;
  double value_min_dbz = 0;
  double value_max_dbz = 0;
};

// Which arrays a caller keeps: the counts and extremes are always computed.
struct DecodedParts {
  bool coordinates = true;
  bool values = true;
};

// Expands a gzip-wrapped object ("MRMS archive object" ...), extracts
// composite reflectivity at 500 m, crops to the box (columns chosen on the
// first row's longitudes, rows on the first column's latitudes, bounds
// inclusive) and classifies every kept cell. Refusals, in order:
//   the gzip texts, "MRMS decode failed: {extraction error}",
//   "MRMS decode returned units \"{u}\", the seam pins \"dBZ\"",
//   "MRMS grid shape overflows",
//   "MRMS decode returned {n} values and {a}/{b} coordinates for a {nx}x{ny} grid",
//   "--bbox {W},{S},{E},{N} selects no cell of the {nx}x{ny} MRMS grid",
//   "every cell of the selected MRMS region is unobserved; ...",
//   "decoded reflectivity spans [{min:.3}, {max:.3}] dBZ, outside the seam bound [-40, 100]"
std::expected<DecodedMrmsGrid, ObsError> decode_mrms_object(std::span<const std::byte> bytes,
                                                            const std::optional<BBox>& box, double no_echo_dbz,
                                                            DecodedParts parts = {});

struct MrmsDecodeRecord {
  std::string pack_path;
  std::uint64_t pack_bytes = 0;
  std::uint64_t payload_bytes = 0;
  std::string content_sha256;
  std::string valid_time;
  Provenance provenance;
  GridSpec grid;
  SentinelReport sentinels;
  double value_min_dbz = 0;
  double value_max_dbz = 0;
};
// "nimbra-obs.mrms-decode.v1" in the record layout (no final line feed).
std::string write_mrms_decode_record(const MrmsDecodeRecord& r);

// source "mrms", the product, uri, digest and fetch time, not a stub.
Provenance build_mrms_provenance(const std::string& product, const std::string& uri, const std::string& sha256,
                                 const std::string& fetched_at);

// The grid pack (metadata compact, members in record order) at `target`;
// the file length, or the writer's "cannot create|write|publish {}: {}".
std::expected<std::uint64_t, ObsError> write_obs_grid_pack(const std::filesystem::path& target,
                                                           const GridPackMeta& meta,
                                                           std::span<const std::byte> payload);

// decode: --file into a grid pack at --out; the decode record and a line
// feed. A file name that gives no valid time for the product: "cannot read a
// valid time out of {name}; the archive names frames
// MRMS_<product>_<YYYYMMDD>-<HHMMSS>.grib2[.gz], and a frame decoded under
// the wrong time would be scored against the wrong hour".
std::expected<std::string, ObsError> run_mrms_decode(const MrmsOptions& o);
// grid: --file's cell latitudes and longitudes into a geolocation pack at
// --out; the grid record and a line feed.
std::expected<std::string, ObsError> write_obs_geo_pack(const MrmsOptions& o);

}  // namespace sk_obs::mrms
