// Coordinate checks of NetCDF sources: units, finiteness, geographic axes,
// grid mappings, declared vertical levels and the coordinate fingerprint.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>

#include "base/num.hpp"
#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "mapped_engine/netcdf/selectors.hpp"

namespace mapped_engine {

namespace {

// Spellings are compared exactly, including case. Plain "degrees" is in neither table, so such a
// variable needs a standard_name to pass.
constexpr std::array<std::string_view, 6> kLatitudeUnits = {"degreeN",  "degree_N",  "degree_north",
                                                            "degreesN", "degrees_N", "degrees_north"};
constexpr std::array<std::string_view, 6> kLongitudeUnits = {"degreeE",  "degree_E",  "degree_east",
                                                             "degreesE", "degrees_E", "degrees_east"};
constexpr std::array<std::string_view, 6> kProjectionAxes = {"grid_latitude",
                                                             "grid_longitude",
                                                             "projection_x_coordinate",
                                                             "projection_y_coordinate",
                                                             "projection_x_angular_coordinate",
                                                             "projection_y_angular_coordinate"};

// True for empty text too. check_grid_mappings also calls it on one-character pieces, where it
// serves as a whitespace test.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

// A units mismatch is refused as an invalid mapping, faults in the data as an invalid frame.
// Without expected_units the units are not looked at.
Outcome<std::vector<double>> read_coordinate_values(const NetcdfSourceVariable& variable,
                                                    const std::optional<std::string>& expected_units,
                                                    std::string_view role) {
  const std::string r(role);
  if (expected_units) {
    const auto units = variable_text_attribute(variable, "units");
    // When units are expected, a variable without the attribute is refused like one with different
    // units, before its values are read.
    if (!units || *units != *expected_units)
      return std::unexpected(refuse_mapping_invalid(r + " units " + repr_optional_text(units) +
                                                    " differ from mapping " + repr_string(*expected_units)));
  }
  TESSOR_ASSIGN_OR_RETURN(auto values, read_variable_values(variable));
  // Missing values are tested before shape and finiteness, so they get their own message.
  if (std::find(values.missing.begin(), values.missing.end(), true) != values.missing.end())
    return std::unexpected(refuse_frame_invalid(r + " coordinate contains missing values"));
  if (values.shape.size() != 1 || values.values.empty() || contains_non_finite(values.values))
    return std::unexpected(refuse_frame_invalid(r + " coordinate must be finite non-empty 1-D"));
  return std::move(values.values);
}

// The size test also guards front(), which is undefined on an empty list.
Outcome<std::string> coordinate_dimension_name(const NetcdfSourceVariable& variable, std::string_view role) {
  if (variable.dimensions.size() != 1)
    return std::unexpected(refuse_frame_invalid(std::string(role) + " coordinate variable '" + variable.name +
                                                "' must have exactly one dimension"));
  return variable.dimensions.front();
}

// Any role other than "latitude" takes the longitude units and limit. The variable is judged by
// its attributes first and by the range of its values last.
Outcome<void> check_geographic_coordinate(const NetcdfSourceVariable& variable, std::span<const double> values,
                                          std::string_view role) {
  const bool latitude = role == "latitude";
  const auto& table = latitude ? kLatitudeUnits : kLongitudeUnits;
  const std::string canonical = latitude ? "degrees_north" : "degrees_east";
  const double limit = latitude ? 90.0 : 360.0;
  const std::string r(role);
  const auto units = variable_text_attribute(variable, "units");
  const auto standard = variable_text_attribute(variable, "standard_name");
  // This test comes before the units test, because a rotated axis may carry degree units:
  // grid_latitude with "degrees_north" would otherwise pass as geographic.
  if (standard && std::find(kProjectionAxes.begin(), kProjectionAxes.end(), *standard) != kProjectionAxes.end())
    return std::unexpected(refuse_frame_invalid(
        r + " selector resolved NetCDF variable " + repr_string(variable.name) + " whose CF standard_name is " +
        repr_string(*standard) + "; that is a projection axis, not geographic " + r +
        ". Projected source grids are unsupported: regrid the source to a regular latitude/longitude grid, or "
        "supply 1-D geographic coordinate variables with units " +
        repr_string(canonical) + "."));
  // Either sign is enough: units "degrees" pass if the standard_name equals the role, and
  // "degrees_north" passes for latitude without a standard_name.
  const bool geographic =
      (units && std::find(table.begin(), table.end(), *units) != table.end()) || (standard && *standard == role);
  if (!geographic)
    return std::unexpected(refuse_frame_invalid(
        r + " selector resolved NetCDF variable " + repr_string(variable.name) +
        " with units=" + repr_optional_text(units) + " and standard_name=" + repr_optional_text(standard) +
        "; SK-DUV cannot confirm it holds geographic " + r + " in degrees. Declare CF units " + repr_string(canonical) +
        " (or one of " + repr_str_list(table) + ") or standard_name=" + repr_string(role) + " on that variable."));
  double largest = 0;
  bool any = false;
  // Finds the largest magnitude, leaving out NaN. With no usable value, any stays false and the
  // range is not judged.
  for (const double x : values)
    if (!std::isnan(x)) {
      largest = any ? std::max(largest, std::fabs(x)) : std::fabs(x);
      any = true;
    }
  // The limit itself is allowed: latitude 90 passes and 90.5 is refused. For longitude, 360 admits
  // both the -180 to 180 and the 0 to 360 convention.
  if (any && largest > limit)
    return std::unexpected(refuse_frame_invalid(r + " coordinate reaches " + format_general_number(largest) +
                                                ", outside the valid geographic " + r + " range +/-" +
                                                format_general_number(limit) +
                                                " degrees; the source grid is not a regular latitude/longitude "
                                                "grid."));
  return {};
}

// The pairs point into the inventory, which must outlive them. They follow the map's sorted order,
// so a message built from them does not depend on the order of the variables.
std::vector<std::pair<const std::string*, const std::vector<std::string>*>> mappings_other_than_latitude_longitude(
    const std::map<std::string, std::vector<std::string>>& inventory) {
  std::vector<std::pair<const std::string*, const std::vector<std::string>*>> out;
  for (const auto& [name, users] : inventory)
    if (name != "latitude_longitude") out.emplace_back(&name, &users);
  return out;
}

// Collects mapping names with the variables that use them, then refuses if any name other than
// latitude_longitude remains. Variables with no grid mapping add nothing, so a source without one
// passes.
Outcome<void> check_grid_mappings(std::span<const NetcdfSourceVariable> variables, std::string_view source_label) {
  std::map<std::string, std::vector<std::string>> keys;
  for (const auto& v : variables) {
    if (const auto gm = variable_text_attribute(v, "grid_mapping"); gm && !blank(*gm)) {
      std::string_view head = *gm;
      // Keeps the part before the first colon, then its first word: "crs: lat lon" gives "crs".
      // Without a colon, find returns npos and the whole text is kept.
      head = head.substr(0, head.find(':'));
      std::size_t start = 0;
      while (start < head.size() && blank(head.substr(start, 1))) ++start;
      std::size_t end = start;
      while (end < head.size() && !blank(head.substr(end, 1))) ++end;
      const std::string word(head.substr(start, end - start));
      // This label stays if no variable has that name or the one found has no grid_mapping_name.
      // It differs from latitude_longitude, so an unresolved reference leads to a refusal.
      std::string key = "<unresolved " + repr_string(word) + ">";
      for (const auto& w : variables)
        if (w.name == word) {
          if (auto name = variable_text_attribute(w, "grid_mapping_name")) key = *name;
          break;
        }
      keys[key].push_back(v.name);
    }
    // Indexing creates the entry even with no users, so a declared projection is refused although
    // no variable refers to it. An entry that already exists keeps its users.
    if (const auto own = variable_text_attribute(v, "grid_mapping_name"); own && !blank(*own)) keys[*own];
  }
  const auto others = mappings_other_than_latitude_longitude(keys);
  if (others.empty()) return {};
  std::string list;
  for (const auto& [key, users] : others) list += (list.empty() ? "" : "; ") + grid_mapping_usage_label(*key, *users);
  return std::unexpected(refuse_frame_invalid(
      std::string(source_label) + " declares CF grid mapping(s) " + list +
      ". SK-DUV mapped NetCDF input supports only regular latitude/longitude grids (grid_mapping_name=" +
      repr_string("latitude_longitude") +
      " or no grid mapping at all). Regrid the source to a regular latitude/longitude grid before mapping it."));
}

// An empty optional means the levels already agree in number, order and value, so nothing has to
// be picked. Otherwise there is one position per declared level, in declared order: levels {1000,
// 850, 500} with declared {500, 1000} give {2, 0}.
Outcome<std::optional<std::vector<std::uint64_t>>> match_declared_vertical_levels(std::span<const double> declared,
                                                                                  std::span<const double> levels,
                                                                                  std::string_view source_label) {
  // The sizes must be compared first, since std::equal with three iterators reads as many levels
  // as there are declared values.
  if (declared.size() == levels.size() && std::equal(declared.begin(), declared.end(), levels.begin()))
    return std::optional<std::vector<std::uint64_t>>{};
  std::vector<std::uint64_t> positions;
  for (const double d : declared) {
    // All hits are gathered rather than stopping at the first, so that a level offered twice is
    // noticed and the refusal can state the count.
    std::vector<std::uint64_t> hits;
    // Levels are compared exactly, with no tolerance: 0.1 stored in single precision and widened
    // to double does not match a declared 0.1.
    for (std::size_t i = 0; i < levels.size(); ++i)
      if (levels[i] == d) hits.push_back(i);
    if (hits.size() != 1)
      return std::unexpected(refusal_with_message(
          "selector_unmatched",
          std::string(source_label) + " offers vertical levels " + repr_float_list(levels) +
              ", in which the mapping's declared level " + repr_float(d) + " appears " + std::to_string(hits.size()) +
              " times; every declared level must appear exactly once (declared: " + repr_float_list(declared) + ")",
          kSelectorRemedy));
    positions.push_back(hits.front());
  }
  return std::optional<std::vector<std::uint64_t>>{std::move(positions)};
}

std::string format_general_number(double x) { return base::num::general6(x); }

}  // namespace mapped_engine
