// decode, grid and verify of sk_opera.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "json/writer.hpp"
#include "pack/container.hpp"
#include "pack/payload.hpp"
#include "sk_obs/archived_object.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/opera/commands.hpp"
#include "sk_obs/pack_output.hpp"
#include "sk_obs/pack_verify.hpp"

namespace sk_obs::opera {

namespace {

// Turns one ODIM frame on disk into a pack and checks such packs afterwards. Decode and grid take
// the same path: read the file, settle the destination, parse the frame, push two arrays into a
// payload, check the declared corners, publish, and return a JSON record. Decode stores the values
// with their validity array, while grid stores latitude and longitude. Verify works on a finished
// pack instead and picks the metadata reader from the schema that the pack declares. Failures
// travel back as ObsError values.
struct FrameFile {
  std::filesystem::path path;
  std::vector<std::byte> bytes;
  std::string sha256;
};

// Bytes and digest come out of the same call, so the sha256 that decode puts in the provenance
// belongs to the bytes it parsed.
std::expected<FrameFile, ObsError> read_odim_file(const FrameOptions& o) {
  if (!o.file) return std::unexpected(obs_error(ObsErrorKind::Usage, "--file is required (one ODIM frame on disk)"));
  TESSOR_ASSIGN_OR_RETURN(auto object, read_archived_object(o.file));
  return FrameFile{*o.file, std::move(object.bytes), std::move(object.sha256)};
}

// The corner check as a pack holds it: a declared corner that is not a
// finite number would be written as null, which the pack reader refuses, so
// such a pack is refused before a byte of it is written, naming the member
// ("corner_check.declared LL_lat is nan; ...").
std::expected<void, ObsError> check_declared_corners(const CornerCheck& check) {
  for (std::size_t k = 0; k < check.declared.size(); ++k) {
    // With more declared corners than corner names, the index stands in for the name: a fifth
    // corner without one is reported as "4_lat" or "4_lon".
    const std::string corner = k < check.corners.size() ? check.corners[k] : std::to_string(k);
    // Latitude is tested before longitude and the first bad value ends the search, so the message
    // names one member even when several are not finite.
    for (const auto& [axis, value] : {std::pair{"_lat", check.declared[k][0]}, {"_lon", check.declared[k][1]}}) {
      if (std::isfinite(value)) continue;
      return std::unexpected(obs_error(
          ObsErrorKind::Input, "corner_check.declared " + corner + axis + " is " + base::num::display_float(value) +
                                   "; the pack reader refuses a value that is not finite there, so the pack "
                                   "is not written"));
    }
  }
  return {};
}

// The grid command's read of --file, by the same rule.
std::expected<FrameFile, ObsError> read_frame_file(const FrameOptions& o) { return read_odim_file(o); }

// The --out pack path of decode ("--out is required (the pack destination)";
// "--out {path} is a directory; give the pack file path").
std::expected<std::filesystem::path, ObsError> require_pack_out_path(const FrameOptions& o) {
  return require_pack_destination(o.out);
}

// The --out pack path of grid, by the same rule.
std::expected<std::filesystem::path, ObsError> pack_out_path(const FrameOptions& o) {
  return require_pack_destination(o.out);
}

// The verify record: the record head of the pack and its array count.
std::string write_pack_verify_record(const PackVerifyRecord& r) {
  json::Writer w = record_writer();
  w.begin_object();
  write_pack_record_head(w, r.schema, r.path, r.pack_schema, r.bytes, r.payload_bytes, r.content_sha256);
  w.key("arrays");
  w.u64(r.arrays);
  w.end_object();
  return w.take();
}

}  // namespace

std::optional<Instant> frame_name_time(std::string_view name) {
  if (name.size() < 3 || !name.ends_with(".h5")) return std::nullopt;
  const auto stem = name.substr(0, name.size() - 3);
  const auto at = stem.find('@');
  if (at == std::string_view::npos || stem.substr(0, at) != "OPERA") return std::nullopt;
  auto rest = stem.substr(at + 1);
  const auto piece = rest.substr(0, rest.find('@'));
  auto t = base::time::parse(piece, "%Y%m%dT%H%M");
  if (!t) return std::nullopt;
  return *t;
}

// Takes meta by value: the members filled in here do not reach the caller's copy, which is why the
// payload size and digest are handed back in GridPackWritten.
std::expected<GridPackWritten, ObsError> write_obs_grid_pack(const std::filesystem::path& out, GridPackMeta meta,
                                                             const pack::PayloadBuilder& payload) {
  // Must run before the metadata is serialized, or the JSON would lack what is derived from the
  // payload.
  fill_payload_members(meta, payload);
  const std::string metadata = grid_pack_meta_to_json(meta);
  auto image = pack::encode_pack(pack::kObsMagic, std::as_bytes(std::span(metadata)), payload.payload);
  if (!image) return std::unexpected(obs_error(ObsErrorKind::Storage, image.error().message()));
  if (auto published = pack::write_pack_file_atomic(out, *image); !published) {
    return std::unexpected(obs_error(ObsErrorKind::Storage, published.error().message()));
  }
  // The digest is moved out last, since the serialization above still needs it in place.
  return GridPackWritten{metadata.size(), meta.payload_bytes, std::move(meta.content_sha256)};
}

// Builds the value pack of one frame. Each check that can refuse the frame stands before
// write_obs_grid_pack, so a refusal leaves no new pack behind.
std::expected<std::string, ObsError> run_opera_decode(const FrameOptions& o) {
  TESSOR_ASSIGN_OR_RETURN(auto input, read_odim_file(o));
  // The destination is settled before the frame is parsed, so a bad --out is reported without that
  // work. The file is read earlier still, so a missing --file is reported first.
  TESSOR_ASSIGN_OR_RETURN(const auto destination, require_pack_out_path(o));
  TESSOR_ASSIGN_OR_RETURN(auto frame, read_odim_frame(input.bytes, o.bbox, o.no_echo_dbz.value_or(kDefaultNoEchoDbz)));
  // The raw file bytes are emptied once the frame is parsed; nothing below may read them.
  input.bytes = {};
  const std::string name = file_name_text(input.path);
  // The name is compared only when it yields a time; a renamed file is accepted on the time in its
  // own metadata.
  if (auto named = frame_name_time(name); named && *named != frame.valid_time) {
    return std::unexpected(obs_error(
        ObsErrorKind::Input, "the file is named for " + format_utc_naive(*named) + " but its /what block declares " +
                                 format_utc_naive(frame.valid_time) +
                                 "; refusing rather than choosing one of two disagreeing statements about when this "
                                 "composite is valid"));
  }
  // Both arrays share this shape, ny first and then nx.
  const std::vector<std::uint64_t> shape{frame.grid.ny, frame.grid.nx};
  pack::PayloadBuilder payload;
  // Nine bytes per cell: eight for the f64 value and one for the u8 flag. A grid of 1000 by 1000
  // cells reserves 9,000,000 bytes.
  payload.payload.reserve(9 * frame.values.size());
  pack::push_f64_array(payload, "values", frame.values, shape);
  pack::push_u8_array(payload, "valid", frame.valid, shape);
  // From here on the cell data is to be found in the payload alone. The grid, corner check and
  // value range in frame are still needed below.
  frame.values = {};
  frame.valid = {};
  GridPackMeta meta;
  meta.schema = std::string(kObsGridSchema);
  meta.status = "READY";
  meta.quantity = "composite_reflectivity";
  meta.units = "dBZ";
  meta.valid_time = format_utc_naive(frame.valid_time);
  meta.provenance = Provenance{"opera",
                               std::string(kOperaProduct),
                               absolute_path(input.path),
                               input.sha256,
                               format_utc_naive(base::time::now()),
                               false,
                               ""};
  meta.grid = frame.grid;
  TESSOR_TRY(check_declared_corners(frame.corner_check));
  meta.corner_check = frame.corner_check;
  meta.sentinels = frame.sentinels;
  meta.production = frame.production;
  meta.value_min_dbz = frame.value_min_dbz;
  meta.value_max_dbz = frame.value_max_dbz;
  // meta is passed as a copy and stays usable for the record written below.
  TESSOR_ASSIGN_OR_RETURN(const auto written, write_obs_grid_pack(destination, meta, payload));
  json::Writer w = record_writer();
  w.begin_object();
  // The pack size is the sum of its three parts: header, metadata JSON and payload. *o.out is read
  // without a test because the destination check has already run.
  write_pack_record_head(w, "nimbra-obs.opera-decode.v1", base::fs::display_path(*o.out), kObsGridSchema,
                         pack::kHeaderBytes + written.metadata_bytes + written.payload_bytes, written.payload_bytes,
                         written.content_sha256);
  w.key("quantity");
  w.string(meta.quantity);
  w.key("units");
  w.string(meta.units);
  w.key("valid_time");
  w.string(meta.valid_time);
  json::write_member(w, "provenance", meta.provenance);
  w.key("grid");
  write_grid_spec_pretty(w, meta.grid);
  w.key("corner_check");
  write_corner_check_pretty(w, meta.corner_check);
  json::write_member(w, "sentinels", meta.sentinels);
  json::write_member(w, "production", meta.production);
  w.key("value_min_dbz");
  w.f64(meta.value_min_dbz);
  w.key("value_max_dbz");
  w.f64(meta.value_max_dbz);
  w.end_object();
  return w.take() + "\n";
}

// Builds the geometry pack. Unlike decode it does not compare the file name with the frame's time,
// as no time is set in this pack's metadata.
std::expected<std::string, ObsError> opera_grid_command(const FrameOptions& o) {
  TESSOR_ASSIGN_OR_RETURN(auto input, read_frame_file(o));
  TESSOR_ASSIGN_OR_RETURN(const auto destination, pack_out_path(o));
  TESSOR_ASSIGN_OR_RETURN(auto frame, read_odim_frame(input.bytes, o.bbox, o.no_echo_dbz.value_or(kDefaultNoEchoDbz)));
  input.bytes = {};
  // Only the coordinates go into this pack, so the cell values are dropped before the payload is
  // built.
  frame.values = {};
  frame.valid = {};
  const std::vector<std::uint64_t> shape{frame.grid.ny, frame.grid.nx};
  pack::PayloadBuilder payload;
  // Sixteen bytes per cell: one f64 latitude and one f64 longitude.
  payload.payload.reserve(16 * frame.latitude.size());
  pack::push_f64_array(payload, "latitude", frame.latitude, shape);
  pack::push_f64_array(payload, "longitude", frame.longitude, shape);
  frame.latitude = {};
  frame.longitude = {};
  GeoPackMeta meta;
  meta.schema = std::string(kObsGeoSchema);
  meta.status = "READY";
  meta.source_product = std::string(kOperaProduct);
  meta.grid = frame.grid;
  TESSOR_TRY(check_declared_corners(frame.corner_check));
  meta.corner_check = frame.corner_check;
  // Decode leaves this step to write_obs_grid_pack. Here it has to come before
  // geo_pack_meta_to_json, and it fills this meta itself, so the record can read payload_bytes and
  // content_sha256 from it.
  fill_payload_members(meta, payload);
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t pack_bytes,
                          publish_obs_pack(destination, geo_pack_meta_to_json(meta), payload.payload));
  json::Writer w = record_writer();
  w.begin_object();
  write_pack_record_head(w, "nimbra-obs.opera-grid.v1", base::fs::display_path(*o.out), kObsGeoSchema, pack_bytes,
                         meta.payload_bytes, meta.content_sha256);
  w.key("grid");
  write_grid_spec_pretty(w, meta.grid);
  w.key("corner_check");
  write_corner_check_pretty(w, meta.corner_check);
  w.end_object();
  return w.take() + "\n";
}

std::expected<std::string, ObsError> verify_opera_pack(const FrameOptions& o) {
  // --pack wins over --file, and --file over --out, so a path already given to another command can
  // be verified under the same option.
  const auto& chosen = o.pack ? o.pack : (o.file ? o.file : o.out);
  if (!chosen) {
    return std::unexpected(obs_error(ObsErrorKind::Usage, "verify needs the pack path in --pack (or --file/--out)"));
  }
  // Maps the declared schema to the reader for that metadata and returns just its array index. A
  // schema other than the two written by decode and grid is refused, so a new pack kind needs a
  // branch here too.
  const PackIndexReader read_index = [](std::string_view schema,
                                        const json::Value& meta) -> std::expected<pack::ArrayIndex, ObsError> {
    if (schema == kObsGeoSchema) {
      TESSOR_ASSIGN_OR_RETURN(auto m, read_geo_pack_meta(meta));
      // A member of a local is not moved implicitly on return; the explicit move avoids copying
      // the index.
      return std::move(m.arrays);
    }
    if (schema == kObsGridSchema) {
      TESSOR_ASSIGN_OR_RETURN(auto m, read_grid_pack_meta(meta));
      return std::move(m.arrays);
    }
    return std::unexpected(obs_error(ObsErrorKind::Input, "pack declares schema " + base::debug_quote(schema) +
                                                              "; this bin writes " + base::debug_quote(kObsGridSchema) +
                                                              " and " + base::debug_quote(kObsGeoSchema)));
  };
  TESSOR_ASSIGN_OR_RETURN(auto r, prove_obs_pack(chosen->string(), "nimbra-obs.opera-verify.v1", read_index,
                                                 pack::kObsQuotedWords, check_pack_arrays));
  // Replaces the path in the record with its display form, as the other two commands do for --out.
  r.path = base::fs::display_path(*chosen);
  return write_pack_verify_record(r) + "\n";
}

}  // namespace sk_obs::opera
