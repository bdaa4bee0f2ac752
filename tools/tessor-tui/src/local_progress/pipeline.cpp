/*
 * Folds a run's events and its summary into one JSON object that describes current progress. A
 * single pass in list order gathers stage timing, acquisition figures, per-file transfers and the
 * latest preparation record, with later values replacing earlier ones. After the pass, gaps in the
 * acquisition figures are filled from the per-file entries, then the phase and the elapsed time
 * are settled. The time is a parameter of the inner function, so its result depends on its
 * arguments alone; the outer one supplies the system clock.
 */
#include "tessor_tui/local_progress/pipeline.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessor_tui/local_progress/metadata.hpp"

namespace tessor_tui::local_progress {

namespace {

// These lists decide what is copied from an event; a key outside them does not reach the output,
// apart from "reused", which is handled separately.
constexpr std::array<std::string_view, 4> kAcquisitionTexts = {"source", "provider", "phase", "dataset"};
constexpr std::array<std::string_view, 10> kAcquisitionCounts = {
    "requests_completed", "requests_total",      "request_index",           "files_completed", "files_total",
    "forcing_hours",      "forcing_times_total", "forcing_times_completed", "bytes_available", "transferred_bytes"};
constexpr std::array<std::string_view, 12> kPreparationKeys = {
    "schema", "label", "stage",       "event",        "backend",         "index",
    "count",  "phase", "phase_index", "phases_total", "elapsed_seconds", "outcome"};

const std::string* pipeline_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

bool text_is(const json::Value& object, std::string_view key, std::string_view expected) {
  const std::string* s = pipeline_text(object, key);
  return s != nullptr && *s == expected;
}

// Overlays one report on those before it. A value that is absent, of the wrong type or too long
// leaves the earlier one standing, so partial reports add up.
void merge_acquisition(json::Value::Object& view, const json::Value& acquisition) {
  for (std::string_view key : kAcquisitionTexts) {
    const std::string* s = pipeline_text(acquisition, key);
    if (s != nullptr && s->size() <= 160) view.insert_or_assign(std::string(key), json::Value(*s));
  }
  for (std::string_view key : kAcquisitionCounts) {
    if (auto n = count_value(acquisition.find(key))) view.insert_or_assign(std::string(key), json::Value(*n));
  }
  if (const json::Value* r = acquisition.find("reused"); r != nullptr && r->as_bool() != nullptr) {
    view.insert_or_assign("reused", json::Value(*r->as_bool()));
  }
}

// Builds a fresh view from one record, so unlike acquisition nothing carries over from an earlier
// one. Numbers and strings up to 512 bytes are kept; other values are left out.
json::Value preparation_view(const json::Value& preparation) {
  json::Value::Object view;
  for (std::string_view key : kPreparationKeys) {
    const json::Value* v = preparation.find(key);
    if (v == nullptr) continue;
    const std::string* s = v->as_string();
    if ((s != nullptr && s->size() <= 512) || v->is_number()) view.emplace(std::string(key), *v);
  }
  return json::Value(std::move(view));
}

// Derives totals from the per-file entries. Reported transferred_bytes and files_completed take
// precedence and are not recomputed; expected_bytes is set on every call.
void complete_acquisition(json::Value::Object& view, const std::map<std::string, json::Value::Object>& files) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (!view.contains("transferred_bytes")) {
    std::uint64_t sum = 0;
    for (const auto& [name, entry] : files) {
      const auto it = entry.find("bytes");
      const std::uint64_t b = it != entry.end() ? it->second.as_u64().value_or(0) : 0;
      // Stops at the maximum instead of wrapping: with 5 left below it and b = 10, the sum becomes
      // the maximum.
      sum = b > kMax - sum ? kMax : sum + b;
    }
    view.insert_or_assign("transferred_bytes", json::Value(sum));
  }
  if (!view.contains("files_completed")) {
    std::uint64_t done = 0;
    for (const auto& [name, entry] : files) {
      const auto it = entry.find("completed");
      done += it != entry.end() && it->second == json::Value(true) ? 1 : 0;
    }
    view.insert_or_assign("files_completed", json::Value(done));
  }
  std::uint64_t expected = 0;
  bool expected_known = true;
  for (const auto& [name, entry] : files) {
    const auto it = entry.find("expected_bytes");
    const auto e = it != entry.end() ? it->second.as_u64() : std::nullopt;
    // One file without an expected size, or a sum that would overflow, makes the total unknown; a
    // partial sum would look like a complete one.
    if (!e || *e > kMax - expected) {
      expected_known = false;
      break;
    }
    expected += *e;
  }
  const auto total = view.find("files_total");
  // The sum is published only when every announced file has been seen. With files_total 3 and two
  // entries, expected_bytes is null even if both sizes are known. An absent or non-integer total
  // also fails to match.
  const bool total_matches = total != view.end() && total->second.as_u64() == files.size();
  view.insert_or_assign("expected_bytes", expected_known && total_matches ? json::Value(expected) : json::Value());
}

}  // namespace

json::Value read_local_progress_at(std::span<const ProgressEvent> events, const json::Value& summary,
                                   std::int64_t run_start_ms, bool ended, std::int64_t end_ms, std::int64_t now_ms) {
  std::string stage = "starting";
  if (const std::string* s = pipeline_text(summary, "stage")) {
    // A stage such as "preparing:x" is reduced to "prepare", the name the phase choice below tests
    // for. Without a summary phase, the reduced name also becomes the phase.
    stage = s->size() >= 10 && s->starts_with("preparing:") ? std::string("prepare") : *s;
  }
  const std::string* summary_phase = pipeline_text(summary, "phase");
  std::string phase = summary_phase != nullptr ? *summary_phase : stage;

  // These fallbacks hold when no usable event arrives: the run's start then serves as stage start
  // and last update.
  std::int64_t started = run_start_ms;
  std::int64_t stage_start = run_start_ms;
  std::int64_t updated = run_start_ms;
  bool finished = false;
  double finished_wall = 0.0;
  json::Value::Object acquisition;
  std::map<std::string, json::Value::Object> files;
  std::optional<json::Value> preparation;

  for (const ProgressEvent& event : events) {
    const json::Value* emitted = event.find(EventField::EmittedUnixMs);
    const auto t = emitted != nullptr ? emitted->as_i64() : std::nullopt;
    // An event without a usable time is skipped whole, including any acquisition or file data it
    // carries.
    if (!t) continue;
    // Keeps the latest time seen, so an event with an earlier clock value does not move the update
    // time back.
    updated = std::max(updated, *t);
    const std::string* kind = event.text(EventField::Event);
    const std::string_view k = kind != nullptr ? std::string_view(*kind) : std::string_view();
    if (k == "stage_finished") {
      const json::Value* w = event.find(EventField::WallSeconds);
      const auto wall = w != nullptr ? w->as_f64() : std::nullopt;
      // A finish without a finite, non-negative duration does not count as finished, and the
      // elapsed time is then taken from the clock.
      finished = wall && std::isfinite(*wall) && !(*wall < 0.0);
      finished_wall = finished ? *wall : 0.0;
    } else if (k == "stage_started") {
      // A new stage discards the previous one's finish and duration. The reported start therefore
      // belongs to the latest stage, not the run.
      finished = false;
      started = *t;
      stage_start = *t;
    }
    if (const json::Value* a = event.find(EventField::Acquisition);
        a != nullptr && a->as_object() != nullptr && text_is(*a, "schema", "tessor.acquisition-progress.v1")) {
      merge_acquisition(acquisition, *a);
    }
    if (k == "fetch_started" || k == "fetch_progress" || k == "fetch_completed") {
      const std::string* file = event.text(EventField::File);
      if (file != nullptr && !file->empty() && file->size() <= 512) {
        json::Value::Object& entry = files[*file];
        // A repeated start for the same name begins afresh, so sizes and completion from an
        // earlier attempt do not linger.
        if (k == "fetch_started") entry.clear();
        for (const EventField field : {EventField::Bytes, EventField::ExpectedBytes}) {
          if (auto n = count_value(event.find(field))) {
            entry.insert_or_assign(std::string(event_field_name(field)), json::Value(*n));
          }
        }
        if (k == "fetch_completed") {
          const json::Value* failed = event.find(EventField::Failed);
          // Only an explicit failed = false marks the file complete; a missing flag counts as not
          // completed.
          entry.insert_or_assign("completed", json::Value(failed != nullptr && *failed == json::Value(false)));
        }
      }
    }
    if (const std::string* code = event.text(EventField::Code); code != nullptr && *code == "preparation_progress") {
      const json::Value* p = event.find(EventField::Preparation);
      if (p != nullptr && p->as_object() != nullptr &&
          (text_is(*p, "schema", "nimbra.prepare-progress/v1") || text_is(*p, "schema", "nimbra.prep-stage.v1"))) {
        preparation = preparation_view(*p);
      }
    }
  }
  // Runs after the pass, once the last reported figures and all files are known.
  if (!files.empty()) complete_acquisition(acquisition, files);

  // For these stages the preparation label is preferred over its phase, and fetch uses the
  // acquisition phase. Other stages, or missing data, keep the phase chosen from the summary.
  if (stage == "prepare" || stage == "initialize") {
    if (preparation) {
      if (const std::string* l = pipeline_text(*preparation, "label")) {
        phase = *l;
      } else if (const std::string* p = pipeline_text(*preparation, "phase")) {
        phase = *p;
      }
    }
  } else if (stage == "fetch") {
    const auto p = acquisition.find("phase");
    if (p != acquisition.end() && p->second.as_string() != nullptr) phase = *p->second.as_string();
  }

  std::int64_t now = std::max<std::int64_t>(now_ms, 0);
  // Freezes the clock at the end of the run, so an unfinished stage stops growing once the run is
  // over.
  if (ended && now >= end_ms) now = end_ms;
  double wall = 0.0;
  if (finished) {
    wall = finished_wall;
  } else {
    // Converted before subtracting, so extreme times cannot overflow the integer type. A stage
    // start of 10000 and now of 12500 give 2.5 seconds; a start in the future gives 0.
    const double since = (static_cast<double>(now) - static_cast<double>(stage_start)) / 1000.0;
    wall = since > 0.0 ? since : 0.0;
  }

  json::Value::Object out;
  out.emplace("schema", "tessor.pipeline-progress.v1");
  out.emplace("stage", stage);
  out.emplace("phase", phase);
  out.emplace("state", json::Value());
  out.emplace("started_unix_ms", json::Value(started));
  out.emplace("updated_unix_ms", json::Value(updated));
  out.emplace("wall_seconds", std::isfinite(wall) ? json::Value(wall) : json::Value());
  // Moved out only now, after the phase was copied from it. The key is omitted when nothing was
  // gathered, as is preparation below.
  if (!acquisition.empty()) out.emplace("acquisition", json::Value(std::move(acquisition)));
  if (preparation) out.emplace("preparation", std::move(*preparation));
  return json::Value(std::move(out));
}

json::Value read_local_progress(std::span<const ProgressEvent> events, const json::Value& summary,
                                std::int64_t run_start_ms, bool ended, std::int64_t end_ms) {
  // The system clock is needed because event times are Unix milliseconds; a steady clock has no
  // such epoch.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return read_local_progress_at(events, summary, run_start_ms, ended, end_ms, now);
}

}  // namespace tessor_tui::local_progress
