// The field tables of the pack metadata records.
#include "sk_nexrad/pack/records.hpp"

#include <limits>

#include "base/result.hpp"
#include "sk_obs/common.hpp"

namespace sk_nexrad {
namespace {

// A limit that is unbounded when null: written null when not finite, read
// back as +infinity.
template <class R>
json::Field<R> limit_field(std::string name, double R::*member) {
  // The key itself must be present; an unbounded limit is spelled as an explicit null, not by
  // leaving the key out. The two lambdas capture the member pointer, so one template serves each
  // limit of a record.
  return json::field_with<R>(
      std::move(name), json::Presence::Required,
      [member](json::Reader& r, R& out) -> std::expected<void, json::Error> {
        // Null has to be tested before the number is read, because read_f64 expects a number. A
        // failed read at either step returns its error at once through the macro.
        TESSOR_ASSIGN_OR_RETURN(const bool null, r.take_null());
        if (null) {
          // With max_range_km set to infinity the writer emits null, and this line turns that null
          // back into infinity, so an unlimited request survives a round trip.
          out.*member = std::numeric_limits<double>::infinity();
          return {};
        }
        TESSOR_ASSIGN_OR_RETURN(out.*member, r.read_f64("f64"));
        return {};
      },
      [member](json::Writer& w, const R& v) { w.f64(v.*member); });
}

// An optional text omitted when absent; with `trailing`, it may also be left
// off the end of the array form.
template <class R>
json::Field<R> omitted_text(std::string name, std::optional<std::string> R::*member, bool trailing = false) {
  // Presence::Default lets the reader accept an array that ends before this field. That suits only
  // fields at the end of a record, since a gap in the middle of an array would shift the values
  // after it.
  if (trailing) return json::field(std::move(name), member, json::Presence::Default).omit_if_none();
  return json::field(std::move(name), member).omit_if_none();
}

}  // namespace

// The table is a function-local static, built once on the first call and then shared, so the
// returned reference stays valid. The quoted names are the JSON keys and the listing order is the
// field order; changing either changes the stored format.
const json::Record<SiteEntry>& json_record(json::Tag<SiteEntry>) {
  using S = SiteEntry;
  static const json::Record<S> r{
      "SiteEntry",
      {json::field("id", &S::id), json::field("name", &S::name), json::field("lat_deg", &S::lat_deg),
       json::field("lon_deg", &S::lon_deg), json::field("alt_m", &S::alt_m), json::field("source", &S::source)}};
  return r;
}

const json::Record<Framing>& json_record(json::Tag<Framing>) {
  using F = Framing;
  static const json::Record<F> r{
      "Framing",
      {json::field("magic", &F::magic), json::field("layout", &F::layout),
       json::field("gzip_wrapped", &F::gzip_wrapped), json::field("block_count", &F::block_count),
       json::field("bzip2_block_count", &F::bzip2_block_count), json::field("message_count", &F::message_count),
       json::field("bytes", &F::bytes), json::field("source_bytes", &F::source_bytes)}};
  return r;
}

const json::Record<AssembledMember>& json_record(json::Tag<AssembledMember>) {
  using M = AssembledMember;
  static const json::Record<M> r{
      "AssembledMember",
      {json::field("name", &M::name), json::field("bytes", &M::bytes), json::field("sha256", &M::sha256)}};
  return r;
}

const json::Record<AssembledEntry>& json_record(json::Tag<AssembledEntry>) {
  using A = AssembledEntry;
  static const json::Record<A> r{
      "AssembledEntry",
      {json::field("files", &A::files), json::field("sweeps_merged", &A::sweeps_merged),
       json::field("manifest_sha256", &A::manifest_sha256), json::field("members", &A::members)}};
  return r;
}

// Both framing and assembled are left out of the output when they hold no value, so a reader must
// not count on either key.
const json::Record<VolumeEntry>& json_record(json::Tag<VolumeEntry>) {
  using V = VolumeEntry;
  static const json::Record<V> r{
      "VolumeEntry",
      {json::field("file", &V::file), json::field("bytes", &V::bytes), json::field("sha256", &V::sha256),
       json::field("station_id", &V::station_id), json::field("valid_time", &V::valid_time),
       json::field("volume_date", &V::volume_date), json::field("volume_time_ms", &V::volume_time_ms),
       json::field("framing", &V::framing).omit_if_none(), json::field("assembled", &V::assembled).omit_if_none()}};
  return r;
}

const json::Record<DecodeParams>& json_record(json::Tag<DecodeParams>) {
  using D = DecodeParams;
  // The table is built in an immediately invoked lambda because the censor field has to be
  // adjusted before it goes into the record, and a static local needs a single initialiser.
  static const json::Record<D> r = [] {
    // The default and the omission rule work as a pair: false is written as no key, and a missing
    // key reads back as false. Changing one without the other would break the round trip.
    json::Field<D> censor = json::field("censor_flags", &D::censor_flags, false);
    // A bool has no empty state of its own, so this predicate tells the codec that false counts as
    // none.
    censor.is_none = [](const D& d) { return !d.censor_flags; };
    censor.none_rule = json::NoneRule::OmitIfNone;
    return json::Record<D>{"DecodeParams",
                           {json::field("moments", &D::moments), limit_field<D>("max_range_km", &D::max_range_km),
                            limit_field<D>("max_elevation_deg", &D::max_elevation_deg), std::move(censor)}};
  }();
  return r;
}

// The two optional texts are marked trailing and must stay last. A new field placed after them
// would take away their right to be cut off the end of the array form.
const json::Record<MomentEntry>& json_record(json::Tag<MomentEntry>) {
  using M = MomentEntry;
  static const json::Record<M> r{
      "MomentEntry",
      {json::field("product", &M::product), json::field("unit", &M::unit), json::field("gate_count", &M::gate_count),
       json::field("first_gate_range_m", &M::first_gate_range_m), json::field("gate_size_m", &M::gate_size_m),
       json::field("array", &M::array), omitted_text<M>("censor_array", &M::censor_array, true),
       omitted_text<M>("source_quantity", &M::source_quantity, true)}};
  return r;
}

// A missing nyquist_radials_disagree reads as false. The two optional Nyquist texts are not marked
// trailing, because moments follows them and their positions in an array cannot simply be cut off.
const json::Record<SweepEntry>& json_record(json::Tag<SweepEntry>) {
  using S = SweepEntry;
  static const json::Record<S> r{
      "SweepEntry",
      {json::field("sweep_index", &S::sweep_index), json::field("elevation_number", &S::elevation_number),
       json::field("elevation_angle_deg", &S::elevation_angle_deg),
       json::field("nyquist_velocity_ms", &S::nyquist_velocity_ms),
       json::field("nyquist_radials_disagree", &S::nyquist_radials_disagree, false),
       json::field("start_status", &S::start_status), json::field("end_status", &S::end_status),
       json::field("cut_sector", &S::cut_sector), json::field("complete", &S::complete),
       json::field("radial_count", &S::radial_count), json::field("azimuth_array", &S::azimuth_array),
       json::field("elevation_array", &S::elevation_array),
       omitted_text<S>("nyquist_by_radial_array", &S::nyquist_by_radial_array),
       omitted_text<S>("nyquist_granularity", &S::nyquist_granularity), json::field("moments", &S::moments)}};
  return r;
}

const json::Record<PackMeta>& json_record(json::Tag<PackMeta>) {
  using P = PackMeta;
  static const json::Record<P> r{
      "PackMeta",
      {json::field("schema", &P::schema), json::field("status", &P::status), json::field("site", &P::site),
       json::field("volume", &P::volume), json::field("params", &P::params), json::field("sweeps", &P::sweeps),
       json::field("arrays", &P::arrays), json::field("payload_bytes", &P::payload_bytes),
       json::field("content_sha256", &P::content_sha256), json::field("dropped_sweeps", &P::dropped_sweeps),
       json::field("dropped_moments", &P::dropped_moments), json::field("trimmed_gates", &P::trimmed_gates)}};
  return r;
}

// The text is appended to out, so whatever the caller already holds there is kept. The writer
// comes from sk_obs, which settles the formatting for metadata.
void serialize_pack_meta(const PackMeta& meta, std::string& out) {
  json::Writer w = sk_obs::metadata_writer();
  json::Codec<PackMeta>::write(w, meta);
  out += w.text();
}

std::expected<PackMeta, json::Error> parse_pack_meta(std::string_view text) { return json::from_text<PackMeta>(text); }

}  // namespace sk_nexrad
