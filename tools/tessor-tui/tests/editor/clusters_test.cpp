// Grapheme clusters and widths of editor lines against ICU's break iterator
// and python3-wcwidth (tests/data/editor/make_clusters.py): CJK, combining
// marks, emoji ZWJ sequences, VS16, flags, tabs and controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/utf8.hpp"
#include "json/value.hpp"
#include "tessor_tui/editor/text_editor.hpp"
#include "test_support/files.hpp"

namespace ed = tessor_tui::editor;

namespace {

struct Sample {
  std::u32string line;
  std::vector<std::size_t> starts;
  std::vector<std::size_t> widths;
};

std::vector<Sample> samples() {
  const auto doc = json::parse_value(test_support::read_text(test_support::data_path("editor/clusters.json")));
  EXPECT_TRUE(doc.has_value());
  std::vector<Sample> out;
  for (const json::Value& c : *doc->as_array()) {
    Sample s;
    s.line = base::utf8::decode(*c.find("line")->as_string());
    for (const json::Value& v : *c.find("starts")->as_array()) s.starts.push_back(*v.as_u64());
    for (const json::Value& v : *c.find("widths")->as_array()) s.widths.push_back(*v.as_u64());
    out.push_back(std::move(s));
  }
  return out;
}

// wcwidth 0.2.5 counts the Hangul medial vowel and final consonant of a
// conjoining syllable one column each; terminals draw the whole syllable in
// the leading consonant's two columns, as the width rules here do.
constexpr std::u32string_view kJamo = U"\u1100\u1161\u11a8";

TEST(EditorClusters, StartsAndWidthsMatchIcuAndWcwidth) {
  const std::vector<Sample> all = samples();
  ASSERT_EQ(all.size(), 16u);
  for (const Sample& s : all) {
    SCOPED_TRACE(base::utf8::encode(s.line));
    const std::vector<ed::Cluster> clusters = ed::line_clusters(s.line);
    std::vector<std::size_t> starts;
    std::vector<std::size_t> widths;
    for (const ed::Cluster& c : clusters) {
      starts.push_back(c.start);
      widths.push_back(c.width);
    }
    EXPECT_EQ(starts, s.starts);
    std::vector<std::size_t> expected = s.widths;
    if (s.line.starts_with(kJamo)) expected[0] = 2;
    EXPECT_EQ(widths, expected);

    // Display columns at every cluster start, and back.
    std::size_t column = 0;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      EXPECT_EQ(ed::editor_display_column(s.line, clusters[i].start), column);
      if (clusters[i].width > 0) {
        EXPECT_EQ(ed::editor_column_at(s.line, column), clusters[i].start);
      }
      column += clusters[i].width;
    }
    EXPECT_EQ(ed::editor_display_column(s.line, s.line.size()), column);
    EXPECT_EQ(ed::editor_column_at(s.line, column), s.line.size());

    // Right and Left step over whole clusters.
    ed::TextEditor e = ed::editor_from_text("x.toml", base::utf8::encode(s.line));
    std::vector<std::size_t> visited{0};
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      ed::editor_handle_key(e, {ed::KeyCode::Right});
      visited.push_back(e.cursor_column);
    }
    std::vector<std::size_t> boundaries = s.starts;
    boundaries.push_back(s.line.size());
    EXPECT_EQ(visited, boundaries);
    for (std::size_t i = clusters.size(); i > 0; --i) {
      ed::editor_handle_key(e, {ed::KeyCode::Left});
      EXPECT_EQ(e.cursor_column, boundaries[i - 1]);
    }
  }
}

TEST(EditorClusters, TabsShowAsFourSpaces) {
  const std::vector<ed::Cluster> c = ed::line_clusters(U"a\tb");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1].display, U"    ");
  EXPECT_EQ(c[1].width, 4u);
  EXPECT_EQ(ed::editor_visible_slice(U"a\tb", 0, 10), U"a    b");
}

}  // namespace
