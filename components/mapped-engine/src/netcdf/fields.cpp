// The mapped fields of one NetCDF file, at each of its valid times.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>

#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/common/kernels.hpp"
#include "base/result.hpp"
#include "mapped_engine/netcdf/decode.hpp"
#include "mapped_engine/netcdf/field_slabs.hpp"
#include "mapped_engine/netcdf/selectors.hpp"

namespace mapped_engine {

namespace {

// The layer value text of keys: none for null or absent.
std::optional<std::string> layer_value_text(const OrderedJson& selector) {
  // A value that is neither integer nor float still yields a text, which keeps its key apart from
  // that of a selector with no layer value at all.
  const auto* v = json_object_get_present(selector, "layer_value");
  if (!v) return std::nullopt;
  if (const auto* i = v->as_integer()) return std::to_string(*i);
  if (const auto* f = v->as_float()) return repr_float(*f);
  return std::string();
}

std::optional<std::string> layer_dimension_text(const OrderedJson& selector) {
  const auto* v = json_object_get(selector, "layer_dimension");
  return v && v->as_string() ? std::optional<std::string>(*v->as_string()) : std::nullopt;
}

// Whether the positions name every index of an axis of that length in order.
bool is_whole_axis(std::span<const std::uint64_t> positions, std::uint64_t length) {
  // Order counts as well as coverage: for length 3, {0, 1, 2} passes while {0, 2, 1} and {0, 1}
  // fail. A pass lets the caller skip take_along_axis, which would only copy the array unchanged.
  if (positions.size() != length) return false;
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (positions[i] != i) return false;
  return true;
}

// The variables a field takes from the file (steps up to the units check):
// nothing when the file has none of them.
Outcome<std::optional<FieldSelection>> select_field(const MappingDocument& mapping, const std::string& name,
                                                    const NetcdfFileCoordinates& file,
                                                    std::map<std::string, std::string>& aliases) {
  using Selected = std::optional<FieldSelection>;
  auto field = mapping_field_object(mapping, name);
  if (!field) return std::unexpected(std::move(field.error()));
  // An empty selection is no error; the caller moves on to the next field.
  if (field_derivation(*field)) return Selected{};
  const auto stack_axis = field_selector_stack_axis(*field);
  const auto selectors = field_selectors(*field);
  // The layer is part of the key, so two selectors may take different layers of one variable, as a
  // stacked soil field stored in a single variable does.
  std::set<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>> seen;
  std::vector<FieldMatch> matches;
  std::size_t unmatched = 0;
  for (const auto* selector : selectors) {
    const auto candidates = find_selector_candidates(file.variables, *selector);
    if (candidates.size() > 1)
      return std::unexpected(refuse_frame_invalid(name + " selector resolves multiple NetCDF variables"));
    // A miss is only counted here, because whether it matters depends on stacking, which is judged
    // after the loop.
    if (candidates.empty()) {
      ++unmatched;
      continue;
    }
    const auto* v = candidates.front().variable;
    auto key = std::tuple{v->name, layer_dimension_text(*selector), layer_value_text(*selector)};
    // In a stack, a repeat would fill two layers with the same data, so it is refused. Without a
    // stack it is another way to name the same variable and is dropped, which keeps the
    // single-match rule below from firing.
    if (seen.contains(key)) {
      if (stack_axis)
        return std::unexpected(
            refuse_frame_invalid(name + " stacked selectors resolve duplicate variable '" + v->name + "'"));
      continue;
    }
    seen.insert(std::move(key));
    matches.push_back({v, selector});
  }
  // This must come before the split check: a file with none of a stack's members is passed over,
  // whereas one with 3 of 4 is refused, since layers are never joined across files.
  if (matches.empty()) return Selected{};
  if (stack_axis && unmatched != 0)
    return std::unexpected(refuse_frame_invalid(
        name + " stacked selector inventory is split across files: " + std::to_string(matches.size()) + " of " +
        std::to_string(selectors.size()) + " members resolve in " + file.path));
  if (!stack_axis && matches.size() > 1)
    return std::unexpected(refuse_frame_invalid(
        name +
        " resolves multiple NetCDF variables; sk-duv.mapping.v1 does not yet declare how alternatives "
        "become one field"));
  for (const auto& m : matches) {
    std::string key = m.variable->name;
    const auto* lv = json_object_get_present(*m.selector, "layer_value");
    const auto dim = layer_dimension_text(*m.selector);
    // Only a selector with both a dimension and a value claims a single layer, as in "T[z=2]";
    // otherwise the claim is on the plain variable name. Two fields may thus use separate layers
    // of one variable.
    if (lv && dim) key += "[" + *dim + "=" + layer_value_text(*m.selector).value_or("") + "]";
    // An existing entry is left as it is by emplace, so the iterator then gives the field that
    // claimed the variable first. A field meeting its own earlier claim passes.
    const auto [it, fresh] = aliases.emplace(key, name);
    if (!fresh && it->second != name)
      return std::unexpected(refuse_frame_invalid("NetCDF variable " + repr_string(key) + " directly provides both " +
                                                  repr_string(it->second) + " and " + repr_string(name) +
                                                  "; derive aliases explicitly"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto source_axes, field_axis_names(*field, "source_axes"));
  std::vector<std::string> working;
  // These are the axes of one variable before stacking: source axes time, soil, y, x with soil as
  // the stack axis leave time, y, x.
  for (const auto& a : source_axes)
    if (!stack_axis || a != *stack_axis) working.push_back(a);
  if (has_vertical_axis(working) && !file.vertical)
    return std::unexpected(refuse_frame_invalid(name + " declares a vertical axis, and " + file.path +
                                                " has no readable vertical coordinate: " + file.vertical_reason));
  const auto* units = json_object_get(*field->object, "units");
  const auto* source_units = units ? json_object_get(*units, "source") : nullptr;
  if (!source_units || !source_units->as_string()) return std::unexpected(refuse_units_source_not_text(name));
  FieldSelection out;
  out.name = name;
  out.field = *field;
  out.stack_axis = stack_axis;
  out.matches = std::move(matches);
  out.source_axes = std::move(source_axes);
  out.working = std::move(working);
  return Selected{std::move(out)};
}

}  // namespace

// Fields are selected twice: once to gather a batch for the time-slab reader, then again in
// mapping order to produce results and refusals. A field whose slabs are not available is read
// whole, and both routes join at unit conversion.
Outcome<void> extract_netcdf_fields(const MappingDocument& mapping, const NetcdfFileCoordinates& file,
                                    std::optional<std::int64_t> soil_layer_count, AssembledSource& out,
                                    std::set<std::string>& provided) {
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  // Look ahead: the fields that select variables, up to the first that
  // would refuse, have their time slabs read side by side in one batch.
  // The fields are then taken in order as before, so refusals keep their
  // order and any field the batch could not read takes the whole path.
  std::vector<FieldSelection> ahead;
  {
    // The trial map keeps the look-ahead's claims out of the second pass, which starts from an
    // empty map and finds alias conflicts by itself.
    std::map<std::string, std::string> trial;
    for (const auto& name : names) {
      auto selected = select_field(mapping, name, file, trial);
      // The error is dropped on purpose: the second pass meets it again at the same field, after
      // the fields before it have been handled. Reading slabs for later fields would be wasted
      // work.
      if (!selected) break;
      if (*selected) ahead.push_back(std::move(**selected));
    }
  }
  auto batch = read_fields_time_slabs(file, ahead, soil_layer_count);
  std::map<std::string, std::optional<FieldTimeSlabs>> prefetched;
  // The batch has one entry per selection, in the same order, and an entry may be empty. An empty
  // entry and a name not found here both lead to the whole read below.
  for (std::size_t i = 0; i < ahead.size(); ++i) prefetched.emplace(ahead[i].name, std::move(batch[i]));
  std::map<std::string, std::string> aliases;
  for (const auto& name : names) {
    TESSOR_ASSIGN_OR_RETURN(auto selected, select_field(mapping, name, file, aliases));
    if (!selected) continue;
    const MappingField* field = &selected->field;
    const auto stack_axis = selected->stack_axis;
    const auto& matches = selected->matches;
    const auto& source_axes = selected->source_axes;
    const auto& working = selected->working;
    const auto* units = json_object_get(*field->object, "units");
    // Both dereferences rely on select_field, which has already refused a field whose source units
    // are absent or not text.
    const std::string& want_units = *json_object_get(*units, "source")->as_string();
    // Fields read by time slabs never hold a variable whole; any other
    // field, and every refusal, takes the whole variables.
    std::optional<FieldTimeSlabs> slabs;
    if (const auto it = prefetched.find(name); it != prefetched.end()) slabs = std::move(it->second);
    FieldArray whole;
    if (!slabs) {
      std::vector<FieldArray> arrays;
      std::optional<std::vector<std::string>> first_dimensions;
      for (const auto& m : matches) {
        const auto have = variable_text_attribute(*m.variable, "units");
        if (!have || *have != want_units)
          return std::unexpected(refuse_mapping_invalid(name + " source units " + repr_optional_text(have) +
                                                        " differ from mapping " + repr_string(want_units)));
        TESSOR_ASSIGN_OR_RETURN(auto layer, resolve_layer_index(file.variables, *m.variable, *m.selector, name));
        std::vector<std::string> dims = m.variable->dimensions;
        TESSOR_ASSIGN_OR_RETURN(auto read, read_variable_values_unmasked(*m.variable));
        auto [shape, values] = std::move(read);
        // The layer's axis is numbered among the variable's own dimensions, so this cut must come
        // before any other change of shape. With dimensions time, depth, y, x and layer (1, 2),
        // index 2 of depth is taken and time, y, x remain. The names are erased along with the
        // shape because later steps match them by position.
        if (layer) {
          if ((layer)->first >= shape.size() || (layer)->second >= shape[(layer)->first])
            return std::unexpected(refuse_array_shape(name, "the layer lies outside the variable's shape"));
          auto cut = flat_index_axis(shape, values, (layer)->first, (layer)->second);
          shape = std::move(cut.first);
          values = std::move(cut.second);
          if ((layer)->first < dims.size()) dims.erase(dims.begin() + static_cast<std::ptrdiff_t>((layer)->first));
        }
        if (file.level_positions) {
          // The axis is found by name in the reduced list, so a variable without the vertical
          // dimension passes through unchanged. Positions {2, 0} on shape 1, 3, 4 give shape 1, 2,
          // 4 in declared order.
          const auto at = std::find(dims.begin(), dims.end(), file.vertical_dimension);
          if (at != dims.end()) {
            const auto axis = static_cast<std::size_t>(at - dims.begin());
            if (axis < shape.size()) {
              for (const auto p : *file.level_positions)
                if (p >= shape[axis]) return std::unexpected(refuse_array_shape(name, "a declared level lies outside"));
              if (!is_whole_axis(*file.level_positions, shape[axis])) {
                auto taken = take_along_axis(shape, values, axis, *file.level_positions);
                shape = std::move(taken.first);
                values = std::move(taken.second);
              }
            }
          }
        }
        TESSOR_ASSIGN_OR_RETURN(auto kind, field_missing_kind(*field));
        const auto bad = non_finite_flags(values);
        const bool any_bad = std::find(bad.begin(), bad.end(), true) != bad.end();
        if (kind == "reject" && any_bad)
          return std::unexpected(refuse_frame_invalid(name + " contains missing/non-finite source values"));
        if (any_bad) {
          // Infinities as well as NaN values are replaced. A kind other than "reject" or "value"
          // keeps this NaN, so such points are counted as missing at the end; a declared value is
          // not counted, unless it is itself NaN.
          double replacement = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
          if (kind == "value") {
            TESSOR_ASSIGN_OR_RETURN(auto v, field_missing_value(*field));
            replacement = v;
          }
          for (std::size_t i = 0; i < values.size(); ++i)
            if (bad[i]) values[i] = replacement;
        }
        // The role check below uses a position in working as an index into dims, so the lengths
        // have to agree first.
        if (working.size() != dims.size())
          return std::unexpected(
              refuse_frame_invalid(name + " source_axes rank differs from NetCDF variable " + m.variable->name));
        for (const auto& [role, dimension] : axis_roles(file)) {
          const auto at = std::find(working.begin(), working.end(), role);
          if (at == working.end()) continue;
          if (!dimension)
            return std::unexpected(
                refuse_frame_invalid(name + " has a " + role + " axis without a " + role + " coordinate"));
          // Axes are paired by position: a role at position 1 of working must have its
          // coordinate's dimension at dims[1]. A variable stored as x, y is therefore refused when
          // the mapping declares y, x.
          if (dims[static_cast<std::size_t>(at - working.begin())] != *dimension)
            return std::unexpected(refuse_frame_invalid(
                name + " " + role + " axis does not use the declared coordinate dimension '" + *dimension + "'"));
        }
        // With one valid time, a field without a time axis clearly belongs to it; with several,
        // nothing says which.
        if (file.valid_times.size() != 1 && !axes_include_time(working))
          return std::unexpected(
              refuse_frame_invalid("static field " + name + " is ambiguous across a multi-time NetCDF file"));
        if (!first_dimensions)
          first_dimensions = dims;
        else if (*first_dimensions != dims)
          return std::unexpected(
              refuse_frame_invalid(name + " stacked NetCDF variables have different shapes or dimensions"));
        auto array = FieldArray::from(std::vector<std::size_t>(shape.begin(), shape.end()), std::move(values));
        if (!array)
          return std::unexpected(
              refuse_array_shape(name, "the values do not fill the shape " + format_shape_list(shape)));
        arrays.push_back(std::move(*array));
      }
      if (!stack_axis) {
        // There is exactly one array here, since select_field returns neither an empty list nor
        // several matches without a stack axis.
        whole = std::move(arrays.front());
      } else {
        if (!soil_layer_count)
          return std::unexpected(refuse_mapping_invalid(name + " stacks soil without target.soil_layer_count"));
        // The layers stack in selector order, and each selector has matched once, so an equal
        // count means that no declared soil layer is left out.
        if (static_cast<std::int64_t>(arrays.size()) != *soil_layer_count)
          return std::unexpected(refuse_frame_invalid(name + " has " + std::to_string(arrays.size()) +
                                                      " stacked soil selectors; target declares " +
                                                      std::to_string(*soil_layer_count)));
        // The position is taken among the source axes, which still include the stack axis. For
        // time, soil, y, x it is 1, so arrays of time, y, x become time, N, y, x.
        const auto at = axis_position(source_axes, *stack_axis);
        if (!at) return std::unexpected(refuse_stack_axis_not_in_source_axes(name, *stack_axis));
        TESSOR_ASSIGN_OR_RETURN(auto stacked, stack_member_arrays(arrays, *at, name));
        whole = std::move(stacked);
      }
    }
    std::vector<const NetcdfSourceVariable*> matched;
    for (const auto& m : matches) matched.push_back(m.variable);
    auto references = variable_source_labels(file.path, matched);
    TESSOR_ASSIGN_OR_RETURN(auto target_axes, field_axis_names(*field, "target_axes"));
    for (std::size_t t = 0; t < file.valid_times.size(); ++t) {
      FieldArray array;
      std::vector<std::string> axes;
      if (slabs) {
        // These slabs arrive with time and member already removed, one array per valid time in
        // file order, so t indexes them directly.
        array = std::move(slabs->arrays[t]);
        axes = slabs->axes;
      } else {
        // Each time takes its slice straight from the whole array; only the
        // last time may take the whole array itself.
        std::optional<FieldArray> cut;
        const FieldArray* current = &whole;
        axes = source_axes;
        // Each axis is looked up again after the previous one has been erased, because erasing
        // shifts positions: in time, member, y, x, the member axis moves from 1 to 0 once time is
        // gone.
        for (const auto& [axis_name, index] : {std::pair<const char*, std::size_t>{"time", t}, {"member", 0}}) {
          const auto at = axis_position(axes, axis_name);
          if (!at) continue;
          const auto axis = *at;
          if (axis >= current->shape.size() || index >= current->shape[axis])
            return std::unexpected(refuse_array_shape(name, "the " + std::string(axis_name) + " axis is too short"));
          // The result has to own its values, because on the second round current points at cut,
          // the very object being assigned.
          cut = index_axis_owned(*current, axis, index);
          current = &*cut;
          axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(axis));
        }
        array = cut ? std::move(*cut) : t + 1 == file.valid_times.size() ? std::move(whole) : whole;
      }
      // Missing values were replaced before this point on both routes, so a declared replacement
      // is in source units and is converted with the rest.
      auto converted =
          apply_unit_conversion(std::move(array), field_units_scale(*field), field_units_offset(*field), name);
      if (!converted) return std::unexpected(std::move(converted.error()));
      TESSOR_ASSIGN_OR_RETURN(auto mapped, map_source_axes_to_target(std::move(*converted), axes, target_axes, name));
      const auto when = file.valid_times[t];
      FieldKey key{when, file.member_label, name};
      // The result is shared by all files, so this catches two files that give the same field for
      // one time and member. Without the test, emplace would silently keep the earlier one.
      if (out.fields.contains(key))
        return std::unexpected(
            refuse_frame_invalid("duplicate mapped field " + name + " at " + naive_datetime_text(when, ' ')));
      MappedField f;
      f.name = name;
      f.axes = target_axes;
      f.source_references = references;
      f.member = file.member_label;
      f.values = std::move(mapped);
      f.missing_count = count_nan_values(f.values);
      f.valid_time = when;
      f.reference_time = when;
      out.fields.emplace(std::move(key), std::move(f));
      // Each field writes the same entry for this time and member, so repeating the assignment
      // changes nothing.
      out.valid_time_cycles[ValidTimeKey{when, file.member_label}] = when;
    }
    // The name is recorded only after all its times are stored; decode_netcdf_source uses the set
    // to find fields that no file supplied.
    provided.insert(name);
  }
  return {};
}

}  // namespace mapped_engine
