/*
 * Turns a product choice into a render request that is ready to draw. Two constant tables, indexed
 * by the product enums, hold the title, colour scale and chrome preset or tick step; the small
 * accessors and the request builders read them through the row() overloads, so a table edit
 * reaches both. Each builder starts by moving the caller's field into a fresh request and then
 * sets the parts that differ by product. The slug lookup goes the other way, from typed text to
 * the enum value whose table row lists that slug.
 */
#include "skarvel_render/product/product_request.hpp"

#include <array>
#include <string>
#include <utility>

#include "base/text/utf8.hpp"

namespace skarvel::render {
namespace {

struct SevereRow {
  std::string_view title;
  NamedScale scale;
  double tick_step;
  bool experimental;
  // Written in the form product_palette_by_slug produces, lower case with underscores, because
  // only the input is normalised and not the table. Unused slots stay empty views, and a sixth
  // alias needs a larger array.
  std::array<std::string_view, 5> slugs;
};

using N = NamedScale;

// The row position is the enum value: row() indexes by it and the slug search casts the index
// back. A row inserted or moved here must therefore be moved in SevereProduct too, or titles and
// scales shift to the wrong product.
constexpr std::array<SevereRow, SEVERE_PRODUCT_COUNT> kSevere{{
    {"SBCAPE", N::Cape, 500, false, {"sbcape"}},
    {"MLCAPE", N::Cape, 500, false, {"mlcape"}},
    {"MUCAPE", N::Cape, 500, false, {"mucape"}},
    {"SBECAPE", N::Ecape, 500, false, {"sbecape"}},
    {"MLECAPE", N::Ecape, 500, false, {"mlecape"}},
    {"MUECAPE", N::Ecape, 500, false, {"muecape"}},
    {"SB ECAPE/DERIVED CAPE RATIO",
     N::EcapeRatio,
     0.25,
     true,
     {"sbecape_derived_cape_ratio", "sb_ecape_derived_cape_ratio"}},
    {"ML ECAPE/DERIVED CAPE RATIO",
     N::EcapeRatio,
     0.25,
     true,
     {"mlecape_derived_cape_ratio", "ml_ecape_derived_cape_ratio"}},
    {"MU ECAPE/DERIVED CAPE RATIO",
     N::EcapeRatio,
     0.25,
     true,
     {"muecape_derived_cape_ratio", "mu_ecape_derived_cape_ratio"}},
    {"SB ECAPE/NATIVE CAPE RATIO",
     N::EcapeRatio,
     0.25,
     true,
     {"sbecape_native_cape_ratio", "sb_ecape_native_cape_ratio"}},
    {"ML ECAPE/NATIVE CAPE RATIO",
     N::EcapeRatio,
     0.25,
     true,
     {"mlecape_native_cape_ratio", "ml_ecape_native_cape_ratio"}},
    {"MU ECAPE/NATIVE CAPE RATIO",
     N::EcapeRatio,
     0.25,
     true,
     {"muecape_native_cape_ratio", "mu_ecape_native_cape_ratio"}},
    {"SBNCAPE", N::Ncape, 250, false, {"sbncape"}},
    {"MLNCAPE", N::Ncape, 250, false, {"mlncape"}},
    {"MUNCAPE", N::Ncape, 250, false, {"muncape"}},
    {"SBCIN", N::Cin, 50, false, {"sbcin"}},
    {"MLCIN", N::Cin, 50, false, {"mlcin"}},
    {"MUCIN", N::Cin, 50, false, {"mucin"}},
    {"SBECIN", N::Cin, 50, false, {"sbecin"}},
    {"MLECIN", N::Cin, 50, false, {"mlecin"}},
    {"MUECIN", N::Cin, 50, false, {"muecin"}},
    {"ECAPE CAPE", N::Ecape, 500, false, {"ecape_cape"}},
    {"ECAPE CIN", N::Cin, 50, false, {"ecape_cin"}},
    {"LCL", N::Lcl, 500, false, {"lcl"}},
    {"LFC", N::Lfc, 500, false, {"lfc"}},
    {"EL", N::El, 1000, false, {"el"}},
    {"ECAPE LFC", N::Lfc, 500, false, {"ecape_lfc"}},
    {"ECAPE EL", N::El, 1000, false, {"ecape_el"}},
    {"0-1 KM SRH", N::Srh, 50, false, {"srh1", "srh01km", "srh_0_1km"}},
    {"0-3 KM SRH", N::Srh, 50, false, {"srh3", "srh03km", "srh_0_3km"}},
    {"STP", N::Stp, 1, false, {"stp"}},
    {"STP (FIXED)", N::Stp, 1, false, {"stp_fixed"}},
    {"STP (EFFECTIVE)", N::Stp, 1, false, {"stp_effective"}},
    {"SCP", N::Scp, 5, false, {"scp"}},
    {"EHI", N::Ehi, 1, false, {"ehi", "ehi01km", "ehi03km", "ehi_0_1km", "ehi_0_3km"}},
    {"TEHI", N::Tehi, 1, false, {"tehi", "tornadic_ehi", "tornadic_0_1km_ehi"}},
    {"TTS", N::Tts, 1, false, {"tts", "tornadic_tilting_stretching"}},
    {"VTP MOD", N::VtpMod, 1, false, {"vtp", "vtp_mod", "modified_vtp"}},
    {"UH", N::Uh, 20, false, {"uh", "uhel"}},
    {"ECAPE SCP (EXP)", N::Scp, 5, true, {"ecape_scp"}},
    {"ECAPE EHI 0-1 KM (EXP)", N::Ehi, 1, true, {"ecape_ehi", "ecape_ehi_01km", "ecape_ehi_0_1km"}},
    {"ECAPE EHI 0-3 KM (EXP)", N::Ehi, 1, true, {"ecape_ehi_03km", "ecape_ehi_0_3km"}},
    {"ECAPE STP (EXP)", N::Stp, 1, true, {"ecape_stp"}},
}};

struct WeatherRow {
  std::string_view title;
  WeatherScale scale;
  std::uint8_t chrome_preset;
};

// Rows follow the numeric order of WeatherProduct. The order also matters to
// weather_render_request, which picks the tick step from the enum number and not from a column
// here.
constexpr std::array<WeatherRow, 8> kWeather{{
    {"LIFTED INDEX", WeatherScale::LiftedIndex, 3},
    {"700 MB TEMPERATURE ADVECTION", WeatherScale::Advection, 1},
    {"850 MB TEMPERATURE ADVECTION", WeatherScale::Advection, 1},
    {"0-1 KM BULK SHEAR", WeatherScale::BulkShear, 3},
    {"0-6 KM BULK SHEAR", WeatherScale::BulkShear, 3},
    {"APPARENT TEMPERATURE", WeatherScale::ApparentTemperature, 0},
    {"HEAT INDEX", WeatherScale::ApparentTemperature, 0},
    {"WIND CHILL", WeatherScale::ApparentTemperature, 0},
}};

// The modulo keeps the index inside the table for any enum value, so a value equal to the row
// count wraps round to row 0 instead of reading past the end.
const SevereRow& row(SevereProduct p) { return kSevere[static_cast<std::size_t>(p) % SEVERE_PRODUCT_COUNT]; }
const WeatherRow& row(WeatherProduct w) { return kWeather[static_cast<std::size_t>(w) % kWeather.size()]; }

// The field is moved on into the request, so a builder must read anything it still needs, such as
// the units, from r.field and not from its own argument.
RenderRequest start(MapField field) {
  RenderRequest r;
  r.field = std::move(field);
  return r;
}

}  // namespace

std::string_view severe_product_title(SevereProduct p) { return row(p).title; }
NamedScale severe_product_scale(SevereProduct p) { return row(p).scale; }
double severe_product_tick_step(SevereProduct p) { return row(p).tick_step; }
bool severe_product_experimental(SevereProduct p) { return row(p).experimental; }
std::string_view weather_product_title(WeatherProduct w) { return row(w).title; }

RenderRequest product_render_request(MapField field, SevereProduct p) {
  // The table is constant and static, so this reference stays valid; the title views are copied
  // into strings because the request owns its text.
  const SevereRow& s = row(p);
  RenderRequest r = start(std::move(field));
  r.color_scale = s.scale;
  r.title = std::string(s.title);
  r.colorbar_tick_step = s.tick_step;
  r.label_text = std::string();
  r.experimental = s.experimental;
  r.chrome_preset = 3;
  r.caption = CaptionBlock{std::string(s.title), std::nullopt, r.field.units, std::nullopt, std::nullopt};
  return r;
}

RenderRequest weather_render_request(MapField field, WeatherProduct w) {
  const WeatherRow& s = row(w);
  RenderRequest r = start(std::move(field));
  r.color_scale = weather_color_scale(s.scale);
  r.title = std::string(s.title);
  // Products 0 to 2, the lifted index and the two advection rows, get ticks every 2 units; the
  // shear and temperature rows from 3 on get 5. A row inserted near the top would change which
  // products fall under this limit.
  r.colorbar_tick_step = static_cast<std::uint8_t>(w) <= 2 ? 2.0 : 5.0;
  r.label_text = std::string();
  r.experimental = false;
  r.chrome_preset = s.chrome_preset;
  r.caption = CaptionBlock{std::string(s.title), std::nullopt, r.field.units, std::string("derived"), std::nullopt};
  return r;
}

RenderRequest colorbar_render_request(MapField field, WeatherPalette palette, std::vector<double> levels,
                                      Extend extend) {
  RenderRequest r = start(std::move(field));
  // The caller's levels are moved in and paired with the palette's colours. Title, tick step and
  // chrome preset keep the request's defaults.
  r.color_scale = ColorScale{std::nullopt, std::move(levels), weather_palette_colors(palette), extend};
  return r;
}

RenderRequest product_panel_request(MapField field) {
  RenderRequest r = start(std::move(field));
  // This exact scale, levels 0 and 1 with one fully transparent colour and no extension, together
  // with the hidden colorbar is the pattern panel_basemap_only tests for. Changing either side
  // alone would make the renderer treat the request as a real data field.
  r.color_scale = ColorScale{std::nullopt, {0.0, 1.0}, {Rgba{0, 0, 0, 0}}, Extend::Neither};
  r.show_colorbar = false;
  r.discretize = DiscretizeSettings{8, 5, 8, 1, NO_LEVEL_LIMIT};
  r.chrome_preset = 2;
  return r;
}

std::optional<SevereProduct> product_palette_by_slug(std::string_view text) {
  std::string s = base::utf8::trim(text);
  // Folds ASCII case and separators byte by byte, leaving other bytes alone. "SB-ECAPE Native CAPE
  // Ratio" becomes "sb_ecape_native_cape_ratio", which matches row 9. A title is not necessarily a
  // slug: "0-1 KM SRH" becomes "0_1_km_srh", which no row lists.
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == '-') c = '_';
  }
  for (std::size_t i = 0; i < kSevere.size(); ++i) {
    for (std::string_view slug : kSevere[i].slugs) {
      // Skipping empty slots matters for empty input, which would otherwise equal the unused
      // second slot of row 0 and come back as SBCAPE.
      if (!slug.empty() && slug == s) return static_cast<SevereProduct>(i);
    }
  }
  return std::nullopt;
}

}  // namespace skarvel::render
