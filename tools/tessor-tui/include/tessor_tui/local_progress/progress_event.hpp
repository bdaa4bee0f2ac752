// One native progress event as a record: the members that the progress
// readers look at (the events file's `sequence`, the configuration receipt,
// the summary's stage, phase, model clock and outputs, the pipeline's fetch
// and preparation reports), each kept as the JSON value it was written as,
// and whether its `schema_version` is the events file's schema. Other
// members are read (the line must be JSON) and dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"

namespace tessor_tui::local_progress {

// The members kept, in bytewise order of their names.
enum class EventField : std::uint8_t {
  Acquisition,
  Bytes,
  Code,
  ConfigSha256,
  ConfigSource,
  Domain,
  Domains,
  EmittedUnixMs,
  Event,
  ExpectedBytes,
  Failed,
  File,
  LastCheckpoint,
  Message,
  ModelSeconds,
  OuterStep,
  Phase,
  Preparation,
  RenderSummary,
  Sequence,
  SpeedX,
  Stage,
  StepMs,
  Summary,
  ValidTime,
  WallSeconds,
};
inline constexpr std::size_t kEventFieldCount = 26;

// The `schema_version` text of the events file's events.
inline constexpr std::string_view kNativeEventSchema = "nimbra.run-plan.event.v1";

// The member name of a field ("emitted_unix_ms" for EmittedUnixMs).
std::string_view event_field_name(EventField field) noexcept;
// The field of a member name; none for members that are not kept.
std::optional<EventField> event_field(std::string_view name) noexcept;

class ProgressEvent {
 public:
  ProgressEvent() { slots_.fill(kAbsent); }

  // The events file's sequence number (0 in records not read from the file).
  std::uint64_t sequence = 0;
  // Whether the last `schema_version` member is kNativeEventSchema (the
  // member itself is not kept).
  bool native_schema = false;

  // The member's value; null when absent.
  [[nodiscard]] const json::Value* find(EventField field) const noexcept {
    const std::uint8_t s = slots_[static_cast<std::size_t>(field)];
    if (s == kAbsent) return nullptr;
    return s < kInline ? &inline_[s] : &more_[s - kInline];
  }
  // The member's value when it is a string.
  [[nodiscard]] const std::string* text(EventField field) const noexcept {
    const json::Value* v = find(field);
    return v != nullptr ? v->as_string() : nullptr;
  }
  // A null value for the member, replacing an earlier one (a repeated member
  // keeps its last value). The reference holds until the next reset.
  json::Value& reset(EventField field);

 private:
  static constexpr std::uint8_t kAbsent = 0xFF;
  // Events carry a handful of members: that many live in the record itself,
  // so the records of a read lie side by side.
  static constexpr std::uint8_t kInline = 6;
  std::array<std::uint8_t, kEventFieldCount> slots_;
  std::uint8_t count_ = 0;
  std::array<json::Value, kInline> inline_;
  std::vector<json::Value> more_;
};

// One line of the events file: accepted exactly as json::parse_value accepts
// it (a document other than an object gives a record without members).
std::expected<ProgressEvent, json::Error> parse_progress_event(std::string_view line);
// The same read into `out`, a record without members; after an error `out`
// holds a part of the line's members. `text` is a buffer that the caller may
// keep from line to line.
std::expected<void, json::Error> read_progress_event(std::string_view line, ProgressEvent& out, std::string& text);

// The kept members of an object value (none of another value); sequence 0.
ProgressEvent progress_event_from_value(const json::Value& value);

}  // namespace tessor_tui::local_progress
