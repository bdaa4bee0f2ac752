// Frames drawn one valid time at a time and written as a frameset.
#include "mapped_engine/common/kernels.hpp"
#include "mapped_engine/frames/report_rows.hpp"
#include "mapped_engine/frameset/writer.hpp"
#include "base/result.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/frames/frames.hpp"
#include "mapped_engine/frameset/files.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/inputs/manifest.hpp"
#include "mapped_engine/common/pool.hpp"
#include "mapped_engine/window/window.hpp"

#include <cstdio>

#include "base/fs.hpp"
#include "json/writer.hpp"

namespace mapped_engine {

namespace {

// Draws a decoded source one frame at a time, checks, derives and optionally cuts its fields, and
// writes them with a JSON header as a frameset. run_decode loads and checks the inputs, then calls
// write_frameset, which goes through contract, stream, frames, header and publishing in that
// order. Each frame is planned once, and its fields are materialized, written and released one by
// one, so that large arrays are not held longer than needed. A FrameJoin lets a composition alter
// the frames and act around publishing, and a WindowChannel asks its other end which part of each
// frame to keep.
std::string vertical_text(const MappingDocument& mapping, std::string_view key) {
  auto vertical = mapping_vertical_object(mapping);
  if (!vertical) return "";
  const auto* v = json_object_get(**vertical, key);
  const auto* s = v ? v->as_string() : nullptr;
  return s ? *s : "";
}

json::Value digests_json(const InputDigests& digests) {
  json::Value::Object o;
  for (const auto& [path, sha] : digests) o.emplace(path, sha);
  return o;
}

// The process's standard input, read line by line through one buffer.
std::expected<std::optional<std::string>, std::string> read_standard_input_line() {
  return read_window_reply_line(stdin);
}

}  // namespace

namespace {

// Where one written field lies in the stream and how it was cut.
struct WrittenForm {
  std::vector<std::uint64_t> shape;
  std::string sha256;
  std::vector<double> cut;
  bool is_cut = false;
};

}  // namespace

// Returns the header value that was also written to disk. An error before publish leaves no
// frameset under the final names, though the output folder may have been created.
Outcome<json::Value> write_frameset(const std::string& output, const MappingDocument& mapping,
                                    const InputDigests& digests, DecodedSource& source,
                                    const WindowChannel* window_channel, const FrameJoin* join) {
  FrameIndex index;
  // Maps each frame key to the key its data has in the source. The two are equal until a
  // composition renames the member; after that the source must still be read under the old key.
  std::map<ValidTimeKey, ValidTimeKey> source_keys;
  for (const auto& key : source.valid_times) {
    const auto cycle = source.valid_time_cycles.find(key);
    source_keys.insert_or_assign(key, key);
    index.insert_or_assign(key, cycle != source.valid_time_cycles.end() ? cycle->second : std::nullopt);
  }
  // A composition that names a member writes every frame under it; of source
  // keys that meet under one frame key the last wins.
  if (join && join->member) {
    source_keys = rebuild_time_map_for_member(source_keys, *join->member);
    index = rebuild_time_map_for_member(index, *join->member);
  }
  // The contract is checked before the stream is created, so a refusal here does not touch the
  // output folder.
  TESSOR_ASSIGN_OR_RETURN(auto contract, check_frame_contract(mapping, index));
  TESSOR_ASSIGN_OR_RETURN(auto stream, FramesetStream::create(output));
  json::Value::Array frames;
  frames.reserve(contract.frame_keys.size());
  std::set<std::vector<std::string>> inventory;
  bool any_cut = false;
  // Built once, since each frame record and the header carry the same digests.
  const auto input_digests = digests_json(digests);
  for (std::size_t i = 0; i < contract.frame_keys.size(); ++i) {
    const auto& k = contract.frame_keys[i];
    auto collection = check_decoded_fields_consistent(source, source_keys.at(k));
    if (!collection) return std::unexpected(std::move(collection.error()));
    // The hook gets the source key, not the frame key, and its collection replaces the decoded one
    // for all that follows.
    if (join && join->frame) {
      collection = join->frame(std::move(*collection), source_keys.at(k));
      if (!collection) return std::unexpected(std::move(collection.error()));
    }
    // With no fields given, this checks the collection's own axes before any planning; each field
    // is checked against them later.
    TESSOR_TRY(frame_axes(*collection, {}));
    // A key without a recorded cycle is its own reference time.
    const auto reference = index.at(k).value_or(k.valid_time);
    // Must come before planning, which moves the collection away. From then on coordinates are
    // read from plan.collection.
    TESSOR_ASSIGN_OR_RETURN(auto header, build_canonical_frame(mapping, k.valid_time, reference, *collection, {}));
    TESSOR_ASSIGN_OR_RETURN(auto plan, plan_frame_fields(mapping, std::move(*collection), contract, k));
    const auto names = field_names_at_positions(std::span<const PlanEntry>(plan.entries), plan.output_order);
    TESSOR_ASSIGN_OR_RETURN(auto soil_count, mapping_target_object(mapping));
    // A mapping without a soil layer count gives 0, which turns off both the presence check here
    // and the extent check for each field.
    const std::int64_t soil_layers = soil_count.value_or(0);
    if (soil_layers > 0)
      for (const auto soil : {kSoilTemperature, kVolumetricSoilMoisture})
        if (std::find(names.begin(), names.end(), soil) == names.end())
          return std::unexpected(refuse_frame_lacks_field(k.valid_time, soil));
    const auto& lat = plan.collection.latitude;
    const auto& lon = plan.collection.longitude;
    const auto latitude = coordinate_values_record(lat);
    const auto longitude = coordinate_values_record(lon);
    auto* header_object = header.as_object();
    // Stays empty without a channel or when the reply asks for no window, and then each field is
    // written whole.
    AtmosphericWindow window;
    if (window_channel) {
      const auto g = header_object->find("grid");
      TESSOR_ASSIGN_OR_RETURN(
          auto reply, request_atmospheric_window(*window_channel, latitude, longitude,
                                                 g != header_object->end() ? g->second : json::Value(nullptr), names, i,
                                                 source.grid_fingerprint, {lat.size(), lon.size()}));
      window = std::move(reply);
      any_cut = any_cut || window.has_value();
    }
    // Collects the distinct lists of output names; the frames agree when exactly one list remains
    // at the end.
    inventory.insert(names);
    const auto time = frame_time_record(k.valid_time, reference);
    json::Value::Array descriptors;
    json::Value::Array entries;
    std::optional<std::vector<double>> pressure_levels;
    // Refers into the frame header, so header may not be moved until the field loop is done.
    auto& coordinates = *(*header_object)["vertical_coordinates"].as_object();
    for (const auto j : plan.output_order) {
      TESSOR_TRY(run_planned_derivations(plan, j));
      // These references point into plan.results and end with the release at the bottom of the
      // loop. Whatever the records need is copied out before that.
      const FrameField& ff = plan.results.at(j);
      const MappedField& f = ff.field;
      TESSOR_TRY(check_required_field_finite(f, contract.required_fields, k.valid_time));
      if (soil_layers > 0 && (f.name == kSoilTemperature || f.name == kVolumetricSoilMoisture))
        TESSOR_TRY(check_soil_layer_extent(f, soil_layers));
      // A view of one field, so axes are checked as each field is materialized and not for the
      // whole frame at once.
      const MappedField* one[] = {&f};
      TESSOR_TRY(frame_axes(plan.collection, one));
      if (window) TESSOR_TRY(check_window_field_axes(*window, f));
      const std::vector<std::uint64_t> shape(f.values.shape.begin(), f.values.shape.end());
      const bool cut_field = window && window->fields.contains(f.name);
      std::string digest;
      std::optional<Outcome<std::uint64_t>> whole_write;
      // A field to be cut is only hashed here, because its whole values never enter the stream;
      // the cut values are written further down.
      if (cut_field) {
        digest = array_values_sha256(shape, f.values.data);
      } else {
        // The field's digest and its stream write read the same values, so
        // they run side by side; each touches only its own state.
        engine_pool_map<int>(2, [&](std::size_t task) {
          if (task == 0)
            digest = array_values_sha256(shape, f.values.data);
          else
            whole_write = stream.write_values(f.values.data);
          return 0;
        });
      }
      // The frame header describes the whole field by its full digest, even when the stream holds
      // only a window of it. The stream entry below describes what was written.
      descriptors.push_back(build_field_descriptor(ff, time, digest));
      // The first field with a soil axis supplies the soil coordinate for the frame; later ones
      // leave it as it is.
      if (!coordinates.contains("soil"))
        if (const auto axis = position_of_soil_axis(f.axes); axis && *axis < f.values.shape.size())
          coordinates.emplace("soil", soil_coordinate_record(f.values.shape[*axis]));
      StreamFieldEntry e;
      e.name = f.name;
      e.units = ff.placement.units;
      e.axes = f.axes;
      e.location = ff.placement.location;
      e.staggering = ff.placement.staggering;
      e.source_references = f.source_references;
      e.shape = shape;
      e.sha256 = digest;
      e.missing_count = f.missing_count;
      std::span<const double> written = f.values.data;
      std::vector<double> cut;
      if (cut_field) {
        // The first extent is taken as the number of levels, and a field without dimensions counts
        // as one level.
        const std::uint64_t levels = f.values.shape.empty() ? 1 : f.values.shape[0];
        if (f.name == "air_pressure") {
          // Rows times columns of the source grid is the number of points in one level, which lets
          // the levels be told apart in the flat array.
          TESSOR_ASSIGN_OR_RETURN(
              auto hpa, source_pressure_levels_hpa(f.values.data, window->source_shape[0] * window->source_shape[1]));
          pressure_levels = std::move(hpa);
        }
        cut = cut_window_values(*window, f.values.data, levels);
        e.original = StreamFieldEntry::Original{f.missing_count, digest, shape};
        // Ranges are half open. With 37 levels, rows 100 to 160 and columns 200 to 300, the shape
        // is 37 by 60 by 100: 222000 values, or 1776000 bytes in the stream.
        e.shape = {levels, window->rows[1] - window->rows[0], window->columns[1] - window->columns[0]};
        e.sha256 = array_values_sha256(e.shape, cut);
        e.missing_count = count_nan_values(cut);
        // written now views cut, which is declared outside this block so that it is still alive
        // for the write below.
        written = cut;
      }
      e.length = static_cast<std::uint64_t>(written.size()) * 8;
      // A whole field already has its offset from the parallel write, and writing it again would
      // double it in the stream. Only a cut field is written at this point.
      TESSOR_ASSIGN_OR_RETURN(auto at, whole_write ? std::move(*whole_write) : stream.write_values(written));
      e.offset = at;
      entries.push_back(stream_field_entry_json(e));
      // Gives up the output claim. The result stays if a later derivation still needs it;
      // otherwise its memory goes now.
      release_planned_field(plan, j);
    }
    (*header_object)["fields"] = std::move(descriptors);
    // Checked after the descriptors are in, as the names are read from the finished header.
    TESSOR_TRY(canonical_field_names(header));
    json::Value::Object record;
    if (window) record.emplace("atmospheric_window", window_record_json(*window));
    if (window && pressure_levels) record.emplace("original_pressure_hpa", coordinate_values_record(*pressure_levels));
    record.emplace("fields", std::move(entries));
    record.emplace("grid_fingerprint", source.grid_fingerprint);
    // Moves the header away, so header_object and coordinates must not be used after this.
    record.emplace("header", std::move(header));
    record.emplace("input_sha256", input_digests);
    record.emplace("latitude", latitude);
    record.emplace("longitude", longitude);
    record.emplace("mapping_sha256", mapping.sha256);
    record.emplace("member", k.member ? json::Value(*k.member) : json::Value(nullptr));
    record.emplace("source_cycle", format_utc_timestamp(reference));
    record.emplace("valid_time", format_utc_timestamp(k.valid_time));
    record.emplace("vertical_kind", vertical_text(mapping, "kind"));
    record.emplace("vertical_units", vertical_text(mapping, "units"));
    record.emplace("vertical_values", coordinate_values_record(plan.collection.vertical));
    frames.emplace_back(std::move(record));
  }
  // More than one list means the fields differ between frames, and none means there were no
  // frames; both are refused before anything is published.
  if (inventory.size() != 1)
    return std::unexpected(refuse_frame_invalid("mapped field inventory changes between valid times"));
  // The digest has to exist before the header is built, because the header records it.
  TESSOR_ASSIGN_OR_RETURN(auto digest, stream.finish());
  json::Value::Object header;
  header.emplace("engine",
                 json::Value::Object{{"name", std::string(kEngineName)}, {"version", std::string(kEngineVersion)}});
  header.emplace("frames", std::move(frames));
  header.emplace("grid_fingerprint", source.grid_fingerprint);
  header.emplace("input_sha256", input_digests);
  header.emplace("mapping_path", mapping.path);
  header.emplace("mapping_sha256", mapping.sha256);
  // A single windowed frame is enough to give the whole set the windowed schema.
  header.emplace("schema", std::string(any_cut ? kWindowedFramesetSchema : kFramesetSchema));
  header.emplace("stream", stream_record(stream.offset(), digest));
  json::Value value(std::move(header));
  // The last point at which a composition can refuse without having replaced any published file.
  if (join && join->before_publish) TESSOR_TRY(join->before_publish());
  // A signal ends the program before the set is in place or after it is
  // whole, composition.json included.
  TESSOR_TRY(
      stream.publish(frameset_header_text(value), join ? join->after_publish : std::function<Outcome<void>()>{}));
  return value;
}

Outcome<json::Value> write_composed_frameset(const std::string& output, const MappingDocument& mapping,
                                             const InputDigests& digests, DecodedSource& source,
                                             const WindowChannel* window, const FrameJoin& join) {
  return write_frameset(output, mapping, digests, source, window, &join);
}

// Keeps a reference to sink, which must outlive the channel. The send function returns nothing on
// success and the error text on failure; a line must parse as JSON before it is handed to the
// sink.
WindowChannel stdio_window_channel(const ProgressSink& sink) {
  return WindowChannel{[&sink](std::string_view line) -> std::optional<std::string> {
                         auto value = json::parse_value(line);
                         if (!value) return value.error().message();
                         const auto written = sink(std::move(*value));
                         if (!written) return base::fs::os_error_text(written.error());
                         return std::nullopt;
                       },
                       read_standard_input_line};
}

// Reports progress through sink and returns the receipt; the frameset header itself goes only to
// disk. Inputs are digested before decoding, so the manifest check can refuse without decoding
// anything.
Outcome<json::Value> run_decode(const EngineRequest& request, const ProgressSink& sink) {
  TESSOR_ASSIGN_OR_RETURN(auto mapping, load_mapping_document(request.mapping));
  TESSOR_ASSIGN_OR_RETURN(auto paths, read_input_list(request.input_list));
  TESSOR_ASSIGN_OR_RETURN(auto digests, digest_inputs_by_path(paths));
  // The check needs both the manifest and its expected digest, and is passed over when either is
  // absent.
  if (request.input_manifest && request.input_manifest_sha256) {
    TESSOR_TRY(check_mapped_input_manifest(*request.input_manifest, *request.input_manifest_sha256, mapping.sha256,
                                           paths, digests));
  }
  TESSOR_ASSIGN_OR_RETURN(auto source, decode_and_validate_source(mapping, paths, sink));
  sink(json::Value(
      json::Value::Object{{"event", json::Value("assemble")},
                          {"valid_times", json::Value(static_cast<std::uint64_t>(source.valid_times.size()))}}));
  const auto stdio = stdio_window_channel(sink);
  // The output defaults to the current folder, and the receipt repeats the same default. The
  // channel is passed only when windows were requested; a null channel means no questions are
  // asked.
  TESSOR_ASSIGN_OR_RETURN(auto header, write_frameset(request.output.value_or("."), mapping, digests, source,
                                                      request.atmospheric_window_stdio ? &stdio : nullptr));
  const auto* h = header.as_object();
  json::Value::Object receipt;
  receipt.emplace("event", "receipt");
  receipt.emplace("subcommand", "decode");
  const auto schema = h->find("schema");
  receipt.emplace("schema", schema != h->end() ? schema->second : json::Value(nullptr));
  const auto frames = h->find("frames");
  const auto* list = frames != h->end() ? frames->second.as_array() : nullptr;
  receipt.emplace("frames", static_cast<std::uint64_t>(list ? list->size() : 0));
  receipt.emplace("output", request.output.value_or("."));
  receipt.emplace("grid_fingerprint", source.grid_fingerprint);
  // Stays null unless the header has a stream object with a byte count.
  json::Value bytes(nullptr);
  if (const auto s = h->find("stream"); s != h->end())
    if (const auto* so = s->second.as_object())
      if (const auto b = so->find("bytes"); b != so->end()) bytes = b->second;
  receipt.emplace("stream_bytes", std::move(bytes));
  return json::Value(std::move(receipt));
}

}  // namespace mapped_engine
