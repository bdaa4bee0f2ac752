/*
 * Pins down two hex readers with opposite attitudes to bad input, then the interpolation and byte
 * packing of colours. The strict reader returns an error text that quotes its input, while the
 * palette reader always yields an opaque colour in these cases.
 */
#include <gtest/gtest.h>

#include "skarvel_render/color/color.hpp"

namespace skarvel::render {

TEST(HexColour, StrictParser) {
  struct Ok {
    const char* text;
    Rgba c;
  };
  for (const auto& [t, c] : {Ok{"#1E90FF", {30, 144, 255, 255}}, Ok{"  #1e90ff\t", {30, 144, 255, 255}},
                             Ok{"1e90ff", {30, 144, 255, 255}}, Ok{"#1e90ff80", {30, 144, 255, 128}}}) {
    EXPECT_EQ(parse_hex_colour(t), c) << t;
  }
  struct Bad {
    const char* text;
    const char* message;
  };
  // The length, counted in bytes after trimming and removing one '#', picks the message:
  // "##1e90ff0" leaves 8 and is judged as #rrggbbaa, and three two-byte letters count as 6 digits.
  for (const auto& [t, m] :
       {Bad{"#abc", "'#abc' is not a #rrggbb or #rrggbbaa colour"}, Bad{"", "'' is not a #rrggbb or #rrggbbaa colour"},
        Bad{"   ", "'' is not a #rrggbb or #rrggbbaa colour"},
        Bad{"##1e90ff", "'##1e90ff' is not a #rrggbb or #rrggbbaa colour"},
        Bad{"##1e90ff0", "'##1e90ff0' is not a #rrggbbaa colour"}, Bad{"#1e90fg", "'#1e90fg' is not a #rrggbb colour"},
        Bad{"#1e90ff8g", "'#1e90ff8g' is not a #rrggbbaa colour"},
        Bad{"#\xc3\xa9\xc3\xa9\xc3\xa9", "'#\xc3\xa9\xc3\xa9\xc3\xa9' is not a #rrggbb colour"}}) {
    const auto r = parse_hex_colour(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error(), m);
  }
}

TEST(HexColour, PaletteParser) {
  // An unreadable pair counts as 0, repeated '#' signs are skipped and alpha digits are ignored.
  EXPECT_EQ(parse_palette_hex("#zz8000"), (Rgba{0, 128, 0, 255}));
  EXPECT_EQ(parse_palette_hex("##ff0000"), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(parse_palette_hex("#ff000080"), (Rgba{255, 0, 0, 255}));
}

TEST(ColourRamp, Resample) {
  EXPECT_EQ(colormap_from_hex_list({"#000000", "#ffffff"}, 3),
            (std::vector<Rgba>{rgb(0, 0, 0), rgb(128, 128, 128), rgb(255, 255, 255)}));
  const std::vector<Rgba> three = {rgb(0, 0, 0), rgb(100, 200, 50), rgb(255, 0, 255)};
  const auto five = resample_color_ramp(three, 5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0], three[0]);
  EXPECT_EQ(five[2], three[1]);
  EXPECT_EQ(five[4], three[2]);
  EXPECT_EQ(five[1], rgb(50, 100, 25));
  // Position 3 x 2 / 4 = 1.5 is halfway between the last two colours: 177.5 and 152.5 round up.
  EXPECT_EQ(five[3], rgb(178, 100, 153));
  EXPECT_EQ(resample_color_ramp(three, 1), std::vector<Rgba>{three[0]});
  EXPECT_TRUE(resample_color_ramp(three, 0).empty());
  EXPECT_EQ(resample_color_ramp({Rgba{0, 0, 0, 0}, Rgba{0, 0, 0, 255}}, 3)[1].a, 128);
  EXPECT_EQ(Rgba::from_word(0xff000000u), (Rgba{0, 0, 0, 255}));
  // Red sits in the lowest byte and alpha in the highest.
  EXPECT_EQ((Rgba{1, 2, 3, 4}).word(), 0x04030201u);
}

}  // namespace skarvel::render
