/*
 * Draws into an RGBA byte buffer: gradients, lines, frames and text, with lines, frames and glyphs
 * all reaching the buffer through one blending routine that also clips to the canvas. Text is
 * decoded from UTF-8, split into lines, mapped to glyphs of a chosen face, kerned, rasterized to
 * coverage and blended. When no usable face exists, text falls back to block glyphs from a bitmap
 * table. The faces live in one process-wide state that loads on first use, so fonts must be
 * installed before any text is measured or drawn. Measuring and drawing advance the pen by the
 * same steps; a change to one must be made in the other.
 */
#include "skarvel_cross_section/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <atomic>
#include <functional>
#include <mutex>

#include "base/text/utf8.hpp"
#include "bitmap_font.hpp"
#include "skarvel_render/text/gpos_kerning.hpp"
#include "skarvel_render/text/text.hpp"

namespace skarvel::section {
namespace sr = skarvel::render;

double luminance(Color c) { return (0.2126 * red_of(c) + 0.7152 * green_of(c) + 0.0722 * blue_of(c)) / 255.0; }

std::int64_t round_px(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int64_t scaled(double n, float s) { return round_px(n * static_cast<double>(s)); }

SectionCanvas new_section_canvas(std::uint32_t width, std::uint32_t height, float scale) {
  SectionCanvas c;
  c.width = width;
  c.height = height;
  c.scale = scale;
  // Four bytes per pixel, all zero, so a new canvas is transparent black. The size_t factor comes
  // first to keep the product from being computed in 32 bits.
  c.pixels.assign(std::size_t{width} * height * 4, 0);
  return c;
}

// Source-over blending for one pixel. Coordinates are signed and may lie off the canvas, which
// lets callers pass shapes that stick out without clipping them first.
void blend_pixel(SectionCanvas& canvas, std::int64_t x, std::int64_t y, Color color) {
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  const std::uint8_t a = alpha_of(color);
  if (a == 0) return;
  std::uint8_t* p = &canvas.pixels[(static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)) * 4];
  if (a == 255) {
    p[0] = red_of(color);
    p[1] = green_of(color);
    p[2] = blue_of(color);
    p[3] = 255;
    return;
  }
  // The weighted mean of source and destination: 200 at alpha 128 over 100 gives 200 * 0.502 + 100
  // * 0.498, rounded to 150. The destination's own alpha takes no part, and the pixel ends up
  // opaque.
  const float af = static_cast<float>(a) / 255.0f;
  const std::uint8_t src[3] = {red_of(color), green_of(color), blue_of(color)};
  for (int i = 0; i < 3; ++i) {
    const float v = std::round(static_cast<float>(src[i]) * af + static_cast<float>(p[i]) * (1.0f - af));
    p[i] = static_cast<std::uint8_t>(std::min(v, 255.0f));
  }
  p[3] = 255;
}

namespace {
// Interpolates the four 8-bit channels separately, alpha included, so the result does not depend
// on which channel sits in which byte. Halfway between 0 and 255 is 127.5, which rounds to 128.
Color lerp_color(Color a, Color b, double t) {
  Color out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    const double v = std::clamp(std::round(ca + (cb - ca) * t), 0.0, 255.0);
    out |= static_cast<Color>(v) << shift;
  }
  return out;
}
}  // namespace

// Overwrites pixels instead of blending, so a translucent color replaces both the old color and
// the old alpha. The part of the rectangle beyond the canvas is cut off.
void fill_vertical_gradient(SectionCanvas& canvas, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                            Color top, Color bottom) {
  for (std::uint32_t i = 0; i < h; ++i) {
    // The sum is taken in 64 bits; in 32 bits a large y0 could wrap around and land back inside
    // the canvas.
    const std::uint64_t y = std::uint64_t{y0} + i;
    if (y >= canvas.height) break;
    // Dividing by h - 1 puts the exact bottom color on the last row: five rows get t = 0, 0.25,
    // 0.5, 0.75 and 1. A single row takes the top color, which also avoids a division by zero.
    const double t = h >= 2 ? std::min(static_cast<double>(i) / static_cast<double>(h - 1), 1.0) : 0.0;
    const Color c = lerp_color(top, bottom, t);
    for (std::uint32_t j = 0; j < w; ++j) {
      const std::uint64_t x = std::uint64_t{x0} + j;
      if (x >= canvas.width) break;
      std::uint8_t* p = &canvas.pixels[(y * canvas.width + x) * 4];
      p[0] = red_of(c);
      p[1] = green_of(c);
      p[2] = blue_of(c);
      p[3] = alpha_of(c);
    }
  }
}

// Steps along the line and stamps a square brush at each step. The brush side is 2 * half + 1, so
// widths 0 and 1 draw one pixel, 3 draws a 3 x 3 square, and an even width draws the next lower
// odd one. The clip is tested per brush pixel, so a wide line is cut cleanly at the plot edge.
void draw_line(SectionCanvas& canvas, double x0, double y0, double x1, double y1, Color color, std::uint32_t width,
               const std::optional<PlotRect>& clip) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double len = std::max(std::fabs(dx), std::fabs(dy));
  if (!std::isfinite(len)) return;
  // Lines far beyond any canvas are bounded by the canvas size.
  const double limit = 4.0 * (static_cast<double>(canvas.width) + canvas.height) + 16.0;
  // One step per pixel of the longer axis leaves no gaps while the limit is not reached. The
  // minimum of 1 keeps t defined for a zero-length line, which then draws a dot.
  const auto n = static_cast<std::int64_t>(std::max(1.0, std::ceil(std::min(len, limit))));
  const std::int64_t half = width >= 1 ? (static_cast<std::int64_t>(width) - 1) / 2 : 0;
  for (std::int64_t s = 0; s <= n; ++s) {
    const double t = static_cast<double>(s) / static_cast<double>(n);
    const std::int64_t px = round_px(x0 + dx * t), py = round_px(y0 + dy * t);
    for (std::int64_t j = -half; j <= half; ++j)
      for (std::int64_t i = -half; i <= half; ++i) {
        if (clip && !clip->contains(px + i, py + j)) continue;
        blend_pixel(canvas, px + i, py + j, color);
      }
  }
}

// Draws nested one-pixel frames that grow outward, leaving the inside of the rectangle free. With
// x = 10 and w = 100 the first frame spans columns 10 to 109 and the second 9 to 110. Sides that
// would leave the canvas are held at its edge.
void draw_rect_outline(SectionCanvas& canvas, const PlotRect& r, Color color, std::uint32_t thickness) {
  // An empty canvas has no last column or row for the clamps below to use.
  if (canvas.width == 0 || canvas.height == 0) return;
  for (std::uint32_t k = 0; k < thickness; ++k) {
    const std::int64_t left = std::max<std::int64_t>(std::int64_t{r.x} - k, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{r.x} + r.w + k - 1, canvas.width - 1);
    const std::int64_t top = std::max<std::int64_t>(std::int64_t{r.y} - k, 0);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{r.y} + r.h + k - 1, canvas.height - 1);
    for (std::int64_t x = left; x <= right; ++x) {
      blend_pixel(canvas, x, top, color);
      blend_pixel(canvas, x, bottom, color);
    }
    for (std::int64_t y = top; y <= bottom; ++y) {
      blend_pixel(canvas, left, y, color);
      blend_pixel(canvas, right, y, color);
    }
  }
}

// ---- fonts ----

namespace {

using KernTable = std::vector<std::pair<std::uint32_t, std::int16_t>>;

// The GPOS pair kerning of a face over its Latin-1 glyphs (faces that carry
// their pairs in GPOS only, as Source Sans 3 does).
KernTable gpos_kerning_of(std::span<const std::uint8_t> file, const sr::FacePtr& face) {
  if (!face) return {};
  std::vector<std::uint16_t> glyphs;
  for (const auto& [cp, gi] : face->cmap)
    if (cp >= 0x20 && cp <= 0xFF && gi <= 0xFFFF) glyphs.push_back(static_cast<std::uint16_t>(gi));
  // Several code points can share a glyph, so the list is sorted and then reduced to unique ids;
  // std::unique removes adjacent repeats only.
  std::sort(glyphs.begin(), glyphs.end());
  glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
  return sr::gpos_pair_kerning(sr::sfnt_table(file, 0x47504F53u /* GPOS */), glyphs);
}

// Process-wide font data. The files wait here as raw bytes from installation until the first use
// parses them; after that the faces and kerning tables stay unchanged, which is what makes reading
// them without a lock possible.
struct FontState {
  std::mutex mutex;  // guards the install cell until the faces load
  std::once_flag once;
  std::atomic<bool> loaded{false};
  // Set by the first accepted install call, even one that brings no files, so a second call is
  // refused.
  bool installed = false;
  std::optional<std::vector<std::uint8_t>> regular_file, bold_file;
  sr::FacePtr regular, bold;
  KernTable regular_kern, bold_kern;
};

FontState& font_state() {
  static FontState state;
  return state;
}

// Borrowed pointers into FontState. They stay valid because the state is static and its faces are
// not replaced after loading.
struct Faces {
  const sr::FontFace* regular = nullptr;
  const sr::FontFace* bold = nullptr;
  const KernTable* regular_kern = nullptr;
  const KernTable* bold_kern = nullptr;
};

// The faces from the installed files first, then the embedded Source Sans 3
// pair of the render core; a file that does not parse leaves its slot to the
// embedded face.
void load_section_fonts(FontState& st) {
  // Keeps an install call from changing the files while they are being parsed.
  std::lock_guard lock(st.mutex);
  if (st.regular_file) {
    st.regular = sr::load_font_bytes(*st.regular_file);
    if (st.regular) st.regular_kern = gpos_kerning_of(*st.regular_file, st.regular);
  }
  if (st.bold_file) {
    st.bold = sr::load_font_bytes(*st.bold_file);
    if (st.bold) st.bold_kern = gpos_kerning_of(*st.bold_file, st.bold);
  }
  if (!st.regular) {
    st.regular = sr::embedded_face(false);
    st.regular_kern = gpos_kerning_of(sr::embedded_face_bytes(false), st.regular);
  }
  if (!st.bold) {
    st.bold = sr::embedded_face(true);
    st.bold_kern = gpos_kerning_of(sr::embedded_face_bytes(true), st.bold);
  }
  st.regular_file.reset();
  st.bold_file.reset();
  // Set while the mutex is still held, so an install call sees either the state before loading or
  // the finished one.
  st.loaded.store(true, std::memory_order_release);
}

// Loads the faces once, on first use; later reads take no lock.
Faces section_faces() {
  FontState& st = font_state();
  std::call_once(st.once, load_section_fonts, std::ref(st));
  return Faces{st.regular.get(), st.bold.get(), &st.regular_kern, &st.bold_kern};
}

// The face, kerning table and size for one piece of text. A null face tells the caller to use the
// bitmap glyphs.
struct FaceChoice {
  const sr::FontFace* face = nullptr;
  const KernTable* kern = nullptr;
  double unit = 0.0;  // pixels per font unit
  double px = 0.0;
};

// Size classes 0 and 1 use the regular face at 14 pixels, 2 and above the bold one at 22, both
// times the scale. If there is no bold face, the regular one is used at the larger size. The pixel
// size is the height from ascender to descender, not the em size: an ascender of 1000 and a
// descender of -400 at 14 pixels give 0.01 pixels per unit.
FaceChoice choose_face(std::uint32_t size_class, float scale) {
  const Faces f = section_faces();
  FaceChoice c;
  c.px = (size_class >= 2 ? 22.0 : 14.0) * static_cast<double>(scale);
  if (size_class >= 2 && f.bold)
    c.face = f.bold, c.kern = f.bold_kern;
  else
    c.face = f.regular, c.kern = f.regular_kern;
  if (c.face == nullptr) return c;
  const double h = c.face->ascender - c.face->descender;
  // The negated comparisons also catch NaN, so broken metrics or a zero scale lead to the bitmap
  // fallback instead of a bad division.
  if (!(h > 0.0) || !(c.px > 0.0) || !std::isfinite(c.px)) {
    c.face = nullptr;
    return c;
  }
  c.unit = c.px / h;
  return c;
}

// Pair adjustment in font units: the GPOS pairs when the face has them,
// else its legacy pairs.
double kern_units(const FaceChoice& c, std::uint32_t left, std::uint32_t right) {
  if (c.kern == nullptr || c.kern->empty()) return c.face->kern(left, right);
  if (left > 0xFFFF || right > 0xFFFF) return 0.0;
  // The left glyph fills the high 16 bits and the right one the low 16, so the pair 3, 5 has the
  // key 0x00030005; larger ids would overlap and are refused above. The binary search relies on
  // the table being sorted by this key.
  const std::uint32_t key = (left << 16) | right;
  auto it =
      std::lower_bound(c.kern->begin(), c.kern->end(), key, [](const auto& e, std::uint32_t k) { return e.first < k; });
  return it != c.kern->end() && it->first == key ? it->second : 0.0;
}

// There is at least one line, even for empty text, and a trailing newline adds an empty one: "a\n"
// gives two lines.
std::vector<std::u32string> split_lines(std::string_view text) {
  std::vector<std::u32string> lines(1);
  for (char32_t cp : base::utf8::decode(text)) {
    if (cp == U'\n')
      lines.emplace_back();
    else
      lines.back().push_back(cp);
  }
  return lines;
}

// The side of one bitmap dot in pixels: size class 2 at scale 1.5 gives 3. At least 1, so small
// scales still show text, and capped to bound the fill loops.
std::uint32_t bitmap_block(std::uint32_t size_class, float scale) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(round_px(size_class * static_cast<double>(scale)), 1, 4096));
}

// Rasterizes one outline into a coverage buffer of its own pixel box, then blends that onto the
// canvas. Font y grows upward and canvas y downward, so the top edge comes from y_max and y is
// subtracted from the baseline.
void draw_glyph(SectionCanvas& canvas, const sr::FontFace& face, const sr::Glyph& g, double pen_x, double baseline,
                double s, Color color) {
  const double left = std::floor(pen_x + g.x_min * s), right = std::ceil(pen_x + g.x_max * s);
  const double top = std::floor(baseline - g.y_max * s), bottom = std::ceil(baseline - g.y_min * s);
  if (!(right > left) || !(bottom > top)) return;
  if (right <= 0.0 || bottom <= 0.0 || left >= canvas.width || top >= canvas.height) return;
  // Limits the coverage buffer, whose size follows from the glyph box and not from the canvas.
  if (right - left > 16384.0 || bottom - top > 16384.0) return;
  sr::CoverageRaster raster(static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top));
  auto tx = [&](float fx) { return static_cast<float>(pen_x + fx * s - left); };
  auto ty = [&](float fy) { return static_cast<float>(baseline - fy * s - top); };
  float sx = 0, sy = 0, cx = 0, cy = 0;
  // Points have their own cursor beside the operations: a move or line uses one, a quad two and a
  // cubic three, control points before the end point. Advancing it by a wrong count would shift
  // all later points of the glyph.
  std::uint32_t pt = g.pt_begin;
  bool open = false;
  const auto& P = face.points;
  for (std::uint32_t i = g.op_begin; i < g.op_end; ++i) {
    switch (face.ops[i]) {
      case sr::PathOp::Move:
        // The outline data has no closing operation, so a contour is closed when the next one
        // begins, and the last one after the loop.
        if (open) raster.line(cx, cy, sx, sy);
        sx = cx = tx(P[pt].first);
        sy = cy = ty(P[pt].second);
        pt += 1;
        open = true;
        break;
      case sr::PathOp::Line: {
        const float nx = tx(P[pt].first), ny = ty(P[pt].second);
        raster.line(cx, cy, nx, ny);
        cx = nx, cy = ny, pt += 1;
        break;
      }
      case sr::PathOp::Quad: {
        const float nx = tx(P[pt + 1].first), ny = ty(P[pt + 1].second);
        raster.quad(cx, cy, tx(P[pt].first), ty(P[pt].second), nx, ny);
        cx = nx, cy = ny, pt += 2;
        break;
      }
      case sr::PathOp::Cubic: {
        const float nx = tx(P[pt + 2].first), ny = ty(P[pt + 2].second);
        raster.cubic(cx, cy, tx(P[pt].first), ty(P[pt].second), tx(P[pt + 1].first), ty(P[pt + 1].second), nx, ny);
        cx = nx, cy = ny, pt += 3;
        break;
      }
    }
  }
  if (open) raster.line(cx, cy, sx, sy);
  const auto ox = static_cast<std::int64_t>(left), oy = static_cast<std::int64_t>(top);
  const float ca = alpha_of(color);
  raster.for_each([&](std::uint32_t col, std::uint32_t row, float cov) {
    // Coverage scales the color's own alpha: alpha 200 at half coverage blends with 100.
    const float a = std::clamp(std::round(ca * cov), 0.0f, 255.0f);
    blend_pixel(canvas, ox + col, oy + row, with_alpha(color, static_cast<std::uint8_t>(a)));
  });
}

// At least two pixels more than the face size, so a 14-pixel face with no line gap still gets 16.
// The result is a whole number, which keeps the line spacing even.
std::uint32_t face_line_height(const FaceChoice& c) {
  const double lh = (c.face->ascender - c.face->descender + c.face->line_gap) * c.unit;
  const double v = std::ceil(std::max(lh, c.px + 2.0));
  return static_cast<std::uint32_t>(std::clamp(v, 1.0, 1e9));
}

}  // namespace

// Stores the files for the later load and returns whether they were accepted, not whether they
// parse. The first call wins; once the faces are loaded or a call was accepted, the result is
// false and nothing changes.
bool install_section_fonts(std::optional<std::vector<std::uint8_t>> regular,
                           std::optional<std::vector<std::uint8_t>> bold) {
  FontState& st = font_state();
  std::lock_guard lock(st.mutex);
  if (st.loaded.load(std::memory_order_acquire) || st.installed) return false;
  st.installed = true;
  st.regular_file = std::move(regular);
  st.bold_file = std::move(bold);
  return true;
}

// Triggers the font load, so calling this before install_section_fonts makes the installation
// fail.
bool section_fonts_available() { return section_faces().regular != nullptr; }

// Counts decoded code points, not bytes, at six dots each: five for the glyph and one for the gap.
// Four characters of size class 2 at scale 1 measure 48 pixels.
std::uint32_t bitmap_text_width(std::string_view text, std::uint32_t size_class, float scale) {
  const double n = static_cast<double>(base::utf8::decode(text).size());
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_px(scale * size_class * 6.0 * n), 0, UINT32_MAX));
}

void draw_bitmap_text(SectionCanvas& canvas, std::int64_t x, std::int64_t y, std::string_view text, Color color,
                      std::uint32_t size_class) {
  const std::int64_t k = bitmap_block(size_class, canvas.scale);
  std::int64_t cx = x, cy = y;
  for (char32_t cp : base::utf8::decode(text)) {
    if (cp == U'\n') {
      cx = x;
      cy += 8 * k;
      continue;
    }
    // Cells wholly outside the canvas are skipped, but the pen still moves on, so text that starts
    // left of the canvas keeps its position.
    if (cx < canvas.width && cy < canvas.height && cx + 6 * k >= 0 && cy + 8 * k >= 0) {
      const std::uint8_t* rows = bitmap_rows(cp);
      for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c) {
          // Bit 0x10 is the leftmost of the five columns and 0x01 the rightmost.
          if (!(rows[r] & (0x10 >> c))) continue;
          for (std::int64_t j = 0; j < k; ++j)
            for (std::int64_t i = 0; i < k; ++i) blend_pixel(canvas, cx + c * k + i, cy + r * k + j, color);
        }
    }
    cx += 6 * k;
  }
}

// Returns the width of the widest line. A line ends at the right edge of its last visible glyph,
// so trailing spaces do not count; a line of spaces alone has no such edge and uses the pen
// position.
std::uint32_t measure_text_width(std::string_view text, std::uint32_t size_class, float scale) {
  const FaceChoice c = choose_face(size_class, scale);
  if (c.face == nullptr) return bitmap_text_width(text, size_class, scale);
  double widest = 0.0;
  for (const std::u32string& line : split_lines(text)) {
    double pen = 0.0, right = 0.0;
    bool outline = false;
    std::uint32_t prev = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      std::uint32_t gi = c.face->glyph_index(line[i]);
      // An index outside the glyph list falls back to glyph 0 instead of reading past the end.
      if (gi >= c.face->glyphs.size()) gi = 0;
      if (i > 0) pen += kern_units(c, prev, gi) * c.unit;
      const sr::Glyph& g = c.face->glyphs[gi];
      if (g.has_outline) {
        right = pen + g.x_max * c.unit;
        outline = true;
      }
      pen += g.advance * c.unit;
      prev = gi;
    }
    const double w = outline ? right : pen;
    widest = std::max(widest, std::ceil(std::max(w, 0.0)));
  }
  return static_cast<std::uint32_t>(std::min(widest, 4.0e9));
}

std::uint32_t text_line_height(std::uint32_t size_class, float scale) {
  const FaceChoice c = choose_face(size_class, scale);
  if (c.face == nullptr)
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_px(8.0 * size_class * scale), 0, UINT32_MAX));
  return face_line_height(c);
}

// x and y are the top left corner of the first line, not its baseline. Explicit newlines start new
// lines; there is no wrapping.
void draw_section_text(SectionCanvas& canvas, std::int64_t x, std::int64_t y, std::string_view text, Color color,
                       std::uint32_t size_class, std::optional<Color> shadow) {
  // The shadow goes first so that the text covers it. Passing no shadow to the inner call ends the
  // recursion after one level.
  if (shadow) draw_section_text(canvas, x + size_class, y + size_class, text, *shadow, size_class, std::nullopt);
  const FaceChoice c = choose_face(size_class, canvas.scale);
  if (c.face == nullptr) {
    draw_bitmap_text(canvas, x, y, text, color, size_class);
    return;
  }
  const double advance = face_line_height(c);
  const double ascent = c.face->ascender * c.unit;
  std::size_t k = 0;
  for (const std::u32string& line : split_lines(text)) {
    const double baseline = static_cast<double>(y) + static_cast<double>(k) * advance + ascent;
    double pen = static_cast<double>(x);
    std::uint32_t prev = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      std::uint32_t gi = c.face->glyph_index(line[i]);
      if (gi >= c.face->glyphs.size()) gi = 0;
      if (i > 0) pen += kern_units(c, prev, gi) * c.unit;
      const sr::Glyph& g = c.face->glyphs[gi];
      if (g.has_outline) draw_glyph(canvas, *c.face, g, pen, baseline, c.unit, color);
      pen += g.advance * c.unit;
      prev = gi;
    }
    ++k;
  }
}

}  // namespace skarvel::section
