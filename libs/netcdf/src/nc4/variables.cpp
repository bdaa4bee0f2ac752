// The NetCDF-4 metadata build: dimension scales become dimensions, datasets
// become variables whose axes resolve through DIMENSION_LIST, and HDF5
// attributes become NetCDF attributes.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/checked.hpp"
#include "layra/internal/format.hpp"
#include "layra/io.hpp"
#include "varlume/nc4.hpp"
#include "varlume/nc4_build.hpp"
#include "../paths.hpp"

namespace varlume {
namespace {

// The value HDF5 gives as the maximum extent of an axis that may grow without limit.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

using DimensionScaleMap = std::unordered_map<std::uint64_t, NcDimension>;

// Where each dimension copy of a built group came from, so that unlimited
// lengths can be settled once every variable that uses them is known.
struct GroupTrace {
  // These lists run parallel to those of the built NcGroup, index by index. settle_unlimited pairs
  // them that way, so anything added to one must be added to the other. An axis without a known
  // scale holds nullopt.
  std::vector<std::optional<std::uint64_t>> dimension_scales;              // per visible dimension
  std::vector<std::vector<std::optional<std::uint64_t>>> variable_scales;  // per variable, per axis
  std::vector<GroupTrace> groups;
};

// One instance is shared by the whole recursion, so an axis in a deep subgroup can lengthen a
// dimension declared further up.
struct BuildState {
  bool lenient = false;
  // Largest extent seen on an axis that names the scale, per scale address.
  std::unordered_map<std::uint64_t, std::uint64_t> extents;
};

// "grp/time" gives "time"; a name without a slash comes back whole.
std::string leaf_name(std::string_view name) {
  auto cut = name.rfind('/');
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::optional<layra::Hdf5Attribute> find_attribute(const layra::Hdf5Dataset& d, std::string_view name) {
  for (const auto& m : d.attributes) {
    if (m.name == name) {
      return layra::attribute_from_message(m, *d.file->storage, d.file->size_of_offsets(), d.file->size_of_lengths());
    }
  }
  return std::nullopt;
}

// The address of the scale's object header is its identity: DIMENSION_LIST names scales by it, and
// names may repeat between groups.
struct ScaleRecord {
  std::optional<std::int32_t> id;
  NcDimension dimension;
  std::uint64_t address = 0;
};

// Finds the scales among a group's datasets. Unreadable attributes are errors in strict mode; in
// lenient mode an unreadable CLASS skips the dataset, while an unreadable NAME or id leaves that
// detail at its default.
std::expected<std::vector<ScaleRecord>, NcError> collect_dimension_scales(
    const std::vector<layra::Hdf5Dataset>& datasets, bool lenient) {
  std::vector<ScaleRecord> records;
  for (const auto& d : datasets) {
    auto cls = find_attribute(d, "CLASS");
    if (!cls) continue;
    auto text = layra::attribute_read_string(*cls);
    if (!text) {
      if (lenient) continue;
      return std::unexpected(
          NcError::invalid_data("dataset '" + d.name + "' has unreadable CLASS attribute: " + text.error().message()));
    }
    if (*text != "DIMENSION_SCALE") continue;
    ScaleRecord rec;
    // The dataset's own name is the starting point. A readable NAME replaces it below, unless that
    // text marks a dimension without values, in which case it is no usable name.
    rec.dimension.name = leaf_name(d.name);
    if (auto nm = find_attribute(d, "NAME")) {
      auto t = layra::attribute_read_string(*nm);
      if (!t) {
        if (!lenient) {
          return std::unexpected(NcError::invalid_data("dimension scale '" + d.name +
                                                       "' has unreadable NAME attribute: " + t.error().message()));
        }
      } else if (!t->starts_with(NC4_DIMENSION_ONLY_NAME)) {
        rec.dimension.name = *t;
      }
    }
    // The first axis gives the length; a scalar scale counts as 0. For an unlimited dimension this
    // is only a lower bound until settle_unlimited runs.
    rec.dimension.length = d.shape.empty() ? 0 : d.shape[0];
    rec.dimension.is_unlimited = d.max_shape && !d.max_shape->empty() && (*d.max_shape)[0] == kUnlimited;
    if (auto id = find_attribute(d, "_Netcdf4Dimid")) {
      auto v = layra::decode_one_element<std::int32_t>(id->data, id->datatype);
      if (!v) {
        if (!lenient) {
          return std::unexpected(NcError::invalid_data(
              "dimension scale '" + d.name + "' has unreadable _Netcdf4Dimid attribute: " + v.error().message()));
        }
      } else {
        rec.id = *v;
      }
    }
    rec.address = d.object_header_address;
    records.push_back(std::move(rec));
  }
  // Orders dimensions by id, with those lacking one at the end. Ids 2, none, 0 come out as 0, 2,
  // none. The sort is stable, so scales without an id keep their listing order, and the 64-bit key
  // puts them after any 32-bit id.
  std::stable_sort(records.begin(), records.end(), [](const ScaleRecord& a, const ScaleRecord& b) {
    std::int64_t ka = a.id ? *a.id : std::numeric_limits<std::int64_t>::max();
    std::int64_t kb = b.id ? *b.id : std::numeric_limits<std::int64_t>::max();
    return ka < kb;
  });
  return records;
}

struct Visible {
  std::vector<NcDimension> dims;
  std::vector<std::optional<std::uint64_t>> scales;
};

// The group's own dimensions come first, followed by inherited ones whose names it does not
// redefine. Both lists grow together, so scales[i] is the source of dims[i].
Visible merge_visible_dimensions(const std::vector<ScaleRecord>& own, const Visible& inherited) {
  Visible v;
  for (const auto& r : own) {
    v.dims.push_back(r.dimension);
    v.scales.push_back(r.address);
  }
  for (std::size_t i = 0; i < inherited.dims.size(); ++i) {
    const auto& d = inherited.dims[i];
    bool shadowed =
        std::any_of(own.begin(), own.end(), [&](const ScaleRecord& r) { return r.dimension.name == d.name; });
    if (!shadowed) {
      v.dims.push_back(d);
      v.scales.push_back(inherited.scales[i]);
    }
  }
  return v;
}

// Unlike the visible list, the map is keyed by address and keeps dimensions that are shadowed by
// name, so an axis that refers to the outer one still resolves.
void add_scales(DimensionScaleMap& map, const std::vector<ScaleRecord>& own) {
  for (const auto& r : own) map[r.address] = r.dimension;
}

// DIMENSION_LIST resolution: the scale address of every axis, or the
// problem's message.
std::expected<std::vector<std::uint64_t>, std::string> dimension_list(const layra::Hdf5Dataset& d) {
  // The quote opened here is left open on purpose: each message below starts with the closing one.
  const std::string D = "dataset '" + d.name;
  // A scalar has no axes to name; the reference library writes no list.
  const std::size_t rank = d.shape.size();
  if (rank == 0) return std::vector<std::uint64_t>{};
  auto attr = find_attribute(d, "DIMENSION_LIST");
  if (!attr) return std::unexpected(D + "' is missing required DIMENSION_LIST metadata");
  const auto& raw = attr->data;
  if (raw.empty()) return std::unexpected(D + "' has empty DIMENSION_LIST metadata");
  const std::uint8_t O = d.file->size_of_offsets();
  // An entry is a 4-byte count, a heap address of O bytes and a 4-byte index. With 8-byte offsets
  // that is 16 bytes, so three axes need 48.
  const std::uint64_t entry = 8 + std::uint64_t{O};
  if (raw.size() / entry < rank) return std::unexpected(D + "' has truncated DIMENSION_LIST metadata");
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < rank; ++i) {
    // Starts afresh at the entry's offset. The three fields must be read in their stored order, as
    // each read moves the reader on.
    layra::ByteReader r(raw, i * entry);
    auto len = r.read_u32();
    if (!len) return std::unexpected(D + "' has invalid DIMENSION_LIST entry count: " + len.error().message());
    auto addr = layra::read_sized_uint(r, O);
    if (!addr) return std::unexpected(D + "' has invalid DIMENSION_LIST heap address: " + addr.error().message());
    auto index = r.read_u32();
    if (!index) return std::unexpected(D + "' has invalid DIMENSION_LIST heap index: " + index.error().message());
    // A zero count or an undefined address means the axis was never tied to a scale, so there is
    // no heap object to look up.
    if (*len == 0 || layra::is_undefined_address(*addr, O)) {
      return std::unexpected(D + "' has an unresolved DIMENSION_LIST reference");
    }
    auto heap = layra::read_global_heap_collection(*d.file->storage, *addr, d.file->size_of_lengths());
    if (!heap) return std::unexpected(D + "' has unreadable DIMENSION_LIST heap object: " + heap.error().message());
    // Global heap objects are numbered in 16 bits, so the index is cut to that width before the
    // comparison.
    const auto want = static_cast<std::uint16_t>(*index & 0xFFFF);
    const layra::GlobalHeapObject* obj = nullptr;
    for (const auto& o : heap->objects) {
      if (o.index == want) {
        obj = &o;
        break;
      }
    }
    if (!obj) return std::unexpected(fmt::format("{}' references missing DIMENSION_LIST heap object {}", D, want));
    auto refs = layra::decode_object_references(obj->data, O);
    if (!refs) return std::unexpected(D + "' has invalid DIMENSION_LIST references: " + refs.error().message());
    if (refs->empty()) return std::unexpected(D + "' has empty DIMENSION_LIST references");
    // An axis may list several scales; the first one names its dimension. The test above makes
    // sure there is one.
    out.push_back(refs->front());
  }
  return out;
}

// Dimensions from the shape (lenient fallback): each visible dimension of
// the same length is used once, else an anonymous one.
std::vector<NcDimension> dimensions_from_shape(const layra::Hdf5Dataset& d, const Visible& visible,
                                               std::vector<std::optional<std::uint64_t>>& scales) {
  std::vector<NcDimension> out;
  // Keeps a dimension from serving two axes. A 4 x 4 x 4 dataset with two visible dimensions of
  // length 4 takes one for each of the first two axes, and the third becomes "dim_4".
  std::vector<bool> used(visible.dims.size(), false);
  for (auto L : d.shape) {
    bool found = false;
    for (std::size_t k = 0; k < visible.dims.size(); ++k) {
      // The search runs in visible order, so the group's own dimensions are matched before
      // inherited ones.
      if (!used[k] && visible.dims[k].length == L) {
        used[k] = true;
        NcDimension dim = visible.dims[k];
        dim.length = L;
        out.push_back(dim);
        scales.push_back(visible.scales[k]);
        found = true;
        break;
      }
    }
    if (!found) {
      out.push_back(NcDimension{fmt::format("dim_{}", L), L, false});
      // No scale stands behind this dimension, so settle_unlimited leaves its length as it is.
      scales.push_back(std::nullopt);
    }
  }
  return out;
}

// Has three outcomes: an error, an empty optional for a dataset that is to be passed over, or the
// variable. With a variable, scales holds one entry for each of its dimensions.
std::expected<std::optional<NcVariable>, NcError> nc4_variable_from_dataset(
    const layra::Hdf5Dataset& d, const Visible& visible, const DimensionScaleMap& map, BuildState& st,
    std::vector<std::optional<std::uint64_t>>& scales) {
  if (auto cls = find_attribute(d, "CLASS")) {
    // A dimension scale is a dimension, never a variable, whether or not it
    // holds coordinate values: its data stays readable by dataset path.
    auto text = layra::attribute_read_string(*cls);
    if (text && *text == "DIMENSION_SCALE") return std::optional<NcVariable>();
    if (!text && !st.lenient) {
      return std::unexpected(
          NcError::invalid_data("dataset '" + d.name + "' has unreadable CLASS attribute: " + text.error().message()));
    }
  }
  auto dtype = nc_type_from_datatype(d.datatype);
  if (!dtype) {
    // Lenient mode drops a variable of an unsupported type instead of failing the whole build.
    if (st.lenient) return std::optional<NcVariable>();
    return std::unexpected(
        NcError::invalid_data("dataset '" + d.name + "' uses unsupported NetCDF-4 type: " + dtype.error().message()));
  }
  NcVariable v;
  v.name = nc4_variable_name(d.name);
  v.dtype = std::move(*dtype);
  scales.clear();
  auto list = dimension_list(d);
  // Stays empty while every axis resolves. Any text here, from the list itself or from an address
  // missing in the map, leads to the strict error or the lenient fallback.
  std::string problem;
  if (list) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto it = map.find((*list)[i]);
      if (it == map.end()) {
        problem = fmt::format("dataset '{}' references unknown dimension scale address 0x{:x}", d.name, (*list)[i]);
        break;
      }
      v.dimensions.push_back(it->second);
      scales.push_back((*list)[i]);
    }
  } else {
    problem = list.error();
  }
  if (!problem.empty()) {
    if (!st.lenient) return std::unexpected(NcError::invalid_data(problem));
    // Axes resolved before the problem came up are thrown away, so that the fallback does not
    // append to a half-filled list.
    v.dimensions.clear();
    scales.clear();
    v.dimensions = dimensions_from_shape(d, visible, scales);
  } else {
    // Remember the extent each axis has, for the unlimited lengths.
    for (std::size_t i = 0; i < scales.size() && i < d.shape.size(); ++i) {
      // A new entry starts at 0 and grows to the largest extent seen. Each scale is set on this
      // branch, so it can be dereferenced; axes guessed from the shape never reach this point.
      auto& e = st.extents[*scales[i]];
      e = std::max(e, d.shape[i]);
    }
  }
  if (d.max_shape) {
    for (std::size_t i = 0; i < d.max_shape->size() && i < v.dimensions.size(); ++i) {
      // The dataset's own limits can mark an axis as unlimited even when the dimension it resolved
      // to is not. This changes the variable's copy only, not the group's dimension.
      if ((*d.max_shape)[i] == kUnlimited) v.dimensions[i].is_unlimited = true;
    }
  }
  const std::uint64_t esize = nc_type_size(v.dtype);
  // Extents come from the file, so the products are checked. The sizes below follow the stored
  // shape, not the settled unlimited lengths.
  auto count = base::checked_product<std::uint64_t>(d.shape);
  if (!count) return std::unexpected(NcError::invalid_data("NetCDF-4 variable element count exceeds u64 capacity"));
  auto size = base::checked_mul<std::uint64_t>(*count, esize);
  if (!size) return std::unexpected(NcError::invalid_data("NetCDF-4 variable size in bytes exceeds u64 capacity"));
  v.size = *size;
  v.is_record =
      std::any_of(v.dimensions.begin(), v.dimensions.end(), [](const NcDimension& x) { return x.is_unlimited; });
  std::uint64_t rec = 1;
  // A record is everything behind the first axis: for 10 x 3 x 4 values of 8 bytes it is 12 * 8 =
  // 96 bytes, out of 960. With one axis, or no unlimited one, it is a single element.
  if (d.shape.size() >= 2 && v.is_record) {
    auto r = base::checked_product<std::uint64_t>(std::span(d.shape).subspan(1));
    if (!r) return std::unexpected(NcError::invalid_data("NetCDF-4 record element count exceeds u64 capacity"));
    rec = *r;
  }
  auto rsize = base::checked_mul<std::uint64_t>(rec, esize);
  if (!rsize) return std::unexpected(NcError::invalid_data("NetCDF-4 record size in bytes exceeds u64 capacity"));
  v.record_size = *rsize;
  // Holds the address of the dataset's object header, not the offset of its values.
  v.begin = d.object_header_address;
  auto atts = nc4_dataset_attributes(d, st.lenient);
  if (!atts) return std::unexpected(atts.error());
  v.attributes = std::move(*atts);
  return std::optional<NcVariable>(std::move(v));
}

// Bounds the recursion of build_nc4_group, and with it the stack a deeply nested file can use.
constexpr std::size_t kMaxGroupDepth = 64;

// The variables of a group's datasets, in listing order; the dimension
// scale of each of their axes goes into the trace.
std::expected<std::vector<NcVariable>, NcError> build_nc4_variables(const std::vector<layra::Hdf5Dataset>& datasets,
                                                                    const Visible& visible,
                                                                    const DimensionScaleMap& map, BuildState& st,
                                                                    GroupTrace& trace) {
  std::vector<NcVariable> out;
  for (const auto& d : datasets) {
    std::vector<std::optional<std::uint64_t>> scales;
    auto v = nc4_variable_from_dataset(d, visible, map, st, scales);
    if (!v) return std::unexpected(v.error());
    // Scales and unsupported types give no variable. They are left out of the trace as well, which
    // keeps its indexes in line with the variables.
    if (*v) {
      out.push_back(std::move(**v));
      trace.variable_scales.push_back(std::move(scales));
    }
  }
  return out;
}

std::expected<NcGroup, NcError> build_nc4_group(const layra::Hdf5Group& group, std::string name,
                                                const Visible& inherited, const DimensionScaleMap& inherited_map,
                                                BuildState& st, bool recursive, GroupTrace& trace,
                                                std::vector<std::uint64_t>& ancestors) {
  // Works in a fixed order: the scales of this group are collected before its variables, because
  // an axis may name a scale that is listed after the dataset using it.
  auto members = layra::group_members(group);
  if (!members) return std::unexpected(NcError::from_hdf5(members.error()));
  auto own = collect_dimension_scales(members->datasets, st.lenient);
  if (!own) return std::unexpected(own.error());
  Visible visible = merge_visible_dimensions(*own, inherited);
  // A copy, so that scales added for this group reach its children but not its siblings.
  DimensionScaleMap map = inherited_map;
  add_scales(map, *own);
  NcGroup g;
  g.name = std::move(name);
  // Includes the inherited dimensions, so a group can list dimensions that its parents declare.
  g.dimensions = visible.dims;
  trace.dimension_scales = visible.scales;
  auto variables = build_nc4_variables(members->datasets, visible, map, st, trace);
  if (!variables) return std::unexpected(variables.error());
  g.variables = std::move(*variables);
  auto atts = nc4_group_attributes(group, st.lenient);
  if (!atts) return std::unexpected(atts.error());
  g.attributes = std::move(*atts);
  if (recursive) {
    // Holds the path from the starting group down to this one, not every group visited. A group
    // linked from two places is therefore built twice, and only a link back up the path is an
    // error.
    ancestors.push_back(group.address);
    for (const auto& child : members->subgroups) {
      // Hard links can make the group graph cyclic; a tree is all we build.
      if (std::find(ancestors.begin(), ancestors.end(), child.address) != ancestors.end()) {
        return std::unexpected(NcError::invalid_data("group '" + child.path + "' links back to one of its ancestors"));
      }
      // The path already includes this group: with 64 entries in it, a child would be the 65th
      // level and is refused.
      if (ancestors.size() >= kMaxGroupDepth) {
        return std::unexpected(NcError::invalid_data(
            fmt::format("group '{}' is nested more than {} levels deep", child.path, kMaxGroupDepth)));
      }
      // The child fills its own slot. The reference passed below stays valid because this list
      // does not grow again until the call returns.
      trace.groups.emplace_back();
      auto c = build_nc4_group(child, leaf_name(child.name), visible, map, st, true, trace.groups.back(), ancestors);
      if (!c) return std::unexpected(c.error());
      g.groups.push_back(std::move(*c));
    }
    // Takes this group off the path before its siblings are built. The error returns above skip
    // this, which does no harm as they end the whole build.
    ancestors.pop_back();
  }
  return g;
}

// An unlimited dimension is as long as the longest axis that uses it.
void settle_unlimited(NcGroup& g, const GroupTrace& t, const BuildState& st) {
  // Only unlimited dimensions with a known scale change, and they never get shorter. A scale of
  // length 0 used by axes of 5 and 3 ends up as 5.
  auto fix = [&](NcDimension& d, const std::optional<std::uint64_t>& scale) {
    if (!scale || !d.is_unlimited) return;
    auto it = st.extents.find(*scale);
    if (it != st.extents.end()) d.length = std::max(d.length, it->second);
  };
  for (std::size_t i = 0; i < g.dimensions.size() && i < t.dimension_scales.size(); ++i) {
    fix(g.dimensions[i], t.dimension_scales[i]);
  }
  // Variables hold copies of their dimensions, so each copy needs the same correction as the
  // group's own.
  for (std::size_t v = 0; v < g.variables.size() && v < t.variable_scales.size(); ++v) {
    auto& dims = g.variables[v].dimensions;
    for (std::size_t i = 0; i < dims.size() && i < t.variable_scales[v].size(); ++i)
      fix(dims[i], t.variable_scales[v][i]);
  }
  for (std::size_t c = 0; c < g.groups.size() && c < t.groups.size(); ++c)
    settle_unlimited(g.groups[c], t.groups[c], st);
}

}  // namespace

std::string nc4_variable_name(std::string_view dataset_name) {
  std::string name = leaf_name(dataset_name);
  // The name must be longer than the prefix: a dataset called exactly like the prefix keeps its
  // name instead of becoming empty.
  if (name.size() > NC4_NON_COORD_PREFIX.size() && name.starts_with(NC4_NON_COORD_PREFIX)) {
    name.erase(0, NC4_NON_COORD_PREFIX.size());
  }
  return name;
}

namespace {

// The dimension name a dimension scale gives itself: its NAME text, the
// dataset's own name when it has none (or one that does not read), or
// nothing when the dataset is no scale or stands for a dimension alone.
std::optional<std::string> scale_name(const layra::Hdf5Dataset& d, bool& dimension_only) {
  // Set on every call, so the caller's flag is meaningful even when the function returns early.
  dimension_only = false;
  auto cls = find_attribute(d, "CLASS");
  if (!cls) return std::nullopt;
  auto text = layra::attribute_read_string(*cls);
  if (!text || *text != "DIMENSION_SCALE") return std::nullopt;
  if (auto nm = find_attribute(d, "NAME")) {
    if (auto t = layra::attribute_read_string(*nm)) {
      // Returns nothing, as for a dataset that is no scale; the flag is what tells the two apart.
      if (t->starts_with(NC4_DIMENSION_ONLY_NAME)) {
        dimension_only = true;
        return std::nullopt;
      }
      return std::move(*t);
    }
  }
  return leaf_name(d.name);
}

}  // namespace

bool nc4_is_dimension_only(const layra::Hdf5Dataset& dataset) {
  bool dimension_only = false;
  (void)scale_name(dataset, dimension_only);
  return dimension_only;
}

// Gives nothing both for an ordinary dataset and for a dimension without values; callers that need
// the difference use nc4_is_dimension_only.
std::optional<std::string> nc4_coordinate_dimension_name(const layra::Hdf5Dataset& dataset) {
  bool dimension_only = false;
  return scale_name(dataset, dimension_only);
}

std::expected<layra::Hdf5Dataset, NcError> nc4_variable_dataset(const layra::Hdf5File& file, std::string_view name) {
  const std::string_view trimmed = detail::trim_slashes(name);
  // A name made up of slashes alone leaves nothing to look up and is reported as a missing
  // variable.
  if (trimmed.empty()) return std::unexpected(NcError::variable_not_found(std::string(name)));
  auto d = layra::resolve_dataset_path(file, trimmed);
  if (!d) return std::unexpected(NcError::from_hdf5(d.error()));
  if (!nc4_is_dimension_only(*d)) return std::move(*d);
  // A dimension alone holds no values: a variable of its name is stored
  // beside it under the prefix.
  const auto cut = trimmed.rfind('/');
  // For "grp/x" this builds "grp/", then the prefix, then "x", so the lookup stays in the same
  // group.
  std::string beside(cut == std::string_view::npos ? std::string_view{} : trimmed.substr(0, cut + 1));
  beside += NC4_NON_COORD_PREFIX;
  beside += cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1);
  auto v = layra::resolve_dataset_path(file, beside);
  if (v) return std::move(*v);
  // Only a missing dataset means that there is no such variable, and the error gives the name the
  // caller asked for, not the prefixed one. Other failures keep their HDF5 error.
  if (v.error().root().kind == layra::Hdf5ErrorKind::DatasetNotFound) {
    return std::unexpected(NcError::variable_not_found(std::string(name)));
  }
  return std::unexpected(NcError::from_hdf5(v.error()));
}

std::expected<NcGroup, NcError> build_nc4_metadata(const layra::Hdf5File& file, std::string_view path, bool lenient,
                                                   bool recursive) {
  auto root = layra::root_group(file);
  if (!root) return std::unexpected(NcError::from_hdf5(root.error()));
  std::string_view trimmed = detail::trim_slashes(path);
  BuildState st;
  st.lenient = lenient;
  Visible visible;
  DimensionScaleMap map;
  layra::Hdf5Group current = *root;
  std::string_view rest = trimmed;
  // Goes down to the requested group and gathers the scales of each group it passes, since a
  // variable there may use dimensions declared further up. For "/" the loop does not run.
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Doubled slashes produce empty components, which are skipped.
    if (comp.empty()) continue;
    auto members = layra::group_members(current);
    if (!members) return std::unexpected(NcError::from_hdf5(members.error()));
    // Done before stepping into the child, so that inner dimensions shadow outer ones of the same
    // name.
    auto own = collect_dimension_scales(members->datasets, lenient);
    if (!own) return std::unexpected(own.error());
    visible = merge_visible_dimensions(*own, visible);
    add_scales(map, *own);
    auto child = layra::open_child_group(current, comp);
    if (!child) return std::unexpected(NcError::group_not_found(std::string(path)));
    current = std::move(*child);
  }
  std::string name = trimmed.empty() ? std::string(1, '/') : leaf_name(trimmed);
  GroupTrace trace;
  std::vector<std::uint64_t> ancestors;
  auto g = build_nc4_group(current, std::move(name), visible, map, st, recursive, trace, ancestors);
  if (!g) return std::unexpected(g.error());
  // Has to wait until the whole tree is built: the last dataset visited may be the one with the
  // longest axis.
  settle_unlimited(*g, trace, st);
  return g;
}

}  // namespace varlume
