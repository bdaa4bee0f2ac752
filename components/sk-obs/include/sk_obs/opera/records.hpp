// The OPERA forms of the observation pack records: the grid pack metadata
// ("nimbra-obs.obs-grid.v1"), the geolocation pack metadata
// ("nimbra-obs.obs-geo.v1") and their nested records. Fields are listed in
// field order; writers emit every key in that order (null for an absent
// optional value or a non-finite float).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "pack/payload.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/records.hpp"

namespace sk_obs::opera {

inline constexpr std::string_view kOperaProduct = "opera-comp-dbzh-max";
inline constexpr std::string_view kLaeaGridKind = "projected_laea";
inline constexpr std::string_view kLaeaInversion = "lambert-azimuthal-equal-area/ellipsoidal/WGS84";
inline constexpr double kCornerToleranceDeg = 0.0001;
inline constexpr double kMaskedFillDbz = -35.0;

// Columns i_start .. i_start + nx - 1 and rows j_start .. j_start + ny - 1
// of the frame's grid; row 0 is the northernmost.
struct GridSpec {
  std::string kind;  // "projected_laea"
  std::string projdef;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint64_t source_nx = 0;
  std::uint64_t source_ny = 0;
  std::uint64_t i_start = 0;
  std::uint64_t j_start = 0;
  double xscale_m = 0;
  double yscale_m = 0;
  friend bool operator==(const GridSpec&, const GridSpec&) = default;
};

// [latitude, longitude] in degrees; read only from a list of exactly two
// numbers ("an array of length 2").
using CornerPair = std::array<double, 2>;

struct CornerCheck {
  double tolerance_deg = kCornerToleranceDeg;
  double max_offset_deg = 0;
  std::vector<CornerPair> declared;  // LL, UL, UR, LR
  std::vector<CornerPair> derived;
  std::vector<std::string> corners;  // "LL", "UL", "UR", "LR"
  std::string inversion;
  friend bool operator==(const CornerCheck&, const CornerCheck&) = default;
};

struct SentinelReport {
  std::optional<double> nodata_raw;
  std::optional<double> undetect_raw;
  double no_echo_value_dbz = -35.0;
  double masked_fill_dbz = kMaskedFillDbz;
  std::uint64_t no_coverage_cells = 0;
  std::uint64_t no_echo_cells = 0;
  std::uint64_t echo_cells = 0;
  std::uint64_t masked_cells = 0;
  double observed_fraction = 0;
  friend bool operator==(const SentinelReport&, const SentinelReport&) = default;
};

struct ProductionNotes {
  std::optional<std::string> object;
  std::optional<std::string> product;
  std::optional<std::string> prodname;
  std::optional<std::string> source;
  std::optional<std::string> odim_version;
  std::optional<std::string> creator_name;
  std::optional<std::string> institution;
  std::optional<std::string> license;
  std::optional<std::string> comment;
  std::optional<std::uint64_t> contributing_nodes;
  std::optional<std::string> interval_start;
  std::optional<std::string> interval_end;
  friend bool operator==(const ProductionNotes&, const ProductionNotes&) = default;
};

struct GridPackMeta {
  std::string schema;  // "nimbra-obs.obs-grid.v1"
  std::string status;  // "READY"
  std::string quantity;
  std::string units;
  std::string valid_time;
  Provenance provenance;
  GridSpec grid;
  CornerCheck corner_check;
  SentinelReport sentinels;
  ProductionNotes production;
  double value_min_dbz = 0;
  double value_max_dbz = 0;
  pack::ArrayIndex arrays;
  std::uint64_t payload_bytes = 0;
  std::string content_sha256;
  friend bool operator==(const GridPackMeta&, const GridPackMeta&) = default;
};

struct GeoPackMeta {
  std::string schema;  // "nimbra-obs.obs-geo.v1"
  std::string status;
  std::string source_product;
  GridSpec grid;
  CornerCheck corner_check;
  pack::ArrayIndex arrays;
  std::uint64_t payload_bytes = 0;
  std::string content_sha256;
  friend bool operator==(const GeoPackMeta&, const GeoPackMeta&) = default;
};

const json::Record<GridSpec>& json_record(json::Tag<GridSpec>);
const json::Record<CornerCheck>& json_record(json::Tag<CornerCheck>);
const json::Record<SentinelReport>& json_record(json::Tag<SentinelReport>);
const json::Record<ProductionNotes>& json_record(json::Tag<ProductionNotes>);
const json::Record<GridPackMeta>& json_record(json::Tag<GridPackMeta>);
const json::Record<GeoPackMeta>& json_record(json::Tag<GeoPackMeta>);

// The compact metadata texts of the two packs.
std::string grid_pack_meta_to_json(const GridPackMeta& m);
std::string geo_pack_meta_to_json(const GeoPackMeta& m);

// The writers of the members the two packs share. The compact forms write
// the pack metadata, the pretty forms the printed records; both of a pair
// write the same keys in the same order with the same values (a float that
// is not finite as null), so they differ only in the writer's layout.
void write_grid_spec_compact(json::Writer& w, const GridSpec& g);
void write_grid_spec_pretty(json::Writer& w, const GridSpec& g);
void write_corner_check_compact(json::Writer& w, const CornerCheck& c);
void write_corner_check_pretty(json::Writer& w, const CornerCheck& c);
// The "arrays" member: one entry per array in ascending name order.
void write_array_index_compact(json::Writer& w, const pack::ArrayIndex& a);

// The readers of the sub-records of the pack metadata, each reading its
// record at the reader's cursor (object or array form) with the rules and
// texts of the metadata readers below.
std::expected<GridSpec, json::Error> read_grid_spec(json::Reader& r);
std::expected<CornerCheck, json::Error> read_corner_check(json::Reader& r);
std::expected<SentinelReport, json::Error> read_sentinel_report(json::Reader& r);
std::expected<ProductionNotes, json::Error> read_production_notes(json::Reader& r);

// The OPERA packs are read with the record rules of the observation tools,
// but their texts name null "null" and a count's expectation "u64":
//   invalid type: null, expected f64;
//   invalid type: floating point `38.0`, expected u64;
//   invalid value: integer `-1`, expected u64.
inline std::expected<GridPackMeta, ObsError> read_grid_pack_meta(const json::Value& v) {
  return read_metadata_record<GridPackMeta>(v, json::ReaderOptions{});
}
inline std::expected<GeoPackMeta, ObsError> read_geo_pack_meta(const json::Value& v) {
  return read_metadata_record<GeoPackMeta>(v, json::ReaderOptions{});
}

}  // namespace sk_obs::opera
