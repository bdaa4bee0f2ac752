/*
 * Computes fields the source does not hold, pressure on levels and specific humidity from
 * dewpoint, and adds them to the output. declare_derived_outputs must run while the schema can
 * still change, and it fills the table that write_derived_step later looks up. For each record the
 * caller collects the fields named by derivation_inputs and passes them in as the step. Humidity
 * goes from dewpoint to relative humidity, to mixing ratio, to specific humidity.
 */
#include "zarr_extract/derived.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace zarr_extract {

namespace {
// Latent heat of vaporisation over the gas constant of water vapour.
constexpr double kLvOverRv = 2.5e6 / 461.5;

// Temperatures are in kelvin and the result is in percent. Equal inputs give exp(0) * 100 = 100;
// td = 290 and t = 300 give about 53.7.
inline double rh_cell(double td, double t) {
  const double diff = 1.0 / t - 1.0 / td;
  return std::exp(diff * kLvOverRv) * 100.0;
}

// Takes kelvin, pascals and percent, and returns kg of vapour per kg of dry air, never below 1e-6.
// With t = 273.15, p = 100000 and rh = 100, e is 6.112 hPa and w is 6.112 * 0.622 / 993.888, about
// 0.003825.
inline double w_cell(double t, double p, double rh) {
  // A NaN humidity is kept by the clamp, makes e NaN and so ends at the 1e-6 fallback.
  const double c = std::isnan(rh) ? rh : std::min(100.0, std::max(0.0, rh));
  const double s = (c * 0.01) * 6.112;
  const double e = std::exp(((t - 273.15) * 17.67) / (t - 29.65)) * s;
  const double p_hpa = p / 100.0;
  // e below the total pressure keeps the divisor positive.
  if (std::isfinite(e) && e < p_hpa && t != 0.0) {
    const double w = (e * 0.622) / (p_hpa - e);
    return w < 1e-6 ? 1e-6 : w;
  }
  return 1e-6;
}
}  // namespace

// Both kernels take cells two at a time and then a scalar tail; the pair
// runs the same operations in the same order as the tail.
std::vector<double> relative_humidity_from_dewpoint(const std::vector<double>& td, const std::vector<double>& t) {
  const std::size_t n = std::min(td.size(), t.size());
  std::vector<double> out(n);
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    out[i] = rh_cell(td[i], t[i]);
    out[i + 1] = rh_cell(td[i + 1], t[i + 1]);
  }
  for (; i < n; ++i) out[i] = rh_cell(td[i], t[i]);
  return out;
}

std::vector<double> mixing_ratio_from_rh(const std::vector<double>& t, const std::vector<double>& p,
                                         const std::vector<double>& rh) {
  const std::size_t n = std::min({t.size(), p.size(), rh.size()});
  std::vector<double> out(n);
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    out[i] = w_cell(t[i], p[i], rh[i]);
    out[i + 1] = w_cell(t[i + 1], p[i + 1], rh[i + 1]);
  }
  for (; i < n; ++i) out[i] = w_cell(t[i], p[i], rh[i]);
  return out;
}

std::expected<void, ToolError> declare_derived_outputs(const std::vector<Derived>& derived, ForcingSchema& f,
                                                       OutputTable& table) {
  for (const auto& d : derived) {
    std::vector<std::uint64_t> dims;
    // An unknown kind is refused here, which is why write_derived_step can treat whatever is not
    // pressure_from_levels as humidity.
    if (d.kind == "pressure_from_levels") {
      dims = {f.dims[0], f.dims[1], f.dims[2], f.dims[3]};
    } else if (d.kind == "specific_humidity_from_dewpoint") {
      dims = {f.dims[0], f.dims[2], f.dims[3]};
    } else {
      return std::unexpected(tool_error_from_text("unknown native derivation " + d.kind));
    }
    TESSOR_ASSIGN_OR_RETURN(auto pair, define_output_field(f.schema, d.output, d.units, d.kind, dims));
    table.emplace(d.output, pair);
  }
  return {};
}

std::set<std::string> derivation_inputs(const std::vector<Derived>& derived) {
  std::set<std::string> s;
  for (const auto& d : derived) s.insert(d.inputs.begin(), d.inputs.end());
  return s;
}

std::expected<void, ToolError> write_derived_step(const std::vector<Derived>& derived, std::uint64_t record,
                                                  const StepValues& step, const std::vector<double>& levels_hpa,
                                                  std::uint64_t cells, const OutputTable& table,
                                                  ncsink::ClassicWriter& writer) {
  for (const auto& d : derived) {
    std::vector<double> values;
    if (d.kind == "pressure_from_levels") {
      values.reserve(levels_hpa.size() * cells);
      // Levels are the outer order, as in the declared dimensions: levels 1000 and 850 hPa with 3
      // cells give 100000 three times, then 85000 three times.
      for (double l : levels_hpa) values.insert(values.end(), cells, l * 100.0);
    } else {
      if (d.inputs.size() != 3) {
        return std::unexpected(
            tool_error_from_text("dewpoint humidity needs ordered dewpoint, temperature, pressure inputs"));
      }
      // Pointers into the step avoid copying whole fields; the order is dewpoint, temperature,
      // pressure.
      std::array<const std::vector<double>*, 3> in{};
      for (std::size_t i = 0; i < 3; ++i) {
        auto it = step.find(d.inputs[i]);
        if (it == step.end()) return std::unexpected(tool_error_from_text("missing derivation input " + d.inputs[i]));
        in[i] = &it->second;
      }
      for (const auto* v : in) {
        // The size test also refuses a field with several levels. Missing cells must stop here,
        // since w_cell would turn them into a plausible 1e-6.
        if (v->size() != cells || !std::all_of(v->begin(), v->end(), [](double x) { return std::isfinite(x); })) {
          return std::unexpected(
              tool_error_from_text("surface humidity inputs must be complete finite surface fields"));
        }
      }
      const auto rh = relative_humidity_from_dewpoint(*in[0], *in[1]);
      values = mixing_ratio_from_rh(*in[1], *in[2], rh);
      // Mixing ratio is per dry air and specific humidity per moist air: 0.003825 becomes about
      // 0.003810.
      for (double& w : values) w = w / (w + 1.0);
    }
    TESSOR_TRY(write_field_record(writer, record, table.at(d.output), values));
  }
  return {};
}

}  // namespace zarr_extract
