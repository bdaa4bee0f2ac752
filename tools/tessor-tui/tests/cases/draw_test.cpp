// Case browser drawing: list headers, visible row targets, the details
// scroll clamp, and the detail text of catalog members.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../support/buffer_rows.hpp"
#include "json/value.hpp"
#include "tessor_tui/cases/draw.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace cases = tessor_tui::cases;
namespace term = tessor_tui::term;

namespace {

// Dereferences the parse result unchecked, so the text passed in must be valid JSON.
json::Value dj(std::string_view text) { return *json::parse_value(text); }

// The browser is taken by mutable reference because drawing changes it: the scroll is clamped and
// the detail cache filled. Row h holds the buttons. Without a target list the clicks go to a local
// one that is thrown away.
std::vector<std::string> draw(cases::CaseBrowser& b, std::uint16_t w, std::uint16_t h,
                              std::vector<tessor_tui::main::ClickTarget>* targets = nullptr) {
  term::Buffer buf(term::Rect{0, 0, w, static_cast<std::uint16_t>(h + 1)});
  std::vector<tessor_tui::main::ClickTarget> t;
  cases::draw_case_browser(b, buf, term::Rect{0, 0, w, h}, term::Rect{0, h, w, 1}, targets ? *targets : t);
  return tessor_tui_test::buffer_rows(buf);
}

TEST(CaseDetailTextTest, MembersBecomeIndentedLines) {
  // Underscores in names become blanks and the first letter is capitalized. A list of plain values
  // joins on one line, while a list of objects opens an indented block.
  EXPECT_EQ(cases::case_detail_text(dj(R"({"grid_spacing_km":3,"nests":[{"id":2}],"tags":["a","b"]})"), 0),
            "Grid spacing km: 3\nNests\n  Id: 2\nTags: a; b");
  // Members come out in name order, not as written: "_x" sorts before the lowercase letters and
  // its underscore turns into a leading blank. An empty object prints just its label, followed by
  // an empty line, while an empty list and a null have wordings of their own.
  EXPECT_EQ(cases::case_detail_text(dj(R"({"empty":[],"none":null,"flag":true,"ratio":2.5,"_x":{}})"), 0),
            " x\n\nEmpty: None listed\nFlag: true\nNone: None specified\nRatio: 2.5");
  // The second argument is the starting level, at two blanks per level. Objects in a list are set
  // apart by a blank line.
  EXPECT_EQ(cases::case_detail_text(dj(R"([{"a":1},{"b":2}])"), 1), "  A: 1\n\n  B: 2");
  // Nesting deeper than six levels keeps twelve blanks.
  EXPECT_EQ(cases::case_detail_text(dj(R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":1}}}}}}}})"), 0),
            "A\n  B\n    C\n      D\n        E\n          F\n            G\n            H: 1");
}

TEST(CaseBrowserDrawTest, ListHeaderAndVisibleRowTargets) {
  cases::CaseBrowser b;
  // An empty list must read 0–0, not 1–0 as offset + 1 would give.
  EXPECT_EQ(draw(b, 60, 6)[1], "0–0 of 0 · Enter opens details");
  for (int i = 0; i < 40; ++i)
    b.cases.push_back(dj(R"({"id":"c)" + std::to_string(i) + R"(","title":"Storm","synthetic":)" +
                         (i == 29 ? "true" : "false") + "}"));
  // The header counts over the whole catalog: offset 100 with 40 loaded rows reads 101 to 140.
  b.page_offset = 100;
  b.total = 140;
  b.selected_case = 29;
  std::vector<tessor_tui::main::ClickTarget> targets;
  const auto rows = draw(b, 60, 7, &targets);
  EXPECT_EQ(rows[1], "101–140 of 140 · Enter opens details");
  EXPECT_EQ(rows[6], "> [SYNTHETIC] Storm · c29");
  std::vector<std::uint64_t> indexes;
  for (const auto& t : targets)
    if (t.kind == cases::case_click::kRow) indexes.push_back(t.value);
  // At height 7 the list has rows 2 to 6. Selecting case 29 scrolls it to the last of these five,
  // which leaves 25 to 29 visible. Target values index the loaded page, so they stay below 40
  // whatever the page offset is.
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{25, 26, 27, 28, 29}));
  EXPECT_EQ(rows[7], "[ Change catalog ] [ Open (Enter) ] [ Previous page ]");  // the fourth wraps below
}

TEST(CaseBrowserDrawTest, DetailScrollIsClampedToTheLastPage) {
  cases::CaseBrowser b;
  b.phase = cases::CaseBrowserPhase::CaseDetails;
  b.show_reply = dj(R"({"case":{"id":"C1","title":"Derecho","summary":"Bow echo.","synthetic":true}})");
  b.detail_scroll = 500;
  auto rows = draw(b, 60, 20);
  // The text fits the pane, so the last page starts at row 0 and the 500 is written back as 0.
  EXPECT_EQ(b.detail_scroll, 0);
  EXPECT_EQ(rows[0], "> Tier: recommended  (Left/Right)");
  EXPECT_EQ(rows[1], "  Source / initialization: Choose explicitly with Left/Right");
  EXPECT_EQ(rows[3], "SYNTHETIC EXAMPLE — Derecho");
  EXPECT_EQ(rows[6], "All catalog details (scroll to read)");
  EXPECT_EQ(rows[7], "Id: C1");

  b.phase = cases::CaseBrowserPhase::Review;
  std::string many = "{\"provenance\":{";
  // Counting from 100 keeps the keys at three digits, so name order equals number order and k149
  // comes last.
  for (int i = 0; i < 50; ++i) many += (i ? "," : "") + std::string("\"k") + std::to_string(100 + i) + "\":1";
  b.preview_reply = dj(many + "}}");
  b.detail_scroll = 65'535;  // End
  rows = draw(b, 60, 10);
  EXPECT_EQ(rows[9], "K149: 1");
  // The clamped scroll puts the last line on the bottom row: 21 + 50 = 71 lines in a pane of 10
  // rows start at 61.
  EXPECT_EQ(b.detail_scroll, 21 + 50 - 10);  // 21 lines before the 50 provenance members
}

TEST(CaseBrowserDrawTest, RowCountsMatchTheParagraph) {
  // Random lines of words, runs of blanks and long words, ASCII and not.
  std::mt19937 rng(68);
  const std::string_view pieces[] = {" ", "  ", "     ", "a", "word", "wrapping", "x", "雷", "é", "\t"};
  for (int n = 0; n < 3000; ++n) {
    std::string line;
    const int parts = static_cast<int>(rng() % 40);
    for (int k = 0; k < parts; ++k) {
      if (rng() % 25 == 0) {
        // Up to 59 letters without a blank, so the word can exceed the widest pane of 30 and has
        // to be split.
        line += std::string(rng() % 60, 'L');
      } else {
        // Even rounds draw from the first seven pieces, which are plain ASCII; odd rounds add the
        // wide character, the accented letter and the tab.
        line += pieces[rng() % (n % 2 ? 10 : 7)];
      }
    }
    // Widths run from 1 to 30, so the pane can be narrower than the two cells of 雷.
    const auto width = static_cast<std::uint16_t>(1 + rng() % 30);
    const std::size_t expected =
        term::Paragraph(term::Text(std::vector<term::Line>{term::Line(line)})).wrapped(false).line_count(width);
    // The separate row counter has to agree with the paragraph widget, because scrolling relies on
    // the count while the reader sees the wrapped rows.
    ASSERT_EQ(cases::wrapped_row_count(line, width), expected) << "'" << line << "' at " << width;
  }
}

TEST(CaseBrowserDrawTest, WindowedDetailsMatchTheWholeParagraph) {
  // Long words, wide characters, tabs, blank lines, line feeds inside texts
  // and control characters (C0, DEL, C1), at every scroll: the details drawn
  // from the kept lines equal the whole filtered text drawn at once.
  std::string notes;
  for (int i = 0; i < 30; ++i) {
    // The run of w grows from 0 to 203 letters, so words fall short of, reach and far exceed the
    // 37 columns.
    notes += (i ? "," : "") + std::string("\"line ") + std::to_string(i) + " " + std::string(i * 7, 'w') +
             " 雷雨\\t gust front " + (i % 4 == 0 ? "" : std::string(90, 'z')) +
             (i % 3 == 0 ? "\\u001b[1m\\r\\u0085 \\u009b\\u007f\\u00a0end\\n\\nnext" : "") + "\"";
  }
  cases::CaseBrowser b;
  b.phase = cases::CaseBrowserPhase::CaseDetails;
  b.show_reply = dj(R"({"case":{"id":"W","title":"Wrap","notes":[)" + notes + "]}}");
  b.focus = 1;
  // Control characters go before wrapping. Filtering afterwards would shift the row breaks away
  // from those the browser draws.
  const std::string text = tessor_tui::main::strip_control_chars(cases::case_details_text(b));
  const term::Paragraph whole = term::Paragraph(term::Text(text)).wrapped(false);
  const std::size_t total = whole.line_count(37);
  ASSERT_GT(total, 40u);
  // The same browser serves the whole loop, so later frames draw from the cache left by earlier
  // ones.
  for (std::uint16_t scroll = 0; scroll < total; scroll = static_cast<std::uint16_t>(scroll + 3)) {
    b.detail_scroll = scroll;
    term::Buffer ours(term::Rect{0, 0, 37, 14});
    std::vector<tessor_tui::main::ClickTarget> targets;
    cases::draw_case_browser(b, ours, term::Rect{0, 0, 37, 13}, term::Rect{0, 13, 37, 1}, targets);
    term::Paragraph p = whole;
    // Ten rows are left for the details, 3 to 12, below the three option rows. The reference
    // clamps to total - 10, as the browser must.
    p.scroll_y = std::min<std::uint16_t>(scroll, static_cast<std::uint16_t>(total - 10));
    term::Buffer expected(term::Rect{0, 0, 37, 14});
    p.render(term::Rect{0, 3, 37, 10}, expected);
    const auto a = tessor_tui_test::buffer_rows(ours), e = tessor_tui_test::buffer_rows(expected);
    for (int y = 3; y < 13; ++y) ASSERT_EQ(a[y], e[y]) << "scroll " << scroll << " row " << y;
  }
  // The kept text is the filtered text; its lines cover it, one per line feed.
  const cases::CaseDetailCache& kept = b.detail_cache;
  EXPECT_EQ(kept.text, text);
  std::string joined;
  // A kept line is a pair of byte offsets that leaves out its line feed, so one is put back per
  // line.
  for (const auto& [begin, end] : kept.lines) joined += kept.text.substr(begin, end - begin) + "\n";
  // A final line feed opens no extra empty line: "a\nb" and "a\nb\n" both keep two lines.
  EXPECT_EQ(joined, text.ends_with('\n') ? text : text + "\n");
}

TEST(CaseBrowserDrawTest, DetailRowsAreCountedAsFarAsShownThenToTheEnd) {
  // A first frame at the top counts only the rows it reaches; a jump past
  // the end counts the rest and clamps to the last page, as the whole text
  // drawn at once.
  std::string notes;
  for (int i = 0; i < 400; ++i)
    notes += (i ? "," : "") + std::string("\"gust ") + std::string(i % 90, 'g') + " 雷\\n\"";
  cases::CaseBrowser b;
  b.phase = cases::CaseBrowserPhase::CaseDetails;
  b.show_reply = dj(R"({"case":{"id":"L","title":"Long","notes":[)" + notes + "]}}");
  b.focus = 1;
  const std::string text = tessor_tui::main::strip_control_chars(cases::case_details_text(b));
  const term::Paragraph whole = term::Paragraph(term::Text(text)).wrapped(false);
  const std::size_t total = whole.line_count(37);
  // Draws one scroll position and compares it with the whole paragraph. The browser is captured by
  // reference, so the order of the calls below matters: each frame starts from the rows counted so
  // far.
  auto frame = [&](std::uint16_t scroll) {
    b.detail_scroll = scroll;
    term::Buffer ours(term::Rect{0, 0, 37, 14});
    std::vector<tessor_tui::main::ClickTarget> targets;
    cases::draw_case_browser(b, ours, term::Rect{0, 0, 37, 13}, term::Rect{0, 13, 37, 1}, targets);
    term::Paragraph p = whole;
    p.scroll_y = std::min<std::uint16_t>(scroll, static_cast<std::uint16_t>(total - 10));
    term::Buffer expected(term::Rect{0, 0, 37, 14});
    p.render(term::Rect{0, 3, 37, 10}, expected);
    const auto a = tessor_tui_test::buffer_rows(ours), e = tessor_tui_test::buffer_rows(expected);
    for (int y = 3; y < 13; ++y) ASSERT_EQ(a[y], e[y]) << "scroll " << scroll << " row " << y;
  };
  frame(0);
  // The first frame wraps fewer than 40 lines although more than 400 are already split. Counting
  // everything here would make opening long details slow.
  EXPECT_LT(b.detail_cache.first_row.size(), 40u);
  EXPECT_GT(b.detail_cache.lines.size(), 400u);
  frame(65'535);
  // An entry is the row on which a line starts, and one extra entry at the end holds the total,
  // hence the + 1.
  EXPECT_EQ(b.detail_cache.first_row.size(), b.detail_cache.lines.size() + 1);
  EXPECT_EQ(b.detail_cache.first_row.back(), total);
  EXPECT_EQ(b.detail_scroll, total - 10);
  // Back near the top after the full count, the drawing must still match.
  frame(5);
}

}  // namespace
