// The per-turn update: thirteen steps, in order, every call. No step waits
// for a worker and no step stops the program: every outcome ends up as the
// status message, a Nodes notice text, a companion answer or a details
// overlay.
#include "tessor_tui/main/tick/tick.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/fs.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/text/summary.hpp"

namespace tessor_tui::main {

namespace {

// Writes the settings as the configuration's plot sidecar, expecting no
// previous content; the failure text, if any. The settings go with the call.
std::optional<std::string> save_plot_sidecar(ControllerServices& s, const std::filesystem::path& config,
                                             PlotSettings settings) {
  return s.save_plot_settings(config, settings, std::nullopt);
}

constexpr const char* kSetupResetMessage =
    "Setup reset; the earlier launch review was discarded. Running jobs remain available.";
constexpr const char* kSessionChanged =
    "The companion session changed while the node action was waiting; no action was dispatched.";
constexpr const char* kQueueExpired =
    "The queued node action expired after 30 seconds; no action was dispatched. Retry when the node responds.";

std::optional<std::string> session_id(const ControllerApp& app) {
  if (!app.companion_session) return std::nullopt;
  return app.companion_session->id;
}

// Step 2: the Runs browser advances; its replies go to the current session.
void tick_run_viewer(ControllerApp& app) {
  ControllerServices& s = app.services;
  std::optional<json::Value> snapshot;
  if ((app.run_browser.open_viewers > 0 || app.run_browser.pending_requests > 0) && app.local_command) {
    snapshot = s.companion_local_job_snapshot(app, app.output_dir);
  }
  for (const ViewerReply& reply : s.poll_run_browser(app, snapshot)) {
    if (app.companion_session && reply.session_id == app.companion_session->id) {
      s.write_viewer_reply(*app.companion_session, reply);
    }
  }
}

// Step 3: a finished CDS read or save; a fresh read of the CDS settings
// when the key matters and the Python executable or working folder is not
// the one of the last read (the old status goes first).
void tick_cds(ControllerApp& app) {
  ControllerServices& s = app.services;
  s.finish_cds_operation(app);
  // A read starts only on an idle panel without a read for this executable
  // and folder: the conditions are not worth evaluating otherwise.
  const auto wanted = std::make_pair(app.python, app.working_dir);
  if (app.cds.busy || app.cds.read_for == wanted) return;
  if (app.view == ControllerView::Overview || is_overlay(app.overlay, OverlayKind::CdsKey) ||
      era5_provider_label(app)) {
    s.refresh_cds_settings(app);
  }
}

// Step 6.5: a review that waited for this outcome.
void tick_pending_review(ControllerApp& app, const NodeOutcome& outcome) {
  ControllerServices& s = app.services;
  auto review = std::exchange(app.pending_review, std::nullopt);
  if (!review) return;
  if (outcome.kind == NodeOutcome::kText) {
    s.node_status_hint(app, outcome.text.value_or(""));
    return;
  }
  std::optional<std::string> text;
  if (s.check_request_target(app, std::optional<ExecutionTarget>(review->target))) {
    text = "The selected node changed while connecting. Review the current setup again.";
  } else if (s.node_capability(app, "review_plan_v1")) {
    text = s.run_node_action(app, review->request);
  } else if (outcome.kind == NodeOutcome::kProbe) {
    text = "The connected node's runtime does not support staged map plans. Update its matched Tessor runtime.";
  } else {
    app.pending_review = std::move(review);
    text = s.begin_node_request(app, NodeRequest{NodeRequestVerb::Probe, std::nullopt, false});
  }
  if (text) {
    app.message = *text;
    s.node_status_hint(app, *text);
  }
}

// Step 6: the outcome of a finished node request.
void tick_node_outcome(ControllerApp& app) {
  ControllerServices& s = app.services;
  const auto outcome = s.finish_node_request(app);
  if (!outcome) return;
  if (auto action = std::exchange(app.node_action, std::nullopt)) {
    json::Value::Object binding;
    binding.emplace("target", s.execution_target_json(action->request.target));
    const NodeReplyResult result = s.apply_node_reply(app, *action, *outcome, json::Value(std::move(binding)));
    app.message = result.text;
    if (app.companion_session) {
      const auto err = result.detail.as_object() != nullptr
                           ? s.write_companion_response(app, action->request, result.ok, result.text, result.detail)
                           : s.answer_companion_request(app, action->request, result.ok, result.text);
      if (err) app.message = *err;
    }
  }
  bool described = false;
  if (app.setup_reset_pending && (outcome->is_launch_review() || outcome->kind == NodeOutcome::kSetupReset)) {
    app.setup_reset_pending = false;
    app.message = kSetupResetMessage;
  } else {
    app.setup_reset_pending = false;
    s.describe_node_connection(app.node_notice, *outcome);
    described = true;
  }
  if (outcome->kind == NodeOutcome::kProbe) {
    const NodeProfile* profile = active_node_profile(app.node_store);
    if (profile && profile->last_job && s.reset_reconnect_state(app)) {
      app.node_notice.text = "Reconnecting to this node's saved forecast job\xE2\x80\xA6";
    }
  }
  if (outcome->is_launch_review()) {
    if (described) app.message = "Node launch review is ready in Nodes.";
  } else if (outcome->kind == NodeOutcome::kStarted) {
    app.message = "Remote job " + outcome->job_id.value_or("") +
                  " started. Nodes shows its status and log; closing the TUI leaves it running.";
  } else if (outcome->kind == NodeOutcome::kTerminated) {
    app.message = "Node confirmed termination of " + outcome->job_id.value_or("") + ".";
  } else if (outcome->kind == NodeOutcome::kText) {
    app.message = outcome->text.value_or("");
  }
  tick_pending_review(app, *outcome);
}

// Step 7: an action waiting for the running node request. Every way out
// but dispatch and a session change answers the request: a drop, and a
// refusal of the dispatch itself. Returns true when the status line now
// holds such a refusal.
bool tick_queued_action(ControllerApp& app) {
  if (!app.queued_node_action) return false;
  ControllerServices& s = app.services;
  QueuedNodeAction& q = *app.queued_node_action;
  std::optional<std::string> drop;
  bool session_changed = false;
  if (q.session_id != session_id(app)) {
    drop = kSessionChanged;
    session_changed = true;
  } else if (std::chrono::duration_cast<std::chrono::seconds>(s.now() - q.queued_at) >= kQueuedNodeActionLimit) {
    drop = kQueueExpired;
  } else if (auto refusal = s.check_request_target(app, q.request.target)) {
    drop = std::move(refusal);
  } else if (q.request.action == "review_plan" || q.request.action == "launch_plan") {
    drop = s.open_map_plan(app, q.request);
  }
  if (!drop && (app.node_worker.busy || app.node_action)) return false;
  CompanionRequest request = std::move(q.request);
  app.queued_node_action.reset();
  if (!drop) {
    drop = s.run_node_action(app, request);
    if (!drop) return false;
  }
  app.message = *drop;
  if (app.companion_session && !session_changed) (void)s.answer_companion_request(app, request, false, *drop);
  return true;
}

// Step 8: the saved job's log refresh. A refusal of the queued action
// given in this turn keeps the status line; the refresh's own line still
// goes to the Nodes notice.
void tick_saved_job(ControllerApp& app, bool keep_message) {
  ControllerServices& s = app.services;
  if (!is_overlay(app.overlay, OverlayKind::Nodes) && !app.companion_session) return;
  if (!s.node_job_refresh_due(app)) return;
  const NodeProfile* profile = active_node_profile(app.node_store);
  if (!profile || !profile->last_job) return;
  std::optional<std::string> kept;
  if (keep_message) kept = app.message;
  s.start_node_request(app, NodeRequest{NodeRequestVerb::Logs, profile->last_job, false});
  if (kept) app.message = std::move(*kept);
}

// Step 9: the local job advances; a job that ended now gives its message.
void tick_local_job(ControllerApp& app) {
  if (!local_command_running(app)) return;
  auto poll = app.services.poll_local_job(app);
  if (!poll) {
    app.message = "Could not read command status: " + poll.error();
    return;
  }
  if (!poll->finished_now || !app.local_command) return;
  const LocalCommand& c = *app.local_command;
  if (c.memory_refused && app.memory_check_config) {
    app.memory_refusal = app.memory_check_config;
  } else {
    app.memory_refusal.reset();
  }
  const std::int32_t code = poll->exit_code;
  const std::string code_text = std::to_string(code);
  if (code != 0) {
    if (c.memory_refused) {
      app.message =
          "Memory admission refused. Fit domain can resize the grid; Tile streaming keeps its geometry and plans GPU "
          "tiles using system RAM. Open Details to compare and review.";
    } else if (code == 130 || c.stop_requested) {
      app.message = c.action + " INTERRUPTED (exit " + code_text +
                    "). Click this summary or Ctrl+L for details. Partial output remains in the saved log folder.";
    } else {
      app.message = c.action + " FAILED (exit " + code_text + "). Click this summary or Ctrl+L for error details.";
    }
  } else if (c.action == "go" && std::find(c.args.begin(), c.args.end(), "--dry-run") != c.args.end()) {
    app.message =
        "Launch plan ready. Next: F7 reviews the Prepare and run command, or V returns to your configuration.";
  } else {
    app.message = c.action +
                  " completed. V returns to Overview; Ctrl+L shows details. Logs: " + base::fs::display_path(c.job_dir);
  }
  if (c.note) app.message += " " + *c.note;
}

// Step 10: a configuration the finished command was to create.
void tick_creation(ControllerApp& app) {
  if (!app.local_command || !app.local_command->finished) return;
  ControllerServices& s = app.services;
  app.memory_check_config.reset();
  auto creation = std::exchange(app.pending_creation, std::nullopt);
  auto preset = std::exchange(app.pending_plot_preset, std::nullopt);
  if (!creation) return;
  const LocalCommand& c = *app.local_command;
  if (c.exit_code != 0) {
    const auto recovery = s.read_configuration_recovery(app);
    if (!recovery) {
      const bool memory_case = c.exit_code != 130 && !c.stop_requested && app.draft && app.memory_refusal &&
                               same_path(app.memory_refusal->path, app.draft->path);
      if (memory_case) {
        app.message =
            "This memory plan does not fit. Your configuration is preserved. Ctrl+F reviews fitting its grids; Ctrl+T "
            "reviews tile streaming. Details explain the planner's limit.";
        s.open_details_overlay(app);
      } else {
        app.message =
            "Configuration creation FAILED. Click this summary or Ctrl+L for the engine's error; Esc returns to your "
            "saved answers.";
      }
    } else if (app.draft && app.draft->dirty()) {
      app.message = "Configuration exceeds GPU memory. Its recovery draft is saved at " +
                    base::fs::display_path(recovery->path) +
                    ". Save your open edits before opening it to Fit domain or Tile streaming.";
    } else {
      open_configuration_file(app, recovery->path.string());
      if (app.draft && same_path(app.draft->path, recovery->path)) {
        app.memory_refusal = ConfigRef{recovery->path, recovery->flag};
        app.message =
            "Configuration exceeds GPU memory. Saved as a recovery draft; no runnable configuration was created. "
            "Ctrl+F fits its grids to this GPU; Ctrl+T reviews tile streaming while keeping its geometry.";
        s.open_details_overlay(app);
      }
    }
    return;
  }
  open_configuration_file(app, creation->path.string());
  if (!app.draft || !same_path(app.draft->path, creation->path)) {
    // The configuration could not be opened: the opening's own message
    // stands, the set-up stays to return to, and a plot set is saved only
    // beside a configuration that exists.
    std::error_code ec;
    if (preset && std::filesystem::is_regular_file(creation->path, ec)) {
      if (auto settings = s.find_plot_preset(preset->preset_id)) {
        (void)save_plot_sidecar(s, creation->path, std::move(*settings));
      }
    }
    return;
  }
  app.suspended_guide.reset();
  app.suspended_case_browser.reset();
  app.message = c.action == "research"
                    ? "Research configuration created. D reviews actual grids; Ctrl+L shows fitted coverage and "
                      "movement limits. F6 reviews the plan; no forecast has started."
                    : "Configuration created. Next: Enter reviews the plan. E edits all TOML settings; nothing has "
                      "been prepared or forecast yet.";
  if (!preset) return;
  std::optional<std::string> failure;
  auto settings = s.find_plot_preset(preset->preset_id);
  if (!settings) {
    failure = settings.error();
  } else {
    failure = save_plot_sidecar(s, creation->path, std::move(*settings));
  }
  app.message = failure
                    ? "Configuration created; mode plots were not saved: " + *failure + ". B opens Plots for review."
                    : preset->title +
                          " setup created with its plot set. D shapes domains and tracking; F6 reviews the plan. No "
                          "forecast has started.";
}

}  // namespace

void app_tick(ControllerApp& app) {
  ControllerServices& s = app.services;
  // 1. Visual workspace requests.
  s.serve_companion_requests(app);
  // 2. Run viewer.
  tick_run_viewer(app);
  // 3. CDS key.
  tick_cds(app);
  // 4. Product catalogue.
  s.start_catalog_query_thread(app.product_catalog);
  // 5. Dialog queries.
  if (app.overlay) {
    if (auto* cal = std::get_if<overlay::DateCalendar>(&*app.overlay)) s.apply_source_availability(cal->calendar);
    if (auto* cases = std::get_if<overlay::CaseBrowser>(&*app.overlay)) s.poll_case_catalog_query(cases->browser);
  }
  // 6. Node request outcome.
  tick_node_outcome(app);
  // 7. Queued node action.
  const bool refused = tick_queued_action(app);
  // 8. Saved job refresh.
  tick_saved_job(app, refused);
  // 9. Local job.
  const bool was_running = local_command_running(app);
  tick_local_job(app);
  // 10. Configuration creation.
  tick_creation(app);
  // 11. Details refresh.
  if (was_running && !local_command_running(app) && is_overlay(app.overlay, OverlayKind::CommandDetails)) {
    s.open_details_overlay(app);
  }
  // 12. Quit after stop.
  if (app.quit_when_stopped && !local_command_running(app)) app.quit_requested = true;
  // 13. Live state.
  s.publish_companion_state(app, false);
}

}  // namespace tessor_tui::main
