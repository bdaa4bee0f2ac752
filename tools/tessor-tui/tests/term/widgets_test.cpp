#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/buffer_rows.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/widgets/block.hpp"
#include "tessor_tui/term/widgets/list.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace term = tessor_tui::term;

namespace {

std::vector<std::string> rows_of(const term::Buffer& b) { return tessor_tui_test::buffer_rows(b); }

std::vector<std::string> first_rows(std::vector<std::string> rows, std::size_t n) {
  rows.resize(n);
  return rows;
}

}  // namespace

TEST(Block, BordersTitleAndInnerArea) {
  term::Buffer b(term::Rect{0, 0, 8, 4});
  const auto accent = term::Color::rgb(136, 224, 239);
  auto block = term::Block::bordered().with_title(" Hi ", term::fg(accent).add_modifier(term::modifier::kBold));
  block.border_style = term::fg(term::Color::rgb(57, 102, 101));
  block.render(b.area(), b);
  EXPECT_EQ(rows_of(b),
            (std::vector<std::string>{"\u250C Hi \u2500\u2500\u2510", "\u2502      \u2502", "\u2502      \u2502",
                                      "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2518"}));
  EXPECT_EQ(b.cell({2, 0})->fg, accent);
  EXPECT_EQ(b.cell({2, 0})->modifier, term::modifier::kBold);
  EXPECT_EQ(b.cell({0, 1})->fg, term::Color::rgb(57, 102, 101));
  EXPECT_EQ(block.inner(b.area()), (term::Rect{1, 1, 6, 2}));

  term::Buffer r(term::Rect{0, 0, 4, 2});
  auto rounded = term::Block::bordered();
  rounded.border_type = term::BorderType::Rounded;
  rounded.with_title("toolong").render(r.area(), r);
  EXPECT_EQ(rows_of(r), (std::vector<std::string>{"\u256Dto\u256E", "\u2570\u2500\u2500\u256F"}));

  // Bottom border only: the title row is the area's first row.
  term::Buffer h(term::Rect{0, 0, 5, 3});
  const auto header = term::Block::bordered(term::border::kBottom);
  header.render(h.area(), h);
  EXPECT_EQ(rows_of(h), (std::vector<std::string>{"", "", "\u2500\u2500\u2500\u2500\u2500"}));
  EXPECT_EQ(header.inner(h.area()), (term::Rect{0, 0, 5, 2}));
  // A block in an area too small for its borders draws what fits.
  term::Buffer one(term::Rect{0, 0, 1, 1});
  term::Block::bordered().render(one.area(), one);
  EXPECT_TRUE(term::Block::bordered().inner(one.area()).empty());
}

// Wrapping tables: rows drawn, and line_count equal to the rows drawn.
TEST(Paragraph, WrapsWithAndWithoutTrim) {
  struct Case {
    std::string text;
    std::uint16_t width;
    bool trim;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"hello world", 5, false, {"hello", "world"}},
      {"  indented text here", 10, false, {"  indented", "text here"}},
      {"  indented text here", 10, true, {"indented", "text here"}},
      {"abcdefghij", 4, false, {"abcd", "efgh", "ij"}},
      {"a  b", 10, false, {"a  b"}},
      {"a  b", 10, true, {"a  b"}},
      {"a b\n\nc", 5, true, {"a b", "", "c"}},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 3, false, {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE5\xAD\x97"}},
      {"aaa   bbb", 3, false, {"aaa", "bbb"}},
      {"word   ", 10, false, {"word"}},         // kept blanks do not show as text
      {"x \xE4\xB8\xAD", 1, false, {"x", ""}},  // too wide for the row: a row of its own, not drawn
      {"   ", 5, true, {""}},
      {"   ", 5, false, {""}},
      {"one two three four", 9, false, {"one two", "three", "four"}},
      {"a\xC2\xA0"
       "b c",
       3,
       false,
       {"a\xC2\xA0"
        "b",
        "c"}},  // no break at a no-break space
  };
  for (const auto& c : cases) {
    const term::Paragraph p = term::Paragraph(term::Text(c.text)).wrapped(c.trim);
    term::Buffer b(term::Rect{0, 0, c.width, 12});
    p.render(b.area(), b);
    EXPECT_EQ(first_rows(rows_of(b), c.rows.size()), c.rows) << c.text << " @" << c.width << " trim " << c.trim;
    EXPECT_EQ(p.line_count(c.width), c.rows.size()) << c.text << " @" << c.width;
  }
  // Trailing blanks kept without trim keep their background.
  term::Buffer bg(term::Rect{0, 0, 6, 1});
  term::Paragraph(term::Text("ab  ", term::Style{}.with_bg(term::Color::indexed(4))))
      .wrapped(false)
      .render(bg.area(), bg);
  EXPECT_EQ(bg.cell({3, 0})->bg, term::Color::indexed(4));
  // Zero width and a block's borders in the count.
  const auto boxed = term::Paragraph(term::Text("a b")).wrapped(false).with_block(term::Block::bordered());
  EXPECT_EQ(boxed.line_count(3), 4u);
  EXPECT_EQ(boxed.line_count(2), 0u);
  EXPECT_EQ(term::Paragraph(term::Text("a")).line_count(0), 0u);
}

TEST(Paragraph, CutsScrollsAndAligns) {
  term::Text text("abcdef\n\xE4\xB8\xAD\xE6\x96\x87xy\nlast");
  text.lines[2].alignment = term::Alignment::Right;
  term::Paragraph p(text);
  p.scroll_x = 1;
  term::Buffer b(term::Rect{0, 0, 4, 3});
  p.render(b.area(), b);
  // The wide character cut by the left edge shows as a blank.
  EXPECT_EQ(rows_of(b), (std::vector<std::string>{"bcde", " \xE6\x96\x87x", " ast"}));
  term::Paragraph q(term::Text("r1\nr2\nr3"));
  q.scroll_y = 1;
  q.alignment = term::Alignment::Center;
  term::Buffer c(term::Rect{0, 0, 4, 3});
  q.render(c.area(), c);
  EXPECT_EQ(rows_of(c), (std::vector<std::string>{" r2", " r3", ""}));
  EXPECT_EQ(q.line_count(4), 3u);  // scrolling does not change the count
}

TEST(List, ScrollsJustEnoughToShowTheSelection) {
  const auto accent = term::Color::rgb(136, 224, 239);
  term::List list;
  for (int i = 0; i < 30; ++i) list.items.emplace_back(term::Text("item " + std::to_string(i)));
  list.highlight_symbol = "> ";
  list.highlight_style = term::fg_bg(term::Color::rgb(8, 25, 29), accent).add_modifier(term::modifier::kBold);
  term::Buffer b(term::Rect{0, 0, 12, 10});
  term::ListState state;
  state.selected = 25;
  list.render(b.area(), b, state);
  EXPECT_EQ(state.offset, 16u);
  const auto rows = rows_of(b);
  EXPECT_EQ(rows.front(), "  item 16");
  EXPECT_EQ(rows.back(), "> item 25");
  EXPECT_EQ(b.cell({11, 9})->bg, accent);  // the whole row is highlighted
  EXPECT_EQ(b.cell({11, 8})->bg, term::Color{});

  // Above the offset: up to the selection. No selection: no indent.
  state.selected = 3;
  list.render(b.area(), b, state);
  EXPECT_EQ(state.offset, 3u);
  state.selected.reset();
  b.reset();
  list.render(b.area(), b, state);
  EXPECT_EQ(rows_of(b).front(), "item 3");
  // A selection past the end moves to the last item.
  state.selected = 99;
  list.render(b.area(), b, state);
  EXPECT_EQ(state.selected, 29u);
  EXPECT_EQ(state.offset, 20u);
}

TEST(List, MultiLineItemsAndACutLastItem) {
  term::List list;
  for (int i = 0; i < 4; ++i) {
    list.items.emplace_back(
        term::Text("a" + std::to_string(i) + "\nb" + std::to_string(i) + "\nc" + std::to_string(i)));
  }
  list.highlight_symbol = ">";
  term::ListState state;
  state.selected = 2;
  term::Buffer b(term::Rect{0, 0, 4, 5});
  list.render(b.area(), b, state);
  // Rows 0..2 take 9 > 5: the offset moves to item 2, item 3 is cut.
  EXPECT_EQ(state.offset, 2u);
  EXPECT_EQ(rows_of(b), (std::vector<std::string>{">a2", " b2", " c2", " a3", " b3"}));
  // Offset kept when the selection is visible from it.
  state.offset = 1;
  state.selected = 1;
  list.render(b.area(), b, state);
  EXPECT_EQ(state.offset, 1u);
  // An empty list resets the state.
  term::List empty;
  empty.render(b.area(), b, state);
  EXPECT_EQ(state.offset, 0u);
  EXPECT_FALSE(state.selected.has_value());
}
