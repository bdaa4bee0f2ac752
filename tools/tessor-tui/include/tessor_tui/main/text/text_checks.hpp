// Small text checks shared by the node and visual-workspace code: control
// characters, replacement characters, and the node's result record in a node
// request's job log.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/value.hpp"

namespace tessor_tui::main {

// True when the text holds a control character: U+0000 to U+001F or U+007F
// to U+009F (tab, line feed and carriage return included; format and
// private-use characters are not controls). Invalid UTF-8 holds none by
// itself (its bytes read as U+FFFD).
bool has_control_chars(std::string_view text) noexcept;

// The number of U+FFFD characters in the text (invalid bytes do not count).
std::size_t count_replacement_chars(std::string_view text) noexcept;

// The lines of a job log, one after the other: a line ends at "\n" (a "\r"
// directly before it belongs to the ending); a last line without "\n" is a
// line too.
class LineReader {
 public:
  explicit LineReader(std::string_view text) noexcept : text_(text) {}
  // The next line without its ending, or none at the end of the text.
  std::optional<std::string_view> next() noexcept;

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

inline constexpr std::string_view kRemoteResultSchema = "nimbra.remote.result.v1";

// The next line of the log that is a JSON object whose "schema" is exactly
// "nimbra.remote.result.v1", parsed; none when no further one follows.
// Lines that are not JSON, and JSON of another kind or schema, are skipped.
std::optional<json::Value> next_remote_result(LineReader& reader);

}  // namespace tessor_tui::main
