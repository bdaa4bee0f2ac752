// Frames drawn one valid time at a time and written as a frameset.
#include "mapped_engine/frameset_writer.hpp"

#include <bit>
#include <cmath>

#include "mapped_engine/digests.hpp"
#include "mapped_engine/frameset_files.hpp"
#include "mapped_engine/manifest.hpp"
#include "mapped_engine/window.hpp"

#include <iostream>

#include "base/utf8.hpp"
#include "json/writer.hpp"

namespace mapped_engine {

namespace {

// Decodes a mapped source and writes its fields, frame by frame, to a stream file with a JSON
// header. run_decode loads the mapping, digests and checks the inputs, decodes them and calls
// write_frameset, then sums up the result in a receipt. write_frameset appends each field to the
// stream, records the offset it got back, and publishes only after the frames agree on their
// fields. When windows are requested, questions go out through the progress sink and answers are
// read from standard input, so both sides must keep to one reply for each question in turn.
std::string frame_time_text(base::time::Instant t) {
  return naive_datetime_text(base::time::Instant{t.unix_s, 0}, 'T');
}

// A missing vertical section, a missing key and a value that is not a string all give an empty
// text, so the record keeps the key without failing.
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
  std::string line;
  // End of input is not an error here: it gives an empty optional, whereas a failed read gives an
  // error text. A last line without a newline is still returned.
  if (!std::getline(std::cin, line)) {
    if (std::cin.bad()) return std::unexpected(std::string("the standard input failed"));
    return std::optional<std::string>{};
  }
  if (!base::utf8::is_valid(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>{std::move(line)};
}

}  // namespace

// Describes a list of coordinates by count, digest and values. For 1.0 and NaN the count is 2, the
// digest covers 16 bytes and the list reads 1.0, null.
json::Value coordinate_values_record(std::span<const double> values) {
  std::string bytes;
  bytes.reserve(values.size() * 8);
  json::Value::Array list;
  for (const double x : values) {
    auto bits = std::bit_cast<std::uint64_t>(x);
    // Shifting out the lowest byte first gives little-endian order on any machine, so the digest
    // does not depend on the platform. The value 1.0 becomes six zero bytes, then F0 and 3F.
    for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
    // JSON has no form for NaN or infinity, so they are listed as null; the digest still covers
    // their exact bits.
    if (std::isfinite(x))
      list.emplace_back(x);
    else
      list.emplace_back(nullptr);
  }
  json::Value::Object o;
  o.emplace("count", static_cast<std::uint64_t>(values.size()));
  o.emplace("sha256", bytes_sha256_hex(bytes));
  o.emplace("values", std::move(list));
  return o;
}

// Returns the header value that was written beside the stream. Errors inside the loop return
// before publishing, so the final names are not touched, though the output folder already exists
// by then.
Outcome<json::Value> write_frameset(const std::string& output, const MappingDocument& mapping,
                                    const InputDigests& digests, DecodedSource& source,
                                    const WindowChannel* window_channel) {
  auto stream = FramesetStream::create(output);
  if (!stream) return std::unexpected(std::move(stream.error()));
  json::Value::Array frames;
  // Holds the first frame's names for comparison and is empty until one frame is done.
  std::optional<std::vector<std::string>> inventory;
  bool inventory_changed = false;
  bool any_cut = false;
  // The loop walks its own copy of the keys, so it does not depend on what happens to source while
  // frames are taken from it.
  const auto keys = source.valid_times;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    auto frame = check_decoded_fields_consistent(source, keys[k]);
    if (!frame) return std::unexpected(std::move(frame.error()));
    std::vector<std::string> names;
    // Names follow the order of the field map, the same order in which the fields are written
    // below.
    for (const auto& [key, f] : frame->fields) names.push_back(f.name);
    const auto latitude = coordinate_values_record(frame->latitude);
    const auto longitude = coordinate_values_record(frame->longitude);
    // Without a channel this stays empty and the fields are written whole. A reply may also leave
    // it empty for a single frame.
    AtmosphericWindow window;
    if (window_channel) {
      auto reply =
          request_atmospheric_window(*window_channel, latitude, longitude, json::Value(nullptr), names, k,
                                     source.grid_fingerprint, {frame->latitude.size(), frame->longitude.size()});
      if (!reply) return std::unexpected(std::move(reply.error()));
      window = std::move(*reply);
      any_cut = any_cut || window.has_value();
    }
    std::optional<std::vector<double>> pressure_levels;
    json::Value::Array entries;
    for (const auto& [key, f] : frame->fields) {
      auto decl = mapping_field_object(mapping, f.name);
      if (!decl) return std::unexpected(std::move(decl.error()));
      auto units = field_units_target(*decl);
      if (!units) return std::unexpected(std::move(units.error()));
      auto location = field_location(*decl);
      if (!location) return std::unexpected(std::move(location.error()));
      StreamFieldEntry e;
      e.name = f.name;
      e.units = std::string(*units);
      e.axes = f.axes;
      e.location = std::string(*location);
      e.staggering = std::string(field_staggering(*decl));
      e.source_references = f.source_references;
      e.shape.assign(f.values.shape.begin(), f.values.shape.end());
      // The digest of the whole field is taken first; if the field is cut, it moves to the
      // original part and is replaced by the digest of the cut values.
      e.sha256 = array_values_sha256(e.shape, f.values.data);
      e.missing_count = f.missing_count;
      std::span<const double> written = f.values.data;
      std::vector<double> cut;
      if (window) {
        // Once there is a window, the axes of each field are checked, including fields the window
        // does not cut.
        if (auto axes = check_window_field_axes(*window, f); !axes) return std::unexpected(std::move(axes.error()));
        if (window->fields.contains(f.name)) {
          const std::uint64_t levels = f.values.shape[0];
          if (f.name == "air_pressure") {
            // The source grid's rows times columns gives the points in one level, by which the
            // flat values are split into levels.
            auto hpa = source_pressure_levels_hpa(f.values.data, window->source_shape[0] * window->source_shape[1]);
            if (!hpa) return std::unexpected(std::move(hpa.error()));
            pressure_levels = std::move(*hpa);
          }
          cut = cut_window_values(*window, f.values.data, levels);
          // Must be filled before the lines below overwrite the shape and digest in e.
          e.original = StreamFieldEntry::Original{f.missing_count, e.sha256, e.shape};
          // Row and column ranges exclude their end: rows 10 to 30 and columns 5 to 45 with 2
          // levels give 2 by 20 by 40, or 1600 values and 12800 bytes.
          e.shape = {levels, window->rows[1] - window->rows[0], window->columns[1] - window->columns[0]};
          e.sha256 = array_values_sha256(e.shape, cut);
          e.missing_count = count_nan_values(cut);
          // From here written refers to cut, which lives until the end of this field's turn, so
          // the write below still finds it.
          written = cut;
        }
      }
      e.length = static_cast<std::uint64_t>(written.size()) * 8;
      auto at = stream->write_values(written);
      if (!at) return std::unexpected(std::move(at.error()));
      // The offset is known only after the write, so the entry is turned into JSON last.
      e.offset = *at;
      entries.push_back(stream_field_entry_json(e));
    }
    // Each later frame is compared with the first. A difference is only noted here and refused
    // after the loop.
    if (!inventory)
      inventory = names;
    else if (*inventory != names)
      inventory_changed = true;
    const auto cycle = source.valid_time_cycles.find(keys[k]);
    // A key with no cycle entry, or with an entry that holds no cycle, uses its valid time as the
    // reference.
    const auto reference =
        cycle != source.valid_time_cycles.end() && cycle->second ? *cycle->second : keys[k].valid_time;
    json::Value::Object record;
    if (window) record.emplace("atmospheric_window", window_record_json(*window));
    // Set only when air_pressure was cut in this frame; it keeps the full list of source levels
    // next to the windowed values.
    if (pressure_levels) record.emplace("original_pressure_hpa", coordinate_values_record(*pressure_levels));
    record.emplace("latitude", latitude);
    record.emplace("longitude", longitude);
    record.emplace("vertical_values", coordinate_values_record(frame->vertical));
    record.emplace("fields", std::move(entries));
    record.emplace("grid_fingerprint", source.grid_fingerprint);
    record.emplace("input_sha256", digests_json(digests));
    record.emplace("mapping_sha256", mapping.sha256);
    record.emplace("member", keys[k].member ? json::Value(*keys[k].member) : json::Value(nullptr));
    record.emplace("source_cycle", frame_time_text(reference));
    record.emplace("valid_time", frame_time_text(keys[k].valid_time));
    record.emplace("vertical_kind", vertical_text(mapping, "kind"));
    record.emplace("vertical_units", vertical_text(mapping, "units"));
    frames.emplace_back(std::move(record));
  }
  // Comes before finish and publish, so frames with differing fields never reach the final names.
  if (inventory_changed)
    return std::unexpected(refuse_frame_invalid("mapped field inventory changes between valid times"));
  // Finishing here yields the digest the header needs; publish then finds it set and does not
  // finish again.
  auto digest = stream->finish();
  if (!digest) return std::unexpected(std::move(digest.error()));
  json::Value::Object header;
  header.emplace("engine",
                 json::Value::Object{{"name", std::string(kEngineName)}, {"version", std::string(kEngineVersion)}});
  header.emplace("frames", std::move(frames));
  header.emplace("grid_fingerprint", source.grid_fingerprint);
  header.emplace("input_sha256", digests_json(digests));
  header.emplace("mapping_path", mapping.path);
  header.emplace("mapping_sha256", mapping.sha256);
  // One frame with a window marks the whole set as windowed.
  header.emplace("schema", std::string(any_cut ? kWindowedFramesetSchema : kFramesetSchema));
  header.emplace("stream", stream_record(stream->offset(), *digest));
  json::Value value(std::move(header));
  if (auto p = stream->publish(frameset_header_text(value)); !p) return std::unexpected(std::move(p.error()));
  return value;
}

// Each step returns its error at once, and the digests are ready before decoding because the
// manifest check compares against them.
Outcome<json::Value> run_decode(const EngineRequest& request, const ProgressSink& sink) {
  auto mapping = load_mapping_document(request.mapping);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  auto paths = read_input_list(request.input_list);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto digests = digest_inputs_by_path(*paths);
  if (!digests) return std::unexpected(std::move(digests.error()));
  // Runs only when the manifest and its digest are both given.
  if (request.input_manifest && request.input_manifest_sha256) {
    auto checked = check_mapped_input_manifest(*request.input_manifest, *request.input_manifest_sha256, mapping->sha256,
                                               *paths, *digests);
    if (!checked) return std::unexpected(std::move(checked.error()));
  }
  auto source = decode_and_validate_source(*mapping, *paths, sink);
  if (!source) return std::unexpected(std::move(source.error()));
  sink(json::Value(
      json::Value::Object{{"event", json::Value("assemble")},
                          {"valid_times", json::Value(static_cast<std::uint64_t>(source->valid_times.size()))}}));
  // The request lines go out among the progress lines; the replies come in
  // on the standard input.
  const WindowChannel stdio{[&](std::string_view line) -> std::optional<std::string> {
                              auto value = json::parse_value(line);
                              if (!value || !sink(std::move(*value)))
                                return std::string("the standard output is closed");
                              return std::nullopt;
                            },
                            read_standard_input_line};
  // The channel is handed over only when windows were requested, and without an output path the
  // current folder is used.
  auto header = write_frameset(request.output.value_or("."), *mapping, *digests, *source,
                               request.atmospheric_window_stdio ? &stdio : nullptr);
  if (!header) return std::unexpected(std::move(header.error()));
  const auto* h = header->as_object();
  json::Value::Object receipt;
  receipt.emplace("event", "receipt");
  receipt.emplace("subcommand", "decode");
  const auto schema = h->find("schema");
  receipt.emplace("schema", schema != h->end() ? schema->second : json::Value(nullptr));
  const auto frames = h->find("frames");
  const auto* list = frames != h->end() ? frames->second.as_array() : nullptr;
  receipt.emplace("frames", static_cast<std::uint64_t>(list ? list->size() : 0));
  receipt.emplace("output", request.output.value_or("."));
  receipt.emplace("grid_fingerprint", source->grid_fingerprint);
  // The byte count is copied from the header's stream record, and stays null if any step of the
  // lookup finds nothing.
  json::Value bytes(nullptr);
  if (const auto s = h->find("stream"); s != h->end())
    if (const auto* so = s->second.as_object())
      if (const auto b = so->find("bytes"); b != so->end()) bytes = b->second;
  receipt.emplace("stream_bytes", std::move(bytes));
  return json::Value(std::move(receipt));
}

}  // namespace mapped_engine
