/*
 * Ties a saved local job to the run it produced and builds the progress document of that run.
 * load_local_job works in a chain: launch records, then configuration and output folder, then the
 * run manifest, then a possible child run, then events and summary, and each link is checked
 * against the ones before it, with the first mismatch returned as an error text.
 * LocalProgressCache stands in front of it, holding the latest result for a short time and the
 * plan's facts for as long as the file's stamp is unchanged. The lookup of a plan's run folder has
 * its own lock and entry, apart from those of the loads.
 */
#include "tessor_tui/local_progress/loader.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/local_progress/metadata.hpp"
#include "tessor_tui/local_progress/pipeline.hpp"
#include "tessor_tui/local_progress/summary.hpp"
#include "tessor_tui/local_progress/timestamps.hpp"
#include "tessor_tui/main/lists/checked_list.hpp"

namespace tessor_tui::local_progress {

namespace {

namespace fs = std::filesystem;
using Failure = std::unexpected<std::string>;

constexpr std::string_view kLaunchMismatch = "The local process receipt does not match its launch command";

std::expected<fs::path, std::string> canonical_path(const fs::path& p) {
  std::error_code ec;
  // canonical fails for a path that does not exist, so this is also the test for existence; the
  // message names the path that was asked for.
  fs::path c = fs::canonical(p, ec);
  if (ec) return Failure(fmt::format("{}: {}", base::fs::display_path(p), base::fs::os_error_text(ec.value())));
  return c;
}

std::expected<fs::path, std::string> resolve_existing_path(std::string_view text, const fs::path& base) {
  const fs::path p(std::string{text});
  // A relative path is taken from `base`, not from this program's own working directory, which may
  // differ from the job's.
  return canonical_path(p.is_absolute() ? p : base / p);
}

// The first occurrence decides. If the name is the last argument there is no value, and whatever
// follows the name is taken as it stands, even another option.
std::optional<std::string> option_value(std::span<const std::string> args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> option_value_either(std::span<const std::string> args, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  // The joined form wins wherever it stands: for "--out a --out=b" the answer is "b". Only without
  // one is the separate form looked up.
  for (const std::string& a : args) {
    if (a.starts_with(prefix)) return a.substr(prefix.size());
  }
  return option_value(args, name);
}

fs::path default_output_folder(const fs::path& config) {
  const std::string name = config.filename().native();
  const std::size_t dot = name.rfind('.');
  // Only the last extension is cut, and a leading dot is not an extension: "/d/exp.v2.toml" gives
  // "/d/exp.v2-go" and ".toml" gives ".toml-go".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return config.parent_path() / (stem + "-go");
}

bool is_text_array(const json::Value* v, std::span<const std::string> items) {
  const json::Value::Array* a = v != nullptr ? v->as_array() : nullptr;
  // Length, order and text must all agree; one entry that is not text makes the arrays differ.
  if (a == nullptr || a->size() != items.size()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string* s = (*a)[i].as_string();
    if (s == nullptr || *s != items[i]) return false;
  }
  return true;
}

bool text_member_is(const json::Value& object, std::string_view key, std::string_view expected) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->as_string() != nullptr && *v->as_string() == expected;
}

// plan_source is "{prefix}{path}" naming this configuration.
bool names_configuration(const json::Value& manifest, std::string_view prefix, const fs::path& config) {
  const json::Value* v = manifest.find("plan_source");
  const std::string* s = v != nullptr ? v->as_string() : nullptr;
  return s != nullptr && s->starts_with(prefix) &&
         same_existing_path(std::string_view(*s).substr(prefix.size()), config);
}

// A manifest together with the folder it was read from. Keeping them in one value lets a child run
// replace both at once, so they cannot get out of step.
struct BoundRun {
  NativeRunManifest manifest;
  fs::path run_dir;
};

// A continuation run in run_dir/chain that replaces the bound run, when the
// manifest binds one or a prepared run's chain pointer names one.
std::expected<std::optional<BoundRun>, std::string> bind_child_run(const BoundRun& parent, std::uint64_t pid,
                                                                   bool ended, std::int64_t end_ms,
                                                                   const fs::path& config,
                                                                   std::string_view config_sha) {
  // There are three outcomes: an empty optional means that there is no child and the parent run
  // stands, a value replaces the parent, and an error ends the whole load.
  const json::Value& m = parent.manifest.doc;
  const json::Value* binding = m.find("native_run");
  std::optional<fs::path> child;
  if (binding != nullptr && binding->as_object() != nullptr) {
    const json::Value* bpid = binding->find("pid");
    const auto source = required_native_text(*binding, "config_source");
    // as_u64 gives an optional, and an empty one is unequal to any pid, so a pid that is not a
    // suitable number is refused as a mismatch too.
    if (!text_member_is(*binding, "schema", "nimbra.native-run-binding.v1") || bpid == nullptr ||
        bpid->as_u64() != pid || !text_member_is(*binding, "config_sha256", config_sha) || !source ||
        !same_existing_path(*source, config)) {
      return Failure("Native child binding does not match this local job");
    }
    auto dir_text = required_native_text(*binding, "run_dir");
    if (!dir_text) return Failure(dir_text.error());
    auto dir = check_native_metadata_path(*dir_text, parent.run_dir);
    if (!dir) return Failure(dir.error());
    child = *dir;
  } else if (text_member_is(m, "route", "prepared")) {
    std::error_code ec;
    if (fs::is_directory(parent.run_dir / "chain", ec)) {
      auto chain = canonical_path(parent.run_dir / "chain");
      if (!chain) return Failure(chain.error());
      auto pointer = read_native_run_pointer(*chain);
      if (!pointer) return Failure(pointer.error());
      // An empty pointer, or one to a folder that has no manifest, is not an error: the parent run
      // goes on being reported.
      if (*pointer) {
        const bool has_manifest = fs::exists(**pointer / "run-manifest.json", ec);
        if (ec) return Failure(base::fs::os_error_text(ec.value()));
        if (has_manifest) child = **pointer;
      }
    }
  }
  if (!child) return std::optional<BoundRun>();
  auto chain = canonical_path(parent.run_dir / "chain");
  // The child must lie directly in the resolved chain folder: chain/a is accepted, chain/a/b is
  // not.
  if (!chain || child->parent_path() != *chain) return Failure("Native child is outside this job's owned chain");
  // The child is read against the parent's start time, where the parent itself was read against
  // the launch time.
  auto manifest = read_native_run_manifest(*child, pid, parent.manifest.started_ms, ended, end_ms);
  if (!manifest) return Failure(manifest.error());
  const json::Value* parent_id = m.find("run_id");
  const json::Value* child_id = manifest->doc.find("run_id");
  // The child must have a run_id of its own. One equal to the parent's is refused, so a run cannot
  // pass as its own child; a parent without a run_id is tolerated.
  if (!names_configuration(manifest->doc, "nimbra go ", config) || child_id == nullptr ||
      (parent_id != nullptr && *parent_id == *child_id)) {
    return Failure("Native child does not identify the saved configuration");
  }
  if (binding != nullptr && binding->as_object() != nullptr) {
    const auto path = required_native_text(*binding, "manifest_path");
    const json::Value* bound_id = binding->find("run_id");
    // The hash is taken over the exact text that was read, so a change of a single byte since the
    // parent recorded it is refused. A child found through the chain pointer has no such record
    // and skips this block.
    if (!text_member_is(*binding, "manifest_sha256", base::sha256::hex(manifest->text)) || bound_id == nullptr ||
        *bound_id != *child_id || !path || !same_existing_path(*path, *child / "run-manifest.json")) {
      return Failure("Native child manifest changed after its parent bound it");
    }
  }
  if (auto r = check_configuration_receipt(manifest->doc, *child, manifest->started_ms, config, config_sha); !r) {
    return Failure(r.error());
  }
  return std::optional<BoundRun>(BoundRun{std::move(*manifest), *child});
}

std::expected<PlanFacts, std::string> read_plan_facts(const fs::path& plan) {
  auto plan_text = read_metadata_text(plan, kPlanCap);
  if (!plan_text) return Failure(plan_text.error());
  // The plan is checked whole; its steps are not built.
  constexpr std::string_view kKeep[] = {"schema", "config", "output_root"};
  // The members are parsed from the same text that is hashed below, so the hash and the facts
  // belong to one version of the plan.
  auto plan_doc = json::parse_value_members(*plan_text, kKeep);
  if (!plan_doc) return Failure("The saved plan is not JSON");
  if (!text_member_is(*plan_doc, "schema", "nimbra.run-plan.v1")) return Failure("Unknown local run plan schema");
  const json::Value* config_object = plan_doc->find("config");
  // A missing path or output root does not fail the read. It is kept as an error inside the facts,
  // and load_local_job reports it when it needs that value.
  return PlanFacts{base::sha256::hex(*plan_text),
                   config_object != nullptr ? required_native_text(*config_object, "path")
                                            : std::expected<std::string, std::string>(Failure("Missing native path")),
                   required_native_text(*plan_doc, "output_root")};
}

// The plan's facts from `memo` when it holds this version of the file, else
// read (and kept in `memo` when the file could be stamped).
const std::expected<PlanFacts, std::string>& plan_facts(const fs::path& plan, std::optional<PlanFactsMemo>& memo) {
  // Stamped before the read: a plan rewritten during the read gets a new
  // stamp, so the next load reads it again.
  const std::optional<FileStamp> stamp = file_stamp(plan);
  // native() compares the exact text of the paths, whereas path equality would also treat "a//b"
  // and "a/b" as equal.
  if (stamp && memo && memo->stamp == *stamp && memo->plan.native() == plan.native()) return memo->facts;
  // A plan that cannot be stamped is kept under no path: it answers no later load.
  memo = PlanFactsMemo{stamp ? plan : fs::path(), stamp.value_or(FileStamp{}), read_plan_facts(plan)};
  // The reference points into `memo` and holds until `memo` is next replaced. Errors are kept as
  // well, so a malformed plan is not parsed again until its stamp changes.
  return memo->facts;
}

}  // namespace

json::Value path_or_null(const std::optional<fs::path>& p) {
  return p ? json::Value(base::utf8::lossy(p->native())) : json::Value();
}

// `args` is the full launch command: index 3 is the route and index 4 its first argument, hence
// the minimum of five. `plan_memo` may be null, in which case the plan is read afresh for this
// call.
std::expected<json::Value, std::string> load_local_job(const fs::path& job_dir, std::span<const std::string> args,
                                                       std::optional<PlanFactsMemo>* plan_memo) {
  auto job = json::read_json_document(job_dir / job::kJobRecordFile, job::kJobRecordCap);
  if (!job) return Failure(job.error());
  auto process = json::read_json_document(job_dir / job::kProcessRecordFile, job::kProcessRecordCap);
  if (!process) return Failure(process.error());
  // The size test must come first, because subspan(3) needs at least three entries. The saved
  // command has to equal `args` word for word, and the process record has to hold the same words
  // from index 3 on.
  if (args.size() < 5 || !text_member_is(*job, "schema", job::kJobSchema) ||
      !is_text_array(job->find("command"), args) || !text_member_is(*process, "schema", job::kProcessSchema) ||
      !is_text_array(process->find("cli_args"), args.subspan(3))) {
    return Failure(std::string(kLaunchMismatch));
  }
  auto cwd_text = required_native_text(*job, "cwd");
  if (!cwd_text) return Failure(cwd_text.error());
  auto cwd = canonical_path(*cwd_text);
  if (!cwd) return Failure(cwd.error());
  auto process_cwd = required_native_text(*process, "cwd");
  if (!process_cwd) return Failure(process_cwd.error());
  if (!same_existing_path(*process_cwd, *cwd)) return Failure("The local process working directory changed");
  const json::Value* pid_value = process->find("pid");
  const auto pid = pid_value != nullptr ? pid_value->as_u64() : std::nullopt;
  if (!pid || *pid == 0) return Failure("Local process has no PID");
  auto started_text = required_native_text(*process, "started_at");
  if (!started_text) return Failure(started_text.error());
  auto launch_start = parse_native_timestamp(*started_text);
  if (!launch_start) return Failure(launch_start.error());

  std::optional<json::Value> result;
  // A result that is missing or cannot be read is no error at this point; check_worker_receipt is
  // then given an empty value.
  if (auto r = json::read_json_document(job_dir / job::kResultFile, job::kResultCap)) result = std::move(*r);
  const auto receipt = check_worker_receipt(result, *pid, *process);
  const bool ended = receipt && receipt->ended_ms;
  // The 0 is only a filler. `end_ms` has a meaning only when `ended` is true, so the two are
  // passed on together.
  const std::int64_t end_ms = ended ? *receipt->ended_ms : 0;

  const std::string& route = args[3];
  const std::span<const std::string> rest = args.subspan(3);
  fs::path config;
  fs::path output;
  std::optional<fs::path> plan;
  std::string plan_sha;
  if (route == "go" || route == "sim" || route == "run" || route == "resume") {
    // The order of preference is --experiment-config, then --config, then, for "go" alone, the
    // argument straight after the route.
    auto named = option_value(rest, "--experiment-config");
    if (!named) named = option_value(rest, "--config");
    if (!named && route == "go") named = args[4];
    if (!named) return Failure("This local route has not named its saved configuration");
    auto c = resolve_existing_path(*named, *cwd);
    if (!c) return Failure(c.error());
    config = *c;
    const auto outdir = option_value(rest, "--outdir");
    // Both ways resolve the folder on disk, so the load fails for as long as the output folder
    // does not exist.
    auto o = outdir ? resolve_existing_path(*outdir, *cwd) : canonical_path(default_output_folder(config));
    if (!o) return Failure(o.error());
    output = *o;
  } else if (route == "downscale") {
    const auto out = option_value_either(rest, "--out");
    if (!out) return Failure("This downscale job has not named its output directory");
    auto o = resolve_existing_path(*out, *cwd);
    if (!o) return Failure(o.error());
    output = *o;
    const auto child = option_value_either(rest, "--child-config");
    // The fallback lies inside the output folder, so `output` has to be resolved before the
    // configuration.
    auto c = child ? resolve_existing_path(*child, *cwd) : canonical_path(output / "child.toml");
    if (!c) return Failure(c.error());
    config = *c;
  } else if (route == "run-plan") {
    auto p = resolve_existing_path(args[4], *cwd);
    if (!p) return Failure(p.error());
    std::optional<PlanFactsMemo> scratch;
    std::optional<PlanFactsMemo>& memo = plan_memo != nullptr ? *plan_memo : scratch;
    const std::expected<PlanFacts, std::string>& facts = plan_facts(*p, memo);
    if (!facts) return Failure(facts.error());
    if (!p->has_parent_path()) return Failure("Plan has no parent");
    if (!facts->config_path) return Failure(facts->config_path.error());
    if (!facts->output_root) return Failure(facts->output_root.error());
    // Paths inside a plan are relative to the plan's own folder, unlike those on the command line,
    // which are relative to the job's working directory.
    auto c = resolve_existing_path(*facts->config_path, p->parent_path());
    if (!c) return Failure(c.error());
    auto o = resolve_existing_path(*facts->output_root, p->parent_path());
    if (!o) return Failure(o.error());
    config = *c;
    output = *o;
    plan = *p;
    plan_sha = facts->sha256;
  } else {
    return Failure("This command is not a forecast run");
  }

  // The configuration is read once. Its hash, the checks and the summary all use this text, so a
  // later edit of the file cannot mix two versions within one load.
  auto config_text = read_metadata_text(config, kSavedConfigurationCap);
  if (!config_text) return Failure(config_text.error());
  const std::string config_sha = base::sha256::hex(*config_text);

  // For "go", "sim", "run" and "resume" the output folder may hold a pointer to the actual run
  // folder; without a pointer the output folder is itself the run folder. The other two routes use
  // the output folder directly.
  fs::path run_dir = output;
  if (route != "run-plan" && route != "downscale") {
    auto pointer = read_native_run_pointer(output);
    if (!pointer) return Failure(pointer.error());
    if (*pointer) run_dir = **pointer;
  }
  auto manifest = read_native_run_manifest(run_dir, *pid, *launch_start, ended, end_ms);
  if (!manifest) return Failure(manifest.error());
  if (plan) {
    const auto source = required_native_text(manifest->doc, "plan_source");
    // The hash ties the run to the bytes of the plan as it is now: once the plan is edited, the
    // run no longer matches and the load fails.
    if (!text_member_is(manifest->doc, "plan_sha256", plan_sha) || !source || !same_existing_path(*source, *plan)) {
      return Failure("Native manifest does not match the exact reviewed local plan");
    }
  } else if (!names_configuration(manifest->doc, route == "downscale" ? "nimbra downscale " : "nimbra go ", config)) {
    return Failure("Native manifest does not identify this saved local configuration");
  }
  if (auto r = check_configuration_receipt(manifest->doc, run_dir, manifest->started_ms, config, config_sha); !r) {
    return Failure(r.error());
  }
  // The parent has passed its checks by now. That must come before the child is looked for, since
  // bind_child_run relies on the parent's binding, run_id and start time.
  BoundRun bound{std::move(*manifest), run_dir};
  auto child = bind_child_run(bound, *pid, ended, end_ms, config, config_sha);
  if (!child) return Failure(child.error());
  // From here on `bound` is the run to report. After a child has replaced the parent, the events,
  // progress, start time and folders below are all the child's.
  if (*child) bound = std::move(**child);

  auto events_text = required_native_text(bound.manifest.doc, "events_path");
  if (!events_text) return Failure(events_text.error());
  auto events_path = check_native_metadata_path(*events_text, bound.run_dir);
  if (!events_path) return Failure(events_path.error());
  auto read_events = read_native_events(*events_path, true);
  if (!read_events) return Failure(read_events.error());
  // Only the events of this run count: those emitted since its start.
  std::vector<ProgressEvent>& events = *read_events;
  main::events_since(events, bound.manifest.started_ms,
                     [](const ProgressEvent& e) { return e.find(EventField::EmittedUnixMs); });

  std::optional<fs::path> progress_path;
  std::optional<json::Value> progress;
  // A manifest without a progress path leaves the member null. A path that is given but fails its
  // check ends the load, while a record that cannot be read is passed on as empty.
  if (const json::Value* p = bound.manifest.doc.find("progress_path"); p != nullptr && p->as_string() != nullptr) {
    auto checked = check_native_metadata_path(*p->as_string(), bound.run_dir);
    if (!checked) return Failure(checked.error());
    progress_path = *checked;
    std::optional<json::Value> record;
    if (auto r = json::read_json_document(*checked, kRunProgressCap)) record = std::move(*r);
    progress = check_run_progress_record(record, bound.manifest.doc, *pid, config_sha, bound.manifest.started_ms);
  }

  SavedConfigurationInput in;
  in.configuration = *config_text;
  in.configuration_sha256 = config_sha;
  // This is a pointer to a local, as is `progress` below, so neither value may be moved or reset
  // before the summary has been made.
  in.manifest = &bound.manifest.doc;
  in.manifest_text = bound.manifest.text;
  in.events = events;
  in.progress = progress ? &*progress : nullptr;
  in.run_dir = bound.run_dir;
  auto summary = summarize_saved_configuration(in);
  if (!summary) return Failure(summary.error());
  // `out` is the object inside `summary`, so the writes below change the value that is returned,
  // and `summary` must not be moved before the last of them.
  json::Value::Object& out = *summary->as_object();
  if (route == "downscale") {
    for (std::string_view key : {"name", "start_time", "parent"}) {
      // All three keys are set for this route, with null for those the manifest lacks.
      const json::Value* v = bound.manifest.doc.find(key);
      out.insert_or_assign(std::string(key), v != nullptr ? *v : json::Value());
    }
  }
  // read_local_progress is given the summary as it stands at this point, without the path members
  // that are added afterwards.
  out.insert_or_assign("pipeline_progress",
                       read_local_progress(events, *summary, bound.manifest.started_ms, ended, end_ms));
  const std::string run_text = base::utf8::lossy(bound.run_dir.native());
  out.insert_or_assign("run_dir", run_text);
  // This is the run folder itself; an outputs_dir in the manifest is not consulted here.
  out.insert_or_assign("outputs_dir", run_text);
  out.insert_or_assign("run_manifest_path", base::utf8::lossy((bound.run_dir / "run-manifest.json").native()));
  out.insert_or_assign("events_path", base::utf8::lossy(events_path->native()));
  out.insert_or_assign("progress_path", path_or_null(progress_path));
  out.insert_or_assign("manifest_ready", true);
  out.insert_or_assign("source_config_path", base::utf8::lossy(config.native()));
  out.insert_or_assign("source_config_sha256", config_sha);
  std::error_code ec;
  const fs::path ready = bound.run_dir / "ready";
  // A file called "ready", a missing entry and a failed lookup all give null.
  out.insert_or_assign("ready_dir", fs::is_directory(ready, ec) ? path_or_null(ready) : json::Value());
  return std::move(*summary);
}

std::expected<json::Value, std::string> LocalProgressCache::refresh_local_progress(
    const fs::path& job_dir, std::span<const std::string> args) {
  // The lock is held during the load as well. Callers that arrive together wait, and those asking
  // for the same job then get the stored answer; it also guards `plan_facts_`, which the load
  // changes.
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // There is a single entry, so two jobs asked about in turn push each other out and are loaded
  // each time. Errors are stored like results and are repeated for the same half second.
  if (entry_ && std::ranges::equal(entry_->job_dir, job_dir) && std::ranges::equal(entry_->args, args) &&
      now - entry_->stored < std::chrono::milliseconds(500)) {
    return entry_->result;
  }
  auto result = load_local_job(job_dir, args, &plan_facts_);
  // The time is taken anew after the load. With `now`, a load that took 700 ms would store an
  // entry already past its 500 ms.
  entry_ = Entry{job_dir, std::vector<std::string>(args.begin(), args.end()), std::chrono::steady_clock::now(), result};
  return result;
}

// stat follows links, so the stamp is that of the target file. Device and inode tell a replaced
// file from the old one, and the change time also reveals a rewrite whose modification time was
// set back.
std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds are widened to 64 bits before the multiplication so that it is not done in a narrower
  // type: 2 s and 5 ns give 2'000'000'005.
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<fs::path> LocalProgressCache::plan_run_folder(const fs::path& plan, PlanReader read) {
  // With a lock of its own, this lookup does not have to wait for a load in
  // refresh_local_progress.
  std::lock_guard lock(plan_mutex_);
  // Stamped before the read: a plan rewritten during the read gets a new
  // stamp, so the next call reads it again.
  const std::optional<FileStamp> stamp = file_stamp(plan);
  if (stamp && plan_entry_ && plan_entry_->stamp == *stamp && plan_entry_->plan.native() == plan.native())
    return plan_entry_->run_folder;
  // `read` runs while the lock is held. An empty answer is stored too, so a plan without a usable
  // folder is not read again until its stamp changes.
  auto run_folder = read(plan);
  if (stamp) {
    plan_entry_ = PlanEntry{plan, *stamp, run_folder};
  } else {
    // Without a stamp there is nothing to compare later, so the old entry is dropped and the next
    // call reads again.
    plan_entry_.reset();
  }
  return run_folder;
}

bool path_listing_order(const fs::path& a, const fs::path& b) {
  std::error_code ea;
  std::error_code eb;
  // is_directory gives false on an error, so an entry that has vanished or cannot be examined is
  // sorted among the files.
  const bool a_file = !fs::is_directory(a, ea);
  const bool b_file = !fs::is_directory(b, eb);
  // Folders come before files whatever their names: folder "b" precedes file "A".
  if (a_file != b_file) return !a_file;
  const std::string na = base::utf8::to_lower(base::utf8::lossy(a.filename().native()));
  const std::string nb = base::utf8::to_lower(base::utf8::lossy(b.filename().native()));
  // Names that differ only in case count as equal here, so "Run" and "run" have no fixed order
  // between them.
  return na < nb;
}

}  // namespace tessor_tui::local_progress
