/*
 * Checks how product names and fields become render requests. One test looks up severe products
 * from free text; the others pass the same small field to the builders and read back the title,
 * caption, colour scale, tick step and chrome preset. A request's colour scale is a variant,
 * holding either a named scale or explicit levels and colours, so the tests also pin which form a
 * builder picks.
 */
#include "skarvel_render/product/product_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sr = skarvel::render;

namespace {
// The name and units are chosen to be recognisable: "J/kg" should reappear in the caption, while
// "x" should not become the title of a severe product.
sr::MapField field() {
  sr::MapField f;
  f.name = "x";
  f.units = "J/kg";
  return f;
}
}  // namespace

TEST(ProductRequest, SlugLookupTable) {
  using P = sr::SevereProduct;
  // Lookup drops outer blanks, ignores case and treats blanks and hyphens as underscores, then
  // needs an exact match. "STP-EFFECTIVE" becomes stp_effective and is found; "stp--effective"
  // keeps two underscores and is not.
  const std::pair<std::string, std::optional<P>> cases[] = {
      {" SB ECAPE Native Cape Ratio ", P::SbEcapeNativeRatio},
      {" sb_ecape_native_cape_ratio\t", P::SbEcapeNativeRatio},
      {"SB  ECAPE NATIVE CAPE RATIO", std::nullopt},  // blanks become underscores one for one
      {"STP-EFFECTIVE", P::StpEffective},
      {"stp effective", P::StpEffective},
      {"Tornadic 0-1km EHI", P::Tehi},
      {"scp_effective", std::nullopt},
      {"dcape", std::nullopt},
      {"", std::nullopt},
      {"ecape_ehi", P::EcapeEhi01},
      {"ECAPE-EHI-0-1KM", P::EcapeEhi01},
      {"ecape_ehi_03km", P::EcapeEhi03},
      {"ehi_0_3km", P::Ehi},
      {"UHEL", P::Uh},
      {"stp--effective", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sr::product_palette_by_slug(text), want) << "'" << text << "'";
  // The title is display text with a slash, not the slug that found the product.
  EXPECT_EQ(sr::severe_product_title(P::SbEcapeNativeRatio), "SB ECAPE/NATIVE CAPE RATIO");
}

TEST(ProductRequest, SevereBuilder) {
  const auto uh = sr::product_render_request(field(), sr::SevereProduct::Uh);
  EXPECT_EQ(uh.colorbar_tick_step, 20.0);
  // std::get throws if the request holds explicit levels instead, so this also checks the
  // variant's form.
  EXPECT_EQ(std::get<sr::NamedScale>(uh.color_scale), sr::NamedScale::Uh);
  EXPECT_EQ(uh.title, "UH");
  EXPECT_EQ(uh.chrome_preset, 3);
  EXPECT_EQ(uh.label_text, "");
  EXPECT_FALSE(uh.experimental);
  // Stops the test here if there is no caption, because the next lines dereference it.
  ASSERT_TRUE(uh.caption);
  EXPECT_EQ(uh.caption->main, "UH");
  EXPECT_EQ(uh.caption->line2, "J/kg");
  EXPECT_FALSE(uh.caption->line1);
  const auto stp = sr::product_render_request(field(), sr::SevereProduct::EcapeStp);
  EXPECT_TRUE(stp.experimental);
  // The ECAPE variant shares the plain STP scale and differs by its experimental flag.
  EXPECT_EQ(std::get<sr::NamedScale>(stp.color_scale), sr::NamedScale::Stp);
  EXPECT_EQ(stp.canvas_width, 1100u);
  EXPECT_TRUE(stp.show_colorbar);
}

TEST(ProductRequest, WeatherPaletteAndPanelBuilders) {
  const auto wc = sr::weather_render_request(field(), sr::WeatherProduct::WindChill);
  EXPECT_EQ(wc.chrome_preset, 0);
  EXPECT_EQ(wc.colorbar_tick_step, 5.0);
  EXPECT_EQ(wc.caption->line3, "derived");
  const auto li = sr::weather_render_request(field(), sr::WeatherProduct::LiftedIndex);
  EXPECT_EQ(li.chrome_preset, 3);
  EXPECT_EQ(li.colorbar_tick_step, 2.0);
  const auto& scale = std::get<sr::ColorScale>(li.color_scale);
  EXPECT_EQ(scale.levels.front(), -12.0);
  EXPECT_EQ(scale.levels.back(), 12.0);
  EXPECT_GT(scale.colors.front().r, scale.colors.front().b);  // red end
  EXPECT_GT(scale.colors.back().b, scale.colors.back().r);    // blue end

  const auto cb = sr::colorbar_render_request(field(), sr::WeatherPalette::Wind, {0, 10, 20}, sr::Extend::Max);
  const auto& cs = std::get<sr::ColorScale>(cb.color_scale);
  EXPECT_EQ(cs.levels, (std::vector<double>{0, 10, 20}));
  EXPECT_EQ(cs.extend, sr::Extend::Max);
  // The palette is passed on whole: three levels bound only two intervals, yet no colours are
  // dropped or resampled at this stage.
  EXPECT_EQ(cs.colors, sr::weather_palette_colors(sr::WeatherPalette::Wind));
  EXPECT_EQ(cb.chrome_preset, 0);

  const auto panel = sr::product_panel_request(field());
  EXPECT_FALSE(panel.show_colorbar);
  EXPECT_EQ(panel.chrome_preset, 2);
  EXPECT_EQ(panel.discretize, (sr::DiscretizeSettings{8, 5, 8, 1, sr::NO_LEVEL_LIMIT}));
  const auto& ps = std::get<sr::ColorScale>(panel.color_scale);
  // Two levels bound one interval, so a single fully transparent colour is enough. The panel
  // therefore carries a valid scale that paints nothing.
  EXPECT_EQ(ps.levels, (std::vector<double>{0.0, 1.0}));
  ASSERT_EQ(ps.colors.size(), 1u);
  EXPECT_EQ(ps.colors[0], (sr::Rgba{0, 0, 0, 0}));
}
