// The field raster of the content pass (grid stretch, separable bilinear,
// cell triangles, RGBA grids) and the masks around it: the data, domain and
// frame masks, the fill and outline outside the data, and the outline of a
// coverage mask.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/rasterize/coverage_cache.hpp"
#include "skarvel_render/rasterize/pixel_buffers.hpp"
#include "rasterize/pixels.hpp"

namespace skarvel::render {

namespace {

// Bilinear value of a cell with the first-finite fallback.
double bilinear(std::span<const double> v, std::uint64_t nx, std::uint64_t i0, std::uint64_t i1, std::uint64_t j0,
                std::uint64_t j1, double ty, double tx) {
  // a and b lie on row i0, c and d on row i1; tx moves from j0 to j1 and ty from i0 to i1.
  const double a = v[i0 * nx + j0], b = v[i0 * nx + j1], c = v[i1 * nx + j0], d = v[i1 * nx + j1];
  if (std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d)) {
    return (1 - ty) * ((1 - tx) * a + tx * b) + ty * ((1 - tx) * c + tx * d);
  }
  // The fallback goes by corner order, not by distance to the sample: with a missing, b is
  // returned even when the sample lies next to d.
  for (double x : {a, b, c, d}) {
    if (std::isfinite(x)) return x;
  }
  return std::nan("");
}

// Stretches the grid over the whole layer, first column at the left and first row at the bottom.
// Transparent results are skipped instead of written, so the layer must arrive zeroed.
void grid_stretch(LayerImage& img, std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                  const ContentRequest& req) {
  const std::uint32_t W = img.width, H = img.height;
  const double sy = static_cast<double>(std::max<std::uint64_t>(ny, 2) - 1);
  const double sx = static_cast<double>(std::max<std::uint64_t>(nx, 2) - 1);
  // At least 1, so a layer one pixel high or wide does not divide by zero.
  const double hy = static_cast<double>(std::max<std::uint32_t>(H, 2) - 1);
  const double wx = static_cast<double>(std::max<std::uint32_t>(W, 2) - 1);
  const bool rgba = req.rgba_colors.has_value();
  ColormapCursor lookup(req.colormap);
  for (std::uint32_t r = 0; r < H; ++r) {
    // Grid row for this pixel row, counted from the bottom: with H = 5 and ny = 3, r = 0 gives 2.0
    // and r = 3 gives 0.5. A grid of one row gives 0 throughout.
    const double gy = static_cast<double>(H - 1 - r) / hy * (ny > 1 ? sy : 1.0) * (ny > 1 ? 1.0 : 0.0);
    for (std::uint32_t c = 0; c < W; ++c) {
      const double gx = static_cast<double>(c) / wx * (nx > 1 ? sx : 1.0) * (nx > 1 ? 1.0 : 0.0);
      const std::uint64_t i0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(gy)), ny - 1);
      // On the last grid row i1 equals i0, so the blend reads the same row twice instead of
      // running past the grid.
      const std::uint64_t i1 = std::min<std::uint64_t>(i0 + 1, ny - 1);
      const std::uint64_t j0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(gx)), nx - 1);
      const std::uint64_t j1 = std::min<std::uint64_t>(j0 + 1, nx - 1);
      const double ty = gy - static_cast<double>(i0), tx = gx - static_cast<double>(j0);
      if (rgba) {
        const auto& cols = *req.rgba_colors;
        const Rgba a = cols[i0 * nx + j0], b = cols[i0 * nx + j1], cc = cols[i1 * nx + j0], d = cols[i1 * nx + j1];
        // With four transparent corners nothing would be painted, so the mixing is skipped.
        if (a.a == 0 && b.a == 0 && cc.a == 0 && d.a == 0) continue;
        const double txc = std::clamp(tx, 0.0, 1.0), tyc = std::clamp(ty, 0.0, 1.0);
        // Mixes one channel along the top and bottom edges, then between them. The edge results
        // are rounded before the second step, so a single rounding at the end could give a
        // slightly different colour.
        auto mix = [&](std::uint8_t p, std::uint8_t q, std::uint8_t s, std::uint8_t t) {
          const double top = round_channel(p + txc * (q - p));
          const double bottom = round_channel(s + txc * (t - s));
          return round_channel(top + tyc * (bottom - top));
        };
        const Rgba out{mix(a.r, b.r, cc.r, d.r), mix(a.g, b.g, cc.g, d.g), mix(a.b, b.b, cc.b, d.b),
                       mix(a.a, b.a, cc.a, d.a)};
        if (out.a != 0) put_pixel(img, c, r, out);
        continue;
      }
      double v = 0.0;
      // Nearest sampling applies to values only; colour grids have already been blended above.
      // Halfway positions round up, so gy = 0.5 reads row 1.
      if (req.nearest_sampling) {
        const auto ri = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::round(gy)), ny - 1);
        const auto ci = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::round(gx)), nx - 1);
        v = values[ri * nx + ci];
      } else {
        v = bilinear(values, nx, i0, i1, j0, j1, ty, tx);
      }
      const Rgba col = lookup(v);
      if (col.a != 0) put_pixel(img, c, r, col);
    }
  }
}

// Raster for a grid whose x depends on the column alone and y on the row alone, as
// screen_points_axis_aligned checks. It needs at least two rows and two columns. Samples are
// worked out once per pixel column and once per pixel row, and every byte of the layer is written
// here.
void separable(LayerImage& img, std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
               std::span<const ProjectedPixel> s, const ContentRequest& req) {
  // Mean step over the full axis, in doubles: x running from 10 to 110 over 11 columns gives 10.
  const double dx = (static_cast<double>(s[nx - 1].x) - s[0].x) / static_cast<double>(nx - 1);
  const double dy = (static_cast<double>(s[(ny - 1) * nx].y) - s[0].y) / static_cast<double>(ny - 1);
  const auto cols = axis_sample_map(s[0].x, dx, nx, img.width);
  const auto rows = axis_sample_map(s[0].y, dy, ny, img.height);
  ColormapCursor lookup(req.colormap);
  // The columns that sample the grid, with the cell column their finite
  // check reads, worked out once for every row.
  struct Column {
    // Pixel column in the layer.
    std::uint32_t c = 0;
    // Left grid column of the cell whose four corners are tested for gaps.
    std::uint64_t cell = 0;
    AxisSample at;
  };
  std::vector<Column> live;
  live.reserve(img.width);
  for (std::uint32_t c = 0; c < img.width; ++c) {
    // Capped at nx - 2 so that cell + 1 is still a grid column. Pixel columns without a sample are
    // left out and stay transparent.
    if (cols[c]) live.push_back({c, std::min(cols[c]->lo, nx - 2), *cols[c]});
  }
  // A field without gaps passes every finite check: the bilinear rule then
  // always takes its first branch.
  const bool all_finite = std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  const double* v = values.data();
  // Without gaps the value is (1 - ty) * h(top) + ty * h(bottom), where h of
  // a grid row is its horizontal blend at each live column: worked out once
  // per grid row (the pixel rows between two grid rows share it) in two
  // slots, the same products and sums as the whole expression.
  std::vector<double> blends;
  // UINT64_MAX marks an empty slot, as no grid row has that index.
  std::array<std::uint64_t, 2> slot_row{UINT64_MAX, UINT64_MAX};
  if (all_finite) blends.resize(2 * live.size());
  // Returns the blends of grid_row, computing them if neither slot holds them. keep names the row
  // the caller needs at the same time, whose slot must not be overwritten. Moving from rows 3 and
  // 4 to rows 4 and 5 finds 4 in place and puts 5 over 3.
  const auto blended_row = [&](std::uint64_t grid_row, std::uint64_t keep) -> const double* {
    for (std::size_t s = 0; s < 2; ++s)
      if (slot_row[s] == grid_row) return blends.data() + s * live.size();
    const std::size_t s = slot_row[0] == keep ? 1 : 0;
    double* out = blends.data() + s * live.size();
    const double* g = v + grid_row * nx;
    for (std::size_t i = 0; i < live.size(); ++i) {
      const AxisSample& at = live[i].at;
      const double tx = at.frac;
      out[i] = (1 - tx) * g[at.lo] + tx * g[at.hi];
    }
    slot_row[s] = grid_row;
    return out;
  };
  // The layer comes with any bytes: each row is put together in a row of
  // pixel words (the columns off the grid stay 0) and copied over whole; the
  // rows off the grid are cleared.
  std::vector<std::uint32_t> words(img.width, 0);
  // Packs a colour in its memory order, so copying the words yields the same bytes as the Rgba. A
  // fully transparent colour becomes 0, which drops whatever red, green and blue it carried.
  const auto word_of = [](Rgba c) -> std::uint32_t {
    if (c.a == 0) return 0;
    std::uint32_t w;
    static_assert(sizeof(Rgba) == 4);
    std::memcpy(&w, &c, 4);
    return w;
  };
  for (std::uint32_t r = 0; r < img.height; ++r) {
    std::uint8_t* out = img.pixels.data() + std::size_t{r} * img.width * 4;
    if (!rows[r]) {
      // The buffer may hold old bytes, so a row off the grid has to be cleared explicitly.
      if (img.width > 0) std::memset(out, 0, std::size_t{img.width} * 4);
      continue;
    }
    const AxisSample& row = *rows[r];
    // Upper row of the tested cell, capped so that ci + 1 stays inside the grid.
    const std::uint64_t ci = std::min(row.lo, ny - 2);
    const double ty = row.frac;
    std::uint32_t* row_words = words.data();
    if (all_finite) {
      // Each call names the other row as the one to keep, so the second call cannot overwrite what
      // top points to.
      const double* top = blended_row(row.lo, row.hi);
      const double* bottom = blended_row(row.hi, row.lo);
      // Locals the colour lookup's calls cannot reach, kept in registers.
      const Column* k = live.data();
      const std::size_t count = live.size();
      const double t = ty, u = 1 - ty;
      // Columns missing from live keep the 0 they were given at the start, and the others are
      // overwritten in each sampled row, so the words need no clearing between rows.
      for (std::size_t i = 0; i < count; ++i) row_words[k[i].c] = word_of(lookup(u * top[i] + t * bottom[i]));
    } else {
      for (const Column& k : live) {
        const std::uint64_t cj = k.cell;
        bool finite = true;
        // One gap among the four corners makes the pixel transparent, even where that corner would
        // have no weight. This is stricter than the first-finite fallback of bilinear, which is
        // thus not reached from here.
        for (std::uint64_t i : {ci * nx + cj, ci * nx + cj + 1, (ci + 1) * nx + cj, (ci + 1) * nx + cj + 1}) {
          finite = finite && std::isfinite(values[i]);
        }
        row_words[k.c] =
            finite ? word_of(lookup(bilinear(values, nx, row.lo, row.hi, k.at.lo, k.at.hi, ty, k.at.frac))) : 0;
      }
    }
    if (img.width > 0) std::memcpy(out, row_words, std::size_t{img.width} * 4);
  }
  soften_layer_edges(img);
}

// Draws each grid cell as two triangles at its projected corners, for grids that need not be
// aligned with the pixel axes. Cells that are skipped leave the layer as it was, so it must arrive
// zeroed.
void triangles(LayerImage& img, std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
               std::span<const ProjectedPixel> s, const ContentRequest& req) {
  const bool rgba = req.rgba_colors.has_value();
  ColormapCursor lookup(req.colormap);
  // Written as i + 1 < ny because ny - 1 would wrap for an empty grid.
  for (std::uint64_t i = 0; i + 1 < ny; ++i) {
    for (std::uint64_t j = 0; j + 1 < nx; ++j) {
      const std::uint64_t a = i * nx + j, b = a + 1, c = a + nx, d = c + 1;
      // A cell with one invalid corner is dropped whole, since neither triangle is drawn from the
      // corners that remain.
      if (!s[a].valid || !s[b].valid || !s[c].valid || !s[d].valid) continue;
      const PointF pa{s[a].x, s[a].y}, pb{s[b].x, s[b].y}, pc{s[c].x, s[c].y}, pd{s[d].x, s[d].y};
      if (rgba) {
        const auto& col = *req.rgba_colors;
        // Both triangles share the diagonal from a to d, so together they cover the cell; the
        // colormapped branch splits it the same way.
        fill_triangle_gouraud(img, pa, pb, pd, col[a], col[b], col[d]);
        fill_triangle_gouraud(img, pa, pd, pc, col[a], col[d], col[c]);
      } else {
        fill_triangle_colormapped(img, pa, pb, pd, values[a], values[b], values[d], lookup);
        fill_triangle_colormapped(img, pa, pd, pc, values[a], values[d], values[c], lookup);
      }
    }
  }
  soften_layer_edges(img);
}

}  // namespace

// Smallest rectangle holding the pixels with alpha of at least min_alpha, or nothing when there
// are none. The order is x0, x1, y0, y1 with both ends inclusive, which the rectangles in
// DataMasks and rect_mask share.
std::optional<std::array<std::uint32_t, 4>> alpha_box(const LayerImage& image, std::uint8_t min_alpha) {
  std::int64_t x0 = INT64_MAX, x1 = -1, y0 = INT64_MAX, y1 = -1;
  for (std::uint32_t r = 0; r < image.height; ++r) {
    for (std::uint32_t c = 0; c < image.width; ++c) {
      if (image.pixels[(std::size_t{r} * image.width + c) * 4 + 3] < min_alpha) continue;
      x0 = std::min<std::int64_t>(x0, c);
      x1 = std::max<std::int64_t>(x1, c);
      y0 = std::min<std::int64_t>(y0, r);
      y1 = std::max<std::int64_t>(y1, r);
    }
  }
  // x1 still has its starting value of -1 only if no pixel passed the threshold.
  if (x1 < 0) return std::nullopt;
  return std::array<std::uint32_t, 4>{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x1),
                                      static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(y1)};
}

// Opaque white inside an inclusive x0, x1, y0, y1 rectangle, cut to the mask's size. The rectangle
// {2, 4, 1, 1} sets three pixels in row 1; one that starts beyond the mask sets none.
LayerImage rect_mask(std::uint32_t width, std::uint32_t height, const std::array<std::uint32_t, 4>& rect) {
  LayerImage mask = make_canvas(width, height);
  // The zero test comes first because width - 1 would wrap.
  const std::uint64_t x1 = std::min<std::uint64_t>(rect[1], width == 0 ? 0 : width - 1);
  const std::uint64_t y1 = std::min<std::uint64_t>(rect[3], height == 0 ? 0 : height - 1);
  if (width == 0 || height == 0) return mask;
  for (std::uint64_t r = rect[2]; r <= y1; ++r) {
    for (std::uint64_t c = rect[0]; c <= x1; ++c) std::fill_n(&mask.pixels[(r * width + c) * 4], 4, std::uint8_t{255});
  }
  return mask;
}

// Works out what limits the content, in steps that build on one another: coverage and domain
// masks, then the content rectangle from the domain, then the frame mask, and last the clip mask
// combining them. finish_outside_data and painted_frame read the result, so the rectangle and the
// clip flag have to agree with their rules.
DataMasks build_data_masks(const LayerImage& layer, const ContentRequest& req, std::span<const ProjectedPixel> screen,
                           std::uint64_t ny, std::uint64_t nx, std::uint32_t width, std::uint32_t height) {
  DataMasks m;
  const bool styled = req.outline_mode != 2;
  const bool from_data = req.frame_from_data == 1;
  // 1. Coverage of an inversely rastered field without a masking threshold.
  if (req.inverse && !req.colormap.transparent_below) m.coverage = layer_coverage_mask(layer);
  // 2. The domain mask: the projected grid's footprint, else the coverage.
  // A batch's footprint comes with its box; any other is scanned for it.
  std::optional<std::optional<std::array<std::uint32_t, 4>>> domain_box;
  if (styled && req.clip_to_frame && from_data) {
    if (!screen.empty() && nx > 1 && ny > 1 && screen.size() == nx * ny) {
      if (req.coverage_masks) {
        DomainFootprint f = req.coverage_masks->footprint(ny, nx, screen, width, height);
        m.domain = std::move(f.mask);
        // An empty inner box means the footprint is known to have none, whereas an unset outer
        // optional means that the box must still be searched for.
        domain_box = f.box;
      } else {
        m.domain = domain_coverage_mask(ny, nx, screen, width, height);
      }
    } else {
      // This may leave the domain unset: a layer that is painted everywhere or nowhere yields no
      // mask.
      m.domain = layer_coverage_mask(layer);
    }
  }
  // 3. The content rectangle.
  if (from_data && styled) {
    // The threshold of 128 keeps faint pixels at softened edges from widening the box.
    const auto box = domain_box ? *domain_box : alpha_box(m.domain ? *m.domain : layer, 128);
    const std::int64_t pad = req.frame_pad_px;
    // The box must remain wider and higher than the padding taken from both sides. A box from 10
    // to 100 with a pad of 45 fails, because 100 is not greater than 100, and no rectangle is set.
    if (box && pad >= 0 && std::int64_t{(*box)[1]} > std::int64_t{(*box)[0]} + 2 * pad &&
        std::int64_t{(*box)[3]} > std::int64_t{(*box)[2]} + 2 * pad) {
      const std::int64_t inset = req.frame_inset;
      const std::int64_t wmax = std::int64_t{width} - 1, hmax = std::int64_t{height} - 1;
      // The pad moves the edges inwards and the inset moves them back out, within the layer: 10 to
      // 100 with pad 5 and inset 2 becomes 13 to 97.
      m.content_rect = std::array<std::uint32_t, 4>{
          static_cast<std::uint32_t>(std::max<std::int64_t>((*box)[0] + pad - inset, 0)),
          static_cast<std::uint32_t>(std::max<std::int64_t>(std::min<std::int64_t>((*box)[1] - pad + inset, wmax), 0)),
          static_cast<std::uint32_t>(std::max<std::int64_t>((*box)[2] + pad - inset, 0)),
          static_cast<std::uint32_t>(std::max<std::int64_t>(std::min<std::int64_t>((*box)[3] - pad + inset, hmax), 0))};
    }
  } else {
    // The caller's own rectangle, which may be unset.
    m.content_rect = req.content_rect;
  }
  // A frame the content is cut to bounds the content rectangle.
  if (req.frame_cut) {
    const auto& f = *req.frame_cut;
    std::array<std::uint32_t, 4> cut = f;
    if (m.content_rect) {
      const auto& r = *m.content_rect;
      cut = {std::max(r[0], f[0]), std::min(r[1], f[1]), std::max(r[2], f[2]), std::min(r[3], f[3])};
      // When the two rectangles do not meet, the frame wins over an empty result: 60 to 90 against
      // a frame of 10 to 50 would give 60 to 50, so the frame is taken.
      if (cut[0] > cut[1] || cut[2] > cut[3]) cut = f;
    }
    m.content_rect = cut;
  }
  // 4. The frame mask: the caller's rectangle, or the rectangle round the
  // field's pixels that the chrome asks for.
  if (!from_data && styled && req.clip_to_frame && req.content_rect) {
    m.frame_rect = req.content_rect;
  } else if (req.chrome.frame_mode == 1 && !req.colormap.transparent_below) {
    const auto box = alpha_box(layer, 128);
    // Three pixels are added to the requested margin: with a margin of 5, a box from 10 to 100
    // shrinks to 18 to 92. A box too small for that gets no frame.
    const std::int64_t margin = std::int64_t{static_cast<std::int32_t>(req.chrome.frame_margin_px)} + 3;
    if (box && margin >= 0 && std::int64_t{(*box)[0]} + 2 * margin < std::int64_t{(*box)[1]} &&
        std::int64_t{(*box)[2]} + 2 * margin < std::int64_t{(*box)[3]}) {
      const auto mm = static_cast<std::uint32_t>(margin);
      m.frame_rect = std::array<std::uint32_t, 4>{(*box)[0] + mm, (*box)[1] - mm, (*box)[2] + mm, (*box)[3] - mm};
    }
  }
  std::optional<LayerImage> frame;
  if (m.frame_rect) frame = rect_mask(width, height, *m.frame_rect);
  // 5. The clip mask.
  const LayerImage* other = m.domain ? m.domain.get() : frame ? &*frame : nullptr;
  // The domain takes precedence over the frame as partner of the coverage. The smaller alpha is
  // kept for each pixel, so a point must lie in both masks to show.
  if (m.coverage && other) {
    // The common size keeps both reads in bounds when the masks differ in size.
    const std::uint32_t w = std::min(other->width, m.coverage->width), h = std::min(other->height, m.coverage->height);
    LayerImage both = make_canvas(w, h);
    for (std::uint32_t r = 0; r < h; ++r) {
      for (std::uint32_t c = 0; c < w; ++c) {
        const std::uint8_t a = std::min(other->pixels[(std::size_t{r} * other->width + c) * 4 + 3],
                                        m.coverage->pixels[(std::size_t{r} * m.coverage->width + c) * 4 + 3]);
        if (a != 0) put_pixel(both, c, r, {255, 255, 255, a});
      }
    }
    m.clip = std::move(both);
    // Tells finish_outside_data to paint by this mask, and styled_frame_painted to leave the
    // rectangle rule aside.
    m.clip_is_intersection = true;
  } else if (m.domain) {
    m.clip = m.domain;
  } else if (frame) {
    // The frame can be moved out because nothing reads it, or the pointer to it, after this
    // branch.
    m.clip = std::move(frame);
  } else {
    // Without a coverage mask either, the clip stays unset.
    m.clip = m.coverage;
  }
  return m;
}

namespace {

// Paints the map area outside the rectangle (map-area pixels, inclusive).
void paint_outside_rect(Canvas& canvas, const PixelRect& map, const std::array<std::uint32_t, 4>& r, Rgba outside) {
  // Right and bottom ends are exclusive and cut to the canvas; the sums are made in 64 bits so
  // that they cannot overflow.
  const std::int64_t xe = std::min<std::int64_t>(std::int64_t{map.x} + map.width, canvas.width);
  const std::int64_t ye = std::min<std::int64_t>(std::int64_t{map.y} + map.height, canvas.height);
  const std::uint8_t ink[4] = {outside.r, outside.g, outside.b, outside.a};
  // Overwrites pixels from x0 up to but not including x1, without blending. An empty or reversed
  // span paints nothing, which the row loop relies on.
  const auto paint = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
    std::uint8_t* row = canvas.pixels.data() + static_cast<std::size_t>(y) * canvas.width * 4;
    for (std::int64_t x = x0; x < x1; ++x) std::memcpy(row + static_cast<std::size_t>(x) * 4, ink, 4);
  };
  // Per row: all of it outside the rectangle's rows, else the parts left
  // and right of its columns.
  const std::int64_t inside_from = std::int64_t{map.x} + r[0], inside_to = std::int64_t{map.x} + r[1] + 1;
  for (std::int64_t y = map.y; y < ye; ++y) {
    const std::int64_t my = y - map.y;
    // A rectangle with reversed columns has no inside, so the full row is painted.
    if (my < r[2] || my > r[3] || r[0] > r[1]) {
      paint(y, map.x, xe);
    } else {
      // With map.x = 100, a map width of 50 and columns 10 to 19, this paints 100 to 109 and the
      // next call paints 120 to 149.
      paint(y, map.x, std::min(inside_from, xe));
      paint(y, std::max<std::int64_t>(inside_to, map.x), xe);
    }
  }
}

// Whether the outside of the content rectangle is painted by the rule of a
// styled frame (neither the coverage of an inversely rastered field nor an
// unstyled map).
bool styled_frame_painted(const DataMasks& m, const ContentRequest& req) {
  // The first test is the one finish_outside_data uses for its intersection branch; the two must
  // change together, or one area would be painted by both rules or by neither.
  return !(m.clip_is_intersection && m.clip) && req.outline_mode != 2 && m.content_rect && req.clip_to_frame;
}

}  // namespace

// The rectangle beyond which finish_outside_data paints, or nothing when that step is skipped. A
// frame cut applies even where the intersection mask has already been painted.
std::optional<std::array<std::uint32_t, 4>> painted_frame(const DataMasks& masks, const ContentRequest& request) {
  if ((request.frame_cut || styled_frame_painted(masks, request)) && masks.content_rect) return masks.content_rect;
  return std::nullopt;
}

// Fills and outlines by mask first and paints around the rectangle afterwards, so parts of the
// outline that stray beyond the frame are covered. Reversing the two would leave them visible.
void finish_outside_data(Canvas& canvas, const PixelRect& map, const DataMasks& m, const ContentRequest& req,
                         Rgba outside) {
  const bool styled = req.outline_mode != 2;
  // Draws the outline in the chrome's ink when it is both switched on and given, else in a default
  // colour. An unstyled map gets a one-pixel line, and only on request.
  const auto outline_of = [&](const LayerImage& mask) {
    if (styled) {
      const bool ink = req.chrome.use_outline_ink && req.chrome.outline_ink.has_value();
      const auto style = static_cast<std::uint8_t>(req.chrome.plot_style);
      if (style >= 1 && style <= 8) {
        // For these styles, widths 0 and 1 become 1, widths 2 to 4 become 2, and larger ones pass
        // unchanged.
        const std::uint32_t w = req.outline_width < 2 ? 1 : req.outline_width < 5 ? 2 : req.outline_width;
        draw_mask_outline(canvas, map.x, map.y, mask, ink ? *req.chrome.outline_ink : Rgba{0x12, 0x18, 0x20, 0xEB}, w);
      } else {
        draw_mask_outline(canvas, map.x, map.y, mask, ink ? *req.chrome.outline_ink : req.outline_color,
                          std::max<std::uint32_t>(req.outline_width, 1));
      }
    } else if (req.plain_outline) {
      draw_mask_outline(canvas, map.x, map.y, mask, req.plain_outline_color, 1);
    }
  };
  if (m.clip_is_intersection && m.clip) {
    fill_outside_domain(canvas, map, *m.clip, outside);
    outline_of(*m.clip);
  } else if ((!styled || !m.content_rect) && m.coverage) {
    // The coverage alone decides where no styled content rectangle exists to do it.
    fill_outside_domain(canvas, map, *m.coverage, outside);
    outline_of(*m.coverage);
  }
  // Outside the content rectangle: a styled frame's rule, or a content cut
  // to the frame whatever the rule above painted (the outline of the data
  // included).
  if (const auto r = painted_frame(m, req)) paint_outside_rect(canvas, map, *r, outside);
}

// Tests whether the projected grid is regular enough for the separable raster. It predicts
// positions from three corners and compares nine sample points, so a true result is a sampled
// judgement and not a check of the whole grid.
bool screen_points_axis_aligned(std::span<const ProjectedPixel> s, std::uint64_t ny, std::uint64_t nx) {
  if (nx < 2 || ny < 2 || s.size() != nx * ny) return false;
  const auto& p00 = s[0];
  const auto& p0n = s[nx - 1];
  const auto& pn0 = s[(ny - 1) * nx];
  if (!p00.valid || !p0n.valid || !pn0.valid) return false;
  const double dx = (static_cast<double>(p0n.x) - p00.x) / static_cast<double>(nx - 1);
  const double dy = (static_cast<double>(pn0.y) - p00.y) / static_cast<double>(ny - 1);
  // A step near zero means the axis has collapsed to a line, which cannot be mapped back from
  // pixels to grid indices.
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::abs(dx) < 1e-9 || std::abs(dy) < 1e-9) return false;
  // First, middle and last rows; with two rows the middle is also the last, and the repeat changes
  // nothing.
  for (std::uint64_t i : {std::uint64_t{0}, ny / 2, ny - 1}) {
    for (std::uint64_t j : {std::uint64_t{0}, nx / 2, nx - 1}) {
      const auto& p = s[i * nx + j];
      if (!p.valid) return false;
      // Written as a negated comparison so that a NaN position fails. The tolerance is 0.08
      // pixels.
      if (!(std::abs(p.x - (p00.x + static_cast<double>(j) * dx)) <= 0.08)) return false;
      if (!(std::abs(p.y - (p00.y + static_cast<double>(i) * dy)) <= 0.08)) return false;
    }
  }
  return true;
}

// Chooses one raster for the layer: colour grids come first, then the inverse raster, then
// separable, and otherwise stretch or triangles. path receives 0 for nothing drawn, 1 for stretch,
// 2 for separable, 3 for triangles, 4 for a colour grid and 5 for inverse. Input whose sizes do
// not match is not drawn, except that the inverse raster gets its arguments unchecked.
LayerImage rasterize_values(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                            const ContentRequest& req, std::uint32_t width, std::uint32_t height,
                            std::span<const ProjectedPixel> screen, std::uint8_t* path) {
  LayerImage img;
  img.width = width;
  img.height = height;
  const std::size_t bytes = std::size_t{width} * height * 4;
  std::uint8_t chosen = 0;
  // Divides instead of multiplying, so nx * ny below cannot overflow.
  const bool sizes_ok = nx > 0 && ny > 0 && nx <= UINT64_MAX / ny;
  const std::uint64_t n = sizes_ok ? nx * ny : 0;
  if (req.rgba_colors) {
    // Zeroed because both colour-grid rasters skip transparent areas, and because a size mismatch
    // must leave a transparent layer.
    img.pixels = take_zeroed_pixel_buffer(bytes);
    if (sizes_ok && req.rgba_colors->size() == n) {
      if (!screen.empty() && nx >= 2 && ny >= 2 && screen.size() == n) {
        triangles(img, values, ny, nx, screen, req);
        chosen = 4;
      } else if (screen.empty()) {
        grid_stretch(img, values, ny, nx, req);
        chosen = 4;
      }
    }
  } else if (req.inverse) {
    const auto& inv = *req.inverse;
    // This replaces the whole image, including the width and height set above.
    img = inverse_raster(values, ny, nx, inv.lat, inv.lon, inv.transform, inv.extent, inv.record, req.nearest_sampling,
                         req.colormap, width, height);
    chosen = 5;
  } else if (sizes_ok && values.size() == n && !screen.empty() && screen_points_axis_aligned(screen, ny, nx)) {
    // The separable raster writes every pixel of the layer itself.
    img.pixels = take_pixel_buffer(bytes);
    separable(img, values, ny, nx, screen, req);
    chosen = 2;
  } else {
    // Stretch and triangles leave unpainted pixels untouched, so old bytes in the buffer would
    // show through.
    img.pixels = take_zeroed_pixel_buffer(bytes);
    if (sizes_ok && values.size() == n) {
      if (screen.empty()) {
        grid_stretch(img, values, ny, nx, req);
        chosen = 1;
      } else if (nx >= 2 && ny >= 2 && screen.size() == n) {
        triangles(img, values, ny, nx, screen, req);
        chosen = 3;
      }
    }
  }
  if (path != nullptr) *path = chosen;
  return img;
}

// Turns a layer into an all-or-nothing mask: the faintest non-zero alpha becomes opaque white. A
// layer without both painted and clear pixels gives no mask, as there is no edge to cut along.
std::optional<LayerImage> layer_coverage_mask(const LayerImage& image) {
  if (image.pixels.empty()) return std::nullopt;
  LayerImage mask = make_canvas(image.width, image.height);
  bool any_set = false, any_clear = false;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    if (image.pixels[i + 3] != 0) {
      any_set = true;
      std::fill_n(&mask.pixels[i], 4, std::uint8_t{255});
    } else {
      any_clear = true;
    }
  }
  if (!any_set || !any_clear) return std::nullopt;
  return mask;
}

// Outlines a mask by stamping a square on each of its edge pixels, so the line spreads to both
// sides of the edge. x and y give the mask's origin on the canvas.
void draw_mask_outline(Canvas& canvas, std::int64_t x, std::int64_t y, const LayerImage& mask, Rgba color,
                       std::uint32_t width) {
  if (color.a == 0) return;
  // Half-width of the stamp: width 1 gives single pixels, width 2 gives 3 x 3, and widths from 4
  // up stop at 7 x 7.
  const std::int64_t r = std::clamp<std::int64_t>(std::int64_t{width} - 1, 0, 3);
  const auto set = [&](std::int64_t c, std::int64_t rr) {
    // Positions beyond the mask count as clear, so a mask that touches its border is outlined
    // there as well.
    if (c < 0 || rr < 0 || c >= mask.width || rr >= mask.height) return false;
    return mask.pixels[(static_cast<std::size_t>(rr) * mask.width + static_cast<std::size_t>(c)) * 4 + 3] != 0;
  };
  for (std::int64_t rr = 0; rr < mask.height; ++rr) {
    for (std::int64_t c = 0; c < mask.width; ++c) {
      if (!set(c, rr)) continue;
      // A pixel whose four direct neighbours are set is interior; diagonal neighbours are not
      // considered.
      if (set(c - 1, rr) && set(c + 1, rr) && set(c, rr - 1) && set(c, rr + 1)) continue;
      for (std::int64_t dy = -r; dy <= r; ++dy) {
        for (std::int64_t dx = -r; dx <= r; ++dx) blend_pixel(canvas, x + c + dx, y + rr + dy, color, color.a);
      }
    }
  }
}

}  // namespace skarvel::render
