// The operations the main screen, the start-up and the per-turn update use of
// the controller's neighbouring areas: local jobs, remote nodes, the
// companion bridge, the setup screens, plot settings and catalogues, and the
// command layer (node actions, companion requests, workspace status).
//
// ControllerApp holds one ControllerServices; every call goes through it.
// Each area fills in the members it owns (set_command_services,
// set_setup_screen_services, set_plot_services, set_local_job_services,
// set_research_services, use_node_panel and use_cds_credentials), and the
// program wires them all at start; tests replace members with fakes.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/main/overlay/overlay.hpp"
#include "tessor_tui/main/state/records.hpp"
#include "tessor_tui/term/event.hpp"
#include "tessor_tui/term/geometry.hpp"

namespace tessor_tui::term {
class Frame;
}

namespace tessor_tui::main {

struct ControllerApp;

struct ControllerServices {
  // Defined in one place: the record's many members make its implicit
  // special members expensive to compile in every unit that moves it.
  ControllerServices() noexcept;
  ControllerServices(const ControllerServices&);
  ControllerServices(ControllerServices&&) noexcept;
  ControllerServices& operator=(const ControllerServices&);
  ControllerServices& operator=(ControllerServices&&) noexcept;
  ~ControllerServices();

  // ---- clock (the 30-second limit of queued node actions)
  std::function<SteadyClock::time_point()> now;

  // ---- remote nodes
  // The node store of the working folder with a fresh worker; a store that
  // cannot be read is empty and keeps its load error.
  std::function<NodeStore(const std::filesystem::path& working_dir)> load_node_store;
  // The store of an explicit profile file (an absolute path), or the
  // loader's error text.
  std::function<std::expected<NodeStore, std::string>(const std::filesystem::path& file)> load_node_store_file;
  // The first refusal of the node form's checks, or none.
  std::function<std::optional<std::string>(const NodeProfile&)> validate_node_form;
  // The outcome of a node request that has ended since the last call (the
  // worker is idle again), or none.
  std::function<std::optional<NodeOutcome>(ControllerApp&)> finish_node_request;
  // Sets the Nodes notice's text describing the connection.
  std::function<void(NodeNotice&, const NodeOutcome&)> describe_node_connection;
  // Shows a refusal or failure text as the Nodes screen's report; its hint
  // becomes the one after a refusal.
  std::function<void(ControllerApp&, const std::string&)> node_status_hint;
  // Resets the Nodes screen's request state when it is one from which a
  // reconnect to the saved job starts; true when it did.
  std::function<bool(ControllerApp&)> reset_reconnect_state;
  // Starts a node request for the active profile; the refusal text, if any.
  std::function<std::optional<std::string>(ControllerApp&, NodeRequest)> begin_node_request;
  // The active profile's saved job is due for a log refresh.
  std::function<bool(const ControllerApp&)> node_job_refresh_due;
  // The progress text of a forecast run for a text panel.
  std::function<std::string(const json::Value& snapshot, bool compact)> node_progress_lines;
  // Draws the Nodes screen over the body area.
  std::function<void(ControllerApp&, term::Frame&, term::Rect body)> draw_node_jobs;

  // ---- local jobs
  // Starts `python -m nimbra.cli ACTION ARGS...` through the job worker in
  // a new job folder, run in `cwd`; the new command, or why not (and
  // whether it is the Python executable that could not be run).
  std::function<std::expected<LocalCommand, job::LaunchError>(
      const std::filesystem::path& python, const std::string& action, const std::vector<std::string>& args,
      const std::filesystem::path& job_dir, const std::filesystem::path& cwd)>
      launch_local_job;
  // Advances the unfinished local command without blocking.
  std::function<std::expected<LocalJobPoll, std::string>(ControllerApp&)> poll_local_job;
  std::function<std::optional<RecoveryDraft>(ControllerApp&)> read_configuration_recovery;
  // Advances the Runs browser with a progress snapshot; the viewer replies.
  std::function<std::vector<ViewerReply>(ControllerApp&, const std::optional<json::Value>& snapshot)> poll_run_browser;
  // Opens the command details (as Ctrl+L).
  std::function<void(ControllerApp&)> open_details_overlay;
  // Stops the local command (a second request forces it); the error text.
  std::function<std::optional<std::string>(ControllerApp&)> stop_local_job;

  // ---- companion bridge
  // The JSON value describing the current local job for the visual workspace.
  std::function<std::optional<json::Value>(const ControllerApp&, const std::filesystem::path& output_dir)>
      companion_local_job_snapshot;
  // Writes a viewer reply into the session; its result is not looked at.
  std::function<void(const CompanionSession&, const ViewerReply&)> write_viewer_reply;
  // Answers a request of the current session; the write error text, if any.
  std::function<std::optional<std::string>(ControllerApp&, const CompanionRequest&, bool ok,
                                           const std::string& message)>
      answer_companion_request;
  // Answers a request of the current session with a detail object of its
  // own; the write error text, if any.
  std::function<std::optional<std::string>(ControllerApp&, const CompanionRequest&, bool ok, const std::string& message,
                                           const json::Value& detail)>
      write_companion_response;
  std::function<ReopenOutcome(const std::filesystem::path& output_dir, bool enable_local_da)> ask_running_controller;
  // Serves the control requests of the current companion session.
  std::function<void(ControllerApp&)> serve_companion_requests;
  // Publishes the controller's live state for the visual workspace.
  std::function<void(ControllerApp&, bool force)> publish_companion_state;
  // Opens the visual workspace; its status text becomes the message.
  std::function<void(ControllerApp&)> open_visual_workspace;

  // ---- node actions of the command layer
  // Applies a node outcome to the in-flight action: whether the action
  // succeeded, the text to show (also its answer to the companion) and the
  // answer's detail; `binding` holds the action's `target`.
  std::function<NodeReplyResult(ControllerApp&, const NodeAction&, const NodeOutcome&, const json::Value& binding)>
      apply_node_reply;
  // Whether the selected node's last probe lists the capability as true.
  std::function<bool(const ControllerApp&, std::string_view capability)> node_capability;
  // The refusal when the request's target is no longer the selected one.
  std::function<std::optional<std::string>(const ControllerApp&, const std::optional<ExecutionTarget>&)>
      check_request_target;
  // Admits and dispatches a node action; the refusal text, if any.
  std::function<std::optional<std::string>(ControllerApp&, const CompanionRequest&)> run_node_action;
  // Opens and checks the saved map plan of a request; the refusal, if any.
  std::function<std::optional<std::string>(ControllerApp&, const CompanionRequest&)> open_map_plan;
  // Starts a node request by verb (the Nodes screen's own road).
  std::function<void(ControllerApp&, NodeRequest)> start_node_request;
  // The JSON form of an execution target.
  std::function<json::Value(const std::optional<ExecutionTarget>&)> execution_target_json;

  // ---- setup screens
  std::function<void(ControllerApp&)> finish_cds_operation;
  // The key panel's opening: an empty key field, and a read of the CDS
  // settings unless one runs; a status already read stays until the reply.
  std::function<void(ControllerApp&)> start_cds_status_read;
  // The per-turn refresh: unless an operation runs or the last one was
  // started for the same Python executable and working folder, clears the
  // status and starts a read.
  std::function<void(ControllerApp&)> refresh_cds_settings;
  // The CDS key panel's keys (F2, F5 and the key field's editing) and paste.
  std::function<void(ControllerApp&, const term::Key&)> cds_panel_key;
  std::function<void(ControllerApp&, std::string_view text)> cds_panel_paste;
  // The panel's lines (state, file, source, endpoint, key field, hint and
  // message) and the actions it offers.
  std::function<std::vector<std::string>(const ControllerApp&)> cds_panel_lines;
  std::function<std::vector<std::string>(const ControllerApp&)> cds_panel_actions;
  // Switches the ERA5 configuration to the provider "arco" or "cds" if the
  // draft is still the text the chooser was opened on; the refusal text.
  std::function<std::optional<std::string>(ControllerApp&, std::string_view provider, const std::string& opened_on)>
      choose_era5_provider;
  std::function<void(DateCalendarState&)> apply_source_availability;
  std::function<void(CaseBrowserState&)> poll_case_catalog_query;
  std::function<SetupGuide(int workflow, const std::filesystem::path& working_dir,
                           const std::filesystem::path& output_dir)>
      guide_questions;
  std::function<std::expected<ScenarioEditorState, std::string>(const std::string& text)> read_perturbation_settings;
  // Opens the case browser on a catalogue file.
  std::function<void(ControllerApp&, const std::filesystem::path&)> open_case_browser;
  // Draws the overlays that have drawers of their own (the modes and
  // research browser, the initial-state editor) over the body area.
  std::function<void(ControllerApp&, term::Frame&, term::Rect body)> draw_own_overlay;
  // Draws the content and buttons of a framed dialog that the neighbouring
  // areas own (Plots, calendar, case browser, guide, domains, ...).
  std::function<void(ControllerApp&, term::Frame&, term::Rect content, term::Rect buttons)> draw_dialog_content;

  // ---- plot settings and catalogues
  std::function<void(ProductCatalog&)> start_catalog_query_thread;
  std::function<std::expected<PlotSettings, std::string>(const std::string& id)> find_plot_preset;
  // Writes a configuration's plot sidecar; the failure text, if any.
  std::function<std::optional<std::string>(const std::filesystem::path& config, const PlotSettings&,
                                           const std::optional<std::string>& expected)>
      save_plot_settings;
  // The plot settings in force, or the text explaining why they cannot be read.
  std::function<std::expected<PlotSettings, std::string>(const ControllerApp&)> active_plot_settings;
  std::function<PlotsDialogState(const PlotSettings&)> plots_dialog_from_settings;
  // The index of the research catalogue's configuration with that id.
  std::function<std::optional<std::size_t>(const std::string& id)> research_configuration_index;
  // Dropped file paths read from pasted text, or none.
  std::function<std::optional<std::vector<std::filesystem::path>>(const std::string& text,
                                                                  const std::filesystem::path& base)>
      split_dropped_paths;
  // The first preset's label and products.
  std::function<PlotSettings()> default_plot_settings;
  // The checked product selection text, or the refusal for the operator.
  std::function<std::expected<std::string, std::string>(const std::string& products)> validate_plot_selection;
  // The plot settings of a configuration's sidecar (the defaults when it has
  // none), or the text explaining why they cannot be read.
  std::function<std::expected<PlotSettings, std::string>(const std::filesystem::path& config)> load_plot_settings;
  // Copies the plot sidecar of one configuration to another; the failure, if any.
  std::function<std::optional<std::string>(const std::filesystem::path& from, const std::filesystem::path& to)>
      copy_plot_settings_sidecar;

  // ---- desktop
  // Puts the text on the clipboard; the refusal or failure text.
  std::function<std::expected<void, std::string>(std::string_view text)> copy_to_clipboard;

  // ---- dialogs whose keys their own areas handle
  // The modes and research browser: keep, close, a mode entry's action or a
  // research configuration's action.
  std::function<ResearchBrowserOutcome(ResearchBrowserState&, const term::Key&)> handle_research_browser_key;
  // The Plots dialog: 0 keep, 1 close, 2 save.
  std::function<int(PlotsDialogState&, const term::Key&, ProductCatalog&)> handle_plots_dialog_key;
  // The Nodes screen, given the plot settings in force (or none).
  std::function<NodesActionResult(ControllerApp&, const term::Key&, const std::optional<PlotSettings>&)>
      handle_nodes_action;
  // A mouse event on the Nodes screen, given the plot settings in force or
  // the text explaining why they cannot be read.
  std::function<NodesActionResult(ControllerApp&, const term::Mouse&, const std::expected<PlotSettings, std::string>&)>
      handle_nodes_click;
  // Pasted text for the Nodes screen's focused form field.
  std::function<void(ControllerApp&, std::string_view text)> paste_node_form_field;
  // Brings the Nodes screen up to date with its notice after a result was
  // applied (target list, report, hint); none: the notice is all there is.
  std::function<void(ControllerApp&)> refresh_nodes_screen;
  // A click on a row of the modes browser: selects it, or opens it (as
  // Enter does) when `activate` is set.
  std::function<ResearchBrowserOutcome(ResearchBrowserState&, bool activate, std::size_t row)> mode_browser_click;
  // A click on an item of the Plots dialog (a preset's index on the preset page).
  std::function<void(PlotsDialogState&, std::size_t item, ProductCatalog&)> activate_plots_item;
  // The case catalog browser: keep, close, or a command to review.
  std::function<CaseBrowserOutcome(CaseBrowserState&, const term::Key&)> handle_case_browser_key;
  // Runs action `action` of mode entry `entry` (0 to 11).
  std::function<void(ControllerApp&, std::size_t entry, int action)> run_mode_entry;
  // The research catalogue's configuration at that index, or none.
  std::function<std::optional<json::Value>(std::size_t index)> research_configuration;
  // The research family of a configuration, and its method's label.
  std::function<std::optional<std::string>(const json::Value& configuration)> research_leaf_for_configuration;
  std::function<std::string(const json::Value& configuration)> research_method_label;
  // Fills a fresh guide with a research configuration's recommended answers.
  std::function<void(SetupGuide&, const json::Value& configuration, const std::filesystem::path& working_dir)>
      guide_research_recommendation;
  // Starts loading the product catalogue unless it is loaded or loading.
  std::function<void(ControllerApp&)> ensure_product_catalog;
  // The Plots dialog of a configuration, read from its sidecar.
  std::function<PlotsDialogState(const std::filesystem::path& config)> load_plots_dialog;
  // The dialog's message differs from its page's standard hint.
  std::function<bool(const PlotsDialogState&)> plots_dialog_has_message;

  // ---- saved node profiles (each refuses while a node request runs)
  // The compact JSON text of a profile's connection fields.
  std::function<std::string(const NodeProfile&)> node_connection_json;
  // Makes the local computer (none) or a saved node the execution target:
  // the text to show, or the refusal.
  std::function<std::expected<std::string, std::string>(ControllerApp&, const std::optional<ExecutionTarget>&)>
      select_execution_target;
  // Replaces or adds a profile and saves the store; the refusal, if any.
  std::function<std::optional<std::string>(ControllerApp&, const NodeProfile&)> store_node_profile;
  // Makes a saved node (by id) or the local computer (none) the active target.
  std::function<std::optional<std::string>(ControllerApp&, const std::optional<std::string>& id)> set_active_node;
  std::function<std::optional<std::string>(ControllerApp&, const std::string& id)> remove_node_profile;
  // Selects a job of the selected node by id; the refusal, if any.
  std::function<std::optional<std::string>(ControllerApp&, const std::string& job_id)> select_remote_job;
  std::function<std::optional<std::string>(ControllerApp&)> reload_node_profiles;
};

// The operations each area of the main library owns.
void set_command_services(ControllerServices& s);
void set_setup_screen_services(ControllerServices& s);
void set_plot_services(ControllerServices& s);

// "No plots" for "none", "All available plots" for "all", else the label,
// " · " and the number of selected products.
using plotsettings::plot_selection_label;

}  // namespace tessor_tui::main
