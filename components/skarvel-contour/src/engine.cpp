#include "skarvel_contour/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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

struct Key {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Key&, const Key&) = default;
  friend auto operator<=>(const Key&, const Key&) = default;
};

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

Key point_key(const Point& p) noexcept { return {key_coord(p.x), key_coord(p.y)}; }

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

double ring_area(const std::vector<Point>& ring) {
  const std::size_t n = ring.size();
  if (n < 3) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = ring[i];
    const Point& b = ring[i + 1 == n ? 0 : i + 1];
    s += a.x * b.y - b.x * a.y;
  }
  return 0.5 * s;
}

std::vector<Point> clean_ring(const std::vector<Point>& ring) {
  std::vector<Point> out;
  out.reserve(ring.size());
  for (const Point& p : ring) {
    if (out.empty() || !near(p, out.back())) out.push_back(p);
  }
  if (out.size() >= 2 && near(out.back(), out.front())) out.pop_back();
  return out;
}

std::optional<ContourPolygon> cell_ring_polygon(const ContourCell& cell) {
  std::vector<Point> ring = clean_ring({cell.corner[0], cell.corner[1], cell.corner[2], cell.corner[3]});
  if (ring.size() < 3 || !(std::fabs(ring_area(ring)) > kAreaEps)) return std::nullopt;
  return ContourPolygon{std::move(ring), {}};
}

std::vector<ValuePoint> clip_ring_by_value(const std::vector<ValuePoint>& ring, double t, ClipSide side) {
  std::vector<ValuePoint> out;
  if (ring.empty()) return out;
  out.reserve(ring.size() + 2);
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
  const ValuePoint* prev = &ring.back();
  bool prev_in = inside(prev->value);
  for (const ValuePoint& cur : ring) {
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
  return out;
}

std::vector<std::vector<Point>> fill_band_cell(const ContourCell& cell, const ContourBand& band) {
  std::vector<std::vector<Point>> rings;
  const ValuePoint centre{cell.centre.x, cell.centre.y, cell.centre_value};
  std::vector<ValuePoint> tri;
  std::vector<Point> plain;
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned k1 = (k + 1) & 3u;
    tri = {ValuePoint{cell.corner[k].x, cell.corner[k].y, cell.value[k]},
           ValuePoint{cell.corner[k1].x, cell.corner[k1].y, cell.value[k1]}, centre};
    if (band.lower) {
      tri = clip_ring_by_value(tri, *band.lower, ClipSide::AtOrAbove);
      if (tri.size() < 3) continue;
    }
    if (band.upper) {
      tri = clip_ring_by_value(tri, *band.upper, band.upper_inclusive ? ClipSide::AtOrBelow : ClipSide::Below);
      if (tri.size() < 3) continue;
    }
    plain.clear();
    for (const ValuePoint& v : tri) plain.push_back({v.x, v.y});
    std::vector<Point> ring = clean_ring(plain);
    if (ring.size() >= 3 && std::fabs(ring_area(ring)) > kAreaEps) rings.push_back(std::move(ring));
  }
  return rings;
}

std::vector<ContourPolygon> build_contour_topology(const std::vector<std::vector<Point>>& rings) {
  struct Edge {
    Point a, b;
    Key ka, kb;
  };
  std::vector<Edge> edges;
  for (const auto& raw : rings) {
    const std::vector<Point> ring = clean_ring(raw);
    const std::size_t n = ring.size();
    if (n < 3) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const Point& a = ring[i];
      const Point& b = ring[i + 1 == n ? 0 : i + 1];
      if (near(a, b)) continue;
      edges.push_back({a, b, point_key(a), point_key(b)});
    }
  }
  // Count undirected keys; an edge met twice lies inside the merged region.
  const auto undirected = [](const Edge& e) {
    return e.ka < e.kb ? std::pair<Key, Key>{e.ka, e.kb} : std::pair<Key, Key>{e.kb, e.ka};
  };
  std::vector<std::pair<std::pair<Key, Key>, std::size_t>> by_key;
  by_key.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) by_key.push_back({undirected(edges[i]), i});
  std::sort(by_key.begin(), by_key.end());
  std::vector<char> keep(edges.size(), 0);
  for (std::size_t i = 0; i < by_key.size();) {
    std::size_t j = i + 1;
    while (j < by_key.size() && by_key[j].first == by_key[i].first) ++j;
    if (j - i == 1) keep[by_key[i].second] = 1;
    i = j;
  }
  std::vector<Edge> kept;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (keep[i]) kept.push_back(edges[i]);
  }
  // Every kept edge listed under its start key and its end key, ascending
  // edge order within a key.
  std::vector<std::pair<Key, std::size_t>> index;
  index.reserve(kept.size() * 2);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    index.push_back({kept[i].ka, i});
    if (!(kept[i].kb == kept[i].ka)) index.push_back({kept[i].kb, i});
  }
  std::sort(index.begin(), index.end());
  std::vector<char> walked(kept.size(), 0);
  std::vector<ContourPolygon> out;
  std::vector<Point> ring;
  for (std::size_t start = 0; start < kept.size(); ++start) {
    if (walked[start]) continue;
    walked[start] = 1;
    ring.clear();
    ring.push_back(kept[start].a);
    ring.push_back(kept[start].b);
    const Key start_key = kept[start].ka;
    Key current = kept[start].kb;
    while (!(current == start_key)) {
      auto it = std::lower_bound(index.begin(), index.end(), std::pair<Key, std::size_t>{current, 0});
      std::size_t next = kept.size();
      for (; it != index.end() && it->first == current; ++it) {
        if (!walked[it->second]) {
          next = it->second;
          break;
        }
      }
      if (next == kept.size()) break;
      walked[next] = 1;
      const Edge& e = kept[next];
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
    std::vector<Point> cleaned = clean_ring(ring);
    if (cleaned.size() >= 3 && std::fabs(ring_area(cleaned)) > kAreaEps) {
      out.push_back(ContourPolygon{std::move(cleaned), {}});
    }
  }
  return out;
}

namespace {

// Fixed-capacity forms of the band fill and the dissolve for the pieces of
// one cell: the same steps as fill_band_cell and build_contour_topology,
// without allocating per cell. A triangle clipped by two thresholds keeps at
// most five vertices; four of them give at most twenty edges.
template <class P, std::size_t N>
struct SmallRing {
  std::array<P, N> p;
  std::size_t n = 0;
  void push(const P& v) { p[n++] = v; }
};

using SmallValueRing = SmallRing<ValuePoint, 8>;
using SmallPointRing = SmallRing<Point, 8>;

void clip_small(const SmallValueRing& in, double t, ClipSide side, SmallValueRing& out) {
  out.n = 0;
  if (in.n == 0) return;
  const auto inside = [&](double v) {
    return side == ClipSide::AtOrAbove ? v >= t : side == ClipSide::Below ? v < t : v <= t;
  };
  const auto crossing = [&](const ValuePoint& p, const ValuePoint& c) {
    const double dv = c.value - p.value;
    if (std::fabs(dv) <= kEdgeEps) return ValuePoint{p.x, p.y, t};
    const double s = clamp01((t - p.value) / dv);
    return ValuePoint{p.x + s * (c.x - p.x), p.y + s * (c.y - p.y), t};
  };
  const ValuePoint* prev = &in.p[in.n - 1];
  bool prev_in = inside(prev->value);
  for (std::size_t i = 0; i < in.n; ++i) {
    const ValuePoint& cur = in.p[i];
    const bool cur_in = inside(cur.value);
    if (cur_in) {
      if (!prev_in) out.push(crossing(*prev, cur));
      out.push(cur);
    } else if (prev_in) {
      out.push(crossing(*prev, cur));
    }
    prev = &cur;
    prev_in = cur_in;
  }
}

template <std::size_t N>
void clean_small(SmallRing<Point, N>& r) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < r.n; ++i) {
    if (k == 0 || !near(r.p[i], r.p[k - 1])) r.p[k++] = r.p[i];
  }
  r.n = k;
  if (r.n >= 2 && near(r.p[r.n - 1], r.p[0])) --r.n;
}

template <std::size_t N>
double area_small(const SmallRing<Point, N>& r) {
  if (r.n < 3) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i < r.n; ++i) {
    const Point& a = r.p[i];
    const Point& b = r.p[i + 1 == r.n ? 0 : i + 1];
    s += a.x * b.y - b.x * a.y;
  }
  return 0.5 * s;
}

std::size_t fill_band_small(const ContourCell& cell, const ContourBand& band, std::array<SmallPointRing, 4>& rings) {
  std::size_t count = 0;
  const ValuePoint centre{cell.centre.x, cell.centre.y, cell.centre_value};
  SmallValueRing a, b;
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned k1 = (k + 1) & 3u;
    a.n = 0;
    a.push({cell.corner[k].x, cell.corner[k].y, cell.value[k]});
    a.push({cell.corner[k1].x, cell.corner[k1].y, cell.value[k1]});
    a.push(centre);
    SmallValueRing* cur = &a;
    if (band.lower) {
      clip_small(*cur, *band.lower, ClipSide::AtOrAbove, b);
      if (b.n < 3) continue;
      cur = &b;
    }
    if (band.upper) {
      SmallValueRing& dst = cur == &a ? b : a;
      clip_small(*cur, *band.upper, band.upper_inclusive ? ClipSide::AtOrBelow : ClipSide::Below, dst);
      if (dst.n < 3) continue;
      cur = &dst;
    }
    SmallPointRing& ring = rings[count];
    ring.n = 0;
    for (std::size_t i = 0; i < cur->n; ++i) ring.push({cur->p[i].x, cur->p[i].y});
    clean_small(ring);
    if (ring.n >= 3 && std::fabs(area_small(ring)) > kAreaEps) ++count;
  }
  return count;
}

struct TopologyEdge {
  Point a, b;
  Key ka, kb;
};

// Working storage of the dissolve, kept across cells so nothing is
// initialised per call.
struct TopologyScratch {
  std::array<TopologyEdge, 32> edges;
  std::array<std::array<std::int64_t, 4>, 32> undirected;
  std::array<std::size_t, 32> kept;
  std::array<Key, 8> keys;
  SmallRing<Point, 40> ring;
};

void topology_small(std::array<SmallPointRing, 4>& rings, std::size_t count, std::uint64_t band_index,
                    std::uint64_t col, std::uint64_t row, std::vector<FilledCellPolygon>& out, TopologyScratch& w) {
  auto& edges = w.edges;
  std::size_t ne = 0;
  for (std::size_t r = 0; r < count; ++r) {
    SmallPointRing& ring = rings[r];
    clean_small(ring);
    if (ring.n < 3) continue;
    for (std::size_t i = 0; i < ring.n; ++i) w.keys[i] = point_key(ring.p[i]);
    for (std::size_t i = 0; i < ring.n; ++i) {
      const std::size_t j = i + 1 == ring.n ? 0 : i + 1;
      const Point& a = ring.p[i];
      const Point& b = ring.p[j];
      if (near(a, b)) continue;
      edges[ne++] = {a, b, w.keys[i], w.keys[j]};
    }
  }
  // Undirected keys, lower endpoint first, compared as four integers.
  auto& undirected = w.undirected;
  for (std::size_t i = 0; i < ne; ++i) {
    const Key& a = edges[i].ka;
    const Key& b = edges[i].kb;
    undirected[i] =
        a < b ? std::array<std::int64_t, 4>{a.x, a.y, b.x, b.y} : std::array<std::int64_t, 4>{b.x, b.y, a.x, a.y};
  }
  auto& kept = w.kept;
  std::size_t nk = 0;
  for (std::size_t i = 0; i < ne; ++i) {
    bool shared = false;
    for (std::size_t j = 0; j < ne && !shared; ++j) shared = j != i && undirected[j] == undirected[i];
    if (!shared) kept[nk++] = i;
  }
  std::array<bool, 32> walked{};
  auto& ring = w.ring;
  for (std::size_t s = 0; s < nk; ++s) {
    if (walked[s]) continue;
    walked[s] = true;
    const TopologyEdge& first = edges[kept[s]];
    ring.n = 0;
    ring.push(first.a);
    ring.push(first.b);
    Key current = first.kb;
    while (!(current == first.ka)) {
      std::size_t next = nk;
      for (std::size_t j = 0; j < nk; ++j) {
        if (!walked[j] && (edges[kept[j]].ka == current || edges[kept[j]].kb == current)) {
          next = j;
          break;
        }
      }
      if (next == nk) break;
      walked[next] = true;
      const TopologyEdge& e = edges[kept[next]];
      Point p;
      if (e.ka == current) {
        p = e.b;
        current = e.kb;
      } else {
        p = e.a;
        current = e.ka;
      }
      if (!near(p, ring.p[ring.n - 1]) && ring.n < ring.p.size()) ring.push(p);
    }
    clean_small(ring);
    if (ring.n >= 3 && std::fabs(area_small(ring)) > kAreaEps) {
      out.push_back(
          {ContourPolygon{std::vector<Point>(ring.p.begin(), ring.p.begin() + static_cast<std::ptrdiff_t>(ring.n)), {}},
           band_index, col, row});
    }
  }
}

}  // namespace

FilledContours filled_contours(const GridField& field, const ContourBins& bins) {
  FilledContours out;
  out.thresholds = bins.thresholds;
  out.bands = bins.bands;
  out.extend = bins.extend;
  // Most cells give one piece and cells on a band edge a few more; pages
  // reserved but never written cost nothing.
  const std::uint64_t cells = (field.nx() - 1) * (field.ny() - 1);
  out.polygons.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cells + cells / 4, 1ull << 23)));
  std::array<SmallPointRing, 4> rings;
  TopologyScratch scratch;
  walk(field, [&](const ContourCell& cell, std::uint64_t col, std::uint64_t row) {
    if (const auto band = uniform_cell_band(cell, bins)) {
      // cell_ring_polygon without its working lists.
      SmallPointRing whole;
      for (const Point& p : cell.corner) whole.push(p);
      clean_small(whole);
      if (whole.n >= 3 && std::fabs(area_small(whole)) > kAreaEps) {
        out.polygons.push_back(
            {ContourPolygon{std::vector<Point>(whole.p.begin(), whole.p.begin() + static_cast<std::ptrdiff_t>(whole.n)),
                            {}},
             *band, col, row});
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
      const std::size_t n = fill_band_small(cell, band, rings);
      if (n == 0) continue;
      topology_small(rings, n, band.index, col, row, out.polygons, scratch);
    }
  });
  return out;
}

}  // namespace skarvel::contour
