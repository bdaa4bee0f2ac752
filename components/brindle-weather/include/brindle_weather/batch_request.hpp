// The request of one batch render, its per-hour render settings, and the
// checks that settle its run, cycle and map domain.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brindle_weather/store_field_source.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel/products/overlays.hpp"

namespace brindle_weather {

// Explicit map bounds of a request (unvalidated).
struct CustomDomain {
  std::string name;
  double west = 0.0;
  double east = 0.0;
  double south = 0.0;
  double north = 0.0;
};

// The provenance source value that stands for the model's first source.
inline constexpr std::uint8_t kFirstConfiguredSource = 9;

struct BatchRenderRequest {
  std::filesystem::path store_root;
  std::string model;
  std::string run;
  std::string product_selection;
  std::filesystem::path out_dir;
  std::optional<CustomDomain> custom_domain;
  std::optional<std::string> domain_file_label;
  std::optional<std::string> spacing_label;
  std::optional<std::string> source_label;
  std::optional<std::string> cycle_date_override;
  std::optional<skarvel::products::MapOverlays> overlays;
  std::optional<std::string> domain_title;
  std::optional<skarvel::products::PanelAnnotations> annotations;
  std::uint64_t max_hours = 0;
  std::uint64_t max_per_hour_products = 0;
  std::uint64_t max_product_hours = 0;
  std::uint64_t max_pixels = 0;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  bool all_hours = false;
  std::uint16_t hour = 0;
  std::uint32_t width = 1200;
  std::uint32_t height = 900;
  std::optional<std::uint8_t> cycle_hour_override;
  std::uint8_t provenance_source = kFirstConfiguredSource;
};

struct RunCycle {
  std::string date;  // YYYYMMDD
  std::uint8_t hour = 0;
  friend bool operator==(const RunCycle&, const RunCycle&) = default;
};

struct BatchDomain {
  std::string slug;
  double west = 0.0;
  double east = 0.0;
  double south = 0.0;
  double north = 0.0;
  friend bool operator==(const BatchDomain&, const BatchDomain&) = default;
};

struct BatchRenderSettings {
  std::string cycle_date;
  BatchDomain domain;
  std::filesystem::path out_dir;
  // Also the subtitle note of the product panels.
  std::optional<std::string> spacing_label;
  std::optional<std::string> source_label;
  std::optional<std::string> theme;  // always absent in a batch
  std::optional<skarvel::products::MapOverlays> overlays;
  std::optional<std::string> domain_title;
  std::optional<skarvel::products::PanelAnnotations> annotations;
  std::uint64_t render_count = 1;
  std::uint32_t width = 1200;
  std::uint32_t height = 900;
  bool render_flag = true;
  bool presentation_flag = false;
  skarvel::SourceId source = skarvel::SourceId::Gdex;
  skarvel::ModelId model = skarvel::ModelId::WrfGdex;
  std::uint8_t cycle_hour = 0;

  // The subtitle note of product panels (the spacing label).
  [[nodiscard]] const std::optional<std::string>& subtitle_note() const noexcept { return spacing_label; }
};

BatchRenderSettings batch_render_settings(const BatchRenderRequest& request, skarvel::ModelId model,
                                          const RunCycle& cycle, skarvel::SourceId source, const BatchDomain& domain);

// "store {what} must be one non-empty path component, got '{value}'" unless
// the value is one normal name under both '/' and '\' separator rules.
std::expected<void, std::string> check_relative_store_path(std::string_view what, std::string_view value);

std::expected<skarvel::ModelId, std::string> check_store_model_name(std::string_view model);

std::optional<std::pair<std::string, std::uint8_t>> cycle_from_run_name(std::string_view run);
std::expected<RunCycle, skarvel::SkarvelError> new_run_cycle(std::string_view date, std::uint8_t hour);
std::expected<RunCycle, std::string> infer_run_cycle(const BatchRenderRequest& request);

std::string domain_slug(std::string_view label, std::string_view fallback);
std::expected<BatchDomain, std::string> native_grid_domain(std::span<const float> lat, std::span<const float> lon);
// The request's custom domain, else the (cached) bounds of the native grid.
std::expected<BatchDomain, std::string> validate_custom_domain(const std::optional<CustomDomain>& custom,
                                                               const std::optional<std::string>& domain_file_label,
                                                               const StoreFieldSource& source,
                                                               std::optional<BatchDomain>& native_cache);

}  // namespace brindle_weather
