// Mesh cells of unstructured-mesh products, filled into the layer image.
#include <algorithm>
#include <cmath>

#include "skarvel_render/rasterize/content_pass.hpp"

namespace skarvel::render {

// Fills by the even-odd rule over pixel centres, joining the last point back to the first. Pixels
// are overwritten, not blended, and one non-finite vertex drops the whole ring.
void fill_ring_centres(LayerImage& image, const PointList& ring, Rgba color) {
  if (color.a == 0 || ring.size() < 3 || image.width == 0 || image.height == 0) return;
  double ymin = INFINITY, ymax = -INFINITY;
  for (const auto& [x, y] : ring) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    ymin = std::min(ymin, y);
    ymax = std::max(ymax, y);
  }
  // Rows whose centre can lie inside, cut to the image first.
  const double r_lo = std::max(std::ceil(ymin - 0.5), 0.0);
  // Cutting in double keeps far-off coordinates from overflowing the integer casts below. With
  // ymin 2.3 and ymax 5.2 the rows run from 2 to 4, centres 2.5 to 4.5.
  const double r_hi = std::min(std::floor(ymax - 0.5), static_cast<double>(image.height) - 1.0);
  if (!(r_lo <= r_hi)) return;
  std::vector<double> xs;
  for (auto r = static_cast<std::int64_t>(r_lo); r <= static_cast<std::int64_t>(r_hi); ++r) {
    const double sy = static_cast<double>(r) + 0.5;
    xs.clear();
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const auto [ax, ay] = ring[i];
      const auto [bx, by] = ring[(i + 1) % ring.size()];
      // An edge counts its smaller y but not its greater one, so a vertex shared by two edges
      // cannot leave an odd number of crossings. A horizontal edge matches neither half, so by -
      // ay is never zero here.
      if ((ay <= sy && sy < by) || (by <= sy && sy < ay)) xs.push_back(ax + (sy - ay) * (bx - ax) / (by - ay));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Columns whose centre c + 0.5 lies in [xs[k], xs[k + 1]).
      const double c_lo = std::max(std::ceil(xs[k] - 0.5), 0.0);
      // The right end is left out so that cells sharing an edge neither overlap nor leave a gap:
      // crossings at 2.5 and 5.5 fill columns 2 to 4, and a neighbour starting at 5.5 begins at
      // column 5.
      const double c_hi = std::min(std::ceil(xs[k + 1] - 0.5) - 1.0, static_cast<double>(image.width) - 1.0);
      if (!(c_lo <= c_hi)) continue;
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(r) * image.width + static_cast<std::size_t>(c_lo)) * 4];
      for (auto c = static_cast<std::int64_t>(c_lo); c <= static_cast<std::int64_t>(c_hi); ++c, p += 4) {
        p[0] = color.r;
        p[1] = color.g;
        p[2] = color.b;
        p[3] = color.a;
      }
    }
  }
}

void draw_mesh_cells(LayerImage& layer, const PreparedMesh& mesh, const std::array<double, 4>& e,
                     const DiscreteColormap& colormap) {
  const double xspan = e[1] - e[0], yspan = e[3] - e[2];
  // Written as negated tests so that a NaN span returns too.
  if (!(std::abs(xspan) >= 1e-12) || !(std::abs(yspan) >= 1e-12) || layer.width == 0 || layer.height == 0) return;
  // Projected units to map-area pixels as the screen points and the basemap
  // lines map them.
  const double sx = (static_cast<double>(layer.width) - 1.0) / xspan;
  const double sy = (static_cast<double>(layer.height) - 1.0) / yspan;
  std::vector<PointList> rings;
  rings.reserve(mesh.cells.size());
  for (const MeshCell& cell : mesh.cells) {
    PointList ring;
    ring.reserve(cell.polygon.size());
    for (const XY& p : cell.polygon) ring.emplace_back((p.x - e[0]) * sx, (e[3] - p.y) * sy);
    rings.push_back(std::move(ring));
  }
  // All fills come before any edge, since a later cell's fill would overwrite strokes already
  // drawn.
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const MeshCell& cell = mesh.cells[k];
    const bool has_value = cell.weight != 0.0 && std::isfinite(cell.value);
    fill_ring_centres(layer, rings[k], has_value ? colormap_lookup(colormap, cell.value) : mesh.empty);
  }
  if (!mesh.edges || mesh.edge.a == 0 || !(mesh.edge_width > 0.0)) return;
  const double w = std::min(std::round(mesh.edge_width), 64.0);
  const auto width = static_cast<std::uint32_t>(std::max(w, 1.0));
  // Edges thinner than a pixel are drawn one pixel wide with less ink.
  Rgba ink = mesh.edge;
  // Width 0.4 with alpha 200 gives a one-pixel line at alpha 80.
  if (mesh.edge_width < 1.0) ink.a = static_cast<std::uint8_t>(std::round(ink.a * mesh.edge_width));
  for (const PointList& ring : rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const auto& [ax, ay] = ring[i];
      const auto& [bx, by] = ring[(i + 1) % ring.size()];
      draw_line_aa(layer, ax, ay, bx, by, ink, width);
    }
  }
}

}  // namespace skarvel::render
