/*
 * Answers questions about parsed TOML values, gives numbers and items as text, and reads a lone
 * value from a piece of text by parsing it as a one-key document.
 */
#include "tessor_tui/toml/read.hpp"

#include <cmath>

#include "base/num.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::toml {

bool is_whole_number(const Value& v) noexcept { return v.is_integer(); }

bool is_finite_number(const Value& v) noexcept {
  if (v.is_integer()) return true;
  const auto f = v.as_float();
  return f && std::isfinite(*f);
}

bool is_local_datetime(const Value& v) noexcept { return v.kind() == ValueKind::LocalDateTime; }

std::optional<std::string> toml_number_text(const Value& v) {
  if (const auto i = v.as_integer()) return std::to_string(*i);
  if (const auto f = v.as_float(); f && std::isfinite(*f)) return base::num::display_float(*f);
  return std::nullopt;
}

std::optional<std::string> toml_number_text(const Item& item) {
  const Value* v = item.as_value();
  return v ? toml_number_text(*v) : std::nullopt;
}

std::string string_or_toml_text(const Item& item) {
  if (const Value* v = item.as_value(); v && v->is_string()) return *v->as_string();
  return item_text(item);
}

std::expected<Value, SnippetFailure> parse_value_snippet(std::string_view text) {
  std::string doc_text = "value = ";
  doc_text += text;
  doc_text += '\n';
  auto doc = parse(doc_text);
  if (!doc) return std::unexpected(SnippetFailure{SnippetError::NotToml, doc.error().message()});
  const Table& root = doc->root();
  const Item* item = root.get("value");
  // The text can close its own line and go on: `1\nother = 2` parses well but leaves two root
  // keys, so it is refused here as not one value.
  if (root.size() != 1 || item == nullptr || !item->is_value()) {
    return std::unexpected(SnippetFailure{SnippetError::NotOneValue, {}});
  }
  // Copied out because `item` points into `doc`, which ends with this function. The decor is then
  // reset so that none from the snippet's line goes along.
  Value v = *item->as_value();
  v.decor() = Decor{};
  return v;
}

}  // namespace tessor_tui::toml
