/*
 * Checks how stored fields become the values and units a chart shows, in three layers: the
 * arithmetic of a unit, the choice of unit from selector and chart style, and the wind-speed fill
 * built from a pair of barb components. The arithmetic test reads inputs and expected results as
 * hexadecimal float bits from a data file. The other two build tiny fields in memory with grid()
 * and field(), and put NaN among the values to see that missing points survive.
 */
#include "skarvel/products/display_units.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace skarvel::products {
namespace {

using CF = CanonicalField;
using Style = models::WeatherStyle;

// Row-major, with i running fastest: on a 2 x 2 grid, index 3 is j = 1, i = 1, so 31 N, 99 W. The
// create results are dereferenced directly, so callers must pass a shape that LatLonGrid accepts.
LatLonGrid grid(std::size_t nx, std::size_t ny) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = 30.0f + static_cast<float>(j);
      lon[j * nx + i] = -100.0f + static_cast<float>(i);
    }
  return *LatLonGrid::create(*GridShape::create(nx, ny), std::move(lat), std::move(lon));
}

// Aggregate initialisation compares no sizes, so a field can hold fewer values than its grid has
// points; WindSpeedFill builds its three-value v component this way.
SelectedField2D field(const FieldSelector& s, std::string units, std::vector<float> values, std::size_t nx,
                      std::size_t ny) {
  return SelectedField2D{s, std::move(units), grid(nx, ny), std::move(values), std::nullopt};
}

// The nine conversions against numpy float32 arithmetic in the same order,
// bit for bit (NaN compared as NaN).
TEST(DisplayUnits, MatchNumpyBitForBit) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/units_oracle.txt");
  ASSERT_TRUE(in);
  const std::map<std::string, DisplayUnit> units{
      {"DegF", DisplayUnit::DegF},
      {"DegC", DisplayUnit::DegC},
      {"Hectopascal", DisplayUnit::Hectopascal},
      {"Inch", DisplayUnit::Inch},
      {"Mile", DisplayUnit::Mile},
      {"PerSecondE5", DisplayUnit::PerSecondE5},
      {"Knot", DisplayUnit::Knot},
      {"MicrogramPerCubicMetre", DisplayUnit::MicrogramPerCubicMetre},
      {"MilligramPerSquareMetre", DisplayUnit::MilligramPerSquareMetre},
  };
  std::string name, a, b;
  std::size_t lines = 0;
  while (in >> name >> a >> b) {
    // std::stoul returns unsigned long, which may be 64 bits wide, while bit_cast needs equal
    // sizes; hence the narrowing to 32 bits first.
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(a, nullptr, 16)));
    const float want = std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(b, nullptr, 16)));
    float v[1] = {x};
    apply_display_unit(units.at(name), v);
    // NaN payload bits may differ between numpy and this code, so a NaN is matched by kind and not
    // by pattern.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(v[0])) << name << " " << a;
    } else {
      // Comparing the bits also tells -0.0 from +0.0, which float equality would accept.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(v[0]), std::bit_cast<std::uint32_t>(want)) << name << " " << a;
    }
    ++lines;
  }
  // The loop ends at the first failed read, so without this count an empty or truncated file would
  // pass.
  EXPECT_EQ(lines, 864u);
}

TEST(DisplayUnits, ChoiceByFieldAndStyle) {
  struct Case {
    FieldSelector sel;
    Style style;
    float in;
    float out;
    const char* units;
  };
  FieldSelector t2 = FieldSelector::height_agl(CF::Temperature, 2);
  FieldSelector t2_sd = t2;
  // A standard deviation is a temperature difference: taking the 273.15 offset from a 1.5 K spread
  // would make it meaningless, so it stays in kelvin. The ensemble mean is a real temperature and
  // converts like the plain field.
  t2_sd.product = ProductSelector::make(ProductKind::EnsembleStandardDeviation);
  FieldSelector t2_mean = t2;
  t2_mean.product = ProductSelector::make(ProductKind::EnsembleMean);
  FieldSelector qpf_prob = FieldSelector::surface(CF::TotalPrecipitation);
  // Several rows share one input and differ in the other: 273.15 K under the Temperature style
  // gives 32 degF at 2 m but 0 degC at isobaric 850, and 25.4 mm of precipitation becomes 1 in for
  // Qpf but stays in mm for Probability.
  const Case cases[] = {
      {t2, Style::Temperature, 273.15f, 32.0f, "degF"},
      {FieldSelector::isobaric(CF::Temperature, 850), Style::Temperature, 273.15f, 0.0f, "degC"},
      {t2_sd, Style::Temperature, 1.5f, 1.5f, "K"},
      {t2_mean, Style::Temperature, 273.15f, 32.0f, "degF"},
      {FieldSelector::mean_sea_level(CF::PressureReducedToMeanSeaLevel), Style::Winds, 100000.0f, 1000.0f, "hPa"},
      {FieldSelector::entire_atmosphere(CF::PrecipitableWater), Style::PrecipitableWater, 25.4f, 1.0f, "in"},
      {FieldSelector::surface(CF::Visibility), Style::Visibility, 0.0f, 0.0f, "mi"},
      {FieldSelector::surface(CF::TotalPrecipitation), Style::Qpf, 25.4f, 1.0f, "in"},
      {qpf_prob, Style::Probability, 25.4f, 25.4f, "mm"},
      {FieldSelector::isobaric(CF::AbsoluteVorticity, 500), Style::Vorticity, 0.0001f, 0.0001f * 100000.0f,
       "10^-5 s^-1"},
      {FieldSelector::isobaric(CF::RelativeVorticity, 500), Style::Vorticity, 0.0001f, 0.0001f, "s^-1"},
      {FieldSelector::height_agl(CF::SmokeMassDensity, 8), Style::Temperature, 1e-8f, 1e-8f * 1e9f, "ug/m^3"},
      {FieldSelector::entire_atmosphere(CF::ColumnIntegratedSmoke), Style::Temperature, 1e-5f, 1e-5f * 1e6f, "mg/m^2"},
      {FieldSelector::height_agl(CF::WindGust, 10), Style::WindGust, 10.0f, 10.0f * 1.9438445f, "kt"},
      {FieldSelector::isobaric(CF::Temperature, 500), Style::Height, 250.0f, 250.0f, "K"},
      {FieldSelector::height_agl(CF::RelativeHumidity, 2), Style::Rh, 55.0f, 55.0f, "%"},
  };
  for (const Case& c : cases) {
    const SelectedField2D f = field(c.sel, std::string(c.sel.native_units()), {c.in, NAN, c.in, c.in}, 2, 2);
    const GridField2D d = display_field(f, c.style);
    EXPECT_EQ(d.units, c.units) << c.sel.display();
    EXPECT_EQ(d.name, c.sel.key());
    EXPECT_FLOAT_EQ(d.values[0], c.out) << c.sel.display();
    EXPECT_TRUE(std::isnan(d.values[1]));
    EXPECT_EQ(f.values[0], c.in);  // the stored field stays untouched
  }
  // A tolerance of zero demands the exact float. The table's visibility row converts 0, which any
  // factor satisfies; 1000 m, about 0.621 mi, tests the factor itself.
  EXPECT_NEAR(
      field(FieldSelector::surface(CF::Visibility), "m", {1000.0f}, 1, 1).values[0] * 0.000621371204f,
      display_field(field(FieldSelector::surface(CF::Visibility), "m", {1000.0f}, 1, 1), Style::Visibility).values[0],
      0.0f);
}

TEST(DisplayUnits, WindSpeedFill) {
  const models::PlotRecipe& r = *models::find_plot_recipe("500mb_height_winds");
  LoadedFields fields;
  const FieldSelector u = *r.barb_u->selector;
  const FieldSelector v = *r.barb_v->selector;
  // With v below, the four points are a 3-4-5 triangle, calm air, a NaN in one component and a
  // diagonal wind of speed sqrt(2).
  fields.emplace(u, field(u, "m/s", {3.0f, 0.0f, NAN, 1.0f}, 2, 2));
  fields.emplace(v, field(v, "m/s", {4.0f, 0.0f, 1.0f, 1.0f}, 2, 2));
  auto f = wind_speed_fill_field(r, fields);
  // The outer result says whether the wind fill applies to this chart, the inner one whether it
  // succeeded; both must hold before the field is read.
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->name, "500mb_height_winds_wind_speed");
  EXPECT_EQ((*f)->units, "kt");
  // The product is formed in double and rounded to float once, 9.7192225 here; a float factor
  // could differ in the last bit and fail this exact comparison.
  EXPECT_EQ((*f)->values[0], static_cast<float>(1.9438445 * 5.0));
  EXPECT_EQ((*f)->values[1], 0.0f);
  EXPECT_TRUE(std::isnan((*f)->values[2]));
  EXPECT_EQ((*f)->values[3], static_cast<float>(1.9438445 * std::sqrt(2.0)));

  const models::PlotRecipe& m = *models::find_plot_recipe("mslp_10m_winds");
  LoadedFields sfc;
  sfc.emplace(*m.barb_u->selector, field(*m.barb_u->selector, "m/s", {1, 1, 1, 1}, 2, 2));
  sfc.emplace(*m.barb_v->selector, field(*m.barb_v->selector, "m/s", {1, 1, 1}, 2, 2));
  auto short_v = wind_speed_fill_field(m, sfc);
  ASSERT_TRUE(short_v);
  ASSERT_FALSE(*short_v);  // 3 speeds on a 2 x 2 grid are refused
  EXPECT_EQ(short_v->error().kind, SkarvelErrorKind::InvalidGridShape);

  // Missing wind fields or a chart that is not wind-shaded: the ordinary path.
  EXPECT_FALSE(wind_speed_fill_field(r, {}));
  EXPECT_FALSE(wind_speed_fill_field(*models::find_plot_recipe("2m_temperature_10m_winds"), sfc));
}

}  // namespace
}  // namespace skarvel::products
