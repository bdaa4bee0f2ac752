// The values of one mapped NetCDF field read one valid time at a time: each
// match's slab at time t (its layer and member positions fixed in the same
// selection) is read on its own, unpacked, reduced to the declared levels and
// stacked, so no variable is ever held whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mapped_engine/common/array.hpp"
#include "mapped_engine/mapping/mapping.hpp"
#include "mapped_engine/netcdf/decode.hpp"

namespace mapped_engine {

// One variable chosen for a field, with the selector that chose it.
struct FieldMatch {
  const NetcdfSourceVariable* variable = nullptr;
  const OrderedJson* selector = nullptr;
};

// A direct field of the mapping with the variables it takes from one file.
struct FieldSelection {
  std::string name;
  MappingField field;
  std::optional<std::string_view> stack_axis;
  std::vector<FieldMatch> matches;
  std::vector<std::string> source_axes;
  // source_axes without the stack axis.
  std::vector<std::string> working;
};

// A field's array at every valid time of the file, in time order, with the
// axis names left once the time and member axes are taken.
struct FieldTimeSlabs {
  std::vector<FieldArray> arrays;
  std::vector<std::string> axes;
};

// What the whole-variable reading of the field would give, read by time
// slabs. Nothing whenever the field is not a plain case for slab reads or
// any check, read or value rule fails: the whole-variable path then decides,
// and gives every refusal exactly.
std::optional<FieldTimeSlabs> read_field_time_slabs(const MappingField& field, const std::string& name,
                                                    const NetcdfFileCoordinates& file,
                                                    const std::vector<FieldMatch>& matches,
                                                    const std::vector<std::string>& source_axes,
                                                    const std::vector<std::string>& working,
                                                    std::optional<std::string_view> stack_axis,
                                                    std::optional<std::int64_t> soil_layer_count);
// The same for several fields at once, their slabs read side by side; one
// result per field, in order.
std::vector<std::optional<FieldTimeSlabs>> read_fields_time_slabs(const NetcdfFileCoordinates& file,
                                                                  std::span<const FieldSelection> fields,
                                                                  std::optional<std::int64_t> soil_layer_count);

}  // namespace mapped_engine
