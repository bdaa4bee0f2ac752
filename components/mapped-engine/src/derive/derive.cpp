// Derivation records, their dependencies, the dispatch of the operations and
// the finishing steps every derived result passes.
#include "mapped_engine/derive/derive.hpp"
#include "base/result.hpp"

#include "derive/ops.hpp"
#include "mapped_engine/common/kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace mapped_engine {

namespace {

// The keys are entries of the derivation whose string values name the dependency fields; they are
// not field names themselves. For wind_speed, "u" might point to a field called u10.
struct Operation {
  std::string_view name;
  std::vector<std::string_view> keys;
};

// A name added here also needs a branch in compute_derived_field, which does not consult this
// table. The pressure operation lists no keys because its one possible dependency comes from the
// vertical declaration and is added in derivation_dependency_names.
const std::array<Operation, 10>& operations() {
  static const std::array<Operation, 10> table = {{
      {"copy", {"source"}},
      {"wind_speed", {"u", "v"}},
      {"geopotential_height", {"geopotential"}},
      {"geopotential_height_hydrostatic", {"temperature", "specific_humidity", "surface_geopotential_height"}},
      {"pressure_from_vertical_coordinate", {}},
      {"relative_humidity_from_dewpoint", {"dewpoint", "temperature"}},
      {"specific_humidity_from_rh", {"temperature", "pressure", "relative_humidity"}},
      {"specific_humidity_from_dewpoint", {"temperature", "pressure", "dewpoint"}},
      {"soil_surface_node_from_shallowest", {"source"}},
      {"volumetric_soil_moisture_from_layer_mass", {"layer_mass"}},
  }};
  return table;
}

// The result points into the static table and stays valid for the life of the program; null means
// the operation is unknown.
const Operation* find_operation(std::string_view name) {
  for (const auto& op : operations())
    if (op.name == name) return &op;
  return nullptr;
}

// The view refers to the string inside the derivation, so the derivation must outlive it. A
// derivation that is not an object is refused like one without the key.
Outcome<std::string_view> operation_text(const OrderedJson& derivation, std::string_view field_name) {
  const auto* v = derivation.as_object() ? json_object_get(derivation, "operation") : nullptr;
  const auto* s = v ? v->as_string() : nullptr;
  if (!s)
    return std::unexpected(refuse_mapping_invalid("derivation for " + std::string(field_name) + " has no operation"));
  return std::string_view(*s);
}

Refusal refuse_unsupported(std::string_view op) {
  return refuse_mapping_invalid("unsupported derivation operation '" + std::string(op) + "'");
}

// A missing kind, or one that is not a string, counts as not hybrid.
bool vertical_is_hybrid(const OrderedJson& vertical) {
  const auto* k = json_object_get(vertical, "kind");
  return k && k->as_string() && *k->as_string() == "hybrid_sigma_pressure";
}

using derive_ops::OperationOutcome;
using derive_ops::Produced;

// Values, axes and references are copied, because the field set still owns the source field.
OperationOutcome derive_copy(const OrderedJson& d, const DerivationFieldSet& fields) {
  const auto* f = lookup_dependency_field(d, "source", fields);
  // An empty optional is a successful outcome that says the dependency is not available;
  // compute_derived_field passes it on as "no result" and not as a refusal.
  if (!f) return std::optional<Produced>{};
  return std::optional<Produced>{Produced{f->values, f->axes, f->source_references}};
}

OperationOutcome derive_wind_speed(const OrderedJson& d, const DerivationFieldSet& fields, std::string_view name) {
  const auto* u = lookup_dependency_field(d, "u", fields);
  const auto* v = lookup_dependency_field(d, "v", fields);
  if (!u || !v) return std::optional<Produced>{};
  // The components are combined element by element, so both the axis names and the lengths must
  // match before the kernel runs.
  if (u->axes != v->axes || u->values.shape != v->values.shape)
    return std::unexpected(refuse_frame_invalid(std::string(name) + " wind derivation dependencies disagree"));
  Produced p;
  p.values.shape = u->values.shape;
  p.values.data = wind_speed_values(u->values.data, v->values.data);
  p.axes = u->axes;
  p.source_references = u->source_references;
  // References of u come before those of v. Duplicates may arise when both stem from the same
  // source; first_occurrences drops them in the finishing steps.
  p.source_references.insert(p.source_references.end(), v->source_references.begin(), v->source_references.end());
  return std::optional<Produced>{std::move(p)};
}

OperationOutcome derive_geopotential_height(const OrderedJson& d, const DerivationFieldSet& fields,
                                            std::string_view name) {
  const auto* phi = lookup_dependency_field(d, "geopotential", fields);
  if (!phi) return std::optional<Produced>{};
  // Gravity is read after the dependency lookup, so a missing geopotential gives "no result" even
  // if the declared gravity is invalid.
  TESSOR_ASSIGN_OR_RETURN(auto gravity, derive_ops::derivation_gravity(d, name));
  const double g = gravity;
  Produced p;
  p.values.shape = phi->values.shape;
  p.values.data = divide_values_by(phi->values.data, g);
  p.axes = phi->axes;
  p.source_references = phi->source_references;
  return std::optional<Produced>{std::move(p)};
}

// Keeps the order of first appearance, which sorting would lose: a, b, a becomes a, b. The
// comparison runs before the move, so no moved-from string is compared. The search is quadratic,
// which suits short reference lists.
std::vector<std::string> first_occurrences(std::vector<std::string> refs) {
  std::vector<std::string> out;
  for (auto& r : refs)
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(std::move(r));
  return out;
}

}  // namespace

Outcome<double> derive_ops::derivation_gravity(const OrderedJson& derivation, std::string_view name) {
  const auto* gv = json_object_get_present(derivation, "gravity_m_s2");
  // The default applies when the key is missing or null and also when json_number yields no number
  // for it.
  const double g = (gv ? json_number(*gv) : std::nullopt).value_or(9.80665);
  // Callers divide by the result, so zero must not get through. Negative values, NaN and infinity
  // are refused as well.
  if (!std::isfinite(g) || !(g > 0))
    return std::unexpected(refuse_mapping_invalid(std::string(name) + " declares invalid gravity"));
  return g;
}

// There are three outcomes: a refusal for an absent or unknown operation or a missing surface
// pressure name, none when a dependency key has no string value, and otherwise a sorted list
// without duplicates.
Outcome<std::optional<std::vector<std::string>>> derivation_dependency_names(const OrderedJson& derivation,
                                                                             const OrderedJson& vertical,
                                                                             std::string_view field_name) {
  TESSOR_ASSIGN_OR_RETURN(auto op_name, operation_text(derivation, field_name));
  const auto* op = find_operation(op_name);
  if (!op) return std::unexpected(refuse_unsupported(op_name));
  std::vector<std::string> names;
  for (const auto key : op->keys) {
    const auto* v = json_object_get(derivation, key);
    const auto* s = v ? v->as_string() : nullptr;
    // One missing key gives none for the whole derivation, not a partial list that would look
    // complete to the caller.
    if (!s) return std::optional<std::vector<std::string>>{};
    names.push_back(*s);
  }
  // Hydrostatic height needs the surface pressure whatever the vertical kind is, while the
  // pressure operation needs it for a hybrid coordinate alone. The name comes from the vertical
  // declaration, so it cannot be listed among the table's keys.
  if (op->name == "geopotential_height_hydrostatic" ||
      (op->name == "pressure_from_vertical_coordinate" && vertical_is_hybrid(vertical))) {
    const auto* v = json_object_get(vertical, "surface_pressure_field");
    const auto* s = v ? v->as_string() : nullptr;
    if (!s)
      return std::unexpected(refuse_mapping_invalid(std::string(field_name) +
                                                    " requires vertical.surface_pressure_field on a "
                                                    "hybrid_sigma_pressure coordinate"));
    names.push_back(*s);
  }
  // std::unique removes adjacent repeats only, so the sort has to come first. Names t, q, zs, ps
  // become ps, q, t, zs, and a wind whose u and v name the same field yields one entry.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return std::optional<std::vector<std::string>>{std::move(names)};
}

// Null means either that the key has no string value or that the named field is not in the set;
// the operations treat both as an unavailable dependency. The returned field is still owned by
// whoever filled the set.
const MappedField* lookup_dependency_field(const OrderedJson& derivation, std::string_view key,
                                           const DerivationFieldSet& fields) {
  const auto* v = json_object_get(derivation, key);
  const auto* s = v ? v->as_string() : nullptr;
  if (!s) return nullptr;
  const auto it = fields.find(*s);
  return it != fields.end() ? it->second : nullptr;
}

// The operation works on the source axes; its result is then checked against them, converted in
// units and reordered to the target axes. An empty optional means a dependency was not available.
Outcome<std::optional<DerivedArray>> compute_derived_field(const OrderedJson& derivation,
                                                           const DerivationFieldSet& fields,
                                                           const AssembledSource& collection, const MappingField& entry,
                                                           std::string_view field_name, const OrderedJson& vertical) {
  TESSOR_ASSIGN_OR_RETURN(auto op_name, operation_text(derivation, field_name));
  TESSOR_ASSIGN_OR_RETURN(auto source_axes, field_axis_names(entry, "source_axes"));
  TESSOR_ASSIGN_OR_RETURN(auto target_axes, field_axis_names(entry, "target_axes"));
  const auto& op = op_name;
  OperationOutcome produced = std::optional<Produced>{};
  // The input bundle is declared inside this chain, and its scope reaches all later branches. It
  // holds references and views, so it must not outlive this call.
  if (op == "copy")
    produced = derive_copy(derivation, fields);
  else if (op == "wind_speed")
    produced = derive_wind_speed(derivation, fields, field_name);
  else if (op == "geopotential_height")
    produced = derive_geopotential_height(derivation, fields, field_name);
  else if (const derive_ops::OperationInput in{derivation, fields, collection, source_axes, vertical, field_name};
           op == "pressure_from_vertical_coordinate")
    produced = derive_ops::pressure_from_vertical_coordinate(in);
  else if (op == "geopotential_height_hydrostatic")
    produced = derive_ops::geopotential_height_hydrostatic(in);
  else if (op == "relative_humidity_from_dewpoint")
    produced = derive_ops::relative_humidity_from_dewpoint(in);
  else if (op == "specific_humidity_from_rh")
    produced = derive_ops::specific_humidity_from_rh(in);
  else if (op == "specific_humidity_from_dewpoint")
    produced = derive_ops::specific_humidity_from_dewpoint(in);
  else if (op == "soil_surface_node_from_shallowest")
    produced = derive_ops::soil_surface_node_from_shallowest(in);
  else if (op == "volumetric_soil_moisture_from_layer_mass")
    produced = derive_ops::volumetric_soil_moisture_from_layer_mass(in);
  else
    return std::unexpected(refuse_unsupported(op));
  // The outcome has two layers that must be opened in this order: first the refusal, then the
  // empty optional.
  if (!produced) return std::unexpected(std::move(produced.error()));
  if (!*produced) return std::optional<DerivedArray>{};
  auto& p = **produced;
  // This must precede the axis mapping, which takes source_axes as the description of the data. An
  // operation that returned another order would otherwise have its values relabelled.
  if (p.axes != source_axes)
    return std::unexpected(refuse_frame_invalid("derived " + std::string(field_name) + " produced axes " +
                                                quoted_name_list(p.axes) + ", expected " +
                                                quoted_name_list(source_axes)));
  // Only the values are moved out of p here; its references are still needed for the result below.
  auto converted =
      apply_unit_conversion(std::move(p.values), field_units_scale(entry), field_units_offset(entry), field_name);
  if (!converted) return std::unexpected(std::move(converted.error()));
  TESSOR_ASSIGN_OR_RETURN(auto ordered,
                          map_source_axes_to_target(std::move(*converted), source_axes, target_axes, field_name));
  // target_axes can be moved now because the axis mapping above was its last reader.
  return std::optional<DerivedArray>{
      DerivedArray{std::move(target_axes), std::move(ordered), first_occurrences(std::move(p.source_references))}};
}

// Verifies that a field's stated missing count agrees with its data, where NaN marks a missing
// value. Just the rank is compared with the axes; the lengths along them are not examined.
Outcome<void> check_field_missing_count(std::string_view name, std::span<const std::string> axes,
                                        const FieldArray& values, std::uint64_t missing_count) {
  if (values.shape.size() != axes.size())
    return std::unexpected(refuse_frame_invalid(std::string(name) + " rank " + std::to_string(values.shape.size()) +
                                                " differs from axes " + quoted_name_list({axes.begin(), axes.end()})));
  std::uint64_t nan = 0;
  // Infinity is refused at once, since it is neither a value nor a missing marker. For the data 1,
  // NaN, 3 the count is 1, so a stated count of 0 or 2 is refused below.
  for (const double x : values.data) {
    if (std::isinf(x)) return std::unexpected(refuse_frame_invalid(std::string(name) + " contains infinity"));
    nan += std::isnan(x) ? 1 : 0;
  }
  if (nan != missing_count)
    return std::unexpected(refuse_frame_invalid(std::string(name) + " missing count does not match its data"));
  return {};
}

// Takes the field by value and hands the same field back unchanged when the check passes, so a
// caller can chain it.
Outcome<MappedField> check_derived_field(MappedField field) {
  TESSOR_TRY(check_field_missing_count(field.name, field.axes, field.values, field.missing_count));
  return field;
}

}  // namespace mapped_engine
