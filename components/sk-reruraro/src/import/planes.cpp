// 2-D plane reads through the WRF reader or the NetCDF access layer, the
// unit lookup, store-field wrapping and the raw plane name rules.
#include <bit>
#include <cmath>

#include "base/checked.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "shared/text_util.hpp"

namespace sk_reruraro {
using detail::ascii_upper;
using detail::kMissingF32;

// Reads one horizontal plane of a variable at a chosen time record, folds its missing values into
// a single marker and wraps the result as a store field with selector, units and grid. push_direct
// runs the whole path: read_first_2d fetches the data, plane_from_last_record cuts out the plane
// and push_computed builds and appends the field. An absent variable travels along this path as an
// empty optional, so that optional fields can be skipped while real read failures still surface.
// The name rules at the end tell coordinates and grid constants from data and form store names.
MissingValues declared_missing_values(const velloq::Variable& variable) {
  MissingValues m;
  if (const auto* a = variable.attribute("_FillValue")) m.fill_value = a->as_f64();
  if (const auto* a = variable.attribute("missing_value")) m.missing_value = a->as_f64();
  return m;
}

// The values must be in row-major order and begin with the wanted record. The last two extents are
// taken as ny and nx: shape [5,3,4] with 60 values yields values 0 to 11. Fewer than two
// dimensions give an empty optional, not an error.
ImportResult<std::optional<Plane2D>> plane_from_last_record(std::string_view name, std::span<const std::size_t> shape,
                                                            std::span<const double> values,
                                                            const MissingValues& missing) {
  if (shape.size() < 2) return std::optional<Plane2D>{};
  const std::size_t ny = shape[shape.size() - 2];
  const std::size_t nx = shape[shape.size() - 1];
  const auto cells = base::checked_mul(nx, ny);
  // Surplus values are fine because leading levels add them. Too few, or a cell count that
  // overflows, would make the copy below read out of bounds.
  if (!cells || values.size() < *cells)
    return std::unexpected(ImportError::bad_shape(std::string(name), detail::to_u64(shape)));
  // The first plane of the record: the lowest level of a variable with a
  // leading level dimension, which is what every caller of a 2-D plane means
  // (a surface value, not the model top).
  Plane2D plane{nx, ny, std::vector<float>(*cells)};
  const double* src = values.data();
  for (std::size_t i = 0; i < *cells; ++i) {
    const double v = src[i];
    // The tests run on doubles, before narrowing could alter a value that has to equal the
    // declared fill exactly. The 1e30 limit also catches huge undeclared fills and keeps the cast
    // within float range. A NaN fill value never compares equal, but the finiteness test covers
    // it.
    const bool gone = !std::isfinite(v) || std::fabs(v) >= 1e30 || (missing.fill_value && v == *missing.fill_value) ||
                      (missing.missing_value && v == *missing.missing_value);
    plane.values[i] = gone ? kMissingF32 : static_cast<float>(v);
  }
  return std::optional{std::move(plane)};
}

// Fixes the first dimension at one index and takes the others in full. Four dimensions give one
// index and three full ranges, so the caller must know that time comes first.
velloq::NcSliceInfo record_selection(std::size_t dimensions, std::uint64_t time_index) {
  velloq::NcSliceInfo s;
  if (dimensions == 0) return s;
  s.selections.push_back(velloq::NcSliceInfoElem::at(time_index));
  for (std::size_t i = 1; i < dimensions; ++i)
    s.selections.push_back(velloq::NcSliceInfoElem::range(0, varlume::kSliceToEnd, 1));
  return s;
}

ImportResult<velloq::DataArray> read_array_f64_record_or_all(const velloq::File& file, std::string_view name,
                                                             std::size_t time_index) {
  const auto var = file.variable(name);
  // The initial error is a placeholder that each branch below replaces or leaves by returning.
  velloq::Result<velloq::DataArray> r = std::unexpected(velloq::Error::variable_not_found(std::string(name)));
  if (!var) {
    r = file.read_array_f64_record_or_all(name, time_index);
  } else {
    const auto& dims = var->dimensions();
    if (!dims.empty() && is_time_dimension(dims[0].name())) {
      // Checked here so that a record beyond the end is reported as a time-axis error naming the
      // variable, and not as an access-layer error.
      if (time_index >= dims[0].len()) {
        return std::unexpected(
            ImportError::time_axis("variable " + std::string(name) + " has " + std::to_string(dims[0].len()) +
                                   " time records, cannot read record " + std::to_string(time_index)));
      }
      r = file.read_array_f64_slice(name, record_selection(dims.size(), time_index));
    } else {
      // Without a leading time dimension the whole variable is read and time_index has no effect,
      // so a static field serves every record.
      r = file.read_array_f64(name);
    }
  }
  if (!r) return std::unexpected(ImportError::from_netcdf(std::move(r.error())));
  return std::move(*r);
}

// An empty optional means that the variable is absent or has fewer than two dimensions. A variable
// that exists but cannot be read is an error.
ImportResult<std::optional<Plane2D>> read_first_2d(const PlaneSource& source, std::string_view name) {
  const velloq::File& nc = *source.nc;
  const auto var = nc.variable(name);
  const MissingValues missing = var ? declared_missing_values(*var) : MissingValues{};
  // The WRF reader decodes one record of a compressed file far faster than
  // the access layer; any surprise there falls back silently.
  if (source.wrf != nullptr && var && var->dimensions().size() >= 3 && is_time_dimension(var->dimensions()[0].name())) {
    const auto shape = var->shape();
    // A view of shape without its time dimension, valid only while shape lives. A shape of [4,3,5]
    // leaves [3,5], so the WRF reader has to return exactly 15 values or the slower path takes
    // over.
    const std::span<const std::size_t> rest(shape.data() + 1, shape.size() - 1);
    if (const auto expected = base::checked_product(rest)) {
      auto values = morvent::read_var(*source.wrf, name, source.time_index);
      if (values && values->size() == *expected) return plane_from_last_record(name, rest, *values, missing);
    }
  }
  // Separates an absent variable from one that fails to read. The second test covers datasets that
  // hold values but are not listed as variables.
  const bool listed = var.has_value() || nc.has_hdf5_values(name);
  auto data = read_array_f64_record_or_all(nc, name, source.time_index);
  if (!data) {
    if (!listed) return std::optional<Plane2D>{};
    return std::unexpected(std::move(data.error()));
  }
  return plane_from_last_record(name, data->shape(), data->values(), missing);
}

// The order of names is the order of preference, and the first plane found ends the search. A read
// error on an earlier name is returned at once, without trying the later ones.
ImportResult<Plane2D> read_first_2d_any(const PlaneSource& source, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    auto plane = read_first_2d(source, name);
    if (!plane) return std::unexpected(std::move(plane.error()));
    if (*plane) return std::move(**plane);
  }
  return std::unexpected(ImportError::missing_any(names));
}

// The lookup by dataset path also applies when the variable is listed but its units attribute is
// missing or not text.
std::optional<std::string> variable_units(const velloq::File& file, std::string_view name) {
  if (const auto var = file.variable(name)) {
    if (const auto* a = var->attribute("units")) {
      if (const auto text = a->as_string()) return std::string(*text);
    }
  }
  return file.hdf5_dataset_attribute_string(name, "units");
}

ImportResult<void> push_computed(CanonicalFields& out, const skarvel::LatLonGrid& grid,
                                 const std::optional<skarvel::GridProjection>& projection, std::string_view store_name,
                                 const skarvel::FieldSelector& selector, std::string_view units,
                                 std::vector<float> values) {
  auto field = skarvel::SelectedField2D::create(selector, units, grid, std::move(values));
  if (!field) return std::unexpected(ImportError::from_core(std::move(field.error())));
  if (projection) *field = std::move(*field).with_projection(*projection);
  // Appending comes last, so a field that could not be created leaves out as it was.
  out.emplace_back(std::string(store_name), std::move(*field));
  return {};
}

ImportResult<void> push_direct(CanonicalFields& out, const PlaneSource& source, const skarvel::LatLonGrid& grid,
                               const std::optional<skarvel::GridProjection>& projection, std::string_view wrf_name,
                               std::string_view store_name, const skarvel::FieldSelector& selector,
                               std::optional<std::string_view> units_override) {
  auto plane = read_first_2d(source, wrf_name);
  if (!plane) return std::unexpected(std::move(plane.error()));
  // An absent variable counts as success and adds nothing. A caller that needs the field has to
  // check for it in out.
  if (!*plane) return {};
  std::string units;
  // The override wins over the units in the file, and the selector's native units are the last
  // resort. This choice only labels the field, since the values are passed on without scaling.
  if (units_override) {
    units = *units_override;
  } else if (auto u = variable_units(*source.nc, wrf_name)) {
    units = std::move(*u);
  } else {
    units = selector.native_units();
  }
  return push_computed(out, grid, projection, store_name, selector, units, std::move((*plane)->values));
}

// Compares whole names regardless of case, so the entry F blocks "f" but not a longer name that
// starts with it.
bool raw_wrf_variable_allowed(std::string_view name) {
  const std::string upper = ascii_upper(name);
  for (std::string_view n : {"XLAT", "XLONG", "XLAT_M", "XLONG_M", "CLAT", "NEST_POS", "AREA2D", "DX2D", "MAPFAC_M",
                             "MAPFAC_MX", "MAPFAC_MY", "F", "E", "SINALPHA", "COSALPHA"})
    if (upper == n) return false;
  return true;
}

bool is_coordinate_axis_name(std::string_view name) {
  const std::string upper = ascii_upper(name);
  for (std::string_view n : {"LAT", "LON", "LATITUDE", "LONGITUDE", "TIME", "TIMES", "XTIME"})
    if (upper == n) return true;
  return false;
}

// Each run of other characters, underscores included, becomes one underscore, and trailing ones
// are dropped: "T2 (K)" becomes "t2_k". Different names can meet in one result, as "T-2" and "T_2"
// both give "t_2".
std::string sanitize_store_var_name(std::string_view name) {
  std::string out;
  bool from_rule = false;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      from_rule = false;
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      from_rule = false;
    } else if (!from_rule) {
      out.push_back('_');
      from_rule = true;
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  // A name without any ASCII letter or digit gives an empty string, which callers have to handle.
  if (out.find_first_not_of('_') == std::string::npos) return {};
  return out;
}

}  // namespace sk_reruraro
