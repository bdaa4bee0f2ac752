// One-line text: faces parsed once into plain glyph tables, layout with
// advance widths and legacy pair kerning, our own signed-area coverage
// rasteriser, and the 8 x 8 bitmap font used when no face is available.
// The process-wide font pair is loaded on first use, regular then bold:
// a theme font, then SKARVEL_RENDER_FONT_* / WRF_RENDER_FONT_*, then the two
// embedded Source Sans 3 faces, then the system font folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skarvel_render/canvas/draw.hpp"

namespace skarvel::render {

// A glyph outline in font units as a flat command list: Move (1 point),
// Line (1 point), Quad (2 points: control, end), Cubic (3 points).
enum class PathOp : std::uint8_t { Move, Line, Quad, Cubic };

struct Glyph {
  double advance = 0.0;  // font units
  // Outline extent (control box) in font units, y up.
  double x_min = 0.0, y_min = 0.0, x_max = 0.0, y_max = 0.0;
  bool has_outline = false;
  std::uint32_t op_begin = 0, op_end = 0;  // into FontFace::ops
  std::uint32_t pt_begin = 0;              // into FontFace::points
};

// A parsed TrueType face, immutable once built; safe to share between threads.
struct FontFace {
  double units_per_em = 0.0;
  double ascender = 0.0;   // font units
  double descender = 0.0;  // font units, negative
  double line_gap = 0.0;
  std::vector<std::pair<char32_t, std::uint32_t>> cmap;  // sorted by code point
  std::vector<Glyph> glyphs;
  std::vector<PathOp> ops;
  std::vector<std::pair<float, float>> points;
  std::vector<std::pair<std::uint32_t, std::int16_t>> kerning;  // (left << 16 | right), sorted

  std::uint32_t glyph_index(char32_t cp) const;                // 0 (the missing glyph) when absent
  double kern(std::uint32_t left, std::uint32_t right) const;  // font units
};

using FacePtr = std::shared_ptr<const FontFace>;

// Regular and bold slots; either may be empty.
struct FontPair {
  FacePtr regular;
  FacePtr bold;
};

// Parses face 0 of a TrueType/OpenType file held in memory; nothing on failure.
FacePtr load_font_bytes(std::span<const std::uint8_t> bytes);
// Reads a whole file and parses face 0; nothing on any failure (silently).
FacePtr load_font_file(const std::filesystem::path& path);
// The embedded Source Sans 3 file of a weight (Regular or Semibold).
std::span<const std::uint8_t> embedded_face_bytes(bool bold);
// Its tables, parsed when the program was built (see face_tables.hpp).
std::span<const std::uint8_t> embedded_face_tables(bool bold);
// The embedded face of a weight, read from its tables: the face that parsing
// its file gives (which is done instead should the tables not read).
FacePtr embedded_face(bool bold);
// The SIL Open Font License text shipped with the embedded faces.
std::string_view embedded_font_license();

// The system candidates for a weight, in search order; environment folders
// (XDG_DATA_HOME, HOME) come first.
std::vector<std::filesystem::path> system_font_candidates(bool bold);
FacePtr find_system_font(bool bold);
// One weight's search: the theme font (a failure prints one THEME_FONT line),
// the environment font, the embedded face, the system fonts.
FacePtr load_render_font(bool bold, const std::optional<std::string>& theme_path);
// The process-wide pair, loaded once (regular first) on first use.
const FontPair& render_fonts();

// Text size: scale 0 counts as 1, size_factor is clamped to [0.65, 2.0].
double text_pixel_size(std::uint32_t scale, float size_factor, bool bold);
// Block size of the bitmap font.
std::uint32_t bitmap_block_size(std::uint32_t scale, float size_factor);

// Measuring and drawing with an explicit pair (the process pair below).
std::uint32_t text_width_px(const FontPair& fonts, std::string_view text, std::uint32_t scale, float size_factor,
                            bool bold);
// The row height of one line of text at a pixel size in `face`: the larger
// of the rounded-up pixel size and the face's line span at that size; with
// no face, of the bitmap font at `bitmap_multiple` (8 px a multiple, at
// least 12).
std::uint32_t line_height_at_size(double pixel_size, const FontFace* face, std::uint32_t bitmap_multiple);
std::uint32_t text_line_height_px(const FontPair& fonts, std::uint32_t scale, float size_factor, bool bold);
void draw_text(const FontPair& fonts, Canvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba color,
               std::uint32_t scale, float size_factor, bool bold);

std::uint32_t text_width_px(std::string_view text, std::uint32_t scale, float size_factor, bool bold);
std::uint32_t text_line_height_px(std::uint32_t scale, float size_factor, bool bold);
void draw_text(Canvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba color, std::uint32_t scale,
               float size_factor, bool bold);
// Bold, factor 1.0, centred on the canvas width.
void draw_label_text(Canvas& canvas, std::string_view text, std::int32_t y, Rgba color, std::uint32_t scale);

// Whole values as integers (saturating, -0 as "0"); others with one decimal,
// trailing zeros and point removed.
std::string format_axis_label(double value);
// The text itself when it fits max_width at factor 1.0, else the longest
// prefix followed by "..." that fits, else "...".
std::string fit_text_with_ellipsis(const FontPair& fonts, std::string_view text, std::uint32_t max_width,
                                   std::uint32_t scale, bool bold);
std::string fit_text_with_ellipsis(std::string_view text, std::uint32_t max_width, std::uint32_t scale, bool bold);
// The same fitting with the widths `width_of` measures, for texts drawn by
// another text service.
std::string fit_text_with_ellipsis(std::string_view text, std::uint32_t max_width,
                                   const std::function<std::uint32_t(std::string_view)>& width_of);

// Raises, once per key, the advisory that a subtitle ("left", "center") was
// drawn shortened.
void warn_subtitle_truncated(std::string_view name, std::string_view full_text, std::string_view drawn_text);

// The 8 x 8 glyph of a code point below 128: row 0 first, bit 0 leftmost.
const std::uint8_t* bitmap_glyph(char32_t cp);

// Coverage of an outline by signed-area accumulation: `width` x `height`
// cells, each the running sum (row-major) of the accumulated areas, as an
// absolute value not limited to 1.
class CoverageRaster {
 public:
  CoverageRaster(std::uint32_t width, std::uint32_t height);
  void line(float x0, float y0, float x1, float y1);
  void quad(float x0, float y0, float cx, float cy, float x1, float y1);
  void cubic(float x0, float y0, float c1x, float c1y, float c2x, float c2y, float x1, float y1);
  // Calls f(column, row, coverage) for every cell with non-zero coverage.
  template <class F>
  void for_each(F&& f) const {
    float acc = 0.0f;
    for (std::uint32_t r = 0; r < height_; ++r) {
      for (std::uint32_t c = 0; c < width_; ++c) {
        acc += cells_[std::size_t{r} * width_ + c];
        const float cov = acc < 0.0f ? -acc : acc;
        if (cov > 0.0f) f(c, r, cov);
      }
    }
  }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<float> cells_;  // width * height + 2 spare cells
};

}  // namespace skarvel::render
