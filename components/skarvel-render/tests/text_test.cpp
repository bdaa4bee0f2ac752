// Text: widths against FreeType (python3-freetype) with Pillow as a second
// opinion, line heights, the bitmap fallback, number text, ellipsis fitting,
// the face search and drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core_test_util.hpp"
#include "skarvel_render/text/face_tables.hpp"
#include "skarvel_render/theme/advisory.hpp"
#include "skarvel_render/text/text.hpp"

namespace {

using namespace skarvel::render;

// Parses both embedded files anew on each call, false giving the regular face and true the bold
// one. A face that fails to parse is a null pointer, which is why tests that look inside a face
// assert it first.
FontPair embedded_pair() {
  return {load_font_bytes(embedded_face_bytes(false)), load_font_bytes(embedded_face_bytes(true))};
}

// Writes two lower-case digits per byte, so "\xC2\xB0" becomes "c2b0". Texts with spaces or
// non-ASCII characters thus stay one word in the space-separated lines sent to the width script.
std::string hex_of(std::string_view s) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: as a negative char, 0xC2 shifted right by 4 would index before the
  // digit table.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(TextFaces, EmbeddedFacesParseWithTheirMetrics) {
  // Exact sizes pin the embedded files, so replacing a font means updating these numbers along
  // with the metrics below.
  EXPECT_EQ(embedded_face_bytes(false).size(), 431196u);
  EXPECT_EQ(embedded_face_bytes(true).size(), 425904u);
  EXPECT_NE(embedded_font_license().find("SIL Open Font License"), std::string_view::npos);
  const auto pair = embedded_pair();
  for (const auto& f : {pair.regular, pair.bold}) {
    ASSERT_TRUE(f);
    EXPECT_EQ(f->units_per_em, 1000);
    EXPECT_EQ(f->ascender, 1000);
    // Ascender and descender together span 1326 units, the divisor used for the expected width of
    // spaces in LineHeightsAndSizes.
    EXPECT_EQ(f->descender, -326);
    EXPECT_EQ(f->line_gap, 0);
    EXPECT_TRUE(f->kerning.empty());  // only GPOS: no legacy pair kerning
    // Glyph 0 is the font's missing-glyph shape, so a nonzero index means the character is really
    // mapped.
    EXPECT_NE(f->glyph_index(U'A'), 0u);
  }
}

// The outlines are read in runs of glyphs side by side and joined: the
// tables must still hold each glyph's ops and points right after those of
// the glyph before it, every point used by exactly one op.
TEST(TextFaces, GlyphOutlinesFollowEachOtherInGlyphOrder) {
  const auto pair = embedded_pair();
  for (const auto& f : {pair.regular, pair.bold}) {
    ASSERT_TRUE(f);
    ASSERT_GT(f->glyphs.size(), 2048u);  // enough glyphs for several runs
    // These totals say where the next glyph must begin. Any gap or overlap where two runs were
    // joined shows up at the first glyph after it.
    std::uint32_t ops = 0, points = 0, outlined = 0;
    for (std::size_t g = 0; g < f->glyphs.size(); ++g) {
      const Glyph& glyph = f->glyphs[g];
      ASSERT_EQ(glyph.op_begin, ops) << "glyph " << g;
      ASSERT_EQ(glyph.pt_begin, points) << "glyph " << g;
      ASSERT_LE(glyph.op_begin, glyph.op_end);
      ASSERT_EQ(glyph.has_outline, glyph.op_end > glyph.op_begin) << "glyph " << g;
      // A glyph's point count is not compared directly but follows from its ops: two for a Quad,
      // three for a Cubic and one for the others. Move, Quad, Line therefore uses 1 + 2 + 1 = 4
      // points.
      for (std::uint32_t k = glyph.op_begin; k < glyph.op_end; ++k)
        points += f->ops[k] == PathOp::Quad ? 2 : f->ops[k] == PathOp::Cubic ? 3 : 1;
      ops = glyph.op_end;
      outlined += glyph.has_outline ? 1 : 0;
    }
    // The totals must also use up both tables, or ops and points left over after the last glyph
    // would go unnoticed.
    EXPECT_EQ(ops, f->ops.size());
    EXPECT_EQ(points, f->points.size());
    // Guards against a parse that leaves most glyphs empty, which would satisfy the order checks
    // above just as well.
    EXPECT_GT(outlined, f->glyphs.size() / 2);
    // An outline begins with a move.
    const Glyph& a = f->glyphs[f->glyph_index(U'A')];
    ASSERT_TRUE(a.has_outline);
    EXPECT_EQ(f->ops[a.op_begin], PathOp::Move);
  }
}

// Compares two faces field by field, including where each glyph's ops and points begin, so equal
// shapes stored in another order still count as different. The glyph check is an ASSERT so that
// one shifted offset is reported once, not again for each glyph after it. It leaves this helper
// only; the calling test goes on.
void expect_same_face(const FontFace& a, const FontFace& b) {
  EXPECT_EQ(a.units_per_em, b.units_per_em);
  EXPECT_EQ(a.ascender, b.ascender);
  EXPECT_EQ(a.descender, b.descender);
  EXPECT_EQ(a.line_gap, b.line_gap);
  EXPECT_EQ(a.cmap, b.cmap);
  ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
  for (std::size_t g = 0; g < a.glyphs.size(); ++g) {
    const Glyph &x = a.glyphs[g], &y = b.glyphs[g];
    ASSERT_TRUE(x.advance == y.advance && x.x_min == y.x_min && x.y_min == y.y_min && x.x_max == y.x_max &&
                x.y_max == y.y_max && x.has_outline == y.has_outline && x.op_begin == y.op_begin &&
                x.op_end == y.op_end && x.pt_begin == y.pt_begin)
        << "glyph " << g;
  }
  EXPECT_EQ(a.ops, b.ops);
  EXPECT_EQ(a.points, b.points);
  EXPECT_EQ(a.kerning, b.kerning);
}

// The tables built with the program are the faces its embedded files parse
// to, so text drawn from either is the same.
TEST(TextFaces, EmbeddedTablesHoldTheParsedFaces) {
  for (bool bold : {false, true}) {
    SCOPED_TRACE(bold ? "bold" : "regular");
    const FacePtr parsed = load_font_bytes(embedded_face_bytes(bold));
    const FacePtr tabled = face_from_table(embedded_face_tables(bold));
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(tabled);
    expect_same_face(*parsed, *tabled);
    // Writing the parsed face out again must give the built-in table byte for byte. A change to
    // the parser or to the table layout fails here until the built-in tables are made anew. With
    // four iterators, std::equal compares the lengths too.
    const auto rewritten = face_table_bytes(*parsed);
    const auto embedded = embedded_face_tables(bold);
    EXPECT_TRUE(std::equal(rewritten.begin(), rewritten.end(), embedded.begin(), embedded.end()));
    // Checks the face that callers are handed as well, not only the two ways of building one.
    const FacePtr used = embedded_face(bold);
    ASSERT_TRUE(used);
    expect_same_face(*parsed, *used);
  }
}

// A face of two glyphs and a pair, small enough to damage field by field.
FontFace small_face() {
  FontFace f;
  f.units_per_em = 1000;
  f.ascender = 800;
  f.descender = -200;
  f.line_gap = 50;
  // Entries are in rising character order, and two characters may share a glyph. The damage cases
  // rely on both the order and the glyph numbers.
  f.cmap = {{U'A', 1}, {U'B', 1}};
  f.glyphs.resize(2);
  f.glyphs[0].advance = 500;
  // Advance 600, a box from (10, -5) to (590, 700), an outline made of ops 0 up to but not
  // including 3, and points starting at 0.
  f.glyphs[1] = Glyph{600, 10, -5, 590, 700, true, 0, 3, 0};
  f.ops = {PathOp::Move, PathOp::Quad, PathOp::Line};
  // Exactly the 4 points that Move, Quad and Line use (1 + 2 + 1), so any op changed to a longer
  // one runs out of points.
  f.points = {{10, 0}, {300, 700}, {590, 0}, {10, 0}};
  // The key packs two glyph numbers of 16 bits each, here glyph 1 beside itself, moved by -40
  // units.
  f.kerning = {{1u << 16 | 1u, -40}};
  return f;
}

TEST(TextFaces, DamagedTablesAreRefused) {
  const FontFace face = small_face();
  const std::vector<std::uint8_t> good = face_table_bytes(face);
  // The undamaged bytes must load and give the same face; otherwise the refusals below would prove
  // nothing.
  const FacePtr back = face_from_table(good);
  ASSERT_TRUE(back);
  expect_same_face(face, *back);
  // Where the fields lie: 4 magic, 4 version, 32 metrics, 20 lengths; then
  // 8 bytes per map entry, 53 per glyph, 1 per command, 8 per point, 6 per pair.
  constexpr std::size_t kCmap = 60, kGlyphs = kCmap + 2 * 8, kOps = kGlyphs + 2 * 53, kPoints = kOps + 3;
  // The sum is 60 + 16 + 106 + 3 + 32 + 6 = 223 bytes. A change of layout stops the test here,
  // before the offsets below patch the wrong fields.
  ASSERT_EQ(good.size(), kPoints + 4 * 8 + 6);
  // Takes the bytes by value and returns the patched copy, so the good table stays whole and calls
  // can be nested to change two fields.
  const auto put32 = [](std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  const auto put8 = [](std::vector<std::uint8_t> b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  // The five lengths lie at 40 to 56, glyphs at 44 and points at 52. Glyph 1 starts at kGlyphs +
  // 53, with its first op at +41, its op end at +45 and its first point at +49. With 3 ops and 4
  // points in the tables, an op end of 4 is one too many, a first point of 2 needs points up to 6,
  // and turning the last Line into a Cubic needs 1 + 2 + 3 = 6.
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"empty", {}},
      {"magic only", {good.begin(), good.begin() + 4}},
      {"cut in the header", {good.begin(), good.begin() + 50}},
      {"cut in the glyphs", {good.begin(), good.begin() + kGlyphs + 60}},
      {"one byte short", {good.begin(), good.end() - 1}},
      {"one byte more", longer},
      {"other magic", put8(good, 0, 'X')},
      {"other version", put32(good, 4, 2)},
      {"no glyphs", put32(good, 44, 0)},
      {"a table longer than the bytes", put32(good, 52, 0xFFFFFFFFu)},
      {"map to a missing glyph", put32(good, kCmap + 4, 2)},
      {"map out of order", put32(good, kCmap, U'C')},
      {"commands past the table", put32(good, kGlyphs + 53 + 45, 4)},
      {"commands backwards", put32(put32(good, kGlyphs + 53 + 41, 2), kGlyphs + 53 + 45, 1)},
      {"points past the table", put32(good, kGlyphs + 53 + 49, 2)},
      {"an unknown command", put8(good, kOps + 1, 9)},
      {"a command that needs more points", put8(good, kOps + 2, static_cast<std::uint8_t>(PathOp::Cubic))},
  };
  // Refusal is a null face, and the case name in the message tells which damage got through.
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(face_from_table(bytes)) << what;
}

// All cases of one weight go into a single input file, so the script runs once per weight instead
// of once per text. Its answers carry no labels and are matched by position, so the loops that
// write the cases and the one that reads the results must keep the same order.
TEST(TextMetrics, TextMetricsMatchFreetype) {
  const auto pair = embedded_pair();
  // Some literals are split because a hex escape takes in every hex digit after it: "\xB0C" would
  // be read as one escape, and so would "\x94f".
  const std::vector<std::string> texts = {
      "Temperature (\xC2\xB0"
      "C)",
      "850 hPa Geopotential Height",
      "A ",
      "A",
      "   ",
      "Wind 10 m AVWAy",
      "-12.5",
      "jqy|\xE2\x80\x94"
      "fi",
      "T"};
  const std::vector<float> factors = {0.65f, 0.8f, 1.0f, 1.37f, 2.0f};
  for (bool bold : {false, true}) {
    const auto font = core_test::temp_dir() / (bold ? "bold.ttf" : "regular.ttf");
    const auto bytes = embedded_face_bytes(bold);
    core_test::write_file(font.filename().string(), std::string(bytes.begin(), bytes.end()));
    std::string input;
    std::vector<std::uint32_t> ours;
    // Text is the innermost loop, which the lookup by i % texts.size() below depends on. There are
    // 6 * 5 * 9 = 270 cases per weight, and case 20, for example, is text 20 % 9 = 2, "A ".
    for (std::uint32_t step = 1; step <= 6; ++step) {
      for (float f : factors) {
        for (const auto& t : texts) {
          std::ostringstream line;
          line << step << ' ' << f << ' ' << hex_of(t) << '\n';
          input += line.str();
          ours.push_back(text_width_px(pair, t, step, f, bold));
        }
      }
    }
    const auto in_path = core_test::write_file(bold ? "widths_b.txt" : "widths_r.txt", input);
    auto [rc, out] = core_test::run("/usr/bin/python3 '" + std::string(TESSOR_TEST_DATA_DIR) + "/text_widths.py' '" +
                                    font.string() + "' " + (bold ? "1" : "0") + " < '" + in_path.string() + "'");
    ASSERT_EQ(rc, 0) << out;
    std::istringstream lines(out);
    for (std::size_t i = 0; i < ours.size(); ++i) {
      // If the output ends early, both stay at -1. That is outside the tolerance for any width
      // above 0, and it turns the Pillow check off.
      long want = -1, pillow = -1;
      lines >> want >> pillow;
      SCOPED_TRACE(input.substr(0, 0) + "case " + std::to_string(i) + " bold " + std::to_string(bold));
      EXPECT_LE(std::labs(static_cast<long>(ours[i]) - want), 1) << ours[i] << " vs " << want;
      // Pillow hints and rounds each advance to whole pixels and counts a
      // trailing space's advance, so it is a looser second opinion.
      const std::string& t = texts[i % texts.size()];
      if (pillow > 0 && !t.ends_with(' ')) {
        // The allowance grows with the text: at 100 pixels wide it is 3 + 4 = 7 pixels.
        EXPECT_LE(static_cast<double>(std::labs(static_cast<long>(ours[i]) - pillow)), 3.0 + 0.04 * ours[i])
            << ours[i] << " vs pillow " << pillow;
      }
    }
  }
}

TEST(TextMetrics, LineHeightsAndSizes) {
  const auto pair = embedded_pair();
  EXPECT_EQ(text_line_height_px(pair, 1, 1.0f, false), 12u);
  EXPECT_EQ(text_line_height_px(pair, 1, 1.0f, true), 15u);
  EXPECT_EQ(text_line_height_px(pair, 0, 1.0f, false), 12u);  // scale 0 is 1
  EXPECT_EQ(text_line_height_px(pair, 2, 1.0f, false), 16u);
  EXPECT_EQ(text_line_height_px(pair, 3, 1.0f, true), 23u);
  // Small factors are raised to 0.65, and large ones are held too: 5.0 below gives 24, twice the
  // 12 pixels of factor 1.
  EXPECT_EQ(text_line_height_px(pair, 1, 0.1f, false), text_line_height_px(pair, 1, 0.65f, false));
  EXPECT_EQ(text_line_height_px(pair, 1, 5.0f, false), 24u);
  // 12 pixels, doubled by the held factor and then times 1.25 for bold, make 30.
  EXPECT_DOUBLE_EQ(text_pixel_size(1, 5.0f, true), 30.0);
  // A trailing space adds no width after a letter, yet text made only of spaces, below, keeps its
  // full width.
  EXPECT_EQ(text_width_px(pair, "A ", 1, 1.0f, false), text_width_px(pair, "A", 1, 1.0f, false));
  EXPECT_EQ(text_width_px(pair, "", 1, 1.0f, false), 0u);
  const double space = pair.regular->glyphs[pair.regular->glyph_index(U' ')].advance;
  // The pixel size covers the 1326 units from ascender to descender, not the 1000 units of the em,
  // so one unit is 12 / 1326 pixels here. The total is rounded up once, not per character.
  EXPECT_EQ(text_width_px(pair, "   ", 1, 1.0f, false), static_cast<std::uint32_t>(std::ceil(3 * space * 12 / 1326.0)));
  // A bold request without a bold face uses the regular face at the bold size.
  const FontPair regular_only{pair.regular, nullptr};
  EXPECT_EQ(text_width_px(regular_only, "Height", 1, 1.0f, true),
            text_width_px(regular_only, "Height", 1, 1.25f, false));
  EXPECT_EQ(text_line_height_px(regular_only, 1, 1.0f, true), 15u);
}

TEST(TextBitmap, MetricsAndDrawing) {
  // A pair without faces selects the built-in bitmap letters, whose cells are 8 by 12 pixels at
  // scale 1.
  const FontPair none{};
  EXPECT_EQ(text_line_height_px(none, 1, 1.0f, false), 12u);
  EXPECT_EQ(text_line_height_px(none, 3, 1.0f, false), 24u);
  EXPECT_EQ(text_width_px(none, "abc", 1, 1.0f, false), 24u);
  // Width counts characters, not bytes: these three bytes are two characters, so 2 * 8 = 16.
  EXPECT_EQ(text_width_px(none,
                          "\xC2\xB0"
                          "C",
                          1, 1.0f, false),
            16u);                                             // two characters
  // Scale 2 times factor 1.5 makes blocks of 3 pixels, so 3 letters * 8 * 3 = 72. Bold adds
  // nothing to the width.
  EXPECT_EQ(text_width_px(none, "abc", 2, 1.5f, true), 72u);  // k = 3
  // The block size does not drop to 0 for factors below 1, which would make the text vanish.
  EXPECT_EQ(bitmap_block_size(1, 0.65f), 1u);

  Canvas c = make_canvas(40, 12);
  draw_text(none, c,
            "\xC2\xB0"
            "A",
            2, 1, {10, 20, 30, 200}, 1, 1.0f, false);
  // "A" occupies the second cell: x = 2 + 8; its first row is 0x0C (bits 2, 3).
  std::string row;
  for (std::uint32_t x = 10; x < 18; ++x) row += core_test::px(c, x, 1).a ? '#' : '.';
  EXPECT_EQ(row, "..##....");
  EXPECT_EQ(core_test::px(c, 12, 1), (Rgba{10, 20, 30, 200}));  // written unblended, alpha kept
  // The degree sign has no bitmap but still takes up its cell, so what is drawn keeps to the
  // measured width.
  for (std::uint32_t x = 2; x < 10; ++x) {
    for (std::uint32_t y = 0; y < 12; ++y) EXPECT_EQ(core_test::px(c, x, y).a, 0) << "non-ASCII cell stays empty";
  }
  // Far outside the canvas: nothing, no hang.
  draw_text(none, c, "WWWW", -2000000000, 2000000000, {1, 2, 3, 255}, 4000000000u, 2.0f, false);
}

// Ties drawing to measuring: layout code reserves room with text_width_px and text_line_height_px,
// so ink outside that box would run into its neighbours. One extra row is allowed at the bottom.
TEST(TextDraw, FaceCoverageStaysInsideTheLineBox) {
  const auto pair = embedded_pair();
  Canvas c = make_canvas(120, 40, {255, 255, 255, 255});
  draw_text(pair, c, "Hg 25\xC2\xB0", 4, 6, {0, 0, 0, 255}, 2, 1.0f, false);
  const std::uint32_t w = text_width_px(pair, "Hg 25\xC2\xB0", 2, 1.0f, false);
  const std::uint32_t h = text_line_height_px(pair, 2, 1.0f, false);
  std::size_t dark = 0;
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 120; ++x) {
      // Black text on white makes a red value below 255 enough to spot even the faintest coverage.
      if (core_test::px(c, x, y).r < 255) {
        ++dark;
        EXPECT_GE(x, 4u);
        EXPECT_LT(x, 4 + w);
        EXPECT_GE(y, 6u);
        EXPECT_LT(y, 6 + h + 1);
      }
    }
  }
  // The box checks above also pass when nothing is drawn, so some ink is required.
  EXPECT_GT(dark, 60u);
  // The stem of "H" is nearly solid somewhere in its first columns.
  bool solid = false;
  for (std::uint32_t y = 6; y < 6 + h; ++y) {
    for (std::uint32_t x = 4; x < 8; ++x) solid |= core_test::px(c, x, y).r < 40;
  }
  EXPECT_TRUE(solid);
  // Text at huge offsets draws nothing and returns.
  Canvas d = make_canvas(8, 8);
  // The offsets are close to the 32-bit limit of 2147483647, so adding glyph positions to them
  // must not wrap round onto the canvas.
  draw_text(pair, d, "far away", 2000000000, -2000000000, {0, 0, 0, 255}, 1, 1.0f, true);
  // This text starts on the canvas, so here it is the huge scale, not the position, that must lead
  // to nothing being painted.
  draw_text(pair, d, "big", 0, 0, {0, 0, 0, 255}, 4000000000u, 2.0f, true);
  EXPECT_EQ(core_test::count_painted(d), 0u);
}

TEST(TextFormat, AxisLabels) {
  // At most one decimal is kept, and a zero decimal is dropped. An exact tie goes to the even
  // digit, so 0.25 gives 0.2 and 1013.25 gives 1013.2. 0.35 is stored slightly below its written
  // value and gives 0.3, while 0.05 is stored slightly above and gives 0.1. A small negative keeps
  // its sign as "-0", but negative zero itself prints "0". Huge values and infinity stop at the
  // limits of a 64-bit integer.
  const std::pair<double, const char*> cases[] = {{3.0, "3"},
                                                  {-0.0, "0"},
                                                  {0.25, "0.2"},
                                                  {0.35, "0.3"},
                                                  {12.999, "13"},
                                                  {2.5, "2.5"},
                                                  {2.04, "2"},
                                                  {-0.04, "-0"},
                                                  {1e300, "9223372036854775807"},
                                                  {-1e300, "-9223372036854775808"},
                                                  {std::nan(""), "NaN"},
                                                  {INFINITY, "9223372036854775807"},
                                                  {-7.0, "-7"},
                                                  {1013.25, "1013.2"},
                                                  {0.05, "0.1"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(format_axis_label(v), want) << v;
}

TEST(TextFit, Ellipsis) {
  const auto pair = embedded_pair();
  // The dots are returned even when they don't fit themselves, so the result can be wider than the
  // limit.
  EXPECT_EQ(fit_text_with_ellipsis(pair, "Surface pressure", 0, 1, false), "...");
  EXPECT_EQ(fit_text_with_ellipsis(pair, "Surface pressure", 1000, 1, false), "Surface pressure");
  const std::string fitted = fit_text_with_ellipsis(pair, "Surface pressure and wind", 60, 1, false);
  EXPECT_TRUE(fitted.ends_with("..."));
  EXPECT_LE(text_width_px(pair, fitted, 1, 1.0f, false), 60u);
  const std::string prefix = fitted.substr(0, fitted.size() - 3);
  EXPECT_TRUE(std::string("Surface pressure and wind").starts_with(prefix));
  // One more character must be too wide, which proves that the longest fitting prefix was chosen
  // and not just any that fits.
  const std::string longer = std::string("Surface pressure and wind").substr(0, prefix.size() + 1) + "...";
  EXPECT_GT(text_width_px(pair, longer, 1, 1.0f, false), 60u);
  const FontPair none{};
  // In 8-pixel cells, 48 pixels hold 6 characters: 3 letters and the 3 dots. The 24 pixels below
  // hold the dots alone.
  EXPECT_EQ(fit_text_with_ellipsis(none, "abcdefgh", 48, 1, false), "abc...");
  EXPECT_EQ(fit_text_with_ellipsis(none, "abcdefgh", 24, 1, false), "...");
}

TEST(TextFit, SubtitleAdvisory) {
  // Capture has to begin before the warning is raised, so that it can be taken back and checked
  // here.
  auto capture = begin_advisory_capture();
  warn_subtitle_truncated("left", "GFS 0.25\xC2\xB0 \"run\" 12Z", "GFS...");
  const auto got = take_captured_advisories(capture);
  ASSERT_EQ(got.size(), 1u);
  // The key joins the kind, the side and the full text with \x01 and leaves out the shortened
  // text. Quotes stay as they are in the key but are escaped in the message below.
  EXPECT_EQ(got[0].key, std::string("subtitle-truncated\x01left\x01GFS 0.25\xC2\xB0 \"run\" 12Z"));
  EXPECT_EQ(got[0].message,
            "warning: the left subtitle does not fit the plot width and was drawn as \"GFS...\"; the full text is "
            "\"GFS 0.25\xC2\xB0 \\\"run\\\" 12Z\" -- widen the image (--size WxH) to keep the whole provenance line");
}

TEST(TextFonts, BadFilesFailSilently) {
  const auto bytes = embedded_face_bytes(false);
  const std::string good(bytes.begin(), bytes.end());
  std::string flipped = good;
  // A font file begins with a 12-byte header followed by table records of 16 bytes. This stride
  // therefore hits the first byte of each table's tag, and goes on at the same spacing after the
  // last record.
  for (std::size_t i = 12; i < 400; i += 16) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  const std::pair<const char*, std::string> files[] = {{"empty.ttf", ""},
                                                       {"short.ttf", good.substr(0, 100)},
                                                       {"half.ttf", good.substr(0, good.size() / 2)},
                                                       {"flipped.ttf", flipped},
                                                       {"text.ttf", "not a font at all"}};
  for (const auto& [name, content] : files) {
    const auto path = core_test::write_file(name, content);
    (void)load_font_file(path);  // must not crash; most give nothing
  }
  // Files that are empty or cut off inside the table directory must be refused, not merely
  // survived as in the loop above.
  EXPECT_FALSE(load_font_file(core_test::write_file("empty2.ttf", "")));
  EXPECT_FALSE(load_font_file(core_test::write_file("short2.ttf", good.substr(0, 100))));
  EXPECT_FALSE(load_font_file(core_test::temp_dir()));
  EXPECT_FALSE(load_font_file("/nonexistent/font.ttf"));
  // The whole file written the same way does load, so the refusals above come from the contents
  // and not from the path.
  EXPECT_TRUE(load_font_file(core_test::write_file("good.ttf", good)));
}

TEST(TextFonts, DamagedFacesNeverCrashDrawing) {
  const auto bytes = embedded_face_bytes(false);
  // A fixed seed and wrapping unsigned arithmetic give the same damage on every run, so a failure
  // can be repeated.
  std::uint32_t seed = 99;
  for (int round = 0; round < 12; ++round) {
    std::vector<std::uint8_t> damaged(bytes.begin(), bytes.end());
    for (int k = 0; k < 64; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The low bit of the mask is forced on, so the byte is changed by every step.
      damaged[seed % damaged.size()] ^= static_cast<std::uint8_t>(seed >> 24 | 1);
    }
    auto face = load_font_bytes(damaged);
    // Refusing a damaged face is a valid outcome; only the faces that still load go on to drawing.
    if (!face) continue;
    // The same face serves both weights, so the bold calls read the damaged tables as well.
    const FontPair pair{face, face};
    Canvas c = make_canvas(64, 32);
    draw_text(pair, c, "Ag 12\xC2\xB0 W", 2, 2, {0, 0, 0, 255}, 2, 1.0f, false);
    // A negative start and a large scale push the glyphs across the edges of the 64 by 32 canvas,
    // so clipping is tried with damaged outlines too.
    draw_text(pair, c, "Ag", -30, 20, {0, 0, 0, 255}, 40, 2.0f, true);
    (void)text_width_px(pair, "Ag 12", 6, 2.0f, true);
  }
}

// Each step takes away or breaks one source and sees which is used next. The faces are told apart
// by units per em, 1000 for the embedded one and 2048 for DejaVu. Both variables are cleared
// first, so settings of the calling shell can't change the result, and again at the end, because
// the environment is shared by the whole process.
TEST(TextFonts, SearchOrderThemeEnvironmentEmbeddedSystem) {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ::unsetenv("SKARVEL_RENDER_FONT_REGULAR");
  ::unsetenv("WRF_RENDER_FONT_REGULAR");
  // A theme font that does not load prints one line and falls through.
  ::testing::internal::CaptureStderr();
  auto f = load_render_font(false, std::string("/nonexistent/theme.ttf"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "THEME_FONT\tregular font /nonexistent/theme.ttf did not load; using the embedded face\n");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ascender, 1000);  // the embedded face
  // A good theme font wins.
  ASSERT_TRUE(load_render_font(false, dejavu));
  EXPECT_EQ(load_render_font(false, dejavu)->units_per_em, 2048);
  // The environment font.
  ::setenv("WRF_RENDER_FONT_REGULAR", dejavu.c_str(), 1);
  EXPECT_EQ(load_render_font(false, std::nullopt)->units_per_em, 2048);
  // A missing SKARVEL_ file stops the environment search: the embedded face
  // is used although WRF_ names a good file.
  ::setenv("SKARVEL_RENDER_FONT_REGULAR", "/nonexistent/x.ttf", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_render_font(false, std::nullopt)->units_per_em, 1000);
  // A font from the environment that does not load is passed over without a word, unlike a theme
  // font, which prints a line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::unsetenv("SKARVEL_RENDER_FONT_REGULAR");
  ::unsetenv("WRF_RENDER_FONT_REGULAR");
  // The system search finds Debian's DejaVu.
  auto sys = find_system_font(true);
  ASSERT_TRUE(sys);
  const auto cands = system_font_candidates(false);
  EXPECT_NE(std::find(cands.begin(), cands.end(), std::filesystem::path(dejavu)), cands.end());
}

TEST(TextFonts, ProcessPairIsTheEmbeddedFaces) {
  const auto& pair = render_fonts();
  ASSERT_TRUE(pair.regular);
  ASSERT_TRUE(pair.bold);
  // Both calls must return the very same object, so callers can hold the reference instead of
  // loading the faces again.
  EXPECT_EQ(&pair, &render_fonts());
  // The overloads that take no pair must give the same heights as the embedded pair does in
  // LineHeightsAndSizes.
  EXPECT_EQ(text_line_height_px(1, 1.0f, false), 12u);
  EXPECT_EQ(text_line_height_px(1, 1.0f, true), 15u);
}

}  // namespace
