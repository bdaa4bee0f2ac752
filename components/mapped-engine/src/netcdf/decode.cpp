// The NetCDF source: per-file coordinates and the source-wide checks.
#include "mapped_engine/netcdf/decode.hpp"
#include "base/result.hpp"

#include <algorithm>

#include "base/hash/sha256.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/netcdf/cf_time.hpp"
#include "mapped_engine/netcdf/selectors.hpp"

namespace mapped_engine {

namespace {

// Equality is exact, with no tolerance: {40, 41} and {40, 41.0000001} differ. Writing the test as
// a negated == makes a NaN unequal even to itself, so two grids that hold a NaN at the same index
// count as changed.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// A null object, an absent key and a value that is not text all come back as null, so callers need
// just one test before they refuse.
const std::string* text_member_of(const OrderedJson* object, std::string_view key) {
  const auto* v = object ? json_object_get(*object, key) : nullptr;
  return v ? v->as_string() : nullptr;
}

// The file's coordinates, after every per-file check.
Outcome<NetcdfFileCoordinates> file_coordinates(const MappingDocument& mapping, const OrderedJson& coordinates,
                                                const OrderedJson& vertical, const std::vector<double>& declared,
                                                const OrderedJson* member, const std::string& path) {
  NetcdfFileCoordinates c;
  c.path = path;
  TESSOR_ASSIGN_OR_RETURN(auto vars, open_netcdf_input(path));
  c.variables = std::move(vars);
  // The table is bound after the move into c, because the variables selected below are pointers
  // that must refer to the list c keeps.
  const auto& table = c.variables;
  const auto* horizontal = json_object_get(coordinates, "horizontal");
  const auto* lat_sel = horizontal ? json_object_get(*horizontal, "latitude") : nullptr;
  if (!lat_sel) return std::unexpected(refuse_mapping_invalid("coordinates.horizontal.latitude is required"));
  TESSOR_ASSIGN_OR_RETURN(auto lat, select_unique_variable(table, *lat_sel, "latitude"));
  const auto* lon_sel = json_object_get(*horizontal, "longitude");
  if (!lon_sel) return std::unexpected(refuse_mapping_invalid("coordinates.horizontal.longitude is required"));
  TESSOR_ASSIGN_OR_RETURN(auto lon, select_unique_variable(table, *lon_sel, "longitude"));
  TESSOR_ASSIGN_OR_RETURN(auto lat_values, read_coordinate_values(*lat, std::nullopt, "latitude"));
  TESSOR_ASSIGN_OR_RETURN(auto lon_values, read_coordinate_values(*lon, std::nullopt, "longitude"));
  TESSOR_TRY(check_grid_mappings(table, path));
  TESSOR_TRY(check_geographic_coordinate(*lat, lat_values, "latitude"));
  TESSOR_TRY(check_geographic_coordinate(*lon, lon_values, "longitude"));
  // The values are moved only here because the geographic checks above still read them.
  c.latitude = std::move(lat_values);
  c.longitude = std::move(lon_values);

  const auto* vsel = json_object_get(vertical, "selector");
  if (!vsel) return std::unexpected(refuse_mapping_invalid("coordinates.vertical.selector is required"));
  const auto* vunits = text_member_of(&vertical, "units");
  if (!vunits) return std::unexpected(refuse_mapping_invalid("coordinates.vertical.units is required"));
  const NetcdfSourceVariable* vertical_variable = nullptr;
  // A vertical coordinate that cannot be selected or read does not refuse the file. Its message is
  // kept in vertical_reason, and select_field reports it only if a field declares a vertical axis,
  // so a file of surface fields alone still decodes.
  if (auto v = select_unique_variable(table, *vsel, "vertical"); !v) {
    c.vertical_reason = v.error().message;
  } else if (auto values = read_vertical_coordinate_values(**v, *vunits); !values) {
    c.vertical_reason = values.error().message;
  } else {
    vertical_variable = *v;
    c.vertical = std::move(*values);
  }
  if (vertical_variable) {
    TESSOR_ASSIGN_OR_RETURN(auto dim, coordinate_dimension_name(*vertical_variable, "vertical"));
    c.vertical_dimension = std::move(dim);
  }
  TESSOR_ASSIGN_OR_RETURN(auto lat_dim, coordinate_dimension_name(*lat, "latitude"));
  TESSOR_ASSIGN_OR_RETURN(auto lon_dim, coordinate_dimension_name(*lon, "longitude"));
  c.latitude_dimension = std::move(lat_dim);
  c.longitude_dimension = std::move(lon_dim);
  // Later steps find an axis by its dimension name, so one name shared by two of these coordinates
  // would leave the axis ambiguous. For example, latitude and longitude both lying on a dimension
  // "cell" are refused here.
  if (c.vertical) {
    if (c.latitude_dimension == c.longitude_dimension || c.latitude_dimension == c.vertical_dimension ||
        c.longitude_dimension == c.vertical_dimension)
      return std::unexpected(
          refuse_frame_invalid("NetCDF latitude, longitude, and vertical coordinates must use distinct dimensions"));
    if (!declared.empty()) {
      // Positions index the file's own levels, in declared order. Positions {2, 0} on a file axis
      // of three levels mean that the first declared level is the file's third and the second is
      // its first.
      TESSOR_ASSIGN_OR_RETURN(auto positions, match_declared_vertical_levels(declared, *c.vertical, path));
      if (positions) {
        c.level_positions = std::move(*positions);
        // From here on the declared values stand for the file's own, so the comparison between
        // files and the grid fingerprint use the levels that the extracted fields will really
        // have.
        c.vertical = declared;
      }
    }
  }

  const auto* time = json_object_get(coordinates, "time");
  const auto* tsel = time ? json_object_get(*time, "selector") : nullptr;
  if (!tsel) return std::unexpected(refuse_mapping_invalid("coordinates.time.selector is required"));
  TESSOR_ASSIGN_OR_RETURN(auto tvar, select_unique_variable(table, *tsel, "time"));
  TESSOR_ASSIGN_OR_RETURN(auto tdim, coordinate_dimension_name(*tvar, "time"));
  c.time_dimension = std::move(tdim);
  const auto* tunits = text_member_of(time, "units");
  if (!tunits) return std::unexpected(refuse_mapping_invalid("coordinates.time.units is required"));
  const auto file_units = variable_text_attribute(*tvar, "units");
  // The texts must agree character for character. "hours since 2000-01-01" and "hours since
  // 2000-01-01 00:00" are refused as different even though they name the same origin. A variable
  // without units is refused too.
  if (!file_units || *file_units != *tunits)
    return std::unexpected(refuse_mapping_invalid("NetCDF time units differ from mapping"));
  std::string calendar;
  // A text calendar in the mapping wins over the file's attribute; the attribute is read only when
  // the mapping gives none, and the default applies when both are silent.
  if (const auto* cal = json_object_get_present(*time, "calendar"); cal && cal->as_string())
    calendar = *cal->as_string();
  else
    calendar = variable_text_attribute(*tvar, "calendar").value_or(std::string(default_calendar_text()));
  if (calendar != "standard" && calendar != "gregorian" && calendar != "proleptic_gregorian")
    return std::unexpected(
        refuse_mapping_invalid("calendar '" + calendar + "' is not supported for WRF initialization"));
  TESSOR_ASSIGN_OR_RETURN(auto parsed, parse_cf_time_units(*tunits));
  // There are two levels of failure: an error from the parser has already been passed on above,
  // while an empty result means that the text is not in CF form.
  if (!parsed) return std::unexpected(refuse_time_units_not_cf(*tunits));
  TESSOR_ASSIGN_OR_RETURN(auto raw, read_variable_values_unmasked(*tvar));
  for (const double v : raw.second) {
    TESSOR_ASSIGN_OR_RETURN(auto t, time_coordinate_to_instant(v, *parsed));
    c.valid_times.push_back(t);
  }
  // A copy is sorted because valid_times must stay in file order: entry t belongs to index t on
  // the time axis when the fields are cut. Sorting puts equal instants side by side, so raw values
  // 0, 6, 0 are caught although the two zeros are apart.
  auto sorted = c.valid_times;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return std::unexpected(refuse_frame_invalid("NetCDF file " + path + " contains duplicate valid times"));

  if (member) {
    const auto* kind = text_member_of(member, "kind");
    if (!kind || *kind != "dimension")
      return std::unexpected(refuse_mapping_invalid("NetCDF member coordinate must be a dimension"));
    const auto* msel = json_object_get(*member, "selector");
    if (!msel) return std::unexpected(refuse_mapping_invalid("coordinates.member.selector is required"));
    TESSOR_ASSIGN_OR_RETURN(auto mvar, select_unique_variable(table, *msel, "member"));
    TESSOR_ASSIGN_OR_RETURN(auto mdim, coordinate_dimension_name(*mvar, "member"));
    TESSOR_ASSIGN_OR_RETURN(auto mvalues, read_variable_values_unmasked(*mvar));
    // Field extraction takes index 0 of the member axis, so a second member would be dropped
    // unnoticed, and an empty axis would have nothing to take.
    if (mvalues.second.size() != 1)
      return std::unexpected(
          refuse_frame_invalid("mapped WRF initialization requires exactly one NetCDF ensemble member"));
    c.member_dimension = std::move(mdim);
    // The label becomes part of each field's key, so the same field at the same time can come from
    // two files as long as their member labels differ.
    c.member_label = format_compact_number(mvalues.second.front());
  }
  (void)mapping;
  return c;
}

}  // namespace

// The mapping is checked before the loop opens a file. Each file then adds its fields to one
// shared result, and completeness is judged only after the last file. A refusal at any point
// returns no partial source.
Outcome<AssembledSource> decode_netcdf_source(const MappingDocument& mapping, const std::vector<std::string>& paths) {
  const auto* coordinates = json_object_get(mapping.root, "coordinates");
  if (!coordinates || !coordinates->as_object())
    return std::unexpected(refuse_mapping_invalid("mapping.coordinates must be an object"));
  if (!json_object_get(*coordinates, "horizontal"))
    return std::unexpected(refuse_mapping_invalid("mapping.coordinates.horizontal is required"));
  auto vertical = mapping_vertical_object(mapping);
  if (!vertical) return std::unexpected(std::move(vertical.error()));
  if (!json_object_get(*coordinates, "time"))
    return std::unexpected(refuse_mapping_invalid("mapping.coordinates.time is required"));
  const auto* member = json_object_get_present(*coordinates, "member");
  TESSOR_ASSIGN_OR_RETURN(auto declared, mapping_vertical_levels(mapping));
  TESSOR_ASSIGN_OR_RETURN(auto soil, mapping_target_object(mapping));
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  std::vector<std::string> direct;
  for (const auto& name : names) {
    TESSOR_ASSIGN_OR_RETURN(auto f, mapping_field_object(mapping, name));
    // Derived fields are left out because select_field takes no variable for them; listing them
    // here would make them always count as missing.
    if (!field_derivation(f)) direct.push_back(name);
  }
  AssembledSource out;
  std::optional<std::vector<double>> ref_lat, ref_lon, ref_vertical;
  std::set<std::string> provided;
  for (const auto& path : paths) {
    auto file = file_coordinates(mapping, *coordinates, **vertical, declared, member, path);
    if (!file) return std::unexpected(std::move(file.error()));
    // The first file sets the reference grid, and each later file must repeat it exactly, in the
    // same order.
    if (!ref_lat) {
      ref_lat = file->latitude;
      ref_lon = file->longitude;
    } else if (!same_values(file->latitude, *ref_lat) || !same_values(file->longitude, *ref_lon)) {
      return std::unexpected(refuse_frame_invalid("NetCDF source horizontal coordinates change between files"));
    }
    // A file without a readable vertical coordinate neither sets nor breaks the reference. With a
    // surface file first and a level file second, the second one supplies both the vertical
    // reference and the fingerprint.
    if (file->vertical) {
      if (!ref_vertical) {
        ref_vertical = *file->vertical;
        const std::vector<std::vector<double>> arrays = {*ref_lat, *ref_lon, *ref_vertical};
        out.grid_fingerprint = coordinate_arrays_sha256(arrays);
      } else if (!same_values(*file->vertical, *ref_vertical)) {
        return std::unexpected(refuse_frame_invalid("NetCDF source vertical coordinate changes between files"));
      }
    }
    TESSOR_TRY(extract_netcdf_fields(mapping, *file, soil, out, provided));
  }
  const std::set<std::string> direct_names(direct.begin(), direct.end());
  // The names gathered from all files are compared at once, so a field may be absent from some
  // files as long as one of them provides it.
  const auto missing = ordered_texts_absent_from_set(direct_names, provided);
  if (!missing.empty()) {
    std::vector<const std::string*> refs;
    for (const auto& m : missing) refs.push_back(&m);
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ", ") + p;
    return std::unexpected(refuse_selector_unmatched(
        "mapped field(s) " + repr_string_ref_list(refs) + " have no matching variable in any of the " +
        std::to_string(paths.size()) + " supplied NetCDF file(s): " + list));
  }
  // This is reached without a grid only when no paths were given and the mapping has no direct
  // fields; with direct fields, the check above refuses first.
  if (!ref_lat) return std::unexpected(refuse_selector_unmatched("no NetCDF source data were decoded"));
  out.latitude = std::move(*ref_lat);
  out.longitude = std::move(*ref_lon);
  if (ref_vertical) {
    out.vertical = std::move(*ref_vertical);
  } else {
    // No file had a vertical coordinate, so the fingerprint covers the two horizontal arrays only.
    // It is taken from out because the references have just been moved there.
    const std::vector<std::vector<double>> arrays = {out.latitude, out.longitude};
    out.grid_fingerprint = coordinate_arrays_sha256(arrays);
  }
  TESSOR_ASSIGN_OR_RETURN(auto kind, mapping_vertical_kind(mapping));
  // The coefficients are requested for the final number of levels, so this has to follow the move
  // into out.vertical; without levels there is nothing to size them by.
  if (kind == "hybrid_sigma_pressure" && !out.vertical.empty()) {
    TESSOR_ASSIGN_OR_RETURN(auto ab, hybrid_coefficients_from_pv(mapping, out.vertical.size(), {}));
    out.hybrid_a = std::move(ab.first);
    out.hybrid_b = std::move(ab.second);
  }
  return out;
}

}  // namespace mapped_engine
