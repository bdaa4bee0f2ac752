// The static catalogue of the weather models the product lanes know, and the
// error of the catalogue and recipe operations.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "skarvel/grid.hpp"
#include "skarvel/model_id.hpp"

namespace skarvel::models {

struct ModelSource {
  SourceId source = SourceId::Aws;
  std::string_view description;
  std::optional<std::uint32_t> retention_hours;
  bool has_idx = false;
  // 1-based position in the model's list (1 = tried first).
  std::uint8_t priority = 1;
};

struct ModelDescriptor {
  std::string_view description;
  std::string_view default_product;
  std::span<const std::uint8_t> cycle_hours;
  std::span<const ModelSource> sources;
  std::uint16_t max_forecast_hour = 0;
  ModelId model = ModelId::Hrrr;
  // 2 for the WRF NetCDF entry, 0 for the GRIB2 models.
  std::uint8_t dataset_kind = 0;
  bool ensemble = false;
};

// 0..22 give that model's entry; every other number (23 included) the wrf
// entry. The result is static and the same record every time.
const ModelDescriptor& model_descriptor(std::uint8_t index) noexcept;
const ModelDescriptor& model_descriptor(ModelId model) noexcept;

// "hrrr", "hrrr-ak", ..., "wrf".
std::string_view model_display_name(ModelId model) noexcept;

enum class ModelErrorKind : std::uint8_t {
  Core,
  UnsupportedProduct,
  UnsupportedForecastHour,
  UnknownPlotRecipe,
  UnsupportedPlotRecipe,
  NoAvailableRun,
};

// Only the members named by the kind are meaningful:
//   Core {core}; UnsupportedProduct {model, product};
//   UnsupportedForecastHour {model, forecast_hour, cycle_hour, reason};
//   UnknownPlotRecipe {slug}; UnsupportedPlotRecipe {model, recipe, reason};
//   NoAvailableRun {model}.
struct ModelError {
  ModelErrorKind kind = ModelErrorKind::UnknownPlotRecipe;
  std::optional<SkarvelError> core;
  ModelId model = ModelId::Hrrr;
  std::string product;
  std::uint16_t forecast_hour = 0;
  std::uint8_t cycle_hour = 0;
  std::string reason;
  std::string slug;
  // The recipe's slug in the static table.
  std::string_view recipe;

  static ModelError from_core(SkarvelError e);
  static ModelError unsupported_product(ModelId model, std::string product);
  static ModelError unsupported_forecast_hour(ModelId model, std::uint16_t forecast_hour, std::uint8_t cycle_hour,
                                              std::string reason);
  static ModelError unknown_plot_recipe(std::string slug);
  static ModelError unsupported_plot_recipe(ModelId model, std::string_view recipe, std::string reason);
  static ModelError no_available_run(ModelId model);

  // The text of the error, fmt_model_error's.
  [[nodiscard]] std::string message() const;
  // The variant name and its named fields.
  [[nodiscard]] std::string debug() const;
};

// The display text shown to operators.
std::string fmt_model_error(const ModelError& e);

}  // namespace skarvel::models
