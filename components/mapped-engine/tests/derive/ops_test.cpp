// The vertical-structure, moisture and soil derivations: their exact texts
// and values, and the hydrostatic integration against a numpy transcription.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "mapped_engine/derive/derive.hpp"
#include "mapped_engine/common/kernels.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// The values are taken in row-major order of the shape, with the last axis running fastest.
// Nothing here checks that the shape and the number of values agree, so the caller has to keep
// them consistent. The single reference is what later shows up in the provenance lists.
MappedField op_field(std::vector<std::string> axes, std::vector<std::size_t> shape, std::vector<double> data,
                     std::string reference) {
  MappedField f;
  f.axes = std::move(axes);
  f.values = FieldArray{std::move(shape), std::move(data)};
  f.source_references = {std::move(reference)};
  return f;
}

// Folds the three outcomes of a derivation into one text, so that a table of cases can compare
// refusals and values with a plain string. The result is set when values came back and stays empty
// for a refusal or an absent field.
struct OpRun {
  std::string text;  // refusal line, "absent", or values
  std::optional<DerivedArray> result;
};

// Wraps the axes in a minimal mapping with one field named f, which is why the refusal texts speak
// of f. Source and target axes are the same. The record, the vertical text and the axes must be
// valid JSON, since the parsed results are dereferenced without a check.
OpRun run_op(const std::string& record, const DerivationFieldSet& set, const AssembledSource& c,
             const std::string& vertical = "{}", const std::string& axes = R"(["vertical","y","x"])") {
  auto doc = mapping_document_from_bytes(
      "m.json", R"({"schema":"sk-duv.mapping.v1","format":"grib2","fields":{"f":{"source_axes":)" + axes +
                    R"(,"target_axes":)" + axes + R"(}}})");
  auto entry = mapping_field_object(*doc, "f");
  const auto v = *parse_json_document(vertical);
  auto r = compute_derived_field(*parse_json_document(record), set, c, *entry, "f", v);
  // Two layers have to be opened in this order: the outer one holds a refusal, the inner one is
  // empty when an input field is not there. Absence is thus an ordinary outcome and not an error.
  if (!r) return {r.error().class_text + ": " + r.error().message, std::nullopt};
  if (!*r) return {"absent", std::nullopt};
  std::string text;
  // repr_float keeps the digits that tell neighbouring doubles apart, so a text such as
  // 0.09999999999999998 pins the exact value.
  for (const double x : (*r)->values.data) text += (text.empty() ? "" : " ") + repr_float(x);
  return {text, std::move(**r)};
}

// The lengths of the three coordinate vectors set the size of the grid, and their zero values play
// no part in the hybrid cases. The level count is passed apart from a and b, so a case can offer
// one coefficient per interface, one per level, or none.
AssembledSource ladder_collection(std::vector<double> a, std::vector<double> b, std::size_t nlev, std::size_t ny = 1,
                                  std::size_t nx = 1) {
  AssembledSource c;
  c.latitude.assign(ny, 0);
  c.longitude.assign(nx, 0);
  c.vertical.assign(nlev, 0);
  c.hybrid_a = std::move(a);
  c.hybrid_b = std::move(b);
  return c;
}

// The name ps is the key under which the tests put the surface pressure into the field set; the
// same holds for t, q and zs in the hydrostatic record.
const std::string kHybrid = R"({"kind":"hybrid_sigma_pressure","surface_pressure_field":"ps"})";
const std::string kPressure = R"({"operation":"pressure_from_vertical_coordinate"})";
const std::string kHydro =
    R"({"operation":"geopotential_height_hydrostatic","temperature":"t","specific_humidity":"q",)"
    R"("surface_geopotential_height":"zs"})";

TEST(DeriveOps, PressureFromTheVerticalCoordinate) {
  const auto ps = op_field({"y", "x"}, {1, 1}, {100000}, "ps.grib2:0");
  // Same size and value as ps but with the axes named in the other order, so the refusal can come
  // from the names alone: on a 1 x 1 grid the shapes are equal.
  const auto ps_xy = op_field({"x", "y"}, {1, 1}, {100000}, "ps");
  const auto ps_zero = op_field({"y", "x"}, {1, 1}, {0}, "ps");
  // The set holds pointers, so the fields have to outlive each run that uses it.
  const DerivationFieldSet set = {{"ps", &ps}};
  // Three coefficients for two levels are interfaces. With 100000 Pa at the surface they lie at 0,
  // 10000 + 0.5 * 100000 = 60000 and 100000 Pa, and the level pressures are the means, 30000 and
  // 80000.
  const auto good = ladder_collection({0, 10000, 0}, {0, 0.5, 1}, 2);
  struct Case {
    std::string vertical;
    AssembledSource collection;
    DerivationFieldSet fields;
    std::string want;
  };
  // Swapping the last two B values gives interfaces at 0, 110000 and 50000 Pa, which breaks the
  // downward increase. Two coefficients for two levels are taken as the levels themselves: 0.1 *
  // 100000 = 10000 and 10000 + 0.5 * 100000 = 60000, with no averaging. A surface pressure field
  // that is not in the set gives "absent", while one that is there but zero or on the wrong axes
  // is refused.
  const std::vector<Case> cases = {
      {kHybrid, good, set, "30000.0 80000.0"},
      {kHybrid, ladder_collection({0, 10000, 0}, {0, 1, 0.5}, 2), set,
       "frame_invalid: f hybrid pressure must increase strictly from the top of the atmosphere downward at every "
       "cell; the resolved A/B ladder does not (check coefficient order against the declared levels)"},
      {kHybrid, ladder_collection({0, 10000}, {0.1, 0.5}, 2), set, "10000.0 60000.0"},
      {kHybrid, ladder_collection({}, {}, 2), set,
       "frame_invalid: f requires resolved hybrid A/B coefficients, which this decoded collection does not carry"},
      {kHybrid,
       good,
       {{"ps", &ps_zero}},
       "frame_invalid: f requires finite positive surface pressure to price the hybrid ladder"},
      {kHybrid,
       good,
       {{"ps", &ps_xy}},
       R"(frame_invalid: f requires the declared surface pressure field 'ps' on ('y', 'x') axes; got ["x", "y"])"},
      {kHybrid, good, {}, "absent"},
      {R"({"kind":"hybrid_sigma_pressure"})", good, set,
       "mapping_invalid: f requires vertical.surface_pressure_field on a hybrid_sigma_pressure coordinate"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_op(kPressure, c.fields, c.collection, c.vertical).text, c.want);
  auto hybrid = run_op(kPressure, set, good, kHybrid);
  ASSERT_TRUE(hybrid.result);
  // The ladder itself counts as a source and comes first, ahead of the reference of the surface
  // pressure field.
  EXPECT_EQ(hybrid.result->source_references, (std::vector<std::string>{"@coordinate.vertical.hybrid", "ps.grib2:0"}));
  // On an isobaric coordinate each level value is spread over the 2 x 3 cells, with the level as
  // the outermost axis. No surface pressure is needed, and 85000 followed by 50000 shows that the
  // downward increase asked of a hybrid ladder is not asked here.
  AssembledSource levels;
  levels.latitude = {1, 2};
  levels.longitude = {1, 2, 3};
  levels.vertical = {85000, 50000};
  auto flat = run_op(kPressure, {}, levels, R"({"kind":"isobaric"})");
  EXPECT_EQ(flat.text,
            "85000.0 85000.0 85000.0 85000.0 85000.0 85000.0 50000.0 50000.0 50000.0 50000.0 50000.0 50000.0");
  EXPECT_EQ(flat.result->source_references, (std::vector<std::string>{"@coordinate.vertical"}));
  EXPECT_EQ(run_op(kPressure, {}, levels, "{}", R"(["y","x"])").text,
            "mapping_invalid: f pressure derivation currently requires source_axes ['vertical','y','x']");
}

constexpr const char* kHydrostaticOracle = R"PY(
import math, struct, sys
import numpy as np
A = [0.0, 10000.0, 0.0]; B = [0.0, 0.5, 1.0]
ps = np.array([100000.0, 90000.0]); T = np.array([[280.0, 275.0], [280.0, 285.5]]); q = np.array([[0.0, 0.001], [0.0, 0.02]])
zs = np.array([100.0, 250.0]); g = 9.80665
p = np.array([[ps[m] * B[k] + A[k] for m in range(2)] for k in range(3)])
tv = (q * 0.609133 + 1.0) * T
phi = zs * g
Z = np.zeros((2, 2))
for k in (1, 0):
    for m in range(2):
        lo, up = p[k + 1][m], p[k][m]
        if up > 0:
            dlnp = math.log(lo / up); a = 1.0 - (up / (lo - up)) * dlnp
        else:
            dlnp = math.log(lo / 0.1); a = 0.6931471805599453
        rtv = tv[k][m] * 287.06
        Z[k][m] = (a * rtv + phi[m]) / g
        phi[m] = dlnp * rtv + phi[m]
sys.stdout.buffer.write(Z.astype('<f8').tobytes())
)PY";

TEST(DeriveOps, HydrostaticHeight) {
  // One level whose top interface is at zero pressure: ln 2 * Rd * T / g.
  const auto ps1 = op_field({"y", "x"}, {1, 1}, {100000}, "ps");
  // Zero humidity makes the virtual temperature equal to the temperature, so the expected height
  // can be written down by hand.
  const auto t1 = op_field({"vertical", "y", "x"}, {1, 1, 1}, {300}, "t");
  const auto q1 = op_field({"vertical", "y", "x"}, {1, 1, 1}, {0}, "q");
  const auto z1 = op_field({"y", "x"}, {1, 1}, {0}, "zs");
  const DerivationFieldSet one = {{"ps", &ps1}, {"t", &t1}, {"q", &q1}, {"zs", &z1}};
  auto top = run_op(kHydro, one, ladder_collection({0, 0}, {0, 1}, 1), kHybrid);
  ASSERT_TRUE(top.result) << top.text;
  // Exact equality holds as long as the kernel multiplies in this order: temperature by the gas
  // constant first, then by ln 2, then the surface term and the division by gravity. Regrouping
  // the product could change the last bit. The looser check that follows guards the size of the
  // number itself.
  EXPECT_EQ(top.result->values.data[0], (0.6931471805599453 * (300.0 * 287.06) + 0.0) / 9.80665);
  EXPECT_NEAR(top.result->values.data[0], 6087.0, 1.0);
  // The reference list has a fixed order that does not follow the order of the field set: the
  // marker for the derivation, then temperature, humidity, surface height and surface pressure.
  EXPECT_EQ(top.result->source_references, (std::vector<std::string>{"@derived.hydrostatic", "t", "q", "zs", "ps"}));

  // Two levels, two cells, against the numpy transcription.
  const auto ps = op_field({"y", "x"}, {1, 2}, {100000, 90000}, "ps");
  // Level first, top level first: 280 and 275 are the upper level of the two cells, 280 and 285.5
  // the lower one.
  const auto t = op_field({"vertical", "y", "x"}, {2, 1, 2}, {280, 275, 280, 285.5}, "t");
  const auto q = op_field({"vertical", "y", "x"}, {2, 1, 2}, {0, 0.001, 0, 0.02}, "q");
  const auto zs = op_field({"y", "x"}, {1, 2}, {100, 250}, "zs");
  const DerivationFieldSet two = {{"ps", &ps}, {"t", &t}, {"q", &q}, {"zs", &zs}};
  const auto ladder = ladder_collection({0, 10000, 0}, {0, 0.5, 1}, 2, 1, 2);
  auto z = run_op(kHydro, two, ladder, kHybrid);
  ASSERT_TRUE(z.result) << z.text;
  TempDir dir;
  const auto want = run_python(dir, kHydrostaticOracle, "");
  // The length is settled before the bytes are compared, so a script that failed and printed
  // nothing cannot make memcmp read past the end of its output. Two levels of two cells at 8 bytes
  // make 32.
  ASSERT_EQ(want.size(), 32u);
  // Compares bits, not values within a tolerance, so the kernel and the script must do the same
  // operations in the same order.
  EXPECT_EQ(std::memcmp(want.data(), z.result->values.data.data(), 32), 0);
  // The sum runs from the ground up. For this cell the interfaces are 0, 60000 and 100000 Pa and
  // Rd * T is 80376.8. The lower level gives ln(100000 / 60000) = 0.5108 and a weight of 1 - 1.5 *
  // 0.5108 = 0.2338, hence (0.2338 * 80376.8 + 980.7) / 9.80665, about 2016 m. The geopotential at
  // its top is about 42039, and the upper level adds ln 2 * 80376.8 to reach 9968 m.
  EXPECT_NEAR(z.result->values.data[0], 9968.0, 1.0);  // top level, first cell (T 280, q 0, zs 100)
  EXPECT_NEAR(z.result->values.data[2], 2016.0, 1.0);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One NaN in one cell of the upper level is enough to refuse the whole field.
  const auto t_nan = op_field({"vertical", "y", "x"}, {2, 1, 2}, {280, nan, 290, 285.5}, "t");
  const auto t_yx = op_field({"y", "x"}, {1, 2}, {280, 280}, "t");
  // Right axes but one level where the ladder has two, which gets past the axis check and has to
  // be caught by the count of values.
  const auto t_short = op_field({"vertical", "y", "x"}, {1, 1, 2}, {280, 280}, "t");
  struct Case {
    DerivationFieldSet fields;
    AssembledSource collection;
    std::string vertical, want;
  };
  // Two coefficients for two levels are enough for the pressure derivation but not for this one,
  // which needs the interfaces to form a thickness for each layer. In the third case the
  // three-dimensional temperature stands in for zs to provoke the axis refusal. A missing humidity
  // yields "absent", as a missing surface pressure does for the pressure derivation.
  const std::vector<Case> cases = {
      {{{"ps", &ps}, {"t", &t_nan}, {"q", &q}, {"zs", &zs}},
       ladder,
       kHybrid,
       "frame_invalid: f hydrostatic integration requires finite positive virtual temperature"},
      {{{"ps", &ps}, {"t", &t_yx}, {"q", &q}, {"zs", &zs}},
       ladder,
       kHybrid,
       "frame_invalid: f hydrostatic derivation requires temperature and specific humidity on ('vertical', 'y', 'x') "
       "axes"},
      {{{"ps", &ps}, {"t", &t}, {"q", &q}, {"zs", &t}},
       ladder,
       kHybrid,
       "frame_invalid: f hydrostatic derivation requires surface geopotential height on ('y', 'x') axes"},
      {two, ladder_collection({0, 10000}, {0.1, 0.5}, 2, 1, 2), kHybrid,
       "frame_invalid: f hydrostatic integration requires half-level interface coefficients: 2 levels need 3 A/B "
       "values, this source resolves 2"},
      {two, ladder, R"({"kind":"isobaric"})",
       "mapping_invalid: f requires vertical.surface_pressure_field on a hybrid_sigma_pressure coordinate"},
      {{{"ps", &ps}, {"t", &t_short}, {"q", &q}, {"zs", &zs}},
       ladder,
       kHybrid,
       "frame_invalid: f hydrostatic integration requires temperature and specific humidity of 4 values and surface "
       "geopotential height of 2 values"},
      {{{"ps", &ps}, {"t", &t}, {"zs", &zs}}, ladder, kHybrid, "absent"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_op(kHydro, c.fields, c.collection, c.vertical).text, c.want);
  const std::string gravity = R"({"operation":"geopotential_height_hydrostatic","temperature":"t",)"
                              R"("specific_humidity":"q","surface_geopotential_height":"zs","gravity_m_s2":0})";
  // Gravity divides the geopotential, so a declared zero is refused. When the record leaves
  // gravity out, 9.80665 is used, as the heights above show.
  EXPECT_EQ(run_op(gravity, two, ladder, kHybrid).text, "mapping_invalid: f declares invalid gravity");
}

TEST(DeriveOps, ElementKernels) {
  EXPECT_TRUE(virtual_temperature_values({}, {}).empty());
  // The result has the length of the shorter input: the third temperature has no humidity to pair
  // with and is dropped. The wind speed kernel treats its unpaired 9 in the same way.
  EXPECT_EQ(virtual_temperature_values(std::vector<double>{300, 300, 7}, std::vector<double>{0.01, 0}),
            (std::vector<double>{(0.01 * 0.609133 + 1.0) * 300, 300}));
  EXPECT_EQ(wind_speed_values(std::vector<double>{3, -3}, std::vector<double>{4, -4, 9}), (std::vector<double>{5, 5}));
  // Two levels and two cells need three interfaces, thus six values with the cells running
  // fastest. Each mean pairs values one row apart, so the first is (100 + 300) / 2 = 200 and not
  // (100 + 200) / 2.
  EXPECT_EQ(half_level_midpoints(std::vector<double>{100, 200, 300, 400, 500, 600}, 2, 2),
            (std::vector<double>{200, 300, 400, 500}));
  // These bounds are exact in binary, so the thicknesses 0.25 and 0.75 can be compared for
  // equality.
  const std::vector<std::pair<double, double>> bounds = {{0, 0.25}, {0.25, 1.0}};
  EXPECT_EQ(layer_thicknesses(bounds), (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(
      moisture_from_layer_mass(std::vector<double>{25}, 1, std::span(bounds).first(1), 1000, std::vector<double>{0.1}),
      (std::vector<double>{25 / (1000 * 0.1)}));
  // With 0 as the second argument the values step through the layers one at a time and start again
  // after the last. The masses 25, 75, 25 meet the thicknesses 0.25, 0.75, 0.25, and at a density
  // of 100 each quotient is 1.
  EXPECT_EQ(moisture_from_layer_mass(std::vector<double>{25, 75, 25}, 0, bounds, 100, layer_thicknesses(bounds)),
            (std::vector<double>{1.0, 1.0, 1.0}));
  // No values and no layers must give an empty result without any division by the layer count.
  EXPECT_TRUE(moisture_from_layer_mass({}, 1, {}, 1000, {}).empty());
  EXPECT_EQ(divide_values_by(std::vector<double>{980.665}, 9.80665), (std::vector<double>{980.665 / 9.80665}));
  EXPECT_EQ(multiply_values_by(std::vector<double>{2}, 9.80665), (std::vector<double>{2 * 9.80665}));
}

TEST(DeriveOps, MoistureAndSoil) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto t = op_field({"y", "x"}, {1, 2}, {293.15, 293.15}, "t");
  // The first cell is 10 K below the temperature and the second equal to it, which gives one
  // ordinary case and one at saturation.
  const auto td = op_field({"y", "x"}, {1, 2}, {283.15, 293.15}, "td");
  const auto td3 = op_field({"vertical", "y", "x"}, {1, 1, 2}, {283.15, 293.15}, "td");
  const auto p = op_field({"y", "x"}, {1, 2}, {100000, 100000}, "p");
  const auto rh = op_field({"y", "x"}, {1, 2}, {50, 150}, "rh");
  // A humidity below zero and a missing one, to reach the lower bound of the conversion from both
  // sides.
  const auto rh_low = op_field({"y", "x"}, {1, 2}, {-5, nan}, "rh");
  const std::string yx = R"(["y","x"])";
  // An empty collection is enough, since none of the operations in this test needs coordinates or
  // coefficients from it.
  const AssembledSource none;
  auto r = run_op(R"({"operation":"relative_humidity_from_dewpoint","dewpoint":"td","temperature":"t"})",
                  {{"td", &td}, {"t", &t}}, none, "{}", yx);
  ASSERT_TRUE(r.result) << r.text;
  EXPECT_NEAR(r.result->values.data[0], 52.068, 5e-4);
  // Where dewpoint equals temperature the two vapour pressures are the same number, so their ratio
  // is exactly one and equality can be asked for.
  EXPECT_EQ(r.result->values.data[1], 100.0);
  EXPECT_EQ(r.result->source_references, (std::vector<std::string>{"td", "t"}));
  // Two values on either side would pair by count, but the dewpoint has an extra vertical axis, so
  // the names are what refuses it.
  EXPECT_EQ(run_op(R"({"operation":"relative_humidity_from_dewpoint","dewpoint":"td","temperature":"t"})",
                   {{"td", &td3}, {"t", &t}}, none, "{}", yx)
                .text,
            "frame_invalid: f dewpoint/temperature axes disagree");
  const std::string from_rh = R"({"operation":"specific_humidity_from_rh","temperature":"t","pressure":"p",)"
                              R"("relative_humidity":"rh"})";
  auto q = run_op(from_rh, {{"t", &t}, {"p", &p}, {"rh", &rh}}, none, "{}", yx);
  ASSERT_TRUE(q.result) << q.text;
  EXPECT_NEAR(q.result->values.data[0], 0.0073001, 1e-7);
  // A relative humidity of 150 gives the same 0.0146654 as the dewpoint route further down gives
  // with the dewpoint equal to the temperature. That value is saturation, so humidity above 100 is
  // capped at 100.
  EXPECT_NEAR(q.result->values.data[1], 0.0146654, 1e-7);
  EXPECT_EQ(q.result->source_references, (std::vector<std::string>{"rh", "t", "p"}));
  auto low = run_op(from_rh, {{"t", &t}, {"p", &p}, {"rh", &rh_low}}, none, "{}", yx);
  ASSERT_TRUE(low.result) << low.text;
  // The lower bound applies to the mixing ratio, 1e-6, which is then turned into specific humidity
  // as w / (w + 1). The expected value is therefore slightly below 1e-6.
  EXPECT_EQ(low.result->values.data[0], 1e-6 / (1e-6 + 1.0));
  EXPECT_EQ(low.result->values.data[1], 1e-6 / (1e-6 + 1.0));  // a missing input gives the floor
  EXPECT_EQ(run_op(from_rh, {{"t", &t}, {"p", &p}, {"rh", &td3}}, none, "{}", yx).text,
            "frame_invalid: f humidity derivation dependency axes disagree");
  // Equal axes of different lengths cannot pair element by element.
  const auto rh3 = op_field({"y", "x"}, {1, 3}, {50, 50, 50}, "rh");
  // The axis names match those of the temperature, so the axis check lets this one through and the
  // shape check has to stop it.
  const auto td_long = op_field({"y", "x"}, {1, 3}, {283.15, 283.15, 283.15}, "td");
  EXPECT_EQ(run_op(from_rh, {{"t", &t}, {"p", &p}, {"rh", &rh3}}, none, "{}", yx).text,
            "frame_invalid: f humidity derivation dependency shapes disagree");
  EXPECT_EQ(run_op(R"({"operation":"relative_humidity_from_dewpoint","dewpoint":"td","temperature":"t"})",
                   {{"td", &td_long}, {"t", &t}}, none, "{}", yx)
                .text,
            "frame_invalid: f dewpoint/temperature shapes disagree");
  auto from_td = run_op(R"({"operation":"specific_humidity_from_dewpoint","temperature":"t","pressure":"p",)"
                        R"("dewpoint":"td"})",
                        {{"t", &t}, {"p", &p}, {"td", &td}}, none, "{}", yx);
  ASSERT_TRUE(from_td.result) << from_td.text;
  EXPECT_NEAR(from_td.result->values.data[1], 0.0146654, 1e-7);

  const auto soil = op_field({"soil", "y", "x"}, {4, 1, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, "st");
  const auto soil_last = op_field({"y", "x", "soil"}, {1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}, "st");
  const std::string node = R"({"operation":"soil_surface_node_from_shallowest","source":"s"})";
  const std::string soil_axes = R"(["soil","y","x"])";
  // The shallowest layer, 1 and 2, is repeated in front of the four layers as the surface node, so
  // the soil axis grows from four to five.
  EXPECT_EQ(run_op(node, {{"s", &soil}}, none, "{}", soil_axes).text, "1.0 2.0 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0");
  EXPECT_EQ(
      run_op(node, {{"s", &soil_last}}, none, "{}", R"(["y","x","soil"])").text,
      R"(mapping_invalid: f surface-node derivation currently requires the soil axis first; got ["y", "x", "soil"])");
  EXPECT_EQ(run_op(node, {{"s", &t}}, none, "{}", yx).text,
            "mapping_invalid: f surface-node derivation requires a soil axis on its source dependency");

  const auto mass1 = op_field({"soil", "y", "x"}, {1, 1, 1}, {10}, "m");
  // The soil axis comes last here, which the layer-mass operation accepts although the
  // surface-node operation does not.
  const auto mass2 = op_field({"y", "x", "soil"}, {1, 1, 2}, {10, 30}, "m");
  const auto mass4 = op_field({"soil", "y", "x"}, {4, 1, 1}, {1, 2, 3, 4}, "m");
  // The bounds text is spliced in right after the layer_mass member, so it has to be empty or
  // start with a comma to keep the record valid JSON.
  const auto layer = [](const std::string& bounds) {
    return R"({"operation":"volumetric_soil_moisture_from_layer_mass","layer_mass":"m")" + bounds + "}";
  };
  struct Case {
    std::string record;
    const MappedField* mass;
    std::string axes, want;
  };
  // Moisture is mass over density times thickness: 10 / (1000 * 0.1) = 0.1. An explicit null
  // density gives the same result as leaving it out, and a third number in a bounds entry is
  // ignored. Missing bounds count as zero entries and fail against the four layers. Numbers
  // written as strings are not converted, and equal top and bottom are refused, as a zero
  // thickness could not divide the mass.
  const std::vector<Case> cases = {
      {layer(R"(,"layer_bounds_m":[[0,0.1]])"), &mass1, soil_axes, "0.1"},
      {layer(R"(,"layer_bounds_m":[[0,0.1,7]],"water_density_kg_m3":null)"), &mass1, soil_axes, "0.1"},
      {layer(R"(,"layer_bounds_m":[[0,0.1],[0.1,0.4]])"), &mass2, R"(["y","x","soil"])",
       "0.1 0.09999999999999998"},  // 30 / (1000 * 0.30000000000000004)
      {layer(""), &mass4, soil_axes,
       "mapping_invalid: f declares 0 soil layer bounds but its layer_mass column has 4 layers"},
      {layer(R"(,"layer_bounds_m":[[0.1]])"), &mass1, soil_axes,
       "mapping_invalid: f layer_bounds_m entries must be [top, bottom] numbers"},
      {layer(R"(,"layer_bounds_m":[["0","0.1"]])"), &mass1, soil_axes,
       "mapping_invalid: f layer_bounds_m entries must be [top, bottom] numbers"},
      {layer(R"(,"layer_bounds_m":[[0.1,0.1]])"), &mass1, soil_axes,
       "mapping_invalid: f layer_bounds_m entries must have bottom below top"},
      {layer(R"(,"layer_bounds_m":[[0,0.1]])"), &t, yx,
       "mapping_invalid: f layer-mass derivation requires a soil axis on its layer_mass dependency"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_op(c.record, {{"m", c.mass}}, none, "{}", c.axes).text, c.want) << c.record;
}

}  // namespace
}  // namespace mapped_engine
