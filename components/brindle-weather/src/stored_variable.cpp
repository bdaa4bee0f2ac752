#include "brindle_weather/stored_variable.hpp"

namespace brindle_weather {

std::string stored_variable_file_token(std::string_view) { return "var_unnamed"; }
std::string stored_variable_file_name(const BatchRenderSettings&, const StoreHourLabels&, std::string_view) {
  return {};
}
void apply_display_conversion(std::uint8_t, std::span<float>) noexcept {}
std::expected<RenderedVariable, BrindleError> render_stored_variable(const StoreFieldSource&,
                                                                     const BatchRenderSettings&, std::uint16_t,
                                                                     std::string_view) {
  return std::unexpected(BrindleError::plain("not built yet"));
}

}  // namespace brindle_weather
