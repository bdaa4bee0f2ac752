/*
 * Turns a latitude/longitude grid into a projected map frame and cuts basemap linework to it. The
 * grid's points are projected, and their extent, cropped to the bounds, padded and grown to an
 * aspect ratio, becomes the domain; a padded copy of the domain is the clip rectangle for lines. A
 * source line is passed over in chunks where the inverse projection shows it cannot reach the
 * clip, and is otherwise densified, projected and clipped point by point, with a LineState
 * carrying the previous projected point between calls. Whoever feeds points must flush the line at
 * its end, or its last piece is lost. Fills go to project_fill_layers with the same transform and
 * clip.
 */
#include "skarvel_render/map/basemap_frame.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "base/result.hpp"
#include "basemap_frame_common.hpp"
#include "par/pool.hpp"
#include "skarvel_render/request/plot_style.hpp"

namespace skarvel::render {

namespace {

// Densified points from (lon0, lat0) to (lon1, lat1), excluding the start.
template <class F>
void densify(double lon0, double lat0, double lon1, double lat1, double step, F&& f) {
  // No steps can be counted from a non-finite end, so only the end point is handed on; the
  // receiver decides from its projection whether the line breaks there.
  if (!std::isfinite(lon0) || !std::isfinite(lat0) || !std::isfinite(lon1) || !std::isfinite(lat1)) {
    f(lon1, lat1);
    return;
  }
  // The short way round: from 170 to -170 the difference is -340, which becomes 20, so the points
  // cross the antimeridian instead of running back over the whole globe.
  double dlon = wrap_longitude(lon1) - wrap_longitude(lon0);
  if (dlon > 180.0) dlon -= 360.0;
  if (dlon < -180.0) dlon += 360.0;
  const double dlat = lat1 - lat0;
  // The larger of the two differences sets the count: 2 degrees east and 0.5 north at a step of
  // 0.9 give ceil(2.22) = 3 steps. The floor of 1 keeps the end point for two equal points, and
  // the cap of 1e6 bounds the loop for a tiny step.
  const double m = std::max(1.0, std::ceil(std::max(std::abs(dlon), std::abs(dlat)) / step));
  const auto steps = static_cast<std::uint64_t>(std::min(m, 1e6));
  for (std::uint64_t k = 1; k <= steps; ++k) {
    // The end is passed as given, not interpolated, so rounding cannot move a source vertex and
    // the next segment starts from the same place.
    if (k == steps) {
      f(lon1, lat1);
    } else {
      const double s = static_cast<double>(k) / static_cast<double>(steps);
      f(wrap_longitude(lon0 + s * dlon), lat0 + s * dlat);
    }
  }
}

}  // namespace

// Projects every point into m.x and m.y, whatever the bounds, and derives only the frame (x_min to
// y_max) from them. The frame comes from all points, from the points inside the bounds, or from
// the outline of the bounds themselves, depending on the mode; padding comes next and the aspect
// ratio last, so that the ratio holds for the final frame.
std::expected<ProjectedMap, std::string> crop_to_geographic_bounds(std::span<const float> lat,
                                                                   std::span<const float> lon,
                                                                   const ProjectionTransform& t, BoundsMode mode,
                                                                   const GeoBounds& b, double pad_fraction,
                                                                   double aspect_ratio, bool keep_aspect) {
  ProjectedMap m;
  const std::size_t n = std::min(lat.size(), lon.size());
  m.x.resize(n);
  m.y.resize(n);
  // Each thread projects a run of the points and keeps its own extents; the
  // extents are joined after (a minimum and a maximum do not depend on the
  // order they are taken in). A run's extents are kept in locals and stored
  // once: the slots of neighbouring runs share cache lines.
  const std::size_t threads = frame_threads(n);
  std::vector<Extent> fulls(threads), crops(threads);
  par::fan_out(threads, threads, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      Extent full_run, crop_run;
      // Neighbouring runs share their border formula, so they cover each point once: 10 points on
      // 4 threads are cut at 0, 2, 5, 7 and 10. That is why the threads can write m.x and m.y
      // without a lock.
      for (std::size_t i = k * n / threads, end = (k + 1) * n / threads; i < end; ++i) {
        auto [x, y] = project_lat_lon(t, lat[i], lon[i]);
        m.x[i] = x;
        m.y[i] = y;
        full_run.add(x, y);
        if (mode == BoundsMode::None || geo_bounds_contains(b, lat[i], lon[i])) crop_run.add(x, y);
      }
      fulls[k] = full_run;
      crops[k] = crop_run;
    }
  });
  Extent full, crop;
  for (std::size_t k = 0; k < threads; ++k) {
    full.join(fulls[k]);
    crop.join(crops[k]);
  }
  Extent frame;
  if (mode == BoundsMode::None) {
    frame = crop.finite() ? crop : full;
    if (!frame.finite()) return std::unexpected("projected extent produced no finite coordinates");
  } else {
    // Without a grid point inside the bounds this is an error even for FrameBounds, whose frame
    // would not need one.
    if (!crop.finite()) return std::unexpected("requested geographic bounds crop does not intersect the model grid");
    frame = crop;
    if (mode == BoundsMode::FrameBounds) {
      // Taken from the unwrapped bounds, because wrapping loses a full turn: 0 and 360 both wrap
      // to 0, which would look like an arc of no width.
      const bool global = std::abs(b.east - b.west) >= 359.0;
      // For bounds from 170 to -170, w is 170 and e is -170; arc_e becomes 190 and the arc 20.
      // Below, e is raised to 190 too, so that w + k / N * (e - w) walks east across the
      // antimeridian.
      double w = wrap_longitude(b.west), e = wrap_longitude(b.east);
      double arc_e = e < w ? e + 360.0 : e;
      const double arc = global ? std::min(std::abs(b.east - b.west), 360.0) : arc_e - w;
      const int N = arc < 300.0 ? 96 : 180;
      if (global || arc_e - w >= 359.0)
        e = w + 360.0;
      else if (e < w)
        e += 360.0;
      // The projected edges can bulge beyond the projected corners, so all four are sampled: first
      // the south and north edges, then the west and east ones.
      Extent outline;
      for (int k = 0; k <= N; ++k) {
        const double lo = wrap_longitude(w + static_cast<double>(k) / N * (e - w));
        for (double la : {b.south, b.north}) {
          auto [x, y] = project_lat_lon(t, la, lo);
          outline.add(x, y);
        }
      }
      for (int k = 0; k <= N; ++k) {
        const double la = b.south + static_cast<double>(k) / N * (b.north - b.south);
        for (double lo : {b.west, b.east}) {
          auto [x, y] = project_lat_lon(t, la, lo);
          outline.add(x, y);
        }
      }
      // On a very tall or wide box the outermost projected points may lie inside it and not on its
      // edges, for instance when it holds a pole, so a grid of 73 by 181 points over the interior
      // is added.
      if (std::abs(b.north - b.south) >= 120.0 || arc >= 300.0) {
        for (int i = 0; i <= 72; ++i) {
          const double la = b.south + i / 72.0 * (b.north - b.south);
          for (int j = 0; j <= 180; ++j) {
            auto [x, y] = project_lat_lon(t, la, wrap_longitude(w + j / 180.0 * (e - w)));
            outline.add(x, y);
          }
        }
      }
      // If no sample of the outline projects to finite coordinates, the frame stays on the grid
      // points inside the bounds.
      if (outline.finite()) frame = outline;
    }
  }
  // Written so that a negative or NaN fraction gives no padding.
  const double p = pad_fraction > 0.0 ? pad_fraction : 0.0;
  pad(frame.x0, frame.x1, p);
  pad(frame.y0, frame.y1, p);
  // The frame is only ever grown, about its centre, so nothing already in it is lost. With a ratio
  // of 4, a frame of 100 by 50 gains 50 on the left and right to become 200 by 50; one of 300 by
  // 50 gains 12.5 above and below to become 300 by 75.
  if (keep_aspect) {
    const double r = aspect_ratio > 1e-6 ? aspect_ratio : 1e-6;
    const double w = frame.x1 - frame.x0, h = frame.y1 - frame.y0;
    if (w / std::max(h, 1e-12) <= r) {
      const double grow = (r * h - w) / 2.0;
      frame.x0 -= grow;
      frame.x1 += grow;
    } else {
      const double grow = (w / r - h) / 2.0;
      frame.y0 -= grow;
      frame.y1 += grow;
    }
  }
  m.x_min = frame.x0;
  m.x_max = frame.x1;
  m.y_min = frame.y0;
  m.y_max = frame.y1;
  return m;
}

// Ends the current piece. A single point draws nothing and is dropped. The clear is needed in both
// cases: after the move it puts the vector back into a known empty state, ready for the next
// piece.
void flush_projected_line(std::vector<BasemapPolyline>& finished, std::vector<std::pair<double, double>>& line,
                          Rgba color, std::uint32_t width, std::uint8_t kind) {
  if (line.size() >= 2) finished.push_back({std::move(line), color, width, kind});
  line.clear();
}

// Adds one point to a line that is being clipped as it goes. `line` holds the clipped piece under
// construction, while `state` holds the last projected point even when it lay outside the clip,
// since the segment from there may still cross the rectangle. Both must be fresh at the start of
// each source line.
void add_projected_line_point(std::vector<BasemapPolyline>& finished, std::vector<std::pair<double, double>>& line,
                              LineState& state, const ProjectionTransform& t, const ProjectedClipRect& clip,
                              double jump, double lon, double lat, Rgba color, std::uint32_t width, std::uint8_t kind) {
  auto [x, y] = project_lat_lon(t, lat, lon);
  if (!std::isfinite(x) || !std::isfinite(y)) {
    flush_projected_line(finished, line, color, width, kind);
    state.valid = false;
    return;
  }
  // A step longer than `jump` is taken as a tear in the projection, such as the two sides of its
  // seam, and not as a segment to draw. The piece ends, and the new point starts another if it is
  // inside.
  if (state.valid && std::hypot(x - state.x, y - state.y) > jump) {
    flush_projected_line(finished, line, color, width, kind);
    if (inside(clip, x, y)) line.emplace_back(x, y);
    state = {true, x, y};
    return;
  }
  if (state.valid) {
    const double dx = x - state.x, dy = y - state.y;
    // Liang-Barsky clipping: each row is a side of the rectangle as {p, q}, and the segment is
    // inside that side where t * p <= q. With x from 0 to 10, a start at -5 and dx = 20, the first
    // row gives t0 = 5/20 = 0.25 and the second t1 = 15/20 = 0.75, so the kept part runs from x =
    // 0 to x = 10.
    const double terms[4][2] = {{-dx, state.x - clip.x_min},
                                {dx, clip.x_max - state.x},
                                {-dy, state.y - clip.y_min},
                                {dy, clip.y_max - state.y}};
    double t0 = 0.0, t1 = 1.0;
    bool accepted = true;
    for (const auto& term : terms) {
      // The segment runs along this side and never crosses it, and dividing by p would be
      // meaningless; it is wholly out if its start is beyond the side.
      if (std::abs(term[0]) <= 2.220446049250313e-16) {
        if (term[1] < 0.0) accepted = false;
        continue;
      }
      const double r = term[1] / term[0];
      if (term[0] < 0.0)
        t0 = std::max(t0, r);
      else
        t1 = std::min(t1, r);
      if (t0 > t1) accepted = false;
    }
    if (accepted) {
      const std::pair<double, double> entry{state.x + t0 * dx, state.y + t0 * dy};
      const std::pair<double, double> exit{state.x + t1 * dx, state.y + t1 * dy};
      auto far = [](std::pair<double, double> a, std::pair<double, double> b) {
        return std::hypot(a.first - b.first, a.second - b.second) > 1e-6;
      };
      // The entry normally repeats the last point of the piece and is not added again. If it lies
      // elsewhere, joining the two would draw a false stroke, so a new piece starts there.
      if (!line.empty() && far(line.back(), entry)) {
        flush_projected_line(finished, line, color, width, kind);
        line.push_back(entry);
      } else if (line.empty()) {
        line.push_back(entry);
      }
      if (far(line.back(), exit)) line.push_back(exit);
    }
  } else if (inside(clip, x, y)) {
    line.emplace_back(x, y);
  }
  // The exit point on the clip's edge is already in the line, so the piece ends on the edge and
  // not short of it.
  if (!inside(clip, x, y)) flush_projected_line(finished, line, color, width, kind);
  // Kept for a point outside too: the next segment starts from it and may enter the rectangle.
  state = {true, x, y};
}

namespace {

// Source points a line is tested in at once against the reach.
constexpr std::size_t kReachChunk = 32;

// (rho, theta) of a rectangle about an apex at (0, apex_y), for the forms
// x = rho sin(theta), y = apex_y - rho cos(theta): the nearest and farthest
// distance, and the angles when the rectangle lies within one turn of them.
struct PolarSpan {
  double rho_min = 0.0, rho_max = 0.0;
  // Empty when every angle has to be taken as reachable.
  std::optional<std::pair<double, double>> theta;
};

PolarSpan polar_span(const ProjectedClipRect& r, double apex_y) {
  PolarSpan s;
  // The gap between x = 0 and the rectangle, zero when it straddles that line: x from 3 to 8 gives
  // 3, and so does -8 to -3. dy is the same against the apex, so rho_min is 0 only when the
  // rectangle holds or touches the apex.
  const double dx = std::max({r.x_min, -r.x_max, 0.0});
  const double dy = std::max({r.y_min - apex_y, apex_y - r.y_max, 0.0});
  s.rho_min = std::hypot(dx, dy);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double x : {r.x_min, r.x_max}) {
    for (double y : {r.y_min, r.y_max}) {
      // The farthest point of a rectangle is a corner, and so are its extreme angles as long as it
      // neither holds the apex nor crosses the turn; the test below rules out those two cases.
      s.rho_max = std::max(s.rho_max, std::hypot(x, y - apex_y));
      const double a = std::atan2(x, apex_y - y);
      lo = std::min(lo, a);
      hi = std::max(hi, a);
    }
  }
  // Around the apex, or across the ray where the angle turns from pi to
  // -pi, every angle may be reached.
  const bool crosses_turn = r.x_min <= 0.0 && r.x_max >= 0.0 && r.y_max >= apex_y;
  if (s.rho_min > 0.0 && !crosses_turn) s.theta = std::pair{lo, hi};
  return s;
}

// True when circular intervals [a0, a1] and [b0, b1] (degrees) meet.
bool arcs_meet(double a0, double a1, double b0, double b1) {
  if (a1 - a0 >= 360.0 || b1 - b0 >= 360.0) return true;
  // Moves the first interval by whole turns until a0 lies in [b0, b0 + 360). They then meet if a0
  // is not past b1, or if the first interval runs on into the next turn's copy of the second. For
  // [170, 200] and [-180, -170] no shift is needed; 170 is past -170, but 200 - 360 = -160 is not
  // below -180, so they meet.
  const double shift = std::floor((a0 - b0) / 360.0) * 360.0;
  a0 -= shift;
  a1 -= shift;
  return a0 <= b1 || a1 - 360.0 >= b0;
}

// True when every point densified along source points [begin, end), and
// along the segment into `begin`, lies outside the reach.
bool chunk_out_of_reach(const LonLatLine& src, std::size_t begin, std::size_t end, double central_meridian,
                        const GeographicReach& reach) {
  // Starts one point early, so that the segment crossing the border between two chunks is tested
  // with the later one.
  const std::size_t first = begin == 0 ? 0 : begin - 1;
  double lat_lo = std::numeric_limits<double>::infinity(), lat_hi = -lat_lo;
  for (std::size_t i = first; i < end; ++i) {
    const double la = src[i].second;
    // Nothing can be ruled out with a non-finite point, so the chunk goes through the
    // point-by-point path, where such points break the line.
    if (!std::isfinite(la) || !std::isfinite(src[i].first)) return false;
    lat_lo = std::min(lat_lo, la);
    lat_hi = std::max(lat_hi, la);
  }
  // Latitudes are projected clamped to +-89.999.
  lat_lo = std::clamp(lat_lo, -89.999, 89.999);
  lat_hi = std::clamp(lat_hi, -89.999, 89.999);
  if (lat_hi < reach.lat_min || lat_lo > reach.lat_max) return true;
  // The longitudes the densified points take, unwrapped along the line as
  // the densifier steps them (the short way between neighbours).
  // wrap_longitude leaves (-180, 180] as it is.
  const auto wrapped = [](double lon) { return lon > -180.0 && lon <= 180.0 ? lon : wrap_longitude(lon); };
  // `u` may leave the range of -180 to 180: the points 170, -170, -160 give 170, 190, 200, a span
  // of 30 degrees and not 340. arcs_meet takes care of the whole turns.
  double before = wrapped(src[first].first);
  double u = before, u_lo = u, u_hi = u;
  for (std::size_t i = first + 1; i < end; ++i) {
    const double here = wrapped(src[i].first);
    double d = here - before;
    before = here;
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    u += d;
    u_lo = std::min(u_lo, u);
    u_hi = std::max(u_hi, u);
  }
  return !arcs_meet(u_lo - central_meridian, u_hi - central_meridian, reach.dlon_min, reach.dlon_max);
}

}  // namespace

// Inverts the projection over a rectangle to bound the latitudes, and the longitudes relative to
// the central meridian, that can land in it. The result may be larger than the true area but must
// not be smaller, since callers discard what lies outside. An empty result means no limit: it is
// returned for an unusable rectangle or transform, for projections not handled here, and when the
// limits would span the globe.
std::optional<GeographicReach> geographic_reach(const ProjectionTransform& t, const ProjectedClipRect& rect) {
  ProjectedClipRect r = rect;
  if (!std::isfinite(r.x_min) || !std::isfinite(r.x_max) || !std::isfinite(r.y_min) || !std::isfinite(r.y_max) ||
      r.x_min > r.x_max || r.y_min > r.y_max) {
    return std::nullopt;
  }
  // A margin for rounding, in the rectangle and in degrees.
  pad(r.x_min, r.x_max, 0.02);
  pad(r.y_min, r.y_max, 0.02);
  constexpr double kMarginDeg = 0.25, kDegPerRad = 180.0 / std::numbers::pi;
  constexpr double R = kEarthRadiusM;
  GeographicReach g;
  switch (t.kind) {
    case ProjectionKind::Geographic:
      g = {r.y_min, r.y_max, r.x_min, r.x_max};
      break;
    case ProjectionKind::Mercator: {
      // The negated comparison also turns away NaN, which a plain `<= 0` would let through; the
      // conic and polar cases do the same.
      if (!(R * t.k > 0.0)) return std::nullopt;
      g = {mercator_latitude_deg(t, r.y_min), mercator_latitude_deg(t, r.y_max), mercator_dlon_deg(t, r.x_min),
           mercator_dlon_deg(t, r.x_max)};
      break;
    }
    case ProjectionKind::LambertConformal: {
      // rho = F R / tan(pi/4 + phi/2)^n falls as the latitude rises.
      if (!(t.n > 0.0) || !(t.c_or_f > 0.0) || !std::isfinite(t.rho0)) return std::nullopt;
      // Distance from the apex falls towards the pole, so the farthest corner gives the lowest
      // latitude and the nearest point the highest. A rho_min of 0 means the pole itself is in the
      // rectangle, hence 90.
      const PolarSpan s = polar_span(r, t.rho0);
      g.lat_min = lambert_latitude_deg(t, s.rho_max);
      g.lat_max = s.rho_min > 0.0 ? lambert_latitude_deg(t, s.rho_min) : 90.0;
      // Without angles the longitudes of `g` stay at their defaults.
      if (s.theta) {
        g.dlon_min = conic_dlon_deg(t, s.theta->first);
        g.dlon_max = conic_dlon_deg(t, s.theta->second);
      }
      break;
    }
    case ProjectionKind::PolarStereographic: {
      // North: rho = 2 R k tan(pi/4 - phi/2) about the origin.
      if (t.south || !(t.k > 0.0)) return std::nullopt;
      const PolarSpan s = polar_span(r, 0.0);
      const auto lat_of = [&](double rho) {
        return (std::numbers::pi / 2.0 - 2.0 * std::atan(rho / (2.0 * R * t.k))) * kDegPerRad;
      };
      g.lat_min = lat_of(s.rho_max);
      g.lat_max = lat_of(s.rho_min);
      if (s.theta) {
        g.dlon_min = s.theta->first * kDegPerRad;
        g.dlon_max = s.theta->second * kDegPerRad;
      }
      break;
    }
    default:
      return std::nullopt;
  }
  g.lat_min -= kMarginDeg;
  g.lat_max += kMarginDeg;
  g.dlon_min -= kMarginDeg;
  g.dlon_max += kMarginDeg;
  // Tested after the margins, so a limit that overflowed or came out reversed yields no limit
  // instead of one that would discard everything.
  if (!std::isfinite(g.lat_min) || !std::isfinite(g.lat_max) || !std::isfinite(g.dlon_min) ||
      !std::isfinite(g.dlon_max) || g.lat_min > g.lat_max || g.dlon_min > g.dlon_max) {
    return std::nullopt;
  }
  g.dlon_min = std::max(g.dlon_min, -180.0);
  g.dlon_max = std::min(g.dlon_max, 180.0);
  // Limits that cover the whole globe could rule nothing out, so callers are spared the test.
  if (g.lat_min <= -90.0 && g.lat_max >= 90.0 && g.dlon_min <= -180.0 && g.dlon_max >= 180.0) return std::nullopt;
  return g;
}

// Feeds one source line through densify and add_projected_line_point, in chunks of kReachChunk
// points so that a long line with a small part near the map costs little elsewhere. Finished
// pieces are appended to `finished`; `line` and `st` live across chunks, so a chunk border does
// not split a piece.
void project_basemap_line(std::vector<BasemapPolyline>& finished, const LonLatLine& src, const ProjectionTransform& t,
                          const ProjectedClipRect& clip, double jump, double step,
                          const std::optional<GeographicReach>& reach, Rgba color, std::uint32_t width,
                          std::uint8_t kind) {
  std::vector<std::pair<double, double>> line;
  LineState st;
  const auto add = [&](double lo, double la) {
    add_projected_line_point(finished, line, st, t, clip, jump, lo, la, color, width, kind);
  };
  for (std::size_t begin = 0; begin < src.size();) {
    const std::size_t end = std::min(begin + kReachChunk, src.size());
    if (reach && chunk_out_of_reach(src, begin, end, t.central_meridian, *reach)) {
      // Each of these points would end the line and add nothing, and no
      // segment from the last of them can reach the clip: the next point
      // starts afresh.
      flush_projected_line(finished, line, color, width, kind);
      // Without this reset the next chunk's first point would be joined to the last point
      // projected before the skipped stretch.
      st = {};
      begin = end;
      continue;
    }
    for (std::size_t i = begin; i < end; ++i) {
      // Only the very first point is added alone. Each later one comes with the segment from its
      // predecessor, which may belong to the chunk before, even a skipped one.
      if (i == 0)
        add(src[0].first, src[0].second);
      else
        densify(src[i - 1].first, src[i - 1].second, src[i].first, src[i].second, step, add);
    }
    begin = end;
  }
  flush_projected_line(finished, line, color, width, kind);
}

namespace {

// Every line of the layers in order, as project_basemap_line gives them. The
// lines are cut into runs of about equal points, several a thread, which the
// threads take in turn: a line out of the domain's reach costs far less than
// one inside, and the lines inside (a country's counties) come together.
// Each run's linework is kept apart and the runs are joined in order, so the
// linework is the same on any number of threads.
void project_line_layers(std::vector<BasemapPolyline>& finished, const std::vector<BasemapLineLayer>& layers,
                         const ProjectionTransform& t, const ProjectedClipRect& clip, double jump, double step,
                         const std::optional<GeographicReach>& reach) {
  // Points into `layers`, which must stay unchanged until the threads are done.
  struct Source {
    const LonLatLine* line;
    const BasemapLineLayer* layer;
  };
  std::vector<Source> sources;
  std::size_t points = 0;
  for (const auto& layer : layers) {
    for (const auto& src : layer.lines) {
      sources.push_back({&src, &layer});
      points += src.size();
    }
  }
  const std::size_t threads = frame_threads(points);
  std::vector<std::size_t> weights;
  weights.reserve(sources.size());
  for (const Source& s : sources) weights.push_back(s.line->size());
  const std::size_t run_count = threads == 1 ? 1 : threads * kRunsPerThread;
  const std::vector<std::size_t> runs = par::weighted_runs(weights, run_count);
  std::vector<std::vector<BasemapPolyline>> parts(run_count);
  std::atomic<std::size_t> next_run{0};
  par::fan_out(threads, threads, [&](std::size_t, std::size_t) {
    // Relaxed order is enough because the counter only hands out distinct run numbers: a run's
    // slot in `parts` is written by the one thread that drew its number, and read after fan_out.
    for (std::size_t k; (k = next_run.fetch_add(1, std::memory_order_relaxed)) < run_count;) {
      for (std::size_t i = runs[k]; i < runs[k + 1]; ++i) {
        const BasemapLineLayer& layer = *sources[i].layer;
        project_basemap_line(parts[k], *sources[i].line, t, clip, jump, step, reach, layer.color, layer.width,
                             static_cast<std::uint8_t>(layer.kind));
      }
    }
  });
  for (auto& part : parts) {
    finished.insert(finished.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
}

}  // namespace

// Checks the arrays, builds the transform, then crops, and stops at the first error. `transform`
// may be null, and it is written only on success.
std::expected<ProjectedMap, std::string> projected_map_with_bounds_crop(std::span<const float> lat,
                                                                        std::span<const float> lon,
                                                                        const ProjectedMapOptions& o,
                                                                        ProjectionTransform* transform) {
  TESSOR_TRY(check_lat_lon_arrays(lat, lon));
  TESSOR_ASSIGN_OR_RETURN(auto t, build_projected_map(lat, lon, o));
  TESSOR_ASSIGN_OR_RETURN(auto domain, crop_to_geographic_bounds(lat, lon, t, o.bounds_mode, o.bounds, o.pad_fraction,
                                                                 o.aspect_ratio, o.keep_aspect));
  if (transform) *transform = t;
  return domain;
}

std::expected<ProjectedBasemapFrame, std::string> build_projected_basemap_frame(
    std::span<const float> lat, std::span<const float> lon, const ProjectedMapOptions& o,
    const std::vector<BasemapLineLayer>& line_layers, const std::vector<BasemapFillLayer>& fill_layers) {
  // The explicit return type makes the lambda hand back a reference; without it the layers would
  // be copied on return.
  return build_projected_basemap_frame_on_demand(
      lat, lon, o, [&]() -> const std::vector<BasemapLineLayer>& { return line_layers; }, fill_layers);
}

// `line_layers` is called at most once, and only after the projection has succeeded and the style
// asks for a basemap, so a costly source is not touched for a failed or bare frame.
std::expected<ProjectedBasemapFrame, std::string> build_projected_basemap_frame_on_demand(
    std::span<const float> lat, std::span<const float> lon, const ProjectedMapOptions& o,
    const LineLayersSource& line_layers, const std::vector<BasemapFillLayer>& fill_layers) {
  ProjectionTransform t;
  TESSOR_ASSIGN_OR_RETURN(auto domain, projected_map_with_bounds_crop(lat, lon, o, &t));
  ProjectedBasemapFrame frame;
  frame.domain = std::move(domain);
  frame.transform = t;
  if (o.basemap_style == 2) return frame;

  const auto& d = frame.domain;
  ProjectedClipRect clip{d.x_min, d.x_max, d.y_min, d.y_max};
  const double lp = o.linework_pad_fraction > 0.0 ? o.linework_pad_fraction : 0.0;
  pad(clip.x_min, clip.x_max, lp);
  pad(clip.y_min, clip.y_max, lp);
  // Scales with the map, as projected units may be metres or degrees: a clip of 4,000,000 by
  // 3,000,000 gives 1,200,000. The lower limit of 0.3 keeps a very small clip from tearing
  // ordinary segments apart.
  const double jump = std::max(0.3 * std::max(clip.x_max - clip.x_min, clip.y_max - clip.y_min), 0.3);

  if ((o.basemap_detail == 1 || o.basemap_detail == 2) && basemap_graticule_enabled()) {
    const bool standard = o.basemap_detail == 1;
    const Rgba color{42, 52, 66, static_cast<std::uint8_t>(standard ? 24 : 30)};
    const std::vector<double> parallels =
        standard ? std::vector<double>{-60, -40, -20, 0, 20, 40, 60, 80} : std::vector<double>{-60, -30, 0, 30, 60};
    const double meridian_step = standard ? 20.0 : 30.0, sample = standard ? 1.0 : 2.0;
    std::vector<std::pair<double, double>> line;
    // Each parallel gets a new LineState and a flush at its end, so it is not joined to the next.
    // The samples are whole degrees, which add up exactly, so the loop does reach 180.
    for (double la : parallels) {
      LineState st;
      for (double lo = -180.0; lo <= 180.0; lo += sample) {
        add_projected_line_point(frame.linework, line, st, t, clip, jump, lo, la, color, 1, 5);
      }
      flush_projected_line(frame.linework, line, color, 1, 5);
    }
    for (double lo = -180.0; lo <= 180.0; lo += meridian_step) {
      LineState st;
      // Meridians stop at 80 degrees north and south, short of the poles where they would
      // converge.
      for (double la = -80.0; la <= 80.0; la += sample) {
        add_projected_line_point(frame.linework, line, st, t, clip, jump, lo, la, color, 1, 5);
      }
      flush_projected_line(frame.linework, line, color, 1, 5);
    }
  }

  // The steps are in degrees and grow as the detail gets coarser; fewer points are projected at
  // the price of straighter curves.
  const double line_step = o.basemap_detail == 0 ? 0.65 : (o.basemap_detail == 1 ? 0.9 : 1.25);
  // A point can only add to the linework within a jump of the clip.
  const auto reach = geographic_reach(t, {clip.x_min - jump, clip.x_max + jump, clip.y_min - jump, clip.y_max + jump});
  project_line_layers(frame.linework, line_layers(), t, clip, jump, line_step, reach);

  const double poly_step = o.basemap_detail == 0 ? 1.0 : (o.basemap_detail == 1 ? 1.5 : 2.0);
  // Starts from the domain, not from the linework's clip, so the two pad fractions act
  // independently.
  ProjectedClipRect cull{d.x_min, d.x_max, d.y_min, d.y_max};
  const double pp = o.polygon_pad_fraction > 0.0 ? o.polygon_pad_fraction : 0.0;
  pad(cull.x_min, cull.x_max, pp);
  pad(cull.y_min, cull.y_max, pp);
  // The fills are drawn inside the map only: they are cut to what can reach
  // the linework's clip rectangle, which holds it.
  frame.polygons = project_fill_layers(fill_layers, t, clip, cull, poly_step);
  return frame;
}

std::expected<ProjectedBasemapFrame, std::string> build_projected_basemap_frame(std::span<const float> lat,
                                                                                std::span<const float> lon,
                                                                                const ProjectedMapOptions& options) {
  // No layers are fetched at these styles; empty ones are passed on.
  if (options.basemap_style >= 2) return build_projected_basemap_frame(lat, lon, options, {}, {});
  const bool plain = options.basemap_style == 1;
  // Values other than 1 that are below 2, negative ones included, mean full detail.
  const auto detail = options.basemap_detail == 1   ? BasemapDetail::standard
                      : options.basemap_detail >= 2 ? BasemapDetail::coarse
                                                    : BasemapDetail::full;
  return build_projected_basemap_frame(lat, lon, options, basemap_line_layers(plain, detail),
                                       basemap_fill_layers(plain, detail));
}

}  // namespace skarvel::render
