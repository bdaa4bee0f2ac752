// Render requests of the product families: severe-weather products, weather
// products, palette-coloured products and plain panels, and the slug lookup
// of the severe products.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/request/request.hpp"
#include "skarvel_render/color/weather.hpp"

namespace skarvel::render {

// The 43 severe-weather products (values 0 to 42, in table order).
enum class SevereProduct : std::uint8_t {
  Sbcape,
  Mlcape,
  Mucape,
  Sbecape,
  Mlecape,
  Muecape,
  SbEcapeDerivedRatio,
  MlEcapeDerivedRatio,
  MuEcapeDerivedRatio,
  SbEcapeNativeRatio,
  MlEcapeNativeRatio,
  MuEcapeNativeRatio,
  Sbncape,
  Mlncape,
  Muncape,
  Sbcin,
  Mlcin,
  Mucin,
  Sbecin,
  Mlecin,
  Muecin,
  EcapeCape,
  EcapeCin,
  Lcl,
  Lfc,
  El,
  EcapeLfc,
  EcapeEl,
  Srh01,
  Srh03,
  Stp,
  StpFixed,
  StpEffective,
  Scp,
  Ehi,
  Tehi,
  Tts,
  VtpMod,
  Uh,
  EcapeScp,
  EcapeEhi01,
  EcapeEhi03,
  EcapeStp,
};
inline constexpr std::size_t SEVERE_PRODUCT_COUNT = 43;

enum class WeatherProduct : std::uint8_t {
  LiftedIndex,
  TempAdvection700,
  TempAdvection850,
  BulkShear01,
  BulkShear06,
  ApparentTemperature,
  HeatIndex,
  WindChill,
};

std::string_view severe_product_title(SevereProduct p);
NamedScale severe_product_scale(SevereProduct p);
double severe_product_tick_step(SevereProduct p);
bool severe_product_experimental(SevereProduct p);
std::string_view weather_product_title(WeatherProduct w);

RenderRequest product_render_request(MapField field, SevereProduct p);
RenderRequest weather_render_request(MapField field, WeatherProduct w);
RenderRequest colorbar_render_request(MapField field, WeatherPalette palette, std::vector<double> levels,
                                      Extend extend);
RenderRequest product_panel_request(MapField field);

// Trimmed, ASCII lower-cased, blanks and hyphens turned into underscores one
// for one, then matched exactly against the product slugs.
std::optional<SevereProduct> product_palette_by_slug(std::string_view text);

}  // namespace skarvel::render
