// The lines of one contour level: drawn segments joined through the grid
// edges they share, and a label for every line long enough to carry one.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "skarvel_render/rasterize/raster.hpp"
#include "skarvel_render/text/text.hpp"

namespace skarvel::render {

namespace {

// One key per grid edge, the same from both cells that share it: the lower
// point index, doubled, plus 1 for an edge along a column.
std::uint64_t edge_key(std::uint64_t a, std::uint64_t b, std::uint64_t step) {
  const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
  return lo * 2 + (hi - lo == step ? 0 : 1);
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

void add_cell_segments(LevelLines& lines, std::span<const double> values, std::uint64_t nx, std::uint64_t start,
                       std::uint64_t step, double level, const std::vector<PointF>& crossings, const LayerImage* mask) {
  if (crossings.size() != 2 && crossings.size() != 4) return;
  const std::uint64_t s = std::max<std::uint64_t>(step, 1);
  const std::uint64_t idx[4] = {start, start + s, start + s + s * nx, start + s * nx};
  for (auto i : idx) {
    if (i >= values.size()) return;
  }
  // The crossed edges, in the order cell_level_crossings lists its points.
  std::vector<std::uint64_t> edges;
  for (int e = 0; e < 4; ++e) {
    const double va = values[idx[e]], vb = values[idx[(e + 1) % 4]];
    if (!std::isfinite(va) || !std::isfinite(vb)) continue;
    if ((va >= level) == (vb >= level)) continue;
    edges.push_back(edge_key(idx[e], idx[(e + 1) % 4], s));
  }
  if (edges.size() != crossings.size()) return;
  for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
    if (mask != nullptr && !segment_on_mask(*mask, crossings[k], crossings[k + 1])) continue;
    lines.segments.push_back({crossings[k], crossings[k + 1], edges[k], edges[k + 1]});
  }
}

std::vector<std::vector<std::size_t>> level_line_groups(const LevelLines& lines) {
  const std::size_t n = lines.segments.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  std::unordered_map<std::uint64_t, std::size_t> first_on_edge;
  first_on_edge.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint64_t e : {lines.segments[i].edge_p, lines.segments[i].edge_q}) {
      const auto [it, fresh] = first_on_edge.try_emplace(e, i);
      if (fresh) continue;
      const std::size_t a = find_root(parent, it->second), b = find_root(parent, i);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = find_root(parent, i);
    const auto [it, fresh] = group_of_root.try_emplace(r, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

void label_unlabelled_lines(PixelRect map, const IsolineStyle& style, std::uint64_t level_index, double level,
                            const LevelLines& lines, LabelPlacement& placement, std::vector<LabelBox>& boxes,
                            std::vector<QueuedLabel>& labels, Rgba halo) {
  if (!placement.enabled || lines.segments.empty()) return;
  const bool large = map.width > 1099 || map.height >= 700;
  const double label_w = text_width_px(format_axis_label(level), large ? 2 : 1, large ? 0.78f : 1.0f, false);
  if (!(label_w > 0.0)) return;
  const double min_length = 2.0 * (label_w + 8.0);
  const auto midpoint = [&](std::size_t i) {
    const LineSegment& s = lines.segments[i];
    return PointF{(s.p.x + s.q.x) / 2.0, (s.p.y + s.q.y) / 2.0};
  };
  for (const auto& group : level_line_groups(lines)) {
    double length = 0.0, cx = 0.0, cy = 0.0;
    bool labelled = false;
    for (std::size_t i : group) {
      const LineSegment& s = lines.segments[i];
      const double len = std::hypot(s.q.x - s.p.x, s.q.y - s.p.y);
      const PointF m = midpoint(i);
      length += len;
      cx += m.x * len;
      cy += m.y * len;
      for (const auto& a : placement.anchors) labelled = labelled || (a.x == m.x && a.y == m.y);
    }
    if (!(length >= min_length)) continue;
    cx /= length;
    cy /= length;
    // From the segment nearest the line's centre of ink outwards: the label
    // sits in the middle of an open line rather than at its end.
    std::vector<std::pair<double, std::size_t>> order;
    order.reserve(group.size());
    for (std::size_t i : group) {
      const PointF m = midpoint(i);
      order.emplace_back((m.x - cx) * (m.x - cx) + (m.y - cy) * (m.y - cy), i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto offer = [&](std::size_t i) {
      const LineSegment& seg = lines.segments[i];
      return place_isoline_label(map, style, level_index, level, seg.p, seg.q, placement, boxes, labels, halo,
                                 LabelOffer::UnlabelledLine);
    };
    if (!labelled) {
      for (const auto& entry : order) {
        if (offer(entry.second)) break;
      }
    }
    // A long line gets a further label on every stretch lying twice the
    // level's spacing away from its other labels, so that a reader following
    // it across the map finds a value on the way.
    const double spacing_sq = placement.min_spacing_sq;
    placement.min_spacing_sq = 4.0 * spacing_sq;
    for (const auto& entry : order) offer(entry.second);
    placement.min_spacing_sq = spacing_sq;
  }
}

}  // namespace skarvel::render
