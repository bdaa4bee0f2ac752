// NetCDF inputs of a mapped decode: opening (strict metadata, then
// size-inferred), the flat list of source variables of one file with the
// HDF5 root datasets its netCDF layer does not declare, values with CF
// packing and missing values applied, slabs along one axis, and the axis
// and array predicates of the decoders.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapped_engine/common/array.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/common/refusal.hpp"
#include "velloq/velloq.hpp"

namespace mapped_engine {

// The CF packing attributes of a variable: scale_factor, add_offset,
// _FillValue and missing_value, each the first value of a numeric
// attribute.
struct CfPacking {
  std::optional<double> scale, offset, fill, missing;
};

struct NetcdfSourceVariable {
  std::string name;
  std::vector<std::string> dimensions;
  // The file, shared by every record built from it.
  std::shared_ptr<const velloq::File> file;
  // A netCDF variable; absent for an extra HDF5 root dataset.
  std::optional<velloq::Variable> variable;
  // The text attributes an extra dataset exposes (units, standard_name,
  // long_name, calendar, axis).
  std::map<std::string, std::string> texts;
  // The packing of an extra dataset (a NetCDF-4 coordinate variable is one):
  // its values are unpacked and masked as a netCDF variable's are.
  CfPacking packing;
};

struct NetcdfVariableValues {
  std::vector<std::uint64_t> shape;
  std::vector<double> values;
  std::vector<bool> missing;
};

std::vector<NetcdfSourceVariable> collect_source_variables(std::shared_ptr<const velloq::File> file,
                                                           std::vector<velloq::Variable> variables);
std::optional<std::string> variable_text_attribute(const NetcdfSourceVariable& variable, std::string_view name);
// The CF packing attributes of a netCDF variable, or those kept for an
// extra HDF5 dataset.
CfPacking cf_packing_of(const NetcdfSourceVariable& variable);
// One stored value unpacked in place: a fill or missing value becomes NaN and
// gives true, a non-finite value becomes NaN, any other is scaled, then
// offset.
inline bool unpack_cf_value(const CfPacking& p, double& x) {
  if ((p.fill && x == *p.fill) || (p.missing && x == *p.missing)) {
    x = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (!std::isfinite(x)) {
    x = std::numeric_limits<double>::quiet_NaN();
  } else {
    if (p.scale) x = x * *p.scale;
    if (p.offset) x = x + *p.offset;
  }
  return false;
}
// Values with _FillValue / missing_value as flagged NaN, non-finite values
// as unflagged NaN and scale_factor / add_offset applied to the rest.
Outcome<NetcdfVariableValues> read_variable_values(const NetcdfSourceVariable& variable);
// The runs of the chosen indices along the axis, in list order.
std::pair<std::vector<std::uint64_t>, std::vector<double>> take_along_axis(std::span<const std::uint64_t> shape,
                                                                           std::span<const double> values,
                                                                           std::size_t axis,
                                                                           std::span<const std::uint64_t> indices);

// Strict metadata first, then size-inferred metadata after any failure.
Outcome<std::vector<NetcdfSourceVariable>> open_netcdf_input(const std::string& path);
Outcome<std::pair<std::vector<std::uint64_t>, std::vector<double>>> read_variable_values_unmasked(
    const NetcdfSourceVariable& variable);
// The slab at the index along the axis, the axis removed.
FieldArray index_axis_owned(const FieldArray& array, std::size_t axis, std::size_t index);
std::pair<std::vector<std::uint64_t>, std::vector<double>> flat_index_axis(std::span<const std::uint64_t> shape,
                                                                           std::span<const double> values,
                                                                           std::size_t axis, std::uint64_t index);

// has_vertical_axis and vertical_axis_position (common/lists.hpp) and
// contains_non_finite (common/array.hpp) serve this decoder and the GRIB
// assembly alike.

}  // namespace mapped_engine
