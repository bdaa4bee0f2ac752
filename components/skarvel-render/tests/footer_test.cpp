/*
 * Checks the strip drawn below a map page, from the filling of its text templates to the finished
 * pixels. Small helpers supply the texts, a page whose bytes are all 200 and a theme section whose
 * colours differ from 200, so that one byte can tell which layer covered a pixel. The drawing
 * tests hand these to draw_footer and read the result at (row * width + column) * 4, the red byte.
 * The installed text outlasts the call that set it, whereas the drawing tests pass their texts as
 * arguments.
 */
#include "skarvel_render/product/footer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "image/png.hpp"
#include "test_support/files.hpp"

namespace sr = skarvel::render;

namespace {

// The struct is filled by position, so the parameters must keep the order of FooterText's fields.
sr::FooterText with(std::optional<std::string> title, std::optional<std::string> valid,
                    std::optional<std::string> mesh = {}, std::optional<std::string> leg = {},
                    std::optional<std::string> note = {}) {
  return sr::FooterText{std::move(title), std::move(valid), std::move(mesh), std::move(leg), std::move(note)};
}

// Widening w first keeps the product from being computed in 32 bits.
sr::RgbaImage grey_page(std::uint32_t w, std::uint32_t h) {
  return sr::RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 200)};
}

sr::ThemeFooter section() {
  sr::ThemeFooter f;
  f.title = "{product_title}";
  f.caption = "valid {valid_time} | {mesh_or_grid} | {leg} | {note}";
  f.height = 20;
  f.logo_height = 10;
  f.background = {10, 20, 30, 255};
  f.title_ink = {255, 255, 255, 255};
  f.ink = {220, 220, 220, 255};
  return f;
}

}  // namespace

// A template is handled in segments between bars. A segment whose placeholder has no value goes as
// a whole, fixed words and bar included: without a valid time the word "valid" disappears too.
// Unknown names and an unclosed brace stay as written, and empty segments are dropped.
TEST(Footer, Templates) {
  const std::string def = "valid {valid_time} | {mesh_or_grid} | {leg} | {note}";
  EXPECT_EQ(sr::render_footer_template(def, with({}, "2024-05-20 12Z")), "valid 2024-05-20 12Z");
  EXPECT_EQ(sr::render_footer_template(def, with({}, {})), "");
  EXPECT_EQ(sr::render_footer_template(def, with({}, "t", "3 km", {}, "n")), "valid t | 3 km | n");
  EXPECT_EQ(sr::render_footer_template("{product_title} ({unknown})", with("CAPE", {})), "CAPE ({unknown})");
  EXPECT_EQ(sr::render_footer_template("see {note and more", with({}, {}, {}, {}, "x")), "see {note and more");
  // A value of spaces counts as none, so "a" goes with it and no bar is left in front of "b".
  EXPECT_EQ(sr::render_footer_template("a {leg} | b", with({}, {}, {}, "   ")), "b");
  EXPECT_EQ(sr::render_footer_template(" plain | | text ", with({}, {})), "plain | text");
}

TEST(Footer, CompletesTitleAndValidTime) {
  // The valid time comes from the segment starting with the word "valid" in either case, here the
  // second of three, with that word taken off.
  auto t =
      sr::complete_footer_text(with({}, {}), std::string("SBCAPE"), std::string("HRRR | Valid 2024-05-20 18Z | F006"));
  EXPECT_EQ(t.product_title, "SBCAPE");
  EXPECT_EQ(t.valid_time, "2024-05-20 18Z");
  // "validity" is not the word "valid", so no segment matches and the whole subtitle is used,
  // trimmed at both ends.
  t = sr::complete_footer_text(with({}, {}), {}, std::string(" validity of run | x "));
  EXPECT_EQ(t.valid_time, "validity of run | x");
  t = sr::complete_footer_text(with("kept", "kept too"), std::string("other"), std::string("valid now"));
  EXPECT_EQ(t.product_title, "kept");
  EXPECT_EQ(t.valid_time, "kept too");
  t = sr::complete_footer_text(with({}, {}), {}, {});
  EXPECT_FALSE(t.product_title);
  EXPECT_FALSE(t.valid_time);
}

TEST(Footer, InstallKeepsTheLast) {
  sr::install_footer_text(with("one", {}));
  sr::install_footer_text(with("two", {}));
  EXPECT_EQ(sr::installed_footer_text()->product_title, "two");
}

TEST(Footer, BandSizesAndRule) {
  auto s = section();
  s.rule = sr::Rgba{1, 2, 3, 255};
  const auto out = sr::draw_footer(grey_page(1100, 850), s, with("SBCAPE", "now"));
  EXPECT_EQ(out.width, 1100u);
  EXPECT_EQ(out.height, 850u + 68u);
  EXPECT_EQ(out.pixels[(std::size_t{849} * 1100) * 4], 200);        // the map rows are kept
  EXPECT_EQ(out.pixels[(std::size_t{850} * 1100 + 5) * 4], 1);      // the rule
  // Row 917 is 850 + 68 - 1 and column 1099 the last one, so this corner shows the band filling
  // its full height and width.
  EXPECT_EQ(out.pixels[(std::size_t{917} * 1100 + 1099) * 4], 10);  // band background
  // The section's height is a minimum: 20 gave way to 68 above, while 200 on a page 100 px high
  // gives 100 + 200 = 300. out was drawn before this change and keeps its 68 rows.
  s.height = 200;
  EXPECT_EQ(sr::draw_footer(grey_page(300, 100), s, with({}, {})).height, 300u);
  // Text is drawn in the band: some pixel of the title ink appears.
  bool inked = false;
  // Only the title ink has a red byte of 255; the background has 10, the rule 1 and the caption
  // ink 220.
  for (std::size_t i = std::size_t{850} * 1100; i < std::size_t{918} * 1100; ++i) inked |= out.pixels[i * 4] == 255;
  EXPECT_TRUE(inked);
}

TEST(Footer, LogoDrawnOrReportedOnce) {
  test_support::TempDir dir;
  // A 20 x 10 opaque red logo.
  std::vector<std::uint8_t> red(20 * 10 * 4);
  for (std::size_t i = 0; i < 200; ++i) {
    red[i * 4] = 255;
    red[i * 4 + 3] = 255;
  }
  auto png = image::encode_png_rgba(red, 20, 10, image::PngCompression::Fast);
  ASSERT_TRUE(png);
  test_support::write_bytes(dir / "logo.png", std::as_bytes(std::span(*png)));
  auto s = section();
  s.logo = dir / "logo.png";
  const auto out = sr::draw_footer(grey_page(1100, 850), s, with({}, {}));
  // H = 68, L = 48, M = 19: the logo covers x 19.., y 850 + 10 ..
  EXPECT_EQ(out.pixels[(std::size_t{850 + 34} * 1100 + 40) * 4], 255);
  // Green must be 0 as well, because white title ink would also give red 255.
  EXPECT_EQ(out.pixels[(std::size_t{850 + 34} * 1100 + 40) * 4 + 1], 0);
  // A damaged logo: one line per path, the band still drawn.
  test_support::write_text(dir / "bad.png", "not a png");
  s.logo = dir / "bad.png";
  ::testing::internal::CaptureStderr();
  // Both draws fall inside one capture, so a second report for the same path would double the
  // expected text.
  sr::draw_footer(grey_page(100, 50), s, with("t", {}));
  const auto again = sr::draw_footer(grey_page(100, 50), s, with("t", {}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "FOOTER_LOGO_ABSENT\t" + (dir / "bad.png").string() + "\tthe strip draws its caption without the mark\n");
  EXPECT_EQ(again.height, 50u + 20u);  // the section's own minimum height
}

TEST(Footer, UnitTextsAreDrawnAsWritten) {
  // A footer line carrying units draws them as written: "s^{-1}" is not
  // rewritten with superscript powers.
  const auto s = section();
  const auto raw = sr::draw_footer(grey_page(1100, 850), s, with("Vorticity [s^{-1}]", "now", {}, {}, "w in m s^-1"));
  const auto shown = sr::draw_footer(grey_page(1100, 850), s,
                                     with("Vorticity [s\u207B\u00B9]", "now", {}, {}, "w in m s\u207B\u00B9"));
  // If the footer converted powers, both calls would draw the same glyphs and the pages would be
  // equal.
  EXPECT_NE(raw.pixels, shown.pixels);
}
