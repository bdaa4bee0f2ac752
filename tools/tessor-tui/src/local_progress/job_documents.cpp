/*
 * Builds two JSON documents about a local job from the records in its folder.
 * companion_local_job_snapshot is lenient: it returns a document whatever it finds, with null
 * where something is missing. local_job_status_document is strict: it checks the job, process and
 * result records against each other and returns an error at the first mismatch. Both then ask the
 * LocalProgressCache for the run's progress and lay the loaded members over their own, so a loaded
 * value wins over one set earlier.
 */
#include "tessor_tui/local_progress/job_documents.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/local_progress/timestamps.hpp"
#include "tessor_tui/main/lists/checked_list.hpp"
#include "tessor_tui/main/lists/node_lists.hpp"
#include "tessor_tui/main/lists/query_command.hpp"

namespace tessor_tui::local_progress {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kForecastActions = {"go", "sim", "run", "resume", "run-plan", "downscale"};

bool is_forecast_action(std::string_view action) {
  return std::ranges::find(kForecastActions, action) != kForecastActions.end();
}

bool has_any_argument(std::span<const std::string> command, std::initializer_list<std::string_view> flags) {
  // Arguments are compared whole, so "--estimate" is found but "--estimate=1" is not.
  return std::ranges::any_of(command, [&](const std::string& a) { return std::ranges::find(flags, a) != flags.end(); });
}

std::string path_text(const fs::path& p) { return base::utf8::lossy(p.native()); }

std::optional<json::Value> read_document(const fs::path& path, std::uint64_t cap) {
  auto doc = json::read_json_document(path, cap);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The result points into `doc` and is valid only as long as that value lives unchanged. A null
// `doc`, a missing key and a member that is not text all give null.
const std::string* text_member(const json::Value* doc, std::string_view key) {
  const json::Value* v = doc != nullptr ? doc->find(key) : nullptr;
  return v != nullptr ? v->as_string() : nullptr;
}

bool text_member_equals(const json::Value* doc, std::string_view key, std::string_view want) {
  const std::string* s = text_member(doc, key);
  return s != nullptr && *s == want;
}

// A JSON integer that is not negative.
std::optional<std::uint64_t> nonnegative_integer(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() != json::Value::Kind::U64 && v->kind() != json::Value::Kind::I64) return std::nullopt;
  return v->as_u64();
}

std::optional<fs::file_time_type> modified(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return t;
}

// The `message` of the `error` object, when it is text.
const std::string* error_object_message(const json::Value& doc) {
  const json::Value* error = doc.find("error");
  return error != nullptr && error->as_object() != nullptr ? text_member(error, "message") : nullptr;
}

void merge_members(json::Value::Object& into, const json::Value& from) {
  if (const json::Value::Object* o = from.as_object()) {
    // Members already in `into` are overwritten and the rest stay. When `from` is not an object,
    // nothing changes.
    for (const auto& [key, value] : *o) into.insert_or_assign(key, value);
  }
}

// The run folder of a plan run: the plan's `output_root` (text, an empty
// text included; else "out/run"), taken as is when absolute, else beside
// the plan. None when the plan cannot be read or has no parent folder.
std::optional<fs::path> plan_run_folder(const fs::path& plan) {
  // The plan is checked whole; its steps are not built.
  constexpr std::string_view kKeep[] = {"output_root"};
  auto doc = json::read_json_document(plan, kSnapshotPlanCap, kKeep);
  if (!doc) return std::nullopt;
  const std::string* root = text_member(&*doc, "output_root");
  const fs::path root_path(root != nullptr ? *root : std::string("out/run"));
  if (root_path.is_absolute()) return root_path;
  // Only an empty path or a bare root stops here. A plain "plan.json" passes with an empty parent,
  // which gives "out/run" relative to the working directory, while "/data/plan.json" gives
  // "/data/out/run".
  if (!plan.has_relative_path()) return std::nullopt;
  // An empty root is the plan's own folder (kept without a trailing "/").
  return root_path.empty() ? plan.parent_path() : plan.parent_path() / root_path;
}

}  // namespace

std::optional<fs::path> first_existing_candidate(bool manifest_accepted, std::span<const fs::path> candidates,
                                                 std::string_view entry) {
  if (!manifest_accepted) return std::nullopt;
  // The order of `candidates` is the order of preference: the first folder that holds the entry
  // wins.
  for (const fs::path& folder : candidates) {
    const fs::path p = folder / entry;
    std::error_code ec;
    // The second test follows links, so a dangling link is passed over and the search goes on to
    // the next folder.
    if (fs::exists(fs::symlink_status(p, ec)) && fs::exists(p, ec)) return p;
  }
  return std::nullopt;
}

// The order of the tests matters. A stop request shows as "stopping" only until the job finishes;
// after that the exit code decides. A job that was asked to stop but still ended with 0 is
// "completed", and exit code 130 is "stopped" even without a request. The start marker is looked
// up on disk only for a job that is neither finished nor stopping.
std::string_view local_job_state(const LocalJobView& job) {
  if (job.stop_requested && !job.finished) return "stopping";
  if (job.finished && job.exit_code != 0 && (job.stop_requested || job.exit_code == 130)) return "stopped";
  if (job.finished) return job.exit_code == 0 ? "completed" : "failed";
  return job::start_marker_present(job.job_dir) ? "running" : "starting";
}

json::Value companion_local_job_snapshot(const LocalJobView& job, const fs::path& output_root,
                                         LocalProgressCache& progress) {
  std::optional<fs::path> plan;
  std::optional<fs::path> run_dir;
  if (job.action == "run-plan" && job.command.size() >= 5) {
    plan = fs::path(job.command[4]);
    // The cache calls the reader from this file only when it has no answer for the present version
    // of the plan, so repeated snapshots do not parse the plan again.
    run_dir = progress.plan_run_folder(*plan, plan_run_folder);
  }
  const std::optional<fs::path> manifest_path =
      run_dir ? std::optional<fs::path>(*run_dir / "run-manifest.json") : std::nullopt;

  const auto process = read_document(job.job_dir / job::kProcessRecordFile, job::kProcessRecordCap);
  std::optional<json::Value> manifest;
  bool accepted = false;
  if (manifest_path) {
    const auto manifest_time = modified(*manifest_path);
    const auto job_time = modified(job.job_dir / job::kJobRecordFile);
    // A run folder can still hold the manifest of an earlier run. Requiring the manifest to be at
    // least as new as the job record keeps that one out; if either time cannot be read, the
    // manifest counts as stale.
    const bool fresh = manifest_time && job_time && *manifest_time >= *job_time;
    manifest = read_document(*manifest_path, kSnapshotManifestCap);
    if (manifest && manifest->as_object() != nullptr && fresh &&
        text_member_equals(&*manifest, "schema", "nimbra.run-manifest.v1")) {
      const auto manifest_pid = nonnegative_integer(manifest->find("pid"));
      const auto process_pid = process ? nonnegative_integer(process->find("pid")) : std::nullopt;
      // Both pids must be present and equal. Testing them first means that two missing pids do not
      // pass as a match.
      accepted = manifest_pid && process_pid && *manifest_pid == *process_pid;
    }
  }
  std::vector<fs::path> candidates;
  main::run_evidence_folders(run_dir, candidates);
  const std::string_view state = local_job_state(job);

  json::Value::Object out;
  const std::string dir_text = path_text(job.job_dir);
  out.emplace("job_id", dir_text);
  out.emplace("job_dir", dir_text);
  out.emplace("action", job.action);
  out.emplace("state", std::string(state));
  // The exit code is null until the job has finished, so a reader cannot take an unfinished job
  // for one that ended with 0.
  out.emplace("exit_code", job.finished ? json::Value(static_cast<std::int64_t>(job.exit_code)) : json::Value());
  out.emplace("log_path", path_text(job.job_dir / job::kJobLogFile));
  out.emplace("process_path", path_text(job.job_dir / job::kProcessRecordFile));
  out.emplace("result_path", path_text(job.job_dir / job::kResultFile));
  out.emplace("plan_path", path_or_null(plan));
  out.emplace("run_dir", path_or_null(run_dir));
  out.emplace("run_manifest_path", path_or_null(manifest_path));
  out.emplace("manifest_ready", accepted);
  // `accepted` is true only when the manifest was read and is an object, which is what makes it
  // valid to dereference `manifest` in these three lines.
  const std::string* events = accepted ? text_member(&*manifest, "events_path") : nullptr;
  const std::string* progress_path = accepted ? text_member(&*manifest, "progress_path") : nullptr;
  const std::string* outputs = accepted ? text_member(&*manifest, "outputs_dir") : nullptr;
  out.emplace("events_path", events != nullptr ? json::Value(*events) : json::Value());
  out.emplace("progress_path", progress_path != nullptr ? json::Value(*progress_path) : json::Value());
  out.emplace("step_progress_path", path_or_null(first_existing_candidate(accepted, candidates, "progress.jsonl")));
  out.emplace("ready_dir", path_or_null(first_existing_candidate(accepted, candidates, "ready")));
  // This member is never null: it falls back from the manifest's own text to the run folder, and
  // then to the general output root.
  out.emplace("outputs_dir", outputs != nullptr ? *outputs : path_text(run_dir ? *run_dir : output_root));
  out.emplace("latest_run_pointer", path_text(output_root / "latest-run.txt"));

  if (state == "failed") {
    if (auto result = read_document(job.job_dir / job::kResultFile, job::kResultCap)) {
      if (const std::string* message = error_object_message(*result)) {
        std::string trimmed = base::utf8::trim(*message);
        // An error text of nothing but white space is dropped, so the member is either absent or
        // has something to show.
        if (!trimmed.empty()) out.emplace("error", std::move(trimmed));
      }
    }
  }
  // load_local_job returns an error for routes that are not forecasts, so it is asked only about
  // forecast actions without these flags. A skipped job keeps the members set above and gets no
  // progress_error.
  if (state != "starting" && is_forecast_action(job.action) &&
      !has_any_argument(job.command, {"--physics-profiles", "--estimate", "--dry-run", "--resolve"})) {
    auto loaded = progress.refresh_local_progress(job.job_dir, job.command);
    if (loaded) {
      merge_members(out, *loaded);
    } else {
      // The loader checks more than the test above, so a manifest accepted there can still be
      // refused here. These keys already exist, and emplace would leave their old values in place;
      // insert_or_assign replaces them.
      out.insert_or_assign("progress_error", loaded.error());
      out.insert_or_assign("manifest_ready", false);
      out.insert_or_assign("events_path", json::Value());
      out.insert_or_assign("progress_path", json::Value());
      out.insert_or_assign("ready_dir", json::Value());
    }
  }
  return json::Value(std::move(out));
}

std::expected<json::Value, std::string> local_job_status_document(const fs::path& job_dir,
                                                                  LocalProgressCache& progress) {
  using Failure = std::unexpected<std::string>;
  std::error_code ec;
  // The folder is resolved first because its path becomes the job's id: two spellings of the same
  // folder give the same id and the same cache key.
  const fs::path dir = fs::canonical(job_dir, ec);
  if (ec) return Failure(base::fs::os_error_text(ec.value()));

  auto job = json::read_json_document(dir / job::kJobRecordFile, job::kJobRecordCap);
  if (!job) return Failure(job.error());
  const json::Value* command_value = job->find("command");
  const json::Value::Array* command_array = command_value != nullptr ? command_value->as_array() : nullptr;
  // The action is read from index 3 and load_local_job also reads index 4, so five entries are the
  // least that can work.
  if (command_array == nullptr || command_array->size() < 5) return Failure("Saved local job has no launch command.");
  auto arguments = main::read_checked_list(*command_array, main::saved_command_argument);
  if (!arguments) return Failure(std::move(arguments.error()));
  const std::vector<std::string> command = std::move(*arguments);
  // The action is stored twice, as a member and as command[3], and the two must agree before
  // either is used.
  if (!text_member_equals(&*job, "schema", job::kJobSchema) || !text_member_equals(&*job, "action", command[3]) ||
      !is_forecast_action(command[3]) || main::is_query_command(command)) {
    return Failure("This saved command is not a forecast run.");
  }

  auto process = json::read_json_document(dir / job::kProcessRecordFile, job::kProcessRecordCap);
  if (!process) return Failure(process.error());
  // The process record holds the command without its first three entries: a command of [a, b, c,
  // "go", "x.toml"] must have cli_args of ["go", "x.toml"].
  json::Value::Array launched(command_array->begin() + 3, command_array->end());
  const json::Value* cli_args = process->find("cli_args");
  const std::string* job_cwd = text_member(&*job, "cwd");
  const std::string* process_cwd = text_member(&*process, "cwd");
  const json::Value* pid = process->find("pid");
  const auto pid_number = pid != nullptr ? pid->as_i64() : std::nullopt;
  if (!text_member_equals(&*process, "schema", job::kProcessSchema) || cli_args == nullptr ||
      *cli_args != json::Value(std::move(launched)) || job_cwd == nullptr || process_cwd == nullptr ||
      !companion::same_path_text(*job_cwd, *process_cwd) || !pid_number || *pid_number <= 0) {
    return Failure("Saved local process does not match its original launch command.");
  }

  std::string state = "running";
  std::optional<json::Value> result;
  const fs::path result_path = dir / job::kResultFile;
  // Only a result that is wholly absent leaves the state at "running". Since symlink_status does
  // not follow links, a dangling link counts as present and the read below fails, instead of the
  // job being shown as still running.
  if (fs::exists(fs::symlink_status(result_path, ec))) {
    auto read = json::read_json_document(result_path, job::kResultCap);
    if (!read) return Failure(read.error());
    result = std::move(*read);
    const json::Value* code = result->find("exit_code");
    const std::optional<std::int64_t> stored_code = code != nullptr ? code->as_i64() : std::nullopt;
    // A missing code becomes 0 through value_or, which would read as success, so both branches
    // also test `has_code`.
    const bool has_code = stored_code.has_value();
    const std::int64_t exit_code = stored_code.value_or(0);
    constexpr std::string_view kMismatch = "Saved local completion does not match its original process.";
    // There are two kinds of result. This one carries no pid or arguments that are compared here,
    // so it is accepted only for an unsuccessful end: status "failed" or "stopped" with a nonzero
    // code. The receipt in the other branch must repeat the pid and arguments of the process
    // record, and its state follows from the exit code alone.
    if (text_member_equals(&*result, "schema", job::kLauncherResultSchema)) {
      const std::string* status = text_member(&*result, "status");
      if (status == nullptr || (*status != "failed" && *status != "stopped") || !has_code || exit_code == 0) {
        return Failure(std::string(kMismatch));
      }
      state = *status == "stopped" ? "stopped" : "failed";
    } else {
      const json::Value* receipt_pid = result->find("pid");
      const json::Value* receipt_args = result->find("cli_args");
      if (!text_member_equals(&*result, "schema", job::kReceiptSchema) || receipt_pid == nullptr ||
          *receipt_pid != *pid || receipt_args == nullptr || *receipt_args != *cli_args || !has_code) {
        return Failure(std::string(kMismatch));
      }
      state = exit_code == 0 ? "completed" : (exit_code == 130 ? "stopped" : "failed");
    }
  }

  json::Value::Object out;
  const std::string dir_text = path_text(dir);
  out.emplace("id", dir_text);
  out.emplace("job_id", dir_text);
  out.emplace("job_dir", dir_text);
  out.emplace("target", json::Value(json::Value::Object{{"kind", json::Value("local")}}));
  out.emplace("action", command[3]);
  out.emplace("state", state);
  const json::Value* stored_exit = result ? result->find("exit_code") : nullptr;
  out.emplace("exit_code", stored_exit != nullptr ? *stored_exit : json::Value());
  json::Value created;
  // created_at is the last write time of the job record. It stays null when that time cannot be
  // read, lies before 1970 or cannot be formatted.
  if (const auto t = modified(dir / job::kJobRecordFile)) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(*t).time_since_epoch())
            .count();
    if (ms >= 0) {
      if (auto text = format_utc_millis(ms)) created = json::Value(std::move(*text));
    }
  }
  out.emplace("created_at", std::move(created));
  const json::Value* started = process->find("started_at");
  out.emplace("started_at", started != nullptr ? *started : json::Value());
  const json::Value* ended = result ? result->find("ended_at") : nullptr;
  out.emplace("ended_at", ended != nullptr ? *ended : json::Value());
  out.emplace("pid", *pid);
  out.emplace("process_path", path_text(dir / job::kProcessRecordFile));
  out.emplace("result_path", path_text(result_path));
  out.emplace("log_path", path_text(dir / job::kJobLogFile));
  out.emplace("command", *command_value);
  out.emplace("cwd", *job_cwd);

  auto loaded = progress.refresh_local_progress(dir, command);
  if (!loaded) {
    // For a running job, failed progress is a failure of the whole call. A finished job still has
    // a state and exit code worth returning, so there the error becomes a member of the document.
    if (state == "running") return Failure(loaded.error());
    out.insert_or_assign("progress_error", loaded.error());
    out.insert_or_assign("manifest_ready", false);
    if (result) {
      const std::string* message = text_member(&*result, "message");
      // A top-level `message` is preferred; the one inside the `error` object is used only when
      // the first is missing or not text.
      if (message == nullptr) message = error_object_message(*result);
      if (message != nullptr) out.insert_or_assign("error", *message);
    }
  } else {
    merge_members(out, *loaded);
  }
  return json::Value(std::move(out));
}

}  // namespace tessor_tui::local_progress
