#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "skarvel_render/rasterize/raster.hpp"
#include "skarvel_render/text/text.hpp"
#include "rasterize/pixels.hpp"

namespace skarvel::render {

namespace {

const std::uint8_t* pixel(const LayerImage& img, std::int64_t x, std::int64_t y) {
  return &img.pixels[(static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4];
}

void put(LayerImage& img, std::int64_t x, std::int64_t y, Rgba c) {
  put_pixel(img, static_cast<std::size_t>(x), static_cast<std::size_t>(y), c);
}

// The pixels a triangle may cover within the image rows [row0, row1] (an
// inclusive box, empty when x0 > x1 or y0 > y1), and twice its signed area.
struct TriangleBox {
  std::int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  double d = 0.0;
  bool empty() const { return x0 > x1 || y0 > y1 || !(std::abs(d) >= 1e-9); }
};
TriangleBox triangle_box(const LayerImage& img, PointF a, PointF b, PointF c, std::int64_t row0, std::int64_t row1) {
  TriangleBox t;
  if (img.width == 0 || img.height == 0) return t;
  t.x0 = std::max<std::int64_t>(saturate_i32(std::floor(std::min({a.x, b.x, c.x}))), 0);
  t.x1 = std::min<std::int64_t>(saturate_i32(std::ceil(std::max({a.x, b.x, c.x}))), std::int64_t{img.width} - 1);
  t.y0 = std::max<std::int64_t>(saturate_i32(std::floor(std::min({a.y, b.y, c.y}))), row0);
  t.y1 = std::min<std::int64_t>(saturate_i32(std::ceil(std::max({a.y, b.y, c.y}))), row1);
  t.d = (c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x);
  return t;
}

// The barycentric weights of the centre of pixel (x, y) in a triangle whose
// doubled signed area is d; true when the centre is inside (every weight at
// least -1e-6).
bool centre_weights(PointF a, PointF b, PointF c, double d, std::int64_t x, std::int64_t y, double& wa, double& wb,
                    double& wc) {
  const double px = static_cast<double>(x) + 0.5, py = static_cast<double>(y) + 0.5;
  // Weights of b and c from the signed areas; a takes the rest.
  wb = ((c.x - a.x) * (py - a.y) - (c.y - a.y) * (px - a.x)) / d;
  wc = ((px - a.x) * (b.y - a.y) - (py - a.y) * (b.x - a.x)) / d;
  wa = 1.0 - wb - wc;
  return wa >= -1e-6 && wb >= -1e-6 && wc >= -1e-6;
}

// Walks the inside pixels of a triangle within the image rows [row0, row1],
// calling f(x, y, w0, w1, w2) with the barycentric weights of the pixel
// centre. Pixels for which skip(x, y) holds are passed over untested.
template <class Skip, class F>
void for_triangle_rows(const LayerImage& img, PointF a, PointF b, PointF c, std::int64_t row0, std::int64_t row1,
                       Skip&& skip, F&& f) {
  const TriangleBox t = triangle_box(img, a, b, c, row0, row1);
  if (t.empty()) return;
  for (std::int64_t y = t.y0; y <= t.y1; ++y) {
    for (std::int64_t x = t.x0; x <= t.x1; ++x) {
      if (skip(x, y)) continue;
      double wa = 0.0, wb = 0.0, wc = 0.0;
      if (centre_weights(a, b, c, t.d, x, y, wa, wb, wc)) f(x, y, wa, wb, wc);
    }
  }
}

template <class F>
void for_triangle(const LayerImage& img, PointF a, PointF b, PointF c, F&& f) {
  for_triangle_rows(
      img, a, b, c, 0, std::int64_t{img.height} - 1, [](std::int64_t, std::int64_t) { return false; },
      std::forward<F>(f));
}

// A covered pixel is written opaque white whatever triangle covers it, so a
// pixel that is already so is not tested again.
void fill_triangle_mask_rows(LayerImage& mask, PointF a, PointF b, PointF c, std::int64_t row0, std::int64_t row1) {
  const auto written = [&](std::int64_t x, std::int64_t y) {
    std::uint32_t p;
    std::memcpy(&p, pixel(mask, x, y), 4);
    return p == 0xFFFFFFFFu;
  };
  for_triangle_rows(mask, a, b, c, row0, row1, written, [&](std::int64_t x, std::int64_t y, double, double, double) {
    put(mask, x, y, {255, 255, 255, 255});
  });
}

}  // namespace

void fill_triangle_mask(LayerImage& mask, PointF a, PointF b, PointF c) {
  fill_triangle_mask_rows(mask, a, b, c, 0, std::int64_t{mask.height} - 1);
}

void fill_triangle_colormapped(LayerImage& img, PointF a, PointF b, PointF c, double va, double vb, double vc,
                               const DiscreteColormap& cmap) {
  ColormapCursor lookup(cmap);
  fill_triangle_colormapped(img, a, b, c, va, vb, vc, lookup);
}

void fill_triangle_colormapped(LayerImage& img, PointF a, PointF b, PointF c, double va, double vb, double vc,
                               ColormapCursor& lookup) {
  if (!std::isfinite(va) || !std::isfinite(vb) || !std::isfinite(vc)) return;
  for_triangle(img, a, b, c, [&](std::int64_t x, std::int64_t y, double wa, double wb, double wc) {
    const double v = wa * va + wb * vb + wc * vc;
    const Rgba col = lookup(v);
    if (col.a != 0) put(img, x, y, col);
  });
}

void fill_triangle_gouraud(LayerImage& img, PointF a, PointF b, PointF c, Rgba ca, Rgba cb, Rgba cc) {
  if (ca.a == 0 && cb.a == 0 && cc.a == 0) return;
  for_triangle(img, a, b, c, [&](std::int64_t x, std::int64_t y, double wa, double wb, double wc) {
    const Rgba col{round_channel(wa * ca.r + wb * cb.r + wc * cc.r), round_channel(wa * ca.g + wb * cb.g + wc * cc.g),
                   round_channel(wa * ca.b + wb * cb.b + wc * cc.b), round_channel(wa * ca.a + wb * cb.a + wc * cc.a)};
    if (col.a != 0) put(img, x, y, col);
  });
}

void soften_layer_edges(LayerImage& img) {
  if (img.width < 2 || img.height < 2) return;
  const std::size_t w = img.width, h = img.height;
  // A painted pixel is an edge on the image border or when any of its eight
  // neighbours was transparent before any pixel was softened. Per row: 1
  // where the pixel or a pixel beside it is transparent; a pixel is then an
  // edge when its own row or the row above or below has a 1 at its column.
  // Pixels are read and written whole (alpha in the top byte, as the bytes
  // lie in memory), so that the passes run over plain 32-bit words.
  std::vector<std::uint8_t> marks(3 * w);
  std::uint8_t* above = marks.data();
  std::uint8_t* here = above + w;
  std::uint8_t* below = here + w;
  // The alpha byte of a pixel read as one word.
  constexpr std::uint32_t kAlphaBits = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
  const auto clear_at = [](const std::uint8_t* row, std::size_t x) -> std::uint8_t {
    std::uint32_t p;
    std::memcpy(&p, row + x * 4, 4);
    return (p & kAlphaBits) == 0;
  };
  // Whether any pixel of a row is transparent, four at a time: most rows of
  // a field have none.
  const auto any_clear = [&](const std::uint8_t* row) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(kAlphaBits));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= w; x += 4) {
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(px, alpha), zero)) != 0) return true;
    }
#endif
    for (; x < w; ++x)
      if (clear_at(row, x)) return true;
    return false;
  };
  // Marks one row; true when it has any mark.
  const auto near_clear = [&](std::size_t y, std::uint8_t* __restrict out) {
    const std::uint8_t* __restrict row = img.pixels.data() + y * w * 4;
    if (!any_clear(row)) {
      std::memset(out, 0, w);
      return false;
    }
    std::uint8_t any = 0;
    out[0] = clear_at(row, 0) | clear_at(row, 1);
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::uint8_t m = clear_at(row, x - 1) | clear_at(row, x) | clear_at(row, x + 1);
      out[x] = m;
      any |= m;
    }
    out[w - 1] = clear_at(row, w - 2) | clear_at(row, w - 1);
    return (any | out[0] | out[w - 1]) != 0;
  };
  bool any_above = false;
  bool any_here = near_clear(0, here);
  bool any_below = near_clear(1, below);
  // Capping a transparent pixel at 216 leaves it transparent, so the cap is
  // applied wherever the rule marks an edge, without asking first.
  const auto cap = [](std::uint8_t* p) { p[3] = std::min<std::uint8_t>(p[3], 216); };
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* __restrict row = img.pixels.data() + y * w * 4;
    if (y == 0 || y == h - 1) {
      for (std::size_t x = 0; x < w; ++x) cap(row + x * 4);
    } else {
      cap(row);
      cap(row + (w - 1) * 4);
      // Without a mark in the three rows no inner pixel of this row is an edge.
      if (any_above || any_here || any_below) {
        const std::uint8_t* __restrict a = above;
        const std::uint8_t* __restrict m = here;
        const std::uint8_t* __restrict b = below;
        for (std::size_t x = 1; x + 1 < w; ++x) {
          const std::uint8_t alpha = row[x * 4 + 3];
          const bool edge = (a[x] | m[x] | b[x]) != 0;
          row[x * 4 + 3] = edge && alpha > 216 ? std::uint8_t{216} : alpha;
        }
      }
    }
    // Softening only lowers alphas to 216, never to 0: the rows still to
    // come see the transparent pixels as they were.
    std::swap(above, here);
    std::swap(here, below);
    any_above = any_here;
    any_here = any_below;
    if (y + 2 < h) any_below = near_clear(y + 2, below);
  }
}

namespace {

// The lines of a grid whose cells are near-rectangles on the map, along one
// axis: for each grid line (a column for x, a row for y) the least and
// greatest coordinate of its points, in increasing order, and whether that
// order runs against the grid's (the lines may run either way).
struct GridLines {
  std::vector<double> lo, hi;
  bool reversed = false;
};

// Spread of one line's coordinates, gap between neighbouring lines and
// largest cell side for which the lines describe the cells. A pixel centre
// kLineMargin clear of every line then lies inside one cell, whose quad
// (convex, being so close to a rectangle) its two triangles cover, or
// outside every cell; a triangle's tolerance of 1e-6 in each weight reaches
// at most 1e-6 of its size past its edges, far less than the margin.
constexpr double kLineSpread = 0.01;
constexpr double kLineGap = 0.05;
constexpr double kLineMargin = 0.02;
constexpr double kLargestCell = 4096.0;

std::optional<GridLines> grid_lines(std::span<const ProjectedPixel> pixels, std::uint64_t ny, std::uint64_t nx,
                                    bool columns) {
  const std::uint64_t lines = columns ? nx : ny;
  GridLines g;
  g.lo.assign(lines, std::numeric_limits<double>::infinity());
  g.hi.assign(lines, -std::numeric_limits<double>::infinity());
  for (std::uint64_t r = 0; r < ny; ++r)
    for (std::uint64_t c = 0; c < nx; ++c) {
      const ProjectedPixel& p = pixels[r * nx + c];
      const double v = columns ? p.x : p.y;
      const std::uint64_t k = columns ? c : r;
      g.lo[k] = std::min(g.lo[k], v);
      g.hi[k] = std::max(g.hi[k], v);
    }
  for (std::uint64_t k = 0; k < lines; ++k)
    if (!std::isfinite(g.lo[k]) || !std::isfinite(g.hi[k]) || g.hi[k] - g.lo[k] > kLineSpread) return std::nullopt;
  g.reversed = g.lo[lines - 1] < g.lo[0];
  if (g.reversed) {
    std::reverse(g.lo.begin(), g.lo.end());
    std::reverse(g.hi.begin(), g.hi.end());
  }
  for (std::uint64_t k = 0; k + 1 < lines; ++k)
    if (!(g.lo[k + 1] - g.hi[k] >= kLineGap) || !(g.hi[k + 1] - g.lo[k] <= kLargestCell)) return std::nullopt;
  return g;
}

// Where pixel centres along one axis lie against the lines: outside them
// all, clear of every line between two of them (core), or near a line.
enum class Place : std::uint8_t { Outside, Core, Near };
struct AxisPlaces {
  std::vector<Place> place;
  // The index of the first line whose upper end (plus the margin) is at or
  // past the centre.
  std::vector<std::uint32_t> slot;
};
AxisPlaces axis_places(const GridLines& g, std::uint32_t pixels) {
  AxisPlaces out;
  out.place.resize(pixels);
  out.slot.resize(pixels);
  const std::size_t lines = g.lo.size();
  std::size_t k = 0;
  for (std::uint32_t p = 0; p < pixels; ++p) {
    const double c = static_cast<double>(p) + 0.5;
    while (k < lines && g.hi[k] + kLineMargin < c) ++k;
    out.slot[p] = static_cast<std::uint32_t>(k);
    if (c < g.lo.front() - kLineMargin || c > g.hi.back() + kLineMargin) {
      out.place[p] = Place::Outside;
    } else if (k < lines && c >= g.lo[k] - kLineMargin) {
      out.place[p] = Place::Near;
    } else {
      out.place[p] = Place::Core;
    }
  }
  return out;
}

// Whether the centre of pixel (x, y) lies in a triangle of a cell around it,
// as the cell-by-cell fill decides it: the cells between lines slot - 2 and
// slot + 1 of either axis.
bool covered_near(const LayerImage& mask, std::span<const ProjectedPixel> pixels, std::uint64_t ny, std::uint64_t nx,
                  const GridLines& gx, const GridLines& gy, std::uint32_t slot_x, std::uint32_t slot_y, std::int64_t x,
                  std::int64_t y, std::int64_t row0, std::int64_t row1) {
  auto pt = [&](std::uint64_t col, std::uint64_t row) {
    const ProjectedPixel& p = pixels[row * nx + col];
    return PointF{p.x, p.y};
  };
  const auto cells = [](std::uint32_t slot, std::uint64_t lines) {
    const std::uint64_t last = lines - 2;
    return std::pair<std::uint64_t, std::uint64_t>{slot >= 2 ? std::min<std::uint64_t>(slot - 2, last) : 0,
                                                   std::min<std::uint64_t>(slot, last)};
  };
  const auto [kx0, kx1] = cells(slot_x, nx);
  const auto [ky0, ky1] = cells(slot_y, ny);
  for (std::uint64_t ky = ky0; ky <= ky1; ++ky) {
    const std::uint64_t row = gy.reversed ? ny - 2 - ky : ky;
    for (std::uint64_t kx = kx0; kx <= kx1; ++kx) {
      const std::uint64_t col = gx.reversed ? nx - 2 - kx : kx;
      const PointF a = pt(col, row), b = pt(col + 1, row), c = pt(col, row + 1), d = pt(col + 1, row + 1);
      for (const auto& [p, q, r] : {std::array<PointF, 3>{a, b, d}, std::array<PointF, 3>{a, d, c}}) {
        const TriangleBox t = triangle_box(mask, p, q, r, row0, row1);
        if (t.empty() || x < t.x0 || x > t.x1 || y < t.y0 || y > t.y1) continue;
        double wa = 0.0, wb = 0.0, wc = 0.0;
        if (centre_weights(p, q, r, t.d, x, y, wa, wb, wc)) return true;
      }
    }
  }
  return false;
}

// The rows of a domain mask of a grid whose cells are near-rectangles: a
// centre clear of every grid line lies inside one cell or outside them all,
// and only centres near a line are tested against the triangles around them.
void fill_near_rectangle_rows(LayerImage& mask, std::span<const ProjectedPixel> pixels, std::uint64_t ny,
                              std::uint64_t nx, const GridLines& gx, const GridLines& gy, std::int64_t row0,
                              std::int64_t row1) {
  const AxisPlaces across = axis_places(gx, mask.width), down = axis_places(gy, mask.height);
  for (std::int64_t y = row0; y <= row1; ++y) {
    const Place py = down.place[static_cast<std::size_t>(y)];
    if (py == Place::Outside) continue;
    for (std::int64_t x = 0; x < mask.width; ++x) {
      const Place px = across.place[static_cast<std::size_t>(x)];
      if (px == Place::Outside) continue;
      if ((px == Place::Core && py == Place::Core) ||
          covered_near(mask, pixels, ny, nx, gx, gy, across.slot[static_cast<std::size_t>(x)],
                       down.slot[static_cast<std::size_t>(y)], x, y, row0, row1))
        put(mask, x, y, {255, 255, 255, 255});
    }
  }
}

}  // namespace

void fill_domain_coverage_rows(LayerImage& mask, std::uint64_t ny, std::uint64_t nx,
                               std::span<const ProjectedPixel> pixels, std::uint32_t row_begin, std::uint32_t row_end) {
  if (ny <= 1 || nx <= 1 || nx > pixels.size() / ny || pixels.size() != nx * ny) return;
  row_end = std::min(row_end, mask.height);
  if (row_begin >= row_end) return;
  const std::int64_t row0 = row_begin, row1 = std::int64_t{row_end} - 1;
  if (std::all_of(pixels.begin(), pixels.end(), [](const ProjectedPixel& p) { return p.valid != 0; })) {
    const auto gx = grid_lines(pixels, ny, nx, true);
    const auto gy = gx ? grid_lines(pixels, ny, nx, false) : std::nullopt;
    if (gx && gy) return fill_near_rectangle_rows(mask, pixels, ny, nx, *gx, *gy, row0, row1);
  }
  // Cells wholly above or below the rows are passed over before their
  // triangles are set up; the triangles clip the rest to the rows.
  const double top = static_cast<double>(row0), bottom = static_cast<double>(row1) + 1.0;
  auto P = [&](std::uint64_t col, std::uint64_t row) -> const ProjectedPixel& { return pixels[row * nx + col]; };
  auto pt = [](const ProjectedPixel& p) { return PointF{p.x, p.y}; };
  for (std::uint64_t row = 0; row + 1 < ny; ++row) {
    for (std::uint64_t col = 0; col + 1 < nx; ++col) {
      const auto &a = P(col, row), &b = P(col + 1, row), &c = P(col, row + 1), &d = P(col + 1, row + 1);
      if (!a.valid || !b.valid || !c.valid || !d.valid) continue;
      const double lo = std::min({a.y, b.y, c.y, d.y}), hi = std::max({a.y, b.y, c.y, d.y});
      if (hi < top - 1.0 || lo > bottom) continue;
      fill_triangle_mask_rows(mask, pt(a), pt(b), pt(d), row0, row1);
      fill_triangle_mask_rows(mask, pt(a), pt(d), pt(c), row0, row1);
    }
  }
}

LayerImage domain_coverage_mask(std::uint64_t ny, std::uint64_t nx, std::span<const ProjectedPixel> pixels,
                                std::uint32_t width, std::uint32_t height) {
  LayerImage mask = make_canvas(width, height);
  fill_domain_coverage_rows(mask, ny, nx, pixels, 0, mask.height);
  return mask;
}

bool mask_covers_point(const LayerImage& mask, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const std::int64_t X = saturate_i32(std::round(x)), Y = saturate_i32(std::round(y));
  if (X < 0 || Y < 0 || X >= mask.width || Y >= mask.height) return false;
  return pixel(mask, X, Y)[3] != 0;
}

void fill_outside_domain(Canvas& canvas, PixelRect map, const LayerImage& mask, Rgba color) {
  const std::int64_t xe = std::min<std::int64_t>(std::int64_t{map.x} + map.width, canvas.width);
  const std::int64_t ye = std::min<std::int64_t>(std::int64_t{map.y} + map.height, canvas.height);
  for (std::int64_t y = map.y; y < ye; ++y) {
    for (std::int64_t x = map.x; x < xe; ++x) {
      const std::int64_t mx = x - map.x, my = y - map.y;
      if (mx < mask.width && my < mask.height && pixel(mask, mx, my)[3] == 0) put(canvas, x, y, color);
    }
  }
}

bool cell_shape_ok(const std::array<PointF, 4>& c) {
  // A cell whose sides are all well under 128 pixels passes: a squared side
  // of at most 16383 (finite, so no side is NaN or infinite) puts every
  // hypot below 128 whatever its rounding. The sides are only measured for
  // larger cells.
  bool small = true;
  for (int i = 0; i < 4; ++i) {
    const double dx = c[(i + 1) % 4].x - c[i].x, dy = c[(i + 1) % 4].y - c[i].y;
    small = small && dx * dx + dy * dy <= 16383.0;
  }
  if (small) return true;
  double s[4];
  for (int i = 0; i < 4; ++i) {
    s[i] = std::hypot(c[(i + 1) % 4].x - c[i].x, c[(i + 1) % 4].y - c[i].y);
    if (!std::isfinite(s[i])) return false;
  }
  const double a = std::max(s[0], s[2]), b = std::max(s[1], s[3]);
  const double longest = std::max(a, b);
  return !(longest > 128.0 && longest / std::max(std::min(a, b), 1e-6) > 10.0);
}

namespace {

// The isoline cells of the map content pass are measured side by side: a
// cell is dropped when a side is not finite, or when its longest side is
// over 128 px and more than 10 times its shortest (taken as at least 1e-6).
bool contour_cell_shape_ok(const std::array<PointF, 4>& c) {
  // Sides of at most 16383 squared pixels are all under 128 px (see
  // cell_shape_ok); such a cell passes.
  bool small = true;
  for (int i = 0; i < 4; ++i) {
    const double dx = c[(i + 1) % 4].x - c[i].x, dy = c[(i + 1) % 4].y - c[i].y;
    small = small && dx * dx + dy * dy <= 16383.0;
  }
  if (small) return true;
  double longest = 0.0, shortest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 4; ++i) {
    const double s = std::hypot(c[(i + 1) % 4].x - c[i].x, c[(i + 1) % 4].y - c[i].y);
    if (!std::isfinite(s)) return false;
    longest = std::max(longest, s);
    shortest = std::min(shortest, s);
  }
  return !(longest > 128.0 && longest > 10.0 * std::max(shortest, 1e-6));
}

// The marching-squares crossings of one cell, its projected corners judged
// by `shape_ok`.
template <bool (*shape_ok)(const std::array<PointF, 4>&)>
std::vector<PointF> cell_crossings(PixelRect map, std::span<const double> values, std::uint64_t nx, std::uint64_t ny,
                                   std::span<const ProjectedPixel> pixels, std::uint64_t start, std::uint64_t step,
                                   double level) {
  const std::uint64_t s = std::max<std::uint64_t>(step, 1);
  const std::uint64_t idx[4] = {start, start + s, start + s + s * nx, start + s * nx};
  for (auto i : idx) {
    if (i >= values.size() || (!pixels.empty() && i >= pixels.size())) return {};
  }
  // Cells the level does not cross are left before any geometry is built.
  int crossed = 0;
  for (int e = 0; e < 4; ++e) {
    const double va = values[idx[e]], vb = values[idx[(e + 1) % 4]];
    if (!std::isfinite(va) || !std::isfinite(vb)) continue;
    if ((va > level && vb > level) || (va < level && vb < level)) continue;
    ++crossed;
  }
  if (crossed < 2) return {};
  std::array<PointF, 4> pos;
  if (!pixels.empty()) {
    for (int k = 0; k < 4; ++k) {
      const auto& p = pixels[idx[k]];
      if (!p.valid) return {};
      pos[k] = {p.x, p.y};
    }
    if (!shape_ok(pos)) return {};
  } else {
    const double dx = static_cast<double>(std::max<std::uint64_t>(nx, 2) - 1);
    const double dy = static_cast<double>(std::max<std::uint64_t>(ny, 2) - 1);
    for (int k = 0; k < 4; ++k) {
      const double col = static_cast<double>(idx[k] % nx), row = static_cast<double>(idx[k] / nx);
      pos[k] = {col / dx * (static_cast<double>(map.width) - 1.0),
                (1.0 - row / dy) * (static_cast<double>(map.height) - 1.0)};
    }
  }
  std::vector<PointF> out;
  for (int e = 0; e < 4; ++e) {
    const double va = values[idx[e]], vb = values[idx[(e + 1) % 4]];
    if (!std::isfinite(va) || !std::isfinite(vb)) continue;
    // A value equal to the level counts as above it, as in marching squares:
    // an edge is crossed only where its ends fall on different sides. (Taking
    // an equal value as both sides crossed every edge of a plateau lying
    // exactly at the level and filled it with hatching.)
    if ((va >= level) == (vb >= level)) continue;
    const PointF pa = pos[e], pb = pos[(e + 1) % 4];
    if (std::abs(vb - va) < 1e-12) {
      out.push_back({(pa.x + pb.x) / 2.0, (pa.y + pb.y) / 2.0});
    } else {
      const double t = (level - va) / (vb - va);
      out.push_back({pa.x + t * (pb.x - pa.x), pa.y + t * (pb.y - pa.y)});
    }
  }
  if (out.size() < 2) out.clear();
  return out;
}

}  // namespace

std::vector<PointF> cell_level_crossings(PixelRect map, std::span<const double> values, std::uint64_t nx,
                                         std::uint64_t ny, std::span<const ProjectedPixel> pixels, std::uint64_t start,
                                         std::uint64_t step, double level) {
  return cell_crossings<cell_shape_ok>(map, values, nx, ny, pixels, start, step, level);
}

std::vector<PointF> contour_cell_crossings(PixelRect map, std::span<const double> values, std::uint64_t nx,
                                           std::uint64_t ny, std::span<const ProjectedPixel> pixels,
                                           std::uint64_t start, std::uint64_t step, double level) {
  return cell_crossings<contour_cell_shape_ok>(map, values, nx, ny, pixels, start, step, level);
}

std::vector<std::vector<std::uint64_t>> isoline_candidate_cells(std::span<const double> values, std::uint64_t nx,
                                                                std::uint64_t ny, std::uint64_t step,
                                                                std::span<const double> levels) {
  std::vector<std::vector<std::uint64_t>> out(levels.size());
  const std::uint64_t s = std::max<std::uint64_t>(step, 1);
  if (levels.empty() || nx < 2 || ny < 2 || values.size() / nx < ny) return out;
  const bool ascending =
      std::adjacent_find(levels.begin(), levels.end(), [](double a, double b) { return !(a <= b); }) == levels.end();
  for (std::uint64_t i = 0; i + s < ny; i += s) {
    for (std::uint64_t j = 0; j + s < nx; j += s) {
      const std::uint64_t start = i * nx + j;
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      int finite = 0;
      for (std::uint64_t at : {start, start + s, start + s + s * nx, start + s * nx}) {
        const double v = values[at];
        if (!std::isfinite(v)) continue;
        ++finite;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (finite < 2 || !(lo < hi)) continue;
      if (ascending) {
        const auto first = std::upper_bound(levels.begin(), levels.end(), lo);
        const auto last = std::upper_bound(first, levels.end(), hi);
        for (auto k = first; k != last; ++k) out[static_cast<std::size_t>(k - levels.begin())].push_back(start);
      } else {
        for (std::size_t k = 0; k < levels.size(); ++k)
          if (lo < levels[k] && levels[k] <= hi) out[k].push_back(start);
      }
    }
  }
  return out;
}

std::optional<PointF> grid_point_pixel(double x, double y, std::uint64_t nx, std::uint64_t ny, PixelRect map,
                                       std::span<const ProjectedPixel> pixels) {
  if (pixels.empty()) {
    const double dx = static_cast<double>(std::max<std::uint64_t>(nx, 2) - 1);
    const double dy = static_cast<double>(std::max<std::uint64_t>(ny, 2) - 1);
    return PointF{map.x + x / dx * (static_cast<double>(map.width) - 1.0),
                  map.y + (1.0 - y / dy) * (static_cast<double>(map.height) - 1.0)};
  }
  if (nx == 0 || ny == 0 || nx > pixels.size() / ny) return std::nullopt;
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const auto clampi = [](double v, std::uint64_t n) {
    const double f = std::floor(v);
    if (!(f > 0.0)) return std::uint64_t{0};
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::min(f, 1.8e19)), n - 1);
  };
  const std::uint64_t i = clampi(x, nx), j = clampi(y, ny);
  const std::uint64_t i1 = std::min(i + 1, nx - 1), j1 = std::min(j + 1, ny - 1);
  const ProjectedPixel* q[4] = {&pixels[j * nx + i], &pixels[j * nx + i1], &pixels[j1 * nx + i1], &pixels[j1 * nx + i]};
  std::array<PointF, 4> c;
  for (int k = 0; k < 4; ++k) {
    if (!q[k]->valid || !std::isfinite(q[k]->x) || !std::isfinite(q[k]->y)) return std::nullopt;
    c[k] = {q[k]->x, q[k]->y};
  }
  if (!cell_shape_ok(c)) return std::nullopt;
  const double fx = x - static_cast<double>(i), fy = y - static_cast<double>(j);
  const PointF top{c[0].x + (c[1].x - c[0].x) * fx, c[0].y + (c[1].y - c[0].y) * fx};
  const PointF bottom{c[3].x + (c[2].x - c[3].x) * fx, c[3].y + (c[2].y - c[3].y) * fx};
  return PointF{map.x + top.x + (bottom.x - top.x) * fy, map.y + top.y + (bottom.y - top.y) * fy};
}

std::vector<PointList> trace_streamline_runs(PixelRect map, const StreamlineField& f,
                                             std::span<const ProjectedPixel> pixels, const LayerImage* mask, double gx,
                                             double gy, double direction) {
  std::vector<PointList> runs;
  if (f.max_steps == 0 || f.nx == 0 || f.ny == 0 || f.nx > UINT64_MAX / f.ny) return runs;
  const std::uint64_t n = f.nx * f.ny;
  if (f.u.size() < n || f.v.size() < n) return runs;
  auto p = grid_point_pixel(gx, gy, f.nx, f.ny, map, pixels);
  if (!p) return runs;
  const auto inside = [&](PointF a) {
    if (!(a.x >= map.x && a.x < static_cast<double>(map.x) + map.width && a.y >= map.y &&
          a.y < static_cast<double>(map.y) + map.height)) {
      return false;
    }
    return mask == nullptr || mask_covers_point(*mask, a.x - map.x, a.y - map.y);
  };
  // A step is drawn when both its ends are drawable; consecutive drawn
  // steps form one run. Each point is looked at once: a step's end is the
  // next one's start.
  bool open = false;
  bool p_inside = inside(*p);
  std::uint32_t steps = 0;
  while (std::isfinite(gx) && std::isfinite(gy)) {
    const std::uint64_t i = std::min<std::uint64_t>(gx > 0 ? static_cast<std::uint64_t>(gx) : 0, f.nx - 1);
    const std::uint64_t j = std::min<std::uint64_t>(gy > 0 ? static_cast<std::uint64_t>(gy) : 0, f.ny - 1);
    const std::uint64_t i1 = std::min(i + 1, f.nx - 1), j1 = std::min(j + 1, f.ny - 1);
    const std::uint64_t k[4] = {j * f.nx + i, j * f.nx + i1, j1 * f.nx + i, j1 * f.nx + i1};
    bool finite = true;
    for (auto kk : k) finite = finite && std::isfinite(f.u[kk]) && std::isfinite(f.v[kk]);
    if (!finite) break;
    const double fx = gx - static_cast<double>(i), fy = gy - static_cast<double>(j);
    auto bl = [&](std::span<const double> a) {
      return (1 - fy) * ((1 - fx) * a[k[0]] + fx * a[k[1]]) + fy * ((1 - fx) * a[k[2]] + fx * a[k[3]]);
    };
    const double u = bl(f.u), v = bl(f.v);
    const double speed = std::hypot(u, v);
    if (!std::isfinite(speed) || speed < f.min_speed || speed == 0.0) break;
    gx += u / speed * direction * f.step;
    gy += v / speed * direction * f.step;
    if (gx < 0 || gy < 0 || gx > static_cast<double>(f.nx - 1) || gy > static_cast<double>(f.ny - 1)) break;
    auto q = grid_point_pixel(gx, gy, f.nx, f.ny, map, pixels);
    if (!q) break;
    const bool q_inside = inside(*q);
    if (p_inside && q_inside) {
      if (!open) runs.push_back({{p->x, p->y}});
      runs.back().emplace_back(q->x, q->y);
      open = true;
    } else {
      open = false;
    }
    if (++steps >= f.max_steps) break;
    p = q;
    p_inside = q_inside;
  }
  return runs;
}

void draw_streamline_runs(Canvas& canvas, const std::vector<PointList>& runs, Rgba color, std::uint32_t width) {
  for (const PointList& run : runs) draw_polyline(canvas, run, color, width);
}

void trace_streamline(Canvas& canvas, PixelRect map, const StreamlineField& f, std::span<const ProjectedPixel> pixels,
                      const LayerImage* mask, double gx, double gy, double direction) {
  draw_streamline_runs(canvas, trace_streamline_runs(map, f, pixels, mask, gx, gy, direction), f.color, f.width);
}

bool draw_rect_outline(Canvas& canvas, double x0, double x1, double y0, double y1, Rgba color, std::uint32_t width,
                       const std::optional<std::array<std::int64_t, 4>>& within) {
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return false;
  const auto side = [&](double ax, double ay, double bx, double by) {
    if (within) {
      draw_line_aa_within(canvas, ax, ay, bx, by, color, width, *within);
    } else {
      draw_line_aa(canvas, ax, ay, bx, by, color, width);
    }
  };
  side(x0, y0, x1, y0);
  side(x1, y0, x1, y1);
  side(x1, y1, x0, y1);
  side(x0, y1, x0, y0);
  return true;
}

std::vector<std::optional<AxisSample>> axis_sample_map(double origin, double step, std::uint64_t cells,
                                                       std::uint32_t pixels) {
  std::vector<std::optional<AxisSample>> out(pixels);
  if (cells == 0) return out;
  const double last = static_cast<double>(cells - 1);
  for (std::uint32_t i = 0; i < pixels; ++i) {
    const double f = (static_cast<double>(i) - origin) / step;
    if (!std::isfinite(f) || f < 0.0 || f > last) continue;
    const std::uint64_t lo = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(f)), cells - 1);
    const std::uint64_t hi = std::min<std::uint64_t>(lo + 1, cells - 1);
    out[i] = AxisSample{lo, hi, hi == lo ? 0.0 : f - static_cast<double>(lo)};
  }
  return out;
}

bool clip_segment(double& ax, double& ay, double& bx, double& by, double x0, double x1, double y0, double y1) {
  double t0 = 0.0, t1 = 1.0;
  const double dx = bx - ax, dy = by - ay;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0.0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  const double sx = ax, sy = ay;
  ax = sx + t0 * dx;
  ay = sy + t0 * dy;
  bx = sx + t1 * dx;
  by = sy + t1 * dy;
  return true;
}

}  // namespace skarvel::render
