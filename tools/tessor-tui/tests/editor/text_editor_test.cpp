// The text editor: line breaks, keys, paste, undo and redo with their bound,
// cursor movement, scrolling and the visible part of a line.
#include <gtest/gtest.h>

#include <string>

#include "base/text/utf8.hpp"
#include "tessor_tui/editor/text_editor.hpp"
#include "test_support/files.hpp"

namespace ed = tessor_tui::editor;

namespace {

ed::Key key(ed::KeyCode code) { return ed::Key{code, 0}; }
ed::Key ch(char32_t c) { return ed::Key{ed::KeyCode::Char, c}; }

// Sends one key event per character, so each character becomes an undo step of its own;
// editor_insert_text makes one step of a whole paste.
void type(ed::TextEditor& e, std::u32string_view text) {
  for (char32_t c : text) ed::editor_handle_key(e, ch(c));
}

TEST(TextEditor, LineBreaksOfTheFileAreKeptOrUsed) {
  // Untouched: byte for byte, a missing final line break included.
  const std::string mixed = "a = 1\r\nb = 2\nc = 3";
  // The text holds one "\r\n", one bare "\n" and no final break, so joining the lines with any
  // single separator could not give it back.
  ed::TextEditor e = ed::editor_from_text("x.toml", mixed);
  EXPECT_EQ(e.lines.size(), 3u);
  EXPECT_EQ(e.line_separator, "\r\n");
  EXPECT_EQ(ed::editor_get_text(e), mixed);
  // Edited: every line joined with "\r\n", the bare "\n" too.
  ed::editor_handle_key(e, key(ed::KeyCode::End));
  type(e, U"0");
  EXPECT_EQ(ed::editor_get_text(e), "a = 10\r\nb = 2\r\nc = 3");

  ed::TextEditor lf = ed::editor_from_text("x.toml", "a\nb\n");
  // The final line break leaves an empty third line; joining "a", "b" and "" is what puts that
  // break back after an edit.
  EXPECT_EQ(lf.lines.size(), 3u);
  EXPECT_EQ(lf.line_separator, "\n");
  ed::editor_handle_key(lf, ch(U'x'));
  EXPECT_EQ(ed::editor_get_text(lf), "xa\nb\n");

  // Every "\r" at a line's end goes; one inside a line stays.
  ed::TextEditor cr = ed::editor_from_text("x.toml", "a\r\r\nb\rc");
  // Both "\r" of "a\r\r\n" are gone, while the one in "b\rc" is an ordinary character of its line.
  EXPECT_EQ(cr.lines[0], U"a");
  EXPECT_EQ(cr.lines[1], U"b\rc");
}

TEST(TextEditor, EmptyFileAndEdgesOfTheText) {
  ed::TextEditor e = ed::editor_from_text("x.toml", "");
  // Even an empty text has one line, so the cursor has a line to stand on. ASSERT, because the
  // checks below need it.
  ASSERT_EQ(e.lines.size(), 1u);
  // With nothing before or after the cursor, neither key may push a snapshot; an undo step that
  // changes nothing would result.
  ed::editor_handle_key(e, key(ed::KeyCode::Backspace));
  ed::editor_handle_key(e, key(ed::KeyCode::Delete));
  EXPECT_TRUE(e.undo.empty());
  EXPECT_FALSE(e.modified);
  EXPECT_EQ(ed::editor_get_text(e), "");
}

TEST(TextEditor, TypingAndPasting) {
  ed::TextEditor e = ed::editor_from_text("x.toml", "");
  // U+0007 is a control character: it is not inserted and leaves no undo step.
  ed::editor_handle_key(e, ch(U'\u0007'));
  EXPECT_TRUE(e.undo.empty());
  EXPECT_FALSE(e.modified);

  ed::editor_insert_text(e, std::string_view("a\r\nb"));
  EXPECT_EQ(e.lines, (std::vector<std::u32string>{U"a", U"b"}));
  EXPECT_EQ(e.undo.size(), 1u);
  EXPECT_EQ(e.cursor_line, 1u);
  EXPECT_EQ(e.cursor_column, 1u);

  // A lone "\r" is dropped from pasted text. Nothing is left to insert here, so the step count
  // stays at 1.
  ed::editor_insert_text(e, std::string_view("\r"));
  EXPECT_EQ(e.undo.size(), 1u);
  ed::editor_insert_text(e, std::string_view("x\ry\tz"));
  EXPECT_EQ(e.lines[1], U"bxy\tz");
  // The Tab key inserts four spaces, unlike a pasted tab, which stays a tab character.
  ed::editor_handle_key(e, key(ed::KeyCode::Tab));
  EXPECT_EQ(e.lines[1], U"bxy\tz    ");
  EXPECT_EQ(e.undo.size(), 3u);

  ed::editor_handle_key(e, key(ed::KeyCode::Home));
  // At column 0 Backspace joins the line to the one above, and the cursor stands at the joint:
  // column 1, the length of "a".
  ed::editor_handle_key(e, key(ed::KeyCode::Backspace));
  EXPECT_EQ(e.lines, (std::vector<std::u32string>{U"abxy\tz    "}));
  EXPECT_EQ(e.cursor_column, 1u);
  ed::editor_handle_key(e, key(ed::KeyCode::Enter));
  EXPECT_EQ(e.lines, (std::vector<std::u32string>{U"a", U"bxy\tz    "}));
  ed::editor_handle_key(e, key(ed::KeyCode::Up));
  ed::editor_handle_key(e, key(ed::KeyCode::End));
  // At a line's end Delete pulls the next line up, the mirror of Backspace at a line's start.
  ed::editor_handle_key(e, key(ed::KeyCode::Delete));
  EXPECT_EQ(e.lines, (std::vector<std::u32string>{U"abxy\tz    "}));
  for (ed::KeyCode other : {ed::KeyCode::Other}) ed::editor_handle_key(e, key(other));
  // Three steps from above plus Backspace, Enter and Delete make 6; Home, Up, End and Other add
  // none.
  EXPECT_EQ(e.undo.size(), 6u);
}

TEST(TextEditor, CursorMovesTable) {
  struct Case {
    const char* name;
    // The start position is written straight into the editor's fields, so a row may begin past the
    // line's end or inside a cluster.
    std::size_t line;
    std::size_t column;
    ed::KeyCode code;
    std::size_t to_line;
    std::size_t to_column;
  };
  // Lines: 0 "0123456789012345678901234567890123456789" (40), 1 "short" (5),
  // 2 "" , 3 "e\u0301x" (3 characters, 2 clusters), 4..39 "l".
  const Case cases[] = {
      {"down onto a shorter line", 0, 30, ed::KeyCode::Down, 1, 5},
      {"down keeps the clamped column", 1, 5, ed::KeyCode::Down, 2, 0},
      {"right at a line end", 1, 5, ed::KeyCode::Right, 2, 0},
      {"left at a line start", 1, 0, ed::KeyCode::Left, 0, 40},
      {"left at the very start", 0, 0, ed::KeyCode::Left, 0, 0},
      {"right over a combining cluster", 3, 0, ed::KeyCode::Right, 3, 2},
      {"left over a combining cluster", 3, 2, ed::KeyCode::Left, 3, 0},
      {"inside a cluster is moved to its start", 3, 1, ed::KeyCode::Other, 3, 0},
      {"column past the end is clamped", 1, 99, ed::KeyCode::Other, 1, 5},
      {"page down", 2, 0, ed::KeyCode::PageDown, 18, 0},
      {"page down stops at the last line", 30, 0, ed::KeyCode::PageDown, 39, 0},
      {"page up stops at the first line", 3, 2, ed::KeyCode::PageUp, 0, 2},
      {"up at the first line", 0, 7, ed::KeyCode::Up, 0, 7},
      {"down at the last line", 39, 1, ed::KeyCode::Down, 39, 1},
      {"right at the very end", 39, 1, ed::KeyCode::Right, 39, 1},
      {"home", 0, 7, ed::KeyCode::Home, 0, 0},
      {"end", 0, 7, ed::KeyCode::End, 0, 40},
  };
  std::string text = "0123456789012345678901234567890123456789\nshort\n\ne\u0301x";
  for (int i = 4; i < 40; ++i) text += "\nl";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ed::TextEditor e = ed::editor_from_text("x.toml", text);
    ASSERT_EQ(e.lines.size(), 40u);
    e.cursor_line = c.line;
    e.cursor_column = c.column;
    ed::editor_handle_key(e, key(c.code));
    EXPECT_EQ(e.cursor_line, c.to_line);
    EXPECT_EQ(e.cursor_column, c.to_column);
    EXPECT_FALSE(e.modified);
  }
  // Up from column 30 onto a line of 10 characters, then down again.
  ed::TextEditor e = ed::editor_from_text("x.toml", "0123456789\n0123456789012345678901234567890123\nabc");
  e.cursor_line = 1;
  e.cursor_column = 30;
  ed::editor_handle_key(e, key(ed::KeyCode::Up));
  EXPECT_EQ(e.cursor_column, 10u);
  ed::editor_handle_key(e, key(ed::KeyCode::Down));
  // The clamped column is the one kept: no earlier, wider column is remembered, so the cursor
  // stays at 10 although this line has 34 characters.
  EXPECT_EQ(e.cursor_column, 10u);
}

TEST(TextEditor, BackspaceAndDeleteTakeWholeClusters) {
  // Columns count code points, not clusters: "a" is 0, "e" with its accent 1 and 2, "b" 3, and the
  // joined emoji takes 4 to 6.
  ed::TextEditor e = ed::editor_from_text("x.toml", "ae\u0301b\U0001F468\u200D\U0001F469c");
  e.cursor_column = 3;  // after é
  ed::editor_handle_key(e, key(ed::KeyCode::Backspace));
  EXPECT_EQ(e.lines[0], U"ab\U0001F468\u200D\U0001F469c");
  // Backspace removed both code points of the accented letter, so the column falls by two, from 3
  // to 1.
  EXPECT_EQ(e.cursor_column, 1u);
  ed::editor_handle_key(e, key(ed::KeyCode::Right));
  // The cursor is at column 2, behind "b". Delete takes the emoji, the joiner and the second emoji
  // at once; taking one code point would leave a broken sequence.
  ed::editor_handle_key(e, key(ed::KeyCode::Delete));
  EXPECT_EQ(e.lines[0], U"abc");
}

TEST(TextEditor, UndoRedoAndSetText) {
  ed::TextEditor e = ed::editor_from_text("x.toml", "a = 1\n");
  const std::string loaded = ed::editor_get_text(e);
  type(e, U"xy");
  EXPECT_TRUE(e.modified);
  EXPECT_TRUE(ed::editor_undo(e));
  EXPECT_EQ(e.lines[0], U"xa = 1");
  EXPECT_EQ(e.redo.size(), 1u);
  EXPECT_TRUE(ed::editor_undo(e));
  // Undoing back to the loaded text clears modified, so the flag does not merely record that a key
  // was once pressed.
  EXPECT_FALSE(e.modified);
  EXPECT_EQ(ed::editor_get_text(e), loaded);
  // With no step left, undo returns false and leaves redo at its two entries.
  EXPECT_FALSE(ed::editor_undo(e));
  EXPECT_EQ(e.redo.size(), 2u);
  EXPECT_TRUE(ed::editor_redo(e));
  EXPECT_TRUE(e.modified);
  EXPECT_EQ(e.lines[0], U"xa = 1");
  // A snapshot carries the cursor too: redoing "x" puts it back behind that letter.
  EXPECT_EQ(e.cursor_column, 1u);
  // An edit after an undo empties redo.
  type(e, U"z");
  // The undone "y" step was still in redo; it belongs to a text that "z" has replaced, so it must
  // go.
  EXPECT_TRUE(e.redo.empty());
  EXPECT_FALSE(ed::editor_redo(e));

  // set_text with the current text: no step, cursor kept.
  const std::size_t steps = e.undo.size();
  ed::editor_set_text(e, ed::editor_get_text(e));
  EXPECT_EQ(e.undo.size(), steps);
  EXPECT_EQ(e.cursor_column, 2u);
  // Another text: one step, every position back to 0.
  e.top_line = 3;
  // Both scroll positions are set by hand to non-zero values, so that the reset below can be seen.
  e.left_column = 4;
  ed::editor_set_text(e, "b = 2\nc = 3\n");
  EXPECT_EQ(e.undo.size(), steps + 1);
  EXPECT_EQ(e.lines.size(), 3u);
  // All four are unsigned, so with values this small the sum is 0 only if each of them is 0.
  EXPECT_EQ(e.cursor_line + e.cursor_column + e.top_line + e.left_column, 0u);
  EXPECT_TRUE(ed::editor_undo(e));
  EXPECT_EQ(e.lines[0], U"xza = 1");
  EXPECT_EQ(e.top_line, 3u);

  // Revert is an undoable step that clears modified.
  EXPECT_TRUE(ed::editor_revert(e));
  EXPECT_FALSE(e.modified);
  EXPECT_EQ(ed::editor_get_text(e), loaded);
  // The text already equals the loaded one, so revert returns false and adds no step. The undo
  // that follows therefore brings back the edit and not a copy of the loaded text.
  EXPECT_FALSE(ed::editor_revert(e));
  EXPECT_TRUE(ed::editor_undo(e));
  EXPECT_EQ(e.lines[0], U"xza = 1");
}

TEST(TextEditor, UndoIsBounded) {
  ed::TextEditor e = ed::editor_from_text("x.toml", "");
  // Every key pushes a snapshot, so 300 keys overrun the bound and the 44 oldest are dropped.
  for (int i = 0; i < 300; ++i) ed::editor_handle_key(e, ch(U'a'));
  EXPECT_EQ(e.undo.size(), ed::kUndoSnapshots);
  int undone = 0;
  while (ed::editor_undo(e)) ++undone;
  EXPECT_EQ(undone, 256);
  // Undo ends at the oldest snapshot kept, not at the empty file: 300 - 256 = 44 letters remain.
  EXPECT_EQ(e.lines[0], std::u32string(44, U'a'));

  // By bytes: two snapshots of a 9 MiB text exceed the bound; the newest
  // always stays.
  std::string text;
  while (text.size() < 9 * 1024 * 1024) text += std::string(79, 'x') + "\n";
  ed::TextEditor huge = ed::editor_from_text("x.toml", text);
  ed::editor_handle_key(huge, ch(U'y'));
  // One snapshot of this text is kept however large it is; without that rule, a big file could not
  // be undone at all.
  EXPECT_EQ(huge.undo.size(), 1u);
  ed::editor_handle_key(huge, ch(U'y'));
  EXPECT_EQ(huge.undo.size(), 1u);
  // The snapshot left is the state before the second "y": the loaded text plus one byte for the
  // first.
  EXPECT_EQ(huge.undo_bytes, text.size() + 1);
  EXPECT_TRUE(ed::editor_undo(huge));
  // The 79 "x" of the first line plus the "y" that can no longer be undone.
  EXPECT_EQ(huge.lines[0].size(), 80u);
}

TEST(TextEditor, ScrollTable) {
  struct Case {
    const char* name;
    std::size_t line;
    std::size_t column;
    std::size_t top;
    std::size_t left;
    std::size_t width;
    std::size_t height;
    std::size_t to_top;
    std::size_t to_left;
  };
  // Line 0: 30 ASCII characters; line 1: "中中中中中" (10 columns); lines 2..49 "x".
  const Case cases[] = {
      {"visible stays", 0, 5, 0, 0, 20, 10, 0, 0},
      {"below the window", 20, 0, 0, 0, 20, 10, 11, 0},
      {"above the window", 3, 0, 10, 0, 20, 10, 3, 0},
      {"height 0", 20, 0, 0, 0, 20, 0, 20, 0},
      {"right of the window", 0, 25, 0, 0, 20, 10, 0, 6},
      {"at the line end", 0, 30, 0, 0, 20, 10, 0, 11},
      {"left of the window", 0, 2, 0, 10, 20, 10, 0, 2},
      {"wide character at the edge", 1, 4, 0, 0, 9, 10, 0, 1},
      {"width narrower than a wide character", 1, 2, 0, 0, 1, 10, 0, 5},
  };
  std::string text = std::string(30, 'a') + "\n中中中中中";
  for (int i = 2; i < 50; ++i) text += "\nx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ed::TextEditor e = ed::editor_from_text("x.toml", text);
    e.cursor_line = c.line;
    e.cursor_column = c.column;
    e.top_line = c.top;
    e.left_column = c.left;
    ed::editor_scroll_to_cursor(e, c.width, c.height);
    EXPECT_EQ(e.top_line, c.to_top);
    EXPECT_EQ(e.left_column, c.to_left);
  }
}

TEST(TextEditor, VisibleSliceTable) {
  struct Case {
    std::u32string line;
    // Counted in display columns, not in characters: the second wide character of a line starts at
    // 2.
    std::size_t first;
    std::size_t width;
    std::u32string shown;
  };
  const Case cases[] = {
      {U"abcdef", 2, 3, U"cde"},        {U"中文字", 1, 4, U" 文"},  // cut by the left edge: one space
      {U"中文字", 0, 3, U"中"},                                     // cut by the right edge: left out
      {U"中文字", 1, 1, U" "},          {U"a\tb", 2, 4, U"   b"},   // the tab's last three columns
      {U"e\u0301x", 0, 2, U"e\u0301x"}, {U"\u0301x", 0, 1, U"\u0301x"}, {U"abc", 5, 3, U""}, {U"abc", 0, 0, U""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ed::editor_visible_slice(c.line, c.first, c.width), c.shown)
        << base::utf8::encode(c.line) << " from " << c.first << " width " << c.width;
  }
  // Display column 3 is the second half of the character at 2 and 3, so the answer is that
  // character's index, 1. A column past the end gives the line's length.
  EXPECT_EQ(ed::editor_column_at(U"中文字", 3), 1u);
  EXPECT_EQ(ed::editor_column_at(U"中文字", 9), 3u);
  EXPECT_EQ(ed::editor_display_column(U"中文字", 2), 4u);
}

TEST(TextEditor, TerminalKeysMapOntoEditorKeys) {
  namespace term = tessor_tui::term;
  EXPECT_EQ(ed::editor_key(term::Key::character(U'x'))->ch, U'x');
  // Shift and Alt do not stop a character from being typed, and it arrives as the terminal sent
  // it. With Control it is no editor key at all.
  EXPECT_EQ(ed::editor_key(term::Key::character(U'X', term::key_mod::kShift | term::key_mod::kAlt))->ch, U'X');
  EXPECT_FALSE(ed::editor_key(term::Key::character(U'z', term::key_mod::kControl)).has_value());
  term::Key release = term::Key::of(term::KeyCode::Left);
  // A terminal that reports releases sends two events per keystroke; acting on both would move the
  // cursor twice.
  release.kind = term::KeyKind::Release;
  EXPECT_FALSE(ed::editor_key(release).has_value());
  term::Key repeat = term::Key::of(term::KeyCode::Backspace);
  // A repeat counts as a press, so a held key goes on working.
  repeat.kind = term::KeyKind::Repeat;
  EXPECT_EQ(ed::editor_key(repeat)->code, ed::KeyCode::Backspace);
  EXPECT_EQ(ed::editor_key(term::Key::of(term::KeyCode::PageDown))->code, ed::KeyCode::PageDown);
  for (const term::Key k : {term::Key::of(term::KeyCode::Esc), term::Key::of(term::KeyCode::BackTab),
                            term::Key::of(term::KeyCode::Insert), term::Key::function(5)}) {
    // Keys without a meaning here become Other rather than nothing, so they still reach the
    // handler, which changes no text for them.
    EXPECT_EQ(ed::editor_key(k)->code, ed::KeyCode::Other);
  }
}

TEST(TextEditor, OpenReadsBoundedUtf8Files) {
  test_support::TempDir dir;
  const auto crlf = dir.write("crlf.toml", "a = 1\r\n# note\r\n");
  auto e = ed::editor_open(dir.path() / "." / "crlf.toml");
  ASSERT_TRUE(e.has_value()) << e.error().located();
  // The "." in the middle of the path is gone: the editor keeps the canonical path, whichever way
  // the file was named.
  EXPECT_EQ(e->path, std::filesystem::canonical(crlf));
  EXPECT_EQ(ed::editor_get_text(*e), "a = 1\r\n# note\r\n");
  EXPECT_EQ(e->line_separator, "\r\n");

  auto missing = ed::editor_open(dir.path() / "missing.toml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().located().find("No such file or directory (os error 2)"), std::string::npos);

  // The byte 0xE9 opens a three-byte sequence in UTF-8, but a quote follows instead of a
  // continuation byte.
  dir.write("latin1.toml", "name = \"caf\xe9\"\n");
  auto latin1 = ed::editor_open(dir.path() / "latin1.toml");
  ASSERT_FALSE(latin1.has_value());
  EXPECT_NE(latin1.error().located().find("is not UTF-8 text"), std::string::npos);

  // One byte more than the bound, which the message must name in full.
  dir.write("big.toml", std::string(ed::kMaxDraftBytes + 1, '#'));
  auto big = ed::editor_open(dir.path() / "big.toml");
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().located().find("is larger than 16777216 bytes"), std::string::npos);
}

}  // namespace
