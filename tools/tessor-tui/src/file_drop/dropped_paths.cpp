// Dropped and pasted file paths.
#include "tessor_tui/file_drop/dropped_paths.hpp"

#include <algorithm>
#include <system_error>

#include "base/text/utf8.hpp"
#include "tessor_tui/main/lists/checked_list.hpp"
#include "tessor_tui/main/text/text_checks.hpp"

namespace tessor_tui::file_drop {

namespace {

// Covers the codes below space, DEL, and the range 128 to 159.
bool is_control(char32_t cp) noexcept { return cp < 32 || (cp >= 127 && cp <= 159); }

// Control characters other than tab, line feed and carriage return.
bool has_control_besides_line_space(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    // Works on decoded characters, because the controls from 128 to 159 take two bytes in UTF-8
    // and a test byte by byte would confuse them with parts of other characters.
    const auto d = base::utf8::decode_next(text, i);
    if (is_control(d.cp) && d.cp != '\t' && d.cp != '\n' && d.cp != '\r') return true;
    i += d.length;
  }
  return false;
}

// Outside quotes, one of these makes split_dropped_words refuse the whole text.
constexpr std::string_view kShellOperators = "$&();<>`|";
// A backslash is removed only before one of these or before a space character. Before anything
// else it is kept as text, so "C:\data" survives.
constexpr std::string_view kEscapable = "!\"#$&'()*;<>?[]`{|}";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only; all other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The path text of a file URL ("file://" already matched), or none.
std::optional<std::string> file_url_path(std::string_view rest) {
  std::string_view raw;
  if (rest.starts_with("localhost/")) {
    raw = rest.substr(9);  // keeps the "/"
  } else if (rest.starts_with("/")) {
    raw = rest;
  } else {
    return std::nullopt;  // empty, or another host
  }
  // Tested before decoding, so a file name may still contain these characters when they are
  // written as "%23" or "%3F".
  if (raw.find_first_of("#?") != std::string_view::npos) return std::nullopt;
  std::optional<std::string> decoded = decode_percent_escapes(raw);
  // Escapes can produce any bytes, so the UTF-8 test has to come after decoding.
  if (!decoded || !base::utf8::is_valid(*decoded)) return std::nullopt;
  // "/C:/data/a.toml" names a drive path.
  const std::string& d = *decoded;
  if (d.size() >= 3 && d[0] == '/' && ((d[1] >= 'A' && d[1] <= 'Z') || (d[1] >= 'a' && d[1] <= 'z')) && d[2] == ':') {
    decoded->erase(0, 1);
  }
  if (decoded->empty()) return std::nullopt;
  return decoded;
}

bool openable_extension(const std::filesystem::path& name) {
  const std::string text = name.string();
  const std::size_t dot = text.rfind('.');
  // A name such as ".toml" is all stem and has no extension. Only the part after the last dot
  // counts, so "a.toml.bak" is refused.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(text).substr(dot + 1);
  return ascii_iequals(ext, "toml") || ascii_iequals(ext, "json") || ascii_iequals(ext, "zip");
}

}  // namespace

std::optional<std::string> decode_percent_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be present: "%4" at the end of the text is refused and not kept as it
    // stands.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the "/" character.
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

std::optional<std::filesystem::path> parse_dropped_path(std::string_view item, const std::filesystem::path& base) {
  if (item.empty()) return std::nullopt;
  std::string text;
  // The scheme matches in any letter case, and its seven characters are cut off before the rest is
  // read.
  if (item.size() >= 7 && ascii_iequals(item.substr(0, 7), "file://")) {
    std::optional<std::string> path = file_url_path(item.substr(7));
    if (!path) return std::nullopt;
    text = std::move(*path);
  } else {
    text = std::string(item);
  }
  // This comes after the URL is decoded, so a line feed written as "%0A" is caught too.
  if (main::has_control_chars(text)) return std::nullopt;
  const std::filesystem::path path(text);
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == ".." || !openable_extension(name)) return std::nullopt;
  // A relative path is taken from `base`, not from the process's current folder.
  std::filesystem::path full = path.is_absolute() ? path : base / path;
  std::error_code ec;
  // The error_code form does not throw. A missing file gives false, and so does a folder, even one
  // named like "a.zip".
  if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
  return full;
}

std::optional<std::vector<std::string>> split_dropped_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto end_word = [&]() -> bool {
    // Runs of spaces, and empty quotes standing alone, add no word. The limit is tested before the
    // push, so exactly kMaxDropPaths words are still accepted.
    if (word.empty()) return true;
    if (words.size() == kMaxDropPaths) return false;
    words.push_back(std::move(word));
    // A moved-from string has no fixed content, so it is cleared before the next word is
    // collected.
    word.clear();
    return true;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // `d` is the whole character and `c` its first byte. The first byte of a longer character is
    // never ASCII, so the comparisons with quotes and backslash below are exact.
    const auto d = base::utf8::decode_next(text, i);
    const char c = text[i];
    if (base::utf8::is_unicode_space(d.cp)) {
      if (!end_word()) return std::nullopt;
      i += d.length;
    } else if (d.length == 1 && kShellOperators.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else if (c == '\\') {
      if (i + 1 < text.size()) {
        const auto next = base::utf8::decode_next(text, i + 1);
        const bool escapable = base::utf8::is_unicode_space(next.cp) ||
                               (next.length == 1 && kEscapable.find(text[i + 1]) != std::string_view::npos);
        if (escapable) {
          // An escaped space may be longer than one byte, so the whole character is appended.
          word.append(text.substr(i + 1, next.length));
          i += 1 + next.length;
          continue;
        }
      }
      // The backslash is ordinary text here, as in a Windows path or at the very end of the input.
      word.push_back('\\');
      ++i;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        // Between double quotes only \" is an escape, and other backslashes stay. A closing quote
        // does not end the word, so quoted and unquoted parts that touch are joined.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
          word.push_back('"');
          i += 2;
        } else if (text[i] == '"') {
          ++i;
          closed = true;
          break;
        } else {
          word.push_back(text[i++]);
        }
      }
      if (!closed) return std::nullopt;
    } else if (c == '\'') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '\'') {
          // A doubled quote stands for one quote: 'it''s' gives it's. The shell form 'it'\''s'
          // gives the same, through the backslash case outside the quotes.
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            word.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        word.push_back(text[i++]);
      }
      if (!closed) return std::nullopt;
    } else {
      word.append(text.substr(i, d.length));
      i += d.length;
    }
  }
  if (!end_word()) return std::nullopt;
  return words;
}

std::optional<std::vector<std::filesystem::path>> split_dropped_paths(std::string_view text,
                                                                      const std::filesystem::path& base) {
  if (text.size() > kMaxDropBytes || has_control_besides_line_space(text)) return std::nullopt;
  std::string_view trimmed = base::utf8::trim_view(text);
  if (trimmed.empty()) return std::nullopt;
  // The whole text is tried as one path first, so an unquoted "/data/my run.toml" is not split at
  // its space.
  if (auto whole = parse_dropped_path(trimmed, base)) return std::vector<std::filesystem::path>{std::move(*whole)};
  bool call_operator = false;
  // PowerShell's call form, & 'path', is accepted only with a quoted path and, as checked below,
  // with exactly one word.
  if (trimmed.front() == '&') {
    trimmed = base::utf8::trim_view(trimmed.substr(1));
    if (trimmed.empty() || (trimmed.front() != '\'' && trimmed.front() != '"')) return std::nullopt;
    call_operator = true;
  }
  std::optional<std::vector<std::string>> words = split_dropped_words(trimmed);
  // Text made only of empty quotes gives an empty list, which is refused here.
  if (!words || words->empty() || (call_operator && words->size() != 1)) return std::nullopt;
  // Each word goes through the same check that the whole text had above, with the same `base`.
  return main::read_checked_list(*words, [&base](const std::string& word) { return parse_dropped_path(word, base); });
}

}  // namespace tessor_tui::file_drop
