// Moisture kernel, coordinate steps, non-finite flags and positional gathers.
#include "mapped_engine/kernels.hpp"

#include <algorithm>
#include <cmath>

namespace mapped_engine {

namespace {

// Small numeric helpers that read spans and return new vectors.
// mixing_ratio_from_relative_humidity applies mixing_ratio_at to each element, with humidity in
// percent, temperature in kelvin and pressure in pascals. The remaining functions take
// differences, flag values or gather elements by index; the gathers do not check bounds, so
// callers must pass positions inside the source span.
double mixing_ratio_at(double rh, double t, double p) {
  // A missing input stays missing rather than turning into the floor.
  if (std::isnan(rh) || std::isnan(t) || std::isnan(p)) return std::nan("");
  const double r = std::min(100.0, std::max(0.0, rh));
  const double e = std::exp((t - 273.15) * 17.67 / (t - 29.65)) * ((r * 0.01) * 6.112);
  const double p_hpa = p / 100.0;
  // Requiring e below the pressure keeps the divisor positive, and an overflowed exp fails
  // isfinite; both cases end at the floor. For 50 %, 293.15 K and 100000 Pa, e is about 11.68 hPa
  // and the result about 0.00735.
  if (std::isfinite(e) && t != 0.0 && e < p_hpa) {
    const double w = (e * 0.622) / (p_hpa - e);
    return w > 1e-6 ? w : 1e-6;
  }
  return 1e-6;
}

}  // namespace

std::vector<double> mixing_ratio_from_relative_humidity(std::span<const double> relative_humidity,
                                                        std::span<const double> temperature,
                                                        std::span<const double> pressure) {
  // The shortest input sets the length; extra elements of the others are ignored.
  const std::size_t n = std::min({relative_humidity.size(), temperature.size(), pressure.size()});
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = mixing_ratio_at(relative_humidity[i], temperature[i], pressure[i]);
  return out;
}

std::vector<double> coordinate_steps(std::span<const double> values) {
  std::vector<double> out;
  // Without this, the size minus one would wrap around for an empty span.
  if (values.size() < 2) return out;
  out.resize(values.size() - 1);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) out[i] = values[i + 1] - values[i];
  return out;
}

std::vector<bool> non_finite_flags(std::span<const double> values) {
  std::vector<bool> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = !std::isfinite(values[i]);
  return out;
}

std::vector<double> first_coordinates_at_stride(std::span<const std::pair<double, double>> pairs, std::size_t stride,
                                                std::size_t begin, std::size_t end) {
  std::vector<double> out;
  // With stride 3, begin 1 and end 3 this reads pairs 3 and 6.
  for (std::size_t j = begin; j < end; ++j) out.push_back(pairs[j * stride].first);
  return out;
}

std::vector<double> values_at_positions(std::span<const double> values, std::span<const std::size_t> positions) {
  std::vector<double> out(positions.size());
  // Order and repeats are kept: positions 2, 0, 2 of {5, 6, 7} give {7, 5, 7}.
  for (std::size_t k = 0; k < positions.size(); ++k) out[k] = values[positions[k]];
  return out;
}

std::vector<std::string> texts_at_positions(std::span<const std::string> texts,
                                            std::span<const std::size_t> positions) {
  std::vector<std::string> out;
  out.reserve(positions.size());
  for (const std::size_t p : positions) out.push_back(texts[p]);
  return out;
}

}  // namespace mapped_engine
