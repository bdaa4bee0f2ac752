// Inspection: every frame of a decoded source materialized eagerly as a
// canonical source frame, the inventory check across frames, the plain and
// portable digests of frame headers, and the inspect subcommand's report.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "mapped_engine/inputs/request.hpp"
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
Outcome<json::Value> run_inspect(const EngineRequest& request, const ProgressSink& sink);

}  // namespace mapped_engine
