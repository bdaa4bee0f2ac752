#include "tessor_tui/local_progress/progress_event.hpp"

#include <algorithm>

#include "base/result.hpp"
#include "json/reader.hpp"

namespace tessor_tui::local_progress {

namespace {

constexpr std::array<std::string_view, kEventFieldCount> kFieldNames = {
    "acquisition",     "bytes",      "code",           "config_sha256", "config_source",  "domain",          "domains",
    "emitted_unix_ms", "event",      "expected_bytes", "failed",        "file",           "last_checkpoint", "message",
    "model_seconds",   "outer_step", "phase",          "preparation",   "render_summary", "schema_version",  "sequence",
    "speed_x",         "stage",      "step_ms",        "summary",       "valid_time",     "wall_seconds",
};
static_assert(std::ranges::is_sorted(kFieldNames), "the fields are in the order of their names");
static_assert(static_cast<std::size_t>(EventField::WallSeconds) + 1 == kEventFieldCount);

constexpr std::size_t kLongestName = 15;

// The fields grouped by the length of their names, each group in field
// order: a name is compared with the few of its length only.
struct FieldsByLength {
  std::array<std::uint8_t, kLongestName + 2> start{};
  std::array<std::uint8_t, kEventFieldCount> fields{};
};

constexpr FieldsByLength group_by_length() {
  FieldsByLength g;
  std::size_t n = 0;
  for (std::size_t len = 0; len <= kLongestName; ++len) {
    g.start[len] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < kEventFieldCount; ++i) {
      if (kFieldNames[i].size() == len) g.fields[n++] = static_cast<std::uint8_t>(i);
    }
  }
  g.start[kLongestName + 1] = static_cast<std::uint8_t>(n);
  return g;
}

constexpr FieldsByLength kByLength = group_by_length();
static_assert(kByLength.start[kLongestName + 1] == kEventFieldCount, "no name is longer than kLongestName");

}  // namespace

std::string_view event_field_name(EventField field) noexcept { return kFieldNames[static_cast<std::size_t>(field)]; }

std::optional<EventField> event_field(std::string_view name) noexcept {
  if (name.size() > kLongestName) return std::nullopt;
  for (std::size_t k = kByLength.start[name.size()]; k < kByLength.start[name.size() + 1]; ++k) {
    const std::string_view candidate = kFieldNames[kByLength.fields[k]];
    // The first and last bytes tell the names of one length apart.
    if (candidate.front() == name.front() && candidate.back() == name.back() && candidate == name) {
      return static_cast<EventField>(kByLength.fields[k]);
    }
  }
  return std::nullopt;
}

json::Value& ProgressEvent::reset(EventField field) {
  std::uint8_t& s = slots_[static_cast<std::size_t>(field)];
  if (s != kAbsent) {
    values_[s] = json::Value();
    return values_[s];
  }
  // Events carry a handful of members: one allocation holds them all.
  if (values_.empty()) values_.reserve(8);
  s = static_cast<std::uint8_t>(values_.size());
  return values_.emplace_back();
}

std::expected<ProgressEvent, json::Error> parse_progress_event(std::string_view line) {
  json::Reader r(line);
  ProgressEvent event;
  const auto b = r.peek_ws();
  if (!b || *b != '{') {
    // Not an object: still checked as a whole document.
    TESSOR_TRY(json::read_value(r));
    TESSOR_TRY(r.finish());
    return event;
  }
  // The same steps as json::read_value takes for an object, each member's
  // value built in its field (or in a scratch value that is dropped).
  TESSOR_TRY(r.begin_object("a map"));
  bool first = true;
  std::string key;
  json::Value dropped;
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(const bool more, r.next_key(first, key));
    if (!more) break;
    TESSOR_TRY(r.colon());
    const std::optional<EventField> field = event_field(key);
    json::Value* slot = &dropped;
    if (field) {
      slot = &event.reset(*field);
    } else {
      dropped = json::Value();
    }
    TESSOR_TRY(json::read_value_into(r, *slot));
  }
  TESSOR_TRY(r.end_object());
  TESSOR_TRY(r.finish());
  return event;
}

ProgressEvent progress_event_from_value(const json::Value& value) {
  ProgressEvent event;
  const json::Value::Object* object = value.as_object();
  if (object == nullptr) return event;
  for (const auto& [name, member] : *object) {
    if (const auto field = event_field(name)) event.reset(*field) = member;
  }
  return event;
}

}  // namespace tessor_tui::local_progress
