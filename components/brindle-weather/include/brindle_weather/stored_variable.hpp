// Any stored 2-D plane of an hour drawn as a map ("var:" products).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/num.hpp"
#include "brindle_weather/batch_request.hpp"
#include "brindle_weather/error.hpp"
#include "brindle_weather/hour_labels.hpp"
#include "brindle_weather/store_field_source.hpp"
#include "skarvel_render/panel/panel_render.hpp"

namespace skarvel::products {
class DomainFrameCache;
}

namespace brindle_weather {

struct RenderedVariable {
  std::filesystem::path path;
  base::num::u128 elapsed_ms = 0;
  std::string name;
  skarvel::render::PanelGeoreferenceOutcome georeference;
};

// "var_{text}_{fnv1a64:016x}".
std::string stored_variable_file_token(std::string_view name);

// "skarvel_{model}_{date}_{cycle}z_f{hour:03}_{domain}_{token}{_suffix}.png".
std::string stored_variable_file_name(const BatchRenderSettings& settings, const StoreHourLabels& labels,
                                      std::string_view name);

// Applies display conversion `code` (0-10) to every finite value, in place.
void apply_display_conversion(std::uint8_t code, std::span<float> values) noexcept;

// The map's frame comes from `frames` when given (the batch's frames, which
// every map of one grid, domain and canvas shares), else it is built for
// this map alone.
std::expected<RenderedVariable, BrindleError> render_stored_variable(
    const StoreFieldSource& source, const BatchRenderSettings& settings, std::uint16_t hour, std::string_view name,
    skarvel::products::DomainFrameCache* frames = nullptr);

}  // namespace brindle_weather
