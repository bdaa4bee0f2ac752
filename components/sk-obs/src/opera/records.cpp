/*
 * Maps the pack header types to JSON and back through one field table per type, so reading and
 * writing share the same keys. Each json_record overload returns the table for the type named in
 * its tag. The two pack headers nest the smaller records with sub_record, which calls a given
 * reader and writer for each one. The tables are function-local statics, built on the first call
 * and kept until the program ends, so the returned references stay valid. The quoted names are the
 * stored keys: renaming one changes the pack format, while renaming a C++ member does not.
 */
#include "sk_obs/opera/records.hpp"

#include "json/writer.hpp"

namespace sk_obs::opera {

namespace {

// A required sub-record member read and written by its own operations.
template <class R, class M>
json::Field<R> sub_record(std::string name, M R::*member, std::expected<M, json::Error> (*reader)(json::Reader&),
                          void (*writer)(json::Writer&, const M&)) {
  // The lambdas capture the member pointer and the function pointers by value, because they go on
  // living inside a static table after this call returns. M is deduced from the member, the reader
  // and the writer together, so passing a function for the wrong type fails to compile.
  return json::field_with<R>(
      std::move(name), json::Presence::Required,
      [member, reader](json::Reader& r, R& out) -> std::expected<void, json::Error> {
        // When the reader fails, its error is passed up and the member is not assigned.
        TESSOR_ASSIGN_OR_RETURN(out.*member, reader(r));
        return {};
      },
      [member, writer](json::Writer& w, const R& v) { writer(w, v.*member); });
}

// Gives a function whose address can be handed to sub_record, for the nested types that have no
// named compact writer: Provenance, SentinelReport and ProductionNotes.
template <class T>
void write_sub_record(json::Writer& w, const T& v) {
  json::write(w, v);
}

}  // namespace

const json::Record<GridSpec>& json_record(json::Tag<GridSpec>) {
  using G = GridSpec;
  // Sizes and start offsets go through integer_field as u64, while the two scales are plain
  // fields. Both pack headers embed this table, so a key changed here changes both.
  static const json::Record<G> r{"GridSpec",
                                 {
                                     json::field("kind", &G::kind),
                                     json::field("projdef", &G::projdef),
                                     json::integer_field("nx", &G::nx, "u64"),
                                     json::integer_field("ny", &G::ny, "u64"),
                                     json::integer_field("source_nx", &G::source_nx, "u64"),
                                     json::integer_field("source_ny", &G::source_ny, "u64"),
                                     json::integer_field("i_start", &G::i_start, "u64"),
                                     json::integer_field("j_start", &G::j_start, "u64"),
                                     json::field("xscale_m", &G::xscale_m),
                                     json::field("yscale_m", &G::yscale_m),
                                 }};
  return r;
}

const json::Record<CornerCheck>& json_record(json::Tag<CornerCheck>) {
  using C = CornerCheck;
  // Also embedded in both pack headers. Every member is a plain field, so `corners` and
  // `inversion` rely on the json library handling their own types.
  static const json::Record<C> r{"CornerCheck",
                                 {
                                     json::field("tolerance_deg", &C::tolerance_deg),
                                     json::field("max_offset_deg", &C::max_offset_deg),
                                     json::field("declared", &C::declared),
                                     json::field("derived", &C::derived),
                                     json::field("corners", &C::corners),
                                     json::field("inversion", &C::inversion),
                                 }};
  return r;
}

const json::Record<SentinelReport>& json_record(json::Tag<SentinelReport>) {
  using S = SentinelReport;
  // The four cell counts are u64 integer fields; the raw markers, the dBZ values and
  // observed_fraction are plain ones. Of the two pack headers, only the grid pack's embeds this
  // record.
  static const json::Record<S> r{"SentinelReport",
                                 {
                                     json::field("nodata_raw", &S::nodata_raw),
                                     json::field("undetect_raw", &S::undetect_raw),
                                     json::field("no_echo_value_dbz", &S::no_echo_value_dbz),
                                     json::field("masked_fill_dbz", &S::masked_fill_dbz),
                                     json::integer_field("no_coverage_cells", &S::no_coverage_cells, "u64"),
                                     json::integer_field("no_echo_cells", &S::no_echo_cells, "u64"),
                                     json::integer_field("echo_cells", &S::echo_cells, "u64"),
                                     json::integer_field("masked_cells", &S::masked_cells, "u64"),
                                     json::field("observed_fraction", &S::observed_fraction),
                                 }};
  return r;
}

const json::Record<ProductionNotes>& json_record(json::Tag<ProductionNotes>) {
  using P = ProductionNotes;
  // Reached from GridPackMeta through read_production_notes and write_sub_record<ProductionNotes>;
  // the geo pack header does not carry it.
  static const json::Record<P> r{"ProductionNotes",
                                 {
                                     json::field("object", &P::object),
                                     json::field("product", &P::product),
                                     json::field("prodname", &P::prodname),
                                     json::field("source", &P::source),
                                     json::field("odim_version", &P::odim_version),
                                     json::field("creator_name", &P::creator_name),
                                     json::field("institution", &P::institution),
                                     json::field("license", &P::license),
                                     json::field("comment", &P::comment),
                                     json::field("contributing_nodes", &P::contributing_nodes),
                                     json::field("interval_start", &P::interval_start),
                                     json::field("interval_end", &P::interval_end),
                                 }};
  return r;
}

const json::Record<GridPackMeta>& json_record(json::Tag<GridPackMeta>) {
  using M = GridPackMeta;
  // The array index is read by the pack namespace's reader but written by
  // write_array_index_compact below, so a change to the index format has to keep the two in step.
  static const json::Record<M> r{
      "GridPackMeta",
      {
          json::field("schema", &M::schema),
          json::field("status", &M::status),
          json::field("quantity", &M::quantity),
          json::field("units", &M::units),
          json::field("valid_time", &M::valid_time),
          sub_record("provenance", &M::provenance, &read_provenance, &write_sub_record<Provenance>),
          sub_record("grid", &M::grid, &read_grid_spec, &write_grid_spec_compact),
          sub_record("corner_check", &M::corner_check, &read_corner_check, &write_corner_check_compact),
          sub_record("sentinels", &M::sentinels, &read_sentinel_report, &write_sub_record<SentinelReport>),
          sub_record("production", &M::production, &read_production_notes, &write_sub_record<ProductionNotes>),
          json::field("value_min_dbz", &M::value_min_dbz),
          json::field("value_max_dbz", &M::value_max_dbz),
          sub_record("arrays", &M::arrays, &pack::read_array_index, &write_array_index_compact),
          json::integer_field("payload_bytes", &M::payload_bytes, "u64"),
          json::field("content_sha256", &M::content_sha256),
      }};
  return r;
}

const json::Record<GeoPackMeta>& json_record(json::Tag<GeoPackMeta>) {
  using M = GeoPackMeta;
  // There is no valid_time, units or sentinels here, which fits a pack written once and not per
  // frame. The grid, corner_check and arrays entries use the same functions as GridPackMeta, so
  // those parts are encoded alike in both headers.
  static const json::Record<M> r{
      "GeoPackMeta",
      {
          json::field("schema", &M::schema),
          json::field("status", &M::status),
          json::field("source_product", &M::source_product),
          sub_record("grid", &M::grid, &read_grid_spec, &write_grid_spec_compact),
          sub_record("corner_check", &M::corner_check, &read_corner_check, &write_corner_check_compact),
          sub_record("arrays", &M::arrays, &pack::read_array_index, &write_array_index_compact),
          json::integer_field("payload_bytes", &M::payload_bytes, "u64"),
          json::field("content_sha256", &M::content_sha256),
      }};
  return r;
}

// The layout and float form are fixed here, not left to the caller. Changing either alters the
// header text for the same values, and with it any length or digest taken over that text.
// geo_pack_meta_to_json uses the same pair, so change both together.
std::string grid_pack_meta_to_json(const GridPackMeta& m) {
  return json::write_text(m, json::Layout::Compact, json::FloatForm::JsonPlus);
}

std::string geo_pack_meta_to_json(const GeoPackMeta& m) {
  return json::write_text(m, json::Layout::Compact, json::FloatForm::JsonPlus);
}

// The compact and pretty versions have the same body: neither sets a layout, so that choice stays
// with the Writer passed in. A caller that needs indented output has to set up its Writer for it,
// as picking the other name changes nothing.
void write_grid_spec_compact(json::Writer& w, const GridSpec& g) { json::write(w, g); }
void write_grid_spec_pretty(json::Writer& w, const GridSpec& g) { json::write(w, g); }
void write_corner_check_compact(json::Writer& w, const CornerCheck& c) { json::write(w, c); }
void write_corner_check_pretty(json::Writer& w, const CornerCheck& c) { json::write(w, c); }
void write_array_index_compact(json::Writer& w, const pack::ArrayIndex& a) { json::write(w, a); }

// These readers wrap the json::read template in ordinary functions with the signature that
// sub_record expects. Each returns the record by value, or the json::Error.
std::expected<GridSpec, json::Error> read_grid_spec(json::Reader& r) { return json::read<GridSpec>(r); }
std::expected<CornerCheck, json::Error> read_corner_check(json::Reader& r) { return json::read<CornerCheck>(r); }
std::expected<SentinelReport, json::Error> read_sentinel_report(json::Reader& r) {
  return json::read<SentinelReport>(r);
}
std::expected<ProductionNotes, json::Error> read_production_notes(json::Reader& r) {
  return json::read<ProductionNotes>(r);
}

}  // namespace sk_obs::opera
