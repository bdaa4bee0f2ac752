// The classic NetCDF (CDF-1, CDF-2, CDF-5) reader behind a WRF file: an
// NcFile over a read-only map of the whole file.
#include <cmath>
#include <limits>

#include "base/num.hpp"
#include "base/result.hpp"
#include "morvent/file.hpp"
#include "morvent/netcdf_backend.hpp"
#include "varlume/classic.hpp"
#include "varlume/file.hpp"

namespace morvent {
namespace {

using varlume::NcAttributeTag;

// Gives the first element of a numeric attribute as a double, whatever its stored type. Text is
// never parsed, so "3" yields nothing, and neither does an empty list. 64-bit integers beyond 2^53
// may be rounded.
std::optional<double> first_number(const varlume::NcAttributeValue& v) {
  return std::visit(
      [](const auto& list) -> std::optional<double> {
        using L = std::decay_t<decltype(list)>;
        if constexpr (std::is_same_v<L, std::string> || std::is_same_v<L, std::vector<std::string>>) {
          return std::nullopt;
        } else {
          if (list.empty()) return std::nullopt;
          return static_cast<double>(list.front());
        }
      },
      v);
}

// A NetCDF reader result with its failure in this reader's words.
template <class T, class E>
WrfResult<T> nc_lifted(std::expected<T, E> r) {
  // Every varlume call below passes through here, so callers see only WrfError kinds.
  if (!r) return std::unexpected(convert_netcdf_error(r.error()));
  return std::move(*r);
}

// Casting a NaN or an out-of-range double to an integer is undefined in C++, so these cases are
// settled before the cast. What remains is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
std::int32_t saturate_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

// Owns the open file and answers the BackendOps queries from it. The reads forward to the nc_
// functions below, which take the file as an argument and so work without a backend object too.
class NetCdfBackend final : public BackendOps {
 public:
  explicit NetCdfBackend(varlume::NcFile file) : file_(std::move(file)) {}

  // Any failed lookup counts as absent; the reason is dropped.
  bool has_var(std::string_view name) const override { return varlume::nc_variable(file_, name).has_value(); }

  WrfResult<std::vector<std::uint64_t>> var_shape(std::string_view name) const override {
    TESSOR_ASSIGN_OR_RETURN(const auto* v, nc_lifted(varlume::nc_variable(file_, name)));
    std::vector<std::uint64_t> shape;
    for (const auto& d : v->dimensions) shape.push_back(d.length);
    return shape;
  }

  WrfResult<std::vector<double>> read_var(std::string_view name, std::uint64_t t) const override {
    return nc_read_var(file_, name, t);
  }
  WrfResult<std::vector<std::uint8_t>> read_raw_bytes(std::string_view name) const override {
    return nc_read_raw_bytes(file_, name);
  }
  WrfResult<double> global_attr_f64(std::string_view name) const override { return nc_global_attr_f64(file_, name); }
  WrfResult<std::int32_t> global_attr_i32(std::string_view name) const override {
    return nc_global_attr_i32(file_, name);
  }
  WrfResult<std::string> global_attr_str(std::string_view name) const override {
    return nc_global_attr_str(file_, name);
  }
  // Units are optional: a missing variable, a missing attribute and one that is not a single text
  // all give an empty string instead of an error.
  std::string var_units(std::string_view name) const override {
    auto v = varlume::nc_variable(file_, name);
    if (!v) return {};
    for (const auto& a : (*v)->attributes) {
      if (a.name != "units") continue;
      if (const auto* text = std::get_if<std::string>(&a.value)) return *text;
      if (const auto* list = std::get_if<std::vector<std::string>>(&a.value); list && list->size() == 1)
        return list->front();
    }
    return {};
  }

 private:
  varlume::NcFile file_;
};

}  // namespace

// Formats a shape for error messages: {3, 4} becomes "[3, 4]" and a scalar's empty shape "[]".
std::string shape_text(const std::vector<std::uint64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// Keeps apart the kinds that have a WrfError counterpart, so a caller can tell an absent variable
// or attribute from a failed read. These carry the bare name as text, while all other kinds fall
// under NetCdf with the reader's full message.
WrfError convert_netcdf_error(const varlume::NcError& e) {
  switch (e.kind) {
    case varlume::NcErrorKind::VariableNotFound:
      return WrfError{WrfErrorKind::VarNotFound, e.text};
    case varlume::NcErrorKind::DimensionNotFound:
      return WrfError{WrfErrorKind::DimMismatch, "dimension '" + e.text + "' not found"};
    case varlume::NcErrorKind::AttributeNotFound:
      return WrfError{WrfErrorKind::AttrNotFound, e.text};
    default:
      return WrfError{WrfErrorKind::NetCdf, e.message()};
  }
}

// Reads one time step of a variable that has a leading time dimension, and the whole variable
// otherwise. With shape [3, 4, 5], t = 1 returns the 20 values of the second step, without the
// time dimension.
WrfResult<std::vector<double>> nc_read_var(const varlume::NcFile& file, std::string_view name, std::uint64_t t) {
  TESSOR_ASSIGN_OR_RETURN(const auto* v, nc_lifted(varlume::nc_variable(file, name)));
  const auto& dims = v->dimensions;
  std::vector<std::uint64_t> shape;
  for (const auto& d : dims) shape.push_back(d.length);
  // The name test covers files whose Time dimension has a fixed length. A variable with a single
  // dimension is read whole even when that dimension is time, and t is then ignored.
  const bool by_time = dims.size() > 1 && (dims[0].is_unlimited || dims[0].name == "Time");
  if (by_time) {
    // Also refuses every t when the file holds no time steps yet, as shape[0] is then 0.
    if (t >= shape[0]) {
      return wrf_error(WrfErrorKind::NetCdf, "time_index " + std::to_string(t) + " out of range for variable `" +
                                                 std::string(name) + "` shape " + shape_text(shape));
    }
    // One selection per dimension, in the variable's own order: a single index for time, then the
    // full range of each other dimension.
    varlume::NcSliceInfo sel;
    sel.selections.push_back(varlume::NcSliceInfoElem::at(t));
    for (std::size_t i = 1; i < dims.size(); ++i)
      sel.selections.push_back(varlume::NcSliceInfoElem::range(0, shape[i], 1));
    TESSOR_ASSIGN_OR_RETURN(auto slab, nc_lifted(varlume::classic_read_variable_slice_f64(file, name, sel)));
    return std::move(slab.data);
  }
  TESSOR_ASSIGN_OR_RETURN(auto whole, nc_lifted(varlume::classic_read_variable_f64(file, name)));
  return std::move(whole.data);
}

// Lays the strings out as rows of exactly width bytes, so row i starts at i * width. With width 4,
// "ab" becomes a, b, 0, 0 and "abcdef" is cut to "abcd".
std::vector<std::uint8_t> fixed_width_rows(const std::vector<std::string>& rows, std::uint64_t width) {
  std::vector<std::uint8_t> out;
  for (const auto& s : rows) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(width, s.size()));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(take));
    out.insert(out.end(), static_cast<std::size_t>(width - take), 0);
  }
  return out;
}

WrfResult<std::vector<std::uint8_t>> nc_read_raw_bytes(const varlume::NcFile& file, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(const auto* v, nc_lifted(varlume::nc_variable(file, name)));
  const varlume::NcVariable& var = *v;
  // Character data is read as strings and set back to the length of the last dimension, so the
  // result keeps a fixed stride however long each string is. Other types go through the reader's
  // u8 conversion.
  if (var.dtype.kind == varlume::NcTypeKind::Char) {
    TESSOR_ASSIGN_OR_RETURN(const auto texts, nc_lifted(varlume::classic_read_strings(file, name)));
    // A scalar has no last dimension to take the row width from, so this must come before the call
    // to back().
    if (var.dimensions.empty()) {
      return wrf_error(WrfErrorKind::DimMismatch, "char variable `" + std::string(name) + "` has no shape");
    }
    return fixed_width_rows(texts, var.dimensions.back().length);
  }
  TESSOR_ASSIGN_OR_RETURN(auto bytes, nc_lifted(varlume::classic_read_variable_u8(file, name)));
  return std::move(bytes.data);
}

// An attribute with several numbers gives its first; text or an empty list is an AttrType error,
// distinct from AttrNotFound for a missing name.
WrfResult<double> nc_global_attr_f64(const varlume::NcFile& file, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(const auto* a, nc_lifted(varlume::nc_global_attribute(file, name)));
  auto x = first_number(a->value);
  if (!x) return wrf_error(WrfErrorKind::AttrType, "'" + std::string(name) + "' is not numeric");
  return *x;
}

// Goes through double, which holds each 32-bit integer exactly. Fractions are cut and values out
// of range end at the nearest limit, without an error.
WrfResult<std::int32_t> nc_global_attr_i32(const varlume::NcFile& file, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(const double x, nc_global_attr_f64(file, name));
  return saturate_i32(x);
}

// Text is returned as stored, then a list of exactly one string, then the first number in display
// form. A list of several strings matches none of these and fails, since choosing one would hide
// the rest.
WrfResult<std::string> nc_global_attr_str(const varlume::NcFile& file, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(const auto* a, nc_lifted(varlume::nc_global_attribute(file, name)));
  const auto& value = a->value;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* list = std::get_if<std::vector<std::string>>(&value); list && list->size() == 1) return list->front();
  if (auto x = first_number(value)) return base::num::display_float(*x);
  return wrf_error(WrfErrorKind::AttrType, "'" + std::string(name) + "' cannot be read as string");
}

WrfResult<WrfBackend> open_netcdf_backend(const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(auto file, nc_lifted(varlume::open_netcdf_by_magic(path)));
  // The variable reads above use varlume's classic_ functions, so a file of another format that
  // opens successfully is still turned away here.
  if (!file.classic()) {
    return wrf_error(WrfErrorKind::NetCdf, "unsupported WRF file format for pure-C++ reader");
  }
  // A file that does not hold every variable's data is cut short: refused
  // here, before any of its fields is read as missing.
  if (auto whole = varlume::classic_check_data_extent(file); !whole)
    return std::unexpected(convert_netcdf_error(whole.error()));
  // The backend takes over the file, so this move has to follow the checks that still read it.
  return WrfBackend{WrfBackendKind::NetCdf, std::make_unique<NetCdfBackend>(std::move(file)), {}};
}

}  // namespace morvent
