/*
 * Checks how a soil water amount per layer becomes a volume fraction. Unit texts are reduced to a
 * key and looked up as a factor to metres, a source is classified as a fraction or as an amount
 * with such a factor, and amounts are scaled and divided by the layer thickness in place.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sk_netcdf/water_layer.hpp"

namespace sk_netcdf {
namespace {

TEST(WaterLayer, UnitsKeys) {
  EXPECT_EQ(normalize_layer_units("kg m^-2"), "kgm-2");
  EXPECT_EQ(normalize_layer_units("KG M-2"), "kgm-2");
  EXPECT_EQ(normalize_layer_units("kg (m-2)"), "kgm-2");
  EXPECT_EQ(normalize_layer_units("kg\tm-2"), "kgm-2");
  EXPECT_EQ(normalize_layer_units("kg/m^2"), "kg/m2");
  // 1 kg of water over 1 m2 stands 1 mm deep, so kg/m^2 and mm share the factor 0.001. A ratio
  // such as m3 m-3 is no depth and gets none.
  EXPECT_EQ(layer_water_factor("kg/m^2"), 0.001);
  EXPECT_EQ(layer_water_factor("mm"), 0.001);
  EXPECT_EQ(layer_water_factor("m"), 1.0);
  EXPECT_FALSE(layer_water_factor("m3 m-3").has_value());
  EXPECT_EQ(layer_thickness_factor("Meters"), 1.0);
  EXPECT_EQ(layer_thickness_factor("cm"), 0.01);
  EXPECT_EQ(layer_thickness_factor("Millimetres"), 0.001);
  EXPECT_FALSE(layer_thickness_factor("km").has_value());
  EXPECT_FALSE(layer_thickness_factor("inches").has_value());
}

TEST(WaterLayer, Classify) {
  Source s;
  s.source_quantity = "volume_fraction";
  s.source_units = "(1)";
  EXPECT_TRUE(std::holds_alternative<VolumeFraction>(*classify_layer_water_quantity(s)));
  s.source_units = "m3 m-3";
  EXPECT_TRUE(classify_layer_water_quantity(s).has_value());
  s.source_quantity = "layer_water_mass";
  s.source_units = "kg m-2";
  EXPECT_EQ(std::get<double>(*classify_layer_water_quantity(s)), 0.001);
  s.source_units = "kg\tm-2";  // only blanks are removed here
  EXPECT_EQ(classify_layer_water_quantity(s).error(),
            "SOILM: quantity layer_water_mass and units \"kg\\tm-2\" do not identify a supported layer water quantity");
  // The quantity is matched with its case, unlike the units, where "MM" below is accepted.
  s.source_quantity = "Volume_Fraction";
  s.source_units = "1";
  EXPECT_FALSE(classify_layer_water_quantity(s).has_value());
  s.source_quantity = "equivalent_water_depth";
  s.source_units = "MM";
  EXPECT_EQ(std::get<double>(*classify_layer_water_quantity(s)), 0.001);
}

TEST(WaterLayer, DivideByThickness) {
  // [Time 1, layer 4, y 2, x 3] in kg m-2, thickness 10/30/60/100 cm.
  std::vector<double> v(24, 30.0);
  // Index = layer * 6 + cell. Entry 0 gives 25 * 0.001 / 0.1 = 0.25, entry 7 is in layer 1 and
  // gives 0.03 / 0.3, and entry 23 is in layer 3, 1 m thick. The NaN passes through without
  // failing the call.
  v[0] = 25.0;
  v[6] = std::nan("");
  const std::vector<double> h = {0.1, 0.3, 0.6, 1.0};
  ASSERT_TRUE(divide_by_layer_thickness(v, 0.001, h, 6));
  EXPECT_DOUBLE_EQ(v[0], 0.25);
  EXPECT_TRUE(std::isnan(v[6]));
  EXPECT_DOUBLE_EQ(v[7], 0.03 / 0.3);
  EXPECT_DOUBLE_EQ(v[23], 0.03);
  // Innermost layer axis: stride 1.
  std::vector<double> w = {1, 1, 1, 1, 1, 1};
  // Six values over three layers are two columns, so the thicknesses 1, 2, 4 are used twice.
  ASSERT_TRUE(divide_by_layer_thickness(w, 1.0, std::vector<double>{1, 2, 4}, 1));
  EXPECT_EQ(w, (std::vector<double>{1, 0.5, 0.25, 1, 0.5, 0.25}));
  std::vector<double> mm = {100};
  ASSERT_TRUE(divide_by_layer_thickness(mm, 0.001, std::vector<double>{0.5}, 1));
  EXPECT_DOUBLE_EQ(mm[0], 0.2);
  // 1e308 / 1e-10 is beyond the range of a double, and an overflow to infinity is reported as
  // failure.
  std::vector<double> huge = {1e308};
  EXPECT_FALSE(divide_by_layer_thickness(huge, 1.0, std::vector<double>{1e-10}, 1));
}

}  // namespace
}  // namespace sk_netcdf
