// The metadata of a radar sweep pack (PackMeta and the records inside it),
// its compact JSON text and its strict reader. The NEXRAD decoder and the
// ODIM tool write these same records.
//
// Written form: one JSON object without any white space; members in the
// order below; optional members marked "omitted" are left out when they hold
// no value; doubles in their shortest round-trip form (300.0, 0.00001, 1e-6,
// 1e+16), null when not finite; `arrays` in ascending byte order of names.
//
// Reading: unknown keys are skipped; a repeated key of the record is refused
// ("duplicate field `k`"), as is a missing required one ("missing field
// `k`"); integers must be plain integers within their width; null is
// accepted only where noted. A record may also be given as an array of its
// member values in order (trailing optional members of a MomentEntry may be
// left off).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/record.hpp"
#include "pack/payload.hpp"

namespace sk_nexrad {

inline constexpr std::string_view kSweepsSchemaV1 = "nimbra-obs.radar-sweeps.v1";  // decode
inline constexpr std::string_view kSweepsSchemaV2 = "nimbra-obs.radar-sweeps.v2";  // decode --censor-flags
inline constexpr std::string_view kSweepsSchemaV3 = "nimbra-obs.radar-sweeps.v3";  // the ODIM tool

// One array of the payload: "<f4" (little-endian f32) or "|u1" (byte),
// row-major `shape`, `offset` counted from the first payload byte.
using ArrayEntry = pack::ArrayEntry;

struct SiteEntry {
  std::string id;
  std::string name;
  double lat_deg = 0.0;
  double lon_deg = 0.0;
  double alt_m = 0.0;  // the antenna, the origin of the rays
  std::string source;  // which way the position was found
  friend bool operator==(const SiteEntry&, const SiteEntry&) = default;
};

// How the Level II file was framed.
struct Framing {
  std::string magic;   // the first 8 volume bytes (after gzip expansion) as text
  std::string layout;  // "ldm-bzip2" or "uncompressed-messages"
  bool gzip_wrapped = false;
  std::uint64_t block_count = 0;
  std::uint64_t bzip2_block_count = 0;
  std::uint64_t message_count = 0;
  std::uint64_t bytes = 0;         // after gzip expansion
  std::uint64_t source_bytes = 0;  // the file as read
  friend bool operator==(const Framing&, const Framing&) = default;
};

struct AssembledMember {
  std::string name;
  std::uint64_t bytes = 0;
  std::string sha256;
  friend bool operator==(const AssembledMember&, const AssembledMember&) = default;
};

// A volume put together from several source files.
struct AssembledEntry {
  std::uint64_t files = 0;
  std::uint64_t sweeps_merged = 0;
  std::string manifest_sha256;
  std::vector<AssembledMember> members;
  friend bool operator==(const AssembledEntry&, const AssembledEntry&) = default;
};

struct VolumeEntry {
  std::string file;
  std::uint64_t bytes = 0;  // the file as read, before any gzip expansion
  std::string sha256;       // of those bytes
  std::string station_id;
  std::string valid_time;
  std::uint16_t volume_date = 0;
  std::uint32_t volume_time_ms = 0;
  std::optional<Framing> framing;           // omitted when absent; null reads as none
  std::optional<AssembledEntry> assembled;  // omitted when absent; null reads as none
  friend bool operator==(const VolumeEntry&, const VolumeEntry&) = default;
};

struct DecodeParams {
  std::vector<std::string> moments;
  // Non-finite limits are written null, and null reads back as +infinity
  // (an unbounded limit).
  double max_range_km = 300.0;
  double max_elevation_deg = 20.0;
  // Written only when true; absent reads as false, null is refused.
  bool censor_flags = false;
  friend bool operator==(const DecodeParams&, const DecodeParams&) = default;
};

struct MomentEntry {
  std::string product;
  std::string unit;
  std::uint64_t gate_count = 0;
  double first_gate_range_m = 0.0;
  double gate_size_m = 0.0;
  std::string array;
  std::optional<std::string> censor_array;     // omitted when absent
  std::optional<std::string> source_quantity;  // omitted when absent
  friend bool operator==(const MomentEntry&, const MomentEntry&) = default;
};

struct SweepEntry {
  std::uint16_t sweep_index = 0;
  std::uint8_t elevation_number = 0;
  double elevation_angle_deg = 0.0;
  std::optional<double> nyquist_velocity_ms;  // always written; null when none
  bool nyquist_radials_disagree = false;      // absent reads as false; null is refused
  std::uint8_t start_status = 0;
  std::uint8_t end_status = 0;
  std::uint8_t cut_sector = 0;
  bool complete = false;
  std::uint64_t radial_count = 0;
  std::string azimuth_array;
  std::string elevation_array;
  std::optional<std::string> nyquist_by_radial_array;  // omitted when absent
  std::optional<std::string> nyquist_granularity;      // omitted when absent
  std::vector<MomentEntry> moments;
  friend bool operator==(const SweepEntry&, const SweepEntry&) = default;
};

struct PackMeta {
  std::string schema;
  std::string status;
  SiteEntry site;
  VolumeEntry volume;
  DecodeParams params;
  std::vector<SweepEntry> sweeps;
  pack::ArrayIndex arrays;  // a later entry of one name replaces an earlier one
  std::uint64_t payload_bytes = 0;
  std::string content_sha256;
  std::uint64_t dropped_sweeps = 0;
  std::uint64_t dropped_moments = 0;
  std::uint64_t trimmed_gates = 0;
  friend bool operator==(const PackMeta&, const PackMeta&) = default;
};

const json::Record<SiteEntry>& json_record(json::Tag<SiteEntry>);
const json::Record<Framing>& json_record(json::Tag<Framing>);
const json::Record<AssembledMember>& json_record(json::Tag<AssembledMember>);
const json::Record<AssembledEntry>& json_record(json::Tag<AssembledEntry>);
const json::Record<VolumeEntry>& json_record(json::Tag<VolumeEntry>);
const json::Record<DecodeParams>& json_record(json::Tag<DecodeParams>);
const json::Record<MomentEntry>& json_record(json::Tag<MomentEntry>);
const json::Record<SweepEntry>& json_record(json::Tag<SweepEntry>);
const json::Record<PackMeta>& json_record(json::Tag<PackMeta>);

// Appends the compact metadata text to `out`. Cannot fail.
void serialize_pack_meta(const PackMeta& meta, std::string& out);

// Reads metadata text: one JSON object, white space allowed around it and
// nothing else after it. The error is the JSON reader's, with its position.
std::expected<PackMeta, json::Error> parse_pack_meta(std::string_view text);

}  // namespace sk_nexrad
