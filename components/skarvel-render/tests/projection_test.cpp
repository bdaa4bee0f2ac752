// Projections: forward projection against PROJ's `proj` program on the
// 6,370,000 m sphere, the automatic template's worked parallels, parameter
// adjustment, array checks and bounds containment.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "core_test_util.hpp"
#include "skarvel_render/map/projection.hpp"

namespace {

using namespace skarvel::render;

using core_test::resolve;

// One comparison: our transform, the matching PROJ arguments without the sphere radius, and the
// box from which random points are drawn.
struct ProjCase {
  const char* name;
  ProjectionTransform t;
  std::string proj_args;
  double lat_lo, lat_hi, lon_lo, lon_hi;
  double scale_back;  // 0: metres; else divide PROJ's output by this
};

TEST(Projection, ProjectionMatchesProj) {
  constexpr double R = 6370000.0;
  // Metres per degree on this sphere, about 111,177. The geographic map works in degrees while
  // PROJ's eqc prints metres, so its output is divided by this.
  const double deg_m = R * M_PI / 180.0;
  // The last argument is the reference latitude, PROJ's lat_0. For Albers below, lat_0 is the
  // fourth parameter instead.
  auto lcc = resolve(3, {33, 45, -96, 0}, 0, 39.0);
  auto lcc1 = resolve(3, {25, 25, 10, 0}, 0, 25.0);
  auto lccs = resolve(3, {-30, -30, 140, 0}, 0, -35.0);
  auto stn = resolve(4, {60, -105, 0, 0});
  auto sts = resolve(4, {-71, 0, 0, 0}, 1);
  auto mer = resolve(5, {20, 120, 0, 0});
  auto aea = resolve(2, {29.5, 45.5, -96, 23});
  // Parameters the map adjusts before drawing: a reader that feeds the
  // published parameters to PROJ lands on the drawn coordinates.
  auto mer0 = resolve(5, {0, -89, 0, 0});
  auto st90 = resolve(4, {90, -150, 0, 0});
  auto lcc_low = resolve(3, {0.5, 30, -100, 0}, 0, 20.0);
  // Writes the published parameters as PROJ arguments. Seventeen significant digits let each
  // double survive the trip through text unchanged.
  const auto published = [](const ProjectionTransform& t) {
    const auto r = published_projection(t);
    const auto& q = r.params;
    char buf[160];
    if (t.kind == ProjectionKind::Mercator) {
      std::snprintf(buf, sizeof buf, "+proj=merc +lat_ts=%.17g +lon_0=%.17g", q[0], q[1]);
    } else if (t.kind == ProjectionKind::PolarStereographic) {
      std::snprintf(buf, sizeof buf, "+proj=stere +lat_0=%d +lat_ts=%.17g +lon_0=%.17g", r.flag ? -90 : 90, q[0], q[1]);
    } else {
      std::snprintf(buf, sizeof buf, "+proj=lcc +lat_1=%.17g +lat_2=%.17g +lon_0=%.17g +lat_0=%.17g", q[0], q[1], q[2],
                    q[3]);
    }
    return std::string(buf);
  };
  EXPECT_EQ(published_projection(mer0).params[0], 0.0);  // as given: scale 1 at the equator
  EXPECT_EQ(mer0.k, 1.0);
  EXPECT_EQ(published_projection(st90).params[0], 85.0);
  EXPECT_EQ(published_projection(lcc_low).params, (std::array<double, 4>{10, 30, -100, 20}));
  ProjectedMapOptions geo_opts;
  geo_opts.projection.kind = 0;
  const std::vector<float> glat{0.0f}, glon{30.0f};
  // The single point at longitude 30 sets the central meridian, which is why the eqc case uses
  // +lon_0=30.
  auto geo = *build_projected_map(glat, glon, geo_opts);
  // The boxes stay clear of places where the two sides may differ by convention. The eqc
  // longitudes are 30 plus or minus 179, short of the seam, and latitudes end at 89.99, below the
  // 89.999 to which the pole is clamped.
  const ProjCase cases[] = {
      {"lcc", lcc, "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96", 15, 60, -140, -50, 0},
      {"lcc tangent", lcc1, "+proj=lcc +lat_1=25 +lat_2=25 +lat_0=25 +lon_0=10", 0, 60, -40, 60, 0},
      {"lcc south", lccs, "+proj=lcc +lat_1=-30 +lat_2=-30 +lat_0=-35 +lon_0=140", -60, -5, 100, 180, 0},
      {"stere north", stn, "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-105", 20, 89.99, -180, 180, 0},
      {"stere south", sts, "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0", -89.99, -40, -180, 180, 0},
      {"merc", mer, "+proj=merc +lat_ts=20 +lon_0=120", -70, 70, 60, 180, 0},
      {"aea", aea, "+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96", 10, 70, -170, -20, 0},
      {"eqc", geo, "+proj=eqc +lon_0=30", -89, 89, -149, 209, deg_m},
      {"merc true scale 0, published", mer0, published(mer0), -70, 70, -150, -30, 0},
      {"stere true latitude 90, published", st90, published(st90), 40, 89.99, -180, 180, 0},
      {"lcc parallel 0.5, published", lcc_low, published(lcc_low), 0, 50, -140, -60, 0},
  };
  // The fixed seed makes failures repeatable. All cases draw from this one generator, so inserting
  // a case changes the points of those after it.
  std::mt19937_64 rng(20261217);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_real_distribution<double> dlat(c.lat_lo, c.lat_hi), dlon(c.lon_lo, c.lon_hi);
    std::vector<std::pair<double, double>> pts;
    std::string input;
    for (int i = 0; i < 10000; ++i) {
      const double la = dlat(rng), lo = dlon(rng);
      pts.emplace_back(la, lo);
      char buf[96];
      // PROJ reads longitude before latitude, the reverse of project_lat_lon.
      std::snprintf(buf, sizeof buf, "%.17g %.17g\n", lo, la);
      input += buf;
    }
    const auto in = core_test::write_file("proj_in.txt", input);
    // One run handles all 10,000 points of a case. The radius here must stay equal to R above.
    auto [rc, out] = core_test::run("proj -f %.10f " + c.proj_args + " +R=6370000 < '" + in.string() + "'");
    ASSERT_EQ(rc, 0) << out;
    std::istringstream lines(out);
    double worst = 0.0;
    for (const auto& [la, lo] : pts) {
      double px = 0, py = 0;
      // Output lines are matched to points by order alone. PROJ prints asterisks for a point it
      // cannot project, which fails this read instead of shifting later pairs.
      ASSERT_TRUE(lines >> px >> py);
      auto [x, y] = project_lat_lon(c.t, la, lo);
      if (c.scale_back != 0) {
        px /= c.scale_back;
        py /= c.scale_back;
        // Degrees: PROJ's 1e-10 m print step is far below 1e-9 degrees.
        EXPECT_NEAR(x, px, 1e-9) << la << " " << lo;
        EXPECT_NEAR(y, py, 1e-9) << la << " " << lo;
        continue;
      }
      for (auto [ours, theirs] : {std::pair{x, px}, std::pair{y, py}}) {
        // The tolerance is a micrometre up to 1,000 km from the origin and relative beyond that:
        // at 5,000,000 m it is 5e-6 m.
        const double tol = std::max(1e-6, std::abs(theirs) * 1e-12);
        const double err = std::abs(ours - theirs);
        // Kept as a share of the tolerance, so 1 is the limit. The degree case skips this step and
        // records 0.
        worst = std::max(worst, err / tol);
        EXPECT_LE(err, tol) << la << " " << lo << " ours " << ours << " proj " << theirs;
      }
    }
    RecordProperty(std::string(c.name) + "_worst_over_tolerance", std::to_string(worst));
  }
}

TEST(Projection, AutomaticParallelsWorkedExamples) {
  struct Case {
    float lat_lo, lat_hi;
    double p1, p2;
  };
  // A range on one side of the equator puts the parallels a sixth of its span inside each edge:
  // 20..50 gives 20 + 5 and 50 - 5. The narrow 30..33 uses its middle twice, and ranges across the
  // equator also get one parallel twice.
  const Case cases[] = {
      {-40, 10, -30, -30},  {-2, 60, 45, 45}, {-1, 4, 5, 5}, {20, 50, 25, 45}, {10, 80, 10 + 70.0 / 6, 80 - 70.0 / 6},
      {30, 33, 31.5, 31.5},
  };
  for (const auto& c : cases) {
    const std::vector<float> lat{c.lat_lo, c.lat_hi, (c.lat_lo + c.lat_hi) / 2};
    const std::vector<float> lon{-10, 10, 0};
    auto t = lat_lon_extent(lat, lon);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, 3);
    EXPECT_NEAR(t->params[0], c.p1, 1e-9) << c.lat_lo << ".." << c.lat_hi;
    EXPECT_NEAR(t->params[1], c.p2, 1e-9) << c.lat_lo << ".." << c.lat_hi;
    EXPECT_NEAR(t->params[2], 0.0, 1e-9);
  }
  // Wide latitude span and coverage -> geographic; 200 degrees -> Lambert.
  std::vector<float> lat, lon300, lon200;
  // Both grids share latitudes -10 to 90, so only longitude decides: lon300 covers 330 degrees,
  // lon200 covers 200.
  for (int i = 0; i <= 100; ++i) {
    lat.push_back(-10.0f + 1.0f * i);
    lon300.push_back(-170.0f + 3.3f * i);
    lon200.push_back(-100.0f + 2.0f * i);
  }
  EXPECT_EQ(lat_lon_extent(lat, lon300)->kind, 0);
  EXPECT_EQ(lat_lon_extent(lat, lon200)->kind, 3);
  // Longitudes on both sides of the antimeridian: mean near 180, wrapped.
  const std::vector<float> alat{10, 20, 30, 40}, alon{170, 180, -180, -170};
  const double cm = lat_lon_extent(alat, alon)->params[2];
  EXPECT_GT(cm, -180.0);
  EXPECT_LE(cm, 180.0);
  // Rounding may leave the mean just on either side of the antimeridian, hence the absolute value.
  EXPECT_NEAR(std::abs(cm), 180.0, 1e-6);
  const std::vector<float> nan_lat{NAN}, one_lon{5};
  EXPECT_FALSE(lat_lon_extent(nan_lat, one_lon));
}

TEST(Projection, ParallelAdjustmentAndDegenerateParameters) {
  const std::pair<double, double> adj[] = {{0, 10},  {-0.0, 10}, {-0.5, -10}, {0.99, 10},
                                           {90, 85}, {-90, -85}, {30, 30},    {-1, -1}};
  // Magnitudes below 1 become 10 and those at 90 become 85, keeping the sign. Negative zero counts
  // as positive, and exactly 1 is left alone.
  for (auto [in, want] : adj) EXPECT_EQ(adjust_parallel(in), want) << in;
  // Parallels 30 and -30: n from the formula is 0, so sin(reference) is used.
  auto t = resolve(3, {30, -30, 0, 0}, 0, 40.0);
  EXPECT_NEAR(t.n, std::sin(40.0 * M_PI / 180), 1e-12);
  // Poles and non-finite input.
  for (std::uint8_t kind : {0, 1, 2, 3, 4, 5}) {
    auto tr = resolve(kind, {30, 60, 0, 10});
    auto [x90, y90] = project_lat_lon(tr, 90, 10);
    auto [x8, y8] = project_lat_lon(tr, 89.999, 10);
    // Exact equality shows that latitude is clamped to 89.999 before projecting. Without that,
    // Mercator's y would run off to infinity at the pole.
    EXPECT_EQ(x90, x8);
    EXPECT_EQ(y90, y8);
    EXPECT_TRUE(std::isfinite(y90)) << int(kind);
    auto [xn, yn] = project_lat_lon(tr, NAN, 10);
    // One non-finite coordinate is enough, since in a cylindrical projection x does not depend on
    // latitude.
    EXPECT_FALSE(std::isfinite(xn) && std::isfinite(yn));
    auto [xi, yi] = project_lat_lon(tr, 10, INFINITY);
    EXPECT_FALSE(std::isfinite(xi) && std::isfinite(yi));
  }
  // The result lies in (-180, 180], so -180 maps to 180; 540 - 360 gives 180 and -190 + 360 gives
  // 170.
  EXPECT_EQ(wrap_longitude(180), 180);
  EXPECT_EQ(wrap_longitude(-180), 180);
  EXPECT_EQ(wrap_longitude(540), 180);
  EXPECT_EQ(wrap_longitude(-190), 170);
}

TEST(Projection, ArrayChecksAndFailureTexts) {
  ProjectedMapOptions o;
  // This kind is unsupported too, yet the next three calls must report the arrays, which pins the
  // order of the checks.
  o.projection.kind = 7;
  const std::vector<float> a{1, 2}, b{1}, e{}, nan2{NAN, NAN};
  EXPECT_EQ(projected_map_from_lat_lon(a, b, o).error(), "lat/lon arrays must have the same length");
  EXPECT_EQ(projected_map_from_lat_lon(e, e, o).error(), "lat/lon arrays must not be empty");
  EXPECT_EQ(projected_map_from_lat_lon(nan2, a, o).error(),
            "projected map builder requires at least one finite lat/lon point");
  o.projection.kind = 0;
  EXPECT_EQ(projected_map_from_lat_lon(a, nan2, o).error(), "projection requires at least one finite longitude");
  o.projection.kind = 6;
  EXPECT_EQ(projected_map_from_lat_lon(a, a, o).error(), "projection template is not supported by skarvel-render");
  // Lambert publishes the adjusted reference latitude.
  o.projection = {3, 0, {20, 50, -90, 0}};
  const std::vector<float> lat{20, 50}, lon{-100, -80};
  auto r = projected_map_from_lat_lon(lat, lon, o);
  ASSERT_TRUE(r);
  // The reference latitude given as 0 is published as 35, the middle of 20 and 50.
  EXPECT_EQ(r->params, (std::array<double, 4>{20, 50, -90, 35}));
  // Extent points keep length and order; NaN gives NaN in place.
  const std::vector<std::pair<double, double>> pts{{30, -90}, {NAN, -90}, {40, -85}};
  auto xy = projected_map_with_extent(lat, lon, o, pts);
  ASSERT_TRUE(xy);
  ASSERT_EQ(xy->size(), 3u);
  EXPECT_TRUE(std::isnan((*xy)[1].first));
  EXPECT_TRUE(std::isfinite((*xy)[2].first));
}

TEST(Projection, BoundsAcrossTheAntimeridian) {
  // West is greater than east, so the box runs through 180: it holds 175 and -175 but not 0.
  const GeoBounds b{170, -170, -10, 10};
  EXPECT_TRUE(geo_bounds_contains(b, 0, -175));
  EXPECT_TRUE(geo_bounds_contains(b, 0, 175));
  EXPECT_FALSE(geo_bounds_contains(b, 0, 0));
  EXPECT_FALSE(geo_bounds_contains(b, 11, 175));
  EXPECT_FALSE(geo_bounds_contains(b, NAN, 175));
  const GeoBounds world{-180, 180, -90, 90};
  EXPECT_TRUE(geo_bounds_contains(world, 0, 123));
  ProjectedMapOptions o;
  o.projection.kind = 0;
  o.bounds_mode = BoundsMode::CropToBounds;
  o.bounds = b;
  const std::vector<float> lat{0}, lon{0};
  // The crop box sets the meridian, not the data at longitude 0. Averaging 170 and -170 directly
  // would also give 0, so 180 shows that the box is taken across the antimeridian.
  EXPECT_EQ(build_projected_map(lat, lon, o)->central_meridian, 180);
  o.bounds = world;
  EXPECT_EQ(build_projected_map(lat, lon, o)->central_meridian, 0);
}

}  // namespace
