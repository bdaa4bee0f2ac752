// The configuration text editor: the open configuration held as lines of
// Unicode characters with one cursor, vertical and horizontal scrolling, a
// modified flag and bounded undo and redo.
//
// Until the first edit the editor gives back the file's text byte for byte;
// after an edit it joins its lines with the line break the file used ("\r\n"
// when the file held one anywhere, else "\n"). Cursor movement and deletion
// step over whole grapheme clusters, and every width is a terminal display
// width (wide characters 2 columns, combining marks 0, a tab 4).
//
// Used on one thread only (the controller's main loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::editor {

// The largest file editor_open reads.
inline constexpr std::uint64_t kMaxDraftBytes = 16 * 1024 * 1024;
// Undo keeps at most this many snapshots, holding at most this many bytes of
// text together (always at least the newest snapshot).
inline constexpr std::size_t kUndoSnapshots = 256;
inline constexpr std::size_t kUndoBytes = 16'777'216;
// Lines PageUp and PageDown move.
inline constexpr std::size_t kPageLines = 16;

struct Snapshot {
  std::string text;
  std::size_t cursor_line = 0;
  std::size_t cursor_column = 0;
  std::size_t top_line = 0;
  std::size_t left_column = 0;
};

struct TextEditor {
  // Canonical path of the configuration.
  std::filesystem::path path;
  // Never empty: an empty text is one empty line.
  std::vector<std::u32string> lines{std::u32string()};
  // The file's text as read, or as last saved or exported.
  std::string saved_text;
  // Oldest first.
  std::deque<Snapshot> undo;
  std::deque<Snapshot> redo;
  // Bytes of text held by `undo`.
  std::size_t undo_bytes = 0;
  std::string line_separator = "\n";
  std::size_t cursor_line = 0;
  // Character index within the cursor's line, 0 to its length.
  std::size_t cursor_column = 0;
  std::size_t top_line = 0;
  // First visible display column.
  std::size_t left_column = 0;
  bool modified = false;
};

// One extended grapheme cluster of a line.
struct Cluster {
  // Its characters with every tab replaced by four spaces.
  std::u32string display;
  // Character indexes into the line: [start, end).
  std::size_t start = 0;
  std::size_t end = 0;
  // Terminal columns of `display`.
  std::size_t width = 0;
};

std::vector<Cluster> line_clusters(std::u32string_view line);

// The keys the editor handles; the controller maps its key events onto them.
// Releases and keys made with Ctrl never reach the editor.
enum class KeyCode : std::uint8_t {
  Char,
  Backspace,
  Enter,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Tab,
  Delete,
  // Back-tab, Insert, function keys, Escape and the rest: ignored.
  Other,
};

struct Key {
  KeyCode code = KeyCode::Other;
  char32_t ch = 0;  // for KeyCode::Char
};

// The editor's key for a terminal key event: none for releases and for keys
// made with Ctrl (the view's own commands); Shift and Alt do not matter.
// Escape, back-tab, Insert and function keys give KeyCode::Other.
std::optional<Key> editor_key(const term::Key& key);

// Canonicalises the path and reads the file (at most kMaxDraftBytes) as UTF-8
// text. A failure to canonicalise or read, or text that is not UTF-8, is
// returned as the file-system error.
std::expected<TextEditor, base::fs::SysError> editor_open(const std::filesystem::path& path);
// An editor over a text not read from a file (the path as given).
TextEditor editor_from_text(std::filesystem::path path, std::string text);

// The lines joined with the line separator when modified, else saved_text.
std::string editor_get_text(const TextEditor& ed);
// Replaces the text as one undoable step with all positions reset to 0;
// nothing when the text is the current one.
void editor_set_text(TextEditor& ed, std::string_view text);
// Back to saved_text as an undoable step; false (nothing changed) when not modified.
bool editor_revert(TextEditor& ed);
bool editor_undo(TextEditor& ed);
bool editor_redo(TextEditor& ed);
void editor_handle_key(TextEditor& ed, Key key);
// Inserts typed or pasted text at the cursor as one undoable step. "\r\n"
// becomes a line break; tabs and characters other than controls (below 32,
// 127 to 159) are inserted; other controls are dropped. Text with nothing
// to insert changes nothing.
void editor_insert_text(TextEditor& ed, std::u32string_view text);
void editor_insert_text(TextEditor& ed, std::string_view utf8);
// Scrolls so that the cursor shows in a window of that many columns and lines.
void editor_scroll_to_cursor(TextEditor& ed, std::size_t width, std::size_t height);

// The display column where character `index` of the line starts.
std::size_t editor_display_column(std::u32string_view line, std::size_t index);
// The character index shown at display column `column` (the line's length
// past its end).
std::size_t editor_column_at(std::u32string_view line, std::size_t column);
// What the line shows in the window of `width` columns from `first`: whole
// clusters inside it, spaces for the visible part of a cluster cut by the
// left edge; a cluster cut by the right edge is left out.
std::u32string editor_visible_slice(std::u32string_view line, std::size_t first, std::size_t width);

// Limits the cursor to its line and moves it off the inside of a cluster.
void editor_clamp_cursor(TextEditor& ed);

}  // namespace tessor_tui::editor
