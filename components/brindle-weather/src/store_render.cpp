#include "brindle_weather/store_render.hpp"

namespace brindle_weather {

std::expected<StoreRenderOutcome, BrindleError> render_store_products(const BatchRenderSettings&,
                                                                      const StoreFieldSource&, std::uint16_t,
                                                                      const std::vector<std::string>&,
                                                                      const std::vector<std::string>&,
                                                                      const std::vector<std::string>&,
                                                                      const ProgressHook&) {
  return std::unexpected(BrindleError::plain("not built yet"));
}
std::expected<LaneOutcome, BrindleError> render_direct_store_products(const BatchRenderSettings&,
                                                                      const StoreFieldSource&, std::uint16_t,
                                                                      const std::vector<std::string>&,
                                                                      const ProgressHook&) {
  return std::unexpected(BrindleError::plain("not built yet"));
}
std::expected<LaneOutcome, BrindleError> render_derived_store_products(const BatchRenderSettings&,
                                                                       const StoreFieldSource&, std::uint16_t,
                                                                       const std::vector<std::string>&) {
  return std::unexpected(BrindleError::plain("not built yet"));
}
std::expected<skarvel::SelectedField2D, BrindleError> read_store_field(const StoreFieldSource&,
                                                                       const skarvel::FieldSelector&) {
  return std::unexpected(BrindleError::plain("not built yet"));
}
StoreGridCopy store_grid_lat_lon(const StoreFieldSource& source) {
  return {source.grid.lat, source.grid.lon, source.grid.nx, source.grid.ny};
}
std::vector<std::string> missing_recipe_selectors(const StoreFieldSource&,
                                                  const std::vector<skarvel::models::RecipeStoreRequirement>&) {
  return {};
}

}  // namespace brindle_weather
