// Job snapshot to progress lines.
#include "tessor_tui/node_ui/progress_lines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::node_ui {

namespace {

// Turns a job snapshot, held as a JSON value, into status text with one fact per line. The entry
// point gathers the lines in a single vector: a header, frame counters, an error if there is one,
// then either the preparation view or the forecast view, and joins them at the end. Small reader
// functions give null or an empty optional for a field that is absent or of the wrong kind, so a
// partial snapshot leads to placeholders or fewer lines rather than a failure. The snapshot is
// only read, and nothing is kept between calls.
constexpr std::string_view kDot = " \xC2\xB7 ";       // " · "
constexpr std::string_view kEmDash = "\xE2\x80\x94";  // "—"
// Both schema names are matched by exact equality before a report's fields are used. A report with
// another name is handled like one that has not arrived yet.
constexpr std::string_view kForecastSchema = "tessor.forecast-progress.v1";
constexpr std::string_view kPipelineSchema = "tessor.pipeline-progress.v1";

// ---- reading modes ---------------------------------------------------------

const json::Value* member(const json::Value* v, std::string_view key) noexcept {
  // Passing null through lets lookups be chained: a field of an absent object reads the same as an
  // absent field, so callers need no check of the parent.
  return v == nullptr ? nullptr : v->find(key);
}

const std::string* text_of(const json::Value* v) noexcept { return v == nullptr ? nullptr : v->as_string(); }

// Only a number read as an unsigned integer counts (never 2.0 or -1).
std::optional<std::uint64_t> count_of(const json::Value* v) noexcept {
  // The kind is tested before the value is read, because as_u64 alone would not show here that the
  // number was written as an unsigned integer.
  if (v == nullptr || v->kind() != json::Value::Kind::U64) return std::nullopt;
  return v->as_u64();
}

std::optional<double> number_of(const json::Value* v) noexcept {
  if (v == nullptr) return std::nullopt;
  return v->as_f64();
}

// Guards the values that are shown as times. Zero passes, while negative, infinite and NaN values
// come back empty, which callers show as a dash or use to pick another text.
std::optional<double> non_negative_of(const json::Value* v) noexcept {
  const auto n = number_of(v);
  if (!n || !std::isfinite(*n) || *n < 0.0) return std::nullopt;
  return n;
}

// Stricter than non_negative_of in that zero is refused too. This makes the result usable as a
// divisor, and it lets a speed of 0 read as not yet measured.
std::optional<double> positive_of(const json::Value* v) noexcept {
  const auto n = number_of(v);
  if (!n || !std::isfinite(*n) || !(*n > 0.0)) return std::nullopt;
  return n;
}

// An absent flag and one that is not a boolean both count as false, so only an explicit true has
// an effect.
bool is_true(const json::Value* v) noexcept {
  const bool* b = v == nullptr ? nullptr : v->as_bool();
  return b != nullptr && *b;
}

bool contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

// Two digits is a minimum width, not a limit: 1 gives d01, 12 gives d12 and 100 gives d100.
std::string grid_label(std::uint64_t grid) { return fmt::format("d{:02}", grid); }

// ---- header ----------------------------------------------------------------

std::string header_line(const json::Value& snapshot) {
  const std::string* state = text_of(snapshot.find("state"));
  const std::string* phase_text = text_of(snapshot.find("phase"));
  const std::string* stage_text = text_of(snapshot.find("stage"));
  const std::string_view p = phase_text != nullptr ? std::string_view(*phase_text) : std::string_view();
  // A missing stage falls back to the phase, so the exact stage comparisons below still work for a
  // snapshot that carries only a phase.
  const std::string_view s = stage_text != nullptr ? std::string_view(*stage_text) : p;
  std::string_view label;
  // The first match wins, so the order of the tests matters. Completion outranks everything, and
  // rendering is tested before the stages: stage "forecast" with a phase containing "render" is
  // labelled as rendering, not integrating.
  if ((state != nullptr && *state == "completed") || s == "completed") {
    label = "Finished";
  } else if (contains(p, "render") || s == "finalize") {
    label = "Rendering images";
  } else if (s == "fetch" || contains(p, "fetch")) {
    label = "Acquiring weather inputs";
  } else if (s == "prepare" || p.starts_with("preparing:")) {
    label = "Preparing forecast inputs";
  } else if (s == "initialize" || contains(p, "initializ")) {
    label = "Initializing domains";
  } else if (s == "forecast" || p == "integrating" || contains(p, "sync")) {
    label = "Integrating forecast";
  } else {
    label = "Waiting for forecast progress";
  }
  std::string line = term::unicode::to_upper(state != nullptr ? std::string_view(*state) : "refreshing");
  line += kDot;
  line += label;
  return line;
}

void frame_lines(std::vector<std::string>& out, std::string_view title, const json::Value* counters) {
  const auto ready = count_of(member(counters, "ready"));
  const auto committed = count_of(member(counters, "committed"));
  // A total of zero means there is nothing to report, so the section is left out. This return also
  // suppresses the failure line below.
  if (!ready || !committed || *committed == 0) return;
  // Without an explicit done flag the work is taken as still going on: ready 3 and committed 10
  // give "3 / 10 ready" followed by the background note.
  out.push_back(fmt::format("{}: {} / {} ready{}", title, *ready, *committed,
                            is_true(member(counters, "done")) ? "" : " \xC2\xB7 working in background"));
  if (const auto failed = count_of(member(counters, "failed")); failed && *failed > 0)
    out.push_back(fmt::format("{}: {} need attention", title, *failed));
}

// ---- forecast view ---------------------------------------------------------

std::uint64_t round_half_away(double v) noexcept {
  // std::round takes halves away from zero, so 2.5 becomes 3. The range checks must come before
  // the cast, since converting a double outside the range of the integer type is undefined. Values
  // from 2^64 up saturate, and the negated comparison sends NaN to 0 along with zero and
  // negatives.
  const double r = std::round(v);
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  if (!(r > 0.0)) return 0;
  return static_cast<std::uint64_t>(r);
}

void domain_lines(std::vector<std::string>& out, const json::Value::Array& domains, bool compact) {
  // The compact form puts all domains on one line, for example "Output: d01 in 5m00s; d02
  // pending", while the full form gives each its own line. Both skip an entry that has no usable
  // grid_id.
  if (compact) {
    std::string line = "Output: ";
    bool first = true;
    for (const json::Value& entry : domains) {
      const auto text = domain_save_text(entry);
      if (!text) continue;
      // The separator depends on a flag and not on the loop position, because skipped entries at
      // the front must not leave a leading "; ".
      if (!first) line += "; ";
      line += *text;
      first = false;
    }
    out.push_back(std::move(line));
    return;
  }
  for (const json::Value& entry : domains) {
    const auto grid = count_of(entry.find("grid_id"));
    if (!grid) continue;
    const json::Value* next = entry.find("next_save_in_seconds");
    // The interval and last save fall back to a dash inside duration_text. The next save is tested
    // here instead, because its absence has a wording of its own.
    const std::string next_text =
        non_negative_of(next) ? "next in " + duration_text(next) : std::string("no further save scheduled");
    out.push_back(fmt::format("{} output every {}{}{} \xC2\xB7 last saved {}", grid_label(*grid),
                              duration_text(entry.find("history_interval_s")), kDot, next_text,
                              duration_text(entry.find("last_save_model_seconds"))));
  }
}

std::string checkpoint_line(const json::Value* checkpoint) {
  const auto interval = number_of(member(checkpoint, "interval_seconds"));
  // An interval of exactly zero is the sign for disabled, so it is tested first and overrides any
  // times also present. After that the upcoming checkpoint is preferred to the last saved one.
  if (interval && *interval == 0.0) return "Checkpoints: disabled for this run";
  if (const json::Value* in = member(checkpoint, "in_seconds"); non_negative_of(in))
    return "Next checkpoint in " + duration_text(in) + " simulation time";
  if (const json::Value* last = member(checkpoint, "last_saved_model_seconds"); non_negative_of(last))
    return "Checkpoint saved at " + duration_text(last) + " simulated";
  return "Checkpoint timing unavailable";
}

void forecast_view(std::vector<std::string>& out, const json::Value& snapshot, const json::Value* f, bool compact) {
  const std::string* schema = text_of(member(f, "schema"));
  // Everything after this block dereferences f, so this test has to stay ahead of it. Without a
  // usable report, only the elapsed time from the snapshot itself can still be shown.
  if (f == nullptr || f->as_object() == nullptr || schema == nullptr || *schema != kForecastSchema) {
    if (const json::Value* elapsed = snapshot.find("model_elapsed_seconds"); non_negative_of(elapsed))
      out.push_back("Simulated time: " + duration_text(elapsed));
    out.emplace_back("Detailed timing is waiting for the next forecast progress report.");
    out.emplace_back("G shows raw logs; Y copies them and O opens a text file.");
    return;
  }
  const json::Value* model = f->find("model_seconds");
  const json::Value* run = f->find("run_seconds");
  const auto steps = count_of(f->find("outer_step"));
  out.push_back(fmt::format("Steps {}{}Sim time {} / {}", steps ? fmt::format("{}", *steps) : std::string(kEmDash),
                            kDot, duration_text(model), duration_text(run)));
  const auto speed = positive_of(f->find("speed_x"));
  out.push_back(fmt::format("Wall time {}{}Speed {}", duration_text(f->find("wall_seconds")), kDot,
                            speed ? one_decimal_text(*speed) + "\xC3\x97 realtime" : std::string("measuring")));
  const auto model_s = non_negative_of(model);
  const auto run_s = non_negative_of(run);
  // The bar needs a positive run length because it divides by it. A run length of zero leaves out
  // the bar but still counts for the finished check at the end, which uses run_s.
  if (const auto run_p = positive_of(run); model_s && run_p) {
    // Clamping keeps a model time past the run length at 100%. With 900 of 3600 seconds the
    // fraction is 0.25, so the wide bar gets 6 of its 24 cells filled and reads 25.0%.
    const double fraction = std::clamp(*model_s / *run_p, 0.0, 1.0);
    const std::size_t width = compact ? 12 : 24;
    // The cap at width keeps the subtraction for the unfilled part from wrapping around, as both
    // operands are unsigned.
    const std::size_t filled = std::min<std::uint64_t>(width, round_half_away(static_cast<double>(width) * fraction));
    out.push_back(fmt::format("Simulation [{}{}] {}%", std::string(filled, '#'), std::string(width - filled, '-'),
                              one_decimal_text(fraction * 100.0)));
  }
  if (const json::Value* domains = f->find("domains"); domains != nullptr && domains->as_array() != nullptr)
    domain_lines(out, *domains->as_array(), compact);
  out.push_back(checkpoint_line(f->find("checkpoint")));
  if (const std::string* valid = text_of(f->find("valid_time"))) {
    // Works on a copy, since the snapshot is const. A value ending in T06:00Z is shown as ending
    // in 06:00 UTC: the Z goes because the suffix already names the zone.
    std::string time = *valid;
    while (!time.empty() && time.back() == 'Z') time.pop_back();
    for (char& c : time) {
      if (c == 'T') c = ' ';
    }
    out.push_back("Forecast time: " + time + " UTC");
  }
  const std::string* state = text_of(snapshot.find("state"));
  // Covers the span in which the model has reached its run length while the job still reports
  // running, so that a full bar does not look stuck.
  if (state != nullptr && *state == "running" && model_s && run_s && *model_s >= *run_s)
    out.emplace_back("Simulation finished. Images are still being produced.");
}

// ---- preparation view ------------------------------------------------------

std::string phase_line(std::string_view phase) {
  // Known phase codes get a sentence. Any other text, including a stage name passed in when the
  // phase is missing, is shown as it came, minus control characters.
  if (phase == "ready") return "Weather inputs are ready";
  if (phase == "validating") return "Validating downloaded weather inputs";
  if (phase == "request_completed") return "An ERA5 response has downloaded";
  if (phase == "downloading") return "Downloading the prepared ERA5 response";
  if (phase == "cds_completed" || phase == "cds_successful") return "CDS response is ready; starting its download";
  if (phase == "requesting") return "Requesting ERA5 inputs";
  if (phase == "cds_running") return "CDS is preparing the ERA5 response";
  if (phase == "cds_queued") return "CDS has queued the ERA5 request";
  return main::strip_control_chars(phase);
}

void preparation_view(std::vector<std::string>& out, const json::Value* r, std::string_view pipeline_stage) {
  const json::Value::Object* object = r == nullptr ? nullptr : r->as_object();
  const std::string* schema = text_of(member(r, "schema"));
  if (object == nullptr || object->empty() || schema == nullptr || *schema != kPipelineSchema) {
    out.emplace_back("Waiting for detailed input-preparation progress from the node.");
    out.emplace_back("Simulation steps and speed appear when integration starts.");
    return;
  }
  const json::Value* a = r->find("acquisition");
  const std::string* phase_text = text_of(r->find("phase"));
  // The caller's stage stands in for a missing phase, so there is still something to show on the
  // first line.
  const std::string_view phase = phase_text != nullptr ? std::string_view(*phase_text) : pipeline_stage;
  const bool waiting_on_cds = phase == "requesting" || phase == "cds_queued" || phase == "cds_running";
  out.push_back(phase_line(phase));
  if (waiting_on_cds)
    out.emplace_back("CDS prepares each response before its download begins; this can take several minutes.");
  out.push_back("Stage elapsed: " + duration_text(r->find("wall_seconds")));
  const auto requests_done = count_of(member(a, "requests_completed"));
  const auto requests_total = count_of(member(a, "requests_total"));
  const auto files_done = count_of(member(a, "files_completed"));
  const auto files_total = count_of(member(a, "files_total"));
  // Request counts take precedence over file counts, and each pair needs both of its numbers. At
  // most one of the two lines appears.
  if (requests_done && requests_total) {
    out.push_back(fmt::format("ERA5 requests: {} / {} complete", *requests_done, *requests_total));
  } else if (files_done && files_total) {
    out.push_back(fmt::format("Input files: {} / {} complete", *files_done, *files_total));
  }
  // A byte count of zero is hidden while the response is still being prepared, since no download
  // is expected then. In other phases zero is shown.
  if (const auto bytes = count_of(member(a, "transferred_bytes")); bytes && !(*bytes == 0 && waiting_on_cds)) {
    if (is_true(member(a, "reused"))) {
      out.emplace_back("Using previously verified input files");
    } else {
      // Bytes are divided by 1024 * 1024: 1310720 gives 1.25, which one_decimal_text turns into
      // "1.3 MiB".
      out.push_back("Received " + one_decimal_text(static_cast<double>(*bytes) / 1048576.0) + " MiB");
    }
  }
  if (const auto times = count_of(member(a, "forcing_times_total"))) {
    const auto hours = count_of(member(a, "forcing_hours"));
    out.push_back(fmt::format("Boundary weather: {} requested times over {} hours", *times,
                              hours ? fmt::format("{}", *hours) : std::string("the requested")));
  }
  const json::Value* q = r->find("preparation");
  auto index = count_of(member(q, "phase_index"));
  // Each number has a second key that is tried only when the first gives no count. An index of 0
  // is a valid count and does not trigger the fallback.
  if (!index) index = count_of(member(q, "index"));
  auto total = count_of(member(q, "phases_total"));
  if (!total) total = count_of(member(q, "count"));
  if (index && total) out.push_back(fmt::format("Preparation operation: {} / {}", *index, *total));
  out.emplace_back("Simulation steps and speed appear when integration starts.");
}

}  // namespace

std::string one_decimal_text(double value) {
  if (!std::isfinite(value)) return fmt::format("{:.1f}", value);
  // Ties at the tenths are exactly the odd multiples of 0.25; printf rounds
  // them to even, so they are counted here in whole tenths instead.
  const double magnitude = std::fabs(value);
  const double quarters = magnitude * 4.0;
  // Multiplying by 4 turns a tie into an odd whole number: 0.25 gives 1 and 0.75 gives 3, while
  // 0.5 gives 2 and goes to the ordinary formatting. The magnitude limit keeps the product with 10
  // well inside 64 bits.
  if (magnitude < 1e15 && quarters == std::floor(quarters) && std::fmod(quarters, 2.0) == 1.0) {
    // For 1.25 the product 12.5 truncates to 12 and becomes 13, printed as 1.3. The sign is added
    // separately, so -0.25 gives -0.3.
    const auto tenths = static_cast<std::uint64_t>(magnitude * 10.0) + 1;  // x.5 truncated, then up
    return fmt::format("{}{}.{}", std::signbit(value) ? "-" : "", tenths / 10, tenths % 10);
  }
  return fmt::format("{:.1f}", value);
}

std::string duration_text(const json::Value* value) {
  const auto seconds = non_negative_of(value);
  if (!seconds) return std::string(kEmDash);
  // Rounding to whole seconds before splitting lets the carry reach the larger units: 59.5 becomes
  // 60 and prints as 1m00s, never as 60s.
  const std::uint64_t s = round_half_away(*seconds);
  const std::uint64_t h = s / 3600;
  const std::uint64_t m = (s / 60) % 60;
  const std::uint64_t r = s % 60;
  // Seconds are dropped from hour values when they are zero: 3600 gives 1h00m and 3661 gives
  // 1h01m01s. Shorter values always keep them, as in 5m00s.
  if (s >= 3600) return r != 0 ? fmt::format("{}h{:02}m{:02}s", h, m, r) : fmt::format("{}h{:02}m", h, m);
  if (m != 0) return fmt::format("{}m{:02}s", m, r);
  return fmt::format("{}s", r);
}

std::optional<std::string> domain_save_text(const json::Value& entry) {
  const auto grid = count_of(entry.find("grid_id"));
  if (!grid) return std::nullopt;
  std::string text = grid_label(*grid) + " ";
  // The coming save is preferred, then the last one, then "pending", so the text after the label
  // is never empty.
  if (const json::Value* next = entry.find("next_save_in_seconds"); non_negative_of(next)) {
    text += "in " + duration_text(next);
  } else if (const json::Value* last = entry.find("last_save_model_seconds"); non_negative_of(last)) {
    text += "saved " + duration_text(last);
  } else {
    text += "pending";
  }
  return text;
}

std::string node_progress_lines(const json::Value& snapshot, bool compact) {
  std::vector<std::string> out;
  out.push_back(header_line(snapshot));
  frame_lines(out, "Map frames", snapshot.find("background_maps"));
  frame_lines(out, "Native plot frames", snapshot.find("native_plots"));
  if (const std::string* error = text_of(snapshot.find("error")))
    out.push_back("Needs attention: " + main::strip_control_chars(*error));

  const json::Value* f = snapshot.find("progress");
  const json::Value* r = snapshot.find("pipeline_progress");
  const std::string* stage = text_of(member(r, "stage"));
  // The stage inside the pipeline report takes precedence over the one on the snapshot, which is
  // used only when the report has none.
  if (stage == nullptr) stage = text_of(snapshot.find("stage"));
  const std::string_view pipeline_stage = stage != nullptr ? std::string_view(*stage) : std::string_view();
  const bool preparing =
      stage != nullptr && (pipeline_stage == "fetch" || pipeline_stage == "prepare" || pipeline_stage == "initialize");
  // A positive model time is proof that integration has begun and overrides a stage that still
  // names preparation. A model time of 0 does not, so the preparation view stays up until the
  // first progress.
  if (!positive_of(member(f, "model_seconds")) && preparing) {
    preparation_view(out, r, pipeline_stage);
  } else {
    forecast_view(out, snapshot, f, compact);
  }

  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Newlines go between lines only, so the text has no trailing one.
    if (i != 0) text += '\n';
    text += out[i];
  }
  return text;
}

}  // namespace tessor_tui::node_ui
