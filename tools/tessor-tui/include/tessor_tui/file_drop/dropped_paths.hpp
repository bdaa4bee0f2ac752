// Recognition of dropped files in pasted text: one path, several quoted
// paths, a file URL, or a quoted path after a leading "&". Strict enough
// that ordinary pasted text is not taken for a file list: every refusal is
// "nothing", and the caller then treats the text as an ordinary paste.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessor_tui::file_drop {

// Longest text looked at, and most paths in one drop.
inline constexpr std::size_t kMaxDropBytes = 65'536;
inline constexpr std::size_t kMaxDropPaths = 32;

// The existing .toml, .json or .zip files (1 to 32) the whole text names, in
// text order; none when the text is anything else.
std::optional<std::vector<std::filesystem::path>> split_dropped_paths(std::string_view text,
                                                                      const std::filesystem::path& base);

// One item: a plain path or a file:// URL naming an existing regular file
// (links followed) whose name ends in .toml, .json or .zip (any case) after
// a non-empty stem; a relative path is looked up in `base`.
std::optional<std::filesystem::path> parse_dropped_path(std::string_view item, const std::filesystem::path& base);

// The words of a paste by the shell-like rules of drops (quotes, escapes,
// Unicode white space); none when the text holds a shell operator outside
// quotes, leaves a quote open or has more than 32 words. `text` is already
// trimmed and free of control characters.
std::optional<std::vector<std::string>> split_dropped_words(std::string_view text);

// "%" + two hex digits (either case) decoded to that byte; none when a "%"
// is not followed by two hex digits.
std::optional<std::string> decode_percent_escapes(std::string_view text);

}  // namespace tessor_tui::file_drop
