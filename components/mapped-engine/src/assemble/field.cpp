// One mapped field from its group of decoded GRIB records.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

#include "base/num.hpp"
#include "base/result.hpp"
#include "mapped_engine/assemble/record_sets.hpp"
#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/common/orderings.hpp"

namespace mapped_engine {

// A record whose rows times columns does not equal its value count falls back to one flat axis.
// Three rows and four columns with 12 values give {3, 4}; the same axes with 10 values give {10}.
std::vector<std::size_t> record_array_shape(const DecodedField& record) {
  std::vector<std::size_t> shape = {record.row_coordinates.size(), record.column_coordinates.size()};
  if (shape[0] * shape[1] != record.values.size()) shape = {record.values.size()};
  return shape;
}

FieldArray record_array(const DecodedField& record) { return FieldArray{record_array_shape(record), record.values}; }

namespace {

std::vector<ArrayView> member_views(std::span<const RecordArrayView> members) {
  std::vector<ArrayView> out;
  out.reserve(members.size());
  for (const auto& m : members) out.push_back(m.view());
  return out;
}

std::string shortest(double x) {
  if (std::isnan(x)) return "NaN";
  return base::num::display_float(x);
}

}  // namespace

// Builds one field at one valid time and member, both taken from the key. The steps run in a fixed
// order: stack the records along the source axes, apply the missing-value policy, convert units,
// then rearrange to the target axes. The indices point into context.records, not into the GRIB
// file.
Outcome<AssembledField> assemble_mapped_field(const AssemblyContext& context, const FieldKey& key,
                                              std::span<const std::size_t> indices) {
  const auto& mapping = *context.mapping;
  const std::string& name = key.name;
  const std::string when = naive_datetime_text(key.valid_time, ' ');
  TESSOR_ASSIGN_OR_RETURN(auto field, mapping_field_object(mapping, name));
  TESSOR_ASSIGN_OR_RETURN(auto source_axes, field_axis_names(field, "source_axes"));
  const auto has = [&](std::string_view axis) {
    return std::find(source_axes.begin(), source_axes.end(), axis) != source_axes.end();
  };
  // Time and member are fixed by the key, so no branch below builds a dimension for either.
  if (has("member") || has("time"))
    return std::unexpected(
        refuse_frame_invalid("GRIB embedded time/member metadata must not also appear in " + name + ".source_axes"));

  const auto records = context.records;
  FieldArray values;
  // The vertical axis is tested first, so a field that also names a soil axis is stacked by level.
  if (const auto vertical = vertical_axis_position(source_axes)) {
    // Levels are keyed by their exact bit pattern, so two records collide only when their level
    // doubles are bit-identical. For non-negative levels the key order is also numeric order: 500
    // comes before 850.
    std::map<std::uint64_t, std::size_t> by_level;
    for (const std::size_t i : indices) {
      const double level = records[i].identity.level_value;
      if (!by_level.emplace(std::bit_cast<std::uint64_t>(level), i).second)
        return std::unexpected(
            refuse_frame_invalid("duplicate " + name + " GRIB level " + shortest(level) + " at " + when));
    }
    std::vector<double> carried;
    carried.reserve(by_level.size());
    for (const auto& [bits, i] : by_level) carried.push_back(std::bit_cast<double>(bits));
    const LevelCoverage coverage = level_coverage(context.levels, carried);
    if (!coverage.missing.empty() || !coverage.extra.empty())
      return std::unexpected(
          refuse_selector_unmatched(name + " vertical coverage mismatch; missing=" + repr_float_list(coverage.missing) +
                                    ", extra=" + repr_float_list(coverage.extra)));
    // The records' values are stacked where they lie: one copy.
    std::vector<RecordArrayView> levels;
    // The stack follows the order of context.levels, not that of the records. With levels 1000,
    // 850, 500 and records arriving as 500, 1000, 850, index 0 along the axis is still 1000.
    levels.reserve(context.levels.size());
    for (const double level : context.levels)
      levels.push_back(stack_vertical_level_arrays(std::bit_cast<std::uint64_t>(level), by_level, records));
    TESSOR_ASSIGN_OR_RETURN(auto stacked, stack_member_views(member_views(levels), *vertical, name));
    values = std::move(stacked);
  } else if (const auto soil = position_of_soil_axis(source_axes)) {
    // Only the presence of this object is tested here; the number of layers comes from the field's
    // selectors.
    TESSOR_ASSIGN_OR_RETURN(auto layers, mapping_target_object(mapping));
    if (!layers) return std::unexpected(refuse_frame_invalid("soil_layer_count is required to stack GRIB soil fields"));
    const auto selectors = field_selectors(field);
    if (selectors.empty())
      return std::unexpected(refuse_frame_invalid(name + " soil stacking requires ordered GRIB selectors"));
    if (indices.size() != selectors.size())
      return std::unexpected(refuse_frame_invalid(name + " has " + std::to_string(indices.size()) +
                                                  " GRIB soil records; the mapping declares " +
                                                  std::to_string(selectors.size()) + " ordered soil selectors"));
    // Equal counts, exactly one selector per record and no repeated position together pair records
    // and selectors one to one, so this map ends up holding every position from 0 to
    // selectors.size() - 1.
    std::map<std::size_t, std::size_t> by_position;
    for (const std::size_t i : indices) {
      const auto identity = identity_of_decoded_field(records[i]);
      // All selectors are tried even after a hit, so an ambiguous record is refused with its full
      // match count. A record that matches only the third selector gets position 2.
      std::size_t matches = 0, position = 0;
      for (std::size_t s = 0; s < selectors.size(); ++s)
        if (selector_matches_record(*selectors[s], identity, context.format)) {
          if (matches == 0) position = s;
          ++matches;
        }
      if (matches != 1)
        return std::unexpected(refuse_frame_invalid(name + " GRIB soil record " + std::to_string(identity.index) +
                                                    " matches " + std::to_string(matches) +
                                                    " selectors; expected exactly one"));
      if (!by_position.emplace(position, i).second)
        return std::unexpected(refuse_frame_invalid("duplicate " + name + " GRIB soil selector " +
                                                    std::to_string(position) + " at " + when));
    }
    std::vector<RecordArrayView> members;
    members.reserve(by_position.size());
    // The map iterates in ascending position, so layer k belongs to the k-th declared selector
    // whatever the order of the records.
    for (const auto& entry : by_position) members.push_back(stack_soil_layer_arrays(entry.first, by_position, records));
    TESSOR_ASSIGN_OR_RETURN(auto stacked, stack_member_views(member_views(members), *soil, name));
    values = std::move(stacked);
  } else {
    // A field with neither axis has nothing to stack along, so it takes exactly one record; an
    // empty index list is refused here too, which keeps front() valid.
    if (indices.size() != 1)
      return std::unexpected(refuse_frame_invalid("duplicate GRIB messages for scalar field " + name + " at " + when));
    values = record_array(records[indices.front()]);
  }

  // The policy runs before the unit conversion, so a replacement value is in the units of the
  // records and is converted along with the data. Infinities count as missing under each policy.
  TESSOR_ASSIGN_OR_RETURN(auto kind, field_missing_kind(field));
  if (kind == "value") {
    TESSOR_ASSIGN_OR_RETURN(auto replacement, field_missing_value(field));
    for (double& x : values.data)
      if (!std::isfinite(x)) x = replacement;
  } else if (kind == "reject") {
    if (contains_non_finite(values.data))
      return std::unexpected(refuse_frame_invalid(name + " contains missing/non-finite GRIB data"));
  } else {
    // Turning infinities into NaN lets the NaN count at the end include them.
    for (double& x : values.data)
      if (!std::isfinite(x)) x = std::nan("");
  }
  auto converted = apply_unit_conversion(std::move(values), field_units_scale(field), field_units_offset(field), name);
  if (!converted) return std::unexpected(std::move(converted.error()));
  TESSOR_ASSIGN_OR_RETURN(auto target_axes, field_axis_names(field, "target_axes"));
  TESSOR_ASSIGN_OR_RETURN(auto mapped,
                          map_source_axes_to_target(std::move(*converted), source_axes, target_axes, name));

  // Labels are ordered by the record's index in its input: records 7 and 2 of a.grib give
  // "a.grib:2", "a.grib:7". The stable sort keeps group order when records of different inputs
  // share an index.
  std::vector<std::size_t> by_ordinal(indices.begin(), indices.end());
  std::stable_sort(by_ordinal.begin(), by_ordinal.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].identity.index < records[b].identity.index; });
  std::vector<std::string> labels;
  for (const std::size_t i : by_ordinal)
    labels.push_back(records[i].source + ":" + std::to_string(records[i].identity.index));

  // Exactly one cycle must remain, because *cycles.begin() becomes both the reference time and the
  // source cycle.
  const auto cycles = record_cycle_set(records, indices);
  if (cycles.size() != 1)
    return std::unexpected(refuse_frame_invalid(name + " GRIB records mix source cycles at " + when));

  AssembledField out;
  out.field.name = name;
  out.field.axes = std::move(target_axes);
  out.field.source_references = std::move(labels);
  out.field.member = key.member;
  out.field.values = std::move(mapped);
  // Counted on the final values, so points filled with a finite replacement are not reported as
  // missing.
  out.field.missing_count = count_nan_values(out.field.values);
  out.field.valid_time = key.valid_time;
  out.field.reference_time = *cycles.begin();
  out.source_cycle = *cycles.begin();
  return out;
}

}  // namespace mapped_engine
