// NetCDF selectors and coordinates: resolving a mapping selector against a
// file's source variables with explained refusals, layer picks, and the
// coordinate checks of regular latitude/longitude sources.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/mapping/mapping.hpp"
#include "mapped_engine/netcdf/source.hpp"

namespace mapped_engine {

inline constexpr std::string_view kSelectorRemedy =
    "compare the mapping's declaration against the supplied bytes; a wrong declaration is contract work, a wrong "
    "file is input data";

struct SelectorCandidate {
  const NetcdfSourceVariable* variable = nullptr;
  std::string_view basis;  // "name" or "standard_name"
};

bool variable_matches_attributes(const NetcdfSourceVariable& variable, const OrderedJson& selector);
// The variables whose name equals one of names and whose attributes satisfy
// the selector's, in file order, each once; no names select nothing.
std::vector<const NetcdfSourceVariable*> variables_matched_by_name(std::span<const NetcdfSourceVariable> variables,
                                                                   std::span<const std::string> names,
                                                                   const OrderedJson& selector);
// Each variable as the candidate (variable, "name"), in the same order.
std::vector<SelectorCandidate> name_match_candidates(std::span<const NetcdfSourceVariable* const> variables);
// "PATH:NAME" for each variable, in list order; the path is kept as given.
std::vector<std::string> variable_source_labels(std::string_view path,
                                                std::span<const NetcdfSourceVariable* const> variables);
// The candidates by the selector's name; when there are none and the
// selector holds a standard_name text, those by standard_name; else none.
std::vector<SelectorCandidate> find_selector_candidates(std::span<const NetcdfSourceVariable> variables,
                                                        const OrderedJson& selector);
Outcome<const NetcdfSourceVariable*> select_unique_variable(std::span<const NetcdfSourceVariable> variables,
                                                            const OrderedJson& selector, std::string_view role);
// True / False, repr_float, decimal integers, repr_string; None otherwise.
std::string repr_json_value(const OrderedJson& value);
// "T" or "T (standard_name=air_temperature)".
std::string netcdf_variable_label(std::string_view name, const std::string* standard_name);
// "key=value", the value as repr_json_value renders it.
std::string selector_member_text(std::string_view key, const OrderedJson& value);
// 'crs' or 'crs' (used by a, b, ...): users sorted, at most six.
std::string grid_mapping_usage_label(std::string_view name, std::span<const std::string> users);
// (axis position, index) of the selector's layer pick; none without one.
Outcome<std::optional<std::pair<std::size_t, std::size_t>>> resolve_layer_index(
    std::span<const NetcdfSourceVariable> variables, const NetcdfSourceVariable& selected, const OrderedJson& selector,
    std::string_view field);

Refusal refuse_units_source_not_text(std::string_view field);
Refusal refuse_stack_axis_not_in_source_axes(std::string_view field, std::string_view axis);
Refusal refuse_array_shape(std::string_view label, std::string_view error);
std::string format_compact_number(double x);
std::string repr_optional_text(const std::optional<std::string>& text);

// ---- name and axis tests
// The variable's text standard_name equals standard_name exactly and its
// attributes satisfy the selector's (tested only after the name matched).
bool variable_matches_standard_name(const NetcdfSourceVariable& variable, std::string_view standard_name,
                                    const OrderedJson& selector);
// Every variable that passes variable_matches_standard_name, in file order,
// as the candidate (variable, "standard_name").
std::vector<SelectorCandidate> variables_matched_by_standard_name(std::span<const NetcdfSourceVariable> variables,
                                                                  std::string_view standard_name,
                                                                  const OrderedJson& selector);
std::optional<std::size_t> axis_position(std::span<const std::string> axes, std::string_view name);
inline std::optional<std::size_t> time_axis_position(std::span<const std::string> axes) {
  return axis_position(axes, "time");
}
inline std::optional<std::size_t> member_axis_position(std::span<const std::string> axes) {
  return axis_position(axes, "member");
}
inline bool axes_include_time(std::span<const std::string> axes) { return time_axis_position(axes).has_value(); }
// The list without any "time" or "member" entry.
std::vector<std::string> spatial_axis_names(std::vector<std::string> axes);

// ---- coordinates
Outcome<std::vector<double>> read_coordinate_values(const NetcdfSourceVariable& variable,
                                                    const std::optional<std::string>& expected_units,
                                                    std::string_view role);
inline Outcome<std::vector<double>> read_vertical_coordinate_values(const NetcdfSourceVariable& variable,
                                                                    const std::optional<std::string>& units) {
  return read_coordinate_values(variable, units, "vertical");
}
Outcome<std::string> coordinate_dimension_name(const NetcdfSourceVariable& variable, std::string_view role);
Outcome<void> check_geographic_coordinate(const NetcdfSourceVariable& variable, std::span<const double> values,
                                          std::string_view role);
// The entries of a grid-mapping inventory (mapping name to the variables that
// use it) whose name is not exactly "latitude_longitude", ascending by name.
std::vector<std::pair<const std::string*, const std::vector<std::string>*>> mappings_other_than_latitude_longitude(
    const std::map<std::string, std::vector<std::string>>& inventory);
Outcome<void> check_grid_mappings(std::span<const NetcdfSourceVariable> variables, std::string_view source_label);
Outcome<std::optional<std::vector<std::uint64_t>>> match_declared_vertical_levels(std::span<const double> declared,
                                                                                  std::span<const double> levels,
                                                                                  std::string_view source_label);
// Six significant digits, the C "%g" form: 90, 91.25, 1e-05, 1.23457e+06.
std::string format_general_number(double x);

}  // namespace mapped_engine
