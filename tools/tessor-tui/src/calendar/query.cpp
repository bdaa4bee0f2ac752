// The availability query child of the source date calendar: starting it,
// polling it once per turn, its time limits, and applying its reply.
#include <fmt/format.h>

#include <utility>

#include "base/error_line.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/calendar/calendar.hpp"

namespace tessor_tui::calendar {

AvailabilityQuery& AvailabilityQuery::operator=(AvailabilityQuery&& o) noexcept {
  if (this != &o) {
    // The child already held must be ended before its handle is overwritten. The self-assignment
    // test keeps this from killing the query being moved.
    stop();
    child = std::move(o.child);
    out = std::move(o.out);
    err = std::move(o.err);
    started = o.started;
  }
  return *this;
}

AvailabilityQuery::~AvailabilityQuery() { stop(); }

void AvailabilityQuery::stop() noexcept {
  // SIGKILL to the whole group and a reap: a killed child ends at once, so
  // the wait is bounded. The readers are cancelled when dropped.
  if (child.pid() > 0 && !child.finished()) child.kill();
  out = base::proc::PipeReader{};
  err = base::proc::PipeReader{};
}

namespace {

// The last `limit` bytes of `bytes`, starting on a character boundary.
std::string_view tail_of(std::string_view bytes, std::size_t limit) {
  // May return fewer than `limit` bytes. For "aé€" (6 bytes) and a limit of 4, the cut lands on
  // the second byte of "é" and moves on one, leaving the 3 bytes of "€".
  if (bytes.size() <= limit) return bytes;
  std::size_t start = bytes.size() - limit;
  while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) ++start;
  return bytes.substr(start);
}

base::proc::Capture finish_reader(base::proc::PipeReader& reader) {
  if (auto c = reader.wait_until(base::proc::Clock::now() + std::chrono::seconds(2))) return std::move(*c);
  return reader.finish();
}

// Unlike sync_date_text, this leaves touched alone, so a date filled in from a schedule reply can
// still be moved by a later one.
void apply_period(SourceCalendar& cal, const DateHour& p) {
  cal.year = p.date.year;
  cal.month = p.date.month;
  cal.day = p.date.day;
  cal.hour = p.hour;
  cal.date_text = format_date_hour(p.date, p.hour);
  cal.typing = false;
  cal.year_text.reset();
}

// A missing member, a non-string or an unparseable period gives nullopt, and the callers then keep
// the current date.
std::optional<DateHour> member_period(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr || m->as_string() == nullptr) return std::nullopt;
  auto p = parse_date_hour(*m->as_string(), 0);
  if (!p) return std::nullopt;
  return *p;
}

// A missing or non-boolean member matches neither true nor false. A reply that doesn't mention
// latest_supported therefore doesn't block a latest check.
bool member_is_bool(const json::Value* v, std::string_view key, bool expected) {
  if (v == nullptr) return false;
  const json::Value* m = v->find(key);
  return m != nullptr && m->as_bool() != nullptr && *m->as_bool() == expected;
}

void apply_reply(SourceCalendar& cal, json::Value value, bool latest) {
  const json::Value* schema = value.find("schema");
  // The schema is tested before anything is applied, so an unsupported reply changes only the
  // message and any earlier reply stays in use.
  if (schema == nullptr || schema->as_string() == nullptr || *schema->as_string() != kAvailabilitySchema) {
    cal.message = "This Python installation returned an unsupported source-date schema. Enter a date in the guide.";
    return;
  }
  if (latest) {
    // The user asked for this period, so it replaces the date even when touched is set, unlike the
    // schedule reply below.
    if (auto p = member_period(value, "selected_cycle")) apply_period(cal, *p);
    const json::Value* resolution = value.find("resolution");
    const json::Value* basis = resolution != nullptr ? resolution->find("basis") : nullptr;
    if (basis != nullptr && basis->as_string() != nullptr && *basis->as_string() == "provider_object_probe") {
      cal.message = fmt::format(
          "Latest complete: {} UTC. Required final-hour objects passed the provider probe. Use date keeps this "
          "exact cycle.",
          cal.date_text);
    } else {
      cal.message = fmt::format(
          "Latest expected: {} UTC. Publication schedule only; the service verifies the full analysis request "
          "during acquisition.",
          cal.date_text);
    }
  } else {
    if (!cal.touched) {
      if (auto p = member_period(value, "latest_candidate")) apply_period(cal, *p);
    }
    cal.message = member_is_bool(&value, "probeable", true)
                      ? "Choose an expected UTC cycle, or use Latest to check required final-hour objects. "
                        "Acquisition still checks the complete input set."
                      : "Choose an expected UTC period. Latest follows this source's publication schedule; "
                        "acquisition verifies the complete request.";
  }
  // The move comes last because the member pointers used above point into `value`.
  cal.reply = std::move(value);
}

}  // namespace

// Starts the child and returns at once; apply_source_availability collects the result on a later
// turn. With `latest` the child resolves the newest period, otherwise it only reports the
// schedule.
void start_availability_query(SourceCalendar& cal, bool latest) {
  if (latest && cal.reply && member_is_bool(&*cal.reply, "latest_supported", false)) {
    cal.message = "Latest is not declared for this source and period. Choose an explicit date or adjust the duration.";
    return;
  }
  // Destroying the old query kills its child, so at most one runs per calendar. A latest check can
  // displace an unfinished schedule query this way, which cancel_latest_check makes up for.
  cal.query.reset();
  base::proc::Command cmd;
  // Python's -P keeps the working directory off the module search path, so the module comes from
  // the installation, and -B stops it writing bytecode files. The extra arguments follow the
  // module name and so reach the module.
  cmd.argv = {cal.program.string(), "-P", "-B", "-m", "nimbra.source_availability"};
  cmd.argv.insert(cmd.argv.end(), cal.extra_args.begin(), cal.extra_args.end());
  if (latest) cmd.argv.emplace_back("--resolve-latest");
  cmd.cwd = cal.working_dir;
  cmd.env = {{"NIMBRA_NO_LOCAL_GPU", "1"}, {"PYTHONDONTWRITEBYTECODE", "1"}};
  // With a null input the child can't take keystrokes from the terminal.
  cmd.stdin_mode = base::proc::Input::Null;
  cmd.stdout_mode = base::proc::Output::Pipe;
  cmd.stderr_mode = base::proc::Output::Pipe;
  auto child = base::proc::spawn(cmd);
  if (!child) {
    cal.message = fmt::format("Could not query source dates: {}", child.error().text);
    return;
  }
  auto out = base::proc::PipeReader::capture(child->take_stdout(), kQueryStreamLimit);
  auto err = base::proc::PipeReader::capture(child->take_stderr(), kQueryStreamLimit);
  if (!out || !err) {
    // The child isn't owned by an AvailabilityQuery yet, so its destructor can't end it and it is
    // killed here.
    child->kill();
    cal.message = fmt::format("Could not query source dates: {}", (out ? err.error() : out.error()).text);
    return;
  }
  AvailabilityQuery q;
  q.out = std::move(*out);
  q.err = std::move(*err);
  q.child = std::move(*child);
  q.started = base::proc::Clock::now();
  cal.query.emplace(std::move(q));
  // This flag has meaning only while cal.query is set, which is why readers test both.
  cal.latest_check = latest;
  cal.message = latest ? "Checking the newest period with the acquisition service… Esc cancels; no forecast is started."
                       : "Loading source dates…";
}

// Does nothing without a query, and leaves a running one in place until its time limit. Any other
// result ends the query, whether it succeeded or not.
void apply_source_availability(SourceCalendar& cal) {
  if (!cal.query) return;
  AvailabilityQuery& q = *cal.query;
  const std::optional<base::proc::ExitStatus> status = q.child.try_wait();
  // The empty error is a placeholder; each path that reaches the end of the branches below assigns
  // a real outcome.
  std::expected<json::Value, std::string> outcome = std::unexpected(std::string());
  if (!status) {
    const auto limit = cal.latest_check ? cal.latest_limit : cal.schedule_limit;
    if (base::proc::Clock::now() - q.started < limit) return;
    outcome = std::unexpected(
        std::string("The availability check timed out. Pick an explicit date or retry Latest; no date was changed."));
  } else {
    // A descendant may still hold the pipes: the readers get a short grace,
    // then whatever they have is taken.
    const base::proc::Capture out = finish_reader(q.out);
    const base::proc::Capture err = finish_reader(q.err);
    // The exit code is tested first, so a failed child is reported from its error output and not
    // as invalid data. Truncation comes before parsing because a cut reply would otherwise give a
    // misleading syntax error.
    if (status->code != 0) {
      const std::string text = base::utf8::lossy(tail_of(err.bytes, kQueryErrorTail));
      outcome = std::unexpected(fmt::format("Date check failed: {}", base::child_failure_line(text, status->code)));
    } else if (out.truncated) {
      outcome = std::unexpected(fmt::format(
          "The source date query returned invalid data: the reply is larger than {} bytes", kQueryStreamLimit));
    } else if (auto parsed = json::parse_value(out.bytes)) {
      outcome = std::move(*parsed);
    } else {
      outcome =
          std::unexpected(fmt::format("The source date query returned invalid data: {}", parsed.error().message()));
    }
  }
  // Saved first because the flag is cleared together with the query, while apply_reply still needs
  // to know which kind of query this was.
  const bool latest = cal.latest_check;
  cal.query.reset();  // kills and reaps a child that outlived its limit
  cal.latest_check = false;
  // A failure changes only the message; the date and any earlier reply are kept.
  if (!outcome) {
    cal.message = outcome.error();
    return;
  }
  apply_reply(cal, std::move(*outcome), latest);
}

void cancel_latest_check(SourceCalendar& cal) {
  // A schedule query isn't canceled by editing, since its reply is needed to validate whatever
  // date is chosen.
  if (!cal.query || !cal.latest_check) return;
  cal.query.reset();
  cal.latest_check = false;
  cal.message = "Latest check canceled. Choose the intended date and hour.";
  // Without a reply check_period_availability refuses every date, so the schedule query is started
  // again. Its loading message then replaces the one set above.
  if (!cal.reply) start_availability_query(cal, false);
}

}  // namespace tessor_tui::calendar
