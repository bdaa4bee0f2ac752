// What the controller does with the areas built so far: local jobs run
// through the real launcher; no node request or worker ever exists to
// collect, node profiles stay empty, and operations that need an area that
// is not there report that in the status line.
#include "tessor_tui/main/services/services.hpp"
#include "tessor_tui/main/workflows/guide_dialogs.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"

#include "base/fs.hpp"
#include "tessor_tui/calendar/calendar.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "tessor_tui/companion/reopen.hpp"
#include "json/writer.hpp"
#include "tessor_tui/file_drop/dropped_paths.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/commands/command_details.hpp"
#include "tessor_tui/main/commands/plot_choice.hpp"
#include "tessor_tui/main/services/desktop_services.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/serve/companion_requests.hpp"
#include "tessor_tui/main/serve/node_actions.hpp"
#include "tessor_tui/main/serve/run_browser.hpp"
#include "tessor_tui/main/serve/workspace_status.hpp"
#include "tessor_tui/main/targets/era5_provider.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/targets/map_plan.hpp"
#include "tessor_tui/main/services/research_services.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/main/workspace/workspace.hpp"
#include "tessor_tui/plotsettings/sidecar.hpp"
#include "tessor_tui/scenario/editor.hpp"
#include "tessor_tui/term/terminal.hpp"
#include "tessor_tui/term/widgets/block.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

namespace {

// Builds the service table for a controller that works without remote nodes. standalone_services
// fills one ControllerServices value with lambdas that capture nothing and work on the arguments
// they get. Entries for local work forward to the workflow, plot, case and companion functions and
// reshape their results, often turning an expected value into an optional error text. Node entries
// return an empty result or a refusal, many of them with the text below. Helper calls fill in the
// local job and research entries, and where two assignments name the same entry, the later one
// wins.
constexpr const char* kNoNodes = "Remote nodes are not available in this build of the controller.";

// A plain panel for screens whose own drawer is not part of this build.
void draw_placeholder(term::Frame& frame, term::Rect body, const char* title, std::string text) {
  // The panel covers the view below it: nothing of that view shows through.
  term::Clear{}.render(body, frame.buffer());
  // The Nodes screen passes in notice text that can come from a node outcome, so it goes through
  // strip_control_chars before it becomes terminal text.
  term::Paragraph p{term::Text(strip_control_chars(text))};
  p.block = panel_block(title);
  p.wrap = term::Wrap{false};
  p.render(body, frame.buffer());
}

}  // namespace

// Defaulted here rather than inside the class, so copying, moving and destroying the table is
// compiled where the types included above are complete.
ControllerServices::ControllerServices() noexcept = default;
ControllerServices::ControllerServices(const ControllerServices&) = default;
ControllerServices::ControllerServices(ControllerServices&&) noexcept = default;
ControllerServices& ControllerServices::operator=(const ControllerServices&) = default;
ControllerServices& ControllerServices::operator=(ControllerServices&&) noexcept = default;
ControllerServices::~ControllerServices() = default;

ControllerServices standalone_services() {
  ControllerServices s;
  // Time is read through the table, so replacing this one entry changes the clock for callers that
  // use it.
  s.now = [] { return SteadyClock::now(); };

  // The path is ignored and an empty store comes back as a success. The explicit file load below
  // returns an error instead, so its caller learns that the file was not read.
  s.load_node_store = [](const std::filesystem::path&) { return NodeStore{}; };
  s.load_node_store_file = [](const std::filesystem::path&) -> std::expected<NodeStore, std::string> {
    return std::unexpected(std::string("node profile files are not read by this build of the controller"));
  };
  // nullopt means that there is no complaint about the form. The refusal comes on saving, when
  // store_node_profile returns kNoNodes.
  s.validate_node_form = [](const NodeProfile&) -> std::optional<std::string> { return std::nullopt; };
  // nullopt means that no request has finished, which fits begin_node_request below: it never
  // starts one.
  s.finish_node_request = [](ControllerApp&) -> std::optional<NodeOutcome> { return std::nullopt; };
  // An outcome without a text clears the notice, so the message of an earlier outcome does not
  // stay on screen.
  s.describe_node_connection = [](NodeNotice& n, const NodeOutcome& o) { n.text = o.text.value_or(""); };
  s.node_status_hint = [](NodeNotice& n, const std::string& text) {
    n.hint = "Esc returns to saved inputs. For an uncertain launch, refresh Jobs before starting another run.";
    n.text = text;
  };
  s.reset_reconnect_state = [](NodeNotice&) { return false; };
  s.begin_node_request = [](ControllerApp& app, NodeRequest) -> std::optional<std::string> {
    // The most specific reason is given first: a busy worker, then no chosen node, then no node
    // support at all. Each path returns a text, so the caller always gets a reason and no request
    // begins.
    if (app.node_worker.busy) return "A node request is already in progress.";
    if (!active_node_profile(app.node_store)) return "Choose a Linux node first.";
    return kNoNodes;
  };
  s.node_job_refresh_due = [](const ControllerApp&) { return false; };
  s.node_progress_lines = [](const json::Value&, bool) { return std::string("No progress records yet."); };
  s.draw_node_jobs = [](ControllerApp& app, term::Frame& f, term::Rect body) {
    // Shows the hint, an empty line and then the notice text, the two fields that node_status_hint
    // fills.
    draw_placeholder(f, body, " Nodes ", app.node_notice.hint + "\n\n" + app.node_notice.text);
  };

  // Runs before the assignments below, so an entry set in both places keeps the one from this
  // function.
  set_local_job_services(s);
  s.poll_run_browser = [](ControllerApp& app, const std::optional<json::Value>& snapshot) {
    return main::poll_run_browser(app, snapshot);
  };
  s.open_details_overlay = [](ControllerApp& app) { main::open_details_overlay(app); };
  s.write_viewer_reply = [](const CompanionSession& session, const ViewerReply& reply) {
    main::write_viewer_reply(session, reply);
  };
  s.answer_companion_request = [](ControllerApp& app, const CompanionRequest& request, bool ok,
                                  const std::string& message) { return answer_request(app, request, ok, message); };
  s.write_companion_response = [](ControllerApp& app, const CompanionRequest& request, bool ok,
                                  const std::string& message, const json::Value& detail) {
    return answer_request_with_detail(app, request, ok, message, detail);
  };
  s.ask_running_controller = [](const std::filesystem::path& output_dir, bool enable_local_da) {
    auto asked = companion::ask_running_controller(output_dir, enable_local_da);
    // Only Reopened and Refused have a counterpart of their own; any other kind counts as
    // NotRunning. A kind added to ReopenKind would therefore read as no running controller until
    // it is mapped here.
    const auto kind = asked.kind == companion::ReopenKind::Reopened  ? ReopenOutcome::Kind::HandedOver
                      : asked.kind == companion::ReopenKind::Refused ? ReopenOutcome::Kind::Failed
                                                                     : ReopenOutcome::Kind::NotRunning;
    return ReopenOutcome{kind, std::move(asked.message)};
  };
  s.serve_companion_requests = [](ControllerApp& app) { main::serve_companion_requests(app); };
  s.publish_companion_state = [](ControllerApp& app, bool force) { main::publish_companion_state(app, force); };
  s.open_visual_workspace = [](ControllerApp& app) { main::open_visual_workspace(app); };

  s.apply_node_reply = [](ControllerApp&, const NodeAction&, const NodeOutcome& o, const json::Value&) {
    // The false flag is fixed, whatever the reply holds. The message is the outcome's own text
    // where it has one and kNoNodes otherwise.
    return NodeReplyResult{false, o.text.value_or(kNoNodes)};
  };
  s.node_capability = [](const ControllerApp& app, std::string_view capability) {
    // Answered from the document of the current execution target, not with a fixed no, so the
    // local computer is asked in the same way as any other target.
    return target_has_capability(execution_target_document(app), capability);
  };
  s.check_request_target = [](const ControllerApp& app,
                              const std::optional<ExecutionTarget>& target) -> std::optional<std::string> {
    // The checked value itself is dropped: the caller learns only whether there was an error, with
    // nullopt for an accepted target.
    auto checked = main::check_request_target(app, target);
    if (!checked) return checked.error();
    return std::nullopt;
  };
  s.run_node_action = [](ControllerApp& app, const CompanionRequest& request) {
    return main::run_node_action(app, request);
  };
  s.open_map_plan = [](ControllerApp& app, const CompanionRequest& request) -> std::optional<std::string> {
    // The plan path wins over the configuration path. A request with only a configuration path
    // opens that one, and a request with neither passes an empty path on to open_map_plan.
    auto plan = main::open_map_plan(app, request, request.plan_path.value_or(request.config_path.value_or("")));
    if (!plan) return plan.error();
    return std::nullopt;
  };
  // This entry returns nothing, so the reason goes into the node notice, where draw_node_jobs
  // shows it.
  s.start_node_request = [](ControllerApp& app, NodeRequest) { app.node_notice.text = kNoNodes; };
  s.execution_target_json = [](const std::optional<ExecutionTarget>& t) -> json::Value {
    // No target is written as JSON null, which keeps it apart from the local computer, written as
    // an object with kind "local".
    if (!t) return json::Value();
    json::Value::Object o;
    if (t->kind == ExecutionTarget::Kind::Local) {
      o.emplace("kind", "local");
    } else {
      // Only an SSH target carries a node id and a connection hash; the local one has its kind
      // alone.
      o.emplace("connection_sha256", t->connection_sha256);
      o.emplace("kind", "ssh");
      o.emplace("node_id", t->node_id);
    }
    return json::Value(std::move(o));
  };

  // No CDS operation is started by the entries here, so there is nothing to collect.
  s.finish_cds_operation = [](ControllerApp&) {};
  // Notes which Python and working folder the status belongs to, without starting a read.
  s.start_cds_status_read = [](ControllerApp& app) { app.cds.read_for = std::make_pair(app.python, app.working_dir); };
  // The key is neither stored nor passed on; the user finds the reason in the CDS status text.
  s.save_cds_key = [](ControllerApp& app, const std::string&) {
    app.cds.status = "The CDS key cannot be saved by this build of the controller.";
  };
  s.choose_era5_provider = [](ControllerApp& app, std::string_view provider,
                              const std::string& opened_on) -> std::optional<std::string> {
    return main::choose_era5_provider(app, provider, opened_on);
  };
  s.apply_source_availability = [](DateCalendarState& state) {
    // The calendar is optional in the state, and without one there is nothing to mark.
    if (state.calendar) calendar::apply_source_availability(*state.calendar);
  };
  s.poll_case_catalog_query = [](CaseBrowserState& state) {
    if (state.browser) cases::poll_case_catalog_query(*state.browser);
  };
  s.guide_questions = [](int workflow, const std::filesystem::path& working_dir,
                         const std::filesystem::path& output_dir) {
    // The number is checked against both ends before it becomes an enum value. A negative number,
    // or one equal to kGuideStartCount, falls back to NewForecast instead of naming a start that
    // does not exist.
    const auto start = workflow >= 0 && static_cast<std::size_t>(workflow) < guide::kGuideStartCount
                           ? static_cast<guide::GuideStart>(workflow)
                           : guide::GuideStart::NewForecast;
    return guide::guide_questions(start, working_dir, output_dir);
  };
  s.read_perturbation_settings = [](const std::string& text) -> std::expected<ScenarioEditorState, std::string> {
    return scenario::read_perturbation_settings(text);
  };
  s.open_case_browser = [](ControllerApp& app, const std::filesystem::path& path) {
    main::open_case_browser(app, path);
  };
  s.draw_own_overlay = [](ControllerApp& app, term::Frame& f, term::Rect body) {
    // The editor is looked for first and returns early, so that neither the research browser nor
    // the placeholder is painted over it.
    if (auto* editor = app.overlay ? std::get_if<overlay::ScenarioEditor>(&*app.overlay) : nullptr) {
      // When the editor gives no position, the frame's cursor is left alone.
      if (const auto cursor = scenario::draw_scenario_editor(editor->editor, f.buffer(), body))
        f.set_cursor_position(*cursor);
      return;
    }
    if (is_overlay(app.overlay, OverlayKind::ModeBrowser)) return draw_research_browser_overlay(app, f, body);
    // Reached for whatever is neither the editor nor the research browser, so the body is still
    // cleared and the user is told how to get back.
    draw_placeholder(f, body, " Initial state ",
                     "This screen is not available in this build of the controller. Esc returns.");
  };
  s.draw_dialog_content = [](ControllerApp& app, term::Frame& f, term::Rect content, term::Rect buttons) {
    draw_setup_dialog(app, f, content, buttons);
  };

  // Plot settings, the product catalogue and the Plots dialog.
  s.start_catalog_query_thread = [](ProductCatalog& catalog) { plotsettings::poll_product_catalog(catalog); };
  // The result goes back unchanged, so the caller sees exactly what the plot settings area answers
  // for an id it does not know.
  s.find_plot_preset = [](const std::string& id) { return plotsettings::find_plot_preset(id); };
  s.save_plot_settings = [](const std::filesystem::path& config, const PlotSettings& settings,
                            const std::optional<std::string>& expected) -> std::optional<std::string> {
    // Success is nullopt and failure is the error text, the reverse of the expected value that
    // comes in, where the error is the empty side. The copy of the sidecar below follows the same
    // rule.
    if (auto saved = plotsettings::save_plot_settings(config, settings, expected); !saved) return saved.error();
    return std::nullopt;
  };
  s.active_plot_settings = [](const ControllerApp& app) { return main::active_plot_settings(app); };
  s.default_plot_settings = plotsettings::default_plot_settings;
  s.validate_plot_selection = [](const std::string& products) {
    return plotsettings::validate_plot_selection(products);
  };
  s.load_plot_settings = [](const std::filesystem::path& config) { return plotsettings::load_plot_settings(config); };
  s.copy_plot_settings_sidecar = [](const std::filesystem::path& from,
                                    const std::filesystem::path& to) -> std::optional<std::string> {
    if (auto copied = plotsettings::copy_plot_settings(from, to); !copied) return copied.error();
    return std::nullopt;
  };
  s.copy_to_clipboard = [](std::string_view text) { return main::copy_to_clipboard(text); };
  // The dialogs of the plot and node areas: until those areas are part of
  // the controller, Esc closes them and other keys change nothing.
  s.handle_plots_dialog_key = [](PlotsDialogState& dialog, const term::Key& key, ProductCatalog& catalog) {
    // The outcome leaves as a number: 0 keeps the dialog open, 1 closes it and 2 saves. Callers
    // depend on these values, so a new outcome needs a number of its own. Stay breaks out of the
    // switch to reach the 0 at the end.
    switch (plotsettings::handle_plots_dialog_key(dialog, key, catalog)) {
      case plotsettings::PlotsDialogOutcome::Stay:
        break;
      case plotsettings::PlotsDialogOutcome::Close:
        return 1;
      case plotsettings::PlotsDialogOutcome::Save:
        return 2;
    }
    return 0;
  };
  s.handle_nodes_action = [](ControllerApp&, const term::Key& key,
                             const std::optional<PlotSettings>&) -> NodesActionResult {
    // Closing is the one action offered here, so Esc is the single key that has an effect.
    if (key.code == term::KeyCode::Esc) return nodes_result::Close{};
    return nodes_result::Nothing{};
  };
  s.handle_nodes_click = [](ControllerApp&, const term::Mouse&,
                            const std::expected<PlotSettings, std::string>&) -> NodesActionResult {
    // Clicks are swallowed, whether or not the plot settings could be read.
    return nodes_result::Nothing{};
  };
  // Pasted text is dropped and the form keeps its fields.
  s.paste_node_form_field = [](ControllerApp&, std::string_view) {};
  s.activate_plots_item = [](PlotsDialogState& dialog, std::size_t row, ProductCatalog& catalog) {
    plotsettings::activate_plots_dialog_row(dialog, row, catalog);
  };
  s.handle_case_browser_key = [](CaseBrowserState& state, const term::Key& key) {
    // An empty browser slot is a valid state. Esc must still work in it, or the user could not
    // leave the screen.
    if (!state.browser)
      return CaseBrowserOutcome{
          key.code == term::KeyCode::Esc ? CaseBrowserOutcome::Kind::Close : CaseBrowserOutcome::Kind::Keep, {}};
    // The result is a variant, and only two of its alternatives matter to the controller. A
    // request to close becomes Close, a finished command goes to review, and anything else falls
    // through to Keep.
    auto result = cases::handle_case_browser_key(*state.browser, key);
    if (std::holds_alternative<cases::CloseBrowser>(result))
      return CaseBrowserOutcome{CaseBrowserOutcome::Kind::Close, {}};
    if (auto* command = std::get_if<guide::GuideCommand>(&result)) {
      // Nothing is run at this point: the command travels on as a ReviewedCommand. Its strings and
      // arguments are moved, because the variant they sit in ends with this call.
      return CaseBrowserOutcome{CaseBrowserOutcome::Kind::Review,
                                ReviewedCommand{std::move(command->subcommand), std::move(command->arguments),
                                                std::move(command->configuration_path), std::move(command->title)}};
    }
    return CaseBrowserOutcome{CaseBrowserOutcome::Kind::Keep, {}};
  };
  s.run_mode_entry = [](ControllerApp& app, std::size_t entry, int action) {
    // Takes the action as a plain int, so the range is checked before the cast and an unknown
    // number does nothing. The upper bound names InitialState, so a ModeAction placed after it
    // would be ignored until this line is changed.
    if (action >= 0 && action <= static_cast<int>(ModeAction::InitialState))
      run_mode_entry(app, entry, static_cast<ModeAction>(action));
  };
  s.ensure_product_catalog = [](ControllerApp& app) {
    // The query is begun here, with the app's Python and working folder. The entry called
    // start_catalog_query_thread only polls the catalogue.
    plotsettings::start_product_catalog_query(app.product_catalog, app.python, app.working_dir);
  };
  s.load_plots_dialog = [](const std::filesystem::path& config) { return plotsettings::new_plots_dialog(config); };
  // A pure question to the dialog state, which is passed as const and is not changed.
  s.plots_dialog_has_message = [](const PlotsDialogState& d) { return plotsettings::plots_dialog_has_message(d); };
  s.node_connection_json = [](const NodeProfile& p) {
    json::Value::Array fields;
    // The fields are written as a bare array without names, so position alone tells them apart:
    // host is the first and prepared the last. Reordering them, or leaving out an empty one, would
    // change the text for an unchanged profile.
    for (const std::string* f : {&p.host, &p.workspace, &p.config, &p.output, &p.geography, &p.prepared}) {
      fields.emplace_back(*f);
    }
    return json::to_text(json::Value(std::move(fields)));
  };
  s.select_execution_target =
      [](ControllerApp& app, const std::optional<ExecutionTarget>& target) -> std::expected<std::string, std::string> {
    // A missing target is refused and is not read as the local computer, so a request cannot
    // switch targets by leaving the field out.
    if (!target) return std::unexpected(std::string("Select target requires its explicit local or SSH identity."));
    return main::select_execution_target(app, *target);
  };
  s.store_node_profile = [](ControllerApp&, const NodeProfile&) -> std::optional<std::string> { return kNoNodes; };
  // The local computer can always be chosen; saved nodes need the node area.
  s.set_active_node = [](ControllerApp& app, const std::optional<std::string>& id) -> std::optional<std::string> {
    // Checked before the id, so even a return to the local computer has to wait until the current
    // request is done.
    if (app.node_worker.busy) return std::string("Wait for the current node request before changing target.");
    // The refusal comes before any change, so the active node stays as it was.
    if (id) return kNoNodes;
    // An empty active id stands for the local computer.
    app.node_store.active_id.reset();
    return std::nullopt;
  };
  // Returns the reason and leaves the store untouched, as do the job selection and the reload
  // below.
  s.remove_node_profile = [](ControllerApp&, const std::string&) -> std::optional<std::string> { return kNoNodes; };
  s.select_remote_job = [](ControllerApp&, const std::string&) -> std::optional<std::string> { return kNoNodes; };
  s.reload_node_profiles = [](ControllerApp&) -> std::optional<std::string> { return kNoNodes; };
  s.plots_dialog_from_settings = [](const PlotSettings& p) { return plotsettings::plots_dialog_for_settings(p); };
  s.split_dropped_paths = [](const std::string& text, const std::filesystem::path& base) {
    // typed_burst_events calls this to tell a dropped path from typing; relative names are given
    // the base folder to work from.
    return file_drop::split_dropped_paths(text, base);
  };
  // The research entries are set last, so nothing above can replace them.
  set_research_services(s);
  return s;
}

}  // namespace tessor_tui::main
