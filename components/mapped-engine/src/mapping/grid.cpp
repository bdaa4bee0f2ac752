// The mapping's declared horizontal grid and vertical coordinate.
#include <cmath>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "base/num.hpp"
#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

// Reads the horizontal grid and the vertical coordinate out of a mapping document and refuses
// malformed declarations with a message naming the key. parse_mapping_grid gathers and checks the
// Lambert parameters through the two grid_parameter helpers, and projected_axis_coordinates turns
// such parameters into axes. The vertical readers all start from mapping_vertical_object, which
// returns a pointer into the document, so the document must outlive what they hand out by pointer
// or view.
Outcome<double> grid_parameter_number(const OrderedJson& parameters, std::string_view key) {
  const auto* v = json_object_get(parameters, key);
  const auto n = v ? json_number(*v) : std::nullopt;
  if (!n || !std::isfinite(*n))
    return std::unexpected(
        refuse_mapping_invalid("mapping.grid.parameters." + std::string(key) + " must be a finite number"));
  return *n;
}

Outcome<std::int64_t> grid_parameter_integer(const OrderedJson& parameters, std::string_view key) {
  const auto* v = json_object_get(parameters, key);
  const auto n = v ? json_whole_number(*v) : std::nullopt;
  if (!n)
    return std::unexpected(
        refuse_mapping_invalid("mapping.grid.parameters." + std::string(key) + " must be an integer"));
  return *n;
}

// A missing or null grid and the regular latitude-longitude family both give a default
// MappingGrid, and in the latter case the other grid keys are not looked at. Only a Lambert grid
// needs wind_basis and the full parameter set.
Outcome<MappingGrid> parse_mapping_grid(const MappingDocument& doc) {
  const auto* grid = json_object_get(doc.root, "grid");
  if (!grid || grid->is_null()) return MappingGrid{};
  const auto* family_v = grid->as_object() ? json_object_get(*grid, "family") : nullptr;
  const auto* family = family_v ? family_v->as_string() : nullptr;
  if (!family) return std::unexpected(refuse_mapping_invalid("mapping.grid.family must be a string"));
  if (*family == kRegularLatLon) return MappingGrid{};
  if (*family != kLambertConformal)
    return std::unexpected(refuse_mapping_invalid("unsupported mapping.grid.family " + base::debug_quote(*family) +
                                                  "; supported: " + std::string(kRegularLatLon) + ", " +
                                                  std::string(kLambertConformal)));
  const auto* wind_v = json_object_get(*grid, "wind_basis");
  const auto* wind = wind_v ? wind_v->as_string() : nullptr;
  // There is no default: a missing basis is refused just like an unknown one.
  // engine_computed_field_names later compares this text to decide whether the wind names count as
  // computed.
  if (!wind || (*wind != "earth_relative" && *wind != "grid_relative_with_rotation"))
    return std::unexpected(refuse_mapping_invalid(
        "a lambert_conformal grid must declare wind_basis 'earth_relative' or 'grid_relative_with_rotation'"));
  const auto* params = json_object_get(*grid, "parameters");
  if (!params || !params->as_object())
    return std::unexpected(refuse_mapping_invalid("mapping.grid.parameters must be an object"));

  LambertParameters p;
  struct NumberKey {
    std::string_view key;
    double* slot;
  };
  // Each key is paired with the address of its member in p, so one loop reads all seven. They are
  // read in this order, and the first bad one is the one reported.
  for (const NumberKey k : {NumberKey{"latin1", &p.latin1}, NumberKey{"latin2", &p.latin2}, NumberKey{"lov", &p.lov},
                            NumberKey{"lat1", &p.lat1}, NumberKey{"lon1", &p.lon1}, NumberKey{"dx_m", &p.dx_m},
                            NumberKey{"dy_m", &p.dy_m}}) {
    TESSOR_ASSIGN_OR_RETURN(auto v, grid_parameter_number(*params, k.key));
    *k.slot = v;
  }
  auto nx = grid_parameter_integer(*params, "nx");
  if (!nx) return std::unexpected(std::move(nx.error()));
  auto ny = grid_parameter_integer(*params, "ny");
  if (!ny) return std::unexpected(std::move(ny.error()));
  TESSOR_ASSIGN_OR_RETURN(auto radius, grid_parameter_number(*params, "earth_radius_m"));
  TESSOR_ASSIGN_OR_RETURN(auto shape, grid_parameter_integer(*params, "shape_of_earth"));
  p.nx = *nx;
  p.ny = *ny;
  p.earth_radius_m = radius;
  p.shape_of_earth = shape;

  // Both values are known to be finite here, so only zero and negative spacings are left to
  // refuse.
  if (p.dx_m <= 0 || p.dy_m <= 0)
    return std::unexpected(refuse_mapping_invalid("mapping.grid.parameters dx_m/dy_m must be positive"));
  // Both limits are accepted. The range also catches a radius given in kilometres: 6371 is far
  // below 6200000 and is refused.
  if (p.earth_radius_m < 6200000.0 || p.earth_radius_m > 6500000.0)
    return std::unexpected(
        refuse_mapping_invalid("mapping.grid.parameters.earth_radius_m must be a plausible Earth radius in metres"));
  // The counts' signs are not checked: a count below 1 gives an empty axis,
  // and the records' own grid then disagrees with the declaration.
  const double extent = std::max(static_cast<double>(p.nx) * p.dx_m, static_cast<double>(p.ny) * p.dy_m);
  // Axis values are metres divided by 100000, so 180 stands for 18,000 km. With nx 1799 and dx_m
  // 3000 the extent is 5397000 m, or 53.97. The last axis value is one step short of the extent,
  // so all coordinates stay below 180. The negated test also refuses an extent that is not a
  // number.
  if (!(extent / 100000.0 < 180.0)) {
    const double km = std::round(extent / 1000.0);
    return std::unexpected(
        refuse_mapping_invalid("declared projected grid spans " + base::num::display_float(km) +
                               " km; the projected-axis representation covers grids below 18,000 km"));
  }
  // Filled only after every check has passed, so a caller never receives a partly checked Lambert
  // grid.
  MappingGrid g;
  g.family = std::string(kLambertConformal);
  g.wind_basis = *wind;
  g.lambert = p;
  return g;
}

// Returns the y axis first and the x axis second, matching the order of latitude and longitude.
// The values are scaled distances from the first grid point and not real degrees: with a spacing
// of 3000 m, index 2 lies at 0.06.
std::pair<std::vector<double>, std::vector<double>> projected_axis_coordinates(const LambertParameters& p) {
  auto axis = [](std::int64_t n, double spacing) {
    std::vector<double> out;
    // Returning early also keeps a negative count from becoming a huge size in the reserve call.
    if (n < 1) return out;
    out.reserve(static_cast<std::size_t>(n));
    // Each value is computed from its index and not by adding up steps, so rounding errors do not
    // build up along the axis.
    for (std::int64_t i = 0; i < n; ++i) out.push_back(static_cast<double>(i) * spacing / 100000.0);
    return out;
  };
  return {axis(p.ny, p.dy_m), axis(p.nx, p.dx_m)};
}

// On success the pointer is never null and refers to an object inside doc.
Outcome<const OrderedJson*> mapping_vertical_object(const MappingDocument& doc) {
  const auto* coords = json_object_get(doc.root, "coordinates");
  if (!coords || !coords->as_object())
    return std::unexpected(refuse_mapping_invalid("mapping.coordinates must be an object"));
  const auto* vertical = json_object_get(*coords, "vertical");
  if (!vertical || !vertical->as_object())
    return std::unexpected(refuse_mapping_invalid("mapping.coordinates.vertical must be an object"));
  return vertical;
}

// The view refers to the string stored in doc, so copy it if it has to outlive the document.
Outcome<std::string_view> mapping_vertical_kind(const MappingDocument& doc) {
  TESSOR_ASSIGN_OR_RETURN(auto vertical, mapping_vertical_object(doc));
  const auto* k = json_object_get(*vertical, "kind");
  const auto* s = k ? k->as_string() : nullptr;
  if (!s) return std::unexpected(refuse_mapping_invalid("mapping.coordinates.vertical.kind must be a string"));
  return std::string_view(*s);
}

Outcome<double> vertical_level_value(const OrderedJson& element) {
  const auto n = json_number(element);
  if (!n) return std::unexpected(refuse_mapping_invalid("mapping.coordinates.vertical.levels must be numbers"));
  return *n;
}

Outcome<double> hybrid_coefficient_value(const OrderedJson& element, std::string_view key) {
  const auto n = json_number(element);
  if (!n)
    return std::unexpected(
        refuse_mapping_invalid("vertical." + std::string(key) + " must be a non-empty numeric list"));
  return *n;
}

// Missing levels, or a value that is not an array, give an empty list, while one element that is
// not a number refuses the whole list. The order of the document is kept, with no sorting or check
// for repeats.
Outcome<std::vector<double>> mapping_vertical_levels(const MappingDocument& doc) {
  TESSOR_ASSIGN_OR_RETURN(auto vertical, mapping_vertical_object(doc));
  std::vector<double> out;
  const auto* levels = json_object_get(*vertical, "levels");
  const auto* a = levels ? levels->as_array() : nullptr;
  if (!a) return out;
  out.reserve(a->size());
  for (const auto& e : *a) {
    TESSOR_ASSIGN_OR_RETURN(auto v, vertical_level_value(e));
    out.push_back(v);
  }
  return out;
}

// An empty optional means that neither coefficient list is declared, which is a valid mapping. A
// refusal means that only one is declared or that an element is not a number.
Outcome<std::optional<std::pair<std::vector<double>, std::vector<double>>>> mapping_vertical_hybrid_pair(
    const MappingDocument& doc) {
  TESSOR_ASSIGN_OR_RETURN(auto vertical, mapping_vertical_object(doc));
  // Keeps an undeclared key, returned as an empty optional, apart from a declared one, returned as
  // a vector. The check on the pair below relies on that difference.
  auto half = [&](std::string_view key) -> Outcome<std::optional<std::vector<double>>> {
    const auto* v = json_object_get_present(*vertical, key);
    if (!v) return std::optional<std::vector<double>>{};
    std::vector<double> out;
    if (const auto* a = v->as_array()) {
      out.reserve(a->size());
      for (const auto& e : *a) {
        TESSOR_ASSIGN_OR_RETURN(auto x, hybrid_coefficient_value(e, key));
        out.push_back(x);
      }
    }
    return std::optional<std::vector<double>>{std::move(out)};
  };
  TESSOR_ASSIGN_OR_RETURN(auto a, half("hybrid_a"));
  TESSOR_ASSIGN_OR_RETURN(auto b, half("hybrid_b"));
  using Pair = std::pair<std::vector<double>, std::vector<double>>;
  if (!a.has_value() && !b.has_value()) return std::optional<Pair>{};
  // After the line above at least one half is present, so this refuses exactly the case where the
  // other is missing. Past it both optionals hold a value and can be dereferenced.
  if (a.has_value() != b.has_value())
    return std::unexpected(refuse_mapping_invalid(
        "vertical.hybrid_a and vertical.hybrid_b must be declared together; one half of a coefficient pair prices "
        "no pressure"));
  return std::optional<Pair>{Pair{std::move(*a), std::move(*b)}};
}

}  // namespace mapped_engine
