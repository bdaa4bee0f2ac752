// The Overview's actions and their commands.
#include "tessor_tui/main/commands/overview_actions.hpp"

#include <fmt/format.h>

#include "tessor_tui/main/services/desktop_services.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"

namespace tessor_tui::main {

namespace {

// These two actions launch a real run, so activate_overview_action puts their command up for
// review; the others are carried out directly.
bool reviewed_first(OverviewAction action) {
  return action == OverviewAction::PrepareAndRun || action == OverviewAction::RunPrepared;
}

}  // namespace

// Turns an action into a program verb and arguments, or an error text for the status line. It
// starts nothing, so the run path and the review path share it and show or launch the same
// command.
std::expected<ActionCommand, std::string> build_action_command(const ControllerApp& app, OverviewAction action) {
  // Comes before the draft tests because checking the installation needs no configuration.
  if (action == OverviewAction::CheckInstallation) return ActionCommand{"doctor", {}};
  if (!app.draft) return std::unexpected(std::string("Open a configuration first (O)."));
  // The command reads the file from disk, so unsaved edits in the editor would silently be left
  // out of it.
  if (app.draft->dirty()) {
    return std::unexpected(std::string("Save your draft with Ctrl+S before checking or launching it."));
  }
  // The runtime gets the paths' exact bytes, so names that are not UTF-8
  // still name the same files.
  const std::string config = app.draft->path.native();
  const std::string out = app.output_dir.native();
  ActionCommand command;
  switch (action) {
    case OverviewAction::CheckConfiguration:
      // Returns at once: check takes the configuration alone, without the output, geography or
      // plot arguments added below.
      return ActionCommand{"check", {config}};
    case OverviewAction::ReviewPlan:
      // For storm.toml, output runs, geography root /geog and products "a,b" the finished command
      // is: go storm.toml --outdir runs --dry-run --geog-root /geog --products a,b.
      command = {"go", {config, "--outdir", out, "--dry-run"}};
      break;
    case OverviewAction::PrepareAndRun:
      command = {"go", {config, "--outdir", out}};
      break;
    case OverviewAction::RunPrepared:
      // sim takes the prepared folder as its first argument, so an empty one is refused here with
      // the keys that set it.
      if (app.prepared_dir.empty()) {
        return std::unexpected(std::string("Choose the prepared folder with F4, then press F8."));
      }
      command = {"sim", {app.prepared_dir.native(), "--experiment-config", config, "--outdir", out}};
      break;
    // Already answered at the top; listed so that the switch covers the action.
    case OverviewAction::CheckInstallation:
      break;
  }
  // A prepared run is not given the geography root, and an empty root leaves the flag out instead
  // of passing an empty path.
  if (action != OverviewAction::RunPrepared && !app.geog_root.empty()) {
    command.args.insert(command.args.end(), {"--geog-root", app.geog_root.native()});
  }
  auto plots = app.services.active_plot_settings(app);
  if (!plots) return std::unexpected(std::move(plots.error()));
  // The two verbs name the same list differently: sim gets --render-products and go gets
  // --products.
  command.args.emplace_back(action == OverviewAction::RunPrepared ? "--render-products" : "--products");
  command.args.push_back(std::move(plots->products));
  return command;
}

// Returns true when the node route has dealt with the action, even if that meant refusing it with
// a hint; the caller must then stop. False means the action stays local: no node is active, or it
// is the installation check.
bool route_action_to_node(ControllerApp& app, OverviewAction action) {
  const NodeProfile* node = active_node_profile(app.node_store);
  if (!node || action == OverviewAction::CheckInstallation) return false;
  // The Nodes screen opens before the checks so that the hints set below can be seen on it.
  app.overlay = overlay::Nodes{};
  if (action == OverviewAction::RunPrepared && node->prepared.empty()) {
    app.node_notice.hint =
        "Edit this node and set Prepared folder on node, then choose Start to review a run using those inputs.";
    return true;
  }
  if (action == OverviewAction::CheckConfiguration) {
    app.services.start_node_request(app, NodeRequest(NodeRequestVerb::Probe, std::nullopt, false));
    return true;
  }
  // Plan, run and prepared run ask the node for the same review; what runs
  // is decided from that review.
  auto plots = app.services.active_plot_settings(app);
  if (!plots) {
    app.node_notice.hint = std::move(plots.error());
    return true;
  }
  app.services.start_node_request(app, NodeRequest(NodeRequestVerb::Start, std::nullopt, true, plots->products));
  return true;
}

void run_overview_action(ControllerApp& app, OverviewAction action) {
  // The node is tried first, so a local command that is still running does not hold back work sent
  // to a node.
  if (route_action_to_node(app, action)) return;
  // Tested before the command is built, so the user hears about the running command and not about
  // an unsaved draft.
  if (local_command_running(app)) {
    app.message = "A command is already running. Follow it in Logs, or press X to stop this run.";
    return;
  }
  auto command = build_action_command(app, action);
  if (!command) {
    app.message = std::move(command.error());
    return;
  }
  start_local_command(app, std::move(command->action), std::move(command->args));
}

void review_prepare_and_run(ControllerApp& app, OverviewAction action) {
  if (route_action_to_node(app, action)) return;
  auto command = build_action_command(app, action);
  if (!command) {
    app.message = std::move(command.error());
    return;
  }
  // Nothing is launched here; the command waits in the overlay until the user decides.
  app.overlay = overlay::CommandReview{
      ReviewedCommand{std::move(command->action), std::move(command->args), std::nullopt, "Prepare and run"},
      std::nullopt, 0};
}

void activate_overview_action(ControllerApp& app, OverviewAction action) {
  if (reviewed_first(action)) {
    review_prepare_and_run(app, action);
  } else {
    run_overview_action(app, action);
  }
}

// Returns a sentence for the user in every case. With whole_log the text is read from the saved
// file, otherwise the given details are copied as they stand.
std::string copy_command_details(ControllerApp& app, const std::string& details, bool whole_log) {
  std::string text;
  if (whole_log) {
    std::optional<std::filesystem::path> log;
    // Same precedence as in command_details_text, so the log copied is the one that Details names.
    if (app.failure_details) {
      log = app.failure_details->log_path;
    } else if (app.local_command) {
      log = app.local_command->job_dir / "job.log";
    }
    if (!log) return "No saved log exists for this command. Use Copy details.";
    auto loaded = load_saved_log_text(*log);
    if (!loaded) return "Copy failed: " + loaded.error();
    text = std::move(*loaded);
  } else {
    text = details;
  }
  if (auto copied = app.services.copy_to_clipboard(text); !copied) return "Copy failed: " + copied.error();
  // The size is in bytes, so text with non-ASCII characters counts more than its visible length.
  return fmt::format("Copied {} ({} bytes). Paste into another app.", whole_log ? "complete saved log" : "details",
                     text.size());
}

}  // namespace tessor_tui::main
