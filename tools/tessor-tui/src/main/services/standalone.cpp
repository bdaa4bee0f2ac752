// What the controller does with the areas built so far: local jobs run
// through the real launcher; no node request or worker ever exists to
// collect, node profiles stay empty, and operations that need an area that
// is not there report that in the status line.
#include "tessor_tui/main/services/services.hpp"

#include "base/fs.hpp"
#include "tessor_tui/companion/reopen.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/main/workspace/workspace.hpp"
#include "tessor_tui/scenario/editor.hpp"
#include "tessor_tui/term/terminal.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

namespace {

constexpr const char* kGeneralProducts =
    "composite_reflectivity,1km_reflectivity,2m_temperature,2m_dewpoint,2m_relative_humidity,"
    "10m_wind_speed_and_direction,10m_wind_gusts,mslp_10m_winds,total_qpf,qpf_1h,precipitation_type,cloud_cover,"
    "precipitable_water,850mb_temperature_height_winds,850mb_height_winds,700mb_rh_height_winds,500mb_height_winds,"
    "300mb_height_winds,sbcape,mlcape,sbcin,bulk_shear_0_6km,srh_0_1km,uh_2to5km";

PlotSettings default_plot_settings() { return PlotSettings{"General", kGeneralProducts}; }

constexpr const char* kNoNodes = "Remote nodes are not available in this build of the controller.";

// A plain panel for screens whose own drawer is not part of this build.
void draw_placeholder(term::Frame& frame, term::Rect body, const char* title, std::string text) {
  term::Paragraph p{term::Text(strip_control_chars(text))};
  p.block = panel_block(title);
  p.wrap = term::Wrap{false};
  p.render(body, frame.buffer());
}

}  // namespace

std::string plot_selection_label(const PlotSettings& settings) {
  if (settings.products == "none") return "No plots";
  if (settings.products == "all") return "All available plots";
  std::size_t n = 1;
  for (char c : settings.products) n += c == ',' ? 1 : 0;
  return settings.label + " \xC2\xB7 " + std::to_string(n) + " selected";
}

ControllerServices standalone_services() {
  ControllerServices s;
  s.now = [] { return SteadyClock::now(); };

  s.load_node_store = [](const std::filesystem::path&) { return NodeStore{}; };
  s.load_node_store_file = [](const std::filesystem::path&) -> std::expected<NodeStore, std::string> {
    return std::unexpected(std::string("node profile files are not read by this build of the controller"));
  };
  s.validate_node_form = [](const NodeProfile&) -> std::optional<std::string> { return std::nullopt; };
  s.finish_node_request = [](ControllerApp&) -> std::optional<NodeOutcome> { return std::nullopt; };
  s.describe_node_connection = [](NodeNotice& n, const NodeOutcome& o) { n.text = o.text.value_or(""); };
  s.node_status_hint = [](NodeNotice& n, const std::string& text) {
    n.hint = "Esc returns to saved inputs. For an uncertain launch, refresh Jobs before starting another run.";
    n.text = text;
  };
  s.reset_reconnect_state = [](NodeNotice&) { return false; };
  s.begin_node_request = [](ControllerApp& app, NodeRequest) -> std::optional<std::string> {
    if (app.node_worker.busy) return "A node request is already in progress.";
    if (!active_node_profile(app.node_store)) return "Choose a Linux node first.";
    return kNoNodes;
  };
  s.node_job_refresh_due = [](const ControllerApp&) { return false; };
  s.node_progress_lines = [](const json::Value&, bool) { return std::string("No progress records yet."); };
  s.draw_node_jobs = [](ControllerApp& app, term::Frame& f, term::Rect body) {
    draw_placeholder(f, body, " Nodes ", app.node_notice.hint + "\n\n" + app.node_notice.text);
  };

  set_local_job_services(s);
  s.poll_run_browser = [](ControllerApp&, const std::optional<json::Value>&) { return std::vector<ViewerReply>{}; };
  s.open_details_overlay = [](ControllerApp& app) {
    overlay::CommandDetails d;
    d.text = command_output_text(app);
    if (app.overlay) app.overlay_stack.push_back(std::move(*app.overlay));
    app.overlay = std::move(d);
  };
  s.write_viewer_reply = [](const CompanionSession&, const ViewerReply&) {};
  s.answer_companion_request = [](ControllerApp&, const CompanionRequest&, bool,
                                  const std::string&) -> std::optional<std::string> { return std::nullopt; };
  s.ask_running_controller = [](const std::filesystem::path& output_dir, bool enable_local_da) {
    auto asked = companion::ask_running_controller(output_dir, enable_local_da);
    const auto kind = asked.kind == companion::ReopenKind::Reopened  ? ReopenOutcome::Kind::HandedOver
                      : asked.kind == companion::ReopenKind::Refused ? ReopenOutcome::Kind::Failed
                                                                     : ReopenOutcome::Kind::NotRunning;
    return ReopenOutcome{kind, std::move(asked.message)};
  };
  s.serve_companion_requests = [](ControllerApp&) {};
  s.publish_companion_state = [](ControllerApp&, bool) {};
  s.open_visual_workspace = [](ControllerApp& app) { main::open_visual_workspace(app); };

  s.apply_node_reply = [](ControllerApp&, const NodeAction&, const NodeOutcome& o, const json::Value&) {
    return NodeReplyResult{false, o.text.value_or(kNoNodes)};
  };
  s.node_capability = [](const ControllerApp&, std::string_view) { return false; };
  s.check_request_target = [](const ControllerApp&,
                              const std::optional<ExecutionTarget>&) -> std::optional<std::string> {
    return std::nullopt;
  };
  s.run_node_action = [](ControllerApp&, const CompanionRequest&) -> std::optional<std::string> { return kNoNodes; };
  s.open_map_plan = [](ControllerApp&, const CompanionRequest&) -> std::optional<std::string> { return std::nullopt; };
  s.start_node_request = [](ControllerApp& app, NodeRequest) { app.node_notice.text = kNoNodes; };
  s.execution_target_json = [](const std::optional<ExecutionTarget>& t) -> json::Value {
    if (!t) return json::Value();
    json::Value::Object o;
    if (t->kind == ExecutionTarget::Kind::Local) {
      o.emplace("kind", "local");
    } else {
      o.emplace("connection_sha256", t->connection_sha256);
      o.emplace("kind", "ssh");
      o.emplace("node_id", t->node_id);
    }
    return json::Value(std::move(o));
  };

  s.finish_cds_operation = [](ControllerApp&) {};
  s.start_cds_status_read = [](ControllerApp& app) { app.cds.read_for = std::make_pair(app.python, app.working_dir); };
  s.apply_source_availability = [](DateCalendarState&) {};
  s.poll_case_catalog_query = [](CaseBrowserState&) {};
  s.guide_questions = [](int workflow, const std::filesystem::path& working_dir,
                         const std::filesystem::path& output_dir) {
    const auto start = workflow >= 0 && static_cast<std::size_t>(workflow) < guide::kGuideStartCount
                           ? static_cast<guide::GuideStart>(workflow)
                           : guide::GuideStart::NewForecast;
    return guide::guide_questions(start, working_dir, output_dir);
  };
  s.read_perturbation_settings = [](const std::string& text) -> std::expected<ScenarioEditorState, std::string> {
    return scenario::read_perturbation_settings(text);
  };
  s.open_case_browser = [](ControllerApp& app, const std::filesystem::path& path) {
    app.message = "Case catalogs are not available in this build of the controller: " + base::fs::display_path(path);
  };
  s.draw_own_overlay = [](ControllerApp& app, term::Frame& f, term::Rect body) {
    if (auto* editor = app.overlay ? std::get_if<overlay::ScenarioEditor>(&*app.overlay) : nullptr) {
      if (const auto cursor = scenario::draw_scenario_editor(editor->editor, f.buffer(), body))
        f.set_cursor_position(*cursor);
      return;
    }
    const bool modes = is_overlay(app.overlay, OverlayKind::ModeBrowser);
    draw_placeholder(f, body, modes ? " Forecast modes " : " Initial state ",
                     "This screen is not available in this build of the controller. Esc returns.");
  };
  s.draw_dialog_content = [](ControllerApp&, term::Frame&, term::Rect, term::Rect) {};

  s.start_catalog_query_thread = [](ProductCatalog&) {};
  s.find_plot_preset = [](const std::string& id) -> std::expected<PlotSettings, std::string> {
    if (id == "general") return default_plot_settings();
    return std::unexpected("Unknown plot preset: " + id);
  };
  s.save_plot_settings = [](const std::filesystem::path&, const PlotSettings&,
                            const std::optional<std::string>&) -> std::optional<std::string> {
    return std::string("plot settings are not saved by this build of the controller");
  };
  s.active_plot_settings = [](const ControllerApp&) -> std::expected<PlotSettings, std::string> {
    return default_plot_settings();
  };
  s.plots_dialog_from_settings = [](const PlotSettings& p) {
    PlotsDialogState d;
    d.label = p.label;
    d.products = p.products;
    return d;
  };
  s.research_configuration_index = [](const std::string&) -> std::optional<std::size_t> { return std::nullopt; };
  s.split_dropped_paths = [](const std::string&,
                             const std::filesystem::path&) -> std::optional<std::vector<std::filesystem::path>> {
    return std::nullopt;
  };
  return s;
}

}  // namespace tessor_tui::main
