// wrap_text, one_line_preview and truncate_to_width: the edge cases, and
// random texts against an independent Python model (python3-wcwidth).
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/text/utf8.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "tessor_tui/main/text/summary.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

using Lines = std::vector<std::string>;

TEST(WrapText, EdgeCases) {
  EXPECT_EQ(wrap_text("abcdef", 4), (Lines{"abcd", "ef"}));
  // A newline ends a line and does not open another, so the final one adds nothing. By the same
  // rule "" has no lines and "\n" has one empty line.
  EXPECT_EQ(wrap_text("a\r\nb\n", 10), (Lines{"a", "b"}));
  EXPECT_EQ(wrap_text("", 10), Lines{});
  EXPECT_EQ(wrap_text("\n", 10), Lines{""});
  EXPECT_EQ(wrap_text("abc", 0), Lines{});
  // A tab is four blanks wherever it stands, not a jump to the next tab stop: 2 + 4 + 1 = 7
  // columns, which fits in 8.
  EXPECT_EQ(wrap_text("ab\tc", 8), Lines{"ab    c"});
  // A tab becomes four blanks of width 4, and "c" fits beside them in 5 columns.
  EXPECT_EQ(wrap_text("ab\tc", 5), (Lines{"ab", "    c"}));
  EXPECT_EQ(wrap_text("ab\tc", 4), (Lines{"ab", "    ", "c"}));
  // The character is two columns wide and can't fit, yet it gets a line of its own; holding it
  // back would lose text or never finish.
  EXPECT_EQ(wrap_text("\xE4\xB8\xAD", 1), Lines{"\xE4\xB8\xAD"});
  EXPECT_EQ(wrap_text("a\xE4\xB8\xAD"
                      "b",
                      2),
            (Lines{"a", "\xE4\xB8\xAD", "b"}));
  // A combining mark stays with its letter.
  EXPECT_EQ(wrap_text("ae\xCC\x81"
                      "b",
                      2),
            (Lines{"ae\xCC\x81", "b"}));
  EXPECT_EQ(wrap_text("a\n\nb", 3), (Lines{"a", "", "b"}));
}

TEST(OneLinePreview, EdgeCases) {
  EXPECT_EQ(one_line_preview("two\nwords", 20), "two\xE2\x86\xB5words");
  // The preview keeps the end of the text: one column for the ellipsis and four for "ghij".
  EXPECT_EQ(one_line_preview("abcdefghij", 5), "\xE2\x80\xA6ghij");
  EXPECT_EQ(one_line_preview("abc", 0), "");
  EXPECT_EQ(one_line_preview("", 0), "");
  // The literal is split because "c" is a hex digit and would otherwise be read as part of the
  // \x07 escape.
  EXPECT_EQ(one_line_preview("ab\x07"
                             "c",
                             10),
            "abc");
  // One blank for a tab here, against four in wrap_text.
  EXPECT_EQ(one_line_preview("a\tb", 10), "a b");
  EXPECT_EQ(one_line_preview("abcdef", 1), "\xE2\x80\xA6");
  // A wide character that does not fit beside the ellipsis is left out.
  EXPECT_EQ(one_line_preview("\xE4\xB8\xAD"
                             "ab",
                             3),
            "\xE2\x80\xA6"
            "ab");
}

TEST(TruncateToWidth, EdgeCases) {
  EXPECT_EQ(truncate_to_width("abcdef", 4), "abc\xE2\x80\xA6");
  EXPECT_EQ(truncate_to_width("abcdef", 6), "abcdef");
  EXPECT_EQ(truncate_to_width("abcdef", 1), "\xE2\x80\xA6");
  // Even at width 0 the ellipsis is returned, unlike one_line_preview, which gives an empty
  // string.
  EXPECT_EQ(truncate_to_width("abcdef", 0), "\xE2\x80\xA6");
  // The wide character would make the prefix wider than 3 - 1 columns.
  EXPECT_EQ(truncate_to_width("a\xE4\xB8\xAD"
                              "bc",
                              3),
            "a\xE2\x80\xA6");
  // The prefix may take 4 - 1 = 3 columns. "ab" uses 2 and the wide character would make 4, so the
  // result is only 3 columns wide.
  EXPECT_EQ(truncate_to_width("ab\xE4\xB8\xAD"
                              "c",
                              4),
            "ab\xE2\x80\xA6");
}

// Random cases go to the model as one JSON object per line, and its answers come back one per line
// in the same order, so the position alone pairs an answer with its case.
TEST(TextShapers, AgreeWithThePythonModel) {
  // Characters on which the terminal widths and wcwidth agree.
  const std::vector<std::string> pool{"a",
                                      "b",
                                      "Z",
                                      " ",
                                      "\t",
                                      "\n",
                                      "\r",
                                      "\xC3\xA9",
                                      "\xC3\x9F",
                                      "\xE4\xB8\xAD",
                                      "\xE3\x81\x82",
                                      "\xEF\xBD\xB1",
                                      "\xCC\x81",
                                      "\xCC\x88",
                                      "\xE2\x80\x94",
                                      "\xE2\x80\xA6",
                                      "\xE2\x82\xAC",
                                      "\x07",
                                      "\x7F",
                                      "\xC2\x85",
                                      "\xF0\x9F\x98\x80",
                                      "-",
                                      "."};
  // A fixed seed and plain remainders, rather than library distributions whose results may differ
  // between implementations, make a failing case come back on the next run.
  std::mt19937 rng(62);
  struct Case {
    std::string op;
    std::string text;
    std::size_t width;
  };
  std::vector<Case> cases;
  // The remainder of i by 3 gives each operation 1000 cases, with texts of 0 to 39 pool entries
  // and widths from 0 to 11, so zero and very narrow widths are covered.
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) text += pool[rng() % pool.size()];
    const char* op = i % 3 == 0 ? "wrap" : i % 3 == 1 ? "preview" : "truncate";
    cases.push_back({op, text, rng() % 12});
  }
  test_support::TempDir dir("tessor-text-model");
  const auto input = dir.path() / "cases.jsonl";
  {
    // The enclosing block closes the stream, which puts the buffered lines on disk before the
    // model reads them.
    std::ofstream f(input);
    for (const Case& c : cases) {
      std::string line = "{\"op\":\"" + c.op + "\",\"text\":";
      // Escapes newlines and control characters, which keeps a case on a single line.
      json::append_string(line, c.text);
      line += ",\"width\":" + std::to_string(c.width) + "}\n";
      f << line;
    }
  }
  // -P keeps the script's own folder off the module search path, so a neighbouring file can't
  // shadow a Python module.
  const auto r = test_support::run_command(
      "/usr/bin/python3 -P " + test_support::source_path("tools/tessor-tui/tests/main/tools/text_model.py").string() +
      " < " + input.string());
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string line;
  std::size_t i = 0, mismatches = 0;
  while (std::getline(lines, line) && i < cases.size()) {
    const Case& c = cases[i++];
    auto expected = json::parse_value(line);
    ASSERT_TRUE(expected) << line;
    json::Value got;
    if (c.op == "wrap") {
      json::Value::Array a;
      // A line cut in the middle of a character would hold U+FFFD after lossy(), which the pool
      // does not contain.
      for (auto& s : wrap_text(c.text, c.width)) a.emplace_back(base::utf8::lossy(s));
      got = json::Value(std::move(a));
    } else if (c.op == "preview") {
      got = json::Value(one_line_preview(c.text, c.width));
    } else {
      got = json::Value(truncate_to_width(c.text, c.width));
    }
    // Mismatches are all counted, but only the first five are printed.
    if (got != *expected && ++mismatches <= 5) {
      ADD_FAILURE() << c.op << " width " << c.width << " of " << json::to_text(json::Value(c.text)) << ": got "
                    << json::to_text(got) << ", model " << line;
    }
  }
  // Catches a model that stopped early; the loop alone would pass over the cases without an
  // answer.
  EXPECT_EQ(i, cases.size());
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace tessor_tui::main
