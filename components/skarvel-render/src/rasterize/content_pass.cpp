#include "skarvel_render/rasterize/content_pass.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "base/env.hpp"
#include "base/utf8.hpp"
#include "skarvel_render/rasterize/extrema.hpp"
#include "skarvel_render/text/text.hpp"
#include "elapsed.hpp"
#include "rasterize/pixels.hpp"

namespace skarvel::render {

namespace {

using Clock = std::chrono::steady_clock;

bool covered(const std::optional<LayerImage>& mask, std::int64_t c, std::int64_t r) {
  if (!mask) return true;
  if (c < 0 || r < 0 || c >= mask->width || r >= mask->height) return false;
  return mask->pixels[(static_cast<std::size_t>(r) * mask->width + static_cast<std::size_t>(c)) * 4 + 3] != 0;
}

// Bilinear value of a cell with the first-finite fallback.
double bilinear(std::span<const double> v, std::uint64_t nx, std::uint64_t i0, std::uint64_t i1, std::uint64_t j0,
                std::uint64_t j1, double ty, double tx) {
  const double a = v[i0 * nx + j0], b = v[i0 * nx + j1], c = v[i1 * nx + j0], d = v[i1 * nx + j1];
  if (std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d)) {
    return (1 - ty) * ((1 - tx) * a + tx * b) + ty * ((1 - tx) * c + tx * d);
  }
  for (double x : {a, b, c, d}) {
    if (std::isfinite(x)) return x;
  }
  return std::nan("");
}

void grid_stretch(LayerImage& img, std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                  const ContentRequest& req) {
  const std::uint32_t W = img.width, H = img.height;
  const double sy = static_cast<double>(std::max<std::uint64_t>(ny, 2) - 1);
  const double sx = static_cast<double>(std::max<std::uint64_t>(nx, 2) - 1);
  const double hy = static_cast<double>(std::max<std::uint32_t>(H, 2) - 1);
  const double wx = static_cast<double>(std::max<std::uint32_t>(W, 2) - 1);
  const bool rgba = req.rgba_colors.has_value();
  for (std::uint32_t r = 0; r < H; ++r) {
    const double gy = static_cast<double>(H - 1 - r) / hy * (ny > 1 ? sy : 1.0) * (ny > 1 ? 1.0 : 0.0);
    for (std::uint32_t c = 0; c < W; ++c) {
      const double gx = static_cast<double>(c) / wx * (nx > 1 ? sx : 1.0) * (nx > 1 ? 1.0 : 0.0);
      const std::uint64_t i0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(gy)), ny - 1);
      const std::uint64_t i1 = std::min<std::uint64_t>(i0 + 1, ny - 1);
      const std::uint64_t j0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(gx)), nx - 1);
      const std::uint64_t j1 = std::min<std::uint64_t>(j0 + 1, nx - 1);
      const double ty = gy - static_cast<double>(i0), tx = gx - static_cast<double>(j0);
      if (rgba) {
        const auto& cols = *req.rgba_colors;
        const Rgba a = cols[i0 * nx + j0], b = cols[i0 * nx + j1], cc = cols[i1 * nx + j0], d = cols[i1 * nx + j1];
        if (a.a == 0 && b.a == 0 && cc.a == 0 && d.a == 0) continue;
        const double txc = std::clamp(tx, 0.0, 1.0), tyc = std::clamp(ty, 0.0, 1.0);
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
      if (req.nearest_sampling) {
        const auto ri = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::round(gy)), ny - 1);
        const auto ci = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::round(gx)), nx - 1);
        v = values[ri * nx + ci];
      } else {
        v = bilinear(values, nx, i0, i1, j0, j1, ty, tx);
      }
      const Rgba col = colormap_lookup(req.colormap, v);
      if (col.a != 0) put_pixel(img, c, r, col);
    }
  }
}

void separable(LayerImage& img, std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
               std::span<const ProjectedPixel> s, const ContentRequest& req) {
  const double dx = (static_cast<double>(s[nx - 1].x) - s[0].x) / static_cast<double>(nx - 1);
  const double dy = (static_cast<double>(s[(ny - 1) * nx].y) - s[0].y) / static_cast<double>(ny - 1);
  const auto cols = axis_sample_map(s[0].x, dx, nx, img.width);
  const auto rows = axis_sample_map(s[0].y, dy, ny, img.height);
  for (std::uint32_t r = 0; r < img.height; ++r) {
    if (!rows[r]) continue;
    for (std::uint32_t c = 0; c < img.width; ++c) {
      if (!cols[c]) continue;
      const std::uint64_t ci = std::min(rows[r]->lo, ny - 2), cj = std::min(cols[c]->lo, nx - 2);
      bool finite = true;
      for (std::uint64_t k : {ci * nx + cj, ci * nx + cj + 1, (ci + 1) * nx + cj, (ci + 1) * nx + cj + 1}) {
        finite = finite && std::isfinite(values[k]);
      }
      if (!finite) continue;
      const double v =
          bilinear(values, nx, rows[r]->lo, rows[r]->hi, cols[c]->lo, cols[c]->hi, rows[r]->frac, cols[c]->frac);
      const Rgba col = colormap_lookup(req.colormap, v);
      if (col.a != 0) put_pixel(img, c, r, col);
    }
  }
  soften_layer_edges(img);
}

void triangles(LayerImage& img, std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
               std::span<const ProjectedPixel> s, const ContentRequest& req) {
  const bool rgba = req.rgba_colors.has_value();
  for (std::uint64_t i = 0; i + 1 < ny; ++i) {
    for (std::uint64_t j = 0; j + 1 < nx; ++j) {
      const std::uint64_t a = i * nx + j, b = a + 1, c = a + nx, d = c + 1;
      if (!s[a].valid || !s[b].valid || !s[c].valid || !s[d].valid) continue;
      const PointF pa{s[a].x, s[a].y}, pb{s[b].x, s[b].y}, pc{s[c].x, s[c].y}, pd{s[d].x, s[d].y};
      if (rgba) {
        const auto& col = *req.rgba_colors;
        fill_triangle_gouraud(img, pa, pb, pd, col[a], col[b], col[d]);
        fill_triangle_gouraud(img, pa, pd, pc, col[a], col[d], col[c]);
      } else {
        fill_triangle_colormapped(img, pa, pb, pd, values[a], values[b], values[d], req.colormap);
        fill_triangle_colormapped(img, pa, pd, pc, values[a], values[d], values[c], req.colormap);
      }
    }
  }
  soften_layer_edges(img);
}

}  // namespace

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
  if (x1 < 0) return std::nullopt;
  return std::array<std::uint32_t, 4>{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x1),
                                      static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(y1)};
}

LayerImage rect_mask(std::uint32_t width, std::uint32_t height, const std::array<std::uint32_t, 4>& rect) {
  LayerImage mask = make_canvas(width, height);
  const std::uint64_t x1 = std::min<std::uint64_t>(rect[1], width == 0 ? 0 : width - 1);
  const std::uint64_t y1 = std::min<std::uint64_t>(rect[3], height == 0 ? 0 : height - 1);
  if (width == 0 || height == 0) return mask;
  for (std::uint64_t r = rect[2]; r <= y1; ++r) {
    for (std::uint64_t c = rect[0]; c <= x1; ++c) std::fill_n(&mask.pixels[(r * width + c) * 4], 4, std::uint8_t{255});
  }
  return mask;
}

DataMasks build_data_masks(const LayerImage& layer, const ContentRequest& req, std::span<const ProjectedPixel> screen,
                           std::uint64_t ny, std::uint64_t nx, std::uint32_t width, std::uint32_t height) {
  DataMasks m;
  const bool styled = req.outline_mode != 2;
  const bool from_data = req.frame_from_data == 1;
  // 1. Coverage of an inversely rastered field without a masking threshold.
  if (req.inverse && !req.colormap.transparent_below) m.coverage = layer_coverage_mask(layer);
  // 2. The domain mask: the projected grid's footprint, else the coverage.
  if (styled && req.clip_to_frame && from_data) {
    if (!screen.empty() && nx > 1 && ny > 1 && screen.size() == nx * ny) {
      m.domain = domain_coverage_mask(ny, nx, screen, width, height);
    } else {
      m.domain = layer_coverage_mask(layer);
    }
  }
  // 3. The content rectangle.
  if (from_data && styled) {
    const auto box = alpha_box(m.domain ? *m.domain : layer, 128);
    const std::int64_t pad = req.frame_pad_px;
    if (box && pad >= 0 && std::int64_t{(*box)[1]} > std::int64_t{(*box)[0]} + 2 * pad &&
        std::int64_t{(*box)[3]} > std::int64_t{(*box)[2]} + 2 * pad) {
      const std::int64_t inset = req.frame_inset;
      const std::int64_t wmax = std::int64_t{width} - 1, hmax = std::int64_t{height} - 1;
      m.content_rect = std::array<std::uint32_t, 4>{
          static_cast<std::uint32_t>(std::max<std::int64_t>((*box)[0] + pad - inset, 0)),
          static_cast<std::uint32_t>(std::max<std::int64_t>(std::min<std::int64_t>((*box)[1] - pad + inset, wmax), 0)),
          static_cast<std::uint32_t>(std::max<std::int64_t>((*box)[2] + pad - inset, 0)),
          static_cast<std::uint32_t>(std::max<std::int64_t>(std::min<std::int64_t>((*box)[3] - pad + inset, hmax), 0))};
    }
  } else {
    m.content_rect = req.content_rect;
  }
  // 4. The frame mask: the caller's rectangle, or the rectangle round the
  // field's pixels that the chrome asks for.
  if (!from_data && styled && req.clip_to_frame && req.content_rect) {
    m.frame_rect = req.content_rect;
  } else if (req.chrome.frame_mode == 1 && !req.colormap.transparent_below) {
    const auto box = alpha_box(layer, 128);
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
  const std::optional<LayerImage>& other = m.domain ? m.domain : frame;
  if (m.coverage && other) {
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
    m.clip_is_intersection = true;
  } else if (m.domain) {
    m.clip = m.domain;
  } else if (frame) {
    m.clip = std::move(frame);
  } else {
    m.clip = m.coverage;
  }
  return m;
}

void finish_outside_data(Canvas& canvas, const PixelRect& map, const DataMasks& m, const ContentRequest& req,
                         Rgba outside) {
  const bool styled = req.outline_mode != 2;
  const auto outline_of = [&](const LayerImage& mask) {
    if (styled) {
      const bool ink = req.chrome.use_outline_ink && req.chrome.outline_ink.has_value();
      const auto style = static_cast<std::uint8_t>(req.chrome.plot_style);
      if (style >= 1 && style <= 8) {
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
  } else if (!styled || !m.content_rect) {
    if (m.coverage) {
      fill_outside_domain(canvas, map, *m.coverage, outside);
      outline_of(*m.coverage);
    }
  } else if (req.clip_to_frame) {
    const auto& r = *m.content_rect;
    const std::int64_t xe = std::min<std::int64_t>(std::int64_t{map.x} + map.width, canvas.width);
    const std::int64_t ye = std::min<std::int64_t>(std::int64_t{map.y} + map.height, canvas.height);
    for (std::int64_t y = map.y; y < ye; ++y) {
      const std::int64_t my = y - map.y;
      for (std::int64_t x = map.x; x < xe; ++x) {
        const std::int64_t mx = x - map.x;
        if (mx >= r[0] && mx <= r[1] && my >= r[2] && my <= r[3]) continue;
        std::uint8_t* p =
            &canvas.pixels[(static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)) * 4];
        p[0] = outside.r;
        p[1] = outside.g;
        p[2] = outside.b;
        p[3] = outside.a;
      }
    }
  }
}

bool screen_points_axis_aligned(std::span<const ProjectedPixel> s, std::uint64_t ny, std::uint64_t nx) {
  if (nx < 2 || ny < 2 || s.size() != nx * ny) return false;
  const auto& p00 = s[0];
  const auto& p0n = s[nx - 1];
  const auto& pn0 = s[(ny - 1) * nx];
  if (!p00.valid || !p0n.valid || !pn0.valid) return false;
  const double dx = (static_cast<double>(p0n.x) - p00.x) / static_cast<double>(nx - 1);
  const double dy = (static_cast<double>(pn0.y) - p00.y) / static_cast<double>(ny - 1);
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::abs(dx) < 1e-9 || std::abs(dy) < 1e-9) return false;
  for (std::uint64_t i : {std::uint64_t{0}, ny / 2, ny - 1}) {
    for (std::uint64_t j : {std::uint64_t{0}, nx / 2, nx - 1}) {
      const auto& p = s[i * nx + j];
      if (!p.valid) return false;
      if (!(std::abs(p.x - (p00.x + static_cast<double>(j) * dx)) <= 0.08)) return false;
      if (!(std::abs(p.y - (p00.y + static_cast<double>(i) * dy)) <= 0.08)) return false;
    }
  }
  return true;
}

LayerImage rasterize_values(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                            const ContentRequest& req, std::uint32_t width, std::uint32_t height,
                            std::span<const ProjectedPixel> screen, std::uint8_t* path) {
  LayerImage img = make_canvas(width, height);
  std::uint8_t chosen = 0;
  const bool sizes_ok = nx > 0 && ny > 0 && nx <= UINT64_MAX / ny;
  const std::uint64_t n = sizes_ok ? nx * ny : 0;
  if (req.rgba_colors) {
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
    img = inverse_raster(values, ny, nx, inv.lat, inv.lon, inv.transform, inv.extent, inv.record, req.nearest_sampling,
                         req.colormap, width, height);
    chosen = 5;
  } else if (sizes_ok && values.size() == n) {
    if (screen.empty()) {
      grid_stretch(img, values, ny, nx, req);
      chosen = 1;
    } else if (screen_points_axis_aligned(screen, ny, nx)) {
      separable(img, values, ny, nx, screen, req);
      chosen = 2;
    } else if (nx >= 2 && ny >= 2 && screen.size() == n) {
      triangles(img, values, ny, nx, screen, req);
      chosen = 3;
    }
  }
  if (path != nullptr) *path = chosen;
  return img;
}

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

void draw_mask_outline(Canvas& canvas, std::int64_t x, std::int64_t y, const LayerImage& mask, Rgba color,
                       std::uint32_t width) {
  if (color.a == 0) return;
  const std::int64_t r = std::clamp<std::int64_t>(std::int64_t{width} - 1, 0, 3);
  const auto set = [&](std::int64_t c, std::int64_t rr) {
    if (c < 0 || rr < 0 || c >= mask.width || rr >= mask.height) return false;
    return mask.pixels[(static_cast<std::size_t>(rr) * mask.width + static_cast<std::size_t>(c)) * 4 + 3] != 0;
  };
  for (std::int64_t rr = 0; rr < mask.height; ++rr) {
    for (std::int64_t c = 0; c < mask.width; ++c) {
      if (!set(c, rr)) continue;
      if (set(c - 1, rr) && set(c + 1, rr) && set(c, rr - 1) && set(c, rr + 1)) continue;
      for (std::int64_t dy = -r; dy <= r; ++dy) {
        for (std::int64_t dx = -r; dx <= r; ++dx) blend_pixel(canvas, x + c + dx, y + rr + dy, color, color.a);
      }
    }
  }
}

std::uint64_t contour_cell_step() {
  const auto raw = base::env::get("SKARVEL_CONTOUR_CELL_STEP");
  if (!raw) return 1;
  std::string t = base::utf8::trim(*raw);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return 1;
  std::uint64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return 1;
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(ch - '0')) / 10) return 1;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return std::clamp<std::uint64_t>(v, 1, 8);
}

void rasterize_field_layer(MapContentReport& report, Canvas& canvas, std::span<const double> values, std::uint64_t ny,
                           std::uint64_t nx, const ContentRequest& req, const MapArea& area,
                           std::optional<std::span<const ProjectedPixel>> screen_opt, Rgba outside_color) {
  const std::span<const ProjectedPixel> screen = screen_opt.value_or(std::span<const ProjectedPixel>{});
  const PixelRect map{area.x, area.y, area.width, area.height};

  // Stage 1: basemap polygons and filled contour rings under the field.
  std::optional<OverlayFrame> frame;
  if (req.extent) frame = OverlayFrame{*req.extent, map};
  if (frame) {
    fill_basemap_polygons(canvas, map,
                          DataBounds{(*req.extent)[0], (*req.extent)[1], (*req.extent)[2], (*req.extent)[3]},
                          req.basemap_polygons, req.chrome, std::nullopt);
    const auto& e = *req.extent;
    const bool flat = !(std::abs(e[1] - e[0]) >= 1e-12) || !(std::abs(e[3] - e[2]) >= 1e-12);
    for (const auto& [ring, color] : req.contour_fill_polygons) {
      if (flat || ring.size() < 3 || color.a == 0) continue;
      PointList pts;
      for (const auto& [x, y] : ring) {
        pts.emplace_back(map.x + (x - e[0]) / (e[1] - e[0]) * (area.width > 0 ? area.width - 1.0 : 0.0),
                         map.y + (1.0 - (y - e[2]) / (e[3] - e[2])) * (area.height > 0 ? area.height - 1.0 : 0.0));
      }
      fill_polygon_rings(canvas, {pts}, color, std::nullopt);
    }
  }

  // Stage 2: the field raster.
  auto t0 = Clock::now();
  LayerImage layer = rasterize_values(values, ny, nx, req, area.width, area.height, screen, &report.raster_path);
  if (req.mesh && req.extent) draw_mesh_cells(layer, *req.mesh, *req.extent, req.colormap);
  report.raster_ms = elapsed_ms(t0);

  // Stage 3: the masks.
  const DataMasks masks = build_data_masks(layer, req, screen, ny, nx, area.width, area.height);
  report.has_coverage_mask = masks.coverage.has_value();
  report.content_rect = masks.content_rect;
  report.frame_rect = masks.frame_rect;
  const std::optional<LayerImage>& clip = masks.clip;

  // Stage 4: composite the layer through the clip mask.
  t0 = Clock::now();
  for (std::uint32_t r = 0; r < layer.height; ++r) {
    for (std::uint32_t c = 0; c < layer.width; ++c) {
      if (!covered(clip, c, r)) continue;
      const std::uint8_t* s = &layer.pixels[(std::size_t{r} * layer.width + c) * 4];
      if (s[3] == 0) continue;
      blend_pixel(canvas, std::int64_t{area.x} + c, std::int64_t{area.y} + r, {s[0], s[1], s[2], 255}, s[3]);
    }
  }
  report.composite_ms = elapsed_ms(t0);
  const LayerImage* clip_ptr = clip ? &*clip : nullptr;

  // Stage 5: basemap linework over the field.
  t0 = Clock::now();
  if (req.extent && !req.basemap_over.empty()) {
    ChromeLayout layout;
    layout.map_x = area.x;
    layout.map_y = area.y;
    layout.map_width = area.width;
    layout.map_height = area.height;
    draw_basemap_lines(canvas, layout, *req.extent, req.basemap_over, ChromeMetrics{}, std::nullopt);
  }
  // Stages 5 and 6: linework and point markers.
  if (frame) {
    draw_linework(canvas, *frame, req.linework, req.chrome, clip_ptr);
    draw_point_markers(canvas, *frame, req.point_markers, clip_ptr);
  }
  report.overlays_ms = elapsed_ms(t0);

  // Stage 7: streamlines, seeded on a stride lattice, traced both ways.
  t0 = Clock::now();
  for (const auto& s : req.streamline_layers) {
    if (s.nx < 2 || s.ny < 2) continue;
    const std::uint64_t cs = std::max<std::uint64_t>(s.column_stride, 1), rs = std::max<std::uint64_t>(s.row_stride, 1);
    StreamlineField f{s.u, s.v, s.nx, s.ny, s.max_steps, s.step_cells, s.min_speed, s.color, s.width};
    const std::span<const ProjectedPixel> pts =
        screen.size() == s.nx * s.ny ? screen : std::span<const ProjectedPixel>{};
    // The layer's lines are inked together once all are traced: where two
    // lines run into each other they merge instead of doubling their ink.
    StrokeCoverage stroke, casing;
    const std::optional<Rgba> casing_color = line_casing(f.color);
    for (std::uint64_t r = std::min(s.ny - 1, rs / 2); r < s.ny; r += rs) {
      for (std::uint64_t c = std::min(s.nx - 1, cs / 2); c < s.nx; c += cs) {
        add_streamline_from_seed(stroke, canvas, map, f, pts, clip_ptr, static_cast<double>(c), static_cast<double>(r),
                                 casing_color ? &casing : nullptr);
      }
    }
    if (casing_color) casing.blend(canvas, *casing_color);
    stroke.blend(canvas, f.color);
  }
  base::num::u128 vectors = elapsed_ms(t0);

  // Stage 8: isolines and their labels.
  t0 = Clock::now();
  const double W = area.width, H = area.height;
  const std::uint64_t max_labels =
      std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::floor(W * H / 430000.0)), 1, 3);
  const double spacing = std::clamp(std::max(W, H) / 6.5, 120.0, 240.0);
  std::vector<LabelBox> boxes;
  std::vector<QueuedLabel> labels;
  // Labels stay inside the data's frame when the area outside it is painted
  // over at the end of the pass.
  std::optional<std::array<std::uint32_t, 4>> label_frame;
  if (req.clip_to_frame && req.outline_mode != 2) label_frame = masks.content_rect;
  for (const auto& layer_c : req.contour_layers) {
    if (layer_c.nx < 2 || layer_c.ny < 2 || layer_c.values.size() != layer_c.nx * layer_c.ny) continue;
    const std::uint64_t step = contour_cell_step();
    IsolineStyle style;
    if (layer_c.emphasize_major && layer_c.major_every != 0) style.label_every = layer_c.major_every;
    style.major_width = layer_c.major_width;
    style.color = layer_c.color;
    style.width = layer_c.width;
    style.dashed = layer_c.dashed;
    const std::span<const ProjectedPixel> pts =
        screen.size() == layer_c.nx * layer_c.ny ? screen : std::span<const ProjectedPixel>{};
    // The crossings of every level, found once: the casing goes under all of
    // the layer's lines before any line is drawn.
    struct CellCrossings {
      std::uint64_t start = 0;
      std::vector<PointF> points;
    };
    std::vector<std::vector<CellCrossings>> crossings(layer_c.levels.size());
    for (std::size_t k = 0; k < layer_c.levels.size(); ++k) {
      for (std::uint64_t i = 0; i + step < layer_c.ny; i += step) {
        for (std::uint64_t j = 0; j + step < layer_c.nx; j += step) {
          const std::uint64_t start = i * layer_c.nx + j;
          auto found =
              cell_level_crossings(map, layer_c.values, layer_c.nx, layer_c.ny, pts, start, step, layer_c.levels[k]);
          if (!found.empty()) crossings[k].push_back({start, std::move(found)});
        }
      }
    }
    // Dark solid lines get a pale casing, laid under all of the layer's
    // lines at once so that no casing cuts into a line drawn before it.
    if (const std::optional<Rgba> casing_color = line_casing(style.color); casing_color && !style.dashed) {
      StrokeCoverage casing;
      for (std::size_t k = 0; k < crossings.size(); ++k) {
        const std::uint32_t w = isoline_width(style, k);
        const std::uint32_t cw = w >= UINT32_MAX - 2 ? w : w + 2;
        for (const CellCrossings& cell : crossings[k]) {
          const std::vector<PointF>& f = cell.points;
          // Segments 0-1 and, in a saddle cell, 2-3.
          for (std::size_t e = 0; e + 1 < f.size() && (e == 0 || f.size() == 4); e += 2) {
            if (clip_ptr != nullptr && !segment_on_mask(*clip_ptr, f[e], f[e + 1])) continue;
            casing.add(canvas, {{f[e].x + map.x, f[e].y + map.y}, {f[e + 1].x + map.x, f[e + 1].y + map.y}}, cw);
          }
        }
      }
      casing.blend(canvas, *casing_color);
    }
    // Each level's labels go where its rules put them first; once every
    // level of the layer is drawn, a line still without a label is given one
    // where it has room, so that every line long enough can be read.
    std::vector<std::pair<LabelPlacement, LevelLines>> level_lines;
    level_lines.reserve(layer_c.levels.size());
    for (std::size_t k = 0; k < layer_c.levels.size(); ++k) {
      LabelPlacement place{layer_c.labels, max_labels, spacing * spacing, {}, label_frame, clip_ptr};
      LevelLines lines;
      for (const CellCrossings& cell : crossings[k]) {
        report.contour_segments += cell.points.size() == 4 ? 2 : 1;
        draw_isoline_segments(canvas, map, style, k, layer_c.levels[k], cell.points, place, boxes, labels,
                              area.halo_color, clip_ptr);
        if (layer_c.labels) {
          add_cell_segments(lines, layer_c.values, layer_c.nx, cell.start, step, layer_c.levels[k], cell.points,
                            clip_ptr);
        }
      }
      std::vector<CellCrossings>().swap(crossings[k]);
      level_lines.emplace_back(std::move(place), std::move(lines));
    }
    for (std::size_t k = 0; k < level_lines.size(); ++k) {
      label_unlabelled_lines(map, style, k, layer_c.levels[k], level_lines[k].second, level_lines[k].first, boxes,
                             labels, area.halo_color);
    }
  }
  const base::num::u128 lines_ms = elapsed_ms(t0);

  // Stage 10: wind barbs, thinned by buckets of the minimum spacing. They go
  // down before the contour labels and the high and low markers, so that no
  // barb strikes through a value a reader needs.
  const auto tb = Clock::now();
  for (const auto& b : req.barb_layers) {
    if (b.nx == 0 || b.ny == 0) continue;
    const std::uint64_t cs = std::max<std::uint64_t>(b.column_stride, 1), rs = std::max<std::uint64_t>(b.row_stride, 1);
    const double margin = 4.0 * std::max(2.0 * b.halo_width + b.width, 1.0) + std::max(b.length_px, 0.0) + 2.0;
    const bool thin = std::isfinite(b.min_spacing_px) && b.min_spacing_px > 0.0;
    std::unordered_map<std::uint64_t, PointF> buckets;
    const auto key = [](std::int64_t bx, std::int64_t by) {
      return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(bx)) << 32) | static_cast<std::uint32_t>(by);
    };
    const std::span<const ProjectedPixel> pts =
        screen.size() == b.nx * b.ny ? screen : std::span<const ProjectedPixel>{};
    for (std::uint64_t i = 0; i < b.ny; i += rs) {
      for (std::uint64_t j = 0; j < b.nx; j += cs) {
        const std::uint64_t k = i * b.nx + j;
        if (k >= b.u.size() || k >= b.v.size()) continue;
        double x = 0, y = 0;
        if (!pts.empty()) {
          if (!pts[k].valid || !(pts[k].x >= 0 && pts[k].x < W && pts[k].y >= 0 && pts[k].y < H)) continue;
          x = pts[k].x;
          y = pts[k].y;
        } else {
          x = static_cast<double>(j) / static_cast<double>(std::max<std::uint64_t>(b.nx - 1, 1)) * (W - 1);
          y = (1.0 - static_cast<double>(i) / static_cast<double>(std::max<std::uint64_t>(b.ny - 1, 1))) * (H - 1);
        }
        if (clip_ptr != nullptr && !mask_covers_point(*clip_ptr, x, y)) continue;
        if (!(margin <= x && x <= W - 1 - margin && margin <= y && y <= H - 1 - margin)) continue;
        if (thin) {
          const double d = b.min_spacing_px;
          const auto bx = static_cast<std::int64_t>(std::floor(x / d)),
                     by = static_cast<std::int64_t>(std::floor(y / d));
          bool crowded = false;
          for (std::int64_t oy = -1; oy <= 1 && !crowded; ++oy) {
            for (std::int64_t ox = -1; ox <= 1 && !crowded; ++ox) {
              auto it = buckets.find(key(bx + ox, by + oy));
              if (it != buckets.end()) {
                const double ddx = it->second.x - x, ddy = it->second.y - y;
                crowded = ddx * ddx + ddy * ddy < d * d;
              }
            }
          }
          if (crowded) continue;
          buckets[key(bx, by)] = {x, y};
        }
        const double cx = x + area.x, cy = y + area.y;
        if (b.halo_color.a != 0 && b.halo_width != 0) {
          const std::uint64_t hw = std::uint64_t{b.width} + 2 * std::uint64_t{b.halo_width};
          draw_wind_barb(canvas, cx, cy, b.u[k], b.v[k], b.halo_color, b.length_px,
                         static_cast<std::uint32_t>(std::min<std::uint64_t>(hw, UINT32_MAX)));
        }
        draw_wind_barb(canvas, cx, cy, b.u[k], b.v[k], b.color, b.length_px, b.width);
      }
    }
  }
  report.vectors_ms = vectors + elapsed_ms(tb);

  // The contour labels of stage 8.
  const auto tl = Clock::now();
  draw_queued_labels(canvas, labels);
  report.contour_labels_ms = elapsed_ms(tl);

  // Stage 9: high and low markers.
  const auto te = Clock::now();
  for (const auto& layer_c : req.contour_layers) {
    if (!layer_c.extrema) continue;
    const std::span<const ProjectedPixel> pts =
        screen.size() == layer_c.nx * layer_c.ny ? screen : std::span<const ProjectedPixel>{};
    draw_layer_extrema(canvas, map, area.marker_scale, area.halo_color, layer_c.values, layer_c.ny, layer_c.nx, pts,
                       clip_ptr);
  }
  report.extrema_ms = elapsed_ms(te);
  report.contours_ms = lines_ms + elapsed_ms(tl);

  // Stage 11: annotations.
  t0 = Clock::now();
  if (frame) draw_annotations(canvas, *frame, req.annotations, clip_ptr);
  report.overlays_ms += elapsed_ms(t0);

  // Stage 12: paint outside the data and outline it.
  t0 = Clock::now();
  finish_outside_data(canvas, map, masks, req, outside_color);
  report.finish_ms = elapsed_ms(t0);
}

}  // namespace skarvel::render
