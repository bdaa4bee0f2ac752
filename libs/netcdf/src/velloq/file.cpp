// The access layer's handle: open, size limits, metadata views, dimension
// overrides and the HDF5 root datasets.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "layra/group.hpp"
#include "varlume/nc4.hpp"
#include "varlume/nc4_build.hpp"
#include "velloq/velloq.hpp"

namespace velloq {

using varlume::NcDimension;
using varlume::NcVariable;

// ---- limits -----------------------------------------------------------------------

Result<std::uint64_t> check_array_limits(std::string_view name, std::span<const std::uint64_t> shape) {
  // Checked axis by axis before the product, because a zero length would hide an oversized axis: a
  // zero beside a length over the limit multiplies to 0 elements and would pass.
  for (auto len : shape) {
    if (len > kDimensionLimit) return std::unexpected(Error::dimension_limit(std::string(name), len, kDimensionLimit));
  }
  // An overflowing product has no count to report, so it gets its own error with the shape; a
  // product that fits but exceeds the limit is reported with its number.
  auto n = base::checked_product<std::uint64_t>(shape);
  if (!n) return std::unexpected(Error::array_shape_overflow(std::string(name), {shape.begin(), shape.end()}));
  if (*n > kElementLimit) return std::unexpected(Error::array_too_large(std::string(name), *n, kElementLimit));
  return *n;
}

// Returns how many elements the selection yields. The rank is checked first, then the variable's
// axis lengths, then each selector in axis order, so the first bad axis is the one reported.
Result<std::uint64_t> validate_selection(std::string_view name, std::span<const std::uint64_t> shape,
                                         const NcSliceInfo& selection) {
  const auto& sel = selection.selections;
  // Must come before the loop, which indexes the selectors by the variable's axes.
  if (sel.size() != shape.size()) {
    return std::unexpected(Error::invalid_selection(
        std::string(name), fmt::format("selection has {} dimensions but variable has {}", sel.size(), shape.size())));
  }
  // The variable's own axes are held to the limit even when the selection takes little from them.
  for (auto len : shape) {
    if (len > kDimensionLimit) return std::unexpected(Error::dimension_limit(std::string(name), len, kDimensionLimit));
  }
  std::vector<std::uint64_t> counts;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const auto& e = sel[i];
    const std::uint64_t L = shape[i];
    // An index removes its axis from the result, so nothing is added to counts. On shape {10, 4},
    // index 3 with a full second axis leaves counts {4}, four elements.
    if (e.kind == NcSliceInfoElem::Kind::Index) {
      // This also refuses every index on an axis of length 0.
      if (e.index >= L) {
        return std::unexpected(Error::invalid_selection(
            std::string(name), fmt::format("index {} is out of bounds for axis {} with length {}", e.index, i, L)));
      }
      continue;
    }
    // The count below divides by the step.
    if (e.step == 0) {
      return std::unexpected(
          Error::invalid_selection(std::string(name), fmt::format("axis {} has a zero slice step", i)));
    }
    // A start equal to the length is accepted and selects nothing.
    if (e.start > L) {
      return std::unexpected(Error::invalid_selection(
          std::string(name), fmt::format("slice start {} is out of bounds for axis {} with length {}", e.start, i, L)));
    }
    // An end beyond the axis is cut back to its length, whereas a start beyond it is an error.
    std::uint64_t end = std::min(e.end, L);
    // Rounds the division up: start 1, end 8, step 3 gives (8 - 1 - 1) / 3 + 1 = 3, the positions
    // 1, 4 and 7. The test for start < end keeps the unsigned subtraction from wrapping.
    counts.push_back(e.start < end ? (end - e.start - 1) / e.step + 1 : 0);
  }
  // The element limit applies to what is selected, so a small piece of a variable that is too
  // large as a whole can pass.
  return check_array_limits(name, counts);
}

// Takes one record on axis 0 and all of the others. The record is not checked here but by
// validate_selection. With axes 0 the result still has one selector, which validate_selection
// refuses for a scalar because the ranks differ.
NcSliceInfo leading_record_selection(std::size_t axes, std::uint64_t record) {
  NcSliceInfo s;
  s.selections.push_back(NcSliceInfoElem::at(record));
  for (std::size_t i = 1; i < axes; ++i) s.selections.push_back(NcSliceInfoElem::all());
  return s;
}

// Matches the whole name without regard to ASCII case, or the prefix "time_". "Time" and
// "time_counter" pass, "timestep" does not.
bool is_record_dimension_name(std::string_view name) {
  std::string lower(name);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* n : {"t", "time", "times", "xtime", "valid_time", "forecast_time"}) {
    if (lower == n) return true;
  }
  return lower.size() >= 5 && lower.starts_with("time_");
}

// ---- views ----------------------------------------------------------------------

Result<Dimension> build_dimension(const NcDimension& d, const Overrides& overrides) {
  std::uint64_t len = d.length;
  // An override replaces the length from the file even when that length is not zero.
  if (auto it = overrides.find(d.name); it != overrides.end()) len = it->second;
  if (len > kDimensionLimit) return std::unexpected(Error::dimension_limit(d.name, len, kDimensionLimit));
  // A zero length on an unlimited dimension is taken as unknown unless an override confirms it. An
  // override of 0 therefore passes as a known empty dimension, and a fixed dimension of length 0
  // passes as well.
  if (len == 0 && d.is_unlimited && !overrides.contains(d.name)) {
    return std::unexpected(Error::unresolved_dimension(d.name));
  }
  return Dimension(d.name, len, d.is_unlimited);
}

// Lengths keep the order of dims and include the overrides; the first dimension that is refused
// ends the whole shape with its error.
Result<std::vector<std::uint64_t>> resolved_variable_shape(const std::vector<NcDimension>& dims,
                                                           const Overrides& overrides) {
  std::vector<std::uint64_t> shape;
  for (const auto& d : dims) {
    TESSOR_ASSIGN_OR_RETURN(auto b, build_dimension(d, overrides));
    shape.push_back(b.len());
  }
  return shape;
}

// An override of 0 does not count, since it only confirms that the dimension is empty and does not
// lengthen it.
bool has_overridden_dimension(const std::vector<std::string>& names, const Overrides& overrides) {
  if (names.empty() || overrides.empty()) return false;
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    auto it = overrides.find(n);
    return it != overrides.end() && it->second != 0;
  });
}

// Gives the first value of a numeric list, and nothing for text or an empty list. A 64-bit integer
// beyond 2^53 may be rounded by the conversion.
std::optional<double> Attribute::as_f64() const {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using V = std::decay_t<decltype(v)>;
        // Text has to be excluded by type: the first character of a string would otherwise convert
        // to its character code, so "5" would read as 53.
        if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::vector<std::string>>) {
          return std::nullopt;
        } else {
          if (v.empty()) return std::nullopt;
          return static_cast<double>(v.front());
        }
      },
      value);
}

// An empty numeric list gives an empty vector here, while as_f64 gives nothing for it.
std::optional<std::vector<double>> Attribute::as_f64_values() const {
  return std::visit(
      [](const auto& v) -> std::optional<std::vector<double>> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::vector<std::string>>) {
          return std::nullopt;
        } else {
          return std::vector<double>(v.begin(), v.end());
        }
      },
      value);
}

// The view points into this attribute's value, so the attribute must outlive it.
std::optional<std::string_view> Attribute::as_string() const {
  if (const auto* t = std::get_if<std::string>(&value)) return std::string_view(*t);
  // A list counts as text only when it holds exactly one string; with none or several there is no
  // single answer.
  if (const auto* s = std::get_if<std::vector<std::string>>(&value); s && s->size() == 1) {
    return std::string_view(s->front());
  }
  return std::nullopt;
}

// These are the lengths after overrides, as File::build_variable stored them, and may differ from
// the ones the file records.
std::vector<std::size_t> Variable::shape() const {
  std::vector<std::size_t> s;
  for (const auto& d : dimensions_) s.push_back(static_cast<std::size_t>(d.len()));
  return s;
}

// The name must match exactly, case included. The pointer leads into this variable and must not
// outlive it.
const Attribute* Variable::attribute(std::string_view name) const {
  for (const auto& a : attributes_) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// True only for three or more axes of which the first alone can grow. Shape {5, 10, 20} with
// maxima {unlimited, 10, 20} passes; a second unlimited axis, two axes or absent maxima do not.
// HDF5 marks an unlimited extent with the largest 64-bit value.
bool Hdf5RootDataset::has_leading_record_axis() const {
  constexpr auto kUnlimited = std::numeric_limits<std::uint64_t>::max();
  if (shape_.size() < 3 || !max_dims_ || max_dims_->size() != shape_.size()) return false;
  if ((*max_dims_)[0] != kUnlimited) return false;
  return std::none_of(max_dims_->begin() + 1, max_dims_->end(), [](std::uint64_t m) { return m == kUnlimited; });
}

// ---- overrides ----------------------------------------------------------------

namespace {

// Changes only A to Z, so the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One variable that could tell the length of a zero-length dimension. The pointer refers to the
// caller's list, axis is the dimension's place in the variable, count is the product of the other
// axes, and a lower priority is asked first.
struct Candidate {
  const NcVariable* variable;
  std::size_t axis;
  std::uint64_t count;
  int priority;
};

}  // namespace

// Finds lengths for dimensions recorded as 0 by looking at the stored shapes of the variables that
// use them. The best-ranked variables must agree on a length; failing that, the dimension is
// entered as 0 if the datasets prove it empty. A dimension left out of the result stays
// unresolved, and build_dimension then refuses it if it is unlimited.
Overrides resolve_dimension_overrides_from(const std::vector<NcDimension>& dimensions,
                                           const std::vector<NcVariable>& variables, const layra::Hdf5File& hdf5) {
  Overrides out;
  std::vector<std::string> zero;
  for (const auto& d : dimensions) {
    if (d.length == 0) zero.push_back(d.name);
  }
  if (zero.empty() || !hdf5) return out;
  for (const auto& D : zero) {
    std::vector<Candidate> cands;
    for (const auto& v : variables) {
      // Takes the first axis with this name, should a variable use the dimension twice.
      auto it =
          std::find_if(v.dimensions.begin(), v.dimensions.end(), [&](const NcDimension& x) { return x.name == D; });
      if (it == v.dimensions.end()) continue;
      std::size_t axis = static_cast<std::size_t>(it - v.dimensions.begin());
      std::vector<std::uint64_t> others;
      for (std::size_t i = 0; i < v.dimensions.size(); ++i) {
        // Another zero length counts as 1, because it would turn the product to 0 and spoil the
        // ranking by size.
        if (i != axis) others.push_back(v.dimensions[i].length == 0 ? 1 : v.dimensions[i].length);
      }
      auto count = check_array_limits(v.name, others);
      if (!count) continue;
      // Rank 0 is the variable named like the dimension, 1 a variable with a usual time name, 2
      // the rest.
      int priority = 2;
      if (v.name == D)
        priority = 0;
      else {
        std::string l = ascii_lower(v.name);
        if (l == "time" || l == "times" || l == "xtime" || l == "valid_time" || l == "forecast_time") priority = 1;
      }
      cands.push_back({&v, axis, *count, priority});
    }
    // Sorts by rank and then by fewest elements beside the axis. The sort is stable, so equal
    // candidates keep the order of the variables.
    std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
      return a.priority != b.priority ? a.priority < b.priority : a.count < b.count;
    });
    // Set by the first candidate that has a dataset; only candidates with the same rank and count
    // vote along with it. With (0, 1), (2, 1) and (2, 50), the first decides alone; if it has no
    // dataset, (2, 1) takes its place.
    std::optional<std::pair<int, std::uint64_t>> key;
    std::vector<std::uint64_t> lengths;
    bool give_up = false;
    for (const auto& c : cands) {
      // Equal keys are adjacent after the sort, so the first different one ends the vote.
      if (key && *key != std::make_pair(c.priority, c.count)) break;
      auto ds = varlume::nc4_variable_dataset(hdf5, c.variable->name);
      if (!ds) continue;
      if (!key) key = std::make_pair(c.priority, c.count);
      // A dataset whose rank differs from the metadata or whose shape breaks the limits ends the
      // vote for this dimension, instead of being skipped in favour of a weaker candidate.
      if (ds->shape.size() != c.variable->dimensions.size() || !check_array_limits(c.variable->name, ds->shape) ||
          c.axis >= ds->shape.size()) {
        give_up = true;
        break;
      }
      lengths.push_back(ds->shape[c.axis]);
    }
    // No differing neighbours means that all votes are equal: {12, 12} sets 12, {12, 10} sets
    // nothing. A unanimous 0 is not accepted here but goes on to the stricter test below.
    if (!give_up && !lengths.empty() &&
        std::adjacent_find(lengths.begin(), lengths.end(), std::not_equal_to<>()) == lengths.end() && lengths[0] >= 1 &&
        lengths[0] <= kDimensionLimit) {
      out[D] = lengths[0];
      continue;
    }
    // No record anywhere: every variable on the dimension has a dataset
    // holding nothing along it (netCDF reads such a file with every record
    // variable empty).
    const bool empty = std::all_of(variables.begin(), variables.end(), [&](const NcVariable& v) {
      // A variable that does not use the dimension passes without its dataset being looked up. If
      // none uses it, the test holds and the dimension is entered as 0.
      for (std::size_t axis = 0; axis < v.dimensions.size(); ++axis) {
        if (v.dimensions[axis].name != D) continue;
        auto ds = varlume::nc4_variable_dataset(hdf5, v.name);
        if (!ds || ds->shape.size() != v.dimensions.size() || ds->shape[axis] != 0) return false;
      }
      return true;
    });
    if (empty) out[D] = 0;
  }
  return out;
}

// Unreadable root metadata gives no overrides and no error here; File::dimensions asks for the
// root again and passes on an error it gets.
Overrides resolve_dimension_overrides(const varlume::NcFile& file, const layra::Hdf5File& hdf5) {
  auto root = varlume::nc_root_group(file);
  if (!root) return {};
  return resolve_dimension_overrides_from((*root)->dimensions, (*root)->variables, hdf5);
}

// ---- the handle -----------------------------------------------------------------

Result<File> File::open(const std::filesystem::path& path) { return open_with_options(path, varlume::NcOpenOptions{}); }

// Prepares what later calls share: the opened file, its HDF5 view if it has one, and the
// overrides. The overrides are settled once here, so dimensions and variables built later see the
// same lengths.
Result<File> File::open_with_options(const std::filesystem::path& path, const varlume::NcOpenOptions& options) {
  auto nc = varlume::open_netcdf_with_options(path, options);
  if (!nc) return std::unexpected(Error::from_netcdf(std::move(nc.error())));
  File f;
  f.path_ = path;
  // A NetCDF-4 file already holds an HDF5 view with the shared cache
  // settings; a classic file has none.
  if (nc->is_nc4()) f.hdf5_ = varlume::nc4_hdf5(*nc->nc4());
  // Moves the file out of nc, so the HDF5 view has to be taken before this and later steps go
  // through f.nc_.
  f.nc_ = std::make_shared<const varlume::NcFile>(std::move(*nc));
  Overrides overrides = f.hdf5_ ? resolve_dimension_overrides(*f.nc_, f.hdf5_) : Overrides{};
  // A classic record count of 0 is the file's own statement that it holds
  // no record; only the streaming marker leaves the count unknown.
  if (const auto* classic = f.nc_->classic(); classic && classic->numrecs == 0 && !classic->numrecs_unknown) {
    // An entry of 0 is what lets build_dimension accept an unlimited dimension of length 0 as
    // empty; without it such a dimension would be refused as unresolved.
    for (const auto& d : classic->root.dimensions) {
      if (d.is_unlimited) overrides.emplace(d.name, 0);
    }
  }
  f.overrides_ = std::make_shared<const Overrides>(std::move(overrides));
  return f;
}

// One refused dimension fails the whole list, so a caller never gets a partial one.
Result<std::vector<Dimension>> File::dimensions() const {
  auto root = varlume::nc_root_group(*nc_);
  if (!root) return std::unexpected(Error::from_netcdf(root.error()));
  std::vector<Dimension> out;
  for (const auto& d : (*root)->dimensions) {
    TESSOR_ASSIGN_OR_RETURN(auto b, build_dimension(d, *overrides_));
    out.push_back(std::move(b));
  }
  return out;
}

// Nothing is returned both for an unknown name and for a dimension whose length is refused;
// dimensions() gives the reason for the latter in the root group.
std::optional<Dimension> File::dimension(std::string_view name) const {
  auto d = varlume::nc_dimension(*nc_, name);
  if (!d) return std::nullopt;
  auto b = build_dimension(**d, *overrides_);
  if (!b) return std::nullopt;
  return std::move(*b);
}

// Copies names, attributes and resolved dimensions, and passes on the File's handles so that the
// variable works with the same overrides. The path starts as the bare name, which is right for
// root variables; File::variable replaces it.
Result<Variable> File::build_variable(const NcVariable& v) const {
  Variable out;
  std::vector<std::string> names;
  for (const auto& d : v.dimensions) names.push_back(d.name);
  out.has_overridden_dimension_ = has_overridden_dimension(names, *overrides_);
  for (const auto& d : v.dimensions) {
    TESSOR_ASSIGN_OR_RETURN(auto b, build_dimension(d, *overrides_));
    out.dimensions_.push_back(std::move(b));
  }
  for (const auto& a : v.attributes) out.attributes_.push_back(Attribute{a.name, a.value});
  out.name_ = v.name;
  out.path_ = v.name;
  out.kind_ = v.dtype.kind;
  out.nc_ = nc_;
  out.overrides_ = overrides_;
  out.hdf5_ = hdf5_;
  return out;
}

// Covers the root group's own variables. One that cannot be built fails the list, whereas
// variable() turns the same failure into nothing.
Result<std::vector<Variable>> File::variables() const {
  auto root = varlume::nc_root_group(*nc_);
  if (!root) return std::unexpected(Error::from_netcdf(root.error()));
  std::vector<Variable> out;
  for (const auto& v : (*root)->variables) {
    TESSOR_ASSIGN_OR_RETURN(auto b, build_variable(v));
    out.push_back(std::move(b));
  }
  return out;
}

std::optional<Variable> File::variable(std::string_view name) const {
  auto v = varlume::nc_variable(*nc_, name);
  if (!v) return std::nullopt;
  auto b = build_variable(**v);
  if (!b) return std::nullopt;
  // Keeps the path as the caller wrote it: for "g/t" the name is "t" and the path "g/t", without
  // which the group would be lost.
  b->path_ = std::string(name);
  return std::move(*b);
}

// An empty result can mean no such variable, no units attribute or units that are not a single
// text; callers cannot tell these apart.
std::string File::variable_units(std::string_view name) const {
  const auto v = variable(name);
  if (!v) return {};
  const Attribute* units = v->attribute("units");
  if (units == nullptr) return {};
  const auto text = units->as_string();
  return text ? std::string(*text) : std::string();
}

std::optional<Attribute> File::attribute(std::string_view name) const {
  auto a = varlume::nc_global_attribute(*nc_, name);
  if (!a) return std::nullopt;
  return Attribute{(*a)->name, (*a)->value};
}

// A file without an HDF5 view gives an empty list and not an error.
Result<std::vector<Hdf5RootDataset>> File::hdf5_root_datasets() const {
  std::vector<Hdf5RootDataset> out;
  if (!hdf5_) return out;
  auto root = layra::root_group(hdf5_);
  if (!root) return std::unexpected(Error::hdf5("cannot open HDF5 root group: " + root.error().message()));
  auto members = layra::group_members(*root);
  if (!members) {
    return std::unexpected(Error::hdf5("cannot enumerate HDF5 root datasets: " + members.error().message()));
  }
  for (const auto& d : members->datasets) {
    // One dataset over the limits ends the listing with its error.
    TESSOR_TRY(check_array_limits(d.name, d.shape));
    out.emplace_back(d.name, d.shape, d.max_shape);
  }
  return out;
}

// Uses the first attribute whose name matches exactly. A missing dataset, a missing attribute and
// one that cannot be read as text all give nothing.
std::optional<std::string> File::hdf5_dataset_attribute_string(std::string_view path,
                                                               std::string_view attribute) const {
  if (!hdf5_) return std::nullopt;
  auto d = layra::resolve_dataset_path(hdf5_, path);
  if (!d) return std::nullopt;
  for (const auto& m : d->attributes) {
    if (m.name != attribute) continue;
    // Decoding takes the storage and the widths of offsets and lengths from the file, since HDF5
    // lets these widths vary between files.
    auto a = layra::attribute_from_message(m, *hdf5_->storage, hdf5_->size_of_offsets(), hdf5_->size_of_lengths());
    auto t = layra::attribute_read_string(a);
    if (!t) return std::nullopt;
    return std::move(*t);
  }
  return std::nullopt;
}

// Like the string lookup above, but keeps the value's type, so numbers stay numbers.
std::optional<Attribute> File::hdf5_dataset_attribute(std::string_view path, std::string_view attribute) const {
  if (!hdf5_) return std::nullopt;
  auto d = layra::resolve_dataset_path(hdf5_, path);
  if (!d) return std::nullopt;
  for (const auto& m : d->attributes) {
    if (m.name != attribute) continue;
    // The converter works on a list, so the single attribute is wrapped in one.
    const std::vector<layra::Hdf5Attribute> one = {
        layra::attribute_from_message(m, *hdf5_->storage, hdf5_->size_of_offsets(), hdf5_->size_of_lengths())};
    auto converted = varlume::convert_hdf5_attributes(one, true, &hdf5_);
    // The converter may leave the attribute out, so the list is tested before front() is used.
    if (!converted || converted->empty()) return std::nullopt;
    return Attribute{std::string(attribute), std::move(converted->front().value)};
  }
  return std::nullopt;
}

bool File::has_hdf5_dataset(std::string_view path) const {
  return hdf5_ && layra::resolve_dataset_path(hdf5_, path).has_value();
}

// Existence is tested first because is_dimension_only_scale also gives false for a path that does
// not resolve.
bool File::has_hdf5_values(std::string_view path) const {
  return has_hdf5_dataset(path) && !is_dimension_only_scale(path);
}

// Gives the first number of a list, and nothing for text.
std::optional<double> File::hdf5_dataset_number(std::string_view path, std::string_view attribute) const {
  const auto a = hdf5_dataset_attribute(path, attribute);
  return a ? a->as_f64() : std::nullopt;
}

bool File::is_dimension_only_scale(std::string_view path) const {
  if (!hdf5_) return false;
  auto d = layra::resolve_dataset_path(hdf5_, path);
  return d && varlume::nc4_is_dimension_only(*d);
}

// False covers a classic file and an unknown path as well as a dataset that is no coordinate.
bool File::is_coordinate_variable(std::string_view path) const {
  if (!hdf5_) return false;
  auto d = layra::resolve_dataset_path(hdf5_, path);
  return d && varlume::nc4_coordinate_dimension_name(*d).has_value();
}

// Names the axes of a dataset from the known dimensions, trying the recorded coordinate name, then
// the dataset's own name, then a match by length. The result has one name per axis or no names at
// all.
DatasetAxes File::root_dataset_axes(const Hdf5RootDataset& dataset, const std::vector<Dimension>& dims) const {
  const auto& shape = dataset.shape();
  if (shape.size() == 1 && hdf5_) {
    if (auto d = layra::resolve_dataset_path(hdf5_, dataset.name())) {
      if (auto own = varlume::nc4_coordinate_dimension_name(*d)) {
        auto it = std::find_if(dims.begin(), dims.end(), [&](const Dimension& x) { return x.name() == *own; });
        // A coordinate may be stored shorter than its unlimited dimension. With 3 values stored
        // and a dimension of length 5, the answer is that dimension with length 5, not 3.
        if (it != dims.end() && it->is_unlimited() && it->len() > shape[0]) return {{it->name()}, {it->len()}};
      }
    }
  }
  DatasetAxes out{{}, shape};
  for (auto extent : shape) {
    // For one axis, a dimension of the same name and length wins outright, even if others share
    // that length and would make the match below ambiguous.
    if (shape.size() == 1 && !dims.empty()) {
      auto it = std::find_if(dims.begin(), dims.end(),
                             [&](const Dimension& x) { return x.name() == dataset.name() && x.len() == extent; });
      if (it != dims.end()) {
        out.dimensions.push_back(it->name());
        continue;
      }
    }
    // A length identifies a dimension only if exactly one has it. With lat = 10 and lon = 20,
    // shape {10, 20} gives lat and lon; a third dimension of length 10 would leave the first axis
    // undecided.
    const Dimension* match = nullptr;
    std::size_t count = 0;
    for (const auto& x : dims) {
      if (x.len() == extent) {
        ++count;
        match = &x;
      }
    }
    // One undecided axis drops the names already found, so that a partial list cannot be paired
    // with the wrong axes. The shape is still returned.
    if (count != 1) {
      out.dimensions.clear();
      return out;
    }
    out.dimensions.push_back(match->name());
  }
  return out;
}

// Collects the root datasets that the caller's list lacks, with their axes and descriptive texts.
// An error from the listing is passed on; a file without an HDF5 view gives an empty result.
Result<std::vector<UnlistedDataset>> File::unlisted_root_datasets(const std::set<std::string, std::less<>>& listed,
                                                                  const std::vector<Dimension>& dims) const {
  TESSOR_ASSIGN_OR_RETURN(const auto datasets, hdf5_root_datasets());
  std::vector<UnlistedDataset> out;
  for (const auto& ds : datasets) {
    // A variable stored under another name than its own is listed.
    if (listed.contains(varlume::nc4_variable_name(ds.name()))) continue;
    // A dimension alone, its NAME text as netCDF-4 writes it: the
    // placeholder and a full stop before the dimension's length.
    const auto label = hdf5_dataset_attribute_string(ds.name(), "NAME");
    // The prefix test must come first: substr throws if the label is shorter than the placeholder.
    if (label && label->starts_with(varlume::NC4_DIMENSION_ONLY_NAME) &&
        std::string_view(*label).substr(varlume::NC4_DIMENSION_ONLY_NAME.size()).starts_with('.'))
      continue;
    UnlistedDataset u{ds.name(), root_dataset_axes(ds, dims), {}};
    // An attribute that is missing or not readable as text simply has no entry in texts.
    for (const auto* key : {"units", "standard_name", "long_name", "calendar", "axis"})
      if (auto text = hdf5_dataset_attribute_string(ds.name(), key)) u.texts.emplace(key, std::move(*text));
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace velloq
