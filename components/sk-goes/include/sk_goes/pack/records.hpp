// The metadata records of the GOES packs: the cloud-water-path pack
// (PackMeta, 20 fields) and the cloud-top pack (CloudTopMeta, 21 fields),
// and the rows and sub-records they share.
//
// Metadata is written compact, fields in the order declared here, absent
// optionals (window, condemn_mask, sibling) left out, floats from their
// shortest digits at their own width (1.0, 0.917, 1e+16). It is read back
// from an object (keys in any order, unknown keys skipped at every level,
// a repeated key refused at its second occurrence, the first missing
// required key named) or from an array of the values in field order.
// Unsigned fields take integer tokens only; `window` is null or exactly
// four of them; `dqf_plane` may be absent (the empty text) but not null.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "pack/payload.hpp"

namespace sk_goes {

inline constexpr std::string_view kCwpSchemaV2 = "nimbra-obs.goes-cwp.v2";
inline constexpr std::string_view kCwpSchemaV1 = "nimbra-obs.goes-cwp.v1";
inline constexpr std::string_view kCloudTopSchemaV2 = "nimbra-obs.goes-cloudtop.v2";
inline constexpr std::string_view kCloudTopSchemaV1 = "nimbra-obs.goes-cloudtop.v1";

// "nimbra-obs.goes-cwp.v2", the value every cloud-top pack carries in
// pairs_with_schema.
std::string cwp_schema_v2();

// x start, x count, y start, y count.
using WindowEntry = std::array<std::uint64_t, 4>;

struct DqfRow {
  std::uint64_t total = 0;
  std::uint64_t primary_missing = 0;
  std::uint64_t dqf_missing = 0;
  std::uint64_t dqf_bad = 0;
  std::uint64_t masked = 0;
  std::uint64_t finite = 0;
  friend bool operator==(const DqfRow&, const DqfRow&) = default;
};
const json::Record<DqfRow>& json_record(json::Tag<DqfRow>);

struct CwpRow {
  std::uint64_t clear_zero = 0;
  std::uint64_t liquid = 0;
  std::uint64_t supercooled = 0;
  std::uint64_t mixed = 0;
  std::uint64_t ice = 0;
  std::uint64_t unknown = 0;
  std::uint64_t phase_missing = 0;
  std::uint64_t input_missing = 0;
  std::uint64_t finite = 0;
  friend bool operator==(const CwpRow&, const CwpRow&) = default;
};
const json::Record<CwpRow>& json_record(json::Tag<CwpRow>);

struct CoefficientTable {
  std::string formula;
  float liquid_density_g_cm3 = 0;
  float ice_density_g_cm3 = 0;
  bool ice_coefficient_provisional = false;
  bool mixed_phase_takes_ice_branch_provisional = false;
  bool clear_sky_emits_zero = false;
  friend bool operator==(const CoefficientTable&, const CoefficientTable&) = default;
};
const json::Record<CoefficientTable>& json_record(json::Tag<CoefficientTable>);

struct ProjectionEntry {
  double perspective_point_height_m = 0;
  double semi_major_axis_m = 0;
  double semi_minor_axis_m = 0;
  double longitude_of_projection_origin_deg = 0;
  std::string sweep_angle_axis;  // "x" or "y" as written
  friend bool operator==(const ProjectionEntry&, const ProjectionEntry&) = default;
};
const json::Record<ProjectionEntry>& json_record(json::Tag<ProjectionEntry>);

struct SourceEntry {
  std::string product;
  std::string filename;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string dqf_rule;
  std::optional<std::uint16_t> condemn_mask;
  DqfRow dqf;
  std::string dqf_plane;  // empty: the row names no DQF plane (every v1 row)
  friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};
const json::Record<SourceEntry>& json_record(json::Tag<SourceEntry>);

struct SiblingEntry {
  std::string schema;
  std::string filename;
  std::string content_sha256;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::optional<WindowEntry> window;
  friend bool operator==(const SiblingEntry&, const SiblingEntry&) = default;
};
const json::Record<SiblingEntry>& json_record(json::Tag<SiblingEntry>);

using ArrayEntry = pack::ArrayEntry;

// The 18 fields both families share, in their order.
struct PackCommon {
  std::string schema;
  std::string status;
  std::string satellite;
  std::string sector;
  std::string scan_start;
  std::string scan_end;
  std::vector<SourceEntry> sources;
  std::optional<WindowEntry> window;
  ProjectionEntry projection;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::vector<double> x_scan_rad;
  std::vector<double> y_scan_rad;
  std::map<std::string, std::string> planes;  // plane name -> array key
  std::vector<std::string> plane_order;       // plane names in payload order
  std::map<std::string, ArrayEntry> arrays;   // array key -> entry
  std::uint64_t payload_bytes = 0;
  std::string content_sha256;
  friend bool operator==(const PackCommon&, const PackCommon&) = default;
};

struct PackMeta : PackCommon {
  CwpRow cwp_counts;
  CoefficientTable coefficients;
  friend bool operator==(const PackMeta&, const PackMeta&) = default;
};
const json::Record<PackMeta>& json_record(json::Tag<PackMeta>);

struct CloudTopMeta : PackCommon {
  std::string pairs_with_schema;
  std::string regrid;
  std::optional<SiblingEntry> sibling;
  friend bool operator==(const CloudTopMeta&, const CloudTopMeta&) = default;
};
const json::Record<CloudTopMeta>& json_record(json::Tag<CloudTopMeta>);

// The schema sniff's record: `schema` alone.
struct SchemaOnly {
  std::string schema;
};
const json::Record<SchemaOnly>& json_record(json::Tag<SchemaOnly>);

// The writer of the tool's printed records: two spaces per level, floats
// in their shortest form, non-finite floats as null.
inline json::Writer goes_record_writer() { return json::Writer(json::Layout::Pretty, json::FloatForm::JsonPlus); }

// The compact metadata text of a record.
std::string metadata_text(const PackMeta& m);
std::string metadata_text(const CloudTopMeta& m);

// Reads the metadata record standing at the reader (the nesting budget is
// the reader's); the reader stops just after the record.
std::expected<PackMeta, json::Error> parse_pack_meta(json::Reader& r);
std::expected<CloudTopMeta, json::Error> parse_cloudtop_meta(json::Reader& r);

// The readers of the nested values, each standing at its key's value, with
// the rules of the records above (unknown keys skipped, a repeated key
// refused, the first missing key named in field order):
// - read_source_entry: the `sources` array of SourceEntry rows;
// - read_coefficient_table, read_cwp_row, read_projection_entry, read_dqf_row:
//   one record of that kind;
// - read_sibling_entry: null for no sibling, else one SiblingEntry;
// - read_array_entry: the `arrays` object, array key to ArrayEntry (a later
//   repeated key replaces the earlier).
std::expected<std::vector<SourceEntry>, json::Error> read_source_entry(json::Reader& r);
std::expected<CoefficientTable, json::Error> read_coefficient_table(json::Reader& r);
std::expected<CwpRow, json::Error> read_cwp_row(json::Reader& r);
std::expected<ProjectionEntry, json::Error> read_projection_entry(json::Reader& r);
std::expected<DqfRow, json::Error> read_dqf_row(json::Reader& r);
std::expected<std::optional<SiblingEntry>, json::Error> read_sibling_entry(json::Reader& r);
std::expected<std::map<std::string, ArrayEntry>, json::Error> read_array_entry(json::Reader& r);

}  // namespace sk_goes
