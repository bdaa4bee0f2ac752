/*
 * Converts a variable's layer water amounts by dividing them by the thickness of each layer,
 * working on the decoded values in place. Units are checked first, then the layer axis is matched
 * by dimension name, then the thicknesses are decoded to metres. The values are handed over for
 * change only in the last step, so an earlier refusal leaves them untouched. The returned record
 * keeps the units and thicknesses that were used.
 */
#include <cmath>

#include "sk_netcdf/files.hpp"
#include "sk_netcdf/text.hpp"
#include "sk_netcdf/water_layer.hpp"

namespace sk_netcdf {

namespace {

// An absent attribute and one that is not text both give nullopt, so callers report them alike.
std::optional<std::string> attribute_text(const velloq::Variable& v, std::string_view name) {
  const auto* a = v.attribute(name);
  if (!a) return std::nullopt;
  auto s = a->as_string();
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::optional<double> attribute_number(const velloq::Variable& v, std::string_view name) {
  const auto* a = v.attribute(name);
  if (!a) return std::nullopt;
  return a->as_f64();
}

}  // namespace

std::expected<WaterLayerConversionRecord, std::string> convert_layer_water(const velloq::File& file,
                                                                           const velloq::Variable& variable,
                                                                           std::vector<double>& values,
                                                                           const std::string& thickness_name) {
  const std::string& n = variable.name();
  const std::string& t = thickness_name;
  auto units = attribute_text(variable, "units");
  if (!units) return std::unexpected(n + ": layer water conversion requires declared units");
  auto water_factor = layer_water_factor(*units);
  if (!water_factor)
    return std::unexpected(n + ": units " + quote_text(*units) +
                           " do not identify layer water mass or equivalent depth");
  auto thickness = file.variable(t);
  if (!thickness) return std::unexpected(n + ": layer water requires its thickness variable " + t);
  auto thickness_units = attribute_text(*thickness, "units");
  if (!thickness_units) return std::unexpected(t + ": layer thickness needs declared length units");
  auto length_factor = layer_thickness_factor(*thickness_units);
  if (!length_factor)
    return std::unexpected(t + ": units " + quote_text(*thickness_units) + " do not identify a layer thickness");
  // A Time dimension of length 1 is ignored: thickness shaped (Time=1, layers=4) leaves the layers
  // alone, while (Time=2, layers=4) leaves two dimensions and is refused.
  std::vector<const velloq::Dimension*> remaining;
  for (const auto& d : thickness->dimensions())
    if (!(d.name() == "Time" && d.len() == 1)) remaining.push_back(&d);
  if (remaining.size() != 1)
    return std::unexpected(t + ": layer thickness must have one layer dimension, optionally one Time record");
  const std::string layer_dim = remaining[0]->name();
  // The rank serves as the "not found" value, since valid axes stop one below it.
  std::size_t axis = variable.dimensions().size();
  for (std::size_t i = 0; i < variable.dimensions().size(); ++i) {
    if (variable.dimensions()[i].name() == layer_dim) {
      axis = i;
      break;
    }
  }
  if (axis == variable.dimensions().size())
    return std::unexpected(n + ": no dimension matches " + t + "'s " + layer_dim);
  auto read = file.read_array_f64(t);
  if (!read) return std::unexpected("cannot decode " + t + ": " + read.error().message());
  std::vector<double> raw = std::move(*read).into_values();
  const auto extents = variable.shape();
  // The dropped Time length is 1, so the number of decoded values equals the layer count and can
  // be compared with the variable's extent directly.
  if (raw.empty() || raw.size() != extents[axis])
    return std::unexpected(n + ": water and thickness layer counts differ");
  const double s = attribute_number(*thickness, "scale_factor").value_or(1.0);
  const double o = attribute_number(*thickness, "add_offset").value_or(0.0);
  const auto fill = attribute_number(*thickness, "_FillValue");
  const auto missing = attribute_number(*thickness, "missing_value");
  std::vector<double> h;
  h.reserve(raw.size());
  for (double v : raw) {
    // Fill and missing markers are compared with the stored value, before scale and offset change
    // it.
    if ((fill && v == *fill) || (missing && v == *missing))
      return std::unexpected(t + ": layer thickness contains missing data");
    // A stored 10 with scale 0.01, offset 0 and length factor 1 becomes 0.1 m.
    const double m = (v * s + o) * *length_factor;
    // Infinity would pass the positive test alone, so finiteness is tested too; zero is refused
    // because the thickness is a divisor.
    if (!std::isfinite(m) || !(m > 0.0))
      return std::unexpected(t + ": every layer thickness must be finite and positive");
    h.push_back(m);
  }
  // The stride is the distance between neighbouring layers in the flat array: shape (1, 4, 3, 5)
  // with layers on axis 1 gives 3 * 5 = 15, and a last axis gives 1.
  std::size_t stride = 1;
  for (std::size_t i = axis + 1; i < extents.size(); ++i) stride *= extents[i];
  if (!divide_by_layer_thickness(values, *water_factor, h, stride))
    return std::unexpected(n + ": layer water conversion overflowed a finite value");
  WaterLayerConversionRecord r;
  r.source_units = *units;
  r.thickness_variable = t;
  r.thickness_units = *thickness_units;
  r.layer_dimension = layer_dim;
  r.thickness_m = std::move(h);
  return r;
}

}  // namespace sk_netcdf
