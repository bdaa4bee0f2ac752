// The decode, grid and verify commands of sk_stage4: one archived object
// into a grid pack of millimetres or a geolocation pack of the HRAP cells,
// and the Stage IV proof of a pack.
#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "pack/container.hpp"
#include "sk_obs/archived_object.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/pack_output.hpp"
#include "sk_obs/pack_verify.hpp"
#include "sk_obs/stage4/commands.hpp"
#include "sk_obs/stage4/select.hpp"

namespace sk_obs::stage4 {
namespace {

// Pads to two digits so that an accumulation of 6 hours gives "06" and 24 stays "24"; a value of
// 100 or more keeps all its digits.
std::string two_digits(std::uint32_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

// decode_stage4_object dereferences o.file once this has returned a value, so an absent path has
// to end here as an error.
std::expected<ArchivedObject, ObsError> read_stage4_input(const Stage4Options& o) {
  return read_archived_object(o.file);
}

// The commands dereference o.out after this succeeds. They call it before the message is unpacked,
// so a bad destination ends the command before the long work.
std::expected<std::filesystem::path, ObsError> stage4_output_path(const Stage4Options& o) {
  return require_pack_destination(o.out);
}

// Takes the values from the GRIB2 message but the valid time and window from the file name. Each
// failing step returns its error at once, and the pack is written last, so a refused object
// publishes nothing.
std::expected<std::string, ObsError> decode_stage4_object(const Stage4Options& o) {
  TESSOR_ASSIGN_OR_RETURN(auto object, read_stage4_input(o));
  TESSOR_ASSIGN_OR_RETURN(const auto destination, stage4_output_path(o));
  const std::string name = file_name_text(*o.file);
  const auto stamped = parse_stage4_object_name(name);
  if (!stamped) {
    return std::unexpected(obs_error(
        ObsErrorKind::Input,
        "cannot read a valid time and accumulation out of " + base::debug_escape(name) +
            "; the archive names objects ST4.YYYYMMDDHH.<01h|06h|24h>.grib, and an accumulation decoded under the "
            "wrong window would be compared against the wrong model total"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto field, select_stage4_message(object.bytes, o.allow_missing_value_management));
  // The field holds its own vectors by now and object.sha256 is a separate member, so the archive
  // bytes are done with; code that needs them belongs above this line.
  object.bytes = {};
  // Rows come first: nx 4 and ny 3 give shape {3, 4}. select_stage4_message has already checked
  // that the vectors hold nx * ny elements.
  const std::vector<std::uint64_t> shape{field.grid.ny, field.grid.nx};
  pack::PayloadBuilder payload;
  pack::push_f64_array(payload, "values", field.values, shape);
  pack::push_u8_array(payload, "valid", field.valid, shape);

  GridPackMeta meta;
  meta.schema = std::string(kObsGridSchema);
  meta.status = "READY";
  meta.quantity = "precipitation_accumulation";
  meta.units = "mm";
  meta.valid_time = format_utc_naive(stamped->valid_time);
  meta.accumulation_hours = stamped->accumulation.hours;
  // Filled by position, so the order must follow the struct. The digest is that of the archived
  // object, not of the pack, and the time is the moment of decoding, so two decodes of one object
  // can differ here.
  meta.provenance = Provenance{"stage4",
                               "ST4-" + two_digits(stamped->accumulation.hours) + "h",
                               absolute_path(*o.file),
                               object.sha256,
                               format_utc_naive(base::time::now()),
                               false,
                               ""};
  meta.grid = field.grid;
  meta.packing = field.packing;
  meta.mask = field.mask;
  meta.value_min_mm = field.value_min_mm;
  meta.value_max_mm = field.value_max_mm;
  // Must follow the last push and precede the publish, because the metadata describes the finished
  // payload.
  fill_payload_members(meta, payload);
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t pack_bytes, publish_pack_record(destination, meta, payload.payload));

  // The printed record is built from meta, the same struct that went into the pack, so the two
  // state the same facts.
  json::Writer w = record_writer();
  w.begin_object();
  write_pack_record_head(w, "nimbra-obs.stage4-decode.v1", base::fs::display_path(*o.out), kObsGridSchema, pack_bytes,
                         meta.payload_bytes, meta.content_sha256);
  w.key("quantity");
  w.string(meta.quantity);
  w.key("units");
  w.string(meta.units);
  w.key("valid_time");
  w.string(meta.valid_time);
  w.key("accumulation_hours");
  w.u64(meta.accumulation_hours);
  json::write_member(w, "provenance", meta.provenance);
  write_grid_spec_member(w, meta.grid);
  json::write_member(w, "packing", meta.packing);
  json::write_member(w, "mask", meta.mask);
  w.key("value_min_mm");
  w.f64(meta.value_min_mm);
  w.key("value_max_mm");
  w.f64(meta.value_max_mm);
  w.end_object();
  return w.take() + "\n";
}

// Does not parse the file name, since coordinates depend on the grid and not on the hour. The
// message still passes all the checks of a decode, so a fully masked object is refused here too.
std::expected<std::string, ObsError> write_stage4_geo_pack(const Stage4Options& o) {
  TESSOR_ASSIGN_OR_RETURN(auto object, read_stage4_input(o));
  TESSOR_ASSIGN_OR_RETURN(const auto destination, stage4_output_path(o));
  TESSOR_ASSIGN_OR_RETURN(auto field, select_stage4_message(object.bytes, o.allow_missing_value_management));
  object.bytes = {};
  const std::vector<std::uint64_t> shape{field.grid.ny, field.grid.nx};
  pack::PayloadBuilder payload;
  pack::push_f64_array(payload, "latitude", field.latitudes, shape);
  pack::push_f64_array(payload, "longitude", field.longitudes, shape);
  GeoPackMeta meta;
  meta.schema = std::string(kObsGeoSchema);
  meta.status = "READY";
  meta.source_product = "stage4-hrap";
  meta.grid = field.grid;
  fill_payload_members(meta, payload);
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t pack_bytes, publish_pack_record(destination, meta, payload.payload));
  json::Writer w = record_writer();
  w.begin_object();
  write_pack_record_head(w, "nimbra-obs.stage4-grid.v1", base::fs::display_path(*o.out), kObsGeoSchema, pack_bytes,
                         meta.payload_bytes, meta.content_sha256);
  write_grid_spec_member(w, meta.grid);
  w.end_object();
  return w.take() + "\n";
}

std::expected<std::string, ObsError> verify_obs_pack(const Stage4Options& o) {
  // The first option given wins: with both --file and --out set, --file is verified.
  const auto& given = o.pack ? o.pack : o.file ? o.file : o.out;
  if (!given)
    return std::unexpected(obs_error(ObsErrorKind::Usage, "verify needs the pack path in --pack (or --file/--out)"));
  // Combines the readers of both pack kinds, so the caller need not say whether the path is a grid
  // or a geolocation pack.
  const auto read_index = grid_and_geo_index_reader(read_stage4_grid_pack_meta, read_stage4_geo_pack_meta);
  TESSOR_ASSIGN_OR_RETURN(const auto record,
                          prove_obs_pack(base::fs::display_path(*given), "nimbra-obs.stage4-verify.v1", read_index));
  return serialize_pack_verify_record(record) + "\n";
}

}  // namespace sk_obs::stage4
