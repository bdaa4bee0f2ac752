/*
 * Builds the JSON summary of a forecast run from its saved configuration, manifest, optional
 * progress record and events. The configuration is read first, because its start time, duration
 * and intervals are what later times are measured against. The events are then folded in order
 * into the summary, while the latest model_progress event and the last save per grid are kept
 * aside. From these come the model clock, the checkpoint state and the per-domain schedule, which
 * end up in the nested "progress" member. Contradictory or unreadable required data fails the
 * whole call with a message, while many optional values simply become null.
 */
#include "tessor_tui/local_progress/summary.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "json/writer.hpp"
#include "tessor_tui/local_progress/metadata.hpp"
#include "tessor_tui/local_progress/timestamps.hpp"
#include "tessor_tui/main/lists/node_lists.hpp"
#include "tessor_tui/main/panels/run_summary_times.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::local_progress {

namespace {

// Compared with size(), so it counts bytes, and longer text is ignored rather than cut.
// kErrorChars counts code points instead, and text beyond it is cut off.
constexpr std::size_t kStageTextCap = 160;
constexpr std::size_t kErrorChars = 1600;
constexpr std::size_t kRenderSummaryCap = 65'536;

// Once read_run_timing succeeds, run_seconds is positive, domains has at least one entry and each
// interval in it is positive. A restart interval of 0 means that no next checkpoint is computed.
struct SavedRunTiming {
  std::int64_t start_ms = 0;
  double run_seconds = 0.0;
  double restart_interval_s = 0.0;
  std::vector<DomainTiming> domains;  // ascending grid id
};

// Accepts a TOML integer or float, so 3600 and 3600.0 give the same result. A missing item,
// another type, a negative number, NaN and infinity all give nullopt.
std::optional<double> toml_nonnegative(const toml::Item* item) {
  const toml::Value* v = item != nullptr ? item->as_value() : nullptr;
  if (v == nullptr) return std::nullopt;
  std::optional<double> x;
  if (auto i = v->as_integer()) {
    x = static_cast<double>(*i);
  } else if (v->is_float()) {
    x = v->as_float();
  }
  if (!x || !std::isfinite(*x) || *x < 0.0) return std::nullopt;
  return *x;
}

std::optional<double> toml_positive(const toml::Item* item) {
  auto x = toml_nonnegative(item);
  return x && *x > 0.0 ? x : std::nullopt;
}

std::optional<std::int64_t> toml_grid_id(const toml::Item* item) {
  const toml::Value* v = item != nullptr ? item->as_value() : nullptr;
  const auto i = v != nullptr && v->is_integer() ? v->as_integer() : std::nullopt;
  if (!i || *i < 1 || *i > 999) return std::nullopt;
  return i;
}

const toml::Table* toml_table(const toml::Table& parent, std::string_view key) {
  const toml::Item* item = parent.get(key);
  return item != nullptr ? item->as_table_like() : nullptr;
}

// The tables of an array of tables, or of an array of inline tables.
std::optional<std::vector<const toml::Table*>> toml_tables(const toml::Item* item) {
  // The pointers refer into the parsed document, which must outlive them. An empty array gives an
  // empty list, while a missing item or an element that is not a table gives nullopt.
  std::vector<const toml::Table*> out;
  if (item == nullptr) return std::nullopt;
  if (const toml::ArrayOfTables* a = item->as_array_of_tables()) {
    for (const toml::Table& t : a->tables()) out.push_back(&t);
    return out;
  }
  const toml::Value* v = item->as_value();
  const toml::Array* arr = v != nullptr ? v->as_array() : nullptr;
  if (arr == nullptr) return std::nullopt;
  for (const toml::Value& e : arr->values) {
    const toml::Table* t = e.as_inline_table();
    if (t == nullptr) return std::nullopt;
    out.push_back(t);
  }
  return out;
}

// Has two layouts to read. A manifest whose route is "downscale" takes its timing from the [run]
// table and yields one domain; otherwise the timing comes from [experiment] and the list of domain
// tables.
std::expected<SavedRunTiming, std::string> read_run_timing(std::string_view text, const json::Value& manifest) {
  if (!base::utf8::is_valid(text)) return std::unexpected("Saved configuration is not UTF-8");
  auto doc = toml::parse(text);
  if (!doc) return std::unexpected("Saved configuration is not valid TOML");
  const toml::Table& root = doc->root();
  SavedRunTiming timing;
  const json::Value* route = manifest.find("route");
  if (route != nullptr && route->as_string() != nullptr && *route->as_string() == "downscale") {
    const toml::Table* run = toml_table(root, "run");
    if (run == nullptr) return std::unexpected("Derived child configuration has no run settings");
    // In this layout the start time comes from the manifest, while the duration and the output
    // interval come from the configuration.
    auto start_text = required_native_text(manifest, "start_time");
    if (!start_text) return std::unexpected(start_text.error());
    auto start = parse_native_timestamp(*start_text);
    if (!start) return std::unexpected(start.error());
    timing.start_ms = *start;
    const auto run_seconds = toml_positive(run->get("run_seconds"));
    if (!run_seconds) return std::unexpected("Derived child configuration has no positive forecast duration");
    const auto interval = toml_positive(run->get("output_interval_s"));
    if (!interval) return std::unexpected("Derived child configuration has no output interval");
    timing.run_seconds = *run_seconds;
    // A missing or out-of-range grid id becomes 1 here, and a missing restart interval becomes 0.
    // The other layout treats both cases as errors.
    timing.domains.push_back({toml_grid_id(run->get("grid_id")).value_or(1), *interval});
    timing.restart_interval_s = toml_nonnegative(run->get("restart_interval_s")).value_or(0.0);
    return timing;
  }
  const toml::Table* experiment = toml_table(root, "experiment");
  if (experiment == nullptr) return std::unexpected("Saved configuration has no experiment");
  const toml::Item* start_item = experiment->get("start_time");
  if (start_item == nullptr) return std::unexpected("Saved configuration has no start time");
  const toml::Value* start_value = start_item->as_value();
  // The start time may be a quoted string or a bare TOML datetime. For the latter the raw literal
  // is used, so both forms go through the same timestamp parser.
  std::string start_text;
  if (start_value != nullptr && start_value->as_string() != nullptr) {
    start_text = *start_value->as_string();
  } else if (start_value != nullptr && start_value->is_datetime()) {
    start_text = start_value->raw();
  } else {
    return std::unexpected("Invalid saved start time");
  }
  auto start = parse_native_timestamp(start_text);
  if (!start) return std::unexpected(start.error());
  timing.start_ms = *start;
  const auto run_seconds = toml_positive(experiment->get("run_seconds"));
  if (!run_seconds) return std::unexpected("Saved configuration has no positive forecast duration");
  timing.run_seconds = *run_seconds;
  const auto restart = toml_nonnegative(experiment->get("restart_interval_s"));
  if (!restart) return std::unexpected("Saved configuration has no checkpoint policy");
  timing.restart_interval_s = *restart;
  const auto tables = toml_tables(root.get("domain"));
  if (!tables || tables->empty() || tables->size() > 999) {
    return std::unexpected("Saved configuration has no domain timing");
  }
  // The map does two jobs: emplace reports a repeated grid id, and iteration gives ascending ids
  // whatever the order in the file. The checkpoint lookup relies on front() being the smallest
  // grid.
  std::map<std::int64_t, double> domains;
  for (const toml::Table* t : *tables) {
    const auto grid = toml_grid_id(t->get("grid_id"));
    if (!grid) return std::unexpected("Invalid saved domain ID");
    const auto interval = toml_positive(t->get("history_interval_s"));
    if (!interval) return std::unexpected("Invalid saved output interval");
    if (!domains.emplace(*grid, *interval).second) return std::unexpected("Duplicate saved domain ID");
  }
  for (const auto& [grid, interval] : domains) timing.domains.push_back({grid, interval});
  return timing;
}

const std::string* member_text(const json::Value* object, std::string_view key) {
  const json::Value* v = object != nullptr ? object->find(key) : nullptr;
  return v != nullptr ? v->as_string() : nullptr;
}

// A JSON number whose value is zero or positive and finite.
std::optional<double> json_nonnegative(const json::Value* v) {
  if (!is_nonnegative_finite(v)) return std::nullopt;
  return *v->as_f64();
}

std::optional<double> positive_event_number(const json::Value* v) {
  auto x = json_nonnegative(v);
  return x && *x > 0.0 ? x : std::nullopt;
}

// A grid number: a JSON integer from 0 to 2^64 - 1.
std::optional<std::uint64_t> grid_number(const json::Value* v) {
  if (v == nullptr || v->kind() != json::Value::Kind::U64) return std::nullopt;
  return v->as_u64();
}

// Turns each run of Unicode whitespace into one space and drops leading whitespace, so "  a \n b "
// becomes "a b". A space is held back until another character follows, which is why whitespace at
// the end of the text is not written.
std::string collapse_message(std::string_view text) {
  std::string out;
  bool pending_space = false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < kErrorChars;) {
    const auto d = base::utf8::decode_next(text, i);
    i += d.length;
    if (base::utf8::is_unicode_space(d.cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      ++chars;
      pending_space = false;
      // The space itself may be the last character allowed; without this check the next one would
      // exceed the cap.
      if (chars == kErrorChars) break;
    }
    base::utf8::append(out, d.cp);
    ++chars;
  }
  return out;
}

// Gives the first multiple of interval after the clock. With a clock of 5400, an interval of 3600
// and a run of 7200, k is 1 and the result is 7200. At a clock of 7200 the run is over and there
// is no result. The negated comparisons also turn NaN into nullopt.
std::optional<double> next_due(std::optional<double> clock, double interval, double run_seconds) {
  if (!clock || !(interval > 0.0) || !(*clock < run_seconds)) return std::nullopt;
  // The small addition makes a clock that rounding left just under a multiple count as having
  // reached it. Otherwise the multiple just reached would be reported as still due.
  const double k = std::floor(*clock / interval + 1e-9);
  const double next = (k + 1.0) * interval;
  // The tolerance keeps a multiple that falls on the end of the run but was rounded slightly above
  // it.
  if (!(next <= run_seconds + 1e-7)) return std::nullopt;
  return next;
}

json::Value optional_number(std::optional<double> v) { return v ? json::Value(*v) : json::Value(); }

// The model seconds of a checkpoint file named
// nimbrarst_d{grid}_{YYYY-MM-DD_HH_MM_SS}.npz (or "__..." after the stamp),
// when it belongs to the smallest configured grid.
std::optional<double> checkpoint_model_seconds(const std::filesystem::path& file, std::int64_t smallest_grid,
                                               std::int64_t start_ms) {
  const std::string name = file.filename().native();
  for (unsigned char c : name) {
    if (c >= 0x80) return std::nullopt;
  }
  constexpr std::string_view kPrefix = "nimbrarst_d";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(kPrefix.size());
  const std::size_t underscore = rest.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  std::string_view grid = rest.substr(0, underscore);
  const std::string_view tail = rest.substr(underscore + 1);
  // The grid is compared as a number, so "1", "01" and "+1" all match grid 1.
  if (grid.starts_with('+')) grid.remove_prefix(1);
  if (grid.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : grid) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops growing once above 1000, so a long row of digits cannot overflow. Configured ids end
    // at 999, so such a value cannot match one by accident.
    value = value > 1000 ? value : value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value != static_cast<std::uint64_t>(smallest_grid)) return std::nullopt;
  // 23 is the 19 characters of the stamp plus the 4 of ".npz". The check also makes the substr(19)
  // below valid.
  if (tail.size() < 23 || !tail.ends_with(".npz")) return std::nullopt;
  const std::string_view after = tail.substr(19);
  if (after != ".npz" && !after.starts_with("__")) return std::nullopt;
  std::string stamp(tail.substr(0, 19));
  constexpr std::string_view kShape = "dddd-dd-dd_dd_dd_dd";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (kShape[i] == 'd' ? !digit : stamp[i] != kShape[i]) return std::nullopt;
  }
  // Rewrites the stamp to the date, 'T' and colon-separated time form before parsing it. The
  // positions are fixed by the shape just checked.
  stamp[10] = 'T';
  stamp[13] = ':';
  stamp[16] = ':';
  const auto instant = parse_native_timestamp(stamp);
  if (!instant) return std::nullopt;
  // Milliseconds since the run's start become seconds, so a stamp six hours after it gives 21600.
  // A stamp before the start gives a negative number, which the caller rejects.
  return static_cast<double>(*instant - start_ms) / 1000.0;
}

}  // namespace

// Equal clocks are allowed, and with no previous clock nothing can have moved backward.
bool model_clock_moved_backward(std::optional<double> previous, double current) noexcept {
  return previous && current < *previous;
}

// The events must be given in the order they happened, because later ones override earlier ones
// and the model clock may not decrease between them.
std::expected<json::Value, std::string> summarize_saved_configuration(const SavedConfigurationInput& in) {
  static const json::Value kNoObject;
  const json::Value& manifest = in.manifest != nullptr ? *in.manifest : kNoObject;
  auto timing_read = read_run_timing(in.configuration, manifest);
  if (!timing_read) return std::unexpected(timing_read.error());
  const SavedRunTiming& timing = *timing_read;
  const json::Value* progress = in.progress;

  json::Value::Object summary;
  if (progress != nullptr) {
    if (const json::Value* m = progress->find("model_elapsed_seconds"); is_nonnegative_finite(m)) {
      summary.insert_or_assign("model_elapsed_seconds", *m);
    }
    // The record's status seeds both stage and phase before any event is looked at. Once a status
    // is accepted, a missing or unreadable updated_at_utc fails the call, because the phase time
    // is needed to weigh event phases against it.
    if (const std::string* status = member_text(progress, "status");
        status != nullptr && status->size() <= kStageTextCap) {
      summary.insert_or_assign("stage", *status);
      summary.insert_or_assign("phase", *status);
      auto updated_text = required_native_text(*progress, "updated_at_utc");
      if (!updated_text) return std::unexpected(updated_text.error());
      auto updated = parse_native_timestamp(*updated_text);
      if (!updated) return std::unexpected(updated.error());
      summary.insert_or_assign("phase_updated_unix_ms", json::Value(*updated));
    }
  }

  std::map<std::uint64_t, double> last_save;
  const ProgressEvent* latest_model = nullptr;
  std::optional<double> latest_model_seconds;
  const auto stage_text = [](const ProgressEvent& event) -> const std::string* {
    const std::string* s = event.text(EventField::Stage);
    return s != nullptr && s->size() <= kStageTextCap ? s : nullptr;
  };
  for (const ProgressEvent& event : in.events) {
    if (const std::string* phase = event.text(EventField::Phase);
        phase != nullptr && !phase->empty() && phase->size() <= kStageTextCap) {
      const json::Value* emitted = event.find(EventField::EmittedUnixMs);
      const auto e = emitted != nullptr ? emitted->as_i64() : std::nullopt;
      const auto recorded = summary.find("phase_updated_unix_ms");
      const auto p = recorded != summary.end() ? recorded->second.as_i64() : std::nullopt;
      // A phase replaces the recorded one if that has no usable time, or if the event is at least
      // as new. With a recorded time of 1000, an event at 900 is ignored and one at 1000 is taken.
      // An event without a time cannot displace a timed phase.
      if (!p || (e && *e >= *p)) {
        summary.insert_or_assign("phase", *phase);
        summary.insert_or_assign("phase_updated_unix_ms", emitted != nullptr ? *emitted : json::Value());
      }
    }
    const std::string* kind_text = event.text(EventField::Event);
    const std::string_view kind = kind_text != nullptr ? std::string_view(*kind_text) : std::string_view();
    if (kind == "failed") {
      if (const std::string* s = stage_text(event)) summary.insert_or_assign("stage", *s);
      if (const std::string* m = event.text(EventField::Message))
        summary.insert_or_assign("error", collapse_message(*m));
    } else if (kind == "stage_started" || kind == "stage_finished") {
      if (const std::string* s = stage_text(event)) summary.insert_or_assign("stage", *s);
    } else if (kind == "model_progress") {
      const json::Value* m = event.find(EventField::ModelSeconds);
      if (const auto x = json_nonnegative(m)) {
        // Only compared with earlier model_progress events. The progress record may be ahead of
        // the events, and that is not an error.
        if (model_clock_moved_backward(latest_model_seconds, *x)) {
          return std::unexpected("Native model clock moved backward");
        }
        const auto current = summary.find("model_elapsed_seconds");
        const double before = current != summary.end() ? current->second.as_f64().value_or(0.0) : 0.0;
        // Keeps the larger of the two clocks as its original JSON value instead of rebuilding it
        // from a double. When no clock is stored yet, before is 0 and x is not negative, so *m is
        // chosen and the end iterator is never dereferenced.
        summary.insert_or_assign("model_elapsed_seconds", std::max(before, *x) == *x ? *m : current->second);
        latest_model = &event;
        latest_model_seconds = *x;
      }
    } else if (kind == "output_committed") {
      const auto domain = grid_number(event.find(EventField::Domain));
      const std::string* valid = event.text(EventField::ValidTime);
      if (domain && valid != nullptr) {
        auto instant = parse_native_timestamp(*valid);
        if (!instant) return std::unexpected(instant.error());
        const double s = static_cast<double>(*instant - timing.start_ms) / 1000.0;
        // A save outside the run's time span does not count for the schedule, yet its text still
        // becomes the summary's valid_time below.
        if (s >= 0.0 && s <= timing.run_seconds) last_save.insert_or_assign(*domain, s);
        summary.insert_or_assign("valid_time", *valid);
      }
    }
    // The render summary may be a member of the event itself or be nested in its "summary" member;
    // the direct one is preferred. It is copied only if its schema matches and its compact text
    // fits the cap, and the last accepted one wins.
    const json::Value* render = event.find(EventField::RenderSummary);
    if (render == nullptr) {
      const json::Value* inner = event.find(EventField::Summary);
      render = inner != nullptr ? inner->find("render_summary") : nullptr;
    }
    if (render != nullptr && render->as_object() != nullptr) {
      const std::string* schema = member_text(render, "schema");
      if (schema != nullptr && *schema == "nimbra.render-summary.v1" &&
          json::to_text(*render, json::Layout::Compact).size() <= kRenderSummaryCap) {
        summary.insert_or_assign("render_summary", *render);
      }
    }
    if (kind == "completed") summary.insert_or_assign("stage", "completed");
  }

  // An event clock takes precedence over the record's, even if the record is ahead. With a record
  // at 7200 and a last event at 3600, model_elapsed_seconds is 7200 but the nested model_seconds
  // is 3600.
  std::optional<double> clock = latest_model_seconds;
  if (!clock && progress != nullptr) clock = json_nonnegative(progress->find("model_elapsed_seconds"));
  // The tolerance of a millionth of a second lets a final step that rounding put just past the end
  // still count as within the run.
  if (clock && *clock > timing.run_seconds + 1e-6) {
    return std::unexpected("Native model clock exceeds this saved forecast duration");
  }

  std::map<std::uint64_t, double> domain_clock;
  if (latest_model != nullptr) {
    if (const json::Value* ds = latest_model->find(EventField::Domains); ds != nullptr && ds->as_array() != nullptr) {
      for (const json::Value& d : *ds->as_array()) {
        const auto grid = grid_number(d.find("domain"));
        const auto m = json_nonnegative(d.find("model_seconds"));
        if (grid && m && *m <= timing.run_seconds + 1e-6) domain_clock.insert_or_assign(*grid, *m);
      }
    }
    // Runs after the domain list, so for the event's own domain the event's clock replaces the
    // listed one.
    if (const auto grid = grid_number(latest_model->find(EventField::Domain)); grid && clock) {
      domain_clock.insert_or_assign(*grid, *clock);
    }
  }
  main::HistoryScheduleInputs schedule;
  for (const DomainTiming& d : timing.domains)
    schedule.intervals.emplace(static_cast<std::uint64_t>(d.grid_id), d.interval_s);
  schedule.model_seconds = domain_clock;
  schedule.run_model_seconds = clock;
  schedule.last_saves = last_save;
  schedule.run_end = timing.run_seconds;

  std::optional<double> last_checkpoint;
  {
    const json::Value* path = latest_model != nullptr ? latest_model->find(EventField::LastCheckpoint) : nullptr;
    // The record is consulted only when the event has no such member. An event path that fails the
    // checks below does not fall back to it.
    if (path == nullptr && progress != nullptr) path = progress->find("last_checkpoint");
    if (path != nullptr && path->as_string() != nullptr) {
      if (auto file = check_native_metadata_path(*path->as_string(), in.run_dir)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(*file, ec)) {
          const auto s = checkpoint_model_seconds(*file, timing.domains.front().grid_id, timing.start_ms);
          // A checkpoint counts only if it lies between the start and the current clock, so a file
          // stamped later than the model has reached is not shown as the last save.
          if (s && *s >= 0.0 && clock && *s <= *clock) last_checkpoint = s;
        }
      }
    }
  }
  const std::optional<double> next_checkpoint = next_due(clock, timing.restart_interval_s, timing.run_seconds);

  json::Value valid_time;
  // This is the start time plus the clock, the moment the model has reached. The summary's outer
  // valid_time is instead that of the last committed output.
  if (clock) {
    auto text = main::offset_utc_text(timing.start_ms, *clock);
    if (!text) return std::unexpected(text.error());
    valid_time = json::Value(*text);
  }
  json::Value updated;
  if (const json::Value* e = latest_model != nullptr ? latest_model->find(EventField::EmittedUnixMs) : nullptr;
      e != nullptr && e->as_i64()) {
    updated = json::Value(*e->as_i64());
  } else if (const std::string* u = member_text(progress, "updated_at_utc")) {
    // An unreadable time just leaves the value null here.
    if (auto ms = parse_native_timestamp(*u)) updated = json::Value(*ms);
  }

  const auto outer_step = [&]() -> json::Value {
    const json::Value* from_event = latest_model != nullptr ? latest_model->find(EventField::OuterStep) : nullptr;
    const json::Value* from_record = progress != nullptr ? progress->find("outer_step") : nullptr;
    for (const json::Value* v : {from_event, from_record}) {
      // Only an unsigned integer is accepted, so a negative or fractional step in the event gives
      // way to the record's.
      if (v != nullptr && v->kind() == json::Value::Kind::U64) return *v;
    }
    return {};
  };
  const auto from_model = [&](EventField field, bool positive) -> json::Value {
    const json::Value* v = latest_model != nullptr ? latest_model->find(field) : nullptr;
    // With positive set, a zero becomes null. Speed and step time use this, while elapsed wall
    // time may be zero.
    return optional_number(positive ? positive_event_number(v) : json_nonnegative(v));
  };
  const auto summary_text = [&](std::string_view key) -> const std::string* {
    const auto it = summary.find(key);
    return it != summary.end() ? it->second.as_string() : nullptr;
  };
  // Points into summary, so the text is copied into the record before summary is changed again by
  // adding "progress".
  const std::string* shown_phase = summary_text("phase");
  if (shown_phase == nullptr) shown_phase = summary_text("stage");

  json::Value::Object checkpoint;
  checkpoint.emplace("interval_seconds", json::Value(timing.restart_interval_s));
  checkpoint.emplace("last_saved_model_seconds", optional_number(last_checkpoint));
  checkpoint.emplace("next_model_seconds", optional_number(next_checkpoint));
  // next_checkpoint exists only if clock does, so reading *clock is valid in this branch. A next
  // time of 7200 at clock 5400 gives 1800.
  checkpoint.emplace("in_seconds",
                     next_checkpoint ? json::Value(std::max(*next_checkpoint - *clock, 0.0)) : json::Value());

  json::Value::Object source;
  const json::Value* run_id = manifest.find("run_id");
  source.emplace("run_id", run_id != nullptr ? *run_id : json::Value());
  // Hashes the manifest text as given, not the parsed value, so a change in formatting alone
  // changes the hash. The configuration's hash is supplied by the caller and not computed here.
  source.emplace("manifest_sha256", base::sha256::hex(in.manifest_text));
  source.emplace("snapshot_config_sha256", std::string(in.configuration_sha256));
  const json::Value* sequence = latest_model != nullptr ? latest_model->find(EventField::Sequence) : nullptr;
  source.emplace("event_sequence", sequence != nullptr ? *sequence : json::Value());

  json::Value::Object record;
  record.emplace("schema", "tessor.forecast-progress.v1");
  record.emplace("outer_step", outer_step());
  record.emplace("model_seconds", optional_number(clock));
  record.emplace("run_seconds", json::Value(timing.run_seconds));
  record.emplace("wall_seconds", from_model(EventField::WallSeconds, false));
  record.emplace("speed_x", from_model(EventField::SpeedX, true));
  record.emplace("step_ms", from_model(EventField::StepMs, true));
  record.emplace("valid_time", std::move(valid_time));
  record.emplace("updated_unix_ms", std::move(updated));
  record.emplace("phase", shown_phase != nullptr ? json::Value(*shown_phase) : json::Value());
  json::Value::Array domains;
  for (json::Value& row : main::history_save_schedule(schedule)) domains.push_back(std::move(row));
  record.emplace("domains", json::Value(std::move(domains)));
  record.emplace("checkpoint", std::move(checkpoint));
  record.emplace("source", std::move(source));
  summary.insert_or_assign("progress", json::Value(std::move(record)));
  return json::Value(std::move(summary));
}

}  // namespace tessor_tui::local_progress
