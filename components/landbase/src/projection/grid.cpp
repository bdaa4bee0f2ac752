// GridSpec reading, ModelGrid construction, the double-precision
// conversions and the window walk.
#include "landbase/grid.hpp"

#include <cmath>
#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/num.hpp"
#include "base/result.hpp"

namespace landbase {

namespace {

constexpr double kGridDeg = kDegToRad;
constexpr double G = kRadToDeg;
constexpr double R = kEarthRadius;

// An exponent of exactly 2 is squared by multiplication instead of going through pow; the inverse
// Lambert conversion passes 1 / cone here, which is 2 for a cone of 0.5.
double pow_sq(double v, double p) { return p == 2.0 ? v * v : std::pow(v, p); }

double lambert_cone(double tl1, double tl2) {
  if (std::fabs(tl1 - tl2) > 0.1) {
    return (std::log10(std::cos(tl1 * kGridDeg)) - std::log10(std::cos(tl2 * kGridDeg))) /
           (std::log10(std::tan((45 - std::fabs(tl1) * 0.5) * kGridDeg)) -
            std::log10(std::tan((45 - std::fabs(tl2) * 0.5) * kGridDeg)));
  }
  return std::sin(std::fabs(tl1) * kGridDeg);
}

// Places the cone's apex, the pole, by stepping ref_span cells from the reference point along its
// meridian. The pole is stored in coordinates multiplied by h, so root_to_lat_lon and root_to_grid
// must apply the same factor to x and y.
LambertGrid lambert_setup(const GridSpec& s, double h) {
  LambertGrid g{};
  g.cone = lambert_cone(s.truelat1, s.truelat2);
  // Ratio of half-colatitude tangents, equal to 1 when ref_lat is truelat1. It is raised to the
  // cone to become a ratio of distances from the pole.
  double t = std::tan((90 * h - s.ref_lat) * kGridDeg * 0.5) / std::tan((90 * h - s.truelat1) * kGridDeg * 0.5);
  t = pow_sq(t, g.cone);
  const double deltalon = wrap_lon(s.ref_lon - s.stand_lon);
  g.radius_cells = R / s.dx;
  g.ref_span = std::cos(s.truelat1 * kGridDeg) * g.radius_cells / g.cone * t;
  const double arg = deltalon * g.cone * kGridDeg;
  g.pole_x = s.known_x * h - h * g.ref_span * std::sin(arg);
  g.pole_y = std::cos(arg) * g.ref_span + s.known_y * h;
  return g;
}

// lon_step is radians of longitude per cell, and ref_span the distance in cells from the equator
// to ref_lat.
MercatorGrid mercator_setup(const GridSpec& s) {
  MercatorGrid g{};
  g.lon_step = s.dx / (std::cos(s.truelat1 * kGridDeg) * R);
  // On the equator the span is set to exactly zero, since the tangent of a rounded 45 degrees need
  // not be exactly 1.
  g.ref_span = s.ref_lat == 0.0 ? 0.0 : std::log(std::tan((90 + s.ref_lat) * kGridDeg * 0.5)) / g.lon_step;
  return g;
}

// ref_span is the distance in cells from the pole to the reference point. The 90 degrees in alo
// turn the plane so that stand_lon runs vertically: with ref_lon equal to stand_lon, alo is -90
// degrees and the pole lies straight above or below the reference point, depending on h.
PolarStereoGrid polar_setup(const GridSpec& s, double h) {
  PolarStereoGrid g{};
  g.radius_cells = R / s.dx;
  const double true_scale = std::sin(s.truelat1 * kGridDeg) * h + 1;
  g.ref_span = std::cos(s.ref_lat * kGridDeg) * g.radius_cells * true_scale / (std::sin(s.ref_lat * kGridDeg) * h + 1);
  const double alo = (s.ref_lon - (90 + s.stand_lon)) * kGridDeg;
  g.pole_x = s.known_x - std::cos(alo) * g.ref_span;
  g.pole_y = s.known_y - h * g.ref_span * std::sin(alo);
  return g;
}

// Undoes root_to_grid. It knows nothing of windows, so x and y must already be root coordinates;
// grid_to_lat_lon sees to that.
std::pair<double, double> root_to_lat_lon(const ModelGrid& g, double x, double y) {
  const GridSpec& s = g.spec;
  const double h = g.hemisphere;
  if (const auto* m = std::get_if<MercatorGrid>(&g.projection)) {
    const double lat = 2 * std::atan(std::exp((y + m->ref_span - s.known_y) * m->lon_step)) * G - 90;
    const double lon = wrap_lon((x - s.known_x) * m->lon_step * G + s.ref_lon);
    return {lat, lon};
  }
  if (const auto* p = std::get_if<PolarStereoGrid>(&g.projection)) {
    const double reflon = s.stand_lon + 90;
    const double xx = x - p->pole_x;
    const double yy = (y - p->pole_y) * h;
    const double r2 = yy * yy + xx * xx;
    double lat = 0;
    double lon = 0;
    // At the pole longitude has no meaning and xx / sqrt(r2) would be zero over zero, so the
    // reference meridian is returned.
    if (r2 == 0) {
      lat = h * 90;
      lon = reflon;
    } else {
      const double true_scale = std::sin(s.truelat1 * kGridDeg) * h + 1;
      const double gi = p->radius_cells * true_scale;
      const double gi2 = gi * gi;
      // gi is the distance in cells from the pole to the equator, so r2 = gi2 gives latitude 0 and
      // smaller distances move toward the pole.
      lat = (h * G) * std::asin((gi2 - r2) / (gi2 + r2));
      const double a = std::acos(xx / std::sqrt(r2)) * G;
      // acos yields only 0 to 180 degrees; the sign of yy tells on which side of the reference
      // meridian the point lies.
      lon = yy > 0 ? reflon + a : reflon - a;
    }
    return {lat, wrap_lon(lon)};
  }
  const auto& l = std::get<LambertGrid>(g.projection);
  const double chi1 = (90 - h * s.truelat1) * kGridDeg;
  const double chi2 = (90 - h * s.truelat2) * kGridDeg;
  // x and y take the factor h before the pole is subtracted, matching how lambert_setup stored it.
  const double xx = x * h - l.pole_x;
  const double yy = l.pole_y - y * h;
  const double r2 = yy * yy + xx * xx;
  const double r = std::sqrt(r2) / l.radius_cells;
  double lon = r2 == 0 ? std::fmod(s.stand_lon + 360, 360)
                       : std::fmod(s.stand_lon + std::atan2(h * xx, yy) * G / l.cone + 360, 360);
  // Negative zero compares equal to zero, so this turns -0.0 into 0.0.
  if (lon == 0) lon = 0.0;
  if (lon < 0) lon += 360;
  // With a single true latitude the cone is cos(chi1), so cone / sin(chi1) reduces to 1 /
  // tan(chi1); the second form covers two latitudes.
  double q = chi1 == chi2 ? r / std::tan(chi1) : r * l.cone / std::sin(chi1);
  q = pow_sq(q, 1 / l.cone);
  // At the apex latitude is set to 90 directly, and the next step multiplies by h to give the pole
  // of the right hemisphere.
  double lat = r2 == 0 ? 90.0 : 2 * std::atan(std::tan(0.5 * chi1) * q) * (-G) + 90;
  lat = lat * h;
  // Brings the 0 to 360 value back to the signed range: 250 becomes -110.
  if (lon > 180) lon -= 360;
  return {lat, lon};
}

// Takes root projections only; lat_lon_to_grid subtracts window offsets afterwards. The branches
// must use the same formulas as the setup functions, or the reference latitude and longitude would
// no longer land on known_x, known_y.
std::pair<double, double> root_to_grid(const ModelGrid& g, double lat, double lon) {
  const GridSpec& s = g.spec;
  const double h = g.hemisphere;
  if (const auto* m = std::get_if<MercatorGrid>(&g.projection)) {
    double deltalon = lon - s.ref_lon;
    // Chooses the shorter way round from ref_lon: from 170 to -170 the difference -340 becomes 20.
    if (deltalon < -180) deltalon += 360;
    if (deltalon > 180) deltalon -= 360;
    const double x = s.known_x + deltalon / (m->lon_step * G);
    // The logarithm gives cells from the equator; taking off ref_span puts ref_lat on known_y. At
    // latitude -90 the logarithm has no finite value.
    const double y = s.known_y + std::log(std::tan((lat + 90) * kGridDeg * 0.5)) / m->lon_step - m->ref_span;
    return {x, y};
  }
  if (const auto* p = std::get_if<PolarStereoGrid>(&g.projection)) {
    const double reflon = s.stand_lon + 90;
    const double true_scale = std::sin(s.truelat1 * kGridDeg) * h + 1;
    const double rm = p->radius_cells * std::cos(lat * kGridDeg) * true_scale / (1 + h * std::sin(lat * kGridDeg));
    const double alo = (lon - reflon) * kGridDeg;
    return {p->pole_x + rm * std::cos(alo), p->pole_y + h * rm * std::sin(alo)};
  }
  const auto& l = std::get<LambertGrid>(g.projection);
  // The cone is cut opposite stand_lon, so the difference must be wrapped before it is scaled by
  // the cone.
  const double deltalon = wrap_lon(lon - s.stand_lon);
  double t = std::tan((90 * h - lat) * kGridDeg * 0.5) / std::tan((90 * h - s.truelat1) * kGridDeg * 0.5);
  t = pow_sq(t, l.cone);
  const double rm = std::cos(s.truelat1 * kGridDeg) * l.radius_cells / l.cone * t;
  const double arg = deltalon * l.cone * kGridDeg;
  // The final factor h takes the result out of the signed coordinates in which the pole is stored.
  return {(l.pole_x + h * rm * std::sin(arg)) * h, (l.pole_y - rm * std::cos(arg)) * h};
}

}  // namespace

// Corrects by one turn at most, so the input must lie within -540 to 540 to end up in range. 190
// becomes -170, while 180 and -180 both stay as they are.
double wrap_lon(double v) {
  if (v > 180) v -= 360;
  if (v < -180) v += 360;
  return v;
}

// These spellings belong to the JSON format; renaming one changes which documents can be read.
const json::EnumTable<GridKind>& json_enum(json::Tag<GridKind>) {
  static const json::EnumTable<GridKind> t{
      "GridKind", {{"lambert", GridKind::Lambert}, {"mercator", GridKind::Mercator}, {"polar", GridKind::Polar}}};
  return t;
}

const json::Record<GridSpec>& json_record(json::Tag<GridSpec>) {
  using F = GridSpec;
  static const json::Record<F> r{"GridSpec",
                                 {
                                     json::field("kind", &F::kind),
                                     json::field("ref_lat", &F::ref_lat),
                                     json::field("ref_lon", &F::ref_lon),
                                     json::field("truelat1", &F::truelat1),
                                     json::field("truelat2", &F::truelat2),
                                     json::field("stand_lon", &F::stand_lon),
                                     json::field("dx", &F::dx),
                                     json::field("dy", &F::dy),
                                     json::field("e_we", &F::e_we),
                                     json::field("e_sn", &F::e_sn),
                                     json::field("known_x", &F::known_x),
                                     json::field("known_y", &F::known_y),
                                     json::field("moad_cen_lat", &F::moad_cen_lat),
                                     json::field("moad_cen_lon", &F::moad_cen_lon),
                                 }};
  return r;
}

std::expected<GridSpec, json::Error> parse_grid_spec_json(std::string_view text) {
  return json::from_text<GridSpec>(text);
}

std::string_view grid_record_name(GridKind kind) {
  switch (kind) {
    case GridKind::Lambert:
      return "LambertGrid";
    case GridKind::Mercator:
      return "MercatorGrid";
    case GridKind::Polar:
      return "PolarStereoGrid";
  }
  return "PolarStereoGrid";
}

// Derives the projection constants once, so later conversions need only the grid. The setup
// functions divide by dx alone, which is why dy must match it within one part in 1e9: for dx =
// 3000 that is 3e-6. The result has no window and is therefore a root.
Result<ModelGrid> build_grid_from_spec(const GridSpec& spec) {
  if (std::fabs(spec.dx - spec.dy) > std::fabs(spec.dx) * 1e-9) {
    return invalid(fmt::format("{} requires dx == dy, got {} != {}", grid_record_name(spec.kind),
                               base::num::display_float(spec.dx), base::num::display_float(spec.dy)));
  }
  ModelGrid g;
  g.spec = spec;
  // The sign of truelat1 picks the hemisphere, with zero counted as north.
  g.hemisphere = spec.truelat1 < 0 ? -1.0 : 1.0;
  switch (spec.kind) {
    case GridKind::Lambert:
      g.projection = lambert_setup(spec, g.hemisphere);
      break;
    case GridKind::Mercator:
      g.projection = mercator_setup(spec);
      break;
    case GridKind::Polar:
      g.projection = polar_setup(spec, g.hemisphere);
      break;
  }
  return g;
}

// The corners are the centres of the outermost cells. With e_we = 101 they sit at x = 1 and 100,
// and the centre at 50.5 is halfway between them.
std::array<IdentityProbePoint, 5> grid_identity_probe_points(const ModelGrid& g) {
  const std::int64_t we = g.spec.e_we;
  const std::int64_t sn = g.spec.e_sn;
  const struct {
    const char* key;
    double x;
    double y;
  } points[] = {
      {"sw", 1.0, 1.0},
      {"se", static_cast<double>(we - 1), 1.0},
      {"nw", 1.0, static_cast<double>(sn - 1)},
      {"ne", static_cast<double>(we - 1), static_cast<double>(sn - 1)},
      {"center", static_cast<double>(we) * 0.5, static_cast<double>(sn) * 0.5},
  };
  std::array<IdentityProbePoint, 5> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto [lat, lon] = grid_to_lat_lon(g, points[i].x, points[i].y);
    out[i] = {points[i].key, lat, lon};
  }
  return out;
}

// Window offsets are added on the way up and only the root projects. A point seen through a window
// thus gets the result the root gives for the shifted index, not one recomputed from the window's
// own constants.
std::pair<double, double> grid_to_lat_lon(const ModelGrid& g, double x, double y) {
  const ModelGrid* cur = &g;
  while (cur->window) {
    x += static_cast<double>(cur->window->di);
    y += static_cast<double>(cur->window->dj);
    cur = cur->window->parent.get();
  }
  return root_to_lat_lon(*cur, x, y);
}

// Projects in the root first and subtracts the offsets gathered on the way, the reverse order of
// grid_to_lat_lon.
std::pair<double, double> lat_lon_to_grid(const ModelGrid& g, double lat, double lon) {
  const ModelGrid* cur = &g;
  double sub_i = 0;
  double sub_j = 0;
  while (cur->window) {
    sub_i += static_cast<double>(cur->window->di);
    sub_j += static_cast<double>(cur->window->dj);
    cur = cur->window->parent.get();
  }
  auto [x, y] = root_to_grid(*cur, lat, lon);
  // Windows sit one link below a root, so one subtraction per link.
  return {x - sub_i, y - sub_j};
}

// Builds an independent root grid: the parent supplies the projection parameters and the location
// of the first cell, but no link to it is kept. A windowed parent works too, because
// grid_to_lat_lon resolves its offsets.
Result<ModelGrid> nest_grid(const ModelGrid& parent, std::int64_t i_parent_start, std::int64_t j_parent_start,
                            std::int64_t parent_grid_ratio, std::int64_t e_we, std::int64_t e_sn,
                            std::optional<double> dx, std::optional<double> dy) {
  if (parent_grid_ratio < 1) {
    return invalid(fmt::format("parent_grid_ratio must be >= 1, got {}", parent_grid_ratio));
  }
  const double r = static_cast<double>(parent_grid_ratio);
  // Centre of the nest's first cell in parent coordinates. Parent cell 31 spans 30.5 to 31.5; at
  // ratio 3 its first third is centred at 30.5 + 0.1667 = 30.6667.
  const double x0 = (static_cast<double>(i_parent_start) - 0.5) + 0.5 / r;
  const double y0 = (static_cast<double>(j_parent_start) - 0.5) + 0.5 / r;
  const auto [lat, lon] = grid_to_lat_lon(parent, x0, y0);
  const GridSpec& p = parent.spec;
  GridSpec s = p;
  s.ref_lat = lat;
  s.ref_lon = lon;
  s.dx = dx ? *dx : p.dx / r;
  s.dy = dy ? *dy : p.dy / r;
  s.e_we = e_we;
  s.e_sn = e_sn;
  // The reference latitude and longitude now describe the nest's first cell, so the known point
  // must be (1, 1).
  s.known_x = 1.0;
  s.known_y = 1.0;
  return build_grid_from_spec(s);
}

// Creates a window whose cell (1, 1) is cell (1 + di, 1 + dj) of the source. Offsets are kept
// relative to the root: moving a window with di = 10 by 5 links to the same root with di = 15, so
// chains never grow.
Result<ModelGrid> translate_grid(const ModelGrid& source, std::int64_t di, std::int64_t dj,
                                 std::optional<std::int64_t> e_we, std::optional<std::int64_t> e_sn) {
  const std::int64_t we = e_we ? *e_we : source.spec.e_we;
  const std::int64_t sn = e_sn ? *e_sn : source.spec.e_sn;
  // Extents count cell edges, so 2 is the smallest that leaves one cell.
  if (we < 2 || sn < 2) {
    return invalid(fmt::format("a translated extent needs at least one cell per axis, got e_we={}, e_sn={}", we, sn));
  }
  std::shared_ptr<const ModelGrid> root;
  std::int64_t base_i = 0;
  std::int64_t base_j = 0;
  if (source.window) {
    root = source.window->parent;
    base_i = source.window->di;
    base_j = source.window->dj;
  } else {
    // The window owns a share of this copy, so it stays valid after the caller's source is gone.
    root = std::make_shared<const ModelGrid>(source);
  }
  const auto ti = base::checked_add(base_i, di);
  const auto tj = base::checked_add(base_j, dj);
  if (!ti || !tj) return invalid("translated window offset overflows");
  GridSpec s = root->spec;
  // The known point keeps its place on the ground: known_x = 50 with an offset of 10 becomes 40.
  s.known_x = s.known_x - static_cast<double>(*ti);
  s.known_y = s.known_y - static_cast<double>(*tj);
  s.e_we = we;
  s.e_sn = sn;
  TESSOR_ASSIGN_OR_RETURN(auto g, build_grid_from_spec(s));
  g.window = WindowLink{std::move(root), *ti, *tj};
  return g;
}

Result<void> check_grid_usable(const GridSpec& spec, std::int64_t nx, std::int64_t ny) {
  if (nx <= 0 || ny <= 0) {
    return invalid(fmt::format("grid extents e_we={}, e_sn={} give {} x {} points; every axis needs at least one",
                               spec.e_we, spec.e_sn, nx, ny));
  }
  // The plain product nx * ny is evaluated only after its checked form has succeeded. The factor 8
  // is the size in bytes of one double, so the byte count must fit as well.
  if (!base::checked_mul(nx, ny) || !base::checked_mul(nx * ny, std::int64_t{8})) {
    return invalid(
        fmt::format("grid extents e_we={}, e_sn={} give more points than can be counted", spec.e_we, spec.e_sn));
  }
  // The projection setups divide by dx, so zero, NaN and infinity are refused along with negative
  // spacings.
  if (!std::isfinite(spec.dx) || spec.dx <= 0) {
    return invalid(fmt::format("grid dx {} is not a positive finite spacing", base::num::display_float(spec.dx)));
  }
  return {};
}

}  // namespace landbase
