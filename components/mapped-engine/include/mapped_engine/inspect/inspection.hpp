// Inspection: every frame of a decoded source materialized eagerly as a
// canonical source frame, the inventory check across frames, the plain and
// portable digests of frame headers, and the inspect subcommand's report.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "mapped_engine/inputs/request.hpp"
#include "mapped_engine/derive/derive.hpp"
#include "mapped_engine/frames/frames.hpp"

namespace mapped_engine {

inline constexpr std::string_view kPortableRule = "nimbra-portable-frame-header-v1";
inline constexpr std::string_view kInspectionSchema = "nimbra-mapped-source-inspection-v1";

struct InspectionFrame {
  std::vector<double> latitude_values, longitude_values;
  std::string vertical_kind, vertical_units;
  std::vector<double> vertical_values;
  std::vector<FrameField> fields;
  std::optional<std::string> member;
  json::Value header;
  base::time::Instant valid_time;
  base::time::Instant reference_time;
};

Outcome<InspectionFrame> materialize_inspection_frames(const MappingDocument& mapping,
                                                       const DecodedCollection& collection,
                                                       const FrameContract& contract, base::time::Instant valid_time,
                                                       const std::optional<std::string>& member);
Outcome<std::vector<InspectionFrame>> check_field_inventory_stable(const MappingDocument& mapping,
                                                                   const DecodedCollection& collection);

// Derived fields, and the rotated wind components of a grid-relative grid.
std::set<std::string> engine_computed_field_names(const MappingDocument& mapping);
json::Value portable_frame_header(const json::Value& header, std::span<const std::string> inputs,
                                  const std::set<std::string>& computed);
std::string frame_header_digest(const json::Value& header);
std::string portable_frame_header_digest(const json::Value& header, std::span<const std::string> inputs,
                                         const std::set<std::string>& computed);

// inspect: the report, or a refusal before the report could be built.
// source_reference_record of every (name, field) pair on the engine worker
// pool, as (name, summary) pairs in pair order.
std::vector<std::pair<std::string, json::Value>> source_references_parallel(
    std::span<const std::pair<std::string, const MappedField*>> fields);
// Inspection's fields by name, held by the set itself.
using InspectionFieldSet = std::map<std::string, FrameField, std::less<>>;
// compute_derived_field over the inspection's own field set.
Outcome<std::optional<DerivedArray>> compute_derived_field_inspect(
    const OrderedJson& derivation, const InspectionFieldSet& fields, const AssembledSource& collection,
    const MappingField& entry, std::string_view field_name, const OrderedJson& vertical);
Outcome<json::Value> run_inspect(const EngineRequest& request, const ProgressSink& sink);

}  // namespace mapped_engine
