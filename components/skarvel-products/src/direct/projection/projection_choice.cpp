/*
 * Chooses the map projection for a box and supplies the longitude arithmetic and region tests
 * behind that choice. choose_map_projection weighs, in order, a global box, a variant set in the
 * environment, the straight western case, the grid's own projection and an automatic fit to the
 * box. Projections travel as a kind, a flag and four numbers whose meaning depends on the kind.
 * The functions share no mutable state, but several read environment variables on each call, so
 * equal arguments can give another result once the environment changes.
 */
#include "skarvel/products/projection_choice.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "../../shared_context/env_read.hpp"

namespace skarvel::products {
namespace {

// The order of the four numbers differs by kind: the central meridian is first for Robinson,
// second for polar stereographic and Mercator, and third for Albers and Lambert. Use the named
// builders below instead of filling the numbers by hand.
MapProjection make(render::ProjectionKind kind, std::uint8_t flag, double a, double b, double c, double d) {
  return MapProjection{static_cast<std::uint8_t>(kind), flag, {a, b, c, d}};
}

double clampd(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

MapProjection geographic_projection() { return make(render::ProjectionKind::Geographic, 0, 0, 0, 0, 0); }
MapProjection robinson_projection(double cm) { return make(render::ProjectionKind::Robinson, 0, cm, 0, 0, 0); }
MapProjection albers_projection(double sp1, double sp2, double cm, double origin) {
  return make(render::ProjectionKind::AlbersEqualArea, 0, sp1, sp2, cm, origin);
}
MapProjection lambert_projection(double sp1, double sp2, double cm) {
  return make(render::ProjectionKind::LambertConformal, 0, sp1, sp2, cm, 0);
}
MapProjection polar_stereographic_projection(double true_lat, double cm, bool south) {
  return make(render::ProjectionKind::PolarStereographic, south ? 1 : 0, true_lat, cm, 0, 0);
}
MapProjection mercator_projection(double lat_ts, double cm) {
  return make(render::ProjectionKind::Mercator, 0, lat_ts, cm, 0, 0);
}
// Keeps the template number as a parameter, so two unsupported templates remain distinct in the
// text that frame keys are made from.
MapProjection other_projection(std::uint16_t template_number) {
  return make(render::ProjectionKind::Unsupported, 0, template_number, 0, 0, 0);
}

MapProjection projection_from_grid(const GridProjection& p) {
  struct Visitor {
    MapProjection operator()(const Geographic&) const { return geographic_projection(); }
    MapProjection operator()(const LambertConformal& l) const {
      return lambert_projection(l.standard_parallel_1_deg, l.standard_parallel_2_deg, l.central_meridian_deg);
    }
    MapProjection operator()(const PolarStereographic& s) const {
      return polar_stereographic_projection(s.true_latitude_deg, s.central_meridian_deg,
                                            s.south_pole_on_projection_plane);
    }
    MapProjection operator()(const Mercator& m) const {
      return mercator_projection(m.latitude_of_true_scale_deg, m.central_meridian_deg);
    }
    MapProjection operator()(const OtherProjection& o) const { return other_projection(o.template_number); }
  };
  return std::visit(Visitor{}, p);
}

// An unset projection counts as geographic. Callers rely on this: once the test is false, the
// optional can be dereferenced.
bool is_geographic(const std::optional<GridProjection>& p) noexcept {
  return !p || std::holds_alternative<Geographic>(*p);
}

// The result lies above -180 and up to 180 inclusive: 190 becomes -170, and -180 becomes 180.
double normalize_lon(double x) noexcept {
  if (x > -180.0 && x <= 180.0) return x;  // already normal: fmod would return it unchanged
  double r = std::fmod(x, 360.0);
  if (r > 180.0) return r - 360.0;
  if (r <= -180.0) return r + 360.0;
  return r;
}

double lon_span(const GeoBounds& b) noexcept {
  const double d = std::fabs(b.east - b.west);
  // Must come before normalising: -180 and 180 both normalise to 180 and would give a span of 0
  // instead of 360.
  if (d >= 359.0) return std::min(d, 360.0);
  const double w = normalize_lon(b.west);
  const double e = normalize_lon(b.east);
  // A box across the date line has its east edge moved up one turn: 170 to -170 gives -170 + 360 -
  // 170 = 20.
  return w <= e ? e - w : e + 360.0 - w;
}

// Across the date line the east edge is raised a turn before averaging, so 170 and -170 give 180
// and not 0. A box round the whole circle has no natural middle and gets 0.
double mid_lon(const GeoBounds& b) noexcept {
  if (lon_span(b) >= 359.0) return 0.0;
  const double w = normalize_lon(b.west);
  const double e = normalize_lon(b.east);
  return normalize_lon(((e < w ? e + 360.0 : e) + w) * 0.5);
}

double lat_span(const GeoBounds& b) noexcept { return std::fabs(b.north - b.south); }

bool is_global_box(const GeoBounds& b) noexcept { return lat_span(b) >= 100.0 && lon_span(b) >= 300.0; }

namespace {

struct Region {
  double west_lo, west_hi, east_lo, east_hi, south_min, north_max, lat_lo, lat_hi, lon_lo, lon_hi;
};

bool in_region(const GeoBounds& b, const Region& r) {
  const double w = normalize_lon(b.west);
  const double e = normalize_lon(b.east);
  // Refuses boxes that still cross the date line after normalising, and NaN longitudes as well.
  if (!(w <= e)) return false;
  const double ls = lat_span(b);
  const double lo = lon_span(b);
  return w >= r.west_lo && w <= r.west_hi && e >= r.east_lo && e <= r.east_hi && b.south >= r.south_min &&
         b.north <= r.north_max && ls >= r.lat_lo && ls <= r.lat_hi && lo >= r.lon_lo && lo <= r.lon_hi;
}

// Stands for an open limit in the region tables.
constexpr double kInf = 1e300;

}  // namespace

// Read by position: west from -132, east up to -60, latitudes within 20 to 56, a height of 5 to 38
// degrees and a width of 8 to 75.
bool is_conus_box(const GeoBounds& b) noexcept {
  return in_region(b, Region{-132, kInf, -kInf, -60, 20, 56, 5, 38, 8, 75});
}
bool is_north_america_box(const GeoBounds& b) noexcept {
  return in_region(b, Region{-180, kInf, -kInf, -35, -5, 88, 45, kInf, 80, 155});
}
// Unlike the two regions above, both edges have a range here: west in -130 to -115 and east in
// -123 to -104. A box from -125 to -114 between 32 and 42 north passes.
bool is_straight_west_box(const GeoBounds& b) noexcept {
  return in_region(b, Region{-130, -115, -123, -104, 25, 55, 4, kInf, -kInf, 28});
}

// The default applies just when the variable gives no word. Another word than these four means
// false, even where the default is true.
bool env_flag(const char* name, bool default_value) {
  auto w = detail::env_word(name);
  if (!w) return default_value;
  return *w == "1" || *w == "on" || *w == "yes" || *w == "true";
}

ProjectionVariant projection_variant_from_env() {
  auto w = detail::env_word("SKARVEL_PROJECTION_VARIANT");
  if (!w) return ProjectionVariant::Auto;
  std::string s;
  // Hyphens and underscores are dropped, so "web-mercator" finds "webmercator". Entries in the
  // table must be written without them or they cannot match; an unknown word falls back to Auto.
  for (char c : *w)
    if (c != '-' && c != '_') s.push_back(c);
  struct Word {
    std::string_view text;
    ProjectionVariant v;
  };
  static constexpr Word kWords[] = {
      {"aea", ProjectionVariant::Albers},
      {"albers", ProjectionVariant::Albers},
      {"albersequalarea", ProjectionVariant::Albers},
      {"crop", ProjectionVariant::Geographic},
      {"geographic", ProjectionVariant::Geographic},
      {"rectangular", ProjectionVariant::Geographic},
      {"platecarree", ProjectionVariant::Geographic},
      {"mercator", ProjectionVariant::Mercator},
      {"webmercator", ProjectionVariant::Mercator},
      {"webmap", ProjectionVariant::Mercator},
      {"northup", ProjectionVariant::Mercator},
      {"northupmercator", ProjectionVariant::Mercator},
      {"straight", ProjectionVariant::Mercator},
      {"weststraight", ProjectionVariant::Mercator},
      {"straightwest", ProjectionVariant::Mercator},
      {"westernstraight", ProjectionVariant::Mercator},
      {"raradir", ProjectionVariant::Raradir},
      {"pivotallambert", ProjectionVariant::Raradir},
      {"robinson", ProjectionVariant::Robinson},
      {"atlas", ProjectionVariant::Robinson},
  };
  for (const Word& w2 : kWords)
    if (w2.text == s) return w2.v;
  return ProjectionVariant::Auto;
}

// The variable wins over the box in both directions: it can force this projection on a box
// elsewhere or switch it off in the west.
bool straight_west_projection(const GeoBounds& b) {
  return env_flag("SKARVEL_STRAIGHT_WEST_PROJECTION", is_straight_west_box(b));
}

MapProjection auto_projection_for_box(const GeoBounds& b) {
  const double cm = mid_lon(b);
  if (b.north <= -55.0) return polar_stereographic_projection(-71.0, cm, true);
  if (b.south >= 55.0) return polar_stereographic_projection(71.0, cm, false);
  // Comes before the size test, which would turn many of these wide boxes into plain geographic
  // maps.
  if (is_north_america_box(b)) return lambert_projection(25.0, 60.0, -100.0);
  if (!is_conus_box(b) && (lat_span(b) >= 50.0 || lon_span(b) >= 90.0)) return geographic_projection();
  // The standard parallels sit a sixth of the height inside the box, at least 2 and at most 12
  // degrees: 30 to 48 north gives 3, hence parallels 33 and 45.
  const double d = clampd(lat_span(b) / 6.0, 2.0, 12.0);
  auto fit = [](double v) {
    v = clampd(v, -80.0, 80.0);
    // A parallel within one degree of the equator moves to 10 degrees on its own side, so 0.4
    // becomes 10 and -0.4 becomes -10.
    if (std::fabs(v) < 1.0) v = v < 0.0 ? -10.0 : 10.0;
    return v;
  };
  const double p1 = fit(b.south + d);
  const double p2 = fit(b.north - d);
  // Nearly equal parallels become one, since the two-parallel cone formula divides by a difference
  // that goes to zero. A box from 40 to 44 gives 42 twice.
  return lambert_projection(p1, std::fabs(p2 - p1) < 0.25 ? p1 : p2, cm);
}

MapProjection mercator_for_box(const GeoBounds& b) {
  // The same limits are tested first in auto_projection_for_box, so a box near a pole becomes
  // polar stereographic instead of a badly stretched Mercator.
  if (b.north <= -55.0 || b.south >= 55.0) return auto_projection_for_box(b);
  return mercator_projection(clampd((b.north + b.south) / 2.0, -85.0, 85.0), mid_lon(b));
}

MapProjection projection_for_variant(const GeoBounds& b, ProjectionVariant v) {
  switch (v) {
    case ProjectionVariant::Auto:
      return auto_projection_for_box(b);
    case ProjectionVariant::Albers:
      return albers_projection(29.5, 45.5, -96.0, 23.0);
    case ProjectionVariant::Geographic:
      return geographic_projection();
    case ProjectionVariant::Mercator:
      return mercator_for_box(b);
    case ProjectionVariant::Raradir:
      if (is_conus_box(b)) return lambert_projection(33.0, 45.0, -96.0);
      if (is_north_america_box(b)) return lambert_projection(25.0, 60.0, -100.0);
      return auto_projection_for_box(b);
    case ProjectionVariant::Robinson:
      return robinson_projection(mid_lon(b));
  }
  // Reached just for a value outside the listed variants; it also gives the compiler a return on
  // each path.
  return auto_projection_for_box(b);
}

// The order is the rule: a global box is Robinson even if a variant is set, and a straight western
// box becomes Mercator even on a projected grid.
MapProjection choose_map_projection(const std::optional<GridProjection>& grid, const GeoBounds& b,
                                    ProjectionVariant v) {
  if (is_global_box(b)) return robinson_projection(mid_lon(b));
  if (v != ProjectionVariant::Auto) return projection_for_variant(b, v);
  if (straight_west_projection(b)) return mercator_for_box(b);
  if (!is_geographic(grid)) return projection_from_grid(*grid);
  return auto_projection_for_box(b);
}

// A projected grid gets no reference latitude, nor does a geographic one outside the two regions.
std::optional<double> reference_latitude_for_box(const std::optional<GridProjection>& grid, const GeoBounds& b) {
  if (!is_geographic(grid) || is_global_box(b)) return std::nullopt;
  if (is_conus_box(b)) return 39.0;
  if (is_north_america_box(b)) return 45.0;
  return std::nullopt;
}

// Grows a geographic box along one axis until it matches the map's aspect; other projections and
// global boxes come back unchanged. With 20 by 10 degrees centred on -90 and 35, aspect 3 widens
// it to -105 to -75, while aspect 1 stretches it to 25 to 45 north.
GeoBounds presentation_bounds(const GeoBounds& b, const std::optional<MapProjection>& projection, double aspect) {
  if (!projection || projection->kind != static_cast<std::uint8_t>(render::ProjectionKind::Geographic) ||
      is_global_box(b))
    return b;
  double lo = clampd(std::min(b.south, b.north), -89.5, 89.5);
  double hi = clampd(std::max(b.south, b.north), -89.5, 89.5);
  // A box without height is opened by half a degree each way, 40 becoming 39.5 to 40.5, so that
  // the ratio below has something to work with.
  if (lo >= hi) {
    lo = clampd(lo - 0.5, -89.5, 89.0);
    hi = clampd(hi + 0.5, -89.0, 89.5);
  }
  const double a = std::max(aspect, 1e-6);
  const double w = std::max(lon_span(b), 1e-6);
  const double h = std::max(hi - lo, 1e-6);
  if (a > w / h) {
    const double wide = std::min(a * h, 360.0);
    const double c = mid_lon(b);
    const double west = normalize_lon(c - wide / 2.0);
    double east = c + wide / 2.0;
    // An east edge beyond 180 is left as it is: centre 175 and width 20 give 165 to 185, which
    // keeps east greater than west.
    if (east <= 180.0) east = normalize_lon(east);
    return GeoBounds{west, east, lo, hi};
  }
  const double new_h = w / a;
  const double m = clampd((lo + hi) / 2.0, -89.0, 89.0);
  lo = clampd(m - new_h / 2.0, -89.5, 89.5);
  hi = clampd(m + new_h / 2.0, -89.5, 89.5);
  // When a latitude limit cuts one side, the lost height goes to the other: 40 degrees centred on
  // 80 is first cut to 60 to 89.5, then becomes 49.5 to 89.5.
  if (new_h > hi - lo) {
    if (lo <= -89.5)
      hi = clampd(lo + new_h, -89.5, 89.5);
    else if (hi >= 89.5)
      lo = clampd(hi - new_h, -89.5, 89.5);
  }
  return GeoBounds{b.west, b.east, lo, hi};
}

}  // namespace skarvel::products
