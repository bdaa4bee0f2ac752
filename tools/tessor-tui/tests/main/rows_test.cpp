/*
 * Checks how values, nodes, jobs, folder entries, research entries and configuration text become
 * rows for the screen, and how text is clipped to a width. Most tests build a small input, call
 * one row function and compare the joined text, the span styles or the row target, the kind and
 * number that tie a row to what it stands for. The expected strings fix exact padding,
 * placeholders and marks, so a change of wording or column width shows up here. Only the folder
 * test touches the disk, in a temporary folder.
 */
#include <gtest/gtest.h>

#include "base/text/utf8.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/state/node_records.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

// Joins the spans and drops their styles, so a text check holds however a row is split; colours
// need checks of their own.
std::string line_text(const term::Line& line) {
  std::string out;
  for (const term::Span& span : line.spans) out += span.content;
  return out;
}

TEST(Rows, MissingValuesAndTargets) {
  // Three kinds of value: empty, control characters only, and an escape sequence inside text.
  // Cleaning removes just the escape character, so the rest of the sequence, "[0m", stays visible.
  const std::vector<LabelledValue> values{{"Source", ""}, {"Host", "\x1b\x07"}, {"Name", "a\x1b[0mb"}};
  const auto fields = field_rows(values, 4, 40);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(line_text(fields[0].lines[0]), "Source: (omitted)");
  EXPECT_EQ(line_text(fields[1].lines[0]), "Host: ");  // only controls: not empty, cleaned to nothing
  EXPECT_EQ(line_text(fields[2].lines[0]), "Name: a[0mb");
  // Field targets count on from the number passed in: 4 + 2 = 6 for the third row.
  EXPECT_EQ(fields[2].target, (RowTarget{RowKind::FieldRow, 6}));
  const auto settings = setting_rows(values, 0, 40);
  EXPECT_EQ(line_text(settings[0].lines[0]), "Source: Default / not entered");
  // Setting targets run one higher: with 0 passed in, the first row already has target 1.
  EXPECT_EQ(settings[0].target, (RowTarget{RowKind::SettingRow, 1}));
  EXPECT_EQ(field_rows({{"Label", "value"}}, 0, 1).size(), 1u);  // a 1-column area wraps to width 0

  // The rows are numbered from 4, so the second is 5, the number passed next: it ends in the bar
  // mark, and it shows a fixed label instead of the given "Anything".
  const auto form = form_field_rows({{"Host", ""}, {"Anything", "x"}}, 4, 5, true);
  EXPECT_EQ(form, (std::vector<std::string>{"Host: (empty)", "Output parent on node (optional): x \u258f"}));
  NodeProfile alpha;
  alpha.id = "a";
  alpha.name = "Alpha";
  alpha.host = "h1";
  NodeProfile beta = alpha;
  beta.id = "b";
  beta.name = "Be\x07ta";
  beta.host = "h2";
  // The mark goes to the node whose id equals the active one; the other row gets two blanks so
  // that the names line up.
  EXPECT_EQ(node_list_rows(std::vector<NodeProfile>{alpha, beta}, std::string("b")),
            (std::vector<std::string>{"  Alpha  h1", "\u25cf Beta  h2"}));
  // The state is padded to 12 columns plus a blank, but a longer one is not cut. The third job has
  // no state and a numeric id, so both parts stay blank and 13 blanks remain.
  auto jobs = json::parse_value(R"([{"state":"running","id":"j1"},{"state":"waiting-for-node","id":"j2"},{"id":3}])");
  ASSERT_TRUE(jobs);
  EXPECT_EQ(node_job_rows(*jobs->as_array()),
            (std::vector<std::string>{"running      j1", "waiting-for-node j2", "             "}));
}

TEST(Rows, FolderListing) {
  test_support::TempDir dir;
  // The files are empty, so the name decides. The extension is matched without case; ".toml" is a
  // name without an extension, and "archive." has only a dot.
  for (const char* name : {"Run.TOML", "case.zip", "a.json", ".toml", "notes.txt", "archive.", "plain"})
    dir.write(name, "");
  std::filesystem::create_directories(dir / "runs.d");
  std::filesystem::create_directories(dir / ".hidden");
  std::vector<std::string> names;
  for (const auto& path : openable_folder_entries(dir.path())) names.push_back(path.filename().string());
  // Sorted here because the listing order is not what is tested; byte order puts "." before
  // capitals and capitals before small letters.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Run.TOML", "a.json", "case.zip", "runs.d"}));

  // The first entry is the parent of the folder shown, which makes its row read ".." instead of
  // its real name.
  const std::vector<std::filesystem::path> entries{dir.path().parent_path(), dir / "runs.d", dir / "a.json"};
  const auto rows = folder_browser_rows(entries, dir.path(), 2);
  EXPECT_EQ(line_text(rows[0].lines[0]), "+ ..");
  EXPECT_EQ(line_text(rows[1].lines[0]), "+ runs.d");
  EXPECT_EQ(line_text(rows[2].lines[0]), "  a.json");
  EXPECT_EQ(rows[2].target, (RowTarget{RowKind::PathRow, 4}));
  EXPECT_EQ(folder_entry_labels({dir / "runs.d", dir / "a.json"}),
            (std::vector<std::string>{"[folder] runs.d", "a.json"}));
}

TEST(Rows, TextsGroupsAndHints) {
  // Line breaks are removed, not turned into blanks, so the text stays on one line.
  const auto rows = text_rows({"a\r\nb\nc"}, 3);
  EXPECT_EQ(line_text(rows[0].lines[0]), "abc");
  EXPECT_EQ(rows[0].target, (RowTarget{RowKind::TextRow, 3}));
  // The first string is the group's heading in the default style; the lines under it do not share
  // one colour, as the second and fourth show.
  const auto groups = line_group_rows({{"General", "slp", "wind", "rain"}}, 0);
  ASSERT_EQ(groups[0].lines.size(), 4u);
  EXPECT_EQ(groups[0].lines[0].spans[0].style, term::Style{});
  EXPECT_EQ(groups[0].lines[1].spans[0].style, term::fg(palette::kMuted));
  EXPECT_EQ(groups[0].lines[3].spans[0].style, term::fg(palette::kAmber));
  EXPECT_EQ(titled_list_items({{"T", "D"}}, false)[0].lines.size(), 1u);
  EXPECT_EQ(titled_list_items({{"T", "D"}}, true)[0].lines.size(), 2u);
  const std::vector<std::pair<std::string, std::uint8_t>> labels{{"F5  Check configuration and resources", 0},
                                                                 {"F10 Check installation", 4}};
  EXPECT_EQ(line_text(key_hint_labels(labels, false)[0]), "F5  Check configuration and resources");
  EXPECT_EQ(line_text(key_hint_labels(labels, true)[1]), "F10 Check local installation");
  const std::vector<ResearchEntry> path{{0, 2}};
  // Puts both numbers into the text, so a swapped level and index would show.
  const std::function<std::string(std::uint8_t, std::size_t)> label = [](std::uint8_t level, std::size_t index) {
    return "L" + std::to_string(level) + "#" + std::to_string(index);
  };
  const auto research = research_rows({{0, 5}, {3, 1}}, {}, 0, label);
  // At the root the target carries the entry's own index, 5; below it, as in the next check, the
  // target carries the row number, 7, and not the entry's index, 1.
  EXPECT_EQ(research[0].target, (RowTarget{RowKind::ResearchFamily, 5}));
  const auto nested = research_rows({{3, 1}}, path, 7, label);
  EXPECT_EQ(line_text(nested[0].lines[0]), "Recommended shortcut: L3#1");
  EXPECT_EQ(nested[0].target, (RowTarget{RowKind::ResearchRow, 7}));
  // A row wider than its width keeps its start and ends in "…".
  struct Case {
    std::size_t width;
    std::string row;
  };
  // The full row is 26 columns: it fits at 26, while 25 keeps 24 and the mark. Width 0 means no
  // limit here, unlike in clip_with_ellipsis, where it gives an empty string.
  for (const Case& c : {Case{0, "Recommended shortcut: L3#1"}, Case{26, "Recommended shortcut: L3#1"},
                        Case{25, "Recommended shortcut: L3\xE2\x80\xA6"}, Case{1, "\xE2\x80\xA6"}}) {
    EXPECT_EQ(line_text(research_rows({{3, 1}}, path, 7, label, c.width)[0].lines[0]), c.row) << c.width;
  }
}

TEST(TextLayout, ClipWithEllipsisKeepsTheStart) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string clipped;
  };
  const std::vector<Case> cases = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 5, "abcd\xE2\x80\xA6"},
      {"abcdef", 1, "\xE2\x80\xA6"},
      {"abcdef", 0, ""},
      {"", 3, ""},
      // A wide cluster that does not fit before the mark is left out whole.
      {"ab\u65e5c", 4, "ab\u2026"},
      {"ab\u65e5c", 5, "ab\u65e5c"},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_with_ellipsis(c.text, c.width), c.clipped) << c.text << " " << c.width;
}

TEST(Rows, ConfigTextColoursByFirstVisibleCharacter) {
  const std::vector<std::string> lines{"[domain]", "# note", "  # indented", "key = 1\x1b", "#x"};
  const auto rows = config_text_rows(lines, 0, 10, 1, 0, 80);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].spans[0].content, "    1  ");
  EXPECT_EQ(rows[0].spans[1].style, term::fg(palette::kIntro));
  EXPECT_EQ(rows[1].spans[1].style, term::fg(palette::kMuted));
  // The colour follows the first character shown, here a blank, so an indented comment is plain
  // until scrolling brings its "#" to the edge.
  EXPECT_EQ(rows[2].spans[1].style, term::fg(palette::kPanelText));
  EXPECT_EQ(rows[3].spans[1].content, "key = 1");
  EXPECT_EQ(rows[1].style, term::Style{}.with_bg(palette::kHeaderGround));
  EXPECT_EQ(rows[0].style, term::Style{}.with_bg(palette::kPanelGround));
  const auto scrolled = config_text_rows(lines, 2, 1, 0, 2, 3);
  ASSERT_EQ(scrolled.size(), 1u);
  EXPECT_EQ(scrolled[0].spans[1].content, "# i");
  EXPECT_EQ(scrolled[0].spans[1].style, term::fg(palette::kMuted));
  // A start past the last line gives no rows.
  EXPECT_TRUE(config_text_rows(lines, 9, 3, 0, 0, 80).empty());
}

// The visible part is the editor's own slice: a tab shows as four blanks and
// a wide character cut by the left edge leaves blanks; the editor's lines
// give the same rows as the text's.
TEST(ConfigTextRows, VisiblePartIsTheEditorsSlice) {
  struct Case {
    const char* name;
    std::string line;
    std::size_t offset, width;
    std::string shown;
    term::Color colour;
  };
  // In the second case the wide character fills columns 0 and 1, so offset 1 leaves one blank;
  // that blank comes first, and "[x]" is not coloured as a table header.
  const std::vector<Case> cases = {
      {"tab", "a\tb = 1", 0, 80, "a    b = 1", palette::kPanelText},
      {"wide character cut at the left edge", "\xE6\x97\xA5[x]", 1, 10, " [x]", palette::kPanelText},
      {"wide character whole", "\xE6\x97\xA5[x]", 0, 10, "\xE6\x97\xA5[x]", palette::kPanelText},
      {"table header after the offset", "  [domain]", 2, 10, "[domain]", palette::kIntro},
  };
  for (const Case& c : cases) {
    const auto rows = config_text_rows(std::vector<std::string>{c.line}, 0, 1, 5, c.offset, c.width);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].spans[1].content, c.shown) << c.name;
    EXPECT_EQ(rows[0].spans[1].style, term::fg(c.colour)) << c.name;
    // The span does not own its lines, so the decoded text needs a named vector that outlives the
    // call.
    const std::vector<std::u32string> editor_lines{base::utf8::decode(c.line)};
    const auto same = config_text_rows(std::span<const std::u32string>(editor_lines), 0, 1, 5, c.offset, c.width);
    ASSERT_EQ(same.size(), 1u) << c.name;
    EXPECT_EQ(same[0].spans[1].content, c.shown) << c.name;
  }
}

}  // namespace
}  // namespace tessor_tui::main
