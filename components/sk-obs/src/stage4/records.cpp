/*
 * Maps the Stage IV metadata structs to the JSON keys they are stored under, with one json_record
 * overload per struct. The type of the tag argument picks the overload, which returns a reference
 * to its table of keys and member pointers. The two pack structs contain the smaller report
 * structs, so a change to GridSpec shows in both pack kinds and in the records the commands print.
 * The key strings are the stored format: renaming a C++ member leaves packs alone, while renaming
 * a key does not.
 */
#include "sk_obs/stage4/records.hpp"

namespace sk_obs::stage4 {

// Both longitudes here, lon1_deg and lov_deg, were folded by select_stage4_message before they
// were stored. That function fills the struct by position, so its initializer follows the order of
// the struct's members and not the order of this list.
const json::Record<GridSpec>& json_record(json::Tag<GridSpec>) {
  using G = GridSpec;
  // A function-local static is built once, on the first call, even when threads race for it, so
  // the returned reference stays good until the program exits.
  static const json::Record<G> r{"GridSpec",
                                 {
                                     json::field("kind", &G::kind),
                                     json::field("nx", &G::nx),
                                     json::field("ny", &G::ny),
                                     json::field("lat1_deg", &G::lat1_deg),
                                     json::field("lon1_deg", &G::lon1_deg),
                                     json::field("lov_deg", &G::lov_deg),
                                     json::field("lad_deg", &G::lad_deg),
                                     json::field("dx_m", &G::dx_m),
                                     json::field("dy_m", &G::dy_m),
                                     json::field("scan_mode", &G::scan_mode),
                                     json::field("projection_center_flag", &G::projection_center_flag),
                                 }};
  return r;
}

// Describes how the source message was packed, not how the pack stores its arrays.
const json::Record<PackingReport>& json_record(json::Tag<PackingReport>) {
  using P = PackingReport;
  static const json::Record<P> r{"PackingReport",
                                 {
                                     json::field("data_representation_template", &P::data_representation_template),
                                     json::field("bits_per_value", &P::bits_per_value),
                                     json::field("spatial_diff_order", &P::spatial_diff_order),
                                     json::field("bitmap_present", &P::bitmap_present),
                                 }};
  return r;
}

// Missing, dry and wet cells add up to nx * ny, while clamped cells are counted a second time
// among the dry ones. With 4 missing, 5 dry and 1 wet cell the observed fraction is 0.6, however
// many of the dry ones were clamped.
const json::Record<MaskReport>& json_record(json::Tag<MaskReport>) {
  using M = MaskReport;
  static const json::Record<M> r{"MaskReport",
                                 {
                                     json::field("missing_cells", &M::missing_cells),
                                     json::field("dry_cells", &M::dry_cells),
                                     json::field("wet_cells", &M::wet_cells),
                                     json::field("clamped_negative_cells", &M::clamped_negative_cells),
                                     json::field("observed_fraction", &M::observed_fraction),
                                 }};
  return r;
}

// prove_obs_pack_bytes looks up "schema" and "content_sha256" by these spellings and refuses a
// pack without them, so those two keys cannot be renamed here alone.
const json::Record<GridPackMeta>& json_record(json::Tag<GridPackMeta>) {
  using M = GridPackMeta;
  static const json::Record<M> r{"GridPackMeta",
                                 {
                                     json::field("schema", &M::schema),
                                     json::field("status", &M::status),
                                     json::field("quantity", &M::quantity),
                                     json::field("units", &M::units),
                                     json::field("valid_time", &M::valid_time),
                                     json::field("accumulation_hours", &M::accumulation_hours),
                                     json::field("provenance", &M::provenance),
                                     json::field("grid", &M::grid),
                                     json::field("packing", &M::packing),
                                     json::field("mask", &M::mask),
                                     json::field("value_min_mm", &M::value_min_mm),
                                     json::field("value_max_mm", &M::value_max_mm),
                                     json::field("arrays", &M::arrays),
                                     json::field("payload_bytes", &M::payload_bytes),
                                     json::field("content_sha256", &M::content_sha256),
                                 }};
  return r;
}

// Carries no valid time, provenance or mask, because coordinates are the same for all hours on one
// grid. The two keys that verification looks up are needed here as well.
const json::Record<GeoPackMeta>& json_record(json::Tag<GeoPackMeta>) {
  using M = GeoPackMeta;
  static const json::Record<M> r{"GeoPackMeta",
                                 {
                                     json::field("schema", &M::schema),
                                     json::field("status", &M::status),
                                     json::field("source_product", &M::source_product),
                                     json::field("grid", &M::grid),
                                     json::field("arrays", &M::arrays),
                                     json::field("payload_bytes", &M::payload_bytes),
                                     json::field("content_sha256", &M::content_sha256),
                                 }};
  return r;
}

// The writer must be inside an open object, as this adds a member and not a whole document.
void write_grid_spec_member(json::Writer& w, const GridSpec& grid) { json::write_member(w, "grid", grid); }

}  // namespace sk_obs::stage4
