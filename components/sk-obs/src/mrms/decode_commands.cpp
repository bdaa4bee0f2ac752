// The decode and grid commands of sk_mrms: an archived object on disk into
// an observation grid pack or geolocation pack, and their records.
#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/memory/huge_pages.hpp"
#include "base/result.hpp"
#include "pack/container.hpp"
#include "pack/payload.hpp"
#include "sk_obs/archived_object.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/pack_output.hpp"
#include "sk_obs/mrms/archive.hpp"
#include "sk_obs/mrms/decode.hpp"

namespace sk_obs::mrms {

// The record carries two schema names: its own, and that of the pack it describes. It ends without
// a newline, which the command adds when it returns the text.
std::string write_mrms_decode_record(const MrmsDecodeRecord& r) {
  json::Writer w = record_writer();
  w.begin_object();
  write_pack_record_head(w, "nimbra-obs.mrms-decode.v1", r.pack_path, kObsGridSchema, r.pack_bytes, r.payload_bytes,
                         r.content_sha256);
  w.key("quantity");
  w.string("composite_reflectivity");
  w.key("units");
  w.string("dBZ");
  w.key("valid_time");
  w.string(r.valid_time);
  json::write_member(w, "provenance", r.provenance);
  json::write_member(w, "grid", r.grid);
  json::write_member(w, "sentinels", r.sentinels);
  w.key("value_min_dbz");
  w.f64(r.value_min_dbz);
  w.key("value_max_dbz");
  w.f64(r.value_max_dbz);
  w.end_object();
  return w.take();
}

// Source tag and the last two members are the same for each MRMS pack; only the product, the
// location, the digest and the time vary.
Provenance build_mrms_provenance(const std::string& product, const std::string& uri, const std::string& sha256,
                                 const std::string& fetched_at) {
  return Provenance{"mrms", product, uri, sha256, fetched_at, false, ""};
}

// The returned number is the size the decode record reports as pack_bytes.
std::expected<std::uint64_t, ObsError> write_obs_grid_pack(const std::filesystem::path& target,
                                                           const GridPackMeta& meta,
                                                           std::span<const std::byte> payload) {
  return publish_pack_record(target, meta, payload);
}

// Settles the input file, the destination, the product and the valid time before the costly
// decode, so a badly named file is refused early. Large buffers are dropped as soon as the next
// stage has taken over their content, which keeps the peak memory of a full grid down.
std::expected<std::string, ObsError> run_mrms_decode(const MrmsOptions& o) {
  // The later uses of *o.file and *o.out have no test of their own; they rely on this call and the
  // next to return an error when the option is absent.
  TESSOR_ASSIGN_OR_RETURN(auto object, read_archived_object(o.file));
  TESSOR_ASSIGN_OR_RETURN(const auto destination, require_pack_destination(o.out));
  const std::string name = file_name_text(*o.file);
  TESSOR_ASSIGN_OR_RETURN(const std::string product, mrms_product(o));
  // The time comes from the file name and not from the decoded message.
  // MRMS_MergedReflectivityQCComposite_00.50_20211210-210000.grib2.gz read under the product
  // MergedReflectivityQCComposite_00.50 stands for 21:00:00 on 10 December 2021.
  const auto stamped = parse_mrms_valid_time(name, product);
  if (!stamped) {
    // A name whose time reads under another product is that product's frame.
    if (const auto named = mrms_name_product(name); named && *named != product) {
      return std::unexpected(obs_error(
          ObsErrorKind::Input,
          base::debug_escape(name) + " is a frame of the MRMS product " + base::debug_escape(*named) + ", not of " +
              product + ", the product this decode was asked for (--product, default " + std::string(kDefaultProduct) +
              "); a frame decoded under another product's name would be scored as a quantity it does not hold"));
    }
    return std::unexpected(obs_error(
        ObsErrorKind::Input,
        "cannot read a valid time out of " + base::debug_escape(name) +
            "; the archive names frames MRMS_<product>_<YYYYMMDD>-<HHMMSS>.grib2[.gz], and a frame decoded under the "
            "wrong time would be scored against the wrong hour"));
  }
  const double no_echo = o.no_echo_dbz.value_or(kDefaultNoEchoDbz);
  // The grid pack holds no coordinates. They belong in the pack written by the grid command, which
  // must be run with the same --bbox for its cells to line up with these.
  TESSOR_ASSIGN_OR_RETURN(auto decoded,
                          decode_mrms_object(object.bytes, o.bbox, no_echo, {.coordinates = false, .values = true}));
  // The archived bytes are finished with here, but object.sha256 is still needed for the
  // provenance.
  object.bytes = {};
  // Rows come first because the decoder fills its arrays row by row, with the column changing
  // fastest.
  const std::vector<std::uint64_t> shape{decoded.grid.ny, decoded.grid.nx};
  pack::PayloadBuilder payload;
  // Nine bytes per cell: eight for the float64 value and one for the valid flag, so a million
  // cells reserve 9,000,000 bytes. Reserving once spares the buffer from growing and copying while
  // the arrays are pushed.
  base::reserve_large(payload.payload, 9 * decoded.values.size());
  pack::push_f64_array(payload, "values", decoded.values, shape);
  pack::push_u8_array(payload, "valid", decoded.valid, shape);
  // Both arrays are in the payload now, so their memory is released; the grid, the sentinels and
  // the range in decoded are still read below.
  decoded.values = {};
  decoded.valid = {};
  const std::string valid_time = format_utc_naive(stamped->valid_time);
  TESSOR_TRY(check_key_segment(product, "--product"));
  GridPackMeta meta;
  meta.schema = std::string(kObsGridSchema);
  meta.status = "READY";
  meta.quantity = "composite_reflectivity";
  meta.units = "dBZ";
  meta.valid_time = valid_time;
  meta.provenance =
      build_mrms_provenance(product, absolute_path(*o.file), object.sha256, format_utc_naive(base::time::now()));
  meta.grid = decoded.grid;
  meta.sentinels = decoded.sentinels;
  meta.value_min_dbz = decoded.value_min_dbz;
  meta.value_max_dbz = decoded.value_max_dbz;
  // Has to follow the last push and come before publishing, because the size and digest stored in
  // meta describe the finished payload.
  fill_payload_members(meta, payload);
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t pack_bytes, write_obs_grid_pack(destination, meta, payload.payload));
  // Copied from the published meta and not from decoded, so the printed record and the pack header
  // report the same values.
  MrmsDecodeRecord record{base::fs::display_path(*o.out),
                          pack_bytes,
                          meta.payload_bytes,
                          meta.content_sha256,
                          meta.valid_time,
                          meta.provenance,
                          meta.grid,
                          meta.sentinels,
                          meta.value_min_dbz,
                          meta.value_max_dbz};
  return write_mrms_decode_record(record) + "\n";
}

// Runs the same decode as the decode command but keeps the coordinates and drops the values. No
// valid time is read from the file name, since the geolocation serves frames of any time on the
// same grid and crop.
std::expected<std::string, ObsError> write_obs_geo_pack(const MrmsOptions& o) {
  TESSOR_ASSIGN_OR_RETURN(auto object, read_archived_object(o.file));
  TESSOR_ASSIGN_OR_RETURN(const auto destination, require_pack_destination(o.out));
  // No value reaches this pack, but the substitute still takes part in the decoder's range check,
  // so it is passed just as the decode command passes it.
  const double no_echo = o.no_echo_dbz.value_or(kDefaultNoEchoDbz);
  TESSOR_ASSIGN_OR_RETURN(auto decoded,
                          decode_mrms_object(object.bytes, o.bbox, no_echo, {.coordinates = true, .values = false}));
  object.bytes = {};
  const std::vector<std::uint64_t> shape{decoded.grid.ny, decoded.grid.nx};
  pack::PayloadBuilder payload;
  // Sixteen bytes per cell, for two float64 coordinates.
  base::reserve_large(payload.payload, 16 * decoded.latitudes.size());
  // Both coordinates are stored for each cell as full two-dimensional arrays, not as one axis of
  // rows and one of columns.
  pack::push_f64_array(payload, "latitude", decoded.latitudes, shape);
  pack::push_f64_array(payload, "longitude", decoded.longitudes, shape);
  decoded.latitudes = {};
  decoded.longitudes = {};
  TESSOR_ASSIGN_OR_RETURN(const std::string product, mrms_product(o));
  GeoPackMeta meta;
  meta.schema = std::string(kObsGeoSchema);
  meta.status = "READY";
  meta.source_product = product;
  meta.grid = decoded.grid;
  // Size and digest are taken from the payload, so both coordinate arrays must already be in it.
  fill_payload_members(meta, payload);
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t written, publish_pack_record(destination, meta, payload.payload));
  json::Writer w = record_writer();
  w.begin_object();
  write_pack_record_head(w, "nimbra-obs.mrms-grid.v1", base::fs::display_path(*o.out), kObsGeoSchema, written,
                         meta.payload_bytes, meta.content_sha256);
  json::write_member(w, "grid", meta.grid);
  w.end_object();
  return w.take() + "\n";
}

}  // namespace sk_obs::mrms
