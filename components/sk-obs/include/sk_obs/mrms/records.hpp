// The MRMS forms of the observation pack records: the grid pack metadata
// ("nimbra-obs.obs-grid.v1"), the geolocation pack metadata
// ("nimbra-obs.obs-geo.v1"), the grid window and the report of special
// cells. Fields are listed in field order; writers emit them in that order
// (compact in pack metadata, in the record layout in printed records).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "pack/payload.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/records.hpp"

namespace sk_obs::mrms {

// The window of columns i_start .. i_start + nx - 1 and rows j_start ..
// j_start + ny - 1 of the source grid.
struct GridSpec {
  std::string kind;  // "regular_latlon"
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint64_t source_nx = 0;
  std::uint64_t source_ny = 0;
  std::uint64_t i_start = 0;
  std::uint64_t j_start = 0;
  friend bool operator==(const GridSpec&, const GridSpec&) = default;
};

struct SentinelReport {
  double no_coverage_ceiling_dbz = -900.0;
  double no_echo_ceiling_dbz = -90.0;
  double no_echo_value_dbz = -35.0;
  double masked_fill_dbz = -35.0;
  std::uint64_t no_coverage_cells = 0;
  std::uint64_t no_echo_cells = 0;
  std::uint64_t echo_cells = 0;
  std::uint64_t masked_cells = 0;
  double observed_fraction = 0.0;
  friend bool operator==(const SentinelReport&, const SentinelReport&) = default;
};

struct GridPackMeta {
  std::string schema;  // "nimbra-obs.obs-grid.v1"
  std::string status;  // "READY"
  std::string quantity;
  std::string units;
  std::string valid_time;
  Provenance provenance;
  GridSpec grid;
  SentinelReport sentinels;
  double value_min_dbz = 0.0;
  double value_max_dbz = 0.0;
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
  pack::ArrayIndex arrays;
  std::uint64_t payload_bytes = 0;
  std::string content_sha256;
  friend bool operator==(const GeoPackMeta&, const GeoPackMeta&) = default;
};

const json::Record<GridSpec>& json_record(json::Tag<GridSpec>);
const json::Record<SentinelReport>& json_record(json::Tag<SentinelReport>);
const json::Record<GridPackMeta>& json_record(json::Tag<GridPackMeta>);
const json::Record<GeoPackMeta>& json_record(json::Tag<GeoPackMeta>);

inline std::expected<GridPackMeta, ObsError> read_grid_pack_meta(const json::Value& v) {
  return read_metadata_record<GridPackMeta>(v);
}
inline std::expected<GeoPackMeta, ObsError> read_geo_pack_meta(const json::Value& v) {
  return read_metadata_record<GeoPackMeta>(v);
}
inline std::expected<GridSpec, ObsError> read_grid_spec(const json::Value& v) {
  return read_metadata_record<GridSpec>(v);
}
inline std::expected<SentinelReport, ObsError> read_sentinel_report(const json::Value& v) {
  return read_metadata_record<SentinelReport>(v);
}

}  // namespace sk_obs::mrms
