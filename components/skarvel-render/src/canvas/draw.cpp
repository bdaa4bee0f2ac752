#include "skarvel_render/canvas/draw.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "segment_coverage.hpp"
#include "skarvel_render/request/plot_style.hpp"

namespace skarvel::render {

namespace {

using detail::Box;
using detail::RowSpan;
using detail::SegmentBand;

Box cut_to_size(std::uint32_t width, std::uint32_t height, double fx0, double fy0, double fx1, double fy1) {
  Box b{saturate_i32(std::floor(fx0)), saturate_i32(std::floor(fy0)), saturate_i32(std::ceil(fx1)),
        saturate_i32(std::ceil(fy1))};
  b.x0 = std::max<std::int64_t>(b.x0, 0);
  b.y0 = std::max<std::int64_t>(b.y0, 0);
  b.x1 = std::min<std::int64_t>(b.x1, std::int64_t{width} - 1);
  b.y1 = std::min<std::int64_t>(b.y1, std::int64_t{height} - 1);
  return b;
}

Box cut_to_canvas(const Canvas& c, double fx0, double fy0, double fx1, double fy1) {
  return cut_to_size(c.width, c.height, fx0, fy0, fx1, fy1);
}

// std::round (halves away from zero) cut to 0..255, without the library
// call: below 255 the fraction v - trunc(v) is exact, so comparing it with
// one half rounds exactly as std::round does.
std::uint8_t clamp_round_u8(double v) {
  if (!(v > 0.0)) return 0;  // NaN too
  if (v >= 254.5) return 255;
  const auto whole = static_cast<std::uint32_t>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<double>(whole) >= 0.5 ? 1u : 0u));
}

}  // namespace

Canvas make_canvas(std::uint32_t width, std::uint32_t height, Rgba fill) {
  Canvas c;
  c.width = width;
  c.height = height;
  c.pixels.resize(std::size_t{width} * height * 4);
  if (c.pixels.empty() || fill == Rgba{0, 0, 0, 0}) return c;
  // The first row pixel by pixel, then every other row copied from it.
  const std::size_t row = std::size_t{width} * 4;
  for (std::size_t i = 0; i < row; i += 4) {
    c.pixels[i] = fill.r;
    c.pixels[i + 1] = fill.g;
    c.pixels[i + 2] = fill.b;
    c.pixels[i + 3] = fill.a;
  }
  for (std::size_t off = row; off < c.pixels.size(); off += row)
    std::memcpy(c.pixels.data() + off, c.pixels.data(), row);
  return c;
}

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

namespace {

// coverage_alpha, inlined into the segment walks below (a call for each
// pixel of a line costs about as much as the rule).
[[gnu::always_inline]] inline std::uint8_t settled_alpha(double coverage, std::uint8_t color_alpha) {
  return clamp_round_u8(coverage * static_cast<double>(color_alpha));
}

}  // namespace

std::uint8_t coverage_alpha(double coverage, std::uint8_t color_alpha) { return settled_alpha(coverage, color_alpha); }

namespace {

// One channel of the blend rule, round(p * (1 - m) + c * m) with
// m = alpha / 255.0, in integers. The exact value is n / 255 with
// n = p * (255 - alpha) + c * alpha; its fraction is a multiple of 1/255, so
// it is never a half and lies at least 1/510 from one, far beyond the few
// units in the last place the double expression may be off by. Both so round
// to floor((2n + 255) / 510), which never passes 255.
inline std::uint8_t mix_channel(std::uint32_t p, std::uint32_t c, std::uint32_t alpha) {
  const std::uint32_t n = p * (255 - alpha) + c * alpha;
  return static_cast<std::uint8_t>((2 * n + 255) / 510);
}

// The blend rule on one pixel of a canvas (alpha not 0).
inline void blend_into(std::uint8_t* p, Rgba color, std::uint8_t alpha) {
  if (alpha == 255) {
    p[0] = color.r;
    p[1] = color.g;
    p[2] = color.b;
  } else {
    p[0] = mix_channel(p[0], color.r, alpha);
    p[1] = mix_channel(p[1], color.g, alpha);
    p[2] = mix_channel(p[2], color.b, alpha);
  }
  p[3] = 255;
}

}  // namespace

namespace {

// blend_pixel, inlined into the segment walks below.
[[gnu::always_inline]] inline void blend_at(Canvas& canvas, std::int64_t x, std::int64_t y, Rgba color,
                                            std::uint8_t alpha) {
  if (alpha == 0 || x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  blend_into(&canvas.pixels[(static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)) * 4], color,
             alpha);
}

}  // namespace

void blend_pixel(Canvas& canvas, std::int64_t x, std::int64_t y, Rgba color, std::uint8_t alpha) {
  blend_at(canvas, x, y, color, alpha);
}

void blend_layer(Canvas& canvas, std::int64_t x, std::int64_t y, const RgbaImage& layer, const RgbaImage* mask) {
  const std::uint32_t rows = mask ? std::min(layer.height, mask->height) : layer.height;
  const std::uint32_t cols = mask ? std::min(layer.width, mask->width) : layer.width;
  // The layer's columns that land on the canvas: [c0, c1).
  const std::int64_t c0 = std::clamp<std::int64_t>(-x, 0, cols);
  const std::int64_t c1 = std::clamp<std::int64_t>(std::int64_t{canvas.width} - x, c0, cols);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::int64_t cy = y + r;
    if (cy < 0 || cy >= canvas.height) continue;
    const std::uint8_t* src = layer.pixels.data() + std::size_t{r} * layer.width * 4;
    const std::uint8_t* m = mask ? mask->pixels.data() + std::size_t{r} * mask->width * 4 : nullptr;
    std::uint8_t* dst = canvas.pixels.data() + static_cast<std::size_t>(cy) * canvas.width * 4;
    for (std::int64_t c = c0; c < c1;) {
      const auto k = static_cast<std::size_t>(c) * 4;
      std::uint8_t* d = dst + static_cast<std::size_t>(x + c) * 4;
#if defined(__SSE2__)
      // Four opaque pixels the mask lets through are copied as they are
      // (most of a field).
      if (c + 4 <= c1) {
        constexpr std::uint32_t kAlpha = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
        const __m128i alpha = _mm_set1_epi32(static_cast<int>(kAlpha));
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        bool whole = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(px, alpha), alpha)) == 0xFFFF;
        if (whole && m != nullptr) {
          const __m128i mp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + k));
          whole = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(mp, alpha), _mm_setzero_si128())) == 0;
        }
        if (whole) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), px);
          c += 4;
          continue;
        }
      }
#endif
      ++c;
      if (m != nullptr && m[k + 3] == 0) continue;
      const std::uint8_t* s = src + k;
      if (s[3] == 0) continue;
      if (s[3] == 255) {
        // The blend of an opaque pixel is the pixel itself.
        std::memcpy(d, s, 4);
      } else {
        blend_into(d, {s[0], s[1], s[2], 255}, s[3]);
      }
    }
  }
}

namespace {

// The pixels a segment of the given half width may touch, cut to the canvas.
Box segment_box(std::uint32_t width, std::uint32_t height, double x0, double y0, double x1, double y1, double half) {
  return cut_to_size(width, height, std::min(x0, x1) - (1.0 + half), std::min(y0, y1) - (1.0 + half),
                     std::max(x0, x1) + (1.0 + half), std::max(y0, y1) + (1.0 + half));
}

// Walks the pixels an anti-aliased segment inks, in drawing order, calling
// plot(x, y, alpha) with each one's non-zero alpha.
template <class Plot>
void line_aa_pixels(std::uint32_t canvas_width, std::uint32_t canvas_height, double x0, double y0, double x1, double y1,
                    Rgba color, std::uint32_t width, const std::array<std::int64_t, 4>* limit, Plot&& plot) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  if (color.a == 0) return;
  const double half = static_cast<double>(std::max<std::uint32_t>(width, 1)) / 2.0;
  Box b = segment_box(canvas_width, canvas_height, x0, y0, x1, y1, half);
  if (limit != nullptr) {
    b.x0 = std::max(b.x0, (*limit)[0]);
    b.y0 = std::max(b.y0, (*limit)[1]);
    b.x1 = std::min(b.x1, (*limit)[2]);
    b.y1 = std::min(b.y1, (*limit)[3]);
  }
  if (b.empty()) return;
  const double dx = x1 - x0, dy = y1 - y0;
  const double len2 = dx * dx + dy * dy;
  const SegmentBand band(b, x0, y0, dx, dy, len2, half);
  // No coverage, or its alpha; 0 either way draws nothing.
  const auto settle = [&](double cov) -> std::uint8_t { return cov <= 0.0 ? 0 : settled_alpha(cov, color.a); };
  for (std::int64_t y = b.y0; y <= b.y1; ++y) {
    const double py = static_cast<double>(y) + 0.5;
    const RowSpan span = band.row(b, py);
    detail::for_row_coverage(span.x0, span.x1, py, x0, y0, dx, dy, len2, half, settle,
                             [&](std::int64_t x, std::uint8_t a) {
                               if (a != 0) plot(x, y, a);
                             });
  }
}

void line_aa_in_box(Canvas& canvas, double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width,
                    const std::array<std::int64_t, 4>* limit) {
  line_aa_pixels(canvas.width, canvas.height, x0, y0, x1, y1, color, width, limit,
                 [&](std::int64_t x, std::int64_t y, std::uint8_t a) { blend_at(canvas, x, y, color, a); });
}

}  // namespace

void draw_line_aa(Canvas& canvas, double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width) {
  line_aa_in_box(canvas, x0, y0, x1, y1, color, width, nullptr);
}

void draw_line_aa_within(Canvas& canvas, double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width,
                         std::array<std::int64_t, 4> box) {
  line_aa_in_box(canvas, x0, y0, x1, y1, color, width, &box);
}

bool BlendPlan::add_line_aa_within(double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width,
                                   std::array<std::int64_t, 4> box) {
  if (overflowed) return false;
  if (runs.empty() || runs.back().color != color) runs.push_back({color, pixels.size()});
  line_aa_pixels(canvas_width, canvas_height, x0, y0, x1, y1, color, width, &box,
                 [&](std::int64_t x, std::int64_t y, std::uint8_t a) {
                   if (x < 0 || y < 0 || x >= canvas_width || y >= canvas_height) return;
                   pixels.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * canvas_width +
                                                               static_cast<std::uint64_t>(x)));
                   alphas.push_back(a);
                 });
  if (pixels.size() > limit) {
    overflowed = true;
    runs.clear();
    pixels = {};
    alphas = {};
  }
  return !overflowed;
}

void BlendPlan::order_by_pixel() {
  // The sort counts the blends in 32 bits, and every blend lies in a run.
  if (by_pixel || overflowed || pixels.empty() || pixels.size() > std::numeric_limits<std::uint32_t>::max() ||
      runs.empty() || runs.front().first != 0)
    return;
  // Each blend as one word: its pixel above its colour's index in the
  // palette and its alpha.
  const std::size_t n = pixels.size();
  std::vector<Rgba> pal;
  std::vector<std::uint64_t> keyed(n);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    auto at = std::find(pal.begin(), pal.end(), runs[r].color);
    if (at == pal.end()) {
      if (pal.size() > std::numeric_limits<std::uint16_t>::max()) return;
      at = pal.insert(pal.end(), runs[r].color);
    }
    const auto color = static_cast<std::uint64_t>(at - pal.begin());
    const std::size_t end = r + 1 < runs.size() ? runs[r + 1].first : n;
    for (std::size_t i = runs[r].first; i < end; ++i)
      keyed[i] = std::uint64_t{pixels[i]} << 32 | color << 8 | alphas[i];
  }
  // A radix sort of the words on the pixel, eleven bits a pass (pixels
  // below 2^22 take two): each pass keeps the order of equal keys, so every
  // pixel's blends stay in drawing order. The counts of every pass are taken
  // in one read.
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const std::uint32_t most = *std::max_element(pixels.begin(), pixels.end());
  const unsigned passes = std::max(1u, (static_cast<unsigned>(std::bit_width(most)) + kBits - 1) / kBits);
  std::vector<std::uint32_t> first(kBuckets * passes, 0);
  for (const std::uint32_t px : pixels)
    for (unsigned p = 0; p < passes; ++p) ++first[p * kBuckets + ((px >> (p * kBits)) & (kBuckets - 1))];
  std::vector<std::uint64_t> sorted(n);
  for (unsigned p = 0; p < passes; ++p) {
    std::uint32_t* at = first.data() + p * kBuckets;
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) sum += std::exchange(at[b], sum);
    const unsigned shift = 32 + p * kBits;
    for (const std::uint64_t k : keyed) sorted[at[(k >> shift) & (kBuckets - 1)]++] = k;
    keyed.swap(sorted);
  }
  colors.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    pixels[k] = static_cast<std::uint32_t>(keyed[k] >> 32);
    colors[k] = static_cast<std::uint16_t>(keyed[k] >> 8);
    alphas[k] = static_cast<std::uint8_t>(keyed[k]);
  }
  palette = std::move(pal);
  runs.clear();
  by_pixel = true;
}

void BlendPlan::apply(Canvas& canvas) const {
  if (canvas.width != canvas_width || canvas.height != canvas_height || overflowed) return;
  std::uint8_t* data = canvas.pixels.data();
  if (by_pixel) {
    // Each pixel read once, its blends made in order, and written once. The
    // plan was made for this canvas size, so every pixel and colour index is
    // in range.
    const std::uint32_t* at = pixels.data();
    const std::uint32_t* const end = at + pixels.size();
    const std::uint8_t* alpha = alphas.data();
    const std::uint16_t* color = colors.data();
    const Rgba* pal = palette.data();
    while (at != end) {
      const std::uint32_t k = *at;
      std::uint8_t* p = data + std::size_t{k} * 4;
      std::uint32_t r = p[0], g = p[1], b = p[2];
      do {
        const Rgba c = pal[*color++];
        const std::uint32_t a = *alpha++;
        if (a == 255) {
          r = c.r;
          g = c.g;
          b = c.b;
        } else {
          r = mix_channel(r, c.r, a);
          g = mix_channel(g, c.g, a);
          b = mix_channel(b, c.b, a);
        }
      } while (++at != end && *at == k);
      p[0] = static_cast<std::uint8_t>(r);
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(b);
      p[3] = 255;
    }
    return;
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t end = r + 1 < runs.size() ? runs[r + 1].first : pixels.size();
    const Rgba color = runs[r].color;
    for (std::size_t i = runs[r].first; i < end; ++i) blend_into(data + std::size_t{pixels[i]} * 4, color, alphas[i]);
  }
}

void draw_polyline(Canvas& canvas, const PointList& points, Rgba color, std::uint32_t width) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    draw_line_aa(canvas, points[i - 1].first, points[i - 1].second, points[i].first, points[i].second, color, width);
  }
}

void draw_dashed_line(Canvas& canvas, double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width,
                      bool dashed) {
  if (!dashed) {
    draw_line_aa(canvas, x0, y0, x1, y1, color, width);
    return;
  }
  const double len = std::hypot(x1 - x0, y1 - y0);
  if (len == 0.0 || !std::isfinite(len)) return;
  const double w = static_cast<double>(width);
  const double dash = std::min(18.0, std::max(7.0, 7.0 * w));
  const double gap = std::min(12.0, std::max(4.0, 4.0 * w));
  const double period = dash + gap;
  const double ux = (x1 - x0) / len, uy = (y1 - y0) / len;
  double phase = std::fmod(x0 * ux + y0 * uy, period);
  if (phase < 0.0) phase += period;
  double a = 0.0;
  if (phase < dash) {
    const double s = std::min(dash - phase, len);
    draw_line_aa(canvas, x0, y0, x0 + ux * s, y0 + uy * s, color, width);
    a = s + gap;
  } else {
    a = period - phase;
  }
  // Only the stretch of the line that can touch the canvas is walked: whole
  // periods before it are skipped and the walk stops after it, so a segment
  // with far-away ends costs no more than one across the canvas.
  // A dash wider than several canvases covers all of it; dashes farther away
  // than that reach are not walked (only a translucent colour would show the
  // extra blends, and no real width comes near).
  const double canvas_span = 4.0 * (static_cast<double>(canvas.width) + static_cast<double>(canvas.height)) + 16.0;
  const double reach = std::min(static_cast<double>(std::max<std::uint32_t>(width, 1)) / 2.0, canvas_span) + 2.0;
  double t_lo = 0.0, t_hi = len;
  const auto clip_axis = [&](double p0, double dir, double lo, double hi) {
    if (dir == 0.0) {
      if (p0 < lo || p0 > hi) t_hi = -1.0;
      return;
    }
    double ta = (lo - p0) / dir, tb = (hi - p0) / dir;
    if (ta > tb) std::swap(ta, tb);
    t_lo = std::max(t_lo, ta);
    t_hi = std::min(t_hi, tb);
  };
  clip_axis(x0, ux, -reach, static_cast<double>(canvas.width) + reach);
  clip_axis(y0, uy, -reach, static_cast<double>(canvas.height) + reach);
  if (!(t_lo <= t_hi)) return;
  if (a + dash < t_lo) a += std::floor((t_lo - dash - a) / period) * period;
  const double stop = std::min(len, t_hi + period);
  while (a < stop) {
    const double e = std::min(a + dash, len);
    draw_line_aa(canvas, x0 + ux * a, y0 + uy * a, x0 + ux * e, y0 + uy * e, color, width);
    a += period;
  }
}

void fill_circle_aa(Canvas& canvas, double cx, double cy, double radius, Rgba color) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius) || !(radius > 0.0) || color.a == 0) return;
  const Box b =
      cut_to_canvas(canvas, cx - (radius + 1.0), cy - (radius + 1.0), cx + (radius + 1.0), cy + (radius + 1.0));
  for (std::int64_t y = b.y0; y <= b.y1; ++y) {
    for (std::int64_t x = b.x0; x <= b.x1; ++x) {
      const double d = std::hypot(static_cast<double>(x) + 0.5 - cx, static_cast<double>(y) + 0.5 - cy);
      const double cov = std::clamp(radius + 0.5 - d, 0.0, 1.0);
      if (cov <= 0.0) continue;
      blend_at(canvas, x, y, color, settled_alpha(cov, color.a));
    }
  }
}

void draw_ring_aa(Canvas& canvas, double cx, double cy, double radius, Rgba color, std::uint32_t width) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius) || !(radius > 0.0) || color.a == 0) return;
  const double hw = static_cast<double>(width) / 2.0;
  const double reach = radius + hw + 1.0;
  const Box b = cut_to_canvas(canvas, cx - reach, cy - reach, cx + reach, cy + reach);
  for (std::int64_t y = b.y0; y <= b.y1; ++y) {
    for (std::int64_t x = b.x0; x <= b.x1; ++x) {
      const double d = std::hypot(static_cast<double>(x) + 0.5 - cx, static_cast<double>(y) + 0.5 - cy);
      const double cov = std::clamp(hw + 0.5 - std::abs(d - radius), 0.0, 1.0);
      if (cov <= 0.0) continue;
      blend_at(canvas, x, y, color, settled_alpha(cov, color.a));
    }
  }
}

void draw_wind_barb(Canvas& canvas, double x, double y, double u, double v, Rgba color, double length,
                    std::uint32_t width) {
  if (!std::isfinite(u) || !std::isfinite(v)) return;
  const double s = std::sqrt(u * u + v * v);
  if (s < 2.5) {
    fill_circle_aa(canvas, x, y, 2.0, color);
    return;
  }
  const double L = length;
  const double dx = -u / s, dy = v / s;
  draw_line_aa(canvas, x + L * dx, y + L * dy, x, y, color, width);
  double n = std::floor((s + 2.5) / 5.0) * 5.0;
  const double qx = -dy, qy = dx;
  const double t = std::max(0.16 * L, 2.0);
  double w = L;
  const std::uint32_t bold = width == UINT32_MAX ? width : width + 1;
  // Pennants are bounded by the speed; a speed far beyond any wind draws at
  // most as many as fit on the staff before they leave the canvas anyway.
  for (int guard = 0; n >= 50.0 && guard < 4096; ++guard) {
    const double bx = x + w * dx, by = y + w * dy;
    const double ddx = bx + 0.4 * L * qx - 0.125 * L * dx, ddy = by + 0.4 * L * qy - 0.125 * L * dy;
    const double ex = bx - 0.25 * L * dx, ey = by - 0.25 * L * dy;
    draw_line_aa(canvas, bx, by, ddx, ddy, color, bold);
    draw_line_aa(canvas, ddx, ddy, ex, ey, color, bold);
    draw_line_aa(canvas, ex, ey, bx, by, color, bold);
    n -= 50.0;
    w -= 0.25 * L + t;
  }
  for (int guard = 0; n >= 10.0 && guard < 4096; ++guard) {
    const double px = x + w * dx, py = y + w * dy;
    draw_line_aa(canvas, px, py, px + 0.4 * L * qx + 0.125 * L * dx, py + 0.4 * L * qy + 0.125 * L * dy, color, width);
    n -= 10.0;
    w -= t;
  }
  if (n >= 5.0) {
    if (std::abs(w - L) < 1e-6) w -= 1.5 * t;
    const double px = x + w * dx, py = y + w * dy;
    draw_line_aa(canvas, px, py, px + 0.2 * L * qx + 0.0625 * L * dx, py + 0.2 * L * qy + 0.0625 * L * dy, color,
                 width);
  }
}

void fill_polygon_rings(Canvas& canvas, const std::vector<PointList>& rings, Rgba color,
                        std::optional<PixelClipRect> clip) {
  if (color.a == 0 || rings.empty() || canvas.width == 0 || canvas.height == 0) return;
  std::int64_t bx0 = 0, by0 = 0, bx1 = std::int64_t{canvas.width} - 1, by1 = std::int64_t{canvas.height} - 1;
  if (clip) {
    bx0 = std::max<std::int64_t>(clip->x0, 0);
    by0 = std::max<std::int64_t>(clip->y0, 0);
    bx1 = std::min<std::int64_t>(clip->x1, bx1);
    by1 = std::min<std::int64_t>(clip->y1, by1);
  }
  if (bx0 > bx1 || by0 > by1) return;

  double ymin = std::numeric_limits<double>::infinity(), ymax = -ymin;
  for (const auto& ring : rings) {
    for (const auto& [px, py] : ring) {
      if (!std::isfinite(py)) continue;
      ymin = std::min(ymin, py);
      ymax = std::max(ymax, py);
    }
  }
  if (!(ymin <= ymax)) return;
  const std::int64_t r0 = std::max<std::int64_t>(saturate_i32(std::floor(ymin)), by0);
  const std::int64_t r1 = std::min<std::int64_t>(saturate_i32(std::ceil(ymax)), by1);
  if (r0 > r1) return;

  struct Edge {
    double y_lo, y_hi, x_at_lo, slope;
  };
  std::vector<Edge> edges;
  for (const auto& ring : rings) {
    if (ring.size() < 2) continue;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const auto [ax, ay] = ring[i];
      const auto [cx, cy] = ring[(i + 1) % ring.size()];
      if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(cx) || !std::isfinite(cy)) continue;
      if (std::abs(cy - ay) < 1e-9) continue;
      const bool up = ay < cy;
      const double lo_x = up ? ax : cx, lo_y = up ? ay : cy, hi_y = up ? cy : ay;
      // An edge that spans no drawn row's centre never crosses one.
      if (!(hi_y > static_cast<double>(r0) + 0.5) || lo_y > static_cast<double>(r1) + 0.5) continue;
      edges.push_back({lo_y, hi_y, lo_x, (cx - ax) / (cy - ay)});
    }
  }
  if (edges.empty()) return;
  // Rows go down the canvas: an edge joins the active list at the first row
  // whose centre it reaches and leaves it after the last, so a row visits
  // only the edges that span it (a coastline of many thousand points costs
  // little per row). The crossings are sorted before they pair, so the order
  // edges join in does not matter.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y_lo < b.y_lo; });
  std::vector<const Edge*> active;
  std::size_t next = 0;
  std::vector<double> xs;
  for (std::int64_t r = r0; r <= r1; ++r) {
    const double sy = static_cast<double>(r) + 0.5;
    for (; next < edges.size() && edges[next].y_lo <= sy; ++next) active.push_back(&edges[next]);
    std::erase_if(active, [sy](const Edge* e) { return !(sy < e->y_hi); });
    xs.clear();
    for (const Edge* e : active) xs.push_back(e->x_at_lo + (sy - e->y_lo) * e->slope);
    if (xs.size() <= 20) {
      for (std::size_t i = 1; i < xs.size(); ++i) {
        const double v = xs[i];
        std::size_t j = i;
        for (; j > 0 && std::strong_order(v, xs[j - 1]) < 0; --j) xs[j] = xs[j - 1];
        xs[j] = v;
      }
    } else {
      std::sort(xs.begin(), xs.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    }
    // Spans lie inside the drawable box, which lies inside the canvas.
    std::uint8_t* row = canvas.pixels.data() + static_cast<std::size_t>(r) * canvas.width * 4;
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      const std::int64_t c0 = saturate_i32(std::ceil(std::max(xs[i], static_cast<double>(bx0))));
      const std::int64_t c1 = saturate_i32(std::floor(std::min(xs[i + 1], static_cast<double>(bx1))));
      if (c0 > c1) continue;
      std::uint8_t* p = row + static_cast<std::size_t>(c0) * 4;
      std::uint8_t* const end = row + (static_cast<std::size_t>(c1) + 1) * 4;
      if (color.a == 255) {
        const std::uint8_t opaque[4] = {color.r, color.g, color.b, 255};
        for (; p < end; p += 4) std::memcpy(p, opaque, 4);
      } else {
        for (; p < end; p += 4) blend_into(p, color, color.a);
      }
    }
  }
}

void fill_basemap_polygons(Canvas& canvas, PixelRect map_rect, DataBounds bounds,
                           const std::vector<BasemapPolygon>& polygons, const ChromeMetrics& chrome,
                           std::optional<PixelClipRect> clip) {
  const double xspan = bounds.x_max - bounds.x_min, yspan = bounds.y_max - bounds.y_min;
  const bool degenerate = std::abs(xspan) < 1e-12 || std::abs(yspan) < 1e-12;
  const double wm1 = map_rect.width > 0 ? static_cast<double>(map_rect.width - 1) : 0.0;
  const double hm1 = map_rect.height > 0 ? static_cast<double>(map_rect.height - 1) : 0.0;
  for (const auto& poly : polygons) {
    if (poly.rings.empty()) continue;
    const auto fill = surface_fill_color(chrome, poly.kind, poly.color);
    if (!fill || degenerate) continue;
    std::vector<PointList> rings;
    rings.reserve(poly.rings.size());
    for (const auto& ring : poly.rings) {
      PointList out;
      out.reserve(ring.size());
      for (const auto& [x, y] : ring) {
        out.emplace_back(map_rect.x + (x - bounds.x_min) / xspan * wm1,
                         map_rect.y + (1.0 - (y - bounds.y_min) / yspan) * hm1);
      }
      rings.push_back(std::move(out));
    }
    fill_polygon_rings(canvas, rings, *fill, clip);
  }
}

}  // namespace skarvel::render
