#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/widgets/block.hpp"

namespace term = tessor_tui::term;

namespace {

// The symbols of one row, "|"-separated so empty trailing halves show.
std::string row_symbols(const term::Buffer& b, std::uint16_t y) {
  std::string out;
  for (std::uint16_t x = b.area().x; x < b.area().right(); ++x) {
    if (x > b.area().x) out += '|';
    out += b.cell(term::Position{x, y})->symbol;
  }
  return out;
}

}  // namespace

TEST(Rect, SaturatesAtTheLastCell) {
  const auto r = term::Rect::clamped(65530, 65535, 100, 7);
  EXPECT_EQ(r.width, 5);
  EXPECT_EQ(r.height, 0);
  EXPECT_EQ((term::Rect{65000, 0, 1000, 1}.right()), 65535);
  EXPECT_EQ((term::Rect{2, 2, 4, 4}.intersection(term::Rect{4, 0, 10, 3})), (term::Rect{4, 2, 2, 1}));
  EXPECT_TRUE((term::Rect{2, 2, 4, 4}.intersection(term::Rect{9, 9, 1, 1})).empty());
  EXPECT_EQ((term::Rect{0, 0, 10, 4}.inner(1, 1)), (term::Rect{1, 1, 8, 2}));
  EXPECT_TRUE((term::Rect{0, 0, 1, 4}.inner(1, 1)).empty());
}

TEST(Buffer, StoredTextLosesControlCharactersAndInvalidBytes) {
  struct Case {
    std::string text;
    std::string row;
  };
  const Case cases[] = {
      {"a\x1b[1mb", "a|[|1|m|b| | | "},
      {"x\ty\r\nz\x7f", "x|y|z| | | | | "},
      {"c\xC2\x9B"
       "d",
       "c|d| | | | | | "},  // a C1 control (CSI) as UTF-8
      {"e\xFF"
       "f",
       "e|\xEF\xBF\xBD|f| | | | | "},  // an invalid byte
      {"\xCC\x81"
       "g\xCC\x81",
       "g\xCC\x81| | | | | | | "},  // a lone mark takes no cell
  };
  for (const auto& c : cases) {
    term::Buffer b(term::Rect{0, 0, 8, 1});
    b.set_string(0, 0, c.text, term::Style{});
    EXPECT_EQ(row_symbols(b, 0), c.row) << c.text;
  }
}

// Writing over either half of a wide character blanks the other half.
TEST(Buffer, WideCharactersOverwrittenByHalves) {
  struct Case {
    const char* first;  // written at column 0
    std::uint16_t x;    // where the second text goes
    const char* second;
    const char* row;
  };
  const Case cases[] = {
      {"ab\xE4\xB8\xAD"
       "c",
       0, "", "a|b|\xE4\xB8\xAD||c|."},
      {"ab\xE4\xB8\xAD"
       "c",
       3, "x", "a|b| |x|c|."},  // over the trailing half
      {"ab\xE4\xB8\xAD"
       "c",
       2, "x", "a|b|x| |c|."},  // over the leading half
      {"ab\xE4\xB8\xAD"
       "c",
       1, "\xE6\x96\x87", "a|\xE6\x96\x87|| |c|."},                              // a wide one over its lead
      {"\xE4\xB8\xAD\xE6\x96\x87", 1, "\xE5\xAD\x97", " |\xE5\xAD\x97|| |.|."},  // straddling two
      {"abcde", 5, "\xE4\xB8\xAD", "a|b|c|d|e|."},                               // no room in the last column
  };
  for (const auto& c : cases) {
    term::Buffer b(term::Rect{0, 0, 6, 1});
    b.set_string(0, 0, "......", term::Style{});
    b.set_string(0, 0, c.first, term::Style{});
    b.set_string(c.x, 0, c.second, term::Style{});
    EXPECT_EQ(row_symbols(b, 0), c.row) << c.first << " + " << c.second;
  }
  // Clear cut through a wide character.
  term::Buffer b(term::Rect{0, 0, 4, 1});
  b.set_string(0, 0, "\xE4\xB8\xAD\xE6\x96\x87", term::Style{});
  term::Clear{}.render(term::Rect{1, 0, 2, 1}, b);
  EXPECT_EQ(row_symbols(b, 0), " | | | ");
}

TEST(Buffer, StylesPatchAndPaintBackgroundOnly) {
  term::Buffer b(term::Rect{0, 0, 3, 1});
  const auto red = term::Color::named(term::NamedColor::Red);
  b.set_string(0, 0, "abc", term::fg(red).add_modifier(term::modifier::kBold));
  term::paint_background(b, term::Rect{1, 0, 5, 5}, term::Color::rgb(1, 2, 3));
  const term::Cell& a = *b.cell({0, 0});
  const term::Cell& m = *b.cell({1, 0});
  EXPECT_EQ(a.bg, term::Color{});
  EXPECT_EQ(m.symbol, "b");
  EXPECT_EQ(m.fg, red);
  EXPECT_EQ(m.bg, term::Color::rgb(1, 2, 3));
  EXPECT_EQ(m.modifier, term::modifier::kBold);
  b.set_style(term::Rect{0, 0, 1, 1}, term::Style{}.remove_modifier(term::modifier::kBold));
  EXPECT_EQ(b.cell({0, 0})->modifier, 0);
  EXPECT_EQ(term::color_name(term::Color::rgb(1, 2, 3)), "Rgb(1, 2, 3)");
  EXPECT_EQ(term::color_name(term::Color::indexed(5)), "Indexed(5)");
  EXPECT_EQ(term::color_name(term::Color::named(term::NamedColor::LightMagenta)), "LightMagenta");
  EXPECT_EQ(term::color_name(term::Color{}), "Reset");
}

TEST(Buffer, DiffListsChangedCellsAndTheNeighboursOfChangedWideOnes) {
  const term::Rect area{0, 0, 5, 2};
  term::Buffer prev(area), next(area);
  EXPECT_TRUE(term::Buffer::diff(prev, next).empty());
  prev.set_string(0, 0,
                  "\xE4\xB8\xAD"
                  "abc",
                  term::Style{});
  next.set_string(0, 0, "xyabc", term::Style{});
  next.set_string(1, 1, "q", term::Style{});
  next.cell_mut({4, 1})->symbol = "z";
  next.cell_mut({4, 1})->skip = true;
  std::vector<std::pair<int, int>> where;
  for (const auto& u : term::Buffer::diff(prev, next)) where.emplace_back(u.x, u.y);
  // "x" and "y" both: the wide character covered column 1.
  EXPECT_EQ(where, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {1, 1}}));
  // The other way round: the trailing half is never listed.
  where.clear();
  for (const auto& u : term::Buffer::diff(next, prev)) where.emplace_back(u.x, u.y);
  EXPECT_EQ(where, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {4, 1}}));
}
