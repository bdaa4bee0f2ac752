// Raster helpers: SipHash against CPython, the per-axis sample map, triangle
// fillers and soft edges, the coverage mask, isoline crossings against
// scikit-image, cell shapes and label placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <sstream>
#include <string>

#include "core_test_util.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/rasterize/raster.hpp"
#include "skarvel_render/text/text.hpp"

namespace {

using namespace skarvel::render;

TEST(RasterHash, SipHashMatchesCpythonBytesHash) {
  std::vector<std::string> inputs = {
      "", "a", "abcdefg", "abcdefgh", "abcdefghi", std::string(63, 'z'), "Tessor render core \x01\xff"};
  std::string script = "import sys\nfor h in sys.argv[1:]:\n    print(hash(bytes.fromhex(h)))\n";
  const auto path = core_test::write_file("hash.py", script);
  std::string args;
  for (const auto& s : inputs) {
    std::string hex;
    for (unsigned char c : s) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    args += " '" + hex + "'";
  }
  auto [rc, out] = core_test::run("PYTHONHASHSEED=0 /usr/bin/python3 '" + path.string() + "'" + args);
  ASSERT_EQ(rc, 0);
  std::istringstream lines(out);
  for (const auto& s : inputs) {
    long long want = 0;
    ASSERT_TRUE(lines >> want);
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    auto got = static_cast<long long>(siphash13(0, 0, std::span(p, s.size())));
    if (got == -1) got = -2;  // CPython reserves -1
    if (s.empty()) continue;  // CPython hashes empty bytes to 0 without hashing
    EXPECT_EQ(got, want) << s;
  }
}

TEST(RasterHash, FingerprintSeesSignedZeroAndShape) {
  const std::vector<double> x{0.0, 1.0, 2.0, 3.0}, y{5.0, 5.0, 6.0, 6.0};
  std::vector<double> xz = x;
  xz[0] = -0.0;
  const auto base = projected_grid_fingerprint(x, y, 2, 2);
  EXPECT_NE(base, projected_grid_fingerprint(xz, y, 2, 2));
  EXPECT_NE(base, projected_grid_fingerprint(x, y, 1, 4));
  EXPECT_EQ(base, projected_grid_fingerprint(x, y, 2, 2));
}

// The fingerprint is SipHash-1-3 with a zero key of the little-endian words
// nx, ny, the two lengths and every value's bit pattern, in that order.
TEST(RasterHash, FingerprintIsTheHashOfTheGridsWords) {
  const std::vector<std::vector<double>> grids{
      {}, {1.5}, {0.0, -0.0, 2.0, std::nan(""), 1e300, -7.25}, std::vector<double>(1001, 3.0)};
  for (const auto& x : grids) {
    std::vector<double> y(x.rbegin(), x.rend());
    y.push_back(4.0);
    std::vector<std::uint8_t> bytes;
    auto put = [&](std::uint64_t w) {
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    };
    put(7);
    put(3);
    put(x.size());
    put(y.size());
    for (double v : x) put(std::bit_cast<std::uint64_t>(v));
    for (double v : y) put(std::bit_cast<std::uint64_t>(v));
    EXPECT_EQ(projected_grid_fingerprint(x, y, 3, 7), siphash13(0, 0, bytes)) << x.size();
  }
}

TEST(RasterAxis, SampleMapEdges) {
  using S = std::optional<AxisSample>;
  EXPECT_TRUE(axis_sample_map(0, 1, 3, 0).empty());
  // origin 1, step 2, 3 cells over 7 pixels: f = (i - 1) / 2.
  const std::vector<S> want = {std::nullopt,          AxisSample{0, 1, 0.0}, AxisSample{0, 1, 0.5},
                               AxisSample{1, 2, 0.0}, AxisSample{1, 2, 0.5}, AxisSample{2, 2, 0.0},
                               std::nullopt};
  EXPECT_EQ(axis_sample_map(1, 2, 3, 7), want);
  // Negative step: pixels left of the origin map to the grid.
  const auto neg = axis_sample_map(3, -1, 3, 6);
  EXPECT_EQ(neg[3], (S{AxisSample{0, 1, 0.0}}));
  EXPECT_EQ(neg[1], (S{AxisSample{2, 2, 0.0}}));
  EXPECT_FALSE(neg[4]);
  EXPECT_FALSE(neg[0]);
  for (const auto& s : axis_sample_map(0, 0, 3, 5)) EXPECT_FALSE(s);
  // A single cell: only f = 0 maps.
  const auto one = axis_sample_map(2, 1, 1, 4);
  EXPECT_EQ(one[2], (S{AxisSample{0, 0, 0.0}}));
  EXPECT_FALSE(one[3]);
}

TEST(RasterTriangles, FillersSeamsAndSoftEdges) {
  LayerImage m = make_canvas(10, 10);
  fill_triangle_mask(m, {0, 0}, {5, 5}, {10, 10});      // collinear
  fill_triangle_mask(m, {20, 20}, {30, 20}, {20, 30});  // outside
  EXPECT_EQ(core_test::count_painted(m), 0u);
  // Two triangles sharing a diagonal leave no seam.
  fill_triangle_mask(m, {0, 0}, {10, 0}, {10, 10});
  fill_triangle_mask(m, {0, 0}, {10, 10}, {0, 10});
  EXPECT_EQ(core_test::count_painted(m), 100u);
  // Colour-mapped: the last level takes the over colour or the last colour.
  DiscreteColormap cmap;
  cmap.levels = {0, 10};
  cmap.colors = {{255, 0, 0, 255}};
  LayerImage c = make_canvas(4, 4);
  fill_triangle_colormapped(c, {0, 0}, {4, 0}, {0, 4}, 10, 10, 10, cmap);
  EXPECT_EQ(core_test::px(c, 0, 0), (Rgba{255, 0, 0, 255}));
  cmap.over_color = Rgba{0, 0, 255, 255};
  fill_triangle_colormapped(c, {0, 0}, {4, 0}, {0, 4}, 10, 10, 10, cmap);
  EXPECT_EQ(core_test::px(c, 0, 0), (Rgba{0, 0, 255, 255}));
  LayerImage n = make_canvas(4, 4);
  fill_triangle_colormapped(n, {0, 0}, {4, 0}, {0, 4}, 1, NAN, 1, cmap);
  EXPECT_EQ(core_test::count_painted(n), 0u);
  // Gouraud blends channels.
  LayerImage g = make_canvas(3, 3);
  fill_triangle_gouraud(g, {-10, -10}, {20, -10}, {-10, 20}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255});
  EXPECT_EQ(core_test::count_painted(g), 9u);
  // Soft edges: the border row is capped at 216, the inside keeps 255.
  LayerImage s = make_canvas(5, 5, {10, 20, 30, 255});
  soften_layer_edges(s);
  EXPECT_EQ(core_test::px(s, 2, 0).a, 216);
  EXPECT_EQ(core_test::px(s, 2, 2).a, 255);
  EXPECT_EQ(core_test::px(s, 2, 0).r, 10);
}

TEST(RasterTriangles, SoftEdgesFollowTheNeighboursAsTheyWere) {
  // Against the rule read plainly: a painted pixel on the border or beside a
  // transparent one (of eight neighbours, before any change) is capped at 216.
  // Holes in 5 of 16 pixels, and in 1 of 256 (whole rows and row triples
  // without any transparent pixel).
  std::uint32_t state = 12345;
  struct Case {
    std::uint32_t w, h, hole_in_256;
  };
  for (const auto& [w, h, holes] : {Case{2, 2, 80}, Case{7, 3, 80}, Case{31, 17, 80}, Case{3, 40, 80}, Case{40, 31, 1},
                                    Case{64, 9, 1}, Case{5, 60, 1}, Case{131, 29, 1}, Case{130, 40, 0}}) {
    LayerImage img = make_canvas(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
      state = state * 1103515245u + 12345u;
      img.pixels[i] = static_cast<std::uint8_t>(state >> 16);
      if (i % 4 == 3 && (state >> 24) < holes) img.pixels[i] = 0;
      if (i % 4 == 3 && holes < 80 && img.pixels[i] != 0 && (state >> 20) % 2 == 0) img.pixels[i] = 255;
    }
    LayerImage want = img;
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x) {
        if (img.pixels[(y * w + x) * 4 + 3] == 0) continue;
        bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        for (std::int64_t dy = -1; dy <= 1; ++dy)
          for (std::int64_t dx = -1; dx <= 1; ++dx)
            if (!edge && img.pixels[((y + dy) * w + x + dx) * 4 + 3] == 0) edge = true;
        std::uint8_t& a = want.pixels[(y * w + x) * 4 + 3];
        if (edge) a = std::min<std::uint8_t>(a, 216);
      }
    soften_layer_edges(img);
    EXPECT_EQ(img.pixels, want.pixels) << w << " x " << h;
  }
}

TEST(RasterMask, CoverageHolesAndQueries) {
  std::vector<ProjectedPixel> pts;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) pts.push_back({1, c * 4.0f, r * 4.0f});
  }
  auto full = domain_coverage_mask(3, 3, pts, 10, 10);
  EXPECT_TRUE(mask_covers_point(full, 7.2, 7.4));
  EXPECT_FALSE(mask_covers_point(full, 9.4, 2));
  EXPECT_FALSE(mask_covers_point(full, NAN, 2));
  pts[8].valid = 0;  // one invalid corner leaves a hole
  auto holed = domain_coverage_mask(3, 3, pts, 10, 10);
  EXPECT_FALSE(mask_covers_point(holed, 7, 7));
  EXPECT_TRUE(mask_covers_point(holed, 2, 2));
  EXPECT_EQ(core_test::count_painted(domain_coverage_mask(1, 9, pts, 10, 10)), 0u);
  Canvas canvas = make_canvas(14, 14);
  fill_outside_domain(canvas, PixelRect{2, 2, 10, 10}, holed, {9, 9, 9, 255});
  EXPECT_EQ(core_test::px(canvas, 2 + 7, 2 + 7), (Rgba{9, 9, 9, 255}));
  EXPECT_EQ(core_test::px(canvas, 2 + 2, 2 + 2).a, 0);
  EXPECT_EQ(core_test::px(canvas, 0, 0).a, 0);
}

// Grids whose cells are near-rectangles on the map take a shorter way to
// their mask: it must be the cell-by-cell fill's, pixel for pixel. Lines
// either way, on pixel centres, jittered within and beyond what the shorter
// way allows, cells smaller than a pixel and far larger, grids reaching past
// the mask, and masks filled in bands.
TEST(RasterMask, NearRectangleGridsMatchTheCellByCellFill) {
  struct Case {
    const char* name;
    std::uint64_t nx, ny;
    double x0, dx, y0, dy, jitter;
  };
  const Case cases[] = {
      {"axis-aligned", 9, 7, 3.2, 4.1, 2.7, 3.3, 0.0},
      {"rows upwards", 12, 10, 1.0, 2.6, 40.0, -3.7, 0.0},
      {"columns leftwards", 10, 8, 47.0, -4.4, 0.3, 5.2, 0.0},
      {"lines on pixel centres", 8, 8, 2.5, 5.0, 1.5, 4.0, 0.0},
      {"edges a hundredth past pixel centres", 8, 8, 2.51, 5.0, 1.49, 4.0, 0.0},
      {"jittered", 15, 12, 0.7, 3.1, 0.9, 3.6, 0.004},
      {"jittered beyond the shorter way", 15, 12, 0.7, 3.1, 0.9, 3.6, 0.03},
      {"cells under a pixel", 60, 50, 5.1, 0.37, 4.2, 0.41, 0.002},
      {"large cells", 4, 3, -3.0, 21.0, 2.0, 17.5, 0.0},
      {"past the mask", 20, 20, -9.3, 3.3, -12.1, 3.9, 0.003},
  };
  std::uint32_t state = 777;
  const auto jitter = [&](double j) {
    state = state * 1103515245u + 12345u;
    return j * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
  };
  for (const Case& k : cases) {
    std::vector<ProjectedPixel> pts;
    for (std::uint64_t r = 0; r < k.ny; ++r)
      for (std::uint64_t c = 0; c < k.nx; ++c)
        pts.push_back({1, static_cast<float>(k.x0 + k.dx * static_cast<double>(c) + jitter(k.jitter)),
                       static_cast<float>(k.y0 + k.dy * static_cast<double>(r) + jitter(k.jitter))});
    LayerImage want = make_canvas(41, 37);
    for (std::uint64_t r = 0; r + 1 < k.ny; ++r)
      for (std::uint64_t c = 0; c + 1 < k.nx; ++c) {
        const auto at = [&](std::uint64_t cc, std::uint64_t rr) {
          return PointF{pts[rr * k.nx + cc].x, pts[rr * k.nx + cc].y};
        };
        fill_triangle_mask(want, at(c, r), at(c + 1, r), at(c + 1, r + 1));
        fill_triangle_mask(want, at(c, r), at(c + 1, r + 1), at(c, r + 1));
      }
    EXPECT_EQ(domain_coverage_mask(k.ny, k.nx, pts, 41, 37).pixels, want.pixels) << k.name;
    LayerImage banded = make_canvas(41, 37);
    for (std::uint32_t row = 0; row < 37; row += 5) fill_domain_coverage_rows(banded, k.ny, k.nx, pts, row, row + 5);
    EXPECT_EQ(banded.pixels, want.pixels) << k.name << ", in bands";
  }
}

TEST(RasterIsolines, CrossingsMatchScikitImage) {
  // A smooth field with saddles; W = nx and H = ny put grid points on whole
  // pixels, row 0 at the bottom.
  const std::uint64_t nx = 23, ny = 17;
  std::vector<double> v(nx * ny);
  for (std::uint64_t r = 0; r < ny; ++r) {
    for (std::uint64_t c = 0; c < nx; ++c) v[r * nx + c] = std::sin(c * 0.41 + 0.2) * std::cos(r * 0.37) + 0.01 * c;
  }
  const PixelRect map{0, 0, static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny)};
  // The values go to Python as exact hex floats.
  std::string list = "[";
  for (double d : v) {
    char b[64];
    std::snprintf(b, sizeof b, "float.fromhex('%a'),", d);
    list += b;
  }
  list += "]";
  for (double level : {0.05, 0.3, -0.25}) {
    const std::string script = "import numpy as np\nfrom skimage import measure\nv = np.array(" + list + ").reshape(" +
                               std::to_string(ny) + "," + std::to_string(nx) +
                               ")\n"
                               "for c in measure.find_contours(v, " +
                               std::to_string(level) +
                               "):\n"
                               "    for r, col in c:\n        print(repr(float(col)), repr(float(r)))\n";
    const auto path = core_test::write_file("contours.py", script);
    auto [rc, out] = core_test::run("/usr/bin/python3 '" + path.string() + "'");
    ASSERT_EQ(rc, 0) << out;
    std::vector<PointF> theirs;
    std::istringstream in(out);
    double a = 0, b = 0;
    while (in >> a >> b) theirs.push_back({a, b});
    ASSERT_FALSE(theirs.empty());
    std::size_t ours = 0;
    for (std::uint64_t r = 0; r + 1 < ny; ++r) {
      for (std::uint64_t c = 0; c + 1 < nx; ++c) {
        for (const auto& p : cell_level_crossings(map, v, nx, ny, {}, r * nx + c, 1, level)) {
          ++ours;
          const PointF grid{p.x, static_cast<double>(ny - 1) - p.y};  // back to (col, row)
          double best = 1e300;
          for (const auto& t : theirs) best = std::min(best, std::hypot(t.x - grid.x, t.y - grid.y));
          EXPECT_LT(best, 1e-9) << level << " at " << grid.x << "," << grid.y;
        }
      }
    }
    EXPECT_GT(ours, 10u);
  }
}

TEST(RasterIsolines, CandidateCellsHoldEveryCrossedCell) {
  // Per level and in walk order, the listed cells that give crossings are
  // exactly the cells of the plain scan that give crossings.
  const std::uint64_t nx = 23, ny = 17;
  std::vector<double> v(nx * ny);
  for (std::uint64_t r = 0; r < ny; ++r)
    for (std::uint64_t c = 0; c < nx; ++c)
      v[r * nx + c] = std::round(4.0 * std::sin(0.4 * c) * std::cos(0.3 * r)) / 2.0 + 0.1 * ((r * 7 + c * 3) % 5);
  v[5 * nx + 5] = NAN;
  v[9 * nx + 12] = INFINITY;
  v[10 * nx + 3] = 1.0;  // a value exactly at a level
  const PixelRect map{0, 0, 200, 150};
  const struct {
    std::vector<double> levels;
    std::uint64_t step;
  } cases[] = {
      {{-2, -1, 0, 0.5, 1, 1.5, 2}, 1},
      {{-2, -1, 0, 0.5, 1, 1.5, 2}, 3},
      {{1, -1, 0.5, NAN, 1}, 1},  // unsorted, a NaN level and a duplicate
      {{0, 0, 1, 1}, 2},          // ascending with duplicates
      {{}, 1},
  };
  for (const auto& tc : cases) {
    const auto cand = isoline_candidate_cells(v, nx, ny, tc.step, tc.levels);
    ASSERT_EQ(cand.size(), tc.levels.size());
    for (std::size_t k = 0; k < tc.levels.size(); ++k) {
      std::vector<std::uint64_t> crossed;
      for (std::uint64_t i = 0; i + tc.step < ny; i += tc.step)
        for (std::uint64_t j = 0; j + tc.step < nx; j += tc.step)
          if (!cell_level_crossings(map, v, nx, ny, {}, i * nx + j, tc.step, tc.levels[k]).empty())
            crossed.push_back(i * nx + j);
      std::vector<std::uint64_t> kept;
      for (std::uint64_t start : cand[k])
        if (!cell_level_crossings(map, v, nx, ny, {}, start, tc.step, tc.levels[k]).empty()) kept.push_back(start);
      EXPECT_EQ(kept, crossed) << "level " << tc.levels[k] << " step " << tc.step;
      EXPECT_TRUE(std::is_sorted(cand[k].begin(), cand[k].end()));
      if (std::isnan(tc.levels[k])) {
        EXPECT_TRUE(cand[k].empty());
      }
    }
  }
  // One level visits only a part of the grid.
  EXPECT_LT(isoline_candidate_cells(v, nx, ny, 1, std::vector<double>{0.5}).at(0).size(), (nx - 1) * (ny - 1) / 2);
}

TEST(RasterIsolines, CellRulesAndSaddles) {
  // Saddle: four crossings, two segments 0-1 and 2-3.
  const std::vector<double> saddle{1, 0, 0, 1};
  const PixelRect map{0, 0, 11, 11};
  EXPECT_EQ(cell_level_crossings(map, saddle, 2, 2, {}, 0, 1, 0.5).size(), 4u);
  // A level equal to a corner value that stands above lower neighbours gives
  // crossings on both edges there; next to higher neighbours it is above the
  // level like them and gives none.
  const std::vector<double> corner{0.5, 0, 0, 0};
  const auto cc = cell_level_crossings(map, corner, 2, 2, {}, 0, 1, 0.5);
  ASSERT_EQ(cc.size(), 2u);
  EXPECT_EQ(cc[0], cc[1]);
  EXPECT_TRUE(cell_level_crossings(map, std::vector<double>{0.5, 1, 1, 1}, 2, 2, {}, 0, 1, 0.5).empty());
  // A plateau exactly at the level is not crossed at all.
  EXPECT_TRUE(cell_level_crossings(map, std::vector<double>{0.5, 0.5, 0.5, 0.5}, 2, 2, {}, 0, 1, 0.5).empty());
  EXPECT_TRUE(cell_shape_ok({PointF{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  EXPECT_FALSE(cell_shape_ok({PointF{0, 0}, {500, 0}, {500, 10}, {0, 10}}));
  EXPECT_FALSE(cell_shape_ok({PointF{0, 0}, {NAN, 0}, {10, 10}, {0, 10}}));
  EXPECT_FALSE(cell_shape_ok({PointF{0, 0}, {INFINITY, 0}, {10, 10}, {0, 10}}));
  // Against the rule written with hypot, for cells of every size round the
  // 128-pixel limit and the 10:1 ratio.
  const auto plain = [](const std::array<PointF, 4>& c) {
    double s[4];
    for (int i = 0; i < 4; ++i) {
      s[i] = std::hypot(c[(i + 1) % 4].x - c[i].x, c[(i + 1) % 4].y - c[i].y);
      if (!std::isfinite(s[i])) return false;
    }
    const double a = std::max(s[0], s[2]), b = std::max(s[1], s[3]);
    const double longest = std::max(a, b);
    return !(longest > 128.0 && longest / std::max(std::min(a, b), 1e-6) > 10.0);
  };
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  const auto unit = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  int passed = 0;
  for (int k = 0; k < 20000; ++k) {
    const double scale = k % 4 == 0 ? 128.0 : k % 4 == 1 ? 12.9 : k % 4 == 2 ? 400.0 : 127.99;
    std::array<PointF, 4> c{};
    const double w = scale * (0.9 + 0.2 * unit()), h = k % 3 == 0 ? w / (9.5 + unit()) : w * unit();
    c[0] = {100 * unit(), 100 * unit()};
    c[1] = {c[0].x + w, c[0].y + unit() - 0.5};
    c[2] = {c[1].x + unit() - 0.5, c[1].y + h};
    c[3] = {c[0].x + unit() - 0.5, c[0].y + h};
    if (k % 2 == 1) std::swap(c[1], c[3]);
    passed += plain(c) ? 1 : 0;
    ASSERT_EQ(cell_shape_ok(c), plain(c)) << k;
  }
  EXPECT_GT(passed, 1000);
  EXPECT_LT(passed, 19000);
  Canvas r = make_canvas(5, 5);
  EXPECT_TRUE(draw_rect_outline(r, 0, 4, 0, 4, {1, 1, 1, 255}, 1));
  Canvas c = make_canvas(5, 5);
  EXPECT_FALSE(draw_rect_outline(c, 0, INFINITY, 0, 4, {1, 1, 1, 255}, 1));
  EXPECT_EQ(core_test::count_painted(c), 0u);
}

TEST(RasterIsolines, LabelsKeepTheirDistance) {
  const PixelRect map{10, 10, 600, 400};
  IsolineStyle style;
  style.color = {200, 0, 0, 255};
  LabelPlacement place{true, 3, 120.0 * 120.0, {}};
  std::vector<LabelBox> boxes;
  std::vector<QueuedLabel> labels;
  const Rgba halo{255, 255, 255, 255};
  place_isoline_label(map, style, 0, 1000, {100, 100}, {120, 100}, place, boxes, labels, halo);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].text, "1000");
  EXPECT_EQ(labels[0].halo_color, (Rgba{255, 255, 255, 248}));
  EXPECT_EQ(labels[0].halo_width, 1u);
  // Too close on the same level.
  place_isoline_label(map, style, 0, 1000, {150, 100}, {170, 100}, place, boxes, labels, halo);
  EXPECT_EQ(labels.size(), 1u);
  // Another level whose box would come within 8 px of the first.
  LabelPlacement other{true, 3, 120.0 * 120.0, {}};
  place_isoline_label(map, style, 1, 1004, {110, 112}, {130, 112}, other, boxes, labels, halo);
  EXPECT_EQ(labels.size(), 1u);
  place_isoline_label(map, style, 1, 1004, {300, 300}, {330, 300}, other, boxes, labels, halo);
  EXPECT_EQ(labels.size(), 2u);
  // Short segments and segments near the edge are refused.
  place_isoline_label(map, style, 1, 1004, {400, 50}, {401, 51}, other, boxes, labels, halo);
  place_isoline_label(map, style, 1, 1004, {0, 200}, {20, 200}, other, boxes, labels, halo);
  EXPECT_EQ(labels.size(), 2u);
}

// The two label placements differ only in how the label's centre becomes a
// whole canvas pixel: the isoline helper rounds half away from zero, the map
// content pass's offer truncates.
TEST(RasterIsolines, LabelCentreRoundsOrTruncates) {
  const PixelRect rect{10, 10, 600, 400};
  const MapArea area{10, 10, 600, 400, 1, {255, 255, 255, 255}};
  IsolineStyle style;
  style.color = {200, 0, 0, 255};
  ContourLayer layer;
  layer.color = style.color;
  layer.labels = true;
  const std::string text = format_axis_label(1000);
  const std::int64_t w = text_width_px(text, 1, 1.0f, false), h = text_line_height_px(1, 1.0f, false);
  struct Case {
    double mx, my;
    std::int64_t placed_x, placed_y;    // place_isoline_label: half away from zero
    std::int64_t offered_x, offered_y;  // offer_contour_label: toward zero
  };
  for (const Case& c : {Case{200.0, 150.0, 210, 160, 210, 160}, Case{200.4, 150.4, 210, 160, 210, 160},
                        Case{200.5, 150.5, 211, 161, 210, 160}, Case{200.7, 150.2, 211, 160, 210, 160},
                        Case{200.2, 150.9, 210, 161, 210, 160}}) {
    SCOPED_TRACE(std::to_string(c.mx) + ", " + std::to_string(c.my));
    const PointF p{c.mx - 10, c.my}, q{c.mx + 10, c.my};
    LabelPlacement a{true, 3, 0.0, {}}, b{true, 3, 0.0, {}};
    std::vector<LabelBox> boxes_a, boxes_b;
    std::vector<QueuedLabel> placed, offered;
    EXPECT_TRUE(place_isoline_label(rect, style, 0, 1000, p, q, a, boxes_a, placed, {255, 255, 255, 255}));
    offer_contour_label(area, layer, 0, 1000, p, q, b, boxes_b, offered);
    ASSERT_EQ(placed.size(), 1u);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(placed[0].left, c.placed_x - w / 2);
    EXPECT_EQ(placed[0].top, c.placed_y - h / 2);
    EXPECT_EQ(offered[0].left, c.offered_x - w / 2);
    EXPECT_EQ(offered[0].top, c.offered_y - h / 2);
    EXPECT_EQ(placed[0].text, offered[0].text);
    EXPECT_EQ(placed[0].color, offered[0].color);
    EXPECT_EQ(placed[0].halo_color, offered[0].halo_color);
    EXPECT_EQ(placed[0].halo_width, offered[0].halo_width);
  }
}

// The clipped form draws (and offers for a label) only the segments that
// touch the domain mask; the plain form draws every segment.
TEST(RasterIsolines, ClippedSegmentsKeepToTheMask) {
  const PixelRect map{0, 0, 200, 100};
  IsolineStyle style;
  style.color = {200, 0, 0, 255};
  const Rgba halo{255, 255, 255, 255};
  LayerImage mask = make_canvas(200, 100);
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) mask.pixels[(y * 200 + x) * 4 + 3] = 255;  // left half
  // Two segments: one on the left half, one on the right half.
  const std::vector<PointF> crossings{{20, 50}, {80, 50}, {120, 50}, {180, 50}};
  const auto drawn_at = [](const Canvas& c, std::uint32_t x, std::uint32_t y) {
    return c.pixels[(y * c.width + x) * 4 + 3] != 0;
  };
  {
    Canvas canvas = make_canvas(200, 100);
    LabelPlacement place{true, 4, 0.0, {}};
    std::vector<LabelBox> boxes;
    std::vector<QueuedLabel> labels;
    draw_isoline_segments_clipped(canvas, map, style, 0, 5, crossings, place, boxes, labels, halo, mask);
    EXPECT_TRUE(drawn_at(canvas, 50, 50));
    EXPECT_FALSE(drawn_at(canvas, 150, 50));
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_LT(labels[0].left, 100);
  }
  {
    Canvas canvas = make_canvas(200, 100);
    LabelPlacement place{true, 4, 0.0, {}};
    std::vector<LabelBox> boxes;
    std::vector<QueuedLabel> labels;
    draw_isoline_segments(canvas, map, style, 0, 5, crossings, place, boxes, labels, halo);
    EXPECT_TRUE(drawn_at(canvas, 50, 50));
    EXPECT_TRUE(drawn_at(canvas, 150, 50));
    EXPECT_EQ(labels.size(), 2u);
  }
}

TEST(RasterStreamline, StopsInCalmAirAndSeedsAtMissingValues) {
  const std::uint64_t nx = 10, ny = 10;
  std::vector<double> u(nx * ny, 5.0), v(nx * ny, 0.0);
  StreamlineField f{u, v, nx, ny, 50, 0.5, 0.1, {0, 0, 0, 255}, 1};
  Canvas c = make_canvas(100, 100);
  trace_streamline(c, PixelRect{0, 0, 100, 100}, f, {}, nullptr, 2, 5, 1);
  EXPECT_GT(core_test::count_painted(c), 20u);
  std::vector<double> calm(nx * ny, 0.0);
  StreamlineField still{calm, calm, nx, ny, 50, 0.5, 0.1, {0, 0, 0, 255}, 1};
  Canvas d = make_canvas(100, 100);
  trace_streamline(d, PixelRect{0, 0, 100, 100}, still, {}, nullptr, 2, 5, 1);
  std::vector<double> gap = u;
  for (auto& x : gap) x = NAN;
  StreamlineField missing{gap, v, nx, ny, 50, 0.5, 0.1, {0, 0, 0, 255}, 1};
  trace_streamline(d, PixelRect{0, 0, 100, 100}, missing, {}, nullptr, 2, 5, -1);
  EXPECT_EQ(core_test::count_painted(d), 0u);
}

// An axis-aligned grid is drawn by the separable rule, read plainly here: a
// pixel of a sampled row and column is painted when the four values of its
// (clamped) cell are finite, with the bilinear value (or the first finite
// of its four samples) looked up in the colour map; then the soft edges.
// Fields without gaps and with holes, grids wider and narrower than the map.
TEST(RasterSeparable, MatchesTheRuleReadPlainly) {
  struct Case {
    std::string name;
    std::uint64_t ny, nx;
    std::uint32_t w, h;
    float x0, y0, step_x, step_y;
    bool holes;
  };
  const std::vector<Case> cases = {
      {"finite, spread", 7, 9, 40, 30, 1.5f, 2.0f, 4.25f, 3.5f, false},
      {"holes, spread", 7, 9, 40, 30, 1.5f, 2.0f, 4.25f, 3.5f, true},
      {"finite, past the map", 12, 15, 30, 20, -4.0f, -3.0f, 2.75f, 2.25f, false},
      {"holes, flipped rows", 8, 8, 25, 25, 0.5f, 23.5f, 3.0f, -3.0f, true},
      {"finite, flipped rows", 8, 8, 25, 25, 0.5f, 23.5f, 3.0f, -3.0f, false},
      {"finite, rows denser than pixels", 40, 6, 20, 12, 0.25f, 0.5f, 3.5f, 0.3f, false},
  };
  DiscreteColormap cmap;
  cmap.levels = {0, 2, 4, 6, 8, 10};
  for (int i = 0; i < 5; ++i) cmap.colors.push_back(Rgba{static_cast<std::uint8_t>(40 * i + 20), 90, 30, 255});
  cmap.under_color = Rgba{1, 2, 3, 255};
  cmap.transparent_below = 0.5;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> values(k.ny * k.nx);
    std::vector<ProjectedPixel> screen(k.ny * k.nx);
    for (std::uint64_t i = 0; i < k.ny; ++i)
      for (std::uint64_t j = 0; j < k.nx; ++j) {
        values[i * k.nx + j] = std::fmod(0.37 * static_cast<double>(i * 7 + j * 3) + 0.11 * j, 11.0);
        if (k.holes && (i * 5 + j * 3) % 11 == 0) values[i * k.nx + j] = std::nan("");
        screen[i * k.nx + j] = {1, k.x0 + k.step_x * j, k.y0 + k.step_y * i};
      }
    ContentRequest req;
    req.colormap = cmap;
    std::uint8_t path = 0;
    const LayerImage got = rasterize_values(values, k.ny, k.nx, req, k.w, k.h, screen, &path);
    ASSERT_EQ(path, 2);
    const double dx = (static_cast<double>(screen[k.nx - 1].x) - screen[0].x) / static_cast<double>(k.nx - 1);
    const double dy = (static_cast<double>(screen[(k.ny - 1) * k.nx].y) - screen[0].y) / static_cast<double>(k.ny - 1);
    const auto cols = axis_sample_map(screen[0].x, dx, k.nx, k.w);
    const auto rows = axis_sample_map(screen[0].y, dy, k.ny, k.h);
    LayerImage want = make_canvas(k.w, k.h);
    const auto at = [&](std::uint64_t i, std::uint64_t j) { return values[i * k.nx + j]; };
    for (std::uint32_t r = 0; r < k.h; ++r)
      for (std::uint32_t c = 0; c < k.w; ++c) {
        if (!rows[r] || !cols[c]) continue;
        const std::uint64_t ci = std::min(rows[r]->lo, k.ny - 2), cj = std::min(cols[c]->lo, k.nx - 2);
        if (!std::isfinite(at(ci, cj)) || !std::isfinite(at(ci, cj + 1)) || !std::isfinite(at(ci + 1, cj)) ||
            !std::isfinite(at(ci + 1, cj + 1)))
          continue;
        const double ty = rows[r]->frac, tx = cols[c]->frac;
        const double a = at(rows[r]->lo, cols[c]->lo), b = at(rows[r]->lo, cols[c]->hi),
                     cc = at(rows[r]->hi, cols[c]->lo), d = at(rows[r]->hi, cols[c]->hi);
        double v = std::nan("");
        if (std::isfinite(a) && std::isfinite(b) && std::isfinite(cc) && std::isfinite(d)) {
          v = (1 - ty) * ((1 - tx) * a + tx * b) + ty * ((1 - tx) * cc + tx * d);
        } else {
          for (double x : {a, b, cc, d})
            if (std::isfinite(x)) {
              v = x;
              break;
            }
        }
        const Rgba col = colormap_lookup(cmap, v);
        if (col.a != 0) {
          std::uint8_t* p = &want.pixels[(std::size_t{r} * k.w + c) * 4];
          p[0] = col.r;
          p[1] = col.g;
          p[2] = col.b;
          p[3] = col.a;
        }
      }
    soften_layer_edges(want);
    EXPECT_GT(core_test::count_painted(want), 0u);
    EXPECT_EQ(got.pixels, want.pixels);
  }
}

}  // namespace
