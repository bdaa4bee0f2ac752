#include "skarvel_contour/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace skarvel::contour {

namespace {

constexpr double kEdgeEps = 1e-9;
constexpr double kSegmentEps2 = 1e-18;
constexpr double kAreaEps = 1e-9;
constexpr double kPointEps = 1e-9;

bool near(const Point& a, const Point& b) noexcept {
  return std::fabs(a.x - b.x) <= kPointEps && std::fabs(a.y - b.y) <= kPointEps;
}

Point lerp_point(const Point& a, const Point& b, double s) noexcept {
  return {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)};
}

double clamp01(double s) noexcept {
  // A NaN ratio cannot arise (the difference is larger than the epsilon),
  // but keep the clamp total anyway.
  if (!(s > 0.0)) return 0.0;
  if (s > 1.0) return 1.0;
  return s;
}

// The walk shared by both grid kinds: visits every cell whose corners are all
// finite, in row-major order, with the cell's corner points and values.
template <class Grid, class Visit>
void walk_cells(const Grid& g, const GridField& f, Visit&& visit) {
  for (std::uint64_t row = 0; row + 1 < g.ny; ++row) {
    for (std::uint64_t col = 0; col + 1 < g.nx; ++col) {
      const std::array<double, 4> v = *cell_corner_values(f, col, row);
      if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3])) continue;
      visit(make_contour_cell(*cell_corner_points(g, col, row), v), col, row);
    }
  }
}

template <class Visit>
void walk(const GridField& f, Visit&& visit) {
  std::visit([&](const auto& g) { walk_cells(g, f, visit); }, f.grid);
}

bool in_band(double v, const ContourBand& b) noexcept {
  if (b.lower && !(v >= *b.lower)) return false;
  if (b.upper) {
    if (b.upper_inclusive ? !(v <= *b.upper) : !(v < *b.upper)) return false;
  }
  return true;
}

std::int64_t key_coord(double v) noexcept {
  const double s = v * 1e9;
  if (std::isnan(s)) return 0;
  if (s >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (s <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
  // Half away from zero: the fraction s - trunc(s) is exact in doubles.
  auto t = static_cast<std::int64_t>(s);
  const double frac = s - static_cast<double>(t);
  if (frac >= 0.5) ++t;
  if (frac <= -0.5) --t;
  return t;
}

PointKey point_key(const Point& p) noexcept { return {key_coord(p.x), key_coord(p.y)}; }

}  // namespace

ContourCell make_contour_cell(const std::array<Point, 4>& corners, const std::array<double, 4>& values) {
  ContourCell c;
  c.corner = corners;
  c.value = values;
  c.centre = {(corners[0].x + corners[1].x + corners[2].x + corners[3].x) * 0.25,
              (corners[0].y + corners[1].y + corners[2].y + corners[3].y) * 0.25};
  c.centre_value = (values[0] + values[1] + values[2] + values[3]) * 0.25;
  return c;
}

void marching_squares_cell(const ContourCell& cell, double t, std::vector<std::array<Point, 2>>& out) {
  unsigned index = 0;
  for (unsigned k = 0; k < 4; ++k) {
    if (cell.value[k] >= t) index |= 1u << k;
  }
  if (index == 0 || index == 15) return;
  std::array<std::optional<Point>, 4> edge_point;
  for (unsigned e = 0; e < 4; ++e) {
    const unsigned a = e;
    const unsigned b = (e + 1) & 3u;
    const double va = cell.value[a];
    const double vb = cell.value[b];
    if ((va >= t) == (vb >= t)) continue;
    if (std::fabs(vb - va) <= kEdgeEps) continue;
    edge_point[e] = lerp_point(cell.corner[a], cell.corner[b], clamp01((t - va) / (vb - va)));
  }
  std::array<std::pair<int, int>, 2> pairs{};
  int count = 1;
  switch (index) {
    case 1:
      pairs[0] = {3, 0};
      break;
    case 2:
      pairs[0] = {0, 1};
      break;
    case 3:
      pairs[0] = {3, 1};
      break;
    case 4:
      pairs[0] = {1, 2};
      break;
    case 5:
      count = 2;
      if (cell.centre_value >= t)
        pairs = {{{0, 1}, {2, 3}}};
      else
        pairs = {{{3, 0}, {1, 2}}};
      break;
    case 6:
      pairs[0] = {0, 2};
      break;
    case 7:
      pairs[0] = {3, 2};
      break;
    case 8:
      pairs[0] = {3, 2};
      break;
    case 9:
      pairs[0] = {0, 2};
      break;
    case 10:
      count = 2;
      if (cell.centre_value < t)
        pairs = {{{0, 1}, {2, 3}}};
      else
        pairs = {{{3, 0}, {1, 2}}};
      break;
    case 11:
      pairs[0] = {1, 2};
      break;
    case 12:
      pairs[0] = {3, 1};
      break;
    case 13:
      pairs[0] = {0, 1};
      break;
    case 14:
      pairs[0] = {3, 0};
      break;
    default:
      return;
  }
  for (int k = 0; k < count; ++k) {
    const auto& s = edge_point[static_cast<std::size_t>(pairs[static_cast<std::size_t>(k)].first)];
    const auto& e = edge_point[static_cast<std::size_t>(pairs[static_cast<std::size_t>(k)].second)];
    if (!s || !e) continue;
    const double dx = e->x - s->x;
    const double dy = e->y - s->y;
    if (dx * dx + dy * dy > kSegmentEps2) out.push_back({*s, *e});
  }
}

namespace {

// The line walk of one level: cells whose corners all lie on one side of the
// level (cases 0 and 15) give nothing and are passed over before the cell is
// formed.
template <class Grid>
void level_segments(const Grid& g, const GridField& f, double t, ContourLevelLines& lines,
                    std::vector<std::array<Point, 2>>& segs) {
  for (std::uint64_t row = 0; row + 1 < g.ny; ++row) {
    for (std::uint64_t col = 0; col + 1 < g.nx; ++col) {
      const std::array<double, 4> v = *cell_corner_values(f, col, row);
      const int above = (v[0] >= t) + (v[1] >= t) + (v[2] >= t) + (v[3] >= t);
      if (above == 0 || above == 4) continue;  // also passes over cells with NaN corners below t
      if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3])) continue;
      segs.clear();
      marching_squares_cell(make_contour_cell(*cell_corner_points(g, col, row), v), t, segs);
      for (const auto& s : segs) lines.segments.push_back({s[0], s[1], col, row});
    }
  }
}

}  // namespace

std::vector<ContourLevelLines> contour_lines(const GridField& field, const std::vector<double>& levels) {
  std::vector<ContourLevelLines> out;
  out.reserve(levels.size());
  std::vector<std::array<Point, 2>> segs;
  for (double t : levels) {
    ContourLevelLines lines;
    lines.level = t;
    std::visit([&](const auto& g) { level_segments(g, field, t, lines, segs); }, field.grid);
    out.push_back(std::move(lines));
  }
  return out;
}

std::optional<std::uint64_t> uniform_cell_band(const ContourCell& cell, const ContourBins& bins) {
  const double m = cell.centre_value;
  const auto& t = bins.thresholds;
  if (!std::isfinite(m) || t.empty()) return std::nullopt;
  const bool below = extends_below(bins.extend);
  const bool above = extends_above(bins.extend);
  const std::size_t n = t.size();
  std::uint64_t index = 0;
  if (m < t[0]) {
    if (!below) return std::nullopt;
    index = 0;
  } else if (m > t[n - 1]) {
    if (!above) return std::nullopt;
    if (bins.bands.empty()) return std::nullopt;
    index = bins.bands.size() - 1;
  } else if (m == t[n - 1]) {
    if (above) {
      if (bins.bands.empty()) return std::nullopt;
      index = bins.bands.size() - 1;
    } else {
      if (n < 2) return std::nullopt;
      index = (n - 2) + (below ? 1 : 0);
    }
  } else {
    const auto k = static_cast<std::uint64_t>(std::upper_bound(t.begin(), t.end(), m) - t.begin());
    index = (k - 1) + (below ? 1 : 0);
  }
  if (index >= bins.bands.size()) return std::nullopt;
  const ContourBand& band = bins.bands[index];
  if (!in_band(m, band)) return std::nullopt;
  for (double v : cell.value) {
    if (!std::isfinite(v) || !in_band(v, band)) return std::nullopt;
  }
  return index;
}

namespace {

// The steps below run on any ring storage with size, indexing, push_back,
// clear and back: the lists of the general forms and the fixed rings of the
// per-cell forms.

void truncate(std::vector<Point>& r, std::size_t k) { r.resize(k); }
template <class P, std::size_t N>
void truncate(FixedRing<P, N>& r, std::size_t k) noexcept {
  r.truncate(k);
}

template <class Ring>
double area_of(const Ring& r) noexcept {
  const std::size_t n = r.size();
  if (n < 3) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = r[i];
    const Point& b = r[i + 1 == n ? 0 : i + 1];
    s += a.x * b.y - b.x * a.y;
  }
  return 0.5 * s;
}

template <class Ring>
bool kept_ring(const Ring& r) noexcept {
  return r.size() >= 3 && std::fabs(area_of(r)) > kAreaEps;
}

template <class Ring>
void clean_in_place(Ring& r) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (k == 0 || !near(r[i], r[k - 1])) r[k++] = r[i];
  }
  truncate(r, k);
  if (k >= 2 && near(r[k - 1], r[0])) truncate(r, k - 1);
}

template <class In, class Out>
void clip_into(const In& in, double t, ClipSide side, Out& out) {
  out.clear();
  const std::size_t n = in.size();
  if (n == 0) return;
  const auto inside = [&](double v) {
    switch (side) {
      case ClipSide::AtOrAbove:
        return v >= t;
      case ClipSide::Below:
        return v < t;
      case ClipSide::AtOrBelow:
        return v <= t;
    }
    return false;
  };
  const auto crossing = [&](const ValuePoint& p, const ValuePoint& c) {
    const double dv = c.value - p.value;
    if (std::fabs(dv) <= kEdgeEps) return ValuePoint{p.x, p.y, t};
    const double s = clamp01((t - p.value) / dv);
    return ValuePoint{p.x + s * (c.x - p.x), p.y + s * (c.y - p.y), t};
  };
  const ValuePoint* prev = &in[n - 1];
  bool prev_in = inside(prev->value);
  for (std::size_t i = 0; i < n; ++i) {
    const ValuePoint& cur = in[i];
    const bool cur_in = inside(cur.value);
    if (cur_in) {
      if (!prev_in) out.push_back(crossing(*prev, cur));
      out.push_back(cur);
    } else if (prev_in) {
      out.push_back(crossing(*prev, cur));
    }
    prev = &cur;
    prev_in = cur_in;
  }
}

}  // namespace

std::vector<Point> clean_ring(const std::vector<Point>& ring) {
  std::vector<Point> out(ring);
  clean_in_place(out);
  return out;
}

std::vector<ValuePoint> clip_ring_by_value(const std::vector<ValuePoint>& ring, double t, ClipSide side) {
  std::vector<ValuePoint> out;
  out.reserve(ring.size() + 2);
  clip_into(ring, t, side, out);
  return out;
}

void clip_ring_by_value(const CellValueRing& ring, double t, ClipSide side, CellValueRing& out) {
  clip_into(ring, t, side, out);
}

void clean_ring(CellRing& ring) { clean_in_place(ring); }

void clean_ring(TopologyRing& ring) { clean_in_place(ring); }

namespace {

// The named clip and clean for either storage, for the steps below: the
// list forms return a new ring, the fixed forms work in place.
template <class ValueRing>
void clip_step(const ValueRing& in, double t, ClipSide side, ValueRing& out) {
  if constexpr (std::is_same_v<ValueRing, std::vector<ValuePoint>>) {
    out = clip_ring_by_value(in, t, side);
  } else {
    clip_ring_by_value(in, t, side, out);
  }
}

template <class Ring>
void clean_step(Ring& ring) {
  if constexpr (std::is_same_v<Ring, std::vector<Point>>) {
    ring = clean_ring(ring);
  } else {
    clean_ring(ring);
  }
}

// The four corners cleaned; true when the ring is kept.
template <class Ring>
bool whole_cell_ring(const ContourCell& cell, Ring& ring) {
  ring.clear();
  for (const Point& p : cell.corner) ring.push_back(p);
  clean_step(ring);
  return kept_ring(ring);
}

// Triangle k of the cell (corner k, corner k + 1, centre) clipped to the band
// into `ring`, using a and b as working rings; true when the ring is kept.
template <class ValueRing, class Ring>
bool band_triangle(const ContourCell& cell, const ContourBand& band, unsigned k, ValueRing& a, ValueRing& b,
                   Ring& ring) {
  const unsigned k1 = (k + 1) & 3u;
  a.clear();
  a.push_back({cell.corner[k].x, cell.corner[k].y, cell.value[k]});
  a.push_back({cell.corner[k1].x, cell.corner[k1].y, cell.value[k1]});
  a.push_back({cell.centre.x, cell.centre.y, cell.centre_value});
  const ValueRing* cur = &a;
  if (band.lower) {
    clip_step(*cur, *band.lower, ClipSide::AtOrAbove, b);
    if (b.size() < 3) return false;
    cur = &b;
  }
  if (band.upper) {
    ValueRing& dst = cur == &a ? b : a;
    clip_step(*cur, *band.upper, band.upper_inclusive ? ClipSide::AtOrBelow : ClipSide::Below, dst);
    if (dst.size() < 3) return false;
    cur = &dst;
  }
  ring.clear();
  for (std::size_t i = 0; i < cur->size(); ++i) ring.push_back({(*cur)[i].x, (*cur)[i].y});
  clean_step(ring);
  return kept_ring(ring);
}

// The edges of one ring (cleaned in place first), their endpoint keys taken
// once per point into `keys`.
template <class Ring, class Keys, class Edges>
void append_ring_edges(Ring& ring, Keys& keys, Edges& edges) {
  clean_step(ring);
  const std::size_t n = ring.size();
  if (n < 3) return;
  keys.clear();
  for (std::size_t i = 0; i < n; ++i) keys.push_back(point_key(ring[i]));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    const Point& a = ring[i];
    const Point& b = ring[j];
    if (near(a, b)) continue;
    edges.push_back({a, b, keys[i], keys[j]});
  }
}

std::array<std::int64_t, 4> undirected_key(const TopologyEdge& e) noexcept {
  const PointKey& a = e.ka;
  const PointKey& b = e.kb;
  return a < b ? std::array<std::int64_t, 4>{a.x, a.y, b.x, b.y} : std::array<std::int64_t, 4>{b.x, b.y, a.x, a.y};
}

// The walk over the kept edges (positions into `kept`, in the order met).
// next_at(key) gives the first kept position listed under the key that is
// not yet walked, or kept.size(); slot() gives the ring to walk into and
// emit() takes it when it is kept.
template <class Edges, class Kept, class Walked, class NextAt, class Slot, class Emit>
void walk_rings(const Edges& edges, const Kept& kept, Walked& walked, NextAt&& next_at, Slot&& slot, Emit&& emit) {
  const std::size_t nk = kept.size();
  for (std::size_t s = 0; s < nk; ++s) {
    if (walked[s]) continue;
    walked[s] = 1;
    const TopologyEdge& first = edges[kept[s]];
    auto& ring = slot();
    ring.clear();
    ring.push_back(first.a);
    ring.push_back(first.b);
    PointKey current = first.kb;
    while (!(current == first.ka)) {
      const std::size_t next = next_at(current);
      if (next == nk) break;
      walked[next] = 1;
      const TopologyEdge& e = edges[kept[next]];
      Point p;
      if (e.ka == current) {
        p = e.b;
        current = e.kb;
      } else {
        p = e.a;
        current = e.ka;
      }
      if (!near(p, ring.back())) ring.push_back(p);
    }
    clean_step(ring);
    if (kept_ring(ring)) emit(ring);
  }
}

}  // namespace

double ring_area(const std::vector<Point>& ring) { return area_of(ring); }

bool cell_ring_polygon(const ContourCell& cell, CellRing& ring) { return whole_cell_ring(cell, ring); }

std::optional<ContourPolygon> cell_ring_polygon(const ContourCell& cell) {
  std::vector<Point> ring;
  ring.reserve(4);
  if (!whole_cell_ring(cell, ring)) return std::nullopt;
  return ContourPolygon{std::move(ring), {}};
}

std::size_t fill_band_cell(const ContourCell& cell, const ContourBand& band, CellBandRings& rings) {
  CellValueRing a, b;
  rings.count = 0;
  for (unsigned k = 0; k < 4; ++k) {
    if (band_triangle(cell, band, k, a, b, rings.ring[rings.count])) ++rings.count;
  }
  return rings.count;
}

std::vector<std::vector<Point>> fill_band_cell(const ContourCell& cell, const ContourBand& band) {
  std::vector<std::vector<Point>> rings;
  std::vector<ValuePoint> a, b;
  std::vector<Point> ring;
  for (unsigned k = 0; k < 4; ++k) {
    if (band_triangle(cell, band, k, a, b, ring)) rings.push_back(ring);
  }
  return rings;
}

std::size_t build_contour_topology(CellBandRings& rings, TopologyScratch& w) {
  w.edges.clear();
  for (std::size_t r = 0; r < rings.count; ++r) append_ring_edges(rings.ring[r], w.keys, w.edges);
  // At most 32 edges: pairwise comparison of the undirected keys, as four
  // integers, is cheaper here than an index.
  const std::size_t ne = w.edges.size();
  for (std::size_t i = 0; i < ne; ++i) w.undirected[i] = undirected_key(w.edges[i]);
  w.kept.clear();
  for (std::size_t i = 0; i < ne; ++i) {
    bool shared = false;
    for (std::size_t j = 0; j < ne && !shared; ++j) shared = j != i && w.undirected[j] == w.undirected[i];
    if (!shared) w.kept.push_back(i);
  }
  const std::size_t nk = w.kept.size();
  std::fill_n(w.walked.begin(), nk, char{0});
  w.polygon_count = 0;
  const auto next_at = [&](const PointKey& current) {
    for (std::size_t j = 0; j < nk; ++j) {
      const TopologyEdge& e = w.edges[w.kept[j]];
      if (!w.walked[j] && (e.ka == current || e.kb == current)) return j;
    }
    return nk;
  };
  walk_rings(
      w.edges, w.kept, w.walked, next_at, [&]() -> TopologyRing& { return w.polygons[w.polygon_count]; },
      [&](const TopologyRing&) { ++w.polygon_count; });
  return w.polygon_count;
}

std::vector<ContourPolygon> build_contour_topology(const std::vector<std::vector<Point>>& rings) {
  std::vector<TopologyEdge> edges;
  std::vector<PointKey> keys;
  std::vector<Point> ring;
  for (const auto& raw : rings) {
    ring = raw;
    append_ring_edges(ring, keys, edges);
  }
  // Count undirected keys through a sorted index; an edge met twice lies
  // inside the merged region.
  std::vector<std::pair<std::array<std::int64_t, 4>, std::size_t>> by_key;
  by_key.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) by_key.push_back({undirected_key(edges[i]), i});
  std::sort(by_key.begin(), by_key.end());
  std::vector<char> once(edges.size(), 0);
  for (std::size_t i = 0; i < by_key.size();) {
    std::size_t j = i + 1;
    while (j < by_key.size() && by_key[j].first == by_key[i].first) ++j;
    if (j - i == 1) once[by_key[i].second] = 1;
    i = j;
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (once[i]) kept.push_back(i);
  }
  // Every kept edge listed under its start key and its end key, ascending
  // position within a key.
  std::vector<std::pair<PointKey, std::size_t>> index;
  index.reserve(kept.size() * 2);
  for (std::size_t j = 0; j < kept.size(); ++j) {
    const TopologyEdge& e = edges[kept[j]];
    index.push_back({e.ka, j});
    if (!(e.kb == e.ka)) index.push_back({e.kb, j});
  }
  std::sort(index.begin(), index.end());
  std::vector<char> walked(kept.size(), 0);
  const auto next_at = [&](const PointKey& current) {
    auto it = std::lower_bound(index.begin(), index.end(), std::pair<PointKey, std::size_t>{current, 0});
    for (; it != index.end() && it->first == current; ++it) {
      if (!walked[it->second]) return it->second;
    }
    return kept.size();
  };
  std::vector<ContourPolygon> out;
  walk_rings(
      edges, kept, walked, next_at, [&]() -> std::vector<Point>& { return ring; },
      [&](const std::vector<Point>& r) {
        out.push_back(ContourPolygon{r, {}});
      });
  return out;
}

FilledContours filled_contours(const GridField& field, const ContourBins& bins) {
  FilledContours out;
  out.thresholds = bins.thresholds;
  out.bands = bins.bands;
  out.extend = bins.extend;
  // Most cells give one piece and cells on a band edge a few more; pages
  // reserved but never written cost nothing.
  const std::uint64_t cells = (field.nx() - 1) * (field.ny() - 1);
  out.polygons.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cells + cells / 4, 1ull << 23)));
  CellRing whole;
  CellBandRings rings;
  TopologyScratch scratch;
  walk(field, [&](const ContourCell& cell, std::uint64_t col, std::uint64_t row) {
    if (const auto band = uniform_cell_band(cell, bins)) {
      if (cell_ring_polygon(cell, whole)) {
        out.polygons.push_back({ContourPolygon{std::vector<Point>(whole.begin(), whole.end()), {}}, *band, col, row});
      }
      return;
    }
    double lo = cell.centre_value;
    double hi = cell.centre_value;
    for (double v : cell.value) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // Bands are in ascending order: start at the first whose upper edge
    // can hold the minimum, stop after the last whose lower edge the
    // maximum reaches.
    for (const ContourBand& band : bins.bands) {
      if (band.lower && !(hi >= *band.lower)) break;
      if (band.upper && !(band.upper_inclusive ? lo <= *band.upper : lo < *band.upper)) continue;
      if (fill_band_cell(cell, band, rings) == 0) continue;
      const std::size_t n = build_contour_topology(rings, scratch);
      for (std::size_t i = 0; i < n; ++i) {
        const auto& ring = scratch.polygons[i];
        out.polygons.push_back(
            {ContourPolygon{std::vector<Point>(ring.begin(), ring.end()), {}}, band.index, col, row});
      }
    }
  });
  return out;
}

}  // namespace skarvel::contour
