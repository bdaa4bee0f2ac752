/*
 * Pairs the JSON keys of four metadata structs with pointers to their members, one table per
 * struct. A caller passes json::Tag of a struct, and overload resolution on that tag picks the
 * table. The tables are function-local statics, built at the first call and then returned by
 * reference, so they share no mutable state and need no call order. Members are checked by the
 * compiler but keys are plain strings: renaming a member breaks the build here, while changing a
 * key silently changes the document.
 */
#include "sk_obs/mrms/records.hpp"

namespace sk_obs::mrms {

// The sizes and start offsets go through usize_field, and kind through the general field. A new
// size or offset belongs with the former.
const json::Record<GridSpec>& json_record(json::Tag<GridSpec>) {
  using G = GridSpec;
  // Later calls skip the construction, and the language guarantees that concurrent first calls
  // build the table only once.
  static const json::Record<G> r{"GridSpec",
                                 {
                                     json::field("kind", &G::kind),
                                     json::usize_field("nx", &G::nx),
                                     json::usize_field("ny", &G::ny),
                                     json::usize_field("source_nx", &G::source_nx),
                                     json::usize_field("source_ny", &G::source_ny),
                                     json::usize_field("i_start", &G::i_start),
                                     json::usize_field("j_start", &G::j_start),
                                 }};
  return r;
}

const json::Record<SentinelReport>& json_record(json::Tag<SentinelReport>) {
  using S = SentinelReport;
  static const json::Record<S> r{"SentinelReport",
                                 {
                                     json::field("no_coverage_ceiling_dbz", &S::no_coverage_ceiling_dbz),
                                     json::field("no_echo_ceiling_dbz", &S::no_echo_ceiling_dbz),
                                     json::field("no_echo_value_dbz", &S::no_echo_value_dbz),
                                     json::field("masked_fill_dbz", &S::masked_fill_dbz),
                                     json::usize_field("no_coverage_cells", &S::no_coverage_cells),
                                     json::usize_field("no_echo_cells", &S::no_echo_cells),
                                     json::usize_field("echo_cells", &S::echo_cells),
                                     json::usize_field("masked_cells", &S::masked_cells),
                                     json::field("observed_fraction", &S::observed_fraction),
                                 }};
  // The reference stays valid until static destruction, so a caller can hold it without copying
  // the table.
  return r;
}

// The members grid and sentinels are listed like the scalar ones: their handling follows from the
// member's type, so no nested keys are spelled out here.
const json::Record<GridPackMeta>& json_record(json::Tag<GridPackMeta>) {
  using M = GridPackMeta;
  static const json::Record<M> r{"GridPackMeta",
                                 {
                                     json::field("schema", &M::schema),
                                     json::field("status", &M::status),
                                     json::field("quantity", &M::quantity),
                                     json::field("units", &M::units),
                                     json::field("valid_time", &M::valid_time),
                                     json::field("provenance", &M::provenance),
                                     json::field("grid", &M::grid),
                                     json::field("sentinels", &M::sentinels),
                                     json::field("value_min_dbz", &M::value_min_dbz),
                                     json::field("value_max_dbz", &M::value_max_dbz),
                                     json::field("arrays", &M::arrays),
                                     json::usize_field("payload_bytes", &M::payload_bytes),
                                     json::field("content_sha256", &M::content_sha256),
                                 }};
  return r;
}

// Shares the keys schema, status, grid, arrays, payload_bytes and content_sha256 with
// GridPackMeta. Neither table is built from the other, so a change to a shared key has to be made
// in both.
const json::Record<GeoPackMeta>& json_record(json::Tag<GeoPackMeta>) {
  using M = GeoPackMeta;
  static const json::Record<M> r{"GeoPackMeta",
                                 {
                                     json::field("schema", &M::schema),
                                     json::field("status", &M::status),
                                     json::field("source_product", &M::source_product),
                                     json::field("grid", &M::grid),
                                     json::field("arrays", &M::arrays),
                                     json::usize_field("payload_bytes", &M::payload_bytes),
                                     json::field("content_sha256", &M::content_sha256),
                                 }};
  return r;
}

}  // namespace sk_obs::mrms
