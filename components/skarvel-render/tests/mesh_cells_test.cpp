// Mesh cells of unstructured-mesh products: filled polygons against Pillow's
// polygon fill, cells without a value, edges, and the whole pass.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/num.hpp"
#include "core_test_util.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"

namespace {

using namespace skarvel::render;

constexpr std::uint32_t kMeshW = 400, kMeshH = 300;

// A hexagon tiling of the area (pointy side up) with jittered corners, in
// map-area pixels; one value per cell.
struct Tiling {
  std::vector<PointList> rings;
  std::vector<double> values;
};

Tiling hexagons() {
  Tiling t;
  const double r = 89.7;
  const double w = std::sqrt(3.0) * r;
  std::uint32_t seed = 12345;
  const auto jitter = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 1e-9;
  };
  int k = 0;
  for (int row = -1; row * 1.5 * r < kMeshH + r; ++row) {
    for (int col = -1; col * w < kMeshW + w; ++col) {
      const double cx = col * w + (row % 2 != 0 ? w / 2 : 0.0) + 0.31;
      const double cy = row * 1.5 * r + 0.17;
      PointList ring;
      for (int i = 0; i < 6; ++i) {
        const double a = (60.0 * i + 30.0) * 3.14159265358979 / 180.0;
        ring.emplace_back(cx + r * std::cos(a) + jitter(), cy + r * std::sin(a) + jitter());
      }
      t.rings.push_back(ring);
      t.values.push_back(k++ % 10 + 0.5);
    }
  }
  return t;
}

DiscreteColormap ten_colours() {
  DiscreteColormap m;
  for (int i = 0; i <= 10; ++i) m.levels.push_back(i);
  for (int i = 0; i < 10; ++i)
    m.colors.push_back({static_cast<std::uint8_t>(20 * i), static_cast<std::uint8_t>(250 - 20 * i),
                        static_cast<std::uint8_t>(90 + 15 * i), 255});
  return m;
}

// Map-area pixels to projected units through the extent {0, W - 1, 0, H - 1}.
std::vector<MeshCell> cells_of(const Tiling& t, std::size_t hidden_every) {
  std::vector<MeshCell> cells;
  for (std::size_t k = 0; k < t.rings.size(); ++k) {
    MeshCell c;
    c.value = t.values[k];
    c.weight = hidden_every != 0 && k % hidden_every == 0 ? 0.0 : 1.0;
    for (const auto& [x, y] : t.rings[k]) c.polygon.push_back({x, (kMeshH - 1.0) - y});
    cells.push_back(c);
  }
  return cells;
}

// Pillow's fill takes the pixels along each edge into the polygon (and a
// later polygon takes the shared edge); the layer takes a pixel when its
// centre lies inside. The two differ only along the cell edges, so the
// cells here are large (about 155 px across) for the share to be telling.
TEST(MeshCells, FillMatchesPillowPolygons) {
  const Tiling t = hexagons();
  PreparedMesh mesh;
  mesh.cells = cells_of(t, 7);
  mesh.empty = {231, 231, 231, 255};
  mesh.edges = false;
  const DiscreteColormap cmap = ten_colours();
  LayerImage layer = make_canvas(kMeshW, kMeshH);
  draw_mesh_cells(layer, mesh, {0.0, kMeshW - 1.0, 0.0, kMeshH - 1.0}, cmap);

  std::ostringstream spec;
  for (std::size_t k = 0; k < t.rings.size(); ++k) {
    const Rgba c = mesh.cells[k].weight == 0.0 ? mesh.empty : colormap_lookup(cmap, t.values[k]);
    spec << int{c.r} << ' ' << int{c.g} << ' ' << int{c.b} << ' ' << int{c.a};
    for (const auto& [x, y] : t.rings[k]) spec << ' ' << base::num::py_repr(x) << ' ' << base::num::py_repr(y);
    spec << '\n';
  }
  const auto cells_path = core_test::write_file("mesh_cells.txt", spec.str());
  const auto out_path = core_test::temp_dir() / "mesh_cells_pillow.rgba";
  const auto script = core_test::write_file("mesh_cells.py", R"(import sys
from PIL import Image, ImageDraw
w, h = int(sys.argv[1]), int(sys.argv[2])
im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
d = ImageDraw.Draw(im)
for line in open(sys.argv[3]):
    v = line.split()
    col = tuple(int(x) for x in v[:4])
    pts = [(float(v[i]), float(v[i + 1])) for i in range(4, len(v), 2)]
    d.polygon(pts, fill=col)
open(sys.argv[4], "wb").write(im.tobytes())
)");
  const auto [rc, text] =
      core_test::run("/usr/bin/python3 " + script.string() + " " + std::to_string(kMeshW) + " " +
                     std::to_string(kMeshH) + " " + cells_path.string() + " " + out_path.string() + " 2>&1");
  ASSERT_EQ(rc, 0) << text;
  const std::string pillow = core_test::read_file(out_path);
  ASSERT_EQ(pillow.size(), layer.pixels.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < layer.pixels.size(); i += 4) {
    bool same = true;
    for (int ch = 0; ch < 4; ++ch) same = same && static_cast<std::uint8_t>(pillow[i + ch]) == layer.pixels[i + ch];
    differ += same ? 0 : 1;
  }
  const double share = static_cast<double>(differ) / (kMeshW * kMeshH);
  EXPECT_LT(share, 0.005) << differ << " pixels differ";
  // The tiling covers the area: no pixel stays transparent.
  for (std::size_t i = 3; i < layer.pixels.size(); i += 4) ASSERT_EQ(layer.pixels[i], 255) << i / 4;
}

// Edges in the theme's colour when asked; a transparent value colour leaves
// the cell empty; nothing is drawn without a usable extent.
TEST(MeshCells, EdgesHiddenCellsAndDegenerateExtent) {
  PreparedMesh mesh;
  MeshCell square;
  square.value = 5.5;
  square.weight = 1.0;
  square.polygon = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  mesh.cells = {square};
  mesh.edge = {0, 0, 0, 255};
  mesh.edge_width = 1.0;
  mesh.empty = {231, 231, 231, 255};
  mesh.edges = true;
  DiscreteColormap cmap = ten_colours();
  LayerImage layer = make_canvas(41, 41);
  draw_mesh_cells(layer, mesh, {0, 40, 0, 40}, cmap);
  EXPECT_EQ(core_test::px(layer, 20, 20), colormap_lookup(cmap, 5.5));
  // The top edge lies on y = 40 - 30: the cell row under it is darkened.
  EXPECT_LT(core_test::px(layer, 20, 10).r, colormap_lookup(cmap, 5.5).r);
  EXPECT_EQ(core_test::px(layer, 20, 9).a, 255);
  EXPECT_EQ(core_test::px(layer, 20, 3).a, 0);
  // Edges off.
  mesh.edges = false;
  LayerImage plain = make_canvas(41, 41);
  draw_mesh_cells(plain, mesh, {0, 40, 0, 40}, cmap);
  EXPECT_EQ(core_test::px(plain, 20, 10), colormap_lookup(cmap, 5.5));
  // A value below the scale's threshold: transparent, not the empty colour.
  cmap.transparent_below = 9.0;
  LayerImage below = make_canvas(41, 41);
  draw_mesh_cells(below, mesh, {0, 40, 0, 40}, cmap);
  EXPECT_EQ(core_test::px(below, 20, 20).a, 0);
  // No value: the empty colour.
  mesh.cells[0].weight = 0.0;
  LayerImage empty = make_canvas(41, 41);
  draw_mesh_cells(empty, mesh, {0, 40, 0, 40}, cmap);
  EXPECT_EQ(core_test::px(empty, 20, 20), mesh.empty);
  // Degenerate extent, huge and non-finite vertices: nothing, no hang.
  LayerImage none = make_canvas(41, 41);
  draw_mesh_cells(none, mesh, {0, 0, 0, 40}, cmap);
  EXPECT_EQ(core_test::count_painted(none), 0u);
  mesh.cells[0].polygon = {{-1e300, -1e300}, {1e300, 0}, {0, 1e300}};
  draw_mesh_cells(none, mesh, {0, 40, 0, 40}, cmap);
  mesh.cells[0].polygon = {{std::nan(""), 0}, {10, 0}, {0, 10}};
  draw_mesh_cells(none, mesh, {0, 40, 0, 40}, cmap);
}

// Through the content pass: cells on a field of four missing values whose
// projected points are the extent's corners.
TEST(MeshCells, ContentPassDrawsCells) {
  const Tiling t = hexagons();
  ContentRequest req;
  req.colormap = ten_colours();
  req.extent = std::array<double, 4>{0.0, kMeshW - 1.0, 0.0, kMeshH - 1.0};
  PreparedMesh mesh;
  mesh.cells = cells_of(t, 0);
  mesh.edges = false;
  req.mesh = mesh;
  const std::vector<ProjectedPixel> corners{
      {1, 0.0f, kMeshH - 1.0f}, {1, kMeshW - 1.0f, kMeshH - 1.0f}, {1, 0.0f, 0.0f}, {1, kMeshW - 1.0f, 0.0f}};
  const std::vector<double> values(4, std::nan(""));
  Canvas c = make_canvas(kMeshW + 10, kMeshH + 10, {255, 255, 255, 255});
  MapContentReport report;
  rasterize_field_layer(report, c, values, 2, 2, req, MapArea{5, 5, kMeshW, kMeshH, 1, {255, 255, 255, 255}},
                        std::span<const ProjectedPixel>(corners), {90, 90, 90, 255});
  LayerImage layer = make_canvas(kMeshW, kMeshH);
  draw_mesh_cells(layer, mesh, *req.extent, req.colormap);
  // Inside the footprint the canvas shows the cells.
  for (std::uint32_t y = 10; y < kMeshH - 10; y += 7) {
    for (std::uint32_t x = 10; x < kMeshW - 10; x += 7)
      EXPECT_EQ(core_test::px(c, x + 5, y + 5), core_test::px(layer, x, y));
  }
  // The tiling's first and last rows of cells (as a global mesh's polar
  // cells do past a frame that stops short of the poles) run on past the
  // top and bottom of the map area: nothing of them lands outside it.
  bool past = false;
  for (const auto& ring : t.rings)
    for (const auto& [x, y] : ring) past = past || y < 0.0 || y > kMeshH - 1.0;
  ASSERT_TRUE(past);
  const Rgba white{255, 255, 255, 255};
  for (std::uint32_t x = 0; x < c.width; ++x) {
    for (std::uint32_t y : {0u, 4u, kMeshH + 5, kMeshH + 9}) EXPECT_EQ(core_test::px(c, x, y), white) << x << "," << y;
  }
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x : {0u, 4u, kMeshW + 5, kMeshW + 9}) EXPECT_EQ(core_test::px(c, x, y), white) << x << "," << y;
  }
}

}  // namespace
