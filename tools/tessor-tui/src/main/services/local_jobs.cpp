// Starting local commands and the real local-job operations: the launcher's
// job record mapped onto the controller's LocalCommand, polled once per turn.
#include "tessor_tui/main/services/local_jobs.hpp"

#include <array>
#include <utility>

#include "base/fs.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/job/memory.hpp"
#include "tessor_tui/local_progress/job_documents.hpp"
#include "tessor_tui/main/modes/task_mode.hpp"

namespace tessor_tui::main {

namespace {

// Starts, polls, stops and describes the one local command kept in app.local_command.
// start_local_command makes the refusals, launches through app.services and resets the state that
// belonged to the previous command. The launcher's own record lives in the command's process
// handle, and each successful poll copies its outcome into the command's fields, which the rest of
// the controller reads. set_local_job_services connects these functions to the service table, so
// it must run before a command is started.
constexpr std::array<std::string_view, 5> kForecastActions = {"go", "sim", "check", "resume", "downscale"};
// Actions that check no open configuration for memory.
constexpr std::array<std::string_view, 7> kNoMemoryCheckActions = {"doctor",   "domain",    "sources",     "research",
                                                                   "run-plan", "downscale", "case-catalog"};

bool listed(std::span<const std::string_view> list, std::string_view action) {
  return std::ranges::find(list, action) != list.end();
}

void show_logs(ControllerApp& app) {
  app.view = ControllerView::Logs;
  app.log_scroll = 0;
  app.logs_raw = false;
}

// Copies what the launcher learnt of the job into the command record.
void sync_command(LocalCommand& c, const job::LocalJob& j) {
  c.note = j.note;
  // Once set, a stop request stays set, even if the job's record does not show it.
  c.stop_requested = c.stop_requested || j.stop_requested;
  c.memory_refused = j.memory_refused;
  // Without an exit code the command still counts as running. An exit code of 0 also marks it
  // finished, since the test is for presence and not for the value.
  if (j.exit_code) {
    c.finished = true;
    c.exit_code = *j.exit_code;
  }
}

std::expected<LocalJobPoll, std::string> poll_command(ControllerApp& app) {
  // Nothing to poll is an empty result, not an error. A finished command is not polled again, so
  // its end is reported once.
  if (!app.local_command || app.local_command->finished || !app.local_command->process) return LocalJobPoll{};
  LocalCommand& c = *app.local_command;
  auto polled = job::poll_local_job(c.process->job, true);
  if (!polled) return std::unexpected(polled.error());
  // Done before the test for an end, so a new note or a memory refusal shows while the job still
  // runs.
  sync_command(c, c.process->job);
  if (!*polled) return LocalJobPoll{};
  // The outer layer of polled is success or error, the inner one is present only when the job has
  // ended.
  return LocalJobPoll{true, **polled};
}

// The error text only: callers put it into their own sentence.
std::optional<std::string> stop_command(ControllerApp& app) {
  // Having nothing to stop is not an error, so callers need not check first.
  if (!local_command_running(app) || !app.local_command->process) return std::nullopt;
  LocalCommand& c = *app.local_command;
  auto stopped = job::stop_local_job(c.process->job);
  if (!stopped) return stopped.error();
  // The group gets SIGTERM now and SIGKILL on the first poll after the grace.
  // A job that had already ended is reported by the next turn's poll.
  if (c.process->job.stop_requested) {
    c.stop_requested = true;
    // Set together with the stop request, so stop_state_text gives its force stop sentence
    // straight after this call.
    c.force_stop = true;
  }
  return std::nullopt;
}

std::optional<json::Value> command_snapshot(const ControllerApp& app, const std::filesystem::path& output_dir) {
  if (!app.local_command) return std::nullopt;
  const LocalCommand& c = *app.local_command;
  local_progress::LocalJobView view;
  view.job_dir = c.job_dir;
  view.action = c.action;
  view.finished = c.finished;
  view.exit_code = c.exit_code;
  view.stop_requested = c.stop_requested;
  // A launched command reports its real command line and uses the progress cache in its handle,
  // which lasts from one snapshot to the next.
  if (c.process) {
    view.command = c.process->job.command;
    return local_progress::companion_local_job_snapshot(view, output_dir, c.process->progress);
  }
  // With no process handle the command line is rebuilt from the action and its arguments, and the
  // progress cache lasts for this call only.
  view.command = {app.python.string(), "-m", "nimbra.cli", c.action};
  view.command.insert(view.command.end(), c.args.begin(), c.args.end());
  local_progress::LocalProgressCache fresh;
  return local_progress::companion_local_job_snapshot(view, output_dir, fresh);
}

}  // namespace

// Wraps a launched job as the controller's command record. The folder and action are copied out
// first because j is moved into the handle at the end. The handle is shared, so copies of the
// record refer to the same job.
LocalCommand local_command_from_job(job::LocalJob j, std::vector<std::string> args, SteadyClock::time_point started) {
  LocalCommand c;
  c.job_dir = j.job_dir;
  c.action = j.action;
  c.args = std::move(args);
  c.started = started;
  c.process = std::make_shared<LocalJobHandle>();
  c.process->job = std::move(j);
  return c;
}

void start_local_command(ControllerApp& app, std::string action, std::vector<std::string> args,
                         std::optional<ConfigRef> creation) {
  // Only the forecast actions are refused while a node is selected; "doctor", for example, still
  // runs locally.
  if (node_target_active(app) && listed(kForecastActions, action)) {
    app.message =
        "A node is selected. Use Nodes \xE2\x86\x92 Start, or select Local computer to run this local "
        "configuration.";
    return;
  }
  if (local_command_running(app)) {
    app.message = "A command is already running. L follows its log.";
    return;
  }
  // The refusals above change only the message. From here on, state left by the previous command
  // is replaced, whether the launch succeeds or not.
  app.memory_refusal.reset();
  // A new token for each start gives each job its own folder.
  const std::filesystem::path job_dir = job::job_folder_path(app.output_dir, job::new_job_token());
  auto launched = app.services.launch_local_job(app.python, action, args, job_dir, app.working_dir);
  if (!launched) {
    app.message = "Could not start " + action + ": " + launched.error().text + ". F9 changes the Python executable.";
    FailureDetails details{app.message, std::nullopt};
    std::error_code ec;
    const auto log = job_dir / job::kJobLogFile;
    // A launch can fail before a log exists, so the path is offered only if the file is there. The
    // error_code form reports a failed lookup without throwing.
    if (std::filesystem::is_regular_file(log, ec)) details.log_path = log;
    app.failure_details = std::move(details);
    // The record of the previous command goes too, so its result cannot be taken for that of the
    // failed start.
    app.local_command.reset();
    app.memory_check_config.reset();
    app.pending_creation.reset();
    app.pending_plot_preset.reset();
    show_logs(app);
    return;
  }
  app.failure_details.reset();
  // A configuration created from a forecast mode's guide gets that mode's
  // plot set once it exists.
  app.pending_plot_preset.reset();
  // Three things are needed: a configuration to be created, a suspended guide and a task mode in
  // it. A mode without a plot preset leaves none pending.
  if (creation && app.suspended_guide && app.suspended_guide->task_mode) {
    const TaskMode* mode = research_family_descriptor(*app.suspended_guide->task_mode);
    if (mode != nullptr && !mode->plot_preset.empty())
      app.pending_plot_preset = ModeEntryRef{std::string(mode->title), std::string(mode->plot_preset)};
  }
  // Moved only now because the test above still needs it.
  app.pending_creation = std::move(creation);
  // The configuration to check is the open draft, and only for actions that use it. With a draft
  // open, "sim" records the draft's path, while "domain" records nothing.
  if (listed(kNoMemoryCheckActions, action) || !app.draft) {
    app.memory_check_config.reset();
  } else {
    app.memory_check_config = ConfigRef{app.draft->path, false};
  }
  // Built before the next line moves the launched record away, since it reads the job folder from
  // it.
  app.message = "Started " + action + ". Full output is retained in " + base::fs::display_path(launched->job_dir);
  app.local_command = std::move(*launched);
  show_logs(app);
}

// The order of the tests matters, because the flags can be set together. A finished command says
// so even if it was stopped, and a forced stop, which also sets stop_requested, must be tested
// before the ordinary one.
std::string stop_state_text(const LocalCommand& c) {
  if (c.finished) return "This command has finished.";
  if (c.force_stop) return "Force stop requested for this run; waiting for it to exit. Partial output is kept.";
  if (c.stop_requested) {
    return "Stop requested. Remaining work will be force-stopped after five seconds. Saved checkpoints and partial "
           "output are kept.";
  }
  return "No stop has been requested.";
}

void set_local_job_services(ControllerServices& s) {
  s.launch_local_job = [](const std::filesystem::path& python, const std::string& action,
                          const std::vector<std::string>& args, const std::filesystem::path& job_dir,
                          const std::filesystem::path& cwd) -> std::expected<LocalCommand, job::LaunchError> {
    // Taken before the launch, so the time spent on starting counts towards the command's run
    // time.
    const auto started = SteadyClock::now();
    auto j = job::launch_local_job(python, action, args, job_dir, cwd);
    if (!j) return std::unexpected(j.error());
    return local_command_from_job(std::move(*j), args, started);
  };
  s.poll_local_job = poll_command;
  s.stop_local_job = stop_command;
  // Looks in the job folder of the current command and passes on whether it was refused for
  // memory. No command and no recovery draft both give nullopt.
  s.read_configuration_recovery = [](ControllerApp& app) -> std::optional<RecoveryDraft> {
    if (!app.local_command) return std::nullopt;
    auto draft = job::read_configuration_recovery(app.local_command->job_dir, app.local_command->memory_refused);
    if (!draft) return std::nullopt;
    return RecoveryDraft{*draft, true};
  };
  s.companion_local_job_snapshot = command_snapshot;
}

}  // namespace tessor_tui::main
