// Small list rules: legacy import records, events since a time and retained
// setup answers.
#include <algorithm>

#include "tessor_tui/main/lists/checked_list.hpp"

namespace tessor_tui::main {

std::expected<std::string, std::string> legacy_import_record(const json::Value& element) {
  if (const std::string* text = element.as_string()) return *text;
  return std::unexpected(std::string(kInvalidLegacyImport));
}

bool emitted_since(const json::Value* emitted, std::int64_t since_unix_ms) {
  if (!emitted) return false;
  // Only integers: a fraction or exponent number reads as F64 and is dropped.
  if (emitted->kind() != json::Value::Kind::U64 && emitted->kind() != json::Value::Kind::I64) return false;
  const std::optional<std::int64_t> ms = emitted->as_i64();
  return ms && *ms >= since_unix_ms;
}

void events_since(std::vector<json::Value>& events, std::int64_t since_unix_ms) {
  events_since(events, since_unix_ms, [](const json::Value& event) { return event.find("emitted_unix_ms"); });
}

void forget_retained_answers(std::vector<RetainedSetup>& retained, const RetainedSetupKey& key) {
  forget_retained_answers(retained, key, [](const RetainedSetup& r) -> const RetainedSetupKey& { return r.key; });
}

}  // namespace tessor_tui::main
