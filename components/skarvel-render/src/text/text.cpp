// Text measurement, layout and drawing with a face or the bitmap font, axis
// number text, ellipsis fitting and the subtitle advisory.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "skarvel_render/theme/advisory.hpp"
#include "skarvel_render/text/text.hpp"

namespace skarvel::render {

namespace {

std::uint32_t step_of(std::uint32_t scale) { return scale == 0 ? 1 : scale; }
// NaN is caught first because std::clamp would pass it through.
float factor_of(float f) {
  if (std::isnan(f)) return 0.65f;
  return std::clamp(f, 0.65f, 2.0f);
}

// Converting an out-of-range double to an integer is undefined, so both ends are cut first. The
// negated test also turns NaN into 0.
std::uint32_t saturate_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Bold falls back to the regular face, but regular does not fall back to bold. Null tells the
// callers to use the bitmap font.
const FontFace* pick_face(const FontPair& fonts, bool bold) {
  if (bold && fonts.bold) return fonts.bold.get();
  return fonts.regular.get();
}

// One placed glyph: its index and pen position (pixels) on the line.
struct Placed {
  // Points into the face's glyph list, so a Placed must not outlive the face.
  const Glyph* glyph;
  double x;
};

// Glyphs left to right from pen x0, kerning applied before every glyph but
// the first; returns the pen position after the last advance.
double layout(const FontFace& face, std::u32string_view cps, double s, double x0, std::vector<Placed>& out) {
  out.clear();
  double pen = x0;
  std::uint32_t prev = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    std::uint32_t gi = face.glyph_index(cps[i]);
    // An index outside the glyph list becomes glyph 0 before kerning and advance are read, so both
    // match the glyph that is drawn. The face needs at least one glyph.
    if (gi >= face.glyphs.size()) gi = 0;
    if (i > 0) pen += face.kern(prev, gi) * s;
    out.push_back({&face.glyphs[gi], pen});
    pen += face.glyphs[gi].advance * s;
    prev = gi;
  }
  return pen;
}

// Takes the glyph's pixel box, traces the outline into a CoverageRaster of that size in box
// coordinates, then blends each pixel by its coverage.
void draw_glyph(const FontFace& face, const Glyph& g, double pen_x, double baseline, double s, Canvas& canvas,
                Rgba color) {
  // Rounding outwards keeps partly covered edge pixels: ink from 10.8 to 16.4 gives the box 10 to
  // 17, 7 pixels wide.
  const double left = std::floor(pen_x + g.x_min * s), right = std::ceil(pen_x + g.x_max * s);
  double top = std::floor(baseline - g.y_max * s), bottom = std::ceil(baseline - g.y_min * s);
  if (!(right > left) || !(bottom > top)) return;
  if (right <= 0.0 || bottom <= 0.0 || left >= canvas.width || top >= canvas.height) return;
  // Rows above and below the canvas are cut from the coverage buffer (each
  // row's accumulated areas sum to zero, so the rows kept are exact); a box
  // still wider or taller than any canvas is not drawn.
  top = std::max(top, 0.0);
  // Columns are not cut like rows: CoverageRaster::line clamps x, so a cut side would bend the
  // slanted edges that cross it.
  bottom = std::min(bottom, static_cast<double>(canvas.height));
  if (right - left > 16384.0 || (right - left) * (bottom - top) > 16777216.0) return;
  const auto w = static_cast<std::uint32_t>(right - left), h = static_cast<std::uint32_t>(bottom - top);
  CoverageRaster raster(w, h);
  auto tx = [&](float fx) { return static_cast<float>(pen_x + fx * s - left); };
  // Font y grows upwards and canvas y downwards, hence the subtraction.
  auto ty = [&](float fy) { return static_cast<float>(baseline - fy * s - top); };
  float sx = 0, sy = 0, cx = 0, cy = 0;
  // pt runs beside the operations: Move and Line use one point, Quad two and Cubic three. A wrong
  // step would shift all later points of the glyph.
  std::uint32_t pt = g.pt_begin;
  bool open = false;
  for (std::uint32_t i = g.op_begin; i < g.op_end; ++i) {
    switch (face.ops[i]) {
      case PathOp::Move: {
        // A new contour first closes the one before it. An open contour would leave edges that
        // don't cancel, and coverage would spill along the row.
        if (open) raster.line(cx, cy, sx, sy);
        sx = cx = tx(face.points[pt].first);
        sy = cy = ty(face.points[pt].second);
        pt += 1;
        open = true;
        break;
      }
      case PathOp::Line: {
        const float nx = tx(face.points[pt].first), ny = ty(face.points[pt].second);
        raster.line(cx, cy, nx, ny);
        cx = nx;
        cy = ny;
        pt += 1;
        break;
      }
      case PathOp::Quad: {
        // The control point is stored before the end point; Cubic stores its two control points
        // before the end point.
        const float nx = tx(face.points[pt + 1].first), ny = ty(face.points[pt + 1].second);
        raster.quad(cx, cy, tx(face.points[pt].first), ty(face.points[pt].second), nx, ny);
        cx = nx;
        cy = ny;
        pt += 2;
        break;
      }
      case PathOp::Cubic: {
        const float nx = tx(face.points[pt + 2].first), ny = ty(face.points[pt + 2].second);
        raster.cubic(cx, cy, tx(face.points[pt].first), ty(face.points[pt].second), tx(face.points[pt + 1].first),
                     ty(face.points[pt + 1].second), nx, ny);
        cx = nx;
        cy = ny;
        pt += 3;
        break;
      }
    }
  }
  // The last contour has no Move after it, so it is closed here.
  if (open) raster.line(cx, cy, sx, sy);
  const auto ox = static_cast<std::int64_t>(left), oy = static_cast<std::int64_t>(top);
  raster.for_each([&](std::uint32_t col, std::uint32_t row, float cov) {
    // Coverage scales the colour's own alpha: 0.5 of alpha 200 gives 100. The cut to 0..255
    // absorbs sums that land slightly outside the range.
    const float a = std::round(cov * static_cast<float>(color.a));
    const std::uint8_t alpha = a >= 255.0f ? 255 : (a > 0.0f ? static_cast<std::uint8_t>(a) : 0);
    blend_pixel(canvas, ox + col, oy + row, color, alpha);
  });
}

}  // namespace

// Scale 1 gives 12 pixels, and each further step adds 4. Scale 2 in bold at factor 1 is 12 + 4 + 3
// = 19.
double text_pixel_size(std::uint32_t scale, float size_factor, bool bold) {
  const double base = 12.0 + 4.0 * (static_cast<double>(step_of(scale)) - 1.0) + (bold ? 3.0 : 0.0);
  return base * static_cast<double>(factor_of(size_factor));
}

// Side in pixels of one bitmap font dot: scale 3 at factor 0.65 gives 1.95, rounded to 2.
std::uint32_t bitmap_block_size(std::uint32_t scale, float size_factor) {
  const double k = std::round(static_cast<double>(step_of(scale)) * static_cast<double>(factor_of(size_factor)));
  return std::max<std::uint32_t>(saturate_u32(k), 1);
}

// Measures up to the right edge of the last glyph with an outline, so trailing spaces add nothing.
// Text made only of glyphs without outlines is measured by its advances instead.
std::uint32_t text_width_px(const FontPair& fonts, std::string_view text, std::uint32_t scale, float size_factor,
                            bool bold) {
  const std::u32string cps = base::utf8::decode(text);
  if (cps.empty()) return 0;
  const FontFace* face = pick_face(fonts, bold);
  if (face == nullptr) {
    // Counts eight dots for each code point, including those that draw_text leaves blank, so width
    // and drawing advance alike.
    const double w = 8.0 * bitmap_block_size(scale, size_factor) * static_cast<double>(cps.size());
    return saturate_u32(w);
  }
  // s is pixels per font unit, chosen so that ascender to descender spans the pixel size: a span
  // of 2400 units at 12 pixels gives 0.005. draw_text uses the same ratio.
  const double s = text_pixel_size(scale, size_factor, bold) / (face->ascender - face->descender);
  std::vector<Placed> placed;
  const double end = layout(*face, cps, s, 0.0, placed);
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (it->glyph->has_outline) return saturate_u32(std::max(std::ceil(it->x + it->glyph->x_max * s), 0.0));
  }
  return saturate_u32(std::ceil(std::max(end, 0.0)));
}

std::uint32_t line_height_at_size(double pixel_size, const FontFace* face, std::uint32_t bitmap_multiple) {
  // Eight dot rows, but at least 12 pixels: a dot of 1 gives 12, a dot of 2 gives 16. The cap at
  // 2^28 keeps the product at 2^31, within 32 bits.
  if (face == nullptr) return std::max<std::uint32_t>(8u * std::min(bitmap_multiple, 1u << 28), 12);
  // (ascender - descender + gap) x s, written as a ratio so that a face
  // without line gap gives the pixel size exactly.
  const double span = face->ascender - face->descender;
  // The pixel size is the lower bound, even for a negative line gap. With a span of 2400, a gap of
  // 240 and size 12, the height is 13.2, rounded up to 14.
  return std::max(saturate_u32(std::ceil(pixel_size)),
                  saturate_u32(std::ceil((span + face->line_gap) / span * pixel_size)));
}

std::uint32_t text_line_height_px(const FontPair& fonts, std::uint32_t scale, float size_factor, bool bold) {
  const FontFace* face = pick_face(fonts, bold);
  if (face == nullptr) return line_height_at_size(0.0, nullptr, bitmap_block_size(scale, size_factor));
  return line_height_at_size(text_pixel_size(scale, size_factor, bold), face, 0);
}

// x and y give the top left corner of the line, not the baseline. The bitmap path overwrites
// pixels with the colour, while the face path blends.
void draw_text(const FontPair& fonts, Canvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba color,
               std::uint32_t scale, float size_factor, bool bold) {
  const std::u32string cps = base::utf8::decode(text);
  if (cps.empty() || canvas.width == 0 || canvas.height == 0) return;
  const FontFace* face = pick_face(fonts, bold);
  if (face == nullptr) {
    const std::int64_t k = bitmap_block_size(scale, size_factor);
    for (std::size_t i = 0; i < cps.size(); ++i) {
      const std::int64_t cell_x = std::int64_t{x} + 8 * k * static_cast<std::int64_t>(i);
      // Cells only move right, so the first one past the canvas ends the text. A cell left of the
      // canvas or a code point from 128 up is skipped but keeps its place.
      if (cell_x >= canvas.width) break;
      if (cps[i] >= 128 || cell_x + 8 * k <= 0) continue;
      const std::uint8_t* rows = bitmap_glyph(cps[i]);
      for (std::int64_t r = 0; r < 8; ++r) {
        for (std::int64_t b = 0; b < 8; ++b) {
          // The lowest bit of a row is its leftmost dot.
          if (((rows[r] >> b) & 1) == 0) continue;
          // The block is cut to the canvas before it is walked.
          const std::int64_t bx0 = std::max<std::int64_t>(cell_x + k * b, 0);
          const std::int64_t by0 = std::max<std::int64_t>(std::int64_t{y} + k * r, 0);
          const std::int64_t bx1 = std::min<std::int64_t>(cell_x + k * b + k, canvas.width);
          const std::int64_t by1 = std::min<std::int64_t>(std::int64_t{y} + k * r + k, canvas.height);
          for (std::int64_t py = by0; py < by1; ++py) {
            for (std::int64_t pxl = bx0; pxl < bx1; ++pxl) {
              std::uint8_t* p =
                  &canvas.pixels[(static_cast<std::size_t>(py) * canvas.width + static_cast<std::size_t>(pxl)) * 4];
              p[0] = color.r;
              p[1] = color.g;
              p[2] = color.b;
              p[3] = color.a;
            }
          }
        }
      }
    }
    return;
  }
  double px = text_pixel_size(scale, size_factor, bold);
  if (!(px > 0.0) || !std::isfinite(px)) px = 12.0;
  const double s = px / (face->ascender - face->descender);
  // Glyphs hang from a common baseline, one scaled ascender below y.
  const double baseline = static_cast<double>(y) + face->ascender * s;
  std::vector<Placed> placed;
  layout(*face, cps, s, static_cast<double>(x), placed);
  for (const auto& p : placed) {
    if (p.glyph->has_outline) draw_glyph(*face, *p.glyph, p.x, baseline, s, canvas, color);
  }
}

// This overload and those below without a font pair use render_fonts(), so the first such call may
// load the faces.
std::uint32_t text_width_px(std::string_view text, std::uint32_t scale, float size_factor, bool bold) {
  return text_width_px(render_fonts(), text, scale, size_factor, bold);
}

std::uint32_t text_line_height_px(std::uint32_t scale, float size_factor, bool bold) {
  return text_line_height_px(render_fonts(), scale, size_factor, bold);
}

void draw_text(Canvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba color, std::uint32_t scale,
               float size_factor, bool bold) {
  draw_text(render_fonts(), canvas, text, x, y, color, scale, size_factor, bold);
}

// Measures with the same bold weight and factor 1 that it draws with, or the text would sit off
// centre. Text wider than the canvas starts at a negative x: a width of 120 on 100 pixels gives
// -10, cut evenly on both sides.
void draw_label_text(Canvas& canvas, std::string_view text, std::int32_t y, Rgba color, std::uint32_t scale) {
  const std::int64_t w = text_width_px(text, scale, 1.0f, true);
  const std::int64_t x = (std::int64_t{canvas.width} - w) / 2;
  draw_text(canvas, text, static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX)), y, color, scale,
            1.0f, true);
}

// Whole values print without a decimal point, others with at most one decimal. Infinities equal
// their own floor and end up at the integer limits.
std::string format_axis_label(double value) {
  if (value == std::floor(value)) {
    // As a double this limit rounds up to 2^63, which int64 can't hold, so it must be caught
    // before the cast.
    if (value >= 9223372036854775807.0) return "9223372036854775807";
    if (value <= -9223372036854775808.0) return "-9223372036854775808";
    return std::to_string(static_cast<std::int64_t>(value));
  }
  // Zeros are trimmed before the point, and the point stops them: 10.04 becomes "10.0", then
  // "10.", then "10", keeping the zero of the ten.
  std::string text = base::num::fixed(value, 1);
  if (text == "NaN") return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Keeps the longest run of leading characters found before the text with its dots first gets too
// wide. With 8-pixel cells and a maximum of 64, "abcdefghij" becomes "abcde...".
std::string fit_text_with_ellipsis(std::string_view text, std::uint32_t max_width,
                                   const std::function<std::uint32_t(std::string_view)>& width_of) {
  if (width_of(text) <= max_width) return std::string(text);
  // The dots are returned even when they alone are wider than max_width, so the result can overrun
  // a very narrow space.
  if (width_of("...") >= max_width) return "...";
  const std::u32string cps = base::utf8::decode(text);
  std::string prefix;
  // Goes by code point, so a multi-byte UTF-8 sequence is not split.
  for (char32_t c : cps) {
    std::string next = prefix;
    base::utf8::append(next, c);
    // The prefix is measured together with the dots, because kerning between the last letter and
    // the first dot can change the width.
    if (width_of(next + "...") > max_width) break;
    prefix = std::move(next);
  }
  return prefix + "...";
}

std::string fit_text_with_ellipsis(const FontPair& fonts, std::string_view text, std::uint32_t max_width,
                                   std::uint32_t scale, bool bold) {
  // Measures at factor 1, so the fit holds for text drawn at that factor.
  return fit_text_with_ellipsis(text, max_width,
                                [&](std::string_view t) { return text_width_px(fonts, t, scale, 1.0f, bold); });
}

std::string fit_text_with_ellipsis(std::string_view text, std::uint32_t max_width, std::uint32_t scale, bool bold) {
  return fit_text_with_ellipsis(render_fonts(), text, max_width, scale, bold);
}

// The two texts are not compared here: a call with uncut text would still go to emit_advisory.
void warn_subtitle_truncated(std::string_view name, std::string_view full_text, std::string_view drawn_text) {
  emit_advisory(subtitle_truncated_advisory(name, full_text, drawn_text));
}

}  // namespace skarvel::render
