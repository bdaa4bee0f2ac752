// Small list rules: legacy import records, events since a time and retained
// setup answers.
#include <algorithm>

#include "tessor_tui/main/lists/checked_list.hpp"

namespace tessor_tui::main {

std::expected<std::string, std::string> legacy_import_record(const json::Value& element) {
  if (const std::string* text = element.as_string()) return *text;
  return std::unexpected(std::string(kInvalidLegacyImport));
}

void events_since(std::vector<json::Value>& events, std::int64_t since_unix_ms) {
  std::erase_if(events, [since_unix_ms](const json::Value& event) {
    const json::Value* emitted = event.find("emitted_unix_ms");
    if (!emitted) return true;
    // Only integers: a fraction or exponent number reads as F64 and is dropped.
    if (emitted->kind() != json::Value::Kind::U64 && emitted->kind() != json::Value::Kind::I64) return true;
    const std::optional<std::int64_t> ms = emitted->as_i64();
    return !ms || *ms < since_unix_ms;
  });
}

void forget_retained_answers(std::vector<RetainedSetup>& retained, const RetainedSetupKey& key) {
  std::erase_if(retained, [&key](const RetainedSetup& r) { return r.key == key; });
}

}  // namespace tessor_tui::main
