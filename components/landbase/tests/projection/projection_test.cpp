// Projection constants, the window walk and the single-precision kernels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "landbase/grid.hpp"
#include "landbase/projection32.hpp"

namespace landbase {

namespace {

// The standard longitude differs from the reference longitude on purpose of the tests below: the
// grid is rotated at its reference point, so a lost rotation term would show.
GridSpec lambert_spec() {
  GridSpec s;
  s.kind = GridKind::Lambert;
  s.ref_lat = 40;
  s.ref_lon = -100;
  s.truelat1 = 30;
  s.truelat2 = 60;
  s.stand_lon = -98;
  s.dx = s.dy = 12000;
  s.e_we = 41;
  s.e_sn = 31;
  s.known_x = 20;
  s.known_y = 15;
  return s;
}

ModelGrid must_build(const GridSpec& s) {
  auto g = build_grid_from_spec(s);
  EXPECT_TRUE(g.has_value());
  return *g;
}

// Comparing patterns is stricter than comparing floats: it tells 0 from -0 and shows a difference
// in the last bit.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

}  // namespace

// Bit patterns from tests/data/projection32_table.py, an exact rational model
// of the fused kernels.
TEST(Projection32, KernelBitPatterns) {
  // Inputs are given as patterns too, so no decimal conversion comes between. For example sin32 of
  // 0x3f060a92, the float nearest pi/6, must be 0x3f000000, which is 0.5. For 0x40490fdb, a float
  // slightly above pi, the sine is a tiny negative number and not zero.
  struct Row {
    const char* fn;
    std::uint32_t in;
    std::uint32_t out;
  } rows[] = {
      {"sin32", 0x00000000, 0x00000000}, {"sin32", 0x3f060a92, 0x3f000000}, {"sin32", 0x3f800000, 0x3f576aa5},
      {"sin32", 0xc0200000, 0xbf193579}, {"sin32", 0x40490fdb, 0xb3bbbd2e}, {"sin32", 0x42c80000, 0xbf01a12e},
      {"sin32", 0x3a83126f, 0x3a83126e}, {"sin32", 0x3f860a92, 0x3f5db3d8}, {"cos32", 0x00000000, 0x3f800000},
      {"cos32", 0x3f060a92, 0x3f5db3d7}, {"cos32", 0x3f800000, 0x3f0a5140}, {"cos32", 0xc0200000, 0xbf4d17bf},
      {"cos32", 0x40490fdb, 0xbf800000}, {"cos32", 0x42c80000, 0x3f5cc0ee}, {"cos32", 0x3a83126f, 0x3f7ffff8},
      {"cos32", 0x3f860a92, 0x3effffff}, {"exp32", 0x00000000, 0x3f800000}, {"exp32", 0x3f800000, 0x402df855},
      {"exp32", 0xbf800000, 0x3ebc5ab1}, {"exp32", 0x3e99999a, 0x3facc82c}, {"exp32", 0x41280000, 0x470ddb81},
      {"exp32", 0xc1a20000, 0x30dc9ef2}, {"exp32", 0x42480000, 0x638c881f}, {"log32", 0x3f800000, 0x00000000},
      {"log32", 0x40000000, 0x3f317218}, {"log32", 0x3f000000, 0xbf317218}, {"log32", 0x41200000, 0x40135d8e},
      {"log32", 0x3f333333, 0xbeb69e19}, {"log32", 0x449a5000, 0x40e3ca1c}, {"log32", 0x37fba882, 0xc126a107},
  };
  for (const Row& r : rows) {
    const float v = std::bit_cast<float>(r.in);
    float got = 0;
    // The names are C strings, so == would compare addresses and not text.
    if (std::strcmp(r.fn, "sin32") == 0) got = sin32(v);
    if (std::strcmp(r.fn, "cos32") == 0) got = cos32(v);
    if (std::strcmp(r.fn, "exp32") == 0) got = exp32(v);
    if (std::strcmp(r.fn, "log32") == 0) got = log32(v);
    EXPECT_EQ(bits(got), r.out) << r.fn << " of " << v;
  }
}

TEST(Projection32, KernelEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(std::isnan(sin32(nan)));
  EXPECT_TRUE(std::isnan(cos32(nan)));
  EXPECT_TRUE(std::isnan(exp32(nan)));
  EXPECT_TRUE(std::isnan(log32(nan)));
  // Just above the logarithm of the largest float, about 88.722839, the result overflows to
  // infinity. The next input is just below the point where the result is less than half the
  // smallest subnormal and rounds to zero.
  EXPECT_EQ(exp32(88.7228394f), inf);
  EXPECT_EQ(exp32(-103.972084f), 0.0f);
  EXPECT_EQ(log32(0.0f), -inf);
  EXPECT_EQ(log32(inf), inf);
  EXPECT_TRUE(std::isnan(log32(-1.0f)));
  // Subnormal results and inputs stay close to the platform's.
  EXPECT_NEAR(exp32(-100.0f) / std::exp(-100.0f), 1.0f, 1e-5f);
  // 1e-40 is below the smallest normal float, about 1.18e-38, so its exponent field is zero and
  // cannot be used directly.
  EXPECT_NEAR(log32(1e-40f), std::log(1e-40f), 1e-4f);
  // For an argument this large the result must equal the platform's sine exactly, not just
  // closely.
  EXPECT_EQ(sin32(200000.0f), std::sin(200000.0f));
}

TEST(Projection, TangentConeBelowSecantThreshold) {
  // A second true latitude 0.05 degrees away still counts as the same one, and the cone is then
  // exactly the sine of the first, 0.5 up to rounding. At 0.2 degrees apart, below, the secant
  // formula takes over.
  for (double tl2 : {30.0, 30.05}) {
    GridSpec s = lambert_spec();
    s.truelat2 = tl2;
    const auto g = must_build(s);
    EXPECT_EQ(std::get<LambertGrid>(g.projection).cone, std::sin(30.0 * kDegToRad));
  }
  GridSpec s = lambert_spec();
  s.truelat2 = 30.2;
  EXPECT_NE(std::get<LambertGrid>(must_build(s).projection).cone, std::sin(30.0 * kDegToRad));
}

TEST(Projection, PolesAndEquator) {
  GridSpec s = lambert_spec();
  const auto l = must_build(s);
  const auto& lp = std::get<LambertGrid>(l.projection);
  // The pole is the point where the radius is zero and the direction is undefined; the latitude
  // must still be exactly 90.
  EXPECT_EQ(grid_to_lat_lon(l, lp.pole_x, lp.pole_y).first, 90.0);
  s.kind = GridKind::Polar;
  // The sign of the first true latitude picks the hemisphere, so the pole of this grid is the
  // southern one.
  s.truelat1 = -60;
  const auto p = must_build(s);
  const auto& pp = std::get<PolarStereoGrid>(p.projection);
  EXPECT_EQ(p.hemisphere, -1.0);
  EXPECT_EQ(grid_to_lat_lon(p, pp.pole_x, pp.pole_y).first, -90.0);
  s.kind = GridKind::Mercator;
  s.truelat1 = 20;
  // On the equator the distance from the equator to the reference point is exactly 0, so the
  // equator maps back to known_y.
  s.ref_lat = 0.0;
  const auto m = must_build(s);
  EXPECT_EQ(std::get<MercatorGrid>(m.projection).ref_span, 0.0);
  EXPECT_NEAR(lat_lon_to_grid(m, 0.0, s.ref_lon).second, s.known_y, 1e-12);
}

TEST(Projection, LongitudeWrap) {
  // The range is closed at +180: 180 stays as it is, and only values beyond it move by 360.
  EXPECT_EQ(wrap_lon(180.0), 180.0);
  EXPECT_EQ(wrap_lon(180.5), -179.5);
  EXPECT_EQ(wrap_lon(-180.5), 179.5);
}

TEST(Projection, DxDyMessages) {
  GridSpec s = lambert_spec();
  s.dy = 3001;
  s.dx = 3000;
  EXPECT_EQ(build_grid_from_spec(s).error().text, "LambertGrid requires dx == dy, got 3000 != 3001");
  s.kind = GridKind::Mercator;
  EXPECT_EQ(build_grid_from_spec(s).error().text, "MercatorGrid requires dx == dy, got 3000 != 3001");
  // The spacings are compared with a tolerance, so a difference of 0.000001 m passes where 1 m
  // does not.
  s.dy = 3000.000001;
  EXPECT_TRUE(build_grid_from_spec(s).has_value());
}

TEST(Projection, SinglePrecisionFollowsDouble) {
  for (GridKind kind : {GridKind::Lambert, GridKind::Mercator, GridKind::Polar}) {
    GridSpec s = lambert_spec();
    s.kind = kind;
    // The base spec has its first true latitude at 30; the polar case is run at 60 instead.
    if (kind == GridKind::Polar) s.truelat1 = 60;
    const auto g = must_build(s);
    const Projection32 p = build_projection32(g);
    for (double x : {1.0, 12.5, 40.0}) {
      for (double y : {1.0, 15.0, 30.0}) {
        const auto [lat, lon] = grid_to_lat_lon(g, x, y);
        const auto [lat32, lon32] = p.grid_to_lat_lon(static_cast<float>(x), static_cast<float>(y));
        // 0.001 degrees of latitude is about 111 m, roughly a hundredth of a 12 km cell.
        EXPECT_NEAR(lat32, lat, 1e-3);
        EXPECT_NEAR(lon32, lon, 1e-3);
        // Fed with the single-precision position and not the double one, so this checks the round
        // trip, with errors of both directions within 0.02 cells.
        const auto [gx, gy] = p.lat_lon_to_grid(lat32, lon32);
        EXPECT_NEAR(gx, x, 2e-2);
        EXPECT_NEAR(gy, y, 2e-2);
      }
    }
  }
}

TEST(Projection, LambertLatitudeMovesTwoStepsPoleward) {
  for (double tl : {30.0, -30.0}) {
    GridSpec s = lambert_spec();
    // The southern case mirrors both true latitudes and the reference latitude, so the grid has
    // the same shape with the hemisphere sign at -1.
    s.truelat1 = tl;
    s.truelat2 = tl * 2;
    s.ref_lat = tl > 0 ? 40 : -40;
    const auto g = must_build(s);
    Projection32 p = build_projection32(g);
    const auto& l = std::get<Lambert32>(p.kind);
    // Recompute the plain formula for one point in single precision.
    const float x = 5.0f;
    const float y = 7.0f;
    const float h = l.hemisphere;
    // The angle from the pole to the first true latitude, in radians; with h = -1 and -30 it is 60
    // degrees as in the north.
    const float chi1 = (90.0f - h * l.truelat1) * 0.0174532924f;
    const float xx = x * h - l.pole_x;
    const float yy = l.pole_y - y * h;
    const float r = std::sqrt(yy * yy + xx * xx) / l.radius_cells;
    const float q = std::pow(r * l.cone / sin32(chi1), 1.0f / l.cone);
    // The constants and operations are kept in float throughout, because the test below counts
    // single steps and a double intermediate would change the last bits.
    const float plain = (2.0f * std::atan(std::tan(0.5f * chi1) * q) * (-57.2957802f) + 90.0f) * h;
    const float got = p.grid_to_lat_lon(x, y).first;
    // Neighbouring floats of one sign have neighbouring patterns, and the pattern grows with the
    // magnitude. A difference of +2 therefore means two steps away from zero, which is poleward in
    // both hemispheres.
    EXPECT_EQ(static_cast<std::int32_t>(bits(got) - bits(plain)), 2) << tl;
  }
}

TEST(Projection, WindowsWalkToTheirRoot) {
  const auto root = must_build(lambert_spec());
  // Moving the origin by (5, -3) shifts the known point the other way, from (20, 15) to (15, 18).
  // Point (1, 1) of the window is then (6, -2) of the root.
  auto w = translate_grid(root, 5, -3, std::nullopt, std::nullopt);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.known_x, 15.0);
  EXPECT_EQ(w->spec.known_y, 18.0);
  // Exact equality, not nearness: a window has to give the very numbers of its root, which a
  // projection computed anew from the shifted spec might miss by rounding.
  EXPECT_EQ(grid_to_lat_lon(*w, 1, 1), grid_to_lat_lon(root, 6, -2));
  const auto [lat, lon] = grid_to_lat_lon(root, 6, -2);
  const auto [x, y] = lat_lon_to_grid(*w, lat, lon);
  EXPECT_NEAR(x, 1.0, 1e-9);
  EXPECT_NEAR(y, 1.0, 1e-9);
  // The opposite shift cancels the first, so the window of a window agrees with the root at equal
  // indices.
  auto back = translate_grid(*w, -5, 3, std::nullopt, std::nullopt);
  ASSERT_TRUE(back);
  EXPECT_EQ(grid_to_lat_lon(*back, 7, 9), grid_to_lat_lon(root, 7, 9));
  // The single-precision object of a window wraps its root's.
  const Projection32 p = build_projection32(*w);
  const Projection32 pr = build_projection32(root);
  EXPECT_EQ(p.grid_to_lat_lon(1.0f, 1.0f), pr.grid_to_lat_lon(6.0f, -2.0f));
  // An extent of 1 means no cell at all, since cells are one fewer than the extent. The axis that
  // was not given keeps the root's 31.
  EXPECT_EQ(translate_grid(root, 0, 0, 1, std::nullopt).error().text,
            "a translated extent needs at least one cell per axis, got e_we=1, e_sn=31");
}

TEST(Projection, RefineOnlyTakesItsOwnKind) {
  GridSpec s = lambert_spec();
  s.dx = s.dy = 500;
  const auto lam = must_build(s);
  Projection32 p = build_projection32(lam);
  const Projection32 before = p;
  s.kind = GridKind::Mercator;
  // A grid of another projection kind must leave the object as it was, down to the bits of the
  // pole position.
  p.refine(must_build(s));
  EXPECT_EQ(bits(std::get<Lambert32>(p.kind).pole_x), bits(std::get<Lambert32>(before.kind).pole_x));
  p.refine(lam);
  // After refining with its own grid, the pole is the double-precision value rounded once to
  // float.
  EXPECT_EQ(std::get<Lambert32>(p.kind).pole_x, static_cast<float>(std::get<LambertGrid>(lam.projection).pole_x));
}

TEST(Projection, NestCornerMeetsParentCorner) {
  const auto parent = must_build(lambert_spec());
  // Starts at parent cell (10, 20) with three nest cells to each parent cell, so the spacing is
  // 12000 / 3 = 4000.
  auto n = nest_grid(parent, 10, 20, 3, 31, 31, std::nullopt, std::nullopt);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->spec.dx, 4000.0);
  // Whole indices are cell centres, so the outer corner of the first nest cell is at 0.5 and that
  // of parent cell (10, 20) at (9.5, 19.5). The corners coincide, while the centres do not.
  const auto a = grid_to_lat_lon(*n, 0.5, 0.5);
  const auto b = grid_to_lat_lon(parent, 9.5, 19.5);
  EXPECT_NEAR(a.first, b.first, 1e-9);
  EXPECT_NEAR(a.second, b.second, 1e-9);
  EXPECT_EQ(nest_grid(parent, 1, 1, 0, 3, 3, std::nullopt, std::nullopt).error().text,
            "parent_grid_ratio must be >= 1, got 0");
}

}  // namespace landbase
