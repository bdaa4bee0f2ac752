// Test support: the values of windowed products computed over the stored
// hours of a run, per cell. It stands in for the batch renderer's windowing
// (which owns the real rules) so that the windowed render can be driven from
// a store: maxima and minima of hourly fields, the range of an accumulated
// total (its growth over the hours), and the spread of daily 2 m fields.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "skarvel/products/windowed.hpp"

namespace skarvel::products::testing {

enum class HourReduction : std::uint8_t { Max, Min, Sum, Range };

// Per cell over the planes, ignoring non-finite values; NaN where a cell has
// no finite value. Planes shorter than the first are read as missing.
std::vector<double> reduce_hours(std::span<const std::vector<float>> planes, HourReduction r);

struct WindowedStoreInputs {
  ModelId model = ModelId::WrfGdex;
  std::string cycle_date;
  std::uint8_t cycle_hour = 0;
  std::uint16_t last_hour = 0;
  LatLonGrid grid;
  std::optional<GridProjection> projection;
  GeoBounds bounds;
  std::vector<WindowedField> fields;
};

// The fields of the slugs over every stored hour of the first run under the
// store root, in display units (inches, knots, degrees Celsius, percent,
// hectopascals).
std::expected<WindowedStoreInputs, std::string> windowed_inputs_from_store(const std::filesystem::path& store_root,
                                                                           const std::vector<std::string>& slugs);

}  // namespace skarvel::products::testing
