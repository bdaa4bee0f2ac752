// Basemap frame: crop modes and their failure texts, padding and aspect,
// clipped and broken linework, the graticule switch and densification
// across the antimeridian, land and water filled where they belong on every
// projection, and the same frame on one CPU as on many.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

#include "core_test_util.hpp"
#include "skarvel_render/map/basemap.hpp"
#include "skarvel_render/map/basemap_frame.hpp"
#include "skarvel_render/request/plot_style.hpp"

namespace {

using namespace skarvel::render;

ProjectionTransform geographic() {
  ProjectionTransform t;
  t.kind = ProjectionKind::Geographic;
  return t;
}

TEST(BasemapFrame, CropModesAndFailures) {
  const auto t = geographic();
  const std::vector<float> nan{NAN, NAN}, lat{10, 20, 30}, lon{0, 10, 20};
  EXPECT_EQ(crop_to_geographic_bounds(nan, nan, t, BoundsMode::None, {}, 0, 1, false).error(),
            "projected extent produced no finite coordinates");
  const GeoBounds box{5, 15, 15, 25};
  EXPECT_EQ(crop_to_geographic_bounds(nan, nan, t, BoundsMode::CropToBounds, box, 0, 1, false).error(),
            "requested geographic bounds crop does not intersect the model grid");
  auto all = crop_to_geographic_bounds(lat, lon, t, BoundsMode::None, {}, 0, 1, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->x.size(), 3u);
  EXPECT_EQ((std::array{all->x_min, all->x_max, all->y_min, all->y_max}), (std::array{0.0, 20.0, 10.0, 30.0}));
  // One grid point inside: a zero-size crop, or the box outline.
  auto crop = crop_to_geographic_bounds(lat, lon, t, BoundsMode::CropToBounds, box, 0, 1, false);
  EXPECT_EQ((std::array{crop->x_min, crop->x_max, crop->y_min, crop->y_max}), (std::array{10.0, 10.0, 20.0, 20.0}));
  auto frame = crop_to_geographic_bounds(lat, lon, t, BoundsMode::FrameBounds, box, 0, 1, false);
  EXPECT_NEAR(frame->x_min, 5, 1e-12);
  EXPECT_NEAR(frame->x_max, 15, 1e-12);
  EXPECT_NEAR(frame->y_min, 15, 1e-12);
  EXPECT_NEAR(frame->y_max, 25, 1e-12);
}

// The projected domain of a grid in one call: the array check, the chosen
// projection and the crop to the options' bounds, as the frame builder gets it.
TEST(BasemapFrame, ProjectedMapWithBoundsCrop) {
  const std::vector<float> lat{30, 35, 40, 45, 30, 35, 40, 45}, lon{-100, -100, -100, -100, -90, -90, -90, -90};
  ProjectedMapOptions o;
  o.projection = {3, 0, {33, 45, -96, 0}};
  o.bounds_mode = BoundsMode::CropToBounds;
  o.bounds = GeoBounds{-101, -89, 32, 44};
  o.pad_fraction = 0.05;
  ProjectionTransform t;
  auto domain = projected_map_with_bounds_crop(lat, lon, o, &t);
  ASSERT_TRUE(domain) << domain.error();
  EXPECT_EQ(t.kind, ProjectionKind::LambertConformal);
  auto frame = build_projected_basemap_frame(lat, lon, o, {}, {});
  ASSERT_TRUE(frame);
  EXPECT_EQ(domain->x, frame->domain.x);
  EXPECT_EQ(domain->y, frame->domain.y);
  EXPECT_EQ((std::array{domain->x_min, domain->x_max, domain->y_min, domain->y_max}),
            (std::array{frame->domain.x_min, frame->domain.x_max, frame->domain.y_min, frame->domain.y_max}));
  const auto direct =
      crop_to_geographic_bounds(lat, lon, t, o.bounds_mode, o.bounds, o.pad_fraction, o.aspect_ratio, o.keep_aspect);
  ASSERT_TRUE(direct);
  EXPECT_EQ(domain->x_min, direct->x_min);
  EXPECT_EQ(domain->y_max, direct->y_max);
  const std::vector<float> one{1};
  EXPECT_EQ(projected_map_with_bounds_crop(lat, one, o).error(), "lat/lon arrays must have the same length");
  EXPECT_EQ(projected_map_with_bounds_crop({}, {}, o).error(), "lat/lon arrays must not be empty");
}

TEST(BasemapFrame, PaddingAndAspect) {
  const auto t = geographic();
  const std::vector<float> lat{0, 100}, lon{0, 20};  // latitude 100 clamps to 89.999
  const std::vector<float> la{0, 10}, lo{0, 20};
  auto p = crop_to_geographic_bounds(la, lo, t, BoundsMode::None, {}, 0.1, 1, false);
  EXPECT_DOUBLE_EQ(p->x_min, -1.0);
  EXPECT_DOUBLE_EQ(p->x_max, 21.0);
  auto n = crop_to_geographic_bounds(la, lo, t, BoundsMode::None, {}, -0.5, 1, false);
  EXPECT_DOUBLE_EQ(n->x_min, 0.0);
  // 20 wide, 10 high, ratio 1: y grows by 5 on each side.
  auto a = crop_to_geographic_bounds(la, lo, t, BoundsMode::None, {}, 0, 1.0, true);
  EXPECT_DOUBLE_EQ(a->y_min, -5.0);
  EXPECT_DOUBLE_EQ(a->y_max, 15.0);
  auto z = crop_to_geographic_bounds(la, lo, t, BoundsMode::None, {}, 0, 0.0, true);
  EXPECT_GT(z->y_max, 1e6);
  (void)lat;
  (void)lon;
}

TEST(BasemapFrame, LinesAreClippedAndBrokenAtJumps) {
  const auto t = geographic();
  const ProjectedClipRect clip{0, 10, 0, 10};
  std::vector<BasemapPolyline> done;
  std::vector<std::pair<double, double>> line;
  LineState st;
  const Rgba c{1, 2, 3, 255};
  // In, out, back in: two lines ending and starting on the edge.
  for (auto [x, y] : {std::pair{2.0, 5.0}, {8.0, 5.0}, {14.0, 5.0}, {16.0, 6.0}, {6.0, 6.0}}) {
    add_projected_line_point(done, line, st, t, clip, 100, x, y, c, 1, 0);
  }
  flush_projected_line(done, line, c, 1, 0);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].points.back(), (std::pair{10.0, 5.0}));
  EXPECT_EQ(done[1].points.front(), (std::pair{10.0, 6.0}));
  // A jump longer than the threshold never connects.
  done.clear();
  st = {};
  for (auto [x, y] : {std::pair{1.0, 1.0}, {2.0, 1.0}, {9.0, 9.0}, {9.5, 9.0}}) {
    add_projected_line_point(done, line, st, t, clip, 5, x, y, c, 1, 0);
  }
  flush_projected_line(done, line, c, 1, 0);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].points.size(), 2u);
  // A single point makes no line.
  done.clear();
  st = {};
  add_projected_line_point(done, line, st, t, clip, 5, 3, 3, c, 1, 0);
  flush_projected_line(done, line, c, 1, 0);
  EXPECT_TRUE(done.empty());
}

TEST(BasemapFrame, GraticuleSwitchAndAntimeridianDensify) {
  for (auto [v, want] : {std::pair{" Yes ", true}, {"2", false}, {"on", true}, {"", false}}) {
    ::setenv("SKARVEL_BASEMAP_GRATICULE", v, 1);
    EXPECT_EQ(basemap_graticule_enabled(), want) << v;
  }
  ::setenv("SKARVEL_BASEMAP_GRATICULE", "1", 1);
  ProjectedMapOptions o;
  o.projection = {0, 0, {}};
  o.basemap_detail = 0;  // the switch is ignored at detail 0
  const std::vector<float> lat{-50, 50}, lon{120, -120};
  auto f0 = build_projected_basemap_frame(lat, lon, o, {}, {});
  ASSERT_TRUE(f0);
  EXPECT_TRUE(f0->linework.empty());
  o.basemap_detail = 2;
  auto f2 = build_projected_basemap_frame(lat, lon, o, {}, {});
  ASSERT_TRUE(f2);
  EXPECT_FALSE(f2->linework.empty());
  for (const auto& l : f2->linework) EXPECT_EQ(l.kind, 5);
  ::unsetenv("SKARVEL_BASEMAP_GRATICULE");
  // A coastline from 179 to -179 is densified across the antimeridian: in
  // a frame centred on 180 it stays one short line.
  BasemapLineLayer coast;
  coast.lines = {{{179.0, 0.0}, {-179.0, 0.0}}};
  coast.color = {0, 0, 0, 255};
  o.basemap_detail = 0;
  auto f = build_projected_basemap_frame(lat, lon, o, {coast}, {});
  ASSERT_TRUE(f);
  ASSERT_EQ(f->linework.size(), 1u);
  EXPECT_EQ(f->linework[0].points.size(), 5u);  // 2 degrees in 0.65-degree steps: 4 steps
  for (const auto& [x, y] : f->linework[0].points) EXPECT_LE(std::abs(x), 1.0 + 1e-9);
  o.basemap_style = 2;
  EXPECT_TRUE(build_projected_basemap_frame(lat, lon, o, {coast}, {})->linework.empty());
  const std::vector<float> one{1};
  EXPECT_EQ(build_projected_basemap_frame(lat, one, o, {}, {}).error(), "lat/lon arrays must have the same length");
  // Line layers asked for on demand: once with a basemap, for the same
  // frame; never without one.
  int asked = 0;
  const std::vector<BasemapLineLayer> layers{coast};
  const LineLayersSource source = [&]() -> const std::vector<BasemapLineLayer>& {
    ++asked;
    return layers;
  };
  EXPECT_TRUE(build_projected_basemap_frame_on_demand(lat, lon, o, source, {})->linework.empty());
  EXPECT_EQ(asked, 0);
  o.basemap_style = 0;
  auto demanded = build_projected_basemap_frame_on_demand(lat, lon, o, source, {});
  ASSERT_TRUE(demanded);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(demanded->linework.size(), 1u);
  EXPECT_EQ(demanded->linework[0].points, f->linework[0].points);
}

}  // namespace

using core_test::resolve;

// A map's clip rectangle: the projected box of a geographic one, and the
// rectangle its lines can reach (a jump of 0.3 of its size beyond it).
struct ReachCase {
  const char* name;
  ProjectionTransform t;
  double south, north, west, east;
  bool bounded;  // the projection gives a reach at all
};

std::vector<ReachCase> reach_cases() {
  return {
      {"lcc conus", resolve(3, {33, 45, -96, 0}, 0, 39.0), 22, 52, -125, -66, true},
      {"lcc state", resolve(3, {33, 45, -96, 0}, 0, 39.0), 36, 41, -104, -96, true},
      {"lcc tangent", resolve(3, {25, 25, 10, 0}, 0, 25.0), 10, 40, -10, 30, true},
      {"lcc on the antimeridian", resolve(3, {50, 60, 180, 0}, 0, 55.0), 45, 65, 165, 195, true},
      {"lcc south", resolve(3, {-30, -30, 140, 0}, 0, -35.0), -45, -25, 120, 160, false},
      {"stere north", resolve(4, {60, -105, 0, 0}), 50, 80, -150, -60, true},
      {"stere round the pole", resolve(4, {60, -105, 0, 0}), 70, 90, -180, 180, true},
      {"stere beyond the pole", resolve(4, {60, -105, 0, 0}), 50, 65, 45, 105, true},
      {"stere south", resolve(4, {-71, 0, 0, 0}, 1), -85, -60, -40, 40, false},
      {"merc", resolve(5, {20, 120, 0, 0}), -10, 30, 100, 140, true},
      {"merc across the antimeridian", resolve(5, {20, 170, 0, 0}), -20, 20, 150, 190, true},
      {"geographic", resolve(0, {}), 20, 50, -20, 40, true},
  };
}

ProjectedClipRect clip_of(const ReachCase& c) {
  ProjectedClipRect r{INFINITY, -INFINITY, INFINITY, -INFINITY};
  for (int i = 0; i <= 40; ++i) {
    for (int j = 0; j <= 40; ++j) {
      const auto [x, y] =
          project_lat_lon(c.t, c.south + (c.north - c.south) * i / 40.0, c.west + (c.east - c.west) * j / 40.0);
      r = {std::min(r.x_min, x), std::max(r.x_max, x), std::min(r.y_min, y), std::max(r.y_max, y)};
    }
  }
  return r;
}

double jump_of(const ProjectedClipRect& r) {
  return std::max(0.3 * std::max(r.x_max - r.x_min, r.y_max - r.y_min), 0.3);
}

ProjectedClipRect widened(const ProjectedClipRect& r, double by) {
  return {r.x_min - by, r.x_max + by, r.y_min - by, r.y_max + by};
}

bool within(const GeographicReach& g, const ProjectionTransform& t, double lat, double lon) {
  const double la = std::clamp(lat, -89.999, 89.999);
  const double d = wrap_longitude(lon - t.central_meridian);
  return la >= g.lat_min && la <= g.lat_max && d >= g.dlon_min && d <= g.dlon_max;
}

// Every point of the globe the projection puts inside the rectangle lies in
// the reach: points all over, and many close to the box's own edges.
TEST(BasemapFrame, ReachHoldsEveryPointProjectedIntoTheRectangle) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const auto& c : reach_cases()) {
    SCOPED_TRACE(c.name);
    const ProjectedClipRect clip = clip_of(c);
    const ProjectedClipRect rect = widened(clip, jump_of(clip));
    const auto reach = geographic_reach(c.t, rect);
    ASSERT_EQ(reach.has_value(), c.bounded);
    if (!reach) continue;
    std::size_t inside = 0;
    for (int k = 0; k < 200000; ++k) {
      double lat = 0.0, lon = 0.0;
      if (k % 2 == 0) {
        lat = -90.0 + 180.0 * u(rng);
        lon = -180.0 + 360.0 * u(rng);
      } else {
        // Near the rectangle: the box grown by half its size.
        const double h = c.north - c.south, w = c.east - c.west;
        lat = std::clamp(c.south - h + 3.0 * h * u(rng), -90.0, 90.0);
        lon = c.west - w + 3.0 * w * u(rng);
      }
      const auto [x, y] = project_lat_lon(c.t, lat, lon);
      if (!(x >= rect.x_min && x <= rect.x_max && y >= rect.y_min && y <= rect.y_max)) continue;
      ++inside;
      ASSERT_TRUE(within(*reach, c.t, lat, lon)) << lat << ", " << lon;
    }
    EXPECT_GT(inside, 1000u);
  }
  // No rectangle, no reach.
  const auto t = resolve(3, {33, 45, -96, 0}, 0, 39.0);
  EXPECT_FALSE(geographic_reach(t, {NAN, 1, 0, 1}));
  EXPECT_FALSE(geographic_reach(t, {2, 1, 0, 1}));
}

// Lines wandering over the globe (across the antimeridian, over the poles,
// with gaps) give the same linework when the runs out of reach are passed
// over as when every point is projected.
TEST(BasemapFrame, LinesPassedOverOutOfReachGiveTheSameLinework) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<LonLatLine> lines;
  for (int n = 0; n < 1200; ++n) {
    LonLatLine line;
    double lon = -180.0 + 360.0 * u(rng), lat = -90.0 + 180.0 * u(rng);
    const std::size_t size = 2 + static_cast<std::size_t>(u(rng) * 250);
    const double step = n % 3 == 0 ? 4.0 : (n % 3 == 1 ? 20.0 : 0.8);
    for (std::size_t i = 0; i < size; ++i) {
      line.emplace_back(lon, lat);
      lon += step * (u(rng) - 0.5) * 2.0;
      lat = std::clamp(lat + step * (u(rng) - 0.5), -90.0, 90.0);
      if (lon > 180.0) lon -= 360.0;
      if (lon < -180.0) lon += 360.0;
      if (n % 50 == 0 && i == size / 2) line.emplace_back(NAN, NAN);
    }
    lines.push_back(std::move(line));
  }
  // The real atlas lines where the build has them.
  const std::filesystem::path atlas = std::filesystem::path(TESSOR_BINARY_DIR) / "assets" / "basemap";
  for (const char* name :
       {"natural_earth_110m/ne_110m_coastline.shp", "natural_earth_10m/ne_10m_admin_1_states_provinces_lines.shp"}) {
    if (!std::filesystem::exists(atlas / name)) continue;
    if (auto shapes = load_line_shapes(atlas / name)) lines.insert(lines.end(), shapes->begin(), shapes->end());
  }
  const Rgba color{1, 2, 3, 255};
  for (const auto& c : reach_cases()) {
    SCOPED_TRACE(c.name);
    const ProjectedClipRect clip = clip_of(c);
    const double jump = jump_of(clip);
    const auto reach = geographic_reach(c.t, widened(clip, jump));
    // A line that leaves the map in one long segment, every point after it
    // far away: the points densified along that segment are still drawn.
    const double clat = (c.south + c.north) / 2.0, clon = (c.west + c.east) / 2.0;
    LonLatLine leaving;
    for (int i = 0; i < 72; ++i) leaving.emplace_back(wrap_longitude(clon + 180.0 + 0.1 * i), -clat + 0.05 * i);
    leaving[31] = {clon, clat};
    std::vector<BasemapPolyline> every, passed;
    project_basemap_line(every, leaving, c.t, clip, jump, 0.65, std::nullopt, color, 1, 0);
    project_basemap_line(passed, leaving, c.t, clip, jump, 0.65, reach, color, 1, 0);
    EXPECT_FALSE(every.empty());
    for (const auto& line : lines) {
      project_basemap_line(every, line, c.t, clip, jump, 0.65, std::nullopt, color, 1, 0);
      project_basemap_line(passed, line, c.t, clip, jump, 0.65, reach, color, 1, 0);
    }
    ASSERT_EQ(passed.size(), every.size());
    EXPECT_GT(every.size(), 20u);
    for (std::size_t i = 0; i < every.size(); ++i) ASSERT_EQ(passed[i].points, every[i].points) << i;
  }
}

// A frame's grid and lines are projected on several threads: the frame is
// the same, point for point and line for line, when the building thread may
// use one CPU only.
TEST(BasemapFrame, FrameIsTheSameOnOneCpuAsOnMany) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  BasemapLineLayer walks{{}, Rgba{9, 8, 7, 255}, 1, BasemapLineKind::coast};
  BasemapLineLayer states{{}, Rgba{1, 2, 3, 200}, 2, BasemapLineKind::state};
  for (int n = 0; n < 900; ++n) {
    LonLatLine line;
    double lon = -130.0 + 70.0 * u(rng), lat = 15.0 + 45.0 * u(rng);
    const int size = 40 + static_cast<int>(u(rng) * 160);
    for (int i = 0; i < size; ++i) {
      line.emplace_back(lon, lat);
      lon += 0.6 * (u(rng) - 0.5);
      lat = std::clamp(lat + 0.6 * (u(rng) - 0.5), -90.0, 90.0);
    }
    (n % 4 == 0 ? states : walks).lines.push_back(std::move(line));
  }
  std::vector<float> lat, lon;
  for (int j = 0; j < 200; ++j)
    for (int i = 0; i < 220; ++i) {
      lat.push_back(25.0f + 0.1f * static_cast<float>(j) + 0.002f * static_cast<float>(i));
      lon.push_back(-110.0f + 0.12f * static_cast<float>(i));
    }
  ProjectedMapOptions options;
  options.projection.kind = static_cast<std::uint8_t>(ProjectionKind::Geographic);
  options.bounds_mode = BoundsMode::FrameBounds;
  options.bounds = {-105.0, -90.0, 28.0, 40.0};
  const std::vector<BasemapLineLayer> layers{walks, states};
  // The walks closed into rings make a land layer.
  BasemapFillLayer land{{}, Rgba{0, 255, 0, 255}, BasemapFillKind::land};
  for (const auto& line : walks.lines) {
    LonLatRing ring = line;
    ring.push_back(line.front());
    land.polygons.push_back({std::move(ring)});
  }
  const std::vector<BasemapFillLayer> fills{land};
  auto many = build_projected_basemap_frame(lat, lon, options, layers, fills);
  ASSERT_TRUE(many) << many.error();
  std::optional<std::expected<ProjectedBasemapFrame, std::string>> one;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
    one.emplace(build_projected_basemap_frame(lat, lon, options, layers, fills));
  }).join();
  ASSERT_TRUE(one && *one);
  const ProjectedBasemapFrame& a = **one;
  EXPECT_EQ(a.domain.x, many->domain.x);
  EXPECT_EQ(a.domain.y, many->domain.y);
  EXPECT_EQ(std::tie(a.domain.x_min, a.domain.x_max, a.domain.y_min, a.domain.y_max),
            std::tie(many->domain.x_min, many->domain.x_max, many->domain.y_min, many->domain.y_max));
  ASSERT_EQ(a.linework.size(), many->linework.size());
  EXPECT_GT(a.linework.size(), 50u);
  for (std::size_t i = 0; i < a.linework.size(); ++i) {
    ASSERT_EQ(a.linework[i].points, many->linework[i].points) << i;
    ASSERT_EQ(a.linework[i].kind, many->linework[i].kind) << i;
    ASSERT_EQ(a.linework[i].width, many->linework[i].width) << i;
  }
  ASSERT_TRUE(a.polygons && many->polygons);
  ASSERT_EQ(a.polygons->size(), 1u);
  ASSERT_EQ(many->polygons->size(), 1u);
  const auto& rings_one = a.polygons->front().rings;
  EXPECT_GT(rings_one.size(), 50u);
  EXPECT_EQ(rings_one, many->polygons->front().rings);
}

// A closed box ring, as a shapefile stores it (the first point again last).
LonLatRing box_ring(double west, double east, double south, double north) {
  return {{west, south}, {east, south}, {east, north}, {west, north}, {west, south}};
}

// The land and water of a small world atlas, laid out as atlas shapefiles lay
// theirs out in the longitude-latitude plane: the ocean is one ring round the
// whole globe with a hole for every land shape; a shape crossing the
// antimeridian comes in two pieces cut there, or (land only) stitched across
// it by steps from 180 to -180 and back along it; Antarctica closes along the
// pole, or (`coast_only_antarctica`) is its coast alone, a ring round the
// pole stepping from 170 back to -180, with the ocean derived as the rest of
// the plane. Ocean blue, land green.
std::vector<BasemapFillLayer> world_atlas(bool coast_only_antarctica) {
  const LonLatRing america = box_ring(-110, -90, 10, 45), siberia = box_ring(60, 100, 65, 80),
                   africa = box_ring(10, 50, -30, 10), fiji_west = box_ring(170, 180, -20, -10),
                   fiji_east = box_ring(-180, -170, -20, -10);
  LonLatRing antarctica = box_ring(-180, 180, -90, -70);
  if (coast_only_antarctica) {
    antarctica.clear();
    for (int lon = -180; lon <= 170; lon += 10) antarctica.emplace_back(lon, lon % 20 == 0 ? -70.0 : -68.0);
    antarctica.push_back(antarctica.front());
  }
  const LonLatRing fiji_stitched{{170, -20},  {180, -20}, {-180, -20}, {-170, -20}, {-170, -10},
                                 {-180, -10}, {180, -10}, {170, -10},  {170, -20}};
  BasemapFillLayer ocean{{{box_ring(-180, 180, -90, 90), america, siberia, africa, fiji_west, fiji_east, antarctica}},
                         Rgba{0, 0, 255, 255},
                         BasemapFillKind::ocean};
  BasemapFillLayer land{
      {{america}, {siberia}, {africa}, {fiji_stitched}, {antarctica}}, Rgba{0, 255, 0, 255}, BasemapFillKind::land};
  return {ocean, land};
}

// The frame's land and water fill every map where they belong: rings are cut
// at the projection's seam (180 degrees from the central meridian) and to
// what the map can show before they are projected, so the globe-wide ocean
// ring, a land shape the seam runs through, a shape stitched across the
// antimeridian and Antarctica's polar edge all fill the right side of every
// projection, and nothing is filled across the map where a ring wraps.
TEST(BasemapFrame, FillsLandWhereTheyBelongOnEveryProjection) {
  struct Case {
    const char* name;
    ProjectionTemplate projection;
    GeoBounds box;
    std::vector<std::pair<double, double>> ocean, land;  // (latitude, longitude)
  };
  const Case cases[] = {
      {"Mercator of the Gulf, the seam through the Indian Ocean",
       {5, 0, {0, -89, 0, 0}},
       {-100, -75, 15, 35},
       {{25, -82}, {18, -78}, {33, -77}},
       {{30, -95}, {20, -98}}},
      {"Lambert conformal over North America",
       {3, 0, {33, 45, -96, 0}},
       {-125, -65, 22, 50},
       {{35, -72}, {35, -120}, {25, -80}},
       {{35, -100}, {40, -92}}},
      {"north polar stereographic, the seam through a land shape",
       {4, 0, {60, -100, 0, 0}},
       {-180, 180, 55, 90},
       {{85, -100}, {72, 40}, {72, 120}, {60, -30}},
       {{72, 70}, {72, 79}, {72, 81}, {68, 95}}},
      {"plate carree across the antimeridian",
       {0, 0, {0, 0, 0, 0}},
       {150, -150, -30, 30},
       {{-15, 160}, {-15, -160}, {0, 180}, {-25, 175}},
       {{-15, 175}, {-15, -175}, {-12, 179}, {-12, -179}}},
      {"Robinson of the world, the seam through a land shape",
       {1, 0, {-150, 0, 0, 0}},
       {-180, 180, -80, 80},
       {{0, 0}, {30, -150}, {0, 60}, {-20, 120}},
       {{0, 20}, {0, 29}, {0, 31}, {0, 40}, {30, -100}}},
      {"south polar stereographic over Antarctica",
       {4, 1, {-71, 0, 0, 0}},
       {-180, 180, -90, -55},
       {{-60, 0}, {-60, 120}, {-65, -100}},
       {{-80, 0}, {-80, 179}, {-80, -90}, {-85, 45}}},
  };
  const Rgba blue{0, 0, 255, 255}, green{0, 255, 0, 255};
  for (const bool coast_only : {false, true}) {
    SCOPED_TRACE(coast_only ? "Antarctica as its coast alone" : "Antarctica closed along the pole");
    const std::vector<BasemapFillLayer> atlas = world_atlas(coast_only);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A grid over the box (across the antimeridian when west > east).
      const double east = c.box.east < c.box.west ? c.box.east + 360.0 : c.box.east;
      std::vector<float> lat, lon;
      for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 24; ++i) {
          lat.push_back(static_cast<float>(c.box.south + (c.box.north - c.box.south) * j / 23.0));
          lon.push_back(static_cast<float>(wrap_longitude(c.box.west + (east - c.box.west) * i / 23.0)));
        }
      ProjectedMapOptions options;
      options.projection = c.projection;
      options.bounds_mode = BoundsMode::FrameBounds;
      options.bounds = c.box;
      options.aspect_ratio = 4.0 / 3.0;
      options.keep_aspect = true;
      options.pad_fraction = 0.02;
      options.polygon_pad_fraction = 0.5;
      options.linework_pad_fraction = 0.1;
      options.basemap_detail = 1;
      auto frame = build_projected_basemap_frame(lat, lon, options, {}, atlas);
      ASSERT_TRUE(frame) << frame.error();
      ASSERT_TRUE(frame->polygons);
      ASSERT_EQ(frame->polygons->size(), 2u);
      EXPECT_EQ((*frame->polygons)[0].kind, 0);
      EXPECT_EQ((*frame->polygons)[1].kind, 1);
      // The classic chrome leaves ocean and land their own colours.
      ChromeMetrics chrome;
      chrome.plot_style = PlotStyle::Default;
      constexpr std::uint32_t W = 480, H = 360;
      Canvas canvas = make_canvas(W, H, Rgba{255, 255, 255, 255});
      const auto& d = frame->domain;
      fill_basemap_polygons(canvas, PixelRect{0, 0, W, H}, DataBounds{d.x_min, d.x_max, d.y_min, d.y_max},
                            *frame->polygons, chrome);
      const auto check = [&](const std::vector<std::pair<double, double>>& points, Rgba want, const char* what) {
        for (const auto& [la, lo] : points) {
          const auto [x, y] = project_lat_lon(frame->transform, la, lo);
          const double px = (x - d.x_min) / (d.x_max - d.x_min) * (W - 1);
          const double py = (1.0 - (y - d.y_min) / (d.y_max - d.y_min)) * (H - 1);
          ASSERT_TRUE(px >= 1 && px <= W - 2 && py >= 1 && py <= H - 2) << la << "," << lo << " lies off the map";
          const std::size_t at = (static_cast<std::size_t>(std::lround(py)) * W + std::lround(px)) * 4;
          const Rgba got{canvas.pixels[at], canvas.pixels[at + 1], canvas.pixels[at + 2], canvas.pixels[at + 3]};
          EXPECT_EQ(got, want) << what << " at " << la << "," << lo << " (pixel " << px << "," << py << ")";
        }
      };
      check(c.ocean, blue, "ocean");
      check(c.land, green, "land");
    }
  }
}

// The frame takes its basemap from the asset catalogue by the options'
// detail and style; style 2 draws none.
TEST(BasemapFrame, LayersComeFromTheCatalogue) {
  const std::string dir = std::string(TESSOR_BINARY_DIR) + "/assets/basemap";
  ASSERT_EQ(::setenv("SKARVEL_BASEMAP_DIR", dir.c_str(), 1), 0);
  std::vector<float> lat, lon;
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 30; ++i) {
      lat.push_back(22.0f + 0.5f * static_cast<float>(j));
      lon.push_back(-98.0f + 0.5f * static_cast<float>(i));
    }
  ProjectedMapOptions options;
  options.projection.kind = static_cast<std::uint8_t>(ProjectionKind::Geographic);
  options.basemap_style = 2;
  auto none = build_projected_basemap_frame(lat, lon, options);
  ASSERT_TRUE(none) << none.error();
  for (const auto& l : none->linework) EXPECT_EQ(l.kind, 5);  // at most the graticule
  options.basemap_style = 0;
  options.basemap_detail = 1;
  auto tinted = build_projected_basemap_frame(lat, lon, options);
  ASSERT_TRUE(tinted) << tinted.error();
  std::size_t coast = 0;
  for (const auto& l : tinted->linework) coast += l.kind == 0 ? 1 : 0;
  EXPECT_GT(coast, 0u) << "the Gulf coast lies inside this grid (converted basemap at " << dir << ")";
}

#include <filesystem>

#include "skarvel_render/map/basemap.hpp"

namespace {

using namespace skarvel::render;

// The converted atlas linework has no stroke running round the globe: shapes
// that cross the antimeridian are cut there, so no border or coastline
// segment spans more than 90 degrees of longitude (Antarctica's closing edge
// near the pole aside).
TEST(BasemapFrame, ConvertedLineworkHasNoGlobeSpanningStrokes) {
  const std::filesystem::path dir = std::filesystem::path(TESSOR_BINARY_DIR) / "assets" / "basemap";
  const char* files[] = {"natural_earth_110m/ne_110m_admin_0_boundary_lines_land.shp",
                         "natural_earth_10m/ne_10m_admin_0_boundary_lines_land.shp",
                         "natural_earth_110m/ne_110m_coastline.shp",
                         "natural_earth_110m/ne_110m_admin_0_countries.shp"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    if (!std::filesystem::exists(dir / name)) GTEST_SKIP() << "no converted basemap under " << dir;
    auto lines = load_line_shapes(dir / name);
    ASSERT_TRUE(lines.has_value());
    ASSERT_FALSE(lines->empty());
    std::size_t segments = 0;
    for (const auto& line : *lines) {
      for (std::size_t i = 1; i < line.size(); ++i) {
        ++segments;
        const auto [alon, alat] = line[i - 1];  // (longitude, latitude)
        const auto [blon, blat] = line[i];
        if (alat < -80.0 && blat < -80.0) continue;
        EXPECT_LE(std::abs(alon - blon), 90.0) << alon << "," << alat << " -> " << blon << "," << blat;
      }
    }
    EXPECT_GT(segments, 100u);
  }
}

// The converted atlas fills hold no step round the globe either: a shape
// stitched across the antimeridian (from 180 to -180 and back along it) is
// rebuilt from its unwrapped points and cut there, so neither its land nor
// the ocean around it becomes a sliver running round the globe (the ocean's
// edges along the poles and Antarctica's edges near the pole aside).
TEST(BasemapFrame, ConvertedFillsHaveNoStepsRoundTheGlobe) {
  const std::filesystem::path dir = std::filesystem::path(TESSOR_BINARY_DIR) / "assets" / "basemap";
  const char* files[] = {"natural_earth_10m/ne_10m_land.shp", "natural_earth_10m/ne_10m_ocean.shp",
                         "natural_earth_110m/ne_110m_land.shp", "natural_earth_110m/ne_110m_ocean.shp",
                         "natural_earth_110m/ne_110m_admin_0_countries.shp"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    if (!std::filesystem::exists(dir / name)) GTEST_SKIP() << "no converted basemap under " << dir;
    auto polygons = load_polygon_shapes(dir / name);
    ASSERT_TRUE(polygons.has_value());
    ASSERT_FALSE(polygons->empty());
    for (const auto& polygon : *polygons) {
      for (const auto& ring : polygon) {
        for (std::size_t i = 1; i < ring.size(); ++i) {
          const auto [alon, alat] = ring[i - 1];
          const auto [blon, blat] = ring[i];
          if ((alat < -80.0 && blat < -80.0) || (std::abs(alat) == 90.0 && blat == alat)) continue;
          EXPECT_LE(std::abs(alon - blon), 180.0) << alon << "," << alat << " -> " << blon << "," << blat;
        }
      }
    }
  }
}

}  // namespace
