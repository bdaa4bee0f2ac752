// Whether a mapped source can be materialized as a series of canonical
// frames: composition-bound fields, frames present, one member, required
// names and the lateral-boundary cadence.
#include <algorithm>
#include <cmath>
#include <limits>

#include "mapped_engine/frames/frames.hpp"
#include "base/result.hpp"
#include "mapped_engine/assemble/record_sets.hpp"

namespace mapped_engine {

namespace {

// An integer, or a finite number without fraction (saturating); none for
// anything else.
std::optional<std::int64_t> declared_cadence(const OrderedJson* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->as_integer()) return *i;
  const auto* f = v->as_float();
  // 3600.0 is taken as 3600, while 3600.5, NaN and infinity count as no declaration.
  if (!f || !std::isfinite(*f) || std::trunc(*f) != *f) return std::nullopt;
  // As a double this literal rounds up to 2 to the power 63, one more than the largest int64. The
  // test therefore catches every value too large for the cast below, which would be undefined for
  // it.
  if (*f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (*f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*f);
}

}  // namespace

// Checks run from the mapping outward: composition-bound fields first, then the index, the member,
// and the cadence if the target asks for lateral boundaries. The contract is filled only after all
// have passed, so a caller gets either a complete contract or one refusal.
Outcome<FrameContract> check_frame_contract(const MappingDocument& mapping, const FrameIndex& index) {
  FrameContract contract;
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  std::vector<std::string> bound;
  for (const auto& name : names) {
    auto field = mapping_field_object(mapping, name);
    if (!field) return std::unexpected(std::move(field.error()));
    const auto* p = json_object_get(*field->object, "provider");
    const auto* s = p ? p->as_string() : nullptr;
    if (s && *s == "composition_bound") bound.push_back(name);
  }
  // All bound fields are gathered before refusing, and sorted so that the message does not depend
  // on their order in the mapping.
  if (!bound.empty()) {
    std::sort(bound.begin(), bound.end());
    return std::unexpected(refuse_frame_invalid(
        "fields " + repr_string_list(bound) +
        " are composition_bound: this mapping cannot materialize alone, because those values live in another "
        "packaged source's decode; a cross-source composition must bind each of them to a contributing source"));
  }
  if (index.empty()) return std::unexpected(refuse_frame_invalid("mapped source has no valid times"));
  // A frame without a member counts as a value of its own, so a mix of unnamed and named members
  // is refused too.
  std::set<std::optional<std::string>> members;
  for (const auto& [key, cycle] : index) members.insert(key.member);
  if (members.size() != 1)
    return std::unexpected(refuse_frame_invalid("mapped WRF initialization requires exactly one member"));
  TESSOR_ASSIGN_OR_RETURN(auto required, mapping_required_field_names(mapping));
  TESSOR_ASSIGN_OR_RETURN(auto target, mapping_target_section(mapping));
  const auto* lateral = json_object_get_present(*target, "require_lateral_boundaries");
  const auto* on = lateral ? lateral->as_bool() : nullptr;
  // A flag that is absent or not a boolean leaves the cadence checks out, and a single valid time
  // is then enough.
  if (on && *on) {
    if (index.size() < 2)
      return std::unexpected(
          refuse(RefusalClass::ForcingSeries, "mapped lateral-boundary forcing requires at least two times"));
    std::vector<base::time::Instant> times;
    times.reserve(index.size());
    for (const auto& [key, cycle] : index) times.push_back(key.valid_time);
    // Uniform spacing leaves one distinct step: times 0, 3600 and 7200 seconds give 3600 alone,
    // while 0, 3600 and 10800 give 3600 and 7200 and are refused.
    const auto steps = valid_time_steps(times);
    if (steps.size() != 1 || *steps.begin() < 1)
      return std::unexpected(refuse_frame_invalid("mapped forcing cadence must be positive and uniform"));
    const auto cadence = *steps.begin();
    const auto declared = declared_cadence(json_object_get_present(*target, "boundary_interval_seconds"));
    // A missing or unusable declaration is a mismatch as well, reported as None.
    if (!declared || *declared != cadence)
      return std::unexpected(
          refuse_frame_invalid("mapped cadence " + std::to_string(cadence) + " seconds differs from target contract " +
                               (declared ? "Some(" + std::to_string(*declared) + ")" : std::string("None"))));
  }
  for (const auto& [key, cycle] : index) contract.frame_keys.push_back(key);
  contract.field_names = std::move(names);
  contract.required_fields.insert(required.begin(), required.end());
  return contract;
}

}  // namespace mapped_engine
