// Canonical frames: the frame contract of a whole source, the canonical
// source frame of one valid time with its field descriptors and coordinate
// records, the field catalogue and axis checks, and the plan that
// materializes a frame's fields in dependency order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

// One frame of a mapped source: valid time and optional member.
using FrameKey = ValidTimeKey;
// The frame index: every frame key with its reference time (source cycle).
using FrameIndex = std::map<FrameKey, std::optional<base::time::Instant>>;
// The decoded collection of one frame.
using DecodedCollection = AssembledSource;

inline constexpr std::string_view kCanonicalFrameSchema = "nimbra-canonical-source-frame-v1";

// ---- field descriptors and coordinate records
// "%Y-%m-%dT%H:%M:%S" of the instant; no fraction, no zone.
std::string format_utc_timestamp(base::time::Instant t);
// The timestamp followed by "+00:00".
std::string frame_time_text(base::time::Instant t);
// The date, one blank and the time of day, with a fraction only when the
// instant has one: the valid-time form of refusal messages.
std::string frame_message_time_text(base::time::Instant t);

// What a descriptor reads of a materialized field besides its array.
struct FieldPlacement {
  std::string units;
  std::string location;
  std::string staggering = "none";
};

// A materialized field of a frame: the assembled or derived field with the
// units, location and staggering its mapping entry declares.
struct FrameField {
  MappedField field;
  FieldPlacement placement;
};

json::Value build_field_descriptor(const FrameField& field, const json::Value& time, std::string_view digest);
json::Value digest_canonical_field(const FrameField& field, const json::Value& time);
// {count, sha256 of the little-endian doubles, values with null for
// non-finite ones}.
json::Value coordinate_values_record(std::span<const double> values);

// ---- canonical frame construction
// {accumulation_reset, interval_end, interval_start: null, lead_seconds,
// reference_time, statistic "instantaneous", valid_time}.
json::Value frame_time_record(base::time::Instant valid_time, base::time::Instant reference_time);
// The soil vertical coordinate record of a soil axis of the given extent.
json::Value soil_coordinate_record(std::uint64_t level_count);
// The canonical source frame of one valid time; with fields, one descriptor
// each (digested on the engine pool), in list order.
Outcome<json::Value> build_canonical_frame(const MappingDocument& mapping, base::time::Instant valid_time,
                                           base::time::Instant reference_time, const DecodedCollection& collection,
                                           std::span<const FrameField> fields);

// ---- frame contract
struct FrameContract {
  std::vector<FrameKey> frame_keys;
  std::vector<std::string> field_names;
  std::set<std::string> required_fields;
};

Outcome<FrameContract> check_frame_contract(const MappingDocument& mapping, const FrameIndex& index);

// ---- field catalogue and frame axes
inline constexpr std::string_view kSoilTemperature = "soil_temperature";
inline constexpr std::string_view kVolumetricSoilMoisture = "volumetric_soil_moisture";

std::span<const std::string_view> wrf_required_field_names();
std::span<const std::string_view> wrf_policy_field_names();

// WRF initialization completeness and the policies of absent optional
// fields, on a finished frame header.
Outcome<void> canonical_field_names(const json::Value& header);
// The coordinate vectors, the horizontal axes and every given field's axes.
Outcome<void> frame_axes(const DecodedCollection& collection, std::span<const MappedField* const> fields);

Refusal refuse_frame_lacks_field(base::time::Instant valid_time, std::string_view name);
Refusal refuse_missing_soil_axis(std::string_view name);
// Every value of a required field (other than the two soil fields) finite.
Outcome<void> check_required_field_finite(const MappedField& field, const std::set<std::string>& required,
                                          base::time::Instant valid_time);
// A soil field's first "soil" axis carries the declared layer count.
Outcome<void> check_soil_layer_extent(const MappedField& field, std::int64_t declared);

// ---- field planning
struct PlannedInput {
  std::string name;
  std::size_t index = 0;
};

struct PlanEntry {
  std::string name;
  std::vector<PlannedInput> inputs;
  std::optional<std::string> derivation;
};

struct FramePlan {
  DecodedCollection collection;
  std::vector<PlanEntry> entries;
  std::vector<std::size_t> output_order;
  std::vector<std::uint64_t> consumer_counts;
  FrameKey frame;
  const MappingDocument* mapping = nullptr;
  std::map<std::size_t, FrameField> results;
};

Outcome<FramePlan> plan_frame_fields(const MappingDocument& mapping, DecodedCollection collection,
                                     const FrameContract& contract, const FrameKey& key);
// Materializes entry i (and, first, whatever it reads) into the results.
Outcome<void> run_planned_derivations(FramePlan& plan, std::size_t index);
// One consumer of entry i is done; the field is released with the last.
void release_planned_field(FramePlan& plan, std::size_t index);

}  // namespace mapped_engine
