/*
 * Checks the recovery of soil moisture from source layers, from the layout rules to the files
 * written. A source layout is checked, its water amounts are ordered by depth and converted to
 * volume fractions, and the raw layers are interpolated to the target depths to prove that they
 * reproduce the received field. The output tests then write a small recovered field and compare
 * its manifest and files. Fields are flat arrays with the layer before the cell, so with two cells
 * index 2 is layer 1, cell 0. Land is 1 in the masks, and water cells are kept out of the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/fs.hpp"
#include "sk_netcdf/soil.hpp"
#include "sk_netcdf/soil_outputs.hpp"

namespace sk_netcdf {
namespace {

// A source of layer water mass whose depths come from metgrid, with no explicit depths set; the
// tests vary the bounds, given as top and bottom in metres.
Source metgrid_source(std::vector<std::pair<double, double>> bounds) {
  Source s;
  s.source_quantity = "layer_water_mass";
  s.source_units = "kg m-2";
  s.source_depths_from_metgrid = true;
  s.source_layer_bounds_m = std::move(bounds);
  return s;
}

TEST(SoilLayout, Checks) {
  auto s = metgrid_source({{0, 0.1}, {0.1, 0.4}});
  EXPECT_FALSE(check_source_layout(s).has_value());
  // Explicit depths while the metgrid flag is still set make two depth sources, which is refused;
  // clearing the flag below makes the same depths valid.
  s.source_layer_depths_m = std::vector<double>{0.05, 0.25};
  EXPECT_EQ(*check_source_layout(s),
            "soil authority must choose exactly one of explicit source_layer_depths_m or source_depths_from_metgrid");
  s.source_depths_from_metgrid = false;
  EXPECT_FALSE(check_source_layout(s).has_value());
  // Three depths for two layer bounds: the counts have to agree.
  s.source_layer_depths_m = std::vector<double>{0.05, 0.25, 0.3};
  EXPECT_EQ(*check_source_layout(s),
            "soil authority needs layer bounds and matching explicit depths when supplied for at least two layers");
  auto one = metgrid_source({{0, 0.1}});
  EXPECT_TRUE(check_source_layout(one).has_value());
  // The second layer starts at 0.0999 m, above the first one's bottom at 0.1 m, so even a 0.1 mm
  // overlap is refused. The gap from 0.1 to 0.2 m in the last check is allowed.
  auto overlap = metgrid_source({{0, 0.1}, {0.0999, 0.4}});
  EXPECT_EQ(*check_source_layout(overlap),
            "source layer 1: finite ordered depths and nonoverlapping positive layer bounds are required");
  EXPECT_FALSE(check_source_layout(metgrid_source({{0, 0.1}, {0.2, 0.4}})).has_value());
}

TEST(SoilInterpolation, SinglePrecisionColumn) {
  const std::vector<float> z = {0.05f, 0.25f};
  const std::vector<double> v = {0.2, 0.4};
  // 0.15 lies halfway between 0.05 and 0.25, giving 0.2 + 0.5 * (0.4 - 0.2) = 0.3. The depths are
  // floats, hence the tolerance.
  auto mid = interpolate_soil_column(v, z, 0.15f, 0, 1, false);
  ASSERT_TRUE(mid.has_value());
  EXPECT_NEAR(*mid, 0.3, 1e-7);
  // The end depths themselves are inside the range; 0.04 and 0.26 just beyond them are refused, so
  // nothing is extrapolated.
  EXPECT_NEAR(*interpolate_soil_column(v, z, 0.05f, 0, 1, false), 0.2, 1e-7);
  EXPECT_EQ(interpolate_soil_column(v, z, 0.04f, 0, 1, false).error(),
            "target soil centre is outside the source interpolation depths");
  EXPECT_FALSE(interpolate_soil_column(v, z, 0.26f, 0, 1, false).has_value());
  EXPECT_FALSE(interpolate_soil_column(v, z, std::nanf(""), 0, 1, false).has_value());
  const std::vector<double> neg = {-1, 0};
  // At the deepest source depth the column value is 0. With the last argument true the result is
  // raised to 0.005, and with false it stays 0.
  EXPECT_EQ(*interpolate_soil_column(neg, z, 0.25f, 0, 1, true), 0.005);
  EXPECT_EQ(*interpolate_soil_column(neg, z, 0.25f, 0, 1, false), 0.0);
}

// Two cells (cell 1 water), two source layers stored deepest first.
TEST(SoilLayers, OrderCheckAndConvert) {
  auto s = metgrid_source({{0, 0.1}, {0.1, 0.4}});
  const std::vector<double> water = {60.0, 99.0, 20.0, 99.0};  // layer 0 (25 cm), layer 1 (5 cm)
  // Depths in centimetres in stored order, one per layer. They match the layer centres, 25 cm for
  // 0.1 to 0.4 m and 5 cm for 0 to 0.1 m, but run the opposite way to the bounds.
  SourceDepthAxis axis{{25, 5}, true};
  const std::vector<std::uint8_t> mask = {1, 0};
  auto layers = build_source_layers(s, water, axis, mask);
  ASSERT_TRUE(layers.has_value()) << layers.error();
  EXPECT_EQ(layers->depths_m, (std::vector<float>{0.05f, 0.25f}));
  // The output runs from shallow to deep, so the 20 stored at index 2 moves to the front and the
  // 60 goes to index 2.
  EXPECT_EQ(layers->raw_layers[0], 20.0);
  EXPECT_EQ(layers->raw_layers[2], 60.0);
  // 20 kg m-2 is 0.02 m of water over a 0.1 m layer, and 60 kg m-2 is 0.06 m over 0.3 m; both give
  // 0.2.
  EXPECT_DOUBLE_EQ(layers->fraction_layers[0], 0.2);
  EXPECT_DOUBLE_EQ(layers->fraction_layers[2], 0.2);
  // The water cell's 99 is replaced by NaN, so it cannot be taken for soil moisture.
  EXPECT_TRUE(std::isnan(layers->raw_layers[1]));

  // 5.5 is stored second, yet the message names layer 0, since layers are counted after sorting
  // from the surface down.
  SourceDepthAxis fractional{{25, 5.5}, true};
  EXPECT_EQ(build_source_layers(s, water, fractional, mask).error(),
            "SOIL_LEVELS: source depth does not match the explicit authority at layer 0");
  // With false the axis holds a depth for each layer and cell. Cell 1 has 26 where cell 0 has 25,
  // which matters only once the mask calls both cells land.
  SourceDepthAxis grid{{25, 26, 5, 5}, false};  // the differing cell is water
  EXPECT_TRUE(build_source_layers(s, water, grid, mask).has_value());
  EXPECT_EQ(build_source_layers(s, water, grid, std::vector<std::uint8_t>{1, 1}).error(),
            "source soil depths vary across the land domain");
  EXPECT_EQ(build_source_layers(s, water, axis, std::vector<std::uint8_t>{0, 0}).error(), "no land columns to recover");
  auto bad = water;
  // The smallest negative amount is already refused, with no tolerance, while -0.0 below passes
  // because it is not less than zero.
  bad[2] = -1e-300;
  EXPECT_EQ(build_source_layers(s, bad, axis, mask).error(), "SOILM: missing or negative source water on land");
  bad[2] = -0.0;
  EXPECT_TRUE(build_source_layers(s, bad, axis, mask).has_value());
  bad[2] = 100.00002;  // 1.0000002 after conversion
  EXPECT_EQ(build_source_layers(s, bad, axis, mask).error(),
            "SOILM: source-layer conversion produces an invalid volume fraction");
}

TEST(SoilReconstruction, ForwardCheck) {
  SourceLayers layers;
  layers.depths_m = {0.05f, 0.25f};
  layers.layer_count = 2;
  layers.raw_layers = {20, std::nan(""), 60, std::nan("")};
  layers.fraction_layers = {0.2, std::nan(""), 0.2, std::nan("")};
  const std::vector<std::uint8_t> mask = {1, 0};
  const std::vector<float> target = {0.05f, 0.15f};
  // Raw amounts, not fractions: the target at 0.15 m lies midway between 20 and 60, so 40 is
  // expected there. The 7 belongs to the water cell.
  std::vector<double> received = {20, 7, 40, std::nan("")};
  auto r = check_forward_reconstruction(layers, received, target, mask, false);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NEAR(r->values[0], 0.2, 1e-7);
  // Water cells are not reconstructed; they keep the received value, be it 7 or NaN.
  EXPECT_EQ(r->values[1], 7);
  EXPECT_TRUE(std::isnan(r->values[3]));
  EXPECT_EQ(r->max_abs_error, 0.0);
  received[2] = 40.00003;  // within 40 * 1e-6
  EXPECT_TRUE(check_forward_reconstruction(layers, received, target, mask, false).has_value());
  // Off by 1, far above the allowed 40 * 1e-6 = 0.00004.
  received[2] = 41;
  EXPECT_EQ(check_forward_reconstruction(layers, received, target, mask, false).error(),
            "raw source reconstruction does not reproduce the received soil field at layer 1, land cell 0: "
            "received 41, reconstructed 40");
  // NaN on land has to count as a mismatch, although an ordinary "difference greater than
  // tolerance" test is false for NaN.
  received[2] = std::nan("");
  EXPECT_EQ(check_forward_reconstruction(layers, received, target, mask, false).error(),
            "raw source reconstruction does not reproduce the received soil field at layer 1, land cell 0: "
            "received NaN, reconstructed 40");
}

// Builds a complete set of outputs for a grid of one land and one water cell. The request o points
// at the other members of the fixture, so they have to live as long as it is used, and a test can
// change them before it calls the writer.
class SoilOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders; leftovers of an earlier run are removed next.
    dir = std::filesystem::temp_directory_path() / ("sk_netcdf_outputs_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    target.shape = {1, 2, 1, 2};
    target.dimension_names = {"Time", "soil_layers_stag", "south_north", "west_east"};
    field.values = {0.1, 0.2, 0.3, std::nan("")};
    layers.depths_m = {0.05f, 0.25f};
    layers.layer_count = 2;
    // The keys are deliberately out of order: the manifest has to list them sorted at each level,
    // and to keep 1 an integer and 1e16 in exponent form.
    authority = *json::parse_value(R"({"schema":"s","b":1,"a":{"z":0.5,"y":[1e16]}})");
    // Neither "a" nor "b" exists yet, so the writer has to create both folders.
    o.output_dir = dir / "a" / "b";
    o.target_smois = &target;
    o.smois = &field;
    o.source_layers = &layers;
    o.target_layers = 2;
    o.land_mask = mask;
    o.liquid_action = "no_target_liquid_field";
    o.valid_time = "2024-06-01_00:00:00";
    o.authority = &authority;
    // The backslash checks that paths are escaped in the manifest.
    o.wrfinput = "w\\in";
    o.met_em = "met";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  RecoveryVariable target;
  ReconstructedField field;
  SourceLayers layers;
  json::Value authority;
  std::vector<std::uint8_t> mask = {1, 0};
  SoilRecoveryOutputs o;
};

TEST_F(SoilOutputs, ManifestAndNoReplace) {
  ASSERT_FALSE(write_soil_recovery_outputs(o).has_value());
  // 1 * 2 * 1 * 2 values of 8 bytes each. No liquid field is set in o, so SH2O.f64 must not
  // appear.
  EXPECT_EQ(std::filesystem::file_size(o.output_dir / "SMOIS.f64"), 32u);
  EXPECT_FALSE(std::filesystem::exists(o.output_dir / "SH2O.f64"));
  auto text = base::fs::read_bounded_text(o.output_dir / "metadata.json", 1 << 20);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({
  "receipt": {
    "authority": {
      "a": {
        "y": [
          1e16
        ],
        "z": 0.5
      },
      "b": 1,
      "schema": "s"
    },
    "cold_initialization": true,
    "land_columns": 1,
    "liquid_action": "no_target_liquid_field",
    "operation": "source_quantity_conversion_before_wrf_real_soil_interpolation",
    "original_files_modified": false,
    "raw_forward_reconstruction_max_abs_error": 0.0,
    "source_interpolation_depths_m": [
      0.05000000074505806,
      0.25
    ],
    "source_layers": 2,
    "source_met_em": "met",
    "source_wrfinput": "w\\in",
    "target_layers": 2,
    "valid_time": "2024-06-01_00:00:00",
    "water_columns_preserved": 1
  },
  "schema": "nimbra-wrf-soil-recovery-v1",
  "variables": [
    {
      "dimensions": [
        "Time",
        "soil_layers_stag",
        "south_north",
        "west_east"
      ],
      "dtype": "<f8",
      "filename": "SMOIS.f64",
      "name": "SMOIS",
      "shape": [
        1,
        2,
        1,
        2
      ],
      "units": "m3 m-3"
    }
  ]
})");
  // A second run fails at SMOIS.f64 and changes nothing.
  auto again = write_soil_recovery_outputs(o);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, "File exists (os error 17)");
  // Just SMOIS.f64 and metadata.json: the failed run leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(o.output_dir), std::filesystem::directory_iterator()), 2);
}

TEST_F(SoilOutputs, ExistingManifestIsKept) {
  // The old manifest is written in a block of its own, so that the stream is closed and its text
  // on disk before the writer runs.
  std::filesystem::create_directories(o.output_dir);
  { std::ofstream(o.output_dir / "metadata.json") << "old"; }
  std::vector<double> sh2o = {0.05, 0.1, 0.1, 0.2};
  o.sh2o = &sh2o;
  auto r = write_soil_recovery_outputs(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "File exists (os error 17)");
  // The data files are written before the manifest, and they stay when the manifest is refused. A
  // folder can thus hold new fields beside an old metadata.json.
  EXPECT_EQ(std::filesystem::file_size(o.output_dir / "SH2O.f64"), 32u);
  EXPECT_EQ(*base::fs::read_bounded_text(o.output_dir / "metadata.json", 100), "old");
}

}  // namespace
}  // namespace sk_netcdf
