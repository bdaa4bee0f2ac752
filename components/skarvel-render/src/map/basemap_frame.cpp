#include "skarvel_render/map/basemap_frame.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "base/result.hpp"
#include "par/pool.hpp"
#include "skarvel_render/request/plot_style.hpp"

namespace skarvel::render {

namespace {

struct Extent {
  double x0 = std::numeric_limits<double>::infinity();
  double x1 = -std::numeric_limits<double>::infinity();
  double y0 = std::numeric_limits<double>::infinity();
  double y1 = -std::numeric_limits<double>::infinity();
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  void join(const Extent& o) {
    x0 = std::min(x0, o.x0);
    x1 = std::max(x1, o.x1);
    y0 = std::min(y0, o.y0);
    y1 = std::max(y1, o.y1);
  }
  bool finite() const { return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1); }
};

void pad(double& a, double& b, double p) {
  const double d = p * (b - a) / 2.0;
  a -= d;
  b += d;
}

bool inside(const ProjectedClipRect& c, double x, double y) {
  return x >= c.x_min && x <= c.x_max && y >= c.y_min && y <= c.y_max;
}

// Densified points from (lon0, lat0) to (lon1, lat1), excluding the start.
template <class F>
void densify(double lon0, double lat0, double lon1, double lat1, double step, F&& f) {
  if (!std::isfinite(lon0) || !std::isfinite(lat0) || !std::isfinite(lon1) || !std::isfinite(lat1)) {
    f(lon1, lat1);
    return;
  }
  double dlon = wrap_longitude(lon1) - wrap_longitude(lon0);
  if (dlon > 180.0) dlon -= 360.0;
  if (dlon < -180.0) dlon += 360.0;
  const double dlat = lat1 - lat0;
  const double m = std::max(1.0, std::ceil(std::max(std::abs(dlon), std::abs(dlat)) / step));
  const auto steps = static_cast<std::uint64_t>(std::min(m, 1e6));
  for (std::uint64_t k = 1; k <= steps; ++k) {
    if (k == steps) {
      f(lon1, lat1);
    } else {
      const double s = static_cast<double>(k) / static_cast<double>(steps);
      f(wrap_longitude(lon0 + s * dlon), lat0 + s * dlat);
    }
  }
}

// Threads for one frame's projections: a frame is built once for many maps
// while the maps wait for it, so its work is spread over the free cores.
constexpr std::size_t kFrameThreads = 8;
// Fewer points than this are not worth a thread.
constexpr std::size_t kPointsPerThread = 16384;
// Runs of lines a thread takes in turn, for the threads to even out.
constexpr std::size_t kRunsPerThread = 8;

std::size_t frame_threads(std::size_t points) { return par::threads_for(points, kPointsPerThread, kFrameThreads); }

}  // namespace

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
    if (!crop.finite()) return std::unexpected("requested geographic bounds crop does not intersect the model grid");
    frame = crop;
    if (mode == BoundsMode::FrameBounds) {
      const bool global = std::abs(b.east - b.west) >= 359.0;
      double w = wrap_longitude(b.west), e = wrap_longitude(b.east);
      double arc_e = e < w ? e + 360.0 : e;
      const double arc = global ? std::min(std::abs(b.east - b.west), 360.0) : arc_e - w;
      const int N = arc < 300.0 ? 96 : 180;
      if (global || arc_e - w >= 359.0)
        e = w + 360.0;
      else if (e < w)
        e += 360.0;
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
      if (std::abs(b.north - b.south) >= 120.0 || arc >= 300.0) {
        for (int i = 0; i <= 72; ++i) {
          const double la = b.south + i / 72.0 * (b.north - b.south);
          for (int j = 0; j <= 180; ++j) {
            auto [x, y] = project_lat_lon(t, la, wrap_longitude(w + j / 180.0 * (e - w)));
            outline.add(x, y);
          }
        }
      }
      if (outline.finite()) frame = outline;
    }
  }
  const double p = pad_fraction > 0.0 ? pad_fraction : 0.0;
  pad(frame.x0, frame.x1, p);
  pad(frame.y0, frame.y1, p);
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

void flush_projected_line(std::vector<BasemapPolyline>& finished, std::vector<std::pair<double, double>>& line,
                          Rgba color, std::uint32_t width, std::uint8_t kind) {
  if (line.size() >= 2) finished.push_back({std::move(line), color, width, kind});
  line.clear();
}

void add_projected_line_point(std::vector<BasemapPolyline>& finished, std::vector<std::pair<double, double>>& line,
                              LineState& state, const ProjectionTransform& t, const ProjectedClipRect& clip,
                              double jump, double lon, double lat, Rgba color, std::uint32_t width, std::uint8_t kind) {
  auto [x, y] = project_lat_lon(t, lat, lon);
  if (!std::isfinite(x) || !std::isfinite(y)) {
    flush_projected_line(finished, line, color, width, kind);
    state.valid = false;
    return;
  }
  if (state.valid && std::hypot(x - state.x, y - state.y) > jump) {
    flush_projected_line(finished, line, color, width, kind);
    if (inside(clip, x, y)) line.emplace_back(x, y);
    state = {true, x, y};
    return;
  }
  if (state.valid) {
    const double dx = x - state.x, dy = y - state.y;
    const double terms[4][2] = {{-dx, state.x - clip.x_min},
                                {dx, clip.x_max - state.x},
                                {-dy, state.y - clip.y_min},
                                {dy, clip.y_max - state.y}};
    double t0 = 0.0, t1 = 1.0;
    bool accepted = true;
    for (const auto& term : terms) {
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
  if (!inside(clip, x, y)) flush_projected_line(finished, line, color, width, kind);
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
  std::optional<std::pair<double, double>> theta;
};

PolarSpan polar_span(const ProjectedClipRect& r, double apex_y) {
  PolarSpan s;
  const double dx = std::max({r.x_min, -r.x_max, 0.0});
  const double dy = std::max({r.y_min - apex_y, apex_y - r.y_max, 0.0});
  s.rho_min = std::hypot(dx, dy);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double x : {r.x_min, r.x_max}) {
    for (double y : {r.y_min, r.y_max}) {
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
  const double shift = std::floor((a0 - b0) / 360.0) * 360.0;
  a0 -= shift;
  a1 -= shift;
  return a0 <= b1 || a1 - 360.0 >= b0;
}

// True when every point densified along source points [begin, end), and
// along the segment into `begin`, lies outside the reach.
bool chunk_out_of_reach(const LonLatLine& src, std::size_t begin, std::size_t end, double central_meridian,
                        const GeographicReach& reach) {
  const std::size_t first = begin == 0 ? 0 : begin - 1;
  double lat_lo = std::numeric_limits<double>::infinity(), lat_hi = -lat_lo;
  for (std::size_t i = first; i < end; ++i) {
    const double la = src[i].second;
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
      const double s = R * t.k;
      if (!(s > 0.0)) return std::nullopt;
      const auto lat_of = [&](double y) {
        return (2.0 * std::atan(std::exp(y / s)) - std::numbers::pi / 2.0) * kDegPerRad;
      };
      g = {lat_of(r.y_min), lat_of(r.y_max), r.x_min / s * kDegPerRad, r.x_max / s * kDegPerRad};
      break;
    }
    case ProjectionKind::LambertConformal: {
      // rho = F R / tan(pi/4 + phi/2)^n falls as the latitude rises.
      if (!(t.n > 0.0) || !(t.c_or_f > 0.0) || !std::isfinite(t.rho0)) return std::nullopt;
      const PolarSpan s = polar_span(r, t.rho0);
      const auto lat_of = [&](double rho) {
        return (2.0 * std::atan(std::pow(t.c_or_f * R / rho, 1.0 / t.n)) - std::numbers::pi / 2.0) * kDegPerRad;
      };
      g.lat_min = lat_of(s.rho_max);
      g.lat_max = s.rho_min > 0.0 ? lat_of(s.rho_min) : 90.0;
      if (s.theta) {
        g.dlon_min = s.theta->first / t.n * kDegPerRad;
        g.dlon_max = s.theta->second / t.n * kDegPerRad;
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
  if (!std::isfinite(g.lat_min) || !std::isfinite(g.lat_max) || !std::isfinite(g.dlon_min) ||
      !std::isfinite(g.dlon_max) || g.lat_min > g.lat_max || g.dlon_min > g.dlon_max) {
    return std::nullopt;
  }
  g.dlon_min = std::max(g.dlon_min, -180.0);
  g.dlon_max = std::min(g.dlon_max, 180.0);
  if (g.lat_min <= -90.0 && g.lat_max >= 90.0 && g.dlon_min <= -180.0 && g.dlon_max >= 180.0) return std::nullopt;
  return g;
}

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
      st = {};
      begin = end;
      continue;
    }
    for (std::size_t i = begin; i < end; ++i) {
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

// A ring as (longitude east of the central meridian, latitude), the
// longitudes as drawn in the source, not wrapped.
using OffsetRing = std::vector<std::pair<double, double>>;

// The latitudes and the longitudes east of the central meridian that the
// land and water rings are cut to.
struct FillWindow {
  double lat_min = -90.0, lat_max = 90.0;
  double dlon_min = -180.0, dlon_max = 180.0;
};

// The part of `in` on the kept side of one axis line (x = at for axis 0,
// y = at for axis 1; kept: at or above it, else at or below it), by the
// Sutherland-Hodgman rule: the parity of every kept point is unchanged, and
// where the ring leaves and re-enters, the cut runs along the line. Crossings
// lie exactly on the line and are taken from the lower end of their segment,
// so that a segment gives the same crossing in either direction.
void clip_ring_side(const OffsetRing& in, OffsetRing& out, int axis, double at, bool keep_above) {
  out.clear();
  if (in.empty()) return;
  const auto coord = [axis](const std::pair<double, double>& p) { return axis == 0 ? p.first : p.second; };
  const auto kept = [&](const std::pair<double, double>& p) { return keep_above ? coord(p) >= at : coord(p) <= at; };
  const auto cross = [&](std::pair<double, double> a, std::pair<double, double> b) {
    if (coord(a) > coord(b)) std::swap(a, b);
    const double f = (at - coord(a)) / (coord(b) - coord(a));
    if (axis == 0) return std::pair{at, a.second + f * (b.second - a.second)};
    return std::pair{a.first + f * (b.first - a.first), at};
  };
  const std::pair<double, double>* prev = &in.back();
  bool prev_kept = kept(*prev);
  for (const auto& cur : in) {
    const bool cur_kept = kept(cur);
    if (cur_kept != prev_kept) out.push_back(cross(*prev, cur));
    if (cur_kept) out.push_back(cur);
    prev = &cur;
    prev_kept = cur_kept;
  }
}

// Repeated neighbours dropped, the last point too when it repeats the first.
void drop_repeats(OffsetRing& ring) {
  const auto last = std::unique(ring.begin(), ring.end());
  ring.erase(last, ring.end());
  while (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
}

// The points along (a, b) after a, b last. Along a meridian or a parallel the
// steps fall on whole multiples of `step`, so that two rings running along
// one stretch of a cut get the same points there; any other segment is cut
// into equal steps no longer than `step`.
template <class F>
void densify_offset(std::pair<double, double> a, std::pair<double, double> b, double step, F&& f) {
  constexpr double kMaxSteps = 1e6;
  const double dx = b.first - a.first, dy = b.second - a.second;
  if (dx == 0.0 || dy == 0.0) {
    const bool along_x = dy == 0.0;
    const double ua = along_x ? a.first : a.second, ub = along_x ? b.first : b.second;
    const double lo = std::min(ua, ub), hi = std::max(ua, ub);
    const double first = std::floor(lo / step) + 1.0, last = std::ceil(hi / step) - 1.0;
    if (last >= first && last - first < kMaxSteps) {
      const auto at = [&](double u) { along_x ? f(u, a.second) : f(a.first, u); };
      if (ua < ub) {
        for (double k = first; k <= last; k += 1.0) at(k * step);
      } else {
        for (double k = last; k >= first; k -= 1.0) at(k * step);
      }
    }
    f(b.first, b.second);
    return;
  }
  const double m = std::min(kMaxSteps, std::max(1.0, std::ceil(std::max(std::abs(dx), std::abs(dy)) / step)));
  const auto steps = static_cast<std::uint64_t>(m);
  for (std::uint64_t k = 1; k < steps; ++k) {
    const double s = static_cast<double>(k) / static_cast<double>(steps);
    f(a.first + s * dx, a.second + s * dy);
  }
  f(b.first, b.second);
}

// The scratch rings of one thread.
struct FillScratch {
  OffsetRing ring, a, b;
};

// One source ring cut at the projection's seam and to the window, densified
// and projected: a ring whose longitudes run past the seam (east of the
// central meridian by more than 180 degrees, or west by more) is cut there
// and its far part taken a turn round the globe, to the other side of the
// map. Pieces whose projected box misses the cull box are dropped.
void project_fill_ring(const LonLatRing& src, const ProjectionTransform& t, const FillWindow& w,
                       const ProjectedClipRect& cull, double step, FillScratch& s,
                       std::vector<std::vector<std::pair<double, double>>>& out) {
  // A step between longitude 180 and -180 away from the poles stays on that
  // meridian: the ring goes on past it without turning round the globe (a
  // source that stitches a shape across the antimeridian writes such steps,
  // in pairs that cancel). Along a pole the step is the pole's edge and is
  // taken as drawn, and so is every step of a ring whose seam steps do not
  // cancel.
  const auto seam_step = [](const LonLat& a, const LonLat& b) {
    return std::abs(a.first) == 180.0 && b.first == -a.first && std::abs(a.second) < 90.0 && std::abs(b.second) < 90.0;
  };
  // Most rings lie wholly outside the window: they are passed over on their
  // latitudes, or (without a seam step, which may move a part of the ring a
  // turn) on their longitudes, before anything is copied.
  // A ring whose longitudes, each step taken the short way, run a whole
  // turn round the globe without it touching a pole circles that pole: an
  // atlas may store Antarctica as its coast alone. Taken as drawn, the ring
  // would leave the polar cap out of the shape; it is closed through the pole
  // on the side of its mean latitude instead.
  std::optional<double> pole;
  {
    double lat_lo = std::numeric_limits<double>::infinity(), lat_hi = -lat_lo, lon_lo = lat_lo, lon_hi = -lat_lo;
    double turn = 0.0, lat_sum = 0.0;
    bool steps = false, touches_pole = false;
    const LonLat* first = nullptr;
    const LonLat* prev = nullptr;
    for (const LonLat& p : src) {
      if (!std::isfinite(p.first) || !std::isfinite(p.second)) continue;
      lat_lo = std::min(lat_lo, p.second);
      lat_hi = std::max(lat_hi, p.second);
      lon_lo = std::min(lon_lo, p.first);
      lon_hi = std::max(lon_hi, p.first);
      steps = steps || (prev != nullptr && seam_step(*prev, p));
      touches_pole = touches_pole || std::abs(p.second) >= 90.0;
      if (prev != nullptr) turn += wrap_longitude(p.first - prev->first);
      if (first == nullptr) first = &p;
      lat_sum += p.second;
      prev = &p;
    }
    if (prev != nullptr) turn += wrap_longitude(first->first - prev->first);
    if (!touches_pole && std::abs(std::abs(turn) - 360.0) < 1e-6) {
      pole = lat_sum < 0.0 ? -90.0 : 90.0;
      lat_lo = std::min(lat_lo, *pole);
      lat_hi = std::max(lat_hi, *pole);
    }
    if (!(lat_lo <= lat_hi) || lat_hi < w.lat_min || lat_lo > w.lat_max) return;
    const double x0 = lon_lo - t.central_meridian, x1 = lon_hi - t.central_meridian;
    if (!steps && std::ceil((x0 - w.dlon_max) / 360.0) > std::floor((x1 - w.dlon_min) / 360.0)) return;
  }
  const auto offset_ring = [&](bool stay_on_seam) {
    s.ring.clear();
    double offset = 0.0;
    const LonLat* prev = nullptr;
    for (const LonLat& p : src) {
      if (!std::isfinite(p.first) || !std::isfinite(p.second)) continue;
      if (stay_on_seam && prev != nullptr && seam_step(*prev, p)) offset += prev->first - p.first;
      s.ring.emplace_back(p.first + offset - t.central_meridian, p.second);
      prev = &p;
    }
    if (!stay_on_seam || s.ring.empty()) return true;
    const LonLat* first = nullptr;
    for (const LonLat& p : src) {
      if (std::isfinite(p.first) && std::isfinite(p.second)) {
        first = &p;
        break;
      }
    }
    if (seam_step(*prev, *first)) offset += prev->first - first->first;
    return offset == 0.0;
  };
  if (pole) {
    // Each step the short way, a turn on to the first point, along the pole
    // and back.
    s.ring.clear();
    const LonLat* head = nullptr;
    const LonLat* prev = nullptr;
    double x = 0.0;
    for (const LonLat& p : src) {
      if (!std::isfinite(p.first) || !std::isfinite(p.second)) continue;
      x = prev == nullptr ? p.first - t.central_meridian : x + wrap_longitude(p.first - prev->first);
      s.ring.emplace_back(x, p.second);
      if (head == nullptr) head = &p;
      prev = &p;
    }
    const double start = s.ring.front().first, end = x + wrap_longitude(head->first - prev->first);
    s.ring.emplace_back(end, head->second);
    s.ring.emplace_back(end, *pole);
    s.ring.emplace_back(start, *pole);
  } else if (!offset_ring(true)) {
    offset_ring(false);
  }
  drop_repeats(s.ring);
  Extent box;
  for (const auto& [x, la] : s.ring) box.add(x, la);
  if (s.ring.size() < 3 || !box.finite() || box.y1 < w.lat_min || box.y0 > w.lat_max) return;
  // The turns of the globe the ring reaches into; a ring over more turns
  // than any shape of the earth is cut to the first few.
  const double k_first = std::ceil((box.x0 - w.dlon_max) / 360.0);
  const double k_last = std::min(std::floor((box.x1 - w.dlon_min) / 360.0), k_first + 3.0);
  for (double k = k_first; k <= k_last; k += 1.0) {
    const double x0 = w.dlon_min + 360.0 * k, x1 = w.dlon_max + 360.0 * k;
    const OffsetRing* piece = &s.ring;
    if (box.x0 < x0 || box.x1 > x1 || box.y0 < w.lat_min || box.y1 > w.lat_max) {
      clip_ring_side(s.ring, s.a, 0, x0, true);
      clip_ring_side(s.a, s.b, 0, x1, false);
      clip_ring_side(s.b, s.a, 1, w.lat_min, true);
      clip_ring_side(s.a, s.b, 1, w.lat_max, false);
      drop_repeats(s.b);
      piece = &s.b;
    }
    if (piece->size() < 3) continue;
    const double shift = 360.0 * k;
    std::vector<std::pair<double, double>> pts;
    Extent projected;
    const auto add = [&](double x, double la) {
      auto [px, py] = project_lat_dlon(t, la, x - shift);
      if (!std::isfinite(px) || !std::isfinite(py)) return;
      pts.emplace_back(px, py);
      projected.add(px, py);
    };
    const OffsetRing& r = *piece;
    add(r.front().first, r.front().second);
    for (std::size_t i = 1; i < r.size(); ++i) densify_offset(r[i - 1], r[i], step, add);
    // The closing edge back to the first point, which is not repeated.
    densify_offset(r.back(), r.front(), step, [&](double x, double la) {
      if (x != r.front().first || la != r.front().second) add(x, la);
    });
    if (pts.size() < 3 || !projected.finite()) continue;
    if (projected.x0 <= cull.x_max && cull.x_min <= projected.x1 && projected.y0 <= cull.y_max &&
        cull.y_min <= projected.y1) {
      out.push_back(std::move(pts));
    }
  }
}

}  // namespace

SharedBasemapPolygons project_fill_layers(const std::vector<BasemapFillLayer>& layers, const ProjectionTransform& t,
                                          const ProjectedClipRect& map, const ProjectedClipRect& cull, double step) {
  FillWindow w;
  if (const auto reach = geographic_reach(t, map)) {
    w = {std::max(reach->lat_min, -90.0), std::min(reach->lat_max, 90.0), reach->dlon_min, reach->dlon_max};
  }
  struct Source {
    const LonLatRing* ring;
    std::size_t layer;
  };
  std::vector<Source> sources;
  std::vector<std::size_t> weights;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    for (const auto& poly : layers[l].polygons) {
      for (const auto& ring : poly) {
        sources.push_back({&ring, l});
        weights.push_back(ring.size());
      }
    }
  }
  std::size_t points = 0;
  for (std::size_t n : weights) points += n;
  // Each run keeps its rings apart, layer by layer; the runs are joined in
  // order, so the rings are the same on any number of threads.
  const std::size_t threads = frame_threads(points);
  const std::size_t run_count = threads == 1 ? 1 : threads * kRunsPerThread;
  const std::vector<std::size_t> runs = par::weighted_runs(weights, run_count);
  using Rings = std::vector<std::vector<std::pair<double, double>>>;
  std::vector<std::vector<Rings>> parts(run_count, std::vector<Rings>(layers.size()));
  std::atomic<std::size_t> next_run{0};
  par::fan_out(threads, threads, [&](std::size_t, std::size_t) {
    FillScratch scratch;
    for (std::size_t k; (k = next_run.fetch_add(1, std::memory_order_relaxed)) < run_count;) {
      for (std::size_t i = runs[k]; i < runs[k + 1]; ++i) {
        project_fill_ring(*sources[i].ring, t, w, cull, step, scratch, parts[k][sources[i].layer]);
      }
    }
  });
  auto out = std::make_shared<std::vector<BasemapPolygon>>();
  for (std::size_t l = 0; l < layers.size(); ++l) {
    BasemapPolygon layer;
    layer.color = layers[l].color;
    layer.kind = static_cast<std::uint8_t>(layers[l].kind);
    for (auto& part : parts) {
      for (auto& ring : part[l]) layer.rings.push_back(std::move(ring));
    }
    if (!layer.rings.empty()) out->push_back(std::move(layer));
  }
  if (out->empty()) return nullptr;
  return out;
}

std::expected<ProjectedBasemapFrame, std::string> build_projected_basemap_frame(
    std::span<const float> lat, std::span<const float> lon, const ProjectedMapOptions& o,
    const std::vector<BasemapLineLayer>& line_layers, const std::vector<BasemapFillLayer>& fill_layers) {
  return build_projected_basemap_frame_on_demand(
      lat, lon, o, [&]() -> const std::vector<BasemapLineLayer>& { return line_layers; }, fill_layers);
}

std::expected<ProjectedBasemapFrame, std::string> build_projected_basemap_frame_on_demand(
    std::span<const float> lat, std::span<const float> lon, const ProjectedMapOptions& o,
    const LineLayersSource& line_layers, const std::vector<BasemapFillLayer>& fill_layers) {
  TESSOR_TRY(check_lat_lon_arrays(lat, lon));
  TESSOR_ASSIGN_OR_RETURN(auto t, build_projected_map(lat, lon, o));
  TESSOR_ASSIGN_OR_RETURN(auto domain, crop_to_geographic_bounds(lat, lon, t, o.bounds_mode, o.bounds, o.pad_fraction,
                                                                 o.aspect_ratio, o.keep_aspect));
  ProjectedBasemapFrame frame;
  frame.domain = std::move(domain);
  frame.transform = t;
  if (o.basemap_style == 2) return frame;

  const auto& d = frame.domain;
  ProjectedClipRect clip{d.x_min, d.x_max, d.y_min, d.y_max};
  const double lp = o.linework_pad_fraction > 0.0 ? o.linework_pad_fraction : 0.0;
  pad(clip.x_min, clip.x_max, lp);
  pad(clip.y_min, clip.y_max, lp);
  const double jump = std::max(0.3 * std::max(clip.x_max - clip.x_min, clip.y_max - clip.y_min), 0.3);

  if ((o.basemap_detail == 1 || o.basemap_detail == 2) && basemap_graticule_enabled()) {
    const bool standard = o.basemap_detail == 1;
    const Rgba color{42, 52, 66, static_cast<std::uint8_t>(standard ? 24 : 30)};
    const std::vector<double> parallels =
        standard ? std::vector<double>{-60, -40, -20, 0, 20, 40, 60, 80} : std::vector<double>{-60, -30, 0, 30, 60};
    const double meridian_step = standard ? 20.0 : 30.0, sample = standard ? 1.0 : 2.0;
    std::vector<std::pair<double, double>> line;
    for (double la : parallels) {
      LineState st;
      for (double lo = -180.0; lo <= 180.0; lo += sample) {
        add_projected_line_point(frame.linework, line, st, t, clip, jump, lo, la, color, 1, 5);
      }
      flush_projected_line(frame.linework, line, color, 1, 5);
    }
    for (double lo = -180.0; lo <= 180.0; lo += meridian_step) {
      LineState st;
      for (double la = -80.0; la <= 80.0; la += sample) {
        add_projected_line_point(frame.linework, line, st, t, clip, jump, lo, la, color, 1, 5);
      }
      flush_projected_line(frame.linework, line, color, 1, 5);
    }
  }

  const double line_step = o.basemap_detail == 0 ? 0.65 : (o.basemap_detail == 1 ? 0.9 : 1.25);
  // A point can only add to the linework within a jump of the clip.
  const auto reach = geographic_reach(t, {clip.x_min - jump, clip.x_max + jump, clip.y_min - jump, clip.y_max + jump});
  project_line_layers(frame.linework, line_layers(), t, clip, jump, line_step, reach);

  const double poly_step = o.basemap_detail == 0 ? 1.0 : (o.basemap_detail == 1 ? 1.5 : 2.0);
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
  if (options.basemap_style >= 2) return build_projected_basemap_frame(lat, lon, options, {}, {});
  const bool plain = options.basemap_style == 1;
  const auto detail = options.basemap_detail == 1   ? BasemapDetail::standard
                      : options.basemap_detail >= 2 ? BasemapDetail::coarse
                                                    : BasemapDetail::full;
  return build_projected_basemap_frame(lat, lon, options, basemap_line_layers(plain, detail),
                                       basemap_fill_layers(plain, detail));
}

}  // namespace skarvel::render
