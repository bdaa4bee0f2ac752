// The canonical source frame of one valid time: grid, vertical coordinates,
// source identity and cycle, initialization policies and field descriptors.
#include <algorithm>
#include <cmath>

#include "mapped_engine/frames/frames.hpp"
#include "base/result.hpp"
#include "mapped_engine/common/pool.hpp"
#include "mapped_engine/assemble/record_sets.hpp"

namespace mapped_engine {

namespace {

// JSON has no NaN or infinity, so such values become null. The list keeps its length, and each
// entry still lines up with its level.
json::Value number_list(std::span<const double> values) {
  json::Value::Array a;
  a.reserve(values.size());
  for (const double x : values) a.emplace_back(std::isfinite(x) ? json::Value(x) : json::Value(nullptr));
  return a;
}

json::Value finite_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

// Turns the mapping's vertical kind into the coordinate name written to the frame; a kind without
// its own case passes through unchanged, and a missing one gives an empty text. The name "hybrid"
// matters beyond display: header_is_hybrid looks for it when a frame has no air_pressure field.
std::string coordinate_of_kind(const OrderedJson& vertical) {
  const auto* k = json_object_get(vertical, "kind");
  const auto* s = k ? k->as_string() : nullptr;
  if (!s) return "";
  if (*s == "embedded_levels") return "model_level";
  if (*s == "hybrid_sigma_pressure") return "hybrid";
  return *s;
}

// Levels and coefficients come from the decoded collection, while direction and units come from
// the mapping. Without a text value there, direction falls back to down and units to an empty
// text. level_count counts the level values, not the coefficients.
json::Value atmosphere_record(const OrderedJson& vertical, const DecodedCollection& c) {
  const auto* p = json_object_get(vertical, "positive");
  const auto* u = json_object_get(vertical, "units");
  json::Value::Object o;
  o.emplace("a_coefficients", number_list(c.hybrid_a));
  o.emplace("b_coefficients", number_list(c.hybrid_b));
  o.emplace("coordinate", coordinate_of_kind(vertical));
  o.emplace("level_count", static_cast<std::uint64_t>(c.vertical.size()));
  o.emplace("level_values", number_list(c.vertical));
  o.emplace("positive", p && p->as_string() ? *p->as_string() : std::string("down"));
  o.emplace("units", u && u->as_string() ? *u->as_string() : std::string());
  return o;
}

// A Lambert grid is described from the mapping's parameters, any other grid as regular latitude
// and longitude from the decoded coordinates. In both cases the outer nx and ny are the lengths of
// the decoded coordinate vectors, apart from the nx and ny inside the Lambert parameters.
json::Value grid_record(const MappingGrid& grid, const DecodedCollection& c) {
  json::Value::Object o;
  json::Value::Object parameters;
  if (grid.lambert) {
    const auto& p = *grid.lambert;
    parameters.emplace("axis_unit_m", 100000.0);
    parameters.emplace("dx_m", finite_or_null(p.dx_m));
    parameters.emplace("dy_m", finite_or_null(p.dy_m));
    parameters.emplace("earth_radius_m", finite_or_null(p.earth_radius_m));
    parameters.emplace("lat1", finite_or_null(p.lat1));
    parameters.emplace("latin1", finite_or_null(p.latin1));
    parameters.emplace("latin2", finite_or_null(p.latin2));
    parameters.emplace("lon1", finite_or_null(p.lon1));
    parameters.emplace("lov", finite_or_null(p.lov));
    parameters.emplace("nx", p.nx);
    parameters.emplace("ny", p.ny);
    parameters.emplace("shape_of_earth", p.shape_of_earth);
    // The basis the mapping states for the source winds is kept here among the parameters; the
    // record's own wind_basis below is earth_relative for both kinds of grid.
    parameters.emplace("source_wind_basis", grid.wind_basis);
    o.emplace("earth_shape", "grib_shape_of_earth:" + std::to_string(p.shape_of_earth));
    o.emplace("projection", std::string(kLambertConformal));
    o.emplace("scan_order", "+x,+y");
  } else {
    // Both vectors must be non-empty, since front() and back() on an empty container are
    // undefined. frame_axes refuses empty coordinates, so it has to pass before a frame is built.
    const double lat0 = c.latitude.front(), lat1 = c.latitude.back();
    const double lon0 = c.longitude.front(), lon1 = c.longitude.back();
    parameters.emplace("latitude_first", finite_or_null(lat0));
    parameters.emplace("latitude_last", finite_or_null(lat1));
    parameters.emplace("longitude_first", finite_or_null(lon0));
    parameters.emplace("longitude_last", finite_or_null(lon1));
    o.emplace("earth_shape", "source_metadata_bound");
    o.emplace("projection", std::string(kRegularLatLon));
    // Compares only the end points: longitudes from 0 to 359 with latitudes from 50 to 20 give
    // "+x,-y". The signs hold for the whole axis because frame_axes demands strictly monotonic
    // coordinates.
    o.emplace("scan_order", std::string(lon1 > lon0 ? "+x" : "-x") + "," + (lat1 > lat0 ? "+y" : "-y"));
  }
  o.emplace("nx", static_cast<std::uint64_t>(c.longitude.size()));
  o.emplace("ny", static_cast<std::uint64_t>(c.latitude.size()));
  o.emplace("parameters", std::move(parameters));
  o.emplace("wind_basis", "earth_relative");
  return o;
}

}  // namespace

// Describes a value at one instant. The interval and reset entries are written as null instead of
// being left out, so the record has the same seven keys each time.
json::Value frame_time_record(base::time::Instant valid_time, base::time::Instant reference_time) {
  json::Value::Object o;
  o.emplace("accumulation_reset", nullptr);
  o.emplace("interval_end", nullptr);
  o.emplace("interval_start", nullptr);
  o.emplace("lead_seconds", whole_seconds_between(reference_time, valid_time));
  o.emplace("reference_time", frame_time_text(reference_time));
  o.emplace("statistic", "instantaneous");
  o.emplace("valid_time", frame_time_text(valid_time));
  return o;
}

// Soil layers are known here only by number, hence the unit "index" and the empty list of level
// values: four layers give level_count 4 and no depths.
json::Value soil_coordinate_record(std::uint64_t level_count) {
  json::Value::Object o;
  o.emplace("a_coefficients", json::Value::Array{});
  o.emplace("b_coefficients", json::Value::Array{});
  o.emplace("coordinate", "soil_depth");
  o.emplace("level_count", level_count);
  o.emplace("level_values", json::Value::Array{});
  o.emplace("positive", "down");
  o.emplace("units", "index");
  return o;
}

// Builds the frame header as JSON; field values enter only through the digests in their
// descriptors. It does not check axes or required names itself: those rules are in frame_axes and
// canonical_field_names. A mapping section that cannot be read ends the build with that refusal.
Outcome<json::Value> build_canonical_frame(const MappingDocument& mapping, base::time::Instant valid_time,
                                           base::time::Instant reference_time, const DecodedCollection& collection,
                                           std::span<const FrameField> fields) {
  TESSOR_ASSIGN_OR_RETURN(auto vertical, mapping_vertical_object(mapping));
  json::Value::Object coordinates;
  coordinates.emplace("atmosphere", atmosphere_record(*vertical, collection));
  // The first field with a soil axis supplies the layer count, and the search stops there. Axes
  // soil, y, x with shape 4, 100, 200 give 4. Without such a field the frame has no "soil" entry
  // at all. Whether other soil fields agree is not compared here; check_soil_layer_extent tests
  // one field against the declared count.
  for (const auto& f : fields) {
    const auto& axes = f.field.axes;
    const auto at = std::find(axes.begin(), axes.end(), "soil");
    if (at == axes.end()) continue;
    const auto axis = static_cast<std::size_t>(at - axes.begin());
    // The checked at() throws when a field names more axes than its shape has extents, where plain
    // indexing would read past the end.
    coordinates.emplace("soil", soil_coordinate_record(f.field.values.shape.at(axis)));
    break;
  }
  const auto time = frame_time_record(valid_time, reference_time);
  // Hashing the arrays is the heavy part, so it is spread over the engine's pool. Each task reads
  // just its own field and the shared constant time record, so tasks need no locking among
  // themselves.
  auto descriptors = engine_pool_map<json::Value>(
      fields.size(), [&](std::size_t i) { return digest_canonical_field(fields[i], time); });
  TESSOR_ASSIGN_OR_RETURN(auto grid, parse_mapping_grid(mapping));
  TESSOR_ASSIGN_OR_RETURN(auto target, mapping_target_section(mapping));
  // A target without policies still yields an empty object, so the key is present in the frame.
  // canonical_field_names then finds no policy for the optional fields that are absent.
  json::Value policies = json::Value::Object{};
  if (const auto* p = json_object_get_present(*target, "initialization_policies")) policies = ordered_json_to_value(*p);
  TESSOR_ASSIGN_OR_RETURN(auto name, mapping_required_string(mapping, "name"));
  json::Value::Object frame;
  // The descriptors are moved, not copied, into the frame and must not be used after this.
  frame.emplace("fields", json::Value::Array(std::make_move_iterator(descriptors.begin()),
                                             std::make_move_iterator(descriptors.end())));
  frame.emplace("grid", grid_record(grid, collection));
  frame.emplace("initialization_policies", std::move(policies));
  frame.emplace("schema", std::string(kCanonicalFrameSchema));
  frame.emplace("source_cycle", frame_time_text(reference_time));
  frame.emplace("source_id", std::string(name));
  frame.emplace("vertical_coordinates", std::move(coordinates));
  return json::Value(std::move(frame));
}

}  // namespace mapped_engine
