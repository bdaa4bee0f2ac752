// Control characters, replacement characters and node result records.
#include "tessor_tui/main/text/text_checks.hpp"

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {

bool has_control_chars(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = base::utf8::decode_next(text, i);
    if (term::unicode::is_control(d.cp)) return true;
    i += d.length;
  }
  return false;
}

std::size_t count_replacement_chars(std::string_view text) noexcept {
  // U+FFFD is EF BF BD; a lossy decode of invalid bytes is not counted.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 3) == "\xEF\xBF\xBD") {
      ++n;
      i += 3;
    } else {
      ++i;
    }
  }
  return n;
}

std::optional<std::string_view> LineReader::next() noexcept {
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t end = text_.find('\n', pos_);
  std::string_view line;
  if (end == std::string_view::npos) {
    line = text_.substr(pos_);
    pos_ = text_.size();
  } else {
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

std::optional<json::Value> next_remote_result(LineReader& reader) {
  while (auto line = reader.next()) {
    // Runtime text output is far more common than JSON: skip lines that
    // cannot start an object before parsing.
    const auto first = line->find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (*line)[first] != '{') continue;
    auto value = json::parse_value(*line);
    if (!value || !value->as_object()) continue;
    const json::Value* schema = value->find("schema");
    if (schema && schema->as_string() && *schema->as_string() == kRemoteResultSchema) return std::move(*value);
  }
  return std::nullopt;
}

}  // namespace tessor_tui::main
