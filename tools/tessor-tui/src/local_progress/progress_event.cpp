/*
 * Turns one line of JSON, or a JSON value already parsed, into a ProgressEvent that keeps a fixed
 * set of named members. A table built at compile time maps a member name to its EventField, and
 * ProgressEvent::reset hands out the place where that member's value is stored. Both entry points
 * use these two steps for ordinary members and settle native_schema separately from the
 * schema_version member.
 */
#include "tessor_tui/local_progress/progress_event.hpp"

#include <algorithm>
#include <cstring>

#include "base/result.hpp"
#include "json/reader.hpp"

namespace tessor_tui::local_progress {

namespace {

// A name's position here is the numeric value of its EventField, since lookups cast in both
// directions. A new field therefore needs the same place in this list and in the enum.
constexpr std::array<std::string_view, kEventFieldCount> kFieldNames = {
    "acquisition",     "bytes",      "code",           "config_sha256", "config_source",  "domain",          "domains",
    "emitted_unix_ms", "event",      "expected_bytes", "failed",        "file",           "last_checkpoint", "message",
    "model_seconds",   "outer_step", "phase",          "preparation",   "render_summary", "sequence",        "speed_x",
    "stage",           "step_ms",    "summary",        "valid_time",    "wall_seconds",
};
static_assert(std::ranges::is_sorted(kFieldNames), "the fields are in the order of their names");
static_assert(static_cast<std::size_t>(EventField::WallSeconds) + 1 == kEventFieldCount);

// A name's slot in a table of 64: its length and its first and last bytes
// tell the kept names apart (checked below), so one comparison decides.
constexpr std::size_t name_slot(std::string_view name) noexcept {
  // For "bytes" this is 5 + 98*4 + 115*28 = 3617, and 3617 & 63 gives slot 33. The name must not
  // be empty, because front() and back() need a character.
  return (name.size() + static_cast<unsigned char>(name.front()) * 4U + static_cast<unsigned char>(name.back()) * 28U) &
         63U;
}

struct FieldTable {
  // Holds indexes into kFieldNames, with 0xFF marking a slot that no kept name uses.
  std::array<std::uint8_t, 64> field{};
  bool distinct = true;
};

constexpr FieldTable make_field_table() {
  FieldTable t;
  t.field.fill(0xFF);
  for (std::size_t i = 0; i < kEventFieldCount; ++i) {
    std::uint8_t& slot = t.field[name_slot(kFieldNames[i])];
    if (slot != 0xFF) t.distinct = false;
    slot = static_cast<std::uint8_t>(i);
  }
  return t;
}

constexpr FieldTable kFieldTable = make_field_table();
static_assert(kFieldTable.distinct, "every kept name has a slot of its own");

}  // namespace

std::string_view event_field_name(EventField field) noexcept { return kFieldNames[static_cast<std::size_t>(field)]; }

std::optional<EventField> event_field(std::string_view name) noexcept {
  // Must come before name_slot, which reads the first and last characters.
  if (name.empty()) return std::nullopt;
  const std::uint8_t i = kFieldTable.field[name_slot(name)];
  if (i == 0xFF || kFieldNames[i].size() != name.size() ||
      std::memcmp(kFieldNames[i].data(), name.data(), name.size()) != 0) {
    return std::nullopt;
  }
  return static_cast<EventField>(i);
}

// Returns the value to fill for a field. A first use claims the next free position, inline while
// the position is below kInline and in more_ after that. A repeated use finds the same position
// and clears it, so a duplicate member replaces the earlier one instead of merging with it.
json::Value& ProgressEvent::reset(EventField field) {
  std::uint8_t& s = slots_[static_cast<std::size_t>(field)];
  if (s == kAbsent) {
    s = count_++;
    if (s < kInline) return inline_[s];
    return more_.emplace_back();
  }
  json::Value& v = s < kInline ? inline_[s] : more_[s - kInline];
  v = json::Value();
  return v;
}

std::expected<ProgressEvent, json::Error> parse_progress_event(std::string_view line) {
  ProgressEvent event;
  std::string text;
  TESSOR_TRY(read_progress_event(line, event, text));
  return event;
}

// On an error the event may already hold the members read before it; parse_progress_event drops
// such an event. A line that is valid JSON but not an object succeeds and leaves the event
// untouched.
std::expected<void, json::Error> read_progress_event(std::string_view line, ProgressEvent& event, std::string& text) {
  json::Reader r(line);
  const auto b = r.peek_ws();
  if (!b || *b != '{') {
    // Not an object: still checked as a whole document.
    TESSOR_TRY(json::read_value(r));
    return r.finish();
  }
  // The same steps as json::read_value takes for an object, each member's
  // value built in its field (or in a scratch value that is dropped).
  TESSOR_TRY(r.begin_object("a map"));
  bool first = true;
  std::string scratch;
  std::string_view key;
  json::Value dropped;
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(const bool more, r.next_key_view(first, scratch, key));
    if (!more) break;
    TESSOR_TRY(r.colon());
    if (key == "schema_version") {
      // Compared, not kept: a string is read as read_value reads one.
      if (r.peek_ws() == '"') {
        r.eat();
        TESSOR_TRY(r.read_string_body(text));
        // Assigned on every occurrence, so with duplicate schema_version members the last one
        // decides.
        event.native_schema = text == kNativeEventSchema;
      } else {
        dropped = json::Value();
        TESSOR_TRY(json::read_value_into(r, dropped));
        event.native_schema = false;
      }
      continue;
    }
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
  return r.finish();
}

// Reaches the same kind of event from a parsed value by copying the kept members. A value that is
// not an object gives an event with no fields set.
ProgressEvent progress_event_from_value(const json::Value& value) {
  ProgressEvent event;
  const json::Value::Object* object = value.as_object();
  if (object == nullptr) return event;
  for (const auto& [name, member] : *object) {
    if (const auto field = event_field(name)) event.reset(*field) = member;
  }
  const json::Value* schema = value.find("schema_version");
  event.native_schema =
      schema != nullptr && schema->as_string() != nullptr && *schema->as_string() == kNativeEventSchema;
  return event;
}

}  // namespace tessor_tui::local_progress
