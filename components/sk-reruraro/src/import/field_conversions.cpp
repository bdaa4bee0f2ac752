// Plane selection, time records and field conversions.
#include "sk_reruraro/import/field_conversions.hpp"

#include <cmath>

#include "base/text/debug_quote.hpp"
#include "morvent/variables.hpp"

namespace sk_reruraro {

// Picks the variables of a post-processed file that hold one horizontal plane per time, turns time
// labels into records and converts whole fields between physical quantities. The plane test works
// on plain names and extents, and the overload for a NetCDF variable only unpacks these before
// calling it. The field conversions return new vectors and leave their inputs untouched.
bool is_postproc_2d_data_plane(std::string_view name, const std::vector<std::string>& names,
                               const std::vector<std::size_t>& shape, std::size_t ny, std::size_t nx) {
  // Names and extents run in parallel, so unequal lengths are rejected here, before names[0] is
  // read below.
  if (!raw_wrf_variable_allowed(name) || is_coordinate_axis_name(name) || names.size() != shape.size()) return false;
  if (shape.size() == 2) return shape[0] == ny && shape[1] == nx;
  // A leading extent of 1 passes under any name, while a longer one must be a time dimension. With
  // ny=3 and nx=4, [1,3,4] passes, but [5,3,4] on a level dimension does not.
  if (shape.size() == 3) return shape[1] == ny && shape[2] == nx && (shape[0] == 1 || is_time_dimension(names[0]));
  return false;
}

bool is_postproc_2d_data_plane(const velloq::Variable& variable, std::size_t ny, std::size_t nx) {
  std::vector<std::string> names;
  for (const auto& d : variable.dimensions()) names.push_back(d.name());
  return is_postproc_2d_data_plane(variable.name(), names, variable.shape(), ny, nx);
}

std::vector<std::string> postproc_2d_plane_names(const std::vector<velloq::Variable>& variables, std::size_t ny,
                                                 std::size_t nx) {
  std::vector<std::string> out;
  for (const auto& v : variables)
    if (is_postproc_2d_data_plane(v, ny, nx)) out.push_back(v.name());
  return out;
}

ImportResult<SourceTimeRecord> source_record_from_label(std::string_view context, std::size_t time_index,
                                                        std::string_view label) {
  // The length is tested before parsing, and an overlong label is reported by its size alone, so
  // its text never ends up in the message.
  if (label.size() > MAX_TIME_LABEL_WIDTH) {
    return std::unexpected(ImportError::time_axis(std::string(context) + " record " + std::to_string(time_index) +
                                                  " timestamp is " + std::to_string(label.size()) +
                                                  " bytes; the limit is " + std::to_string(MAX_TIME_LABEL_WIDTH)));
  }
  const auto t = parse_utc_timestamp(label);
  if (!t) {
    return std::unexpected(ImportError::time_axis(std::string(context) + " record " + std::to_string(time_index) +
                                                  " has invalid timestamp " + base::debug_quote(label)));
  }
  return SourceTimeRecord{time_index, *t, format_valid_unix(*t)};
}

// Treats q as a mixing ratio, derives the vapour pressure e in Pa and inverts a saturation formula
// for the temperature. For q=0.01 and p=100000, e is about 1582 Pa and the result about 287.0 K.
std::vector<double> dewpoint_k_from_q_p(const std::vector<double>& q, const std::vector<double>& p_pa) {
  // Inputs of unequal length are cut to the shorter one, so the result can be shorter than q.
  const std::size_t n = std::min(q.size(), p_pa.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = q[i], p = p_pa[i];
    if (!std::isfinite(w) || !std::isfinite(p) || !(w > 0.0) || !(p > 0.0)) {
      out[i] = std::nan("");
      continue;
    }
    double e = w * p;
    e = e / (0.622 + w);
    // The floor of 1 Pa keeps the logarithm from running towards minus infinity in very dry air.
    // The lowest result is therefore about 208.3 K.
    e = std::max(e, 1.0);
    const double l = std::log(e / 611.2);
    out[i] = 243.5 * l / (17.67 - l) + 273.15;
  }
  return out;
}

std::vector<double> pascals_to_hpa(const std::vector<double>& pa) {
  std::vector<double> out(pa.size());
  for (std::size_t i = 0; i < pa.size(); ++i) out[i] = pa[i] / 100.0;
  return out;
}

}  // namespace sk_reruraro
