/*
 * Describes the pack metadata structs as tables of JSON fields, and the same table serves both
 * writing and reading. The two top-level records start from one shared list and append their own
 * members; the smaller ones have fixed tables. Nested members are read through the read functions
 * at the end, which are plugged into the field tables as function pointers. The strings in these
 * tables are the keys stored in pack files, so renaming one changes the file format.
 */
#include "sk_goes/pack/records.hpp"

#include "base/result.hpp"

namespace sk_goes {
namespace {

// A member read by one of the nested-value readers, written as its type is.
template <class R, class M>
json::Field<R> field_read_by(json::Field<R> f, M R::*member, std::expected<M, json::Error> (*read)(json::Reader&)) {
  // Replaces just the read step; the name, the write side and settings such as omit_if_none stay
  // as they were on the field passed in. The lambda copies both pointers, so it stays valid after
  // this function returns.
  f.read = [member, read](json::Reader& r, R& out) -> std::expected<void, json::Error> {
    TESSOR_ASSIGN_OR_RETURN(out.*member, read(r));
    return {};
  };
  return f;
}
// Shorthand for a field with default settings. A field that needs omit_if_none has to be built
// first and go through the overload above.
template <class R, class M>
json::Field<R> field_read_by(std::string name, M R::*member, std::expected<M, json::Error> (*read)(json::Reader&)) {
  return field_read_by(json::field(std::move(name), member), member, read);
}

// The 18 fields both families share, as fields of R.
template <class R>
std::vector<json::Field<R>> common_fields() {
  using C = PackCommon;
  // The members belong to PackCommon but the record is for R, so each member pointer is cast from
  // base to derived. This needs R to derive from PackCommon. R and M are spelled out so that the
  // field is typed for R.
  auto f = []<class M>(std::string name, M C::*member) {
    return json::field<R, M>(std::move(name), static_cast<M R::*>(member));
  };
  // The same cast for members that have their own nested reader.
  auto by = []<class M>(std::string name, M C::*member, std::expected<M, json::Error> (*read)(json::Reader&)) {
    return field_read_by<R, M>(std::move(name), static_cast<M R::*>(member), read);
  };
  std::vector<json::Field<R>> out;
  // SchemaOnly reads this same key on the first look at a pack, so the two names must stay equal.
  out.push_back(f("schema", &C::schema));
  out.push_back(f("status", &C::status));
  out.push_back(f("satellite", &C::satellite));
  out.push_back(f("sector", &C::sector));
  out.push_back(f("scan_start", &C::scan_start));
  out.push_back(f("scan_end", &C::scan_end));
  out.push_back(by("sources", &C::sources, read_source_entry));
  // An absent window leaves the key out of the metadata altogether.
  out.push_back(f("window", &C::window).omit_if_none());
  out.push_back(by("projection", &C::projection, read_projection_entry));
  out.push_back(f("nx", &C::nx));
  out.push_back(f("ny", &C::ny));
  out.push_back(f("x_scan_rad", &C::x_scan_rad));
  out.push_back(f("y_scan_rad", &C::y_scan_rad));
  // planes maps a plane name to a key in arrays, and plane_order lists the names.
  // check_pack_planes follows that chain, so a plane added to plane_order needs entries in both
  // maps.
  out.push_back(f("planes", &C::planes));
  out.push_back(f("plane_order", &C::plane_order));
  out.push_back(by("arrays", &C::arrays, read_array_entry));
  out.push_back(f("payload_bytes", &C::payload_bytes));
  // Holds the hash of the payload, not of this text, which could not contain its own digest.
  out.push_back(f("content_sha256", &C::content_sha256));
  return out;
}

// Shared by both metadata_text overloads. A non-finite float would end up as null here, which is
// why the pack writers check for them beforehand.
template <class R>
std::string compact(const R& r) {
  json::Writer w(json::Layout::Compact, json::FloatForm::JsonPlus);
  json::write(w, r);
  return w.take();
}

}  // namespace

std::string cwp_schema_v2() { return std::string(kCwpSchemaV2); }

// The tag argument has no name and no use beyond picking the overload for its type. The static
// table is built on the first call, safely across threads, and the returned reference stays valid
// for the rest of the run.
const json::Record<DqfRow>& json_record(json::Tag<DqfRow>) {
  using D = DqfRow;
  static const json::Record<D> r{"DqfRow",
                                 {json::field("total", &D::total), json::field("primary_missing", &D::primary_missing),
                                  json::field("dqf_missing", &D::dqf_missing), json::field("dqf_bad", &D::dqf_bad),
                                  json::field("masked", &D::masked), json::field("finite", &D::finite)}};
  return r;
}

const json::Record<CwpRow>& json_record(json::Tag<CwpRow>) {
  using W = CwpRow;
  static const json::Record<W> r{
      "CwpRow",
      {json::field("clear_zero", &W::clear_zero), json::field("liquid", &W::liquid),
       json::field("supercooled", &W::supercooled), json::field("mixed", &W::mixed), json::field("ice", &W::ice),
       json::field("unknown", &W::unknown), json::field("phase_missing", &W::phase_missing),
       json::field("input_missing", &W::input_missing), json::field("finite", &W::finite)}};
  return r;
}

// The two densities are the floats that write_cwp_pack tests for being finite. Another float added
// to this table needs a test there as well.
const json::Record<CoefficientTable>& json_record(json::Tag<CoefficientTable>) {
  using T = CoefficientTable;
  static const json::Record<T> r{
      "CoefficientTable",
      {json::field("formula", &T::formula), json::field("liquid_density_g_cm3", &T::liquid_density_g_cm3),
       json::field("ice_density_g_cm3", &T::ice_density_g_cm3),
       json::field("ice_coefficient_provisional", &T::ice_coefficient_provisional),
       json::field("mixed_phase_takes_ice_branch_provisional", &T::mixed_phase_takes_ice_branch_provisional),
       json::field("clear_sky_emits_zero", &T::clear_sky_emits_zero)}};
  return r;
}

// The four numeric members are checked one by one in first_non_finite, under the same names with a
// projection prefix. Keep the two lists in step.
const json::Record<ProjectionEntry>& json_record(json::Tag<ProjectionEntry>) {
  using P = ProjectionEntry;
  static const json::Record<P> r{
      "ProjectionEntry",
      {json::field("perspective_point_height_m", &P::perspective_point_height_m),
       json::field("semi_major_axis_m", &P::semi_major_axis_m), json::field("semi_minor_axis_m", &P::semi_minor_axis_m),
       json::field("longitude_of_projection_origin_deg", &P::longitude_of_projection_origin_deg),
       json::field("sweep_angle_axis", &P::sweep_angle_axis)}};
  return r;
}

// The condemn mask is left out when there is none. dqf_plane may be missing from the text and then
// reads as its default; check_pack_dqf_planes treats an empty name as no plane, which it accepts
// unless per-pixel flags are required.
const json::Record<SourceEntry>& json_record(json::Tag<SourceEntry>) {
  using S = SourceEntry;
  static const json::Record<S> r{
      "SourceEntry",
      {json::field("product", &S::product), json::field("filename", &S::filename), json::field("bytes", &S::bytes),
       json::field("sha256", &S::sha256), json::field("dqf_rule", &S::dqf_rule),
       json::field("condemn_mask", &S::condemn_mask).omit_if_none(), field_read_by("dqf", &S::dqf, read_dqf_row),
       json::field("dqf_plane", &S::dqf_plane, json::Presence::Default)}};
  return r;
}

// Refers to another pack by schema, filename and payload digest, along with its grid size. Its
// window follows the same rule as the one in the shared fields and is omitted when absent.
const json::Record<SiblingEntry>& json_record(json::Tag<SiblingEntry>) {
  using S = SiblingEntry;
  static const json::Record<S> r{"SiblingEntry",
                                 {json::field("schema", &S::schema), json::field("filename", &S::filename),
                                  json::field("content_sha256", &S::content_sha256), json::field("nx", &S::nx),
                                  json::field("ny", &S::ny), json::field("window", &S::window).omit_if_none()}};
  return r;
}

const json::Record<PackMeta>& json_record(json::Tag<PackMeta>) {
  // A lambda builds the table because the shared fields must be extended before the record is
  // made. It runs once, when the static is initialised.
  static const json::Record<PackMeta> r = [] {
    auto fields = common_fields<PackMeta>();
    // These two members belong to this family alone; run_goes_verify copies both into its receipt.
    fields.push_back(field_read_by("cwp_counts", &PackMeta::cwp_counts, read_cwp_row));
    fields.push_back(field_read_by("coefficients", &PackMeta::coefficients, read_coefficient_table));
    return json::Record<PackMeta>{"PackMeta", std::move(fields)};
  }();
  return r;
}

const json::Record<CloudTopMeta>& json_record(json::Tag<CloudTopMeta>) {
  static const json::Record<CloudTopMeta> r = [] {
    auto fields = common_fields<CloudTopMeta>();
    fields.push_back(json::field("pairs_with_schema", &CloudTopMeta::pairs_with_schema));
    fields.push_back(json::field("regrid", &CloudTopMeta::regrid));
    // The field is made with omit_if_none first and then given its reader. The name-based overload
    // would build a fresh field without that setting.
    fields.push_back(field_read_by(json::field("sibling", &CloudTopMeta::sibling).omit_if_none(),
                                   &CloudTopMeta::sibling, read_sibling_entry));
    return json::Record<CloudTopMeta>{"CloudTopMeta", std::move(fields)};
  }();
  return r;
}

// A one-field view of the metadata, enough for sniff_pack_schema to tell the families apart before
// a full parse.
const json::Record<SchemaOnly>& json_record(json::Tag<SchemaOnly>) {
  static const json::Record<SchemaOnly> r{"SchemaOnly", {json::field("schema", &SchemaOnly::schema)}};
  return r;
}

std::string metadata_text(const PackMeta& m) { return compact(m); }
std::string metadata_text(const CloudTopMeta& m) { return compact(m); }

// These two are the parse step that read_family receives from read_goes_pack and
// read_cloudtop_pack.
std::expected<PackMeta, json::Error> parse_pack_meta(json::Reader& r) { return json::read<PackMeta>(r); }
std::expected<CloudTopMeta, json::Error> parse_cloudtop_meta(json::Reader& r) { return json::read<CloudTopMeta>(r); }

// Reads the whole list of sources, not a single one. field_read_by deduces one type from both the
// member and the reader, so the return type must match the member's type exactly.
std::expected<std::vector<SourceEntry>, json::Error> read_source_entry(json::Reader& r) {
  return json::read<std::vector<SourceEntry>>(r);
}
std::expected<CoefficientTable, json::Error> read_coefficient_table(json::Reader& r) {
  return json::read<CoefficientTable>(r);
}
std::expected<CwpRow, json::Error> read_cwp_row(json::Reader& r) { return json::read<CwpRow>(r); }
std::expected<ProjectionEntry, json::Error> read_projection_entry(json::Reader& r) {
  return json::read<ProjectionEntry>(r);
}
std::expected<DqfRow, json::Error> read_dqf_row(json::Reader& r) { return json::read<DqfRow>(r); }
// Returns the optional rather than a plain SiblingEntry, because the sibling member is itself
// optional and the types have to agree.
std::expected<std::optional<SiblingEntry>, json::Error> read_sibling_entry(json::Reader& r) {
  return json::read<std::optional<SiblingEntry>>(r);
}
// Reads the complete map of array keys to entries in one call, as the arrays member requires.
std::expected<std::map<std::string, ArrayEntry>, json::Error> read_array_entry(json::Reader& r) {
  return json::read<std::map<std::string, ArrayEntry>>(r);
}

}  // namespace sk_goes
