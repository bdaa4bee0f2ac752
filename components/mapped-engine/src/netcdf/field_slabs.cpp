// A mapped NetCDF field read by time slabs. Every check of the
// whole-variable path is made here first on the variables' metadata; when
// one fails, or a read or a value rule does, the field goes back to that
// path, which reports the refusal as it always has.
#include "mapped_engine/netcdf/field_slabs.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>

#include "mapped_engine/netcdf/selectors.hpp"
#include "mapped_engine/common/pool.hpp"
#include "velloq/slice_reusing.hpp"

namespace mapped_engine {

namespace {

// One match's reading: the selection with its layer and member positions
// fixed and the time position set per read, and what the slab holds.
struct SlabPlan {
  const NetcdfSourceVariable* variable = nullptr;
  CfPacking packing;
  velloq::NcSliceInfo selection;
  std::size_t time_axis = 0;  // among the variable's axes
  std::vector<std::uint64_t> shape;
  std::optional<std::size_t> level_axis;  // among the slab's axes
  const std::vector<std::uint64_t>* levels = nullptr;
  bool whole_levels = true;
};

bool repeats_a_name(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

bool names_every_level(std::span<const std::uint64_t> positions, std::uint64_t length) {
  if (positions.size() != length) return false;
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (positions[i] != i) return false;
  return true;
}

// The plan of one match, or nothing where the whole-variable path would
// refuse or the variable is no plain case.
std::optional<SlabPlan> plan_match(const FieldMatch& m, const std::string& name, const NetcdfFileCoordinates& file,
                                   const std::vector<std::string>& working, const std::string& want_units,
                                   std::optional<std::vector<std::string>>& first_dimensions) {
  const NetcdfSourceVariable& v = *m.variable;
  if (!v.variable || v.variable->has_overridden_dimension()) return std::nullopt;
  const auto kind = v.variable->kind();
  if (kind == varlume::NcTypeKind::Char || kind == varlume::NcTypeKind::String) return std::nullopt;
  const auto have = variable_text_attribute(v, "units");
  if (!have || *have != want_units) return std::nullopt;
  auto layer = resolve_layer_index(file.variables, v, *m.selector, name);
  if (!layer) return std::nullopt;
  const auto full = v.variable->shape();
  std::vector<std::uint64_t> shape(full.begin(), full.end());
  if (shape.size() != v.dimensions.size()) return std::nullopt;
  // A whole read holds the variable to the reader's size limits.
  if (!velloq::check_array_limits(v.name, shape)) return std::nullopt;
  std::vector<std::string> dims = v.dimensions;
  std::vector<std::size_t> variable_axis(shape.size());  // axis of dims[i] in the variable
  for (std::size_t i = 0; i < variable_axis.size(); ++i) variable_axis[i] = i;
  SlabPlan plan;
  plan.variable = &v;
  plan.packing = cf_packing_of(v);
  plan.selection.selections.assign(shape.size(), velloq::NcSliceInfoElem::all());
  if (*layer) {
    const auto [axis, index] = **layer;
    if (axis >= shape.size() || index >= shape[axis]) return std::nullopt;
    plan.selection.selections[axis] = velloq::NcSliceInfoElem::at(index);
    dims.erase(dims.begin() + static_cast<std::ptrdiff_t>(axis));
    shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(axis));
    variable_axis.erase(variable_axis.begin() + static_cast<std::ptrdiff_t>(axis));
  }
  std::optional<std::size_t> level_axis;
  if (file.level_positions) {
    if (const auto at = axis_position(dims, file.vertical_dimension)) {
      for (const auto p : *file.level_positions)
        if (p >= shape[*at]) return std::nullopt;
      level_axis = *at;
      plan.levels = &*file.level_positions;
      plan.whole_levels = names_every_level(*file.level_positions, shape[*at]);
    }
  }
  if (working.size() != dims.size()) return std::nullopt;
  for (const auto& [role, dimension] : axis_roles(file)) {
    const auto at = axis_position(working, role);
    if (!at) continue;
    if (!dimension || dims[*at] != *dimension) return std::nullopt;
  }
  if (!first_dimensions)
    first_dimensions = dims;
  else if (*first_dimensions != dims)
    return std::nullopt;
  // The time axis holds one position per valid time, the member axis one.
  const auto time_at = time_axis_position(working);
  if (!time_at || shape[*time_at] != file.valid_times.size()) return std::nullopt;
  plan.time_axis = variable_axis[*time_at];
  const auto member_at = member_axis_position(working);
  if (member_at) {
    if (shape[*member_at] != 1) return std::nullopt;
    plan.selection.selections[variable_axis[*member_at]] = velloq::NcSliceInfoElem::at(0);
  }
  if (level_axis && (*level_axis == *time_at || (member_at && *level_axis == *member_at))) return std::nullopt;
  // The slab's axes: those left once time and member are fixed.
  std::vector<std::uint64_t> slab;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i == *time_at || (member_at && i == *member_at)) continue;
    if (level_axis && i == *level_axis) plan.level_axis = slab.size();
    slab.push_back(shape[i]);
  }
  plan.shape = std::move(slab);
  return plan;
}

// The slab of one match at time t, unpacked, on the declared levels and
// with its non-finite values replaced; nothing on a failed read or a
// rejected value.
std::optional<FieldArray> read_slab(const SlabPlan& plan, std::size_t t, bool reject, double replacement,
                                    layra::SliceScratch& scratch) {
  velloq::NcSliceInfo selection = plan.selection;
  selection.selections[plan.time_axis] = velloq::NcSliceInfoElem::at(t);
  auto read = velloq::read_array_f64_slice_reusing(*plan.variable->file, plan.variable->name, selection, scratch);
  if (!read || !std::equal(read->shape().begin(), read->shape().end(), plan.shape.begin(), plan.shape.end()))
    return std::nullopt;
  std::vector<std::uint64_t> shape = plan.shape;
  std::vector<double> values = std::move(*read).into_values();
  for (double& x : values) unpack_cf_value(plan.packing, x);
  if (plan.level_axis && !plan.whole_levels) {
    auto taken = take_along_axis(shape, values, *plan.level_axis, *plan.levels);
    shape = std::move(taken.first);
    values = std::move(taken.second);
  }
  for (double& x : values)
    if (!std::isfinite(x)) {
      if (reject) return std::nullopt;
      x = replacement;
    }
  auto array = FieldArray::from(std::vector<std::size_t>(shape.begin(), shape.end()), std::move(values));
  if (!array) return std::nullopt;
  return std::move(*array);
}

}  // namespace

namespace {

// One field's plans, or nothing when it is no plain case.
struct FieldPlan {
  std::vector<SlabPlan> slabs;
  bool reject = false;
  double replacement = 0;
  std::vector<std::string> axes;        // left once time and member are taken
  std::optional<std::size_t> stack_at;  // where the members stack in a slab
};

std::optional<FieldPlan> plan_field(const FieldSelection& f, const NetcdfFileCoordinates& file,
                                    std::optional<std::int64_t> soil_layer_count) {
  if (f.matches.empty() || file.valid_times.empty() || repeats_a_name(f.source_axes)) return std::nullopt;
  if (f.stack_axis && (*f.stack_axis == "time" || *f.stack_axis == "member")) return std::nullopt;
  const auto* units = json_object_get(*f.field.object, "units");
  const auto* source_units = units ? json_object_get(*units, "source") : nullptr;
  if (!source_units || !source_units->as_string()) return std::nullopt;
  const auto kind = field_missing_kind(f.field);
  if (!kind) return std::nullopt;
  FieldPlan plan;
  plan.reject = *kind == "reject";
  plan.replacement = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
  if (*kind == "value") {
    const auto v = field_missing_value(f.field);
    if (!v) return std::nullopt;
    plan.replacement = *v;
  }
  std::optional<std::vector<std::string>> first_dimensions;
  for (const auto& m : f.matches) {
    auto slab = plan_match(m, f.name, file, f.working, *source_units->as_string(), first_dimensions);
    if (!slab) return std::nullopt;
    plan.slabs.push_back(std::move(*slab));
  }
  plan.axes = f.source_axes;
  // The axes the whole path takes away, first "time", then "member".
  std::size_t removed_before_stack = 0;
  std::optional<std::size_t> stack_at;
  if (f.stack_axis) {
    if (!soil_layer_count || static_cast<std::int64_t>(f.matches.size()) != *soil_layer_count) return std::nullopt;
    stack_at = axis_position(f.source_axes, *f.stack_axis);
    if (!stack_at) return std::nullopt;
  }
  for (const char* taken : {"time", "member"}) {
    const auto at = axis_position(plan.axes, taken);
    if (!at) continue;
    if (stack_at && *axis_position(f.source_axes, taken) < *stack_at) ++removed_before_stack;
    plan.axes.erase(plan.axes.begin() + static_cast<std::ptrdiff_t>(*at));
  }
  if (stack_at) plan.stack_at = *stack_at - removed_before_stack;
  return plan;
}

}  // namespace

std::vector<std::optional<FieldTimeSlabs>> read_fields_time_slabs(const NetcdfFileCoordinates& file,
                                                                  std::span<const FieldSelection> fields,
                                                                  std::optional<std::int64_t> soil_layer_count) {
  std::vector<std::optional<FieldPlan>> plans;
  // Every slab of every planned field is one task: (field, time, match).
  struct Task {
    std::size_t field, time, match;
  };
  std::vector<Task> tasks;
  const std::size_t times = file.valid_times.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    plans.push_back(plan_field(fields[i], file, soil_layer_count));
    if (!plans.back()) continue;
    for (std::size_t t = 0; t < times; ++t)
      for (std::size_t k = 0; k < plans.back()->slabs.size(); ++k) tasks.push_back({i, t, k});
  }
  // The large slabs first, so that the small ones fill in around them.
  std::stable_sort(tasks.begin(), tasks.end(), [&](const Task& a, const Task& b) {
    const auto size = [&](const Task& x) {
      std::uint64_t n = 1;
      for (const auto d : plans[x.field]->slabs[x.match].shape) n *= d;
      return n;
    };
    return size(a) > size(b);
  });
  // Each read decodes through a scratch no other read uses at the time;
  // scratches go back to the shelf for the next read.
  std::mutex shelf_lock;
  std::vector<std::unique_ptr<layra::SliceScratch>> shelf;
  auto slabs = engine_pool_map<std::optional<FieldArray>>(tasks.size(), [&](std::size_t i) {
    std::unique_ptr<layra::SliceScratch> scratch;
    {
      std::lock_guard hold(shelf_lock);
      if (!shelf.empty()) {
        scratch = std::move(shelf.back());
        shelf.pop_back();
      }
    }
    if (!scratch) scratch = std::make_unique<layra::SliceScratch>();
    const auto& task = tasks[i];
    const auto& plan = *plans[task.field];
    auto slab = read_slab(plan.slabs[task.match], task.time, plan.reject, plan.replacement, *scratch);
    std::lock_guard hold(shelf_lock);
    shelf.push_back(std::move(scratch));
    return slab;
  });
  shelf.clear();
  // Back to (field, time, match) order.
  std::vector<std::vector<std::optional<FieldArray>>> by_field(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (plans[i]) by_field[i].resize(times * plans[i]->slabs.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const auto& task = tasks[i];
    by_field[task.field][task.time * plans[task.field]->slabs.size() + task.match] = std::move(slabs[i]);
  }
  std::vector<std::optional<FieldTimeSlabs>> out(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!plans[i]) continue;
    auto& got = by_field[i];
    if (std::any_of(got.begin(), got.end(), [](const auto& s) { return !s.has_value(); })) continue;
    const std::size_t members = plans[i]->slabs.size();
    FieldTimeSlabs field;
    field.axes = plans[i]->axes;
    bool stacked_all = true;
    for (std::size_t t = 0; t < times && stacked_all; ++t) {
      if (!plans[i]->stack_at) {
        field.arrays.push_back(std::move(*got[t]));
        continue;
      }
      std::vector<FieldArray> layers;
      for (std::size_t k = 0; k < members; ++k) layers.push_back(std::move(*got[t * members + k]));
      auto stacked = stack_member_arrays(layers, *plans[i]->stack_at, fields[i].name);
      if (!stacked)
        stacked_all = false;
      else
        field.arrays.push_back(std::move(*stacked));
    }
    if (stacked_all) out[i] = std::move(field);
  }
  return out;
}

std::optional<FieldTimeSlabs> read_field_time_slabs(const MappingField& field, const std::string& name,
                                                    const NetcdfFileCoordinates& file,
                                                    const std::vector<FieldMatch>& matches,
                                                    const std::vector<std::string>& source_axes,
                                                    const std::vector<std::string>& working,
                                                    std::optional<std::string_view> stack_axis,
                                                    std::optional<std::int64_t> soil_layer_count) {
  const FieldSelection one{name, field, stack_axis, matches, source_axes, working};
  auto out = read_fields_time_slabs(file, std::span(&one, 1), soil_layer_count);
  return std::move(out.front());
}

}  // namespace mapped_engine
