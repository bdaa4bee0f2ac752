// Opening NetCDF inputs and reading their source variables.
#include "mapped_engine/netcdf/source.hpp"
#include "base/result.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "base/checked.hpp"
#include "varlume/file.hpp"
#include "mapped_engine/common/pool.hpp"

namespace mapped_engine {

namespace {

// Values per pool block of the whole-array passes.
constexpr std::size_t kCopyGrain = 1 << 16;

Refusal refuse_decode(std::string message) { return refuse(RefusalClass::DecodeFailed, std::move(message)); }

}  // namespace

// Entries come from two places: the variables the reader lists, then root datasets it leaves out.
// Only the first kind has the variable member set, and the other functions branch on that to know
// where attributes are kept. Each entry shares ownership of the file, so it can still be read
// after the caller's handle is gone.
std::vector<NetcdfSourceVariable> collect_source_variables(std::shared_ptr<const velloq::File> file,
                                                           std::vector<velloq::Variable> variables) {
  std::vector<NetcdfSourceVariable> out;
  std::set<std::string, std::less<>> names;
  for (auto& v : variables) {
    NetcdfSourceVariable r;
    r.name = v.name();
    for (const auto& d : v.dimensions()) r.dimensions.push_back(d.name());
    r.file = file;
    // The name must be recorded before r is moved into the output below. The set tells the later
    // lookup which datasets are already covered.
    names.insert(r.name);
    r.variable = std::move(v);
    out.push_back(std::move(r));
  }
  // A failure here or in the next lookup isn't reported; the listed variables are returned alone.
  auto dimensions = file->dimensions();
  if (!dimensions) return out;
  auto unlisted = file->unlisted_root_datasets(names, *dimensions);
  if (!unlisted) return out;
  for (auto& ds : *unlisted) {
    NetcdfSourceVariable r;
    r.name = std::move(ds.name);
    r.file = file;
    r.dimensions = std::move(ds.axes.dimensions);
    r.texts = std::move(ds.texts);
    // The lambda reads r.name by reference, so the name has to be set before the first call.
    const auto number = [&](std::string_view key) { return file->hdf5_dataset_number(r.name, key); };
    // Packing is read now because these entries have no attribute table that cf_packing_of could
    // consult later.
    r.packing = CfPacking{number("scale_factor"), number("add_offset"), number("_FillValue"), number("missing_value")};
    out.push_back(std::move(r));
  }
  return out;
}

// Returns a copy of the text. For a listed variable, an attribute that exists but isn't text gives
// the same empty result as an absent one.
std::optional<std::string> variable_text_attribute(const NetcdfSourceVariable& variable, std::string_view name) {
  if (variable.variable) {
    const auto* a = variable.variable->attribute(name);
    if (!a) return std::nullopt;
    const auto text = a->as_string();
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
  }
  const auto it = variable.texts.find(std::string(name));
  return it != variable.texts.end() ? std::optional<std::string>(it->second) : std::nullopt;
}

// Refuses character and string variables before any data is read, then decodes to doubles and
// applies the CF packing element by element. The missing flags run parallel to the values.
Outcome<NetcdfVariableValues> read_variable_values(const NetcdfSourceVariable& variable) {
  if (variable.variable) {
    const auto kind = variable.variable->kind();
    if (kind == varlume::NcTypeKind::Char || kind == varlume::NcTypeKind::String)
      return std::unexpected(refuse_decode(
          "NetCDF variable " + repr_string(variable.name) + " is a " +
          (kind == varlume::NcTypeKind::Char ? "Char" : "String") +
          " variable; this engine decodes numeric variables only, because the vendored velloq reader promotes to "
          "f64 and exposes no character read. Select a numeric variable, or read this one another way."));
  }
  auto array = variable.file->read_array_f64(variable.name);
  if (!array)
    return std::unexpected(refuse_decode("NetCDF variable " + variable.name +
                                         " did not decode: " + velloq::fmt_velloq_error(array.error())));
  NetcdfVariableValues out;
  // The shape must be copied first, because into_values consumes the array.
  out.shape.assign(array->shape().begin(), array->shape().end());
  out.values = std::move(*array).into_values();
  // The flags get their full size before the pool starts, since the blocks write to them by index
  // and must not cause a reallocation.
  out.missing.assign(out.values.size(), false);
  const CfPacking packing = cf_packing_of(variable);
  // Blocks are whole multiples of the flag words, so each writes its own.
  engine_pool_blocks(out.values.size(), kCopyGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      if (unpack_cf_value(packing, out.values[i])) out.missing[i] = true;
  });
  return out;
}

// An absent attribute, or one that doesn't read as a number, leaves its field empty instead of
// failing.
CfPacking cf_packing_of(const NetcdfSourceVariable& variable) {
  if (!variable.variable) return variable.packing;
  CfPacking p;
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const auto* a = variable.variable->attribute(key);
    return a ? a->as_f64() : std::nullopt;
  };
  p.scale = number("scale_factor");
  p.offset = number("add_offset");
  p.fill = number("_FillValue");
  p.missing = number("missing_value");
  return p;
}

// Picks the given indices along one axis of a row-major array, keeping their order and any
// repeats. Shape {2,3,4}, axis 1 and indices {2,0} give shape {2,2,4}. Bad arguments end the
// process instead of returning an error, so axis and indices must be in range before the call.
std::pair<std::vector<std::uint64_t>, std::vector<double>> take_along_axis(std::span<const std::uint64_t> shape,
                                                                           std::span<const double> values,
                                                                           std::size_t axis,
                                                                           std::span<const std::uint64_t> indices) {
  if (axis >= shape.size()) std::abort();  // callers check the axis
  std::uint64_t outer = 1, inner = 1;
  for (std::size_t i = 0; i < axis; ++i) outer *= shape[i];
  for (std::size_t i = axis + 1; i < shape.size(); ++i) inner *= shape[i];
  const std::uint64_t len = shape[axis];
  std::vector<std::uint64_t> out_shape(shape.begin(), shape.end());
  out_shape[axis] = indices.size();
  const auto total = base::checked_product<std::uint64_t>(std::vector<std::uint64_t>{outer, indices.size(), inner});
  if (!total) std::abort();  // a shape whose values exist cannot overflow here
  for (const auto r : indices)
    if (r >= len) std::abort();
  // An empty result reads no values, so the length check is skipped for it.
  if (*total != 0 && values.size() < outer * len * inner) std::abort();
  // With shape {3,4}, axis 0 and index 2, this copies offsets 8 to 11.
  if (outer == 1 && indices.size() == 1) {
    // One contiguous run: copied straight into place, without a zero pass.
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(inner * indices[0]);
    return {std::move(out_shape), std::vector<double>(first, first + static_cast<std::ptrdiff_t>(inner))};
  }
  std::vector<double> out(*total);
  // The output is outer x indices rows of `inner` values; blocks of it are
  // copied side by side, row piece by row piece.
  engine_pool_blocks(*total, kCopyGrain, [&](std::size_t b, std::size_t e) {
    while (b < e) {
      // In the {2,3,4} example above, output position 9 has row 2 and within 1, hence h = 1 and r
      // = 2. Its source offset is 4 * (2 + 3 * 1) + 1 = 21, which is element [1,2,1].
      const std::uint64_t row = b / inner, within = b % inner;
      const std::uint64_t h = row / indices.size(), r = indices[row % indices.size()];
      // A piece stops at the end of the row or of the block, whichever comes first, because blocks
      // may start and end in mid-row.
      const std::size_t n = std::min<std::uint64_t>(e - b, inner - within);
      std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(inner * (r + len * h) + within), n, out.begin() + b);
      b += n;
    }
  });
  return {std::move(out_shape), std::move(out)};
}

// Tries a strict open first and repeats leniently if opening, listing variables or building the
// dimension table fails. The lenient pass doesn't insist on the dimension table; without it, only
// the listed variables are returned.
Outcome<std::vector<NetcdfSourceVariable>> open_netcdf_input(const std::string& path) {
  // Kept so that a second failure can report the reasons of both attempts.
  std::string first_failure;
  // The reader decodes chunks on no more threads than the engine may use.
  hold_engine_thread_ceiling();
  varlume::NcOpenOptions strict;
  strict.decode_threads = engine_worker_count();
  {
    // The strict handle lives only within this block, so after a failure it is released before the
    // file is opened again.
    auto file = velloq::File::open_with_options(path, strict);
    if (!file) {
      first_failure = velloq::fmt_velloq_error(file.error());
    } else {
      auto shared = std::make_shared<const velloq::File>(std::move(*file));
      auto variables = shared->variables();
      if (!variables) {
        first_failure = velloq::fmt_velloq_error(variables.error());
      } else if (auto dims = shared->dimensions(); !dims) {
        first_failure = "dimension table could not be built";
      } else {
        return collect_source_variables(std::move(shared), std::move(*variables));
      }
    }
  }
  varlume::NcOpenOptions options = strict;
  options.lenient = true;
  auto file = velloq::File::open_with_options(path, options);
  if (!file)
    return std::unexpected(
        refuse(RefusalClass::MissingInput,
               "cannot open NetCDF " + path + ": " +
                   varlume::both_metadata_attempts_failed(first_failure, velloq::fmt_velloq_error(file.error()))));
  auto shared = std::make_shared<const velloq::File>(std::move(*file));
  auto variables = shared->variables();
  if (!variables)
    return std::unexpected(refuse_decode(
        "cannot read NetCDF " + path + ": " +
        varlume::both_metadata_attempts_failed(first_failure, velloq::fmt_velloq_error(variables.error()))));
  return collect_source_variables(std::move(shared), std::move(*variables));
}

// Drops the missing flags, so the caller can't tell from the result which elements were flagged.
Outcome<std::pair<std::vector<std::uint64_t>, std::vector<double>>> read_variable_values_unmasked(
    const NetcdfSourceVariable& variable) {
  TESSOR_ASSIGN_OR_RETURN(auto v, read_variable_values(variable));
  return std::pair{std::move(v.shape), std::move(v.values)};
}

std::pair<std::vector<std::uint64_t>, std::vector<double>> flat_index_axis(std::span<const std::uint64_t> shape,
                                                                           std::span<const double> values,
                                                                           std::size_t axis, std::uint64_t index) {
  const std::uint64_t one[] = {index};
  auto [s, v] = take_along_axis(shape, values, axis, one);
  // take_along_axis leaves the chosen axis with length 1, and it is removed here: {2,3,4} indexed
  // on axis 1 becomes {2,4}. A one-dimensional input ends with an empty shape and one value.
  s.erase(s.begin() + static_cast<std::ptrdiff_t>(axis));
  return {std::move(s), std::move(v)};
}

// The result owns its data and doesn't refer to the input array. An axis or index out of range
// aborts in take_along_axis.
FieldArray index_axis_owned(const FieldArray& array, std::size_t axis, std::size_t index) {
  const std::vector<std::uint64_t> shape(array.shape.begin(), array.shape.end());
  auto [s, v] = flat_index_axis(shape, array.data, axis, index);
  return FieldArray{std::vector<std::size_t>(s.begin(), s.end()), std::move(v)};
}

}  // namespace mapped_engine
