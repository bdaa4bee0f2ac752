// Hand-computed columns for the per-column formulas of the severe composites,
// the cloud layer flags and the shape rule of registry rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "../../src/diag/severe_terms.hpp"
#include "../support/memory_backend.hpp"
#include "morvent/variables.hpp"

using namespace morvent;
using namespace morvent::diag::severe;

namespace {

// NaN plays two parts in the tables below: as an input it stands for a missing ingredient, and as
// an expected value it says the result itself must be missing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A wanted NaN needs its own branch because NaN compares unequal to everything, itself included,
// so EXPECT_NEAR could not pass. When a number is wanted, a NaN result fails the near check, so
// the two outcomes cannot be mistaken for each other. The tolerance of 1e-12 leaves room for
// rounding only.
void expect_value(double got, double want, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": got " << got;
  } else {
    EXPECT_NEAR(got, want, 1e-12) << what;
  }
}

}  // namespace

// Each case is passed as four vectors of length one, because the function works on whole planes
// and returns one value per column.
TEST(SevereTerms, FixedLayerStpColumns) {
  struct Case {
    double sbcape, sblcl, srh1, s06, want;
  };
  // The values follow CAPE/1500 * (2000 - LCL)/1000 * SRH/150 * shear/20. The second case is 2 *
  // 0.5 * 2 * 1.5 = 3. Shear of 12.4 gives 0 while 12.5 gives 12.5/20 = 0.625, and 45 is held at
  // 1.5. Negative CAPE or helicity gives 0. Missing inputs differ: a NaN CAPE counts as none and
  // gives 0, but a NaN LCL or shear makes the result NaN.
  const Case cases[] = {
      {1500, 1000, 150, 20, 1.0},   {3000, 1500, 300, 30, 3.0},     {1500, 2000, 150, 20, 0.0},
      {1500, 1000, 150, 12.4, 0.0}, {1500, 1000, 150, 12.5, 0.625}, {1500, 1000, 150, 45, 1.5},
      {1500, 1000, -50, 20, 0.0},   {-100, 1000, 150, 20, 0.0},     {kNaN, 1000, 150, 20, 0.0},
      {1500, kNaN, 150, 20, kNaN},  {1500, 1000, 150, kNaN, kNaN},
  };
  for (const auto& c : cases) {
    const std::vector<double> a{c.sbcape}, b{c.sblcl}, h{c.srh1}, s{c.s06};
    auto r = stp_fixed_values(a, b, h, s);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    expect_value((*r)[0], c.want,
                 "stp_fixed " + std::to_string(c.sbcape) + " " + std::to_string(c.sblcl) + " " +
                     std::to_string(c.srh1) + " " + std::to_string(c.s06));
  }
}

TEST(SevereTerms, EffectiveLayerStpColumns) {
  struct Case {
    double mlcape, mlcin, mllcl, esrh, ebwd, want;
  };
  // The inhibition term is (200 + CIN)/150 held between 0 and 1: -125 gives 75/150 = 0.5, -50 and
  // 0 both give 1, and -200 and -250 both give 0. A missing LCL stays missing here too.
  const Case cases[] = {
      {1500, -50, 1000, 150, 20, 1.0}, {1500, -200, 1000, 150, 20, 0.0}, {1500, -125, 1000, 150, 20, 0.5},
      {1500, 0, 1000, 150, 20, 1.0},   {1500, -50, 1000, 150, 0, 0.0},   {1500, -50, kNaN, 150, 20, kNaN},
      {3000, -50, 1500, 300, 30, 3.0}, {1500, -250, 1000, 150, 20, 0.0},
  };
  for (const auto& c : cases) {
    const std::vector<double> a{c.mlcape}, n{c.mlcin}, l{c.mllcl}, h{c.esrh}, s{c.ebwd};
    auto r = stp_effective_values(a, n, l, h, s);
    ASSERT_TRUE(r);
    expect_value((*r)[0], c.want, "stp_effective cin " + std::to_string(c.mlcin) + " ebwd " + std::to_string(c.ebwd));
  }
}

// The short vector sits in a different position in each call, third of four and then last of five,
// so a check that compared just the first few lengths would not pass. The full message is
// compared, so rewording it breaks this test.
TEST(SevereTerms, StpRefusesIngredientsOfDifferentLengths) {
  const std::vector<double> two{1, 2}, one{1};
  auto fixed = stp_fixed_values(two, two, one, two);
  ASSERT_FALSE(fixed);
  EXPECT_EQ(fixed.error().kind, WrfErrorKind::DimMismatch);
  EXPECT_EQ(fixed.error().message(), "dimension mismatch: fixed-layer STP ingredients differ in length");
  auto eff = stp_effective_values(two, two, two, two, one);
  ASSERT_FALSE(eff);
  EXPECT_EQ(eff.error().kind, WrfErrorKind::DimMismatch);
  EXPECT_EQ(eff.error().message(), "dimension mismatch: effective-layer STP ingredients differ in length");
}

TEST(SevereTerms, TornadicTiltingAndStretchingColumns) {
  // Base column: capeT 1.25, low 150 (from 200), SRH1 130, shear term 1:
  // 1.25 * (150 * 130 / 6500) * 1 = 3.75.
  const TornadicColumn base{130, 2500, 200, 20, 1000, -50, -50};
  struct Case {
    const char* what;
    TornadicColumn col;
    double want;
  };
  // Copies the base column and lets the caller alter it, so each case differs from the base in the
  // one field its lambda sets and a failure points at that term.
  auto with = [&](auto change) {
    TornadicColumn c = base;
    change(c);
    return c;
  };
  // The limits are tested on both sides: exactly 1700, -200 and -100 keep the full 3.75, and a
  // step past any of them gives 0. The CAPE term is MLCAPE/2000 held between 1 and 1.5, hence 3.0
  // and 4.5. MLCAPE03 of 65 is below the cap of 150, giving 1.25 * 65 * 130 / 6500 = 1.625. Shear
  // stops counting at 30, where its term is 1.5.
  const Case cases[] = {
      {"base", base, 3.75},
      {"MLCAPE under 2000", with([](auto& c) { c.mlcape = 1000; }), 3.0},
      {"MLCAPE over 3000", with([](auto& c) { c.mlcape = 3500; }), 4.5},
      {"NaN MLCAPE03 counts as 150", with([](auto& c) { c.mlcape03 = kNaN; }), 3.75},
      {"MLCAPE03 65", with([](auto& c) { c.mlcape03 = 65; }), 1.625},
      {"MLLCL exactly 1700", with([](auto& c) { c.mllcl = 1700; }), 3.75},
      {"MLLCL over 1700", with([](auto& c) { c.mllcl = 1700.5; }), 0.0},
      {"SBCIN exactly -200", with([](auto& c) { c.sbcin = -200; }), 3.75},
      {"SBCIN under -200", with([](auto& c) { c.sbcin = -200.5; }), 0.0},
      {"MLCIN exactly -100", with([](auto& c) { c.mlcin = -100; }), 3.75},
      {"MLCIN under -100", with([](auto& c) { c.mlcin = -101; }), 0.0},
      {"shear 12.4", with([](auto& c) { c.s06 = 12.4; }), 0.0},
      {"shear 30", with([](auto& c) { c.s06 = 30; }), 5.625},
      {"shear 31", with([](auto& c) { c.s06 = 31; }), 5.625},
      {"negative helicity", with([](auto& c) { c.srh1 = -130; }), 0.0},
  };
  for (const auto& c : cases) expect_value(tts_value(c.col), c.want, c.what);
}

TEST(SevereTerms, TornadicEhiColumns) {
  // MLCAPE * SRH1 / 160000 * lowT * shearT with SRH1 100 and shear term 1.
  const TornadicColumn base{100, 1600, 100, 20, 1000, -50, -50};
  struct Case {
    const char* what;
    double mlcape, mlcape03, mllcl, want;
  };
  // lowT is MLCAPE03/200, so 100 gives 0.5. With MLCAPE 1600 it is raised to 1, and with 1400 it
  // is left alone: 1400 * 100 / 160000 * 0.5 = 0.4375. The same raise replaces a NaN lowT, which
  // is why a missing MLCAPE03 shows up as NaN in the 1400 case but not in the 1600 case.
  const Case cases[] = {
      {"lowT raised from 0.5 to 1", 1600, 100, 1000, 1.0},       {"lowT 0.5 under 1500 J/kg", 1400, 100, 1000, 0.4375},
      {"lowT 1.5 over 300 J/kg", 1600, 400, 1000, 1.5},          {"NaN lowT raised to 1", 1600, kNaN, 1000, 1.0},
      {"NaN lowT stays NaN under 1500", 1400, kNaN, 1000, kNaN}, {"zero rule", 1600, 100, 1800, 0.0},
  };
  for (const auto& c : cases) {
    TornadicColumn col = base;
    col.mlcape = c.mlcape;
    col.mlcape03 = c.mlcape03;
    col.mllcl = c.mllcl;
    expect_value(tehi_value(col), c.want, c.what);
  }
}

TEST(SevereTerms, ModifiedViolentTornadoColumns) {
  // Base: N 1, K 2, G 1, L 1, B 1, MLCAPE/1700 1, ESRH/250 1 -> 2.
  struct Case {
    const char* what;
    double mlcape, mlcin, mllcl, mlcape03, esrh, ebwd, lr, want;
  };
  // K is the lapse rate less 4.5, so 4.5, 5.5, 6.5 and 8.5 give 0, 1, 2 and 4. B is EBWD/30, but 0
  // at 20 and held at 1.5 by 45; at 21 it is 0.7, giving 1.4. Negative ESRH is not cut to 0 but
  // carries its sign through to -2, and a missing lapse rate gives NaN.
  const Case cases[] = {
      {"base", 1700, -50, 750, 100, 250, 30, 6.5, 2.0},
      {"EBWD 20 gives B 0", 1700, -50, 750, 100, 250, 20, 6.5, 0.0},
      {"EBWD 21 gives B 0.7", 1700, -50, 750, 100, 250, 21, 6.5, 1.4},
      {"EBWD 45 gives B 1.5", 1700, -50, 750, 100, 250, 45, 6.5, 3.0},
      {"MLLCL 751", 1700, -50, 751, 100, 250, 30, 6.5, 2.0 * 999.0 / 750.0},
      {"MLLCL 1750", 1700, -50, 1750, 100, 250, 30, 6.5, 0.0},
      {"MLCIN -125", 1700, -125, 750, 100, 250, 30, 6.5, 1.0},
      {"MLCIN -200", 1700, -200, 750, 100, 250, 30, 6.5, 0.0},
      {"MLCAPE03 50", 1700, -50, 750, 50, 250, 30, 6.5, 1.0},
      {"lapse rate 4.5", 1700, -50, 750, 100, 250, 30, 4.5, 0.0},
      {"lapse rate 8.5", 1700, -50, 750, 100, 250, 30, 8.5, 4.0},
      {"lapse rate 5.5", 1700, -50, 750, 100, 250, 30, 5.5, 1.0},
      {"negative ESRH", 1700, -50, 750, 100, -250, 30, 6.5, -2.0},
      {"missing lapse rate", 1700, -50, 750, 100, 250, 30, kNaN, kNaN},
  };
  for (const auto& c : cases) {
    expect_value(vtp_mod_value(c.mlcape, c.mlcin, c.mllcl, c.mlcape03, c.esrh, c.ebwd, c.lr), c.want, c.what);
  }
}

TEST(SevereTerms, HailRichardsonShearAndAngleColumns) {
  struct Ship {
    const char* what;
    double t500, mucape, q500, lr, s06, want;
  };
  // 10 * (2000 * 10 * 7) * 21 / 42000000 = 0.7
  const Ship ship[] = {
      {"base", -10, 2000, 10, 7, 21, 0.7},
      {"T500 above 0", 2, 2000, 10, 7, 21, 0.0},
      {"MUCAPE 0", -10, 0, 10, 7, 21, 0.0},
      {"negative MUCAPE", -10, -5, 10, 7, 21, 0.0},
      {"NaN mixing ratio", -10, 2000, kNaN, 7, 21, 0.0},
      {"missing lapse rate", -10, 2000, 10, kNaN, 21, 0.0},
  };
  // Unlike the two STP functions, this one turns a missing mixing ratio or lapse rate into 0, so
  // its result does not tell missing input from no hail signal.
  for (const auto& c : ship) expect_value(ship_value(c.t500, c.mucape, c.q500, c.lr, c.s06), c.want, c.what);

  struct Bri {
    double sbcape, shear, want;
  };
  // The value is CAPE / (0.5 * shear * shear): shear 1 gives 1000/0.5 = 2000 and shear 10 gives
  // 1000/50 = 20. At 0.4 the quotient would be 12500, but such weak shear gives 0, and so does a
  // NaN shear.
  const Bri bri[] = {{1000, 0.4, 0.0}, {1000, 1.0, 2000.0}, {1000, kNaN, 0.0}, {1000, 10.0, 20.0}};
  for (const auto& c : bri) expect_value(bri_value(c.sbcape, c.shear), c.want, "bri shear " + std::to_string(c.shear));

  // BRN shear: 0-6 km mean (50*5 + 450*15)/500 = 14, 0-500 m mean 5, S = 9.
  const std::vector<double> z{0, 500, 6000}, u{0, 10, 20}, v{0, 0, 0}, p{1000, 950, 500};
  const auto m6 = pressure_weighted_mean_wind_from_surface(u, v, z, p, 6000.0);
  const auto m05 = pressure_weighted_mean_wind_from_surface(u, v, z, p, 500.0);
  EXPECT_DOUBLE_EQ(m6.first, 14.0);
  EXPECT_DOUBLE_EQ(m05.first, 5.0);
  // Joins the two means to the formula above: 810 / (0.5 * 9 * 9) = 20. With v zero throughout,
  // the difference of the u parts is the whole shear.
  EXPECT_DOUBLE_EQ(bri_value(810.0, m6.first - m05.first), 20.0);

  // The u wind rises 2 m/s per 1000 m and v is zero, so the expected shear between two heights is
  // just 2 m/s times their distance in km.
  const Profile prof{{0, 10, 20}, {0, 0, 0}, {0, 5000, 10000}};
  struct Ebwd {
    const char* what;
    double base;
    std::optional<double> el;
    double want;
  };
  // The layer runs from the base halfway up to the EL. Base 1000 with EL 5000 ends at 1000 +
  // 4000/2 = 3000 m, where u is 6 against 2 at the base, giving 4. An absent EL and a NaN EL are
  // distinct inputs, but both give 0, as does an EL at or below the base.
  const Ebwd ebwd[] = {
      {"base 0, EL 10000: 0 m to 5000 m", 0, 10000.0, 10.0},
      {"EL at the base", 0, 0.0, 0.0},
      {"EL below the base", 3000, 1000.0, 0.0},
      {"no EL", 0, std::nullopt, 0.0},
      {"NaN EL", 0, kNaN, 0.0},
      {"base 1000, EL 5000: 1000 m to 3000 m", 1000, 5000.0, 4.0},
  };
  for (const auto& c : ebwd) expect_value(ebwd_value(c.base, c.el, prof), c.want, c.what);

  struct Angle {
    const char* what;
    double u10, v10, mu, mv, u500, v500, want;
  };
  // The angle lies between the 10 m wind less the storm motion and the 500 m wind less the 10 m
  // wind. In the last case these are (1, 0) and (1, 1), so 45 degrees. In the first two cases one
  // vector has zero length and no direction, and the result must be 0, not NaN.
  const Angle angle[] = {
      {"storm motion equal to the 10 m wind", 5, 0, 5, 0, 10, 3, 0.0},
      {"500 m wind equal to the 10 m wind", 5, 0, 0, 0, 5, 0, 0.0},
      {"storm-relative wind opposite to the shear", 5, 0, 0, 0, 0, 0, 180.0},
      {"perpendicular", 0, 0, 0, -5, 5, 0, 90.0},
      {"45 degrees", 1, 0, 0, 0, 2, 1, 45.0},
  };
  for (const auto& c : angle) {
    expect_value(critical_angle_value(c.u10, c.v10, c.mu, c.mv, c.u500, c.v500), c.want, c.what);
  }
}

// A 5 by 6 grid holds 30 points. Exactly 30 values form a plane with no leading dimension, and 90
// values get a leading 3. No values at all still count as a multiple and give a leading 0. A grid
// with no points is refused even for 0 values, since no level count can be worked out from it.
TEST(RegistryShape, PlanesVolumesAndRefusals) {
  const std::vector<std::uint64_t> plane{5, 6}, empty{0, 6};
  EXPECT_EQ(*registry_shape(plane, 30), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(*registry_shape(plane, 90), (std::vector<std::uint64_t>{3, 5, 6}));
  EXPECT_EQ(*registry_shape(plane, 0), (std::vector<std::uint64_t>{0, 5, 6}));
  auto odd = registry_shape(plane, 31);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().kind, WrfErrorKind::DimMismatch);
  EXPECT_EQ(odd.error().message(),
            "dimension mismatch: registry row returned 31 values, not a multiple of the grid size 30");
  auto zero = registry_shape(empty, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, WrfErrorKind::DimMismatch);
}

TEST(Cloudfrac, LayerPlacementBoundariesAndThreshold) {
  // Four levels, five columns in one row. Pressures (hPa) per level; column 4
  // has its lowest level at 1150 hPa, below every layer.
  const std::size_t nz = 4, nx = 5, ncols = nx;
  // The inner two levels sit exactly on the limits shared by neighbouring layers, 800 and 450 hPa,
  // so the test shows that both limits are inclusive and one cloud there can set two flags.
  const double levels[4] = {1000, 800, 450, 300};
  auto b = std::make_unique<morvent::testing::MemoryBackend>();
  auto vol = [&](std::uint64_t z, std::uint64_t x) {
    return morvent::testing::MemVar{{1, z, 1, x}, std::vector<double>(z * x, 0.0)};
  };
  b->vars["T"] = vol(nz, nx);
  b->vars["P"] = vol(nz, nx);
  b->vars["PB"] = vol(nz, nx);
  b->vars["PH"] = vol(nz + 1, nx);
  b->vars["PHB"] = vol(nz + 1, nx);
  b->vars["U"] = vol(nz, nx + 1);
  b->vars["QCLOUD"] = vol(nz, nx);
  b->vars["QICE"] = vol(nz, nx);
  b->vars["HGT"] = morvent::testing::MemVar{{1, 1, nx}, std::vector<double>(nx, 0.0)};
  b->attrs["DX"] = 3000.0;
  b->attrs["DY"] = 3000.0;
  for (std::size_t k = 0; k < nz; ++k) {
    // PB is in Pa, hence the factor 100. P stays zero, so the total pressure is PB alone and lands
    // exactly on the layer limits.
    for (std::size_t c = 0; c < ncols; ++c) b->vars["PB"].values[k * ncols + c] = levels[k] * 100.0;
  }
  b->vars["PB"].values[0 * ncols + 4] = 115000.0;
  // Values are indexed as level * ncols + column, with level 0 at the bottom. These edits must
  // come before the backend is moved into the file, after which b no longer owns it.
  auto& qc = b->vars["QCLOUD"].values;
  auto& qi = b->vars["QICE"].values;
  qc[1 * ncols + 0] = 2e-6;                                       // exactly 800 hPa: low and middle
  qc[2 * ncols + 1] = 2e-6;                                       // exactly 450 hPa: middle and high
  for (std::size_t k = 0; k < nz; ++k) qc[k * ncols + 2] = 1e-6;  // at the threshold: no cloud
  // Adding the raw amounts would give -3e-6 and no cloud. Each species is cut at 0 first, so the
  // ice alone counts, 2e-6 is above 1e-6, and the low flag of column 3 is set.
  qc[0 * ncols + 3] = -5e-6;                                      // a negative species does not cancel the other
  qi[0 * ncols + 3] = 2e-6;
  qc[3 * ncols + 3] = 1.5e-6;
  qc[0 * ncols + 4] = 1e-3;  // 1150 hPa: in no layer
  auto f = WrfFile::open_with_backend("mem", WrfBackend{WrfBackendKind::NetCdf, std::move(b)});
  ASSERT_TRUE(f) << f.error().message();
  auto cf = getvar(**f, "cloudfrac", 0, ComputeOpts{});
  ASSERT_TRUE(cf) << cf.error().message();
  EXPECT_EQ(cf->shape, (std::vector<std::uint64_t>{3, 1, 5}));
  // Layers vary slowest, so each row below is one layer across the five columns. Read downwards,
  // column 0 is 100, 100, 0 for its cloud at 800 hPa, and column 4 is clear in all three despite
  // its large amount of cloud water.
  const std::vector<double> want{
      100, 0,   0, 100, 0,  // low
      100, 100, 0, 0,   0,  // middle
      0,   100, 0, 100, 0,  // high
  };
  EXPECT_EQ(cf->data, want);
}
