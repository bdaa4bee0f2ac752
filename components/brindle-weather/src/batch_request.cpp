#include "brindle_weather/batch_request.hpp"

namespace brindle_weather {

BatchRenderSettings batch_render_settings(const BatchRenderRequest& request, skarvel::ModelId model,
                                          const RunCycle& cycle, skarvel::SourceId source, const BatchDomain& domain) {
  BatchRenderSettings s;
  s.cycle_date = cycle.date;
  s.domain = domain;
  s.out_dir = request.out_dir;
  s.spacing_label = request.spacing_label;
  s.source_label = request.source_label;
  s.overlays = request.overlays;
  s.domain_title = request.domain_title;
  s.annotations = request.annotations;
  s.width = request.width;
  s.height = request.height;
  s.source = source;
  s.model = model;
  s.cycle_hour = cycle.hour;
  return s;
}

std::expected<void, std::string> check_relative_store_path(std::string_view, std::string_view) {
  return std::unexpected(std::string("not built yet"));
}
std::expected<skarvel::ModelId, std::string> check_store_model_name(std::string_view) {
  return std::unexpected(std::string("not built yet"));
}
std::optional<std::pair<std::string, std::uint8_t>> cycle_from_run_name(std::string_view) { return std::nullopt; }
std::expected<RunCycle, skarvel::SkarvelError> new_run_cycle(std::string_view, std::uint8_t) {
  return std::unexpected(skarvel::SkarvelError{});
}
std::expected<RunCycle, std::string> infer_run_cycle(const BatchRenderRequest&) {
  return std::unexpected(std::string("not built yet"));
}
std::string domain_slug(std::string_view, std::string_view fallback) { return std::string(fallback); }
std::expected<BatchDomain, std::string> native_grid_domain(std::span<const float>, std::span<const float>) {
  return std::unexpected(std::string("not built yet"));
}
std::expected<BatchDomain, std::string> validate_custom_domain(const std::optional<CustomDomain>&,
                                                               const std::optional<std::string>&,
                                                               const StoreFieldSource&, std::optional<BatchDomain>&) {
  return std::unexpected(std::string("not built yet"));
}

}  // namespace brindle_weather
