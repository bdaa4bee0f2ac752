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
// finite, in row-major order.
template <class Grid, class Visit>
void walk_cells(const Grid& g, const std::vector<double>& values, Visit&& visit) {
  const std::uint64_t nx = g.nx;
  const std::uint64_t ny = g.ny;
  for (std::uint64_t row = 0; row + 1 < ny; ++row) {
    for (std::uint64_t col = 0; col + 1 < nx; ++col) {
      const std::uint64_t i = row * nx + col;
      const std::array<double, 4> v{values[i], values[i + 1], values[i + nx + 1], values[i + nx]};
      if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3])) continue;
      std::array<Point, 4> p;
      if constexpr (std::is_same_v<Grid, RectilinearGrid>) {
        p = {Point{g.x[col], g.y[row]}, Point{g.x[col + 1], g.y[row]}, Point{g.x[col + 1], g.y[row + 1]},
             Point{g.x[col], g.y[row + 1]}};
      } else {
        p = {g.points[i], g.points[i + 1], g.points[i + nx + 1], g.points[i + nx]};
      }
      visit(make_contour_cell(p, v), col, row);
    }
  }
}

template <class Visit>
void walk(const GridField& f, Visit&& visit) {
  std::visit([&](const auto& g) { walk_cells(g, f.values, visit); }, f.grid);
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
  return static_cast<std::int64_t>(std::round(s));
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
    case 1: pairs[0] = {3, 0}; break;
    case 2: pairs[0] = {0, 1}; break;
    case 3: pairs[0] = {3, 1}; break;
    case 4: pairs[0] = {1, 2}; break;
    case 5:
      count = 2;
      if (cell.centre_value >= t)
        pairs = {{{0, 1}, {2, 3}}};
      else
        pairs = {{{3, 0}, {1, 2}}};
      break;
    case 6: pairs[0] = {0, 2}; break;
    case 7: pairs[0] = {3, 2}; break;
    case 8: pairs[0] = {3, 2}; break;
    case 9: pairs[0] = {0, 2}; break;
    case 10:
      count = 2;
      if (cell.centre_value < t)
        pairs = {{{0, 1}, {2, 3}}};
      else
        pairs = {{{3, 0}, {1, 2}}};
      break;
    case 11: pairs[0] = {1, 2}; break;
    case 12: pairs[0] = {3, 1}; break;
    case 13: pairs[0] = {0, 1}; break;
    case 14: pairs[0] = {3, 0}; break;
    default: return;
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

std::vector<ContourLevelLines> contour_lines(const GridField& field, const std::vector<double>& levels) {
  std::vector<ContourLevelLines> out;
  out.reserve(levels.size());
  std::vector<std::array<Point, 2>> segs;
  for (double t : levels) {
    ContourLevelLines lines;
    lines.level = t;
    walk(field, [&](const ContourCell& cell, std::uint64_t col, std::uint64_t row) {
      segs.clear();
      marching_squares_cell(cell, t, segs);
      for (const auto& s : segs) lines.segments.push_back({s[0], s[1], col, row});
    });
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
      case ClipSide::AtOrAbove: return v >= t;
      case ClipSide::Below: return v < t;
      case ClipSide::AtOrBelow: return v <= t;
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

FilledContours filled_contours(const GridField& field, const ContourBins& bins) {
  FilledContours out;
  out.thresholds = bins.thresholds;
  out.bands = bins.bands;
  out.extend = bins.extend;
  walk(field, [&](const ContourCell& cell, std::uint64_t col, std::uint64_t row) {
    if (const auto band = uniform_cell_band(cell, bins)) {
      if (auto poly = cell_ring_polygon(cell)) out.polygons.push_back({std::move(*poly), *band, col, row});
      return;
    }
    double lo = cell.centre_value;
    double hi = cell.centre_value;
    for (double v : cell.value) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    for (const ContourBand& band : bins.bands) {
      if (band.lower && !(hi >= *band.lower)) continue;
      if (band.upper && !(band.upper_inclusive ? lo <= *band.upper : lo < *band.upper)) continue;
      const auto rings = fill_band_cell(cell, band);
      if (rings.empty()) continue;
      for (auto& poly : build_contour_topology(rings)) out.polygons.push_back({std::move(poly), band.index, col, row});
    }
  });
  return out;
}

}  // namespace skarvel::contour
