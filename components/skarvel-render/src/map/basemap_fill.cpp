#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "basemap_frame_common.hpp"
#include "par/pool.hpp"
#include "skarvel_render/map/basemap_frame.hpp"

namespace skarvel::render {

namespace {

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

}  // namespace skarvel::render
