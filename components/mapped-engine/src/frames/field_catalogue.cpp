// The canonical field names WRF initialization needs, the value rules of
// required and soil fields, and the axis checks of a frame.
#include <algorithm>
#include <array>
#include <cmath>

#include "mapped_engine/frames/frames.hpp"
#include "mapped_engine/common/kernels.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/assemble/record_sets.hpp"

namespace mapped_engine {

namespace {

// This and the surface list are what canonical_field_names checks. Air pressure is not in either,
// because a hybrid coordinate can stand in for it.
constexpr std::array<std::string_view, 5> kRequiredAtmosphere = {
    "air_temperature", "eastward_wind", "geopotential_height", "northward_wind", "specific_humidity"};
constexpr std::array<std::string_view, 10> kRequiredSurface = {
    "air_temperature_2m", "eastward_wind_10m",    "land_fraction",    "northward_wind_10m", "skin_temperature",
    "soil_temperature",   "specific_humidity_2m", "surface_pressure", "terrain_height",     "volumetric_soil_moisture"};
// The atmosphere list followed by the surface list, written out again so that one span can be
// handed out. A name added to one of those must be added here too, as nothing ties them together.
constexpr std::array<std::string_view, 15> kRequired = {
    "air_temperature",    "eastward_wind",      "geopotential_height",     "northward_wind",
    "specific_humidity",  "air_temperature_2m", "eastward_wind_10m",       "land_fraction",
    "northward_wind_10m", "skin_temperature",   "soil_temperature",        "specific_humidity_2m",
    "surface_pressure",   "terrain_height",     "volumetric_soil_moisture"};
// Fields a frame may lack, provided its initialization policies name each absent one.
constexpr std::array<std::string_view, 9> kPolicyFields = {
    "cloud_ice_mixing_ratio",  "cloud_water_mixing_ratio", "graupel_or_hail_mixing_ratio",
    "rain_water_mixing_ratio", "sea_ice_fraction",         "snow_depth",
    "snow_mixing_ratio",       "snow_water_equivalent",    "vertical_velocity"};

std::string joined(const auto& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// One record with the coordinate "hybrid" is enough, whatever its key. Entries of another shape
// are skipped, not refused.
bool header_is_hybrid(const json::Value::Object& header) {
  const auto v = header.find("vertical_coordinates");
  const auto* o = v != header.end() ? v->second.as_object() : nullptr;
  if (!o) return false;
  for (const auto& [key, record] : *o) {
    const auto* r = record.as_object();
    if (!r) continue;
    const auto c = r->find("coordinate");
    if (c != r->end() && c->second.as_string() && *c->second.as_string() == "hybrid") return true;
  }
  return false;
}

// The only check the vertical coordinate gets in frame_axes; unlike latitude and longitude, it may
// be unevenly spaced.
bool vector_is_usable(std::span<const double> v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// Requires steps of one sign and of equal size. A zero step fails both direction tests, so
// repeated coordinates are refused. An axis with one point has no steps and passes; frame_axes has
// turned that case away before calling.
Outcome<void> check_horizontal_axis(std::span<const double> v, std::string_view name) {
  const auto steps = coordinate_steps(v);
  if (steps.empty()) return {};
  const bool up = std::all_of(steps.begin(), steps.end(), [](double d) { return d > 0; });
  const bool down = std::all_of(steps.begin(), steps.end(), [](double d) { return d < 0; });
  if (!up && !down)
    return std::unexpected(
        refuse_frame_invalid("mapped " + std::string(name) + " coordinate is not strictly monotonic"));
  const double d0 = steps.front();
  for (const double d : steps) {
    // Each step is compared with the first one, so small differences cannot add up unnoticed along
    // the axis. For a step of 0.25 the tolerance is 2.5e-11 plus 1e-12, or 2.6e-11. The negated
    // form also refuses a NaN difference, which arises when steps overflow to infinity.
    if (!(std::fabs(d - d0) <= std::fabs(d0) * 1e-10 + 1e-12))
      return std::unexpected(refuse_frame_invalid("mapped " + std::string(name) +
                                                  " coordinate is not a regular axis; curvilinear export is not "
                                                  "enabled"));
  }
  return {};
}

}  // namespace

std::span<const std::string_view> wrf_required_field_names() { return kRequired; }
std::span<const std::string_view> wrf_policy_field_names() { return kPolicyFields; }

// Checks the header in two stages: required names first, then a policy for every optional field
// that is absent. Each stage lists all its missing names in one refusal. A header that is not an
// object counts as having no policies and no hybrid coordinate.
Outcome<void> canonical_field_names(const json::Value& header) {
  static const json::Value::Object kEmpty;
  const auto* h = header.as_object();
  const auto& o = h ? *h : kEmpty;
  const auto present = present_canonical_names(header);
  auto missing = absent_required_names(kRequiredAtmosphere, kRequiredSurface, present);
  // Pressure must be known one way or the other; the inserted name tells the reader that either
  // would do.
  if (!present.contains("air_pressure") && !header_is_hybrid(o)) missing.insert("air_pressure_or_hybrid_coordinate");
  if (!missing.empty())
    return std::unexpected(
        refuse_frame_invalid("source frame is incomplete for WRF initialization: " + joined(missing)));
  const auto p = o.find("initialization_policies");
  const auto* policies = p != o.end() ? p->second.as_object() : nullptr;
  std::set<std::string> policed;
  // Only the policy's name counts here; its value is not looked at.
  if (policies)
    for (const auto& [name, _] : *policies) policed.insert(name);
  static const std::vector<std::string> kPolicyNames(kPolicyFields.begin(), kPolicyFields.end());
  const auto unpoliced = texts_absent_from_both_sets(kPolicyNames, present, policed);
  if (!unpoliced.empty())
    return std::unexpected(
        refuse_frame_invalid("missing explicit initialization policy for absent fields: " + joined(unpoliced)));
  return {};
}

// Tests the coordinates before the fields, because the field checks compare against the coordinate
// lengths. The order within the coordinates matters as well: empty and non-finite vectors are
// refused first, so the later steps work on finite numbers.
Outcome<void> frame_axes(const DecodedCollection& collection, std::span<const MappedField* const> fields) {
  const std::pair<std::span<const double>, std::string_view> vectors[] = {
      {collection.latitude, "latitude"}, {collection.longitude, "longitude"}, {collection.vertical, "vertical"}};
  for (const auto& [v, name] : vectors)
    if (!vector_is_usable(v))
      return std::unexpected(
          refuse_frame_invalid("mapped " + std::string(name) + " coordinate must be finite non-empty 1-D"));
  // Empty vectors are already refused, so ruling out length 1 leaves at least two points each way.
  if (collection.latitude.size() == 1 || collection.longitude.size() == 1)
    return std::unexpected(refuse_frame_invalid("mapped horizontal grid must be at least 2x2"));
  if (auto r = check_horizontal_axis(collection.latitude, "latitude"); !r) return r;
  if (auto r = check_horizontal_axis(collection.longitude, "longitude"); !r) return r;
  for (const auto* f : fields) {
    std::optional<std::size_t> y, x, vertical;
    // Axis names and extents are paired by position; the shorter list sets the limit, so neither
    // is read past its end.
    const auto n = std::min(f->axes.size(), f->values.shape.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& a = f->axes[i];
      if (a == "y" && !y) y = f->values.shape[i];
      if (a == "x" && !x) x = f->values.shape[i];
      if (a == "vertical" && !vertical) vertical = f->values.shape[i];
    }
    // An empty optional is unequal to any length, so a field without a y or x axis is refused here
    // along with one of the wrong size.
    if (y != collection.latitude.size() || x != collection.longitude.size())
      return std::unexpected(refuse_frame_invalid(f->name + " does not share the source horizontal grid"));
    // The vertical axis is optional: a surface field passes without one, but a field that has one
    // must match the level count.
    if (vertical && *vertical != collection.vertical.size())
      return std::unexpected(refuse_frame_invalid(f->name + " does not share the vertical coordinate"));
  }
  return {};
}

Refusal refuse_frame_lacks_field(base::time::Instant valid_time, std::string_view name) {
  return refuse_frame_invalid("mapped frame at " + frame_message_time_text(valid_time) + " lacks " + std::string(name));
}

Refusal refuse_missing_soil_axis(std::string_view name) {
  return refuse_frame_invalid(std::string(name) + " has no soil axis");
}

Outcome<void> check_required_field_finite(const MappedField& field, const std::set<std::string>& required,
                                          base::time::Instant valid_time) {
  // The two soil fields are let through even with non-finite values, and so is any field not
  // required. The loop below refuses the rest at the first NaN or infinity.
  if (field.name == kSoilTemperature || field.name == kVolumetricSoilMoisture || !required.contains(field.name))
    return {};
  for (const double x : field.values.data)
    if (!std::isfinite(x))
      return std::unexpected(refuse_frame_invalid("required mapped field " + field.name + " is not finite at " +
                                                  frame_message_time_text(valid_time)));
  return {};
}

// The layer count is the extent at the soil axis: axes soil, y, x with shape 4, 100, 200 pass when
// 4 is declared and are refused for 9. An axis name without a matching extent is treated as no
// soil axis.
Outcome<void> check_soil_layer_extent(const MappedField& field, std::int64_t declared) {
  const auto axis = position_of_soil_axis(field.axes);
  if (!axis || *axis >= field.values.shape.size()) return std::unexpected(refuse_missing_soil_axis(field.name));
  const auto extent = field.values.shape[*axis];
  // An extent above INT64_MAX turns negative in the cast and could equal a negative declaration,
  // as 2 to the power 64 minus 1 would equal -1. The second test refuses that match.
  if (static_cast<std::int64_t>(extent) != declared || extent > static_cast<std::uint64_t>(INT64_MAX))
    return std::unexpected(refuse_frame_invalid(field.name + " has " + std::to_string(extent) +
                                                " layers, target declares " + std::to_string(declared)));
  return {};
}

}  // namespace mapped_engine
