// The Stage IV forms of the observation pack records: the grid of the HRAP
// polar stereographic message, how the message packed its values, how its
// cells were classified, and the metadata of the grid pack
// ("nimbra-obs.obs-grid.v1", 15 members) and the geolocation pack
// ("nimbra-obs.obs-geo.v1", 7 members). Writers emit the members in field
// order; readers check form and types only (the rules of sk_obs/records.hpp,
// integer members bounded by their width: u8, u16, u32, u64).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "pack/payload.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/records.hpp"

namespace sk_obs::stage4 {

struct GridSpec {
  std::string kind;  // "polar_stereographic"
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  double lat1_deg = 0;
  double lon1_deg = 0;  // folded into [-180, 180)
  double lov_deg = 0;   // folded into [-180, 180)
  double lad_deg = 0;
  double dx_m = 0;
  double dy_m = 0;
  std::uint8_t scan_mode = 0;
  std::uint8_t projection_center_flag = 0;
  friend bool operator==(const GridSpec&, const GridSpec&) = default;
};

struct PackingReport {
  std::uint16_t data_representation_template = 0;
  std::uint8_t bits_per_value = 0;
  std::uint8_t spatial_diff_order = 0;
  bool bitmap_present = false;
  friend bool operator==(const PackingReport&, const PackingReport&) = default;
};

struct MaskReport {
  std::uint64_t missing_cells = 0;
  std::uint64_t dry_cells = 0;
  std::uint64_t wet_cells = 0;
  std::uint64_t clamped_negative_cells = 0;
  double observed_fraction = 0;
  friend bool operator==(const MaskReport&, const MaskReport&) = default;
};

struct GridPackMeta {
  std::string schema;  // "nimbra-obs.obs-grid.v1"
  std::string status;  // "READY"
  std::string quantity;
  std::string units;
  std::string valid_time;
  std::uint32_t accumulation_hours = 0;
  Provenance provenance;
  GridSpec grid;
  PackingReport packing;
  MaskReport mask;
  double value_min_mm = 0;
  double value_max_mm = 0;
  pack::ArrayIndex arrays;
  std::uint64_t payload_bytes = 0;
  std::string content_sha256;
  friend bool operator==(const GridPackMeta&, const GridPackMeta&) = default;
};

struct GeoPackMeta {
  std::string schema;  // "nimbra-obs.obs-geo.v1"
  std::string status;
  std::string source_product;  // "stage4-hrap"
  GridSpec grid;
  pack::ArrayIndex arrays;
  std::uint64_t payload_bytes = 0;
  std::string content_sha256;
  friend bool operator==(const GeoPackMeta&, const GeoPackMeta&) = default;
};

const json::Record<GridSpec>& json_record(json::Tag<GridSpec>);
const json::Record<PackingReport>& json_record(json::Tag<PackingReport>);
const json::Record<MaskReport>& json_record(json::Tag<MaskReport>);
const json::Record<GridPackMeta>& json_record(json::Tag<GridPackMeta>);
const json::Record<GeoPackMeta>& json_record(json::Tag<GeoPackMeta>);

// The member "grid" of a record being written, in the writer's layout.
void write_grid_spec_member(json::Writer& w, const GridSpec& grid);

inline std::expected<GridPackMeta, ObsError> read_stage4_grid_pack_meta(const json::Value& v) {
  return read_metadata_record<GridPackMeta>(v);
}
inline std::expected<GeoPackMeta, ObsError> read_stage4_geo_pack_meta(const json::Value& v) {
  return read_metadata_record<GeoPackMeta>(v);
}
inline std::expected<GridSpec, ObsError> read_stage4_grid_spec(const json::Value& v) {
  return read_metadata_record<GridSpec>(v);
}
inline std::expected<PackingReport, ObsError> read_packing_report(const json::Value& v) {
  return read_metadata_record<PackingReport>(v);
}
inline std::expected<MaskReport, ObsError> read_mask_report(const json::Value& v) {
  return read_metadata_record<MaskReport>(v);
}

}  // namespace sk_obs::stage4
