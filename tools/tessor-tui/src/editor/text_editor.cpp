/*
 * Keeps a text as lines of decoded characters with a cursor, a scroll position and undo and redo
 * stacks of whole-text snapshots. Text enters as UTF-8 through editor_from_text and leaves through
 * editor_get_text, which returns saved_text untouched while modified is false. An edit pushes its
 * undo snapshot first, then changes the lines and sets modified, because the snapshot is built
 * from the current lines and that flag. Cursor steps and deletions go by grapheme cluster, and
 * editor_clamp_cursor keeps the cursor inside the text and out of the middle of a cluster. The
 * display helpers turn character indexes into screen columns and back with one shared width rule.
 */
#include "tessor_tui/editor/text_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::editor {

namespace uc = tessor_tui::term::unicode;

namespace {

// One line of UTF-8 as characters (an ASCII line is widened directly).
std::u32string decode_line(std::string_view bytes) {
  // In an ASCII line each byte is one character, so widening the bytes gives the same result as
  // decoding them.
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return base::utf8::decode(bytes);
  std::u32string out(bytes.size(), U'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

// The text cut at every "\n", each piece without the "\r"s at its end.
std::vector<std::u32string> split_lines(std::string_view text) {
  // The result has at least one line: "" gives one empty line, and "a\n" gives "a" and an empty
  // line. Code that subtracts 1 from the line count relies on this.
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    // The trim stops at `start`, so a piece made only of "\r" becomes empty and does not reach
    // back into the line before.
    std::size_t trimmed = end;
    while (trimmed > start && text[trimmed - 1] == '\r') --trimmed;
    lines.push_back(decode_line(text.substr(start, trimmed - start)));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Appends the UTF-8 form of the characters to `out`, which has room for them.
char* encode_into(char* out, std::u32string_view cps) {
  for (char32_t cp : cps) {
    // These limits must match the size count in editor_get_text, which allocates exactly this many
    // bytes. For example U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, the two bytes C3 A9.
    if (cp < 0x80) {
      *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out++ = static_cast<char>(0xC0 | (cp >> 6));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (cp >> 12));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (cp >> 18));
      *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Columns of the characters [start, end) of a cluster: tabs show as four spaces.
std::size_t span_width(std::u32string_view line, std::size_t start, std::size_t end) {
  const std::u32string_view c = line.substr(start, end - start);
  // The four columns for a tab match the four spaces that line_clusters and editor_visible_slice
  // put in its place. Change all of them together, or the cursor and the drawn text drift apart.
  return uc::cluster_width(c) + 4 * static_cast<std::size_t>(std::count(c.begin(), c.end(), U'\t'));
}

// Calls f(start, end, width) for each cluster of the line until f returns false.
template <class F>
void each_cluster(std::u32string_view line, F&& f) {
  // The walk starts at the beginning of the line on each call, because where a cluster ends
  // depends on the characters before it. The loop ends only if grapheme_end returns an index
  // beyond `start`.
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = uc::grapheme_end(line, start);
    if (!f(start, end, span_width(line, start, end))) return;
    start = end;
  }
}

// The largest cluster start before `index`, else 0.
std::size_t editor_previous_boundary(std::u32string_view line, std::size_t index) {
  // If an "e" and a combining accent form the cluster [0, 2), index 2 gives 0, so a Backspace
  // there removes both characters.
  std::size_t best = 0;
  each_cluster(line, [&](std::size_t start, std::size_t, std::size_t) {
    if (start >= index) return false;
    best = start;
    return true;
  });
  return best;
}

// The end of the first cluster ending after `index`, else the line's length.
std::size_t editor_next_boundary(std::u32string_view line, std::size_t index) {
  // In that same cluster index 0 gives 2, and an index at the end of the line gives the line's
  // length.
  std::size_t found = line.size();
  each_cluster(line, [&](std::size_t, std::size_t end, std::size_t) {
    if (end > index) {
      found = end;
      return false;
    }
    return true;
  });
  return found;
}

Snapshot snapshot(const TextEditor& ed) {
  return Snapshot{editor_get_text(ed), ed.cursor_line, ed.cursor_column, ed.top_line, ed.left_column};
}

// Call this before the edit, as the snapshot has to hold the state to go back to. A new edit also
// empties the redo stack, whose states no longer follow from the current text.
void editor_push_undo(TextEditor& ed) {
  Snapshot s = snapshot(ed);
  ed.undo_bytes += s.text.size();
  ed.undo.push_back(std::move(s));
  ed.redo.clear();
  // The oldest snapshots go first when there are too many or their text takes too many bytes. One
  // is kept whatever its size, so the latest edit can still be undone even in a very large text.
  while (ed.undo.size() > 1 && (ed.undo.size() > kUndoSnapshots || ed.undo_bytes > kUndoBytes)) {
    ed.undo_bytes -= ed.undo.front().text.size();
    ed.undo.pop_front();
  }
}

void editor_restore(TextEditor& ed, Snapshot s) {
  // The flag comes from comparing texts, so stepping back to the saved content marks the editor as
  // unmodified again.
  ed.modified = s.text != ed.saved_text;
  ed.lines = split_lines(s.text);
  // split_lines gives at least one line, so the subtraction cannot wrap below zero.
  ed.cursor_line = std::min(s.cursor_line, ed.lines.size() - 1);
  ed.cursor_column = s.cursor_column;
  ed.top_line = s.top_line;
  ed.left_column = s.left_column;
  editor_clamp_cursor(ed);
}

}  // namespace

std::vector<Cluster> line_clusters(std::u32string_view line) {
  std::vector<Cluster> out;
  each_cluster(line, [&](std::size_t start, std::size_t end, std::size_t width) {
    // `start` and `end` index the original line, while `display` can be longer because a tab
    // becomes four spaces.
    Cluster c;
    c.start = start;
    c.end = end;
    c.width = width;
    for (std::size_t i = start; i < end; ++i) {
      if (line[i] == U'\t') {
        c.display += U"    ";
      } else {
        c.display += line[i];
      }
    }
    out.push_back(std::move(c));
    return true;
  });
  return out;
}

std::optional<Key> editor_key(const term::Key& key) {
  // None means that the editor gets no key at all: a release would repeat its press, and a key
  // held with Control would be typed as a plain letter.
  if (key.kind == term::KeyKind::Release || (key.modifiers & term::key_mod::kControl) != 0) return std::nullopt;
  switch (key.code) {
    case term::KeyCode::Char:
      return Key{KeyCode::Char, key.ch};
    case term::KeyCode::Enter:
      return Key{KeyCode::Enter};
    case term::KeyCode::Tab:
      return Key{KeyCode::Tab};
    case term::KeyCode::Backspace:
      return Key{KeyCode::Backspace};
    case term::KeyCode::Delete:
      return Key{KeyCode::Delete};
    case term::KeyCode::Up:
      return Key{KeyCode::Up};
    case term::KeyCode::Down:
      return Key{KeyCode::Down};
    case term::KeyCode::Left:
      return Key{KeyCode::Left};
    case term::KeyCode::Right:
      return Key{KeyCode::Right};
    case term::KeyCode::Home:
      return Key{KeyCode::Home};
    case term::KeyCode::End:
      return Key{KeyCode::End};
    case term::KeyCode::PageUp:
      return Key{KeyCode::PageUp};
    case term::KeyCode::PageDown:
      return Key{KeyCode::PageDown};
    default:
      return Key{KeyCode::Other};
  }
}

TextEditor editor_from_text(std::filesystem::path path, std::string text) {
  TextEditor ed;
  ed.path = std::move(path);
  // A single "\r\n" anywhere selects that ending for the whole text. It only takes effect once the
  // text is modified, since unmodified text is returned as it was read.
  ed.line_separator = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  ed.lines = split_lines(text);
  // Moved last, because the two statements above still read `text`.
  ed.saved_text = std::move(text);
  return ed;
}

std::expected<TextEditor, base::fs::SysError> editor_open(const std::filesystem::path& path) {
  std::error_code ec;
  // Links are resolved here because a save renames a new file over ed.path. With a link's own
  // path, that would replace the link and leave its target unchanged.
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(base::fs::SysError{ec.value(), base::fs::os_error_text(ec.value())});
  auto text = base::fs::read_bounded_text(canonical, kMaxDraftBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  // The lines hold decoded characters and a save encodes them again, so bytes that are not UTF-8
  // have no place in this model and the file is refused.
  if (const auto bad = base::utf8::first_error(*text)) {
    return std::unexpected(
        base::fs::SysError{EILSEQ, fmt::format("{} is not UTF-8 text: {}", base::fs::display_path(canonical), *bad)});
  }
  return editor_from_text(std::move(canonical), std::move(*text));
}

std::string editor_get_text(const TextEditor& ed) {
  // This keeps the original bytes, including mixed line endings that the split lines no longer
  // record.
  if (!ed.modified) return ed.saved_text;
  std::size_t size = 0;
  for (const auto& line : ed.lines) {
    size += ed.line_separator.size();
    // A character costs one byte plus one for each limit it reaches: U+20AC passes 0x80 and 0x800
    // and counts 3.
    for (char32_t cp : line) size += 1 + (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000);
  }
  // The loop counted a separator for each line, but separators stand only between lines, so one is
  // taken off. This needs at least one line, or the size would wrap.
  std::string out(size - ed.line_separator.size(), '\0');
  char* p = out.data();
  for (std::size_t i = 0; i < ed.lines.size(); ++i) {
    if (i > 0) p = std::copy(ed.line_separator.begin(), ed.line_separator.end(), p);
    p = encode_into(p, ed.lines[i]);
  }
  return out;
}

void editor_set_text(TextEditor& ed, std::string_view text) {
  // Setting the same text again adds no undo step and leaves the cursor where it is.
  if (text == editor_get_text(ed)) return;
  editor_push_undo(ed);
  ed.lines = split_lines(text);
  ed.cursor_line = 0;
  ed.cursor_column = 0;
  ed.top_line = 0;
  ed.left_column = 0;
  ed.modified = true;
}

bool editor_revert(TextEditor& ed) {
  if (!ed.modified) return false;
  const std::string saved = ed.saved_text;
  // The revert goes through the normal edit path, so an undo brings the discarded draft back.
  editor_set_text(ed, saved);
  // editor_set_text either set the flag to true or returned early because the text already
  // matched. In both cases the content now equals saved_text.
  ed.modified = false;
  return true;
}

bool editor_undo(TextEditor& ed) {
  if (ed.undo.empty()) return false;
  Snapshot s = std::move(ed.undo.back());
  ed.undo.pop_back();
  // undo_bytes covers the undo stack only, so a snapshot that leaves the stack must take its bytes
  // with it.
  ed.undo_bytes -= s.text.size();
  // The present state is stored before it is overwritten, so that editor_redo can return to it.
  ed.redo.push_back(snapshot(ed));
  editor_restore(ed, std::move(s));
  return true;
}

bool editor_redo(TextEditor& ed) {
  if (ed.redo.empty()) return false;
  Snapshot s = std::move(ed.redo.back());
  ed.redo.pop_back();
  // This does not use editor_push_undo, which would clear the redo snapshots that are still
  // waiting. The byte count is therefore updated by hand.
  Snapshot current = snapshot(ed);
  ed.undo_bytes += current.text.size();
  ed.undo.push_back(std::move(current));
  editor_restore(ed, std::move(s));
  return true;
}

void editor_clamp_cursor(TextEditor& ed) {
  // An empty line is added when there are none, so that `size() - 1` and the index below are
  // valid.
  if (ed.lines.empty()) ed.lines.emplace_back();
  ed.cursor_line = std::min(ed.cursor_line, ed.lines.size() - 1);
  const std::u32string& line = ed.lines[ed.cursor_line];
  ed.cursor_column = std::min(ed.cursor_column, line.size());
  const std::size_t col = ed.cursor_column;
  // Both ends of a line are cluster boundaries, so the walk is not needed there.
  if (col == 0 || col == line.size()) return;
  each_cluster(line, [&](std::size_t start, std::size_t end, std::size_t) {
    // The first cluster that ends after `col` either starts at it or contains it. With the cluster
    // [2, 5) and column 4, the cursor moves back to 2.
    if (end <= col) return true;
    if (start < col) ed.cursor_column = start;
    return false;
  });
}

void editor_insert_text(TextEditor& ed, std::u32string_view text) {
  std::u32string t;
  t.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Pasted "\r\n" becomes "\n". A "\r" standing alone stays for now and is dropped with the
    // other control characters below.
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
    t += text[i];
  }
  // Text made only of dropped control characters returns before an undo step is pushed for a
  // change that would not be visible.
  const bool insertable =
      std::any_of(t.begin(), t.end(), [](char32_t c) { return c == U'\t' || c == U'\n' || !uc::is_control(c); });
  if (!insertable) return;
  editor_push_undo(ed);
  editor_clamp_cursor(ed);
  // Taken after the clamp, which may add the first line or move cursor_line.
  std::u32string& line = ed.lines[ed.cursor_line];
  if (t.find(U'\n') == std::u32string::npos) {
    // Within the line: insert in place.
    std::u32string kept;
    kept.reserve(t.size());
    for (char32_t c : t) {
      if (c == U'\t' || !uc::is_control(c)) kept += c;
    }
    line.insert(ed.cursor_column, kept);
    ed.cursor_column += kept.size();
    ed.modified = true;
    // The inserted characters can merge with the text after them into one cluster, which would
    // leave the cursor inside it.
    editor_clamp_cursor(ed);
    return;
  }
  // For "abcd" with the cursor at 2, inserting "x\ny" finishes the line "abx" and leaves "y"
  // before the tail "cd". The cursor ends one line further down at column 1.
  const std::u32string tail = line.substr(ed.cursor_column);
  std::u32string current = line.substr(0, ed.cursor_column);
  std::vector<std::u32string> finished;
  for (char32_t c : t) {
    if (c == U'\n') {
      finished.push_back(std::move(current));
      current.clear();
    } else if (c == U'\t' || !uc::is_control(c)) {
      current += c;
    }
  }
  // Measured before the tail is added, so the cursor stands right after the inserted text.
  ed.cursor_column = current.size();
  current += tail;
  // The last piece takes the old line's slot, and the finished lines then go in before it. This
  // assignment must come first, as the insertion below can invalidate the reference `line`.
  line = std::move(current);
  const auto at = ed.lines.begin() + static_cast<std::ptrdiff_t>(ed.cursor_line);
  ed.lines.insert(at, std::make_move_iterator(finished.begin()), std::make_move_iterator(finished.end()));
  ed.cursor_line += finished.size();
  ed.modified = true;
  editor_clamp_cursor(ed);
}

void editor_insert_text(TextEditor& ed, std::string_view utf8) { editor_insert_text(ed, base::utf8::decode(utf8)); }

void editor_handle_key(TextEditor& ed, Key key) {
  // The clamp makes `row` and `col` valid indexes for all cases below, and ensures a line exists
  // before `last` is computed.
  editor_clamp_cursor(ed);
  const std::size_t last = ed.lines.size() - 1;
  std::size_t& row = ed.cursor_line;
  std::size_t& col = ed.cursor_column;
  switch (key.code) {
    case KeyCode::Backspace:
      if (col > 0) {
        const std::size_t p = editor_previous_boundary(ed.lines[row], col);
        editor_push_undo(ed);
        ed.lines[row].erase(p, col - p);
        col = p;
        ed.modified = true;
      } else if (row > 0) {
        editor_push_undo(ed);
        // The old length of the upper line is where the two lines meet. It has to be read before
        // the append.
        const std::size_t join = ed.lines[row - 1].size();
        ed.lines[row - 1] += ed.lines[row];
        ed.lines.erase(ed.lines.begin() + static_cast<std::ptrdiff_t>(row));
        --row;
        col = join;
        ed.modified = true;
      }
      break;
    case KeyCode::Enter: {
      editor_push_undo(ed);
      // The rest of the line is copied out before the erase cuts it off. At the end of a line it
      // is empty and a blank line is added.
      std::u32string rest = ed.lines[row].substr(col);
      ed.lines[row].erase(col);
      ed.lines.insert(ed.lines.begin() + static_cast<std::ptrdiff_t>(row) + 1, std::move(rest));
      ++row;
      col = 0;
      ed.modified = true;
      break;
    }
    case KeyCode::Left:
      if (col > 0) {
        col = editor_previous_boundary(ed.lines[row], col);
      } else if (row > 0) {
        --row;
        col = ed.lines[row].size();
      }
      break;
    case KeyCode::Right:
      if (col < ed.lines[row].size()) {
        col = editor_next_boundary(ed.lines[row], col);
      } else if (row < last) {
        ++row;
        col = 0;
      }
      break;
    case KeyCode::Up:
      // `col` stays as it is and the final clamp shortens it to fit. No wanted column is
      // remembered, so passing through a short line lowers it for good.
      if (row > 0) --row;
      break;
    case KeyCode::Down:
      if (row < last) ++row;
      break;
    case KeyCode::Home:
      col = 0;
      break;
    case KeyCode::End:
      col = ed.lines[row].size();
      break;
    case KeyCode::PageUp:
      // The comparison keeps the unsigned subtraction from wrapping near the top of the text.
      row = row > kPageLines ? row - kPageLines : 0;
      break;
    case KeyCode::PageDown:
      row = std::min(row + kPageLines, last);
      break;
    case KeyCode::Tab:
      // The Tab key gives four spaces, while tab characters that are already in the text or pasted
      // stay tabs.
      editor_insert_text(ed, std::u32string_view(U"    "));
      break;
    case KeyCode::Delete:
      if (col < ed.lines[row].size()) {
        const std::size_t p = editor_next_boundary(ed.lines[row], col);
        editor_push_undo(ed);
        ed.lines[row].erase(col, p - col);
        ed.modified = true;
      } else if (row < last) {
        editor_push_undo(ed);
        // At the end of a line Delete joins the next line to this one, and the cursor does not
        // move.
        ed.lines[row] += ed.lines[row + 1];
        ed.lines.erase(ed.lines.begin() + static_cast<std::ptrdiff_t>(row) + 1);
        ed.modified = true;
      }
      break;
    case KeyCode::Char: {
      const char32_t c[1] = {key.ch};
      editor_insert_text(ed, std::u32string_view(c, 1));
      break;
    }
    case KeyCode::Other:
      break;
  }
  // Besides limiting the column after vertical moves, this handles joined or shortened lines where
  // characters on both sides of the cursor now form one cluster.
  editor_clamp_cursor(ed);
}

void editor_scroll_to_cursor(TextEditor& ed, std::size_t width, std::size_t height) {
  editor_clamp_cursor(ed);
  if (ed.cursor_line < ed.top_line) {
    ed.top_line = ed.cursor_line;
  } else if (ed.cursor_line >= ed.top_line + height) {
    ed.top_line = height == 0 ? ed.cursor_line : ed.cursor_line - (height - 1);
  }
  const std::u32string& line = ed.lines[ed.cursor_line];
  const std::size_t x = editor_display_column(line, ed.cursor_column);
  // At the end of a line the cursor still takes one column. Elsewhere the whole cluster under it
  // has to fit, which can be wider.
  std::size_t w = 1;
  if (ed.cursor_column < line.size()) {
    w = std::max<std::size_t>(1, span_width(line, ed.cursor_column, uc::grapheme_end(line, ed.cursor_column)));
  }
  if (x < ed.left_column) {
    ed.left_column = x;
  } else if (ed.left_column + width < x + w) {
    // With width 80 and a one-column cluster at column 100, the left edge becomes 21, so the
    // cursor sits in the last visible column.
    ed.left_column = x + w > width ? x + w - width : 0;
  }
}

std::size_t editor_display_column(std::u32string_view line, std::size_t index) {
  std::size_t column = 0;
  each_cluster(line, [&](std::size_t, std::size_t end, std::size_t width) {
    // A cluster counts only if it ends at or before `index`, so an index inside a cluster gives
    // that cluster's first column.
    if (end > index) return false;
    column += width;
    return true;
  });
  return column;
}

std::size_t editor_column_at(std::u32string_view line, std::size_t column) {
  std::size_t total = 0;
  std::size_t found = line.size();
  each_cluster(line, [&](std::size_t start, std::size_t, std::size_t width) {
    // For "a\tb" the running totals are 1, 5 and 6. Column 3 falls in the tab and gives index 1,
    // column 5 gives index 2, and a column past the end gives the line's length.
    total += width;
    if (total > column) {
      found = start;
      return false;
    }
    return true;
  });
  return found;
}

std::u32string editor_visible_slice(std::u32string_view line, std::size_t first, std::size_t width) {
  std::u32string out;
  const std::size_t stop = first + width;
  std::size_t x = 0;
  each_cluster(line, [&](std::size_t start, std::size_t end, std::size_t w) {
    if (x >= stop) return false;
    const std::size_t right = x + w;
    // Only clusters that fit whole are copied. One that crosses the right edge is left out, so the
    // result can be narrower than `width`.
    if (x >= first && right <= stop) {
      for (std::size_t i = start; i < end; ++i) {
        if (line[i] == U'\t') {
          out += U"    ";
        } else {
          out += line[i];
        }
      }
    } else if (x < first && right > first) {
      // A cluster cut by the left edge leaves blanks for its visible part, which keeps the text
      // after it in its columns. A tab over columns 0 to 3 with `first` 1 leaves three blanks, or
      // two if `width` is 2.
      out.append(std::min(right - first, width), U' ');
    }
    x = right;
    return true;
  });
  return out;
}

}  // namespace tessor_tui::editor
