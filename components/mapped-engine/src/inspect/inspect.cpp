// The inspect subcommand: the whole source decoded in memory, a summary of
// every frame, and whether canonical frames can be built from it.
#include <filesystem>

#include "mapped_engine/common/digests.hpp"
#include "base/result.hpp"
#include "mapped_engine/grib/explain.hpp"
#include "mapped_engine/grib/grib1.hpp"
#include "mapped_engine/inspect/inspection.hpp"
#include "mapped_engine/inputs/manifest.hpp"
#include "mapped_engine/netcdf/decode.hpp"
#include "mapped_engine/common/pool.hpp"
#include "mapped_engine/frames/report_rows.hpp"
#include "mapped_engine/source/source.hpp"

namespace mapped_engine {

// Builds the JSON report for one inspection request. run_inspect loads the mapping and the input
// list, digests and decodes the inputs into one in-memory source, describes each valid time and
// member, and then tries to build the frames. source_references_parallel summarizes the fields of
// one frame on the pool and pairs result i with name i, reading through pointers into the decoded
// source, which has to outlive the call. An error while loading, digesting or decoding ends the
// run, whereas a failure to build frames is written into the report as data.
std::vector<std::pair<std::string, json::Value>> source_references_parallel(
    std::span<const std::pair<std::string, const MappedField*>> fields) {
  auto summaries = engine_pool_map<json::Value>(fields.size(), [&](std::size_t i) {
    const auto& f = *fields[i].second;
    const std::vector<std::uint64_t> shape(f.values.shape.begin(), f.values.shape.end());
    return source_reference_record(
        FieldSummaryInput{f.axes, shape, f.values.data, f.missing_count, f.source_references});
  });
  std::vector<std::pair<std::string, json::Value>> out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) out.emplace_back(fields[i].first, std::move(summaries[i]));
  return out;
}

Outcome<json::Value> run_inspect(const EngineRequest& request, const ProgressSink& sink) {
  TESSOR_ASSIGN_OR_RETURN(auto mapping, load_mapping_document(request.mapping));
  TESSOR_ASSIGN_OR_RETURN(auto paths, read_input_list(request.input_list));
  TESSOR_ASSIGN_OR_RETURN(auto digests, digest_inputs_by_path(paths));
  // The check runs only when both the manifest and its digest are given. It comes before the
  // decode, so a mismatch is refused without decoding any input.
  if (request.input_manifest && request.input_manifest_sha256) {
    TESSOR_TRY(check_mapped_input_manifest(*request.input_manifest, *request.input_manifest_sha256, mapping.sha256,
                                           paths, digests));
  }
  TESSOR_ASSIGN_OR_RETURN(auto source, decode_mapped_inputs(mapping, paths, sink));
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  // Names without a derivation have to come from the inputs themselves; they are the ones that can
  // later be reported as unresolved.
  std::vector<std::string> direct;
  for (const auto& name : names) {
    TESSOR_ASSIGN_OR_RETURN(auto entry, mapping_field_object(mapping, name));
    if (!field_derivation(entry)) direct.push_back(name);
  }
  // Sorted once here, so each frame's unresolved list comes out in name order, like the decoded
  // list taken from a std::set.
  std::sort(direct.begin(), direct.end());
  json::Value::Array frames;
  // One report entry for each known key, even if no field matches it: its decoded list is then
  // empty and every direct name is unresolved.
  for (const auto& [key, cycle] : source.valid_time_cycles) {
    // Holds pointers into source.fields, so the source must not be changed while a frame is being
    // summarized.
    std::vector<std::pair<std::string, const MappedField*>> gathered;
    for (const auto& [k, f] : source.fields)
      if (k.valid_time == key.valid_time && k.member == key.member) gathered.emplace_back(k.name, &f);
    json::Value::Array decoded;
    // The set sorts the names, drops repeats and answers the lookups below. With direct names a,
    // b, c and decoded names a, c, the unresolved list is [b].
    std::set<std::string> seen;
    for (const auto& [n, f] : gathered) seen.insert(n);
    for (const auto& n : seen) decoded.emplace_back(n);
    json::Value::Array unresolved;
    for (const auto& n : direct)
      if (!seen.contains(n)) unresolved.emplace_back(n);
    json::Value::Object fields;
    // The summaries are moved out of the returned vector, which lives until the loop ends. If a
    // name occurs twice, the later summary replaces the earlier one.
    for (auto& [name, summary] : source_references_parallel(gathered))
      fields.insert_or_assign(std::move(name), std::move(summary));
    json::Value::Object entry;
    entry.emplace("decoded_direct_fields", std::move(decoded));
    entry.emplace("fields", std::move(fields));
    // A frame without a member gets an explicit null, so the key is present in every entry.
    entry.emplace("member", key.member ? json::Value(*key.member) : json::Value(nullptr));
    // Without a known cycle the valid time stands in for it, the same fallback that
    // materialize_inspection_frames uses for the reference time.
    entry.emplace("source_cycle", format_utc_timestamp(cycle.value_or(key.valid_time)));
    entry.emplace("unresolved_direct_fields", std::move(unresolved));
    entry.emplace("valid_time", format_utc_timestamp(key.valid_time));
    frames.emplace_back(std::move(entry));
  }
  const auto computed = engine_computed_field_names(mapping);
  json::Value::Object materialization;
  // A refusal here does not end the run: its message and class go into the report with the verdict
  // INCOMPLETE, next to the frame summaries gathered above.
  if (auto built = check_field_inventory_stable(mapping, source); built) {
    json::Value::Array plain, portable;
    // Both digest lists follow the order of the built frames, so entry i of each describes the
    // same frame.
    for (const auto& f : *built) plain.emplace_back(frame_header_digest(f.header));
    for (const auto& f : *built) portable.emplace_back(portable_frame_header_digest(f.header, paths, computed));
    materialization.emplace("frame_count", static_cast<std::uint64_t>(built->size()));
    materialization.emplace("frame_header_sha256", std::move(plain));
    materialization.emplace("frame_header_sha256_portable", std::move(portable));
    materialization.emplace("portable_rule", std::string(kPortableRule));
    materialization.emplace("verdict", "PASS");
  } else {
    materialization.emplace("error", built.error().message);
    materialization.emplace("error_class", built.error().class_text);
    materialization.emplace("verdict", "INCOMPLETE");
  }
  // Must be read before materialization is moved into the report below. Both branches above set
  // the verdict to a string, so the pointer is not null.
  const bool pass = *materialization.at("verdict").as_string() == "PASS";
  json::Value::Array inputs;
  for (const auto& p : paths) inputs.push_back(input_evidence_row(p, digests));
  // A missing or unusable format still ends the whole run with an error, even after the frames
  // were built.
  TESSOR_ASSIGN_OR_RETURN(auto format, mapping_required_string(mapping, "format"));
  json::Value::Object report;
  report.emplace("decoders",
                 json::Value::Object{{"engine", json::Value::Object{{"name", std::string(kEngineName)},
                                                                    {"version", std::string(kEngineVersion)}}}});
  report.emplace("frames", std::move(frames));
  report.emplace("grid", json::Value::Object{{"fingerprint", source.grid_fingerprint},
                                             {"nx", static_cast<std::uint64_t>(source.longitude.size())},
                                             {"ny", static_cast<std::uint64_t>(source.latitude.size())},
                                             {"vertical_count", static_cast<std::uint64_t>(source.vertical.size())}});
  report.emplace("inputs", std::move(inputs));
  report.emplace("mapping", json::Value::Object{{"path", mapping.path}, {"sha256", mapping.sha256}});
  report.emplace("materialization", std::move(materialization));
  report.emplace("schema", std::string(kInspectionSchema));
  report.emplace("source_format", std::string(format));
  // The status depends on the verdict alone; stock_wrf_certified is false in either case.
  report.emplace("status", pass ? "CANONICAL_FRAMES_MATERIALIZED_NOT_STOCK_WRF_CERTIFIED"
                                : "DECODED_INCOMPLETE_NOT_STOCK_WRF_CERTIFIED");
  report.emplace("stock_wrf_certified", false);
  return json::Value(std::move(report));
}

}  // namespace mapped_engine
