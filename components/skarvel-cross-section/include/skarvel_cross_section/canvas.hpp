// The section raster: RGBA pixels with blending, vertical gradients,
// square-brush lines, rectangle outlines and text (Source Sans 3 faces,
// kerned, area-coverage rasterised; a 5x7 bitmap font when no face loads).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace skarvel::section {

// Packed RGBA, red in the lowest byte.
using Color = std::uint32_t;
constexpr Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return Color{r} | (Color{g} << 8) | (Color{b} << 16) | (Color{a} << 24);
}
constexpr std::uint8_t red_of(Color c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t green_of(Color c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t blue_of(Color c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }
constexpr std::uint8_t alpha_of(Color c) { return static_cast<std::uint8_t>((c >> 24) & 0xFF); }
constexpr Color with_alpha(Color c, std::uint8_t a) { return (c & 0x00FFFFFFu) | (Color{a} << 24); }
// (0.2126 R + 0.7152 G + 0.0722 B) / 255
double luminance(Color c);

struct SectionCanvas {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 1.0f;
};

struct PlotRect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool contains(std::int64_t px, std::int64_t py) const {
    return px >= x && py >= y && px <= std::int64_t{x} + w - 1 && py <= std::int64_t{y} + h - 1;
  }
};

SectionCanvas new_section_canvas(std::uint32_t width, std::uint32_t height, float scale);
// Round half away from zero, saturating to i64 (NaN gives 0).
std::int64_t round_px(double v);
// round(n * s) for the chrome sizes.
std::int64_t scaled(double n, float s);

void blend_pixel(SectionCanvas& canvas, std::int64_t x, std::int64_t y, Color color);
void fill_vertical_gradient(SectionCanvas& canvas, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                            Color top, Color bottom);
// A square-brush line: the brush (width - 1) / 2 pixels round the centre is
// stamped at every step from end to end, and every pixel of every stamp is
// blended, so a translucent line darkens where the stamps overlap.
void draw_line(SectionCanvas& canvas, double x0, double y0, double x1, double y1, Color color, std::uint32_t width,
               const std::optional<PlotRect>& clip);
void draw_rect_outline(SectionCanvas& canvas, const PlotRect& rect, Color color, std::uint32_t thickness);
void draw_section_text(SectionCanvas& canvas, std::int64_t x, std::int64_t y, std::string_view text, Color color,
                       std::uint32_t size_class, std::optional<Color> shadow);
std::uint32_t measure_text_width(std::string_view text, std::uint32_t size_class, float scale);
std::uint32_t text_line_height(std::uint32_t size_class, float scale);
// Offers replacement faces (raw file bytes); true when they will be used.
bool install_section_fonts(std::optional<std::vector<std::uint8_t>> regular,
                           std::optional<std::vector<std::uint8_t>> bold);
// Whether a regular face is loaded (false: all text uses the bitmap font).
bool section_fonts_available();

// Test seam: measures and draws with the bitmap font only.
std::uint32_t bitmap_text_width(std::string_view text, std::uint32_t size_class, float scale);
void draw_bitmap_text(SectionCanvas& canvas, std::int64_t x, std::int64_t y, std::string_view text, Color color,
                      std::uint32_t size_class);

}  // namespace skarvel::section
