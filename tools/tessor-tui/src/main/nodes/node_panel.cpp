// The Nodes panel and the node area plugged into the controller: the
// panel's outcomes handed to the controller's application of Nodes results
// over the real node state, node requests started in the one request slot
// and collected each turn, and the controller's node records kept as a
// mirror of that state.
#include "tessor_tui/main/nodes/nodes_screen.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "tessor_tui/main/nodes/node_replies.hpp"
#include "tessor_tui/main/nodes/node_requests.hpp"
#include "tessor_tui/main/services/services.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/node_ui/panel_drawing.hpp"
#include "tessor_tui/node_ui/panel_input.hpp"
#include "tessor_tui/node_ui/progress_lines.hpp"
#include "tessor_tui/node_ui/review_refresh.hpp"
#include "tessor_tui/remote/artifact_replies.hpp"
#include "tessor_tui/remote/remote_argv.hpp"
#include "tessor_tui/remote/replies.hpp"
#include "tessor_tui/remote/request_lifecycle.hpp"
#include "tessor_tui/term/terminal.hpp"

namespace tessor_tui::main {

// Named rather than anonymous: the controller is built in unity batches.
namespace node_panel_glue {

namespace ui_out = node_ui::outcome;

constexpr const char* kNodeGone = "The selected saved node no longer exists.";
constexpr const char* kOpenSetupFirst = "Open or create a setup before reviewing its node forecast.";

// ---- the mirror ------------------------------------------------------------

NodeProfile mirror_profile(const remote::NodeProfile& p) {
  NodeProfile m;
  m.id = p.id;
  m.name = p.name;
  m.host = p.host;
  m.python = p.python;
  m.workspace = p.workspace;
  m.config = p.config;
  m.output = p.output;
  m.geography = p.geography;
  m.port = p.port;
  m.identity = p.identity;
  m.ssh_config = p.ssh_config;
  m.prepared = p.prepared;
  m.duv_namelist = p.duv_namelist;
  m.last_job = p.last_job;
  m.plot_label = p.plot_label;
  m.plot_products = p.plot_products;
  return m;
}

// The node area's record of a controller profile.
remote::NodeProfile area_profile(const NodeProfile& m) {
  remote::NodeProfile p;
  p.id = m.id;
  p.name = m.name;
  p.host = m.host;
  p.python = m.python;
  p.workspace = m.workspace;
  p.config = m.config;
  p.output = m.output;
  p.geography = m.geography;
  p.port = m.port;
  p.identity = m.identity;
  p.ssh_config = m.ssh_config;
  p.prepared = m.prepared;
  p.duv_namelist = m.duv_namelist;
  p.last_job = m.last_job;
  p.plot_label = m.plot_label;
  p.plot_products = m.plot_products;
  return p;
}

NodeStore mirror_store(const remote::NodeState& state) {
  NodeStore s;
  for (const remote::NodeProfile& p : state.store.nodes) s.profiles.push_back(mirror_profile(p));
  s.active_id = state.store.active;
  s.store_path = state.path;
  s.load_error = state.load_notice;
  s.connection_error = state.session.message;
  s.last_probe = state.session.probe;
  s.last_status = state.session.current_job;
  s.retained_output = state.session.log_text;
  s.retained_output_count = state.session.log_text.size();
  return s;
}

void sync(ControllerApp& app) {
  app.node_store = mirror_store(app.nodes.remote);
  app.node_worker.busy = app.nodes.remote.pending.has_value();
  app.node_worker.verb.reset();
  if (app.nodes.remote.pending) app.node_worker.verb = app.nodes.remote.pending->verb.kind();
  app.node_notice.hint = app.nodes.ui.message;
}

// The page of the active node's chosen job, or its stop confirmation.
void show_job_page(node_ui::NodesUi& ui, NodePage page, std::string job) {
  ui.scroll = 0;
  if (page == NodePage::StopJob) {
    ui.view = node_ui::view::StopConfirm{std::move(job)};
    return;
  }
  ui.view = node_ui::view::JobDetails{};
  ui.follow = true;
  ui.raw_logs = false;
}

// What the controller asked of the Nodes screen through its notice since
// the screen last looked: the target list again, a job's page, a report on
// the message page (over what is shown), and the hint line. The notice's
// hint line is the report's own when the report came with one; a report
// given beside another hint (the start-up report of a node store that
// cannot be read, beside the target list's hint) keeps that hint, on the
// report and on the list it covers.
void adopt_notice(ControllerApp& app) {
  NodesScreen& n = app.nodes;
  NodeNotice& notice = app.node_notice;
  if (std::exchange(notice.refresh_targets, false)) node_ui::target_picker_hint(n.ui, n.remote);
  const NodePage page = std::exchange(notice.page, NodePage::Targets);
  std::string job = std::exchange(notice.page_job, std::string());
  if (page != NodePage::Targets && !job.empty()) show_job_page(n.ui, page, std::move(job));
  if (notice.report) node_ui::node_status_hint(n.ui, std::move(*std::exchange(notice.report, std::nullopt)));
  if (!notice.hint.empty() && notice.hint != n.ui.message) n.ui.message = notice.hint;
}

// The node state of the store the controller started with (or the one
// named by --nodes-file), read once; the panel starts on the target list.
NodesScreen& screen(ControllerApp& app) {
  NodesScreen& n = app.nodes;
  if (!n.loaded) {
    n.loaded = true;
    if (app.node_store.store_path.empty()) {
      n.remote = remote::node_store_path(app.working_dir);
    } else {
      n.remote = remote::open_node_store(app.node_store.store_path);
      if (!n.remote.load_notice && app.node_store.load_error) n.remote.load_notice = app.node_store.load_error;
    }
    node_ui::target_picker_hint(n.ui, n.remote);
  }
  adopt_notice(app);
  sync(app);
  return n;
}

// ---- node requests -----------------------------------------------------------

constexpr const char* kNotFromPanel = "This node request is not available from the Nodes panel.";

// The Nodes screen's own request, carried whole to the node through the
// controller's start of node requests (its review of the saved setup, the
// current map review); none for a setup review without an open setup.
std::optional<NodeRequest> panel_request(ControllerApp& app, const remote::NodeRequestVerb& verb) {
  const auto* start = verb.get<remote::verb::Start>();
  if (start != nullptr && start->dry_run && !app.draft) {
    node_ui::node_status_hint(app.nodes.ui, kOpenSetupFirst);
    return std::nullopt;
  }
  NodeRequest request;
  request.verb = verb.kind();
  if (const std::string* job = remote::node_request_job_id(verb)) request.job_id = *job;
  if (start != nullptr) {
    request.review_only = start->dry_run;
    request.products = start->products;
  } else if (const auto* resume = verb.get<remote::verb::Resume>()) {
    request.review_only = resume->dry_run;
  }
  request.exact = std::make_shared<const remote::NodeRequestVerb>(verb);
  return request;
}

const std::string& text_input(const NodeRequest& r, std::string_view name) {
  static const std::string kEmpty;
  const std::string* text = r.inputs.at_or_null(name).as_string();
  return text != nullptr ? *text : kEmpty;
}

std::optional<std::int64_t> sequence_input(const NodeRequest& r, std::string_view name) {
  return r.inputs.at_or_null(name).as_i64();
}

std::uint32_t domain_input(const NodeRequest& r) {
  const auto domain = r.inputs.at_or_null("domain").as_u64();
  return domain && *domain <= 0xFFFF'FFFFu ? static_cast<std::uint32_t>(*domain) : 1u;
}

// The controller's request record as a node request of the node area.
std::optional<remote::NodeRequestVerb> node_verb(const ControllerApp& app, const NodeRequest& r) {
  if (r.exact) return *r.exact;
  const remote::NodeProfile* active = node_ui::active_profile(app.nodes.remote);
  const std::string job = r.job_id.value_or(active != nullptr && active->last_job ? *active->last_job : std::string());
  const std::filesystem::path cache(text_input(r, "destination"));
  const bool* retained_flag = r.inputs.at_or_null("retained").as_bool();
  const bool retained = retained_flag != nullptr && *retained_flag;
  switch (r.verb) {
    case NodeRequestVerb::Probe:
      return remote::NodeRequestVerb{remote::verb::Probe{}};
    case NodeRequestVerb::List:
      return remote::NodeRequestVerb{remote::verb::List{}};
    case NodeRequestVerb::Logs:
      return remote::NodeRequestVerb{remote::verb::Logs{job, app.nodes.remote.session.log_cursor}};
    case NodeRequestVerb::Status:
      return remote::NodeRequestVerb{remote::verb::Status{job}};
    case NodeRequestVerb::Stop:
      return remote::NodeRequestVerb{remote::verb::Stop{job}};
    case NodeRequestVerb::Start: {
      remote::verb::Start s;
      s.products = r.products.value_or("all");
      s.dry_run = r.review_only;
      return remote::NodeRequestVerb{std::move(s)};
    }
    case NodeRequestVerb::ReviewPlan:
      return remote::NodeRequestVerb{
          remote::verb::ReviewPlan{std::filesystem::path(text_input(r, "plan_path")), text_input(r, "plan_sha256"),
                                   text_input(r, "config_sha256"), text_input(r, "remote_stage")}};
    case NodeRequestVerb::StartPlan:
      return remote::NodeRequestVerb{remote::verb::StartPlan{r.inputs.at_or_null("review")}};
    case NodeRequestVerb::SyncArtifacts:
      return remote::NodeRequestVerb{
          remote::verb::SyncArtifacts{job, domain_input(r), cache, sequence_input(r, "sequence"), retained}};
    case NodeRequestVerb::SyncProcessedFrame:
      return remote::NodeRequestVerb{
          remote::verb::SyncProcessedFrame{job, domain_input(r), cache, sequence_input(r, "sequence")}};
    case NodeRequestVerb::SyncProcessedFrameV2: {
      auto viewer = remote::validate_viewer_request(r.inputs.at_or_null("frame_request"));
      if (!viewer) return std::nullopt;
      remote::verb::SyncProcessedFrameV2 v2{job,     domain_input(r), cache,       sequence_input(r, "sequence"),
                                            *viewer, retained,        std::nullopt};
      if (const auto bytes = r.inputs.at_or_null("cache_bytes").as_u64()) v2.cache_bytes = *bytes;
      return remote::NodeRequestVerb{std::move(v2)};
    }
    case NodeRequestVerb::SyncNativePlots: {
      const auto sequence = sequence_input(r, "sequence");
      if (!sequence) return std::nullopt;
      return remote::NodeRequestVerb{remote::verb::SyncNativePlots{job, domain_input(r), cache, *sequence}};
    }
    case NodeRequestVerb::ArtifactIndex:
      return remote::NodeRequestVerb{
          remote::verb::ArtifactIndex{job, domain_input(r), sequence_input(r, "after_sequence").value_or(0)}};
    case NodeRequestVerb::Resume:
      return std::nullopt;
  }
  return std::nullopt;
}

// A finished node request in the controller's terms: the outcome number
// the per-turn update knows, the reply kind the node actions pair with and
// the checked reply.
NodeOutcome controller_outcome(const remote::NodeReplyOutcome& o) {
  using Kind = remote::NodeOutcomeKind;
  NodeOutcome out;
  out.document = o.document;
  switch (o.kind) {
    case Kind::Message:
      out.kind = NodeOutcome::kText;
      out.text = o.text;
      out.reply = NodeReplyKind::Error;
      break;
    case Kind::ProbeStored:
      out.kind = NodeOutcome::kProbe;
      out.reply = NodeReplyKind::Probe;
      break;
    case Kind::LaunchReviewReady:
      out.kind = 0;
      break;
    case Kind::JobCreated:
      out.kind = NodeOutcome::kStarted;
      out.job_id = o.text;
      out.reply = NodeReplyKind::Started;
      break;
    case Kind::StopConfirmed:
      out.kind = NodeOutcome::kTerminated;
      out.job_id = o.text;
      out.reply = NodeReplyKind::Stopped;
      break;
    case Kind::PlanReviewed:
      out.kind = 17;
      out.reply = NodeReplyKind::Review;
      break;
    case Kind::ArtifactsSynced:
      out.kind = 18;
      out.reply = NodeReplyKind::ArtifactTransfer;
      break;
    case Kind::ConvertedFieldsSynced:
      out.kind = 19;
      out.reply = NodeReplyKind::ProcessedFrame;
      break;
    case Kind::ProcessedFrameSynced:
      out.kind = 22;
      out.reply = NodeReplyKind::ProcessedFrameV2;
      break;
    case Kind::NativePlotsSynced:
      out.kind = 23;
      out.reply = NodeReplyKind::NativePlots;
      break;
    case Kind::TimelinePage:
      out.kind = 24;
      out.reply = NodeReplyKind::ArtifactIndex;
      break;
    case Kind::JobsListed:
      out.kind = 25;
      break;
    case Kind::JobRefreshed:
      out.kind = 26;
      break;
    case Kind::LogAppended:
      out.kind = 30;
      break;
    case Kind::Nothing:
      break;
  }
  return out;
}

// ---- the panel's outcomes -------------------------------------------------------

// What the panel's key or click asks the controller to do, for
// apply_node_form_result to carry out.
NodesActionResult panel_result(ControllerApp& app, node_ui::NodesPanelOutcome outcome) {
  NodesActionResult result = nodes_result::Nothing{};
  std::visit(
      [&]<typename O>(O& o) {
        if constexpr (std::is_same_v<O, ui_out::Close>) {
          result = nodes_result::Close{};
        } else if constexpr (std::is_same_v<O, ui_out::SelectTarget>) {
          result = nodes_result::SelectTarget{o.id};
        } else if constexpr (std::is_same_v<O, ui_out::SaveForm>) {
          result = nodes_result::SaveProfile{mirror_profile(o.profile)};
        } else if constexpr (std::is_same_v<O, ui_out::RemoveProfile>) {
          result = nodes_result::RemoveProfile{o.id};
        } else if constexpr (std::is_same_v<O, ui_out::StartRequest>) {
          if (auto request = panel_request(app, o.request)) result = nodes_result::Request{std::move(*request)};
        } else if constexpr (std::is_same_v<O, ui_out::SelectJob>) {
          result = nodes_result::JobLogs{o.job_id};
        } else if constexpr (std::is_same_v<O, ui_out::Reload>) {
          result = nodes_result::ReloadProfiles{};
        } else if constexpr (std::is_same_v<O, ui_out::OpenPlots>) {
          result = nodes_result::OpenPlots{};
        } else if constexpr (std::is_same_v<O, ui_out::CopyLogs>) {
          result = nodes_result::CopyJobLog{};
        } else if constexpr (std::is_same_v<O, ui_out::OpenLog>) {
          result = nodes_result::OpenJobLog{};
        }
      },
      outcome);
  sync(app);
  return result;
}

node_ui::PlotProducts products_in_force(const ControllerApp& app) {
  auto settings = app.services.active_plot_settings(app);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return std::move(settings->products);
}

// The plot selection in force, named in one line: the label of the settings
// active_plot_settings gives, or the text of its refusal.
std::string node_plot_text(const ControllerApp& app) {
  auto settings = app.services.active_plot_settings(app);
  if (!settings) return std::move(settings.error());
  return plot_selection_label(*settings);
}

}  // namespace node_panel_glue

remote::NodeProfile node_area_profile(const NodeProfile& profile) { return node_panel_glue::area_profile(profile); }

void use_node_panel(ControllerServices& s) {
  using namespace node_panel_glue;
  s.load_node_store = [](const std::filesystem::path& working_dir) {
    return mirror_store(remote::node_store_path(working_dir));
  };
  s.load_node_store_file = [](const std::filesystem::path& file) -> std::expected<NodeStore, std::string> {
    remote::NodeState state = remote::open_node_store(file);
    if (state.load_notice) return std::unexpected(*state.load_notice);
    return mirror_store(state);
  };
  s.draw_node_jobs = [](ControllerApp& app, term::Frame& frame, term::Rect body) {
    NodesScreen& n = screen(app);
    node_ui::draw_node_jobs(n.ui, frame.buffer(), body, n.remote, node_plot_text(app));
  };
  s.handle_nodes_action = [](ControllerApp& app, const term::Key& key,
                             const std::optional<PlotSettings>&) -> NodesActionResult {
    NodesScreen& n = screen(app);
    return panel_result(app, node_ui::handle_nodes_action(n.ui, key, n.remote, products_in_force(app)));
  };
  s.handle_nodes_click = [](ControllerApp& app, const term::Mouse& mouse,
                            const std::expected<PlotSettings, std::string>&) -> NodesActionResult {
    NodesScreen& n = screen(app);
    return panel_result(app, node_ui::handle_nodes_mouse(n.ui, mouse, n.remote, products_in_force(app)));
  };
  s.paste_node_form_field = [](ControllerApp& app, std::string_view text) {
    node_ui::paste_node_form_field(screen(app).ui, text);
  };
  s.refresh_nodes_screen = [](ControllerApp& app) { screen(app); };
  // The outcome goes to the per-turn update (its messages, the node action
  // in flight, a waiting review); the Nodes screen describes the connection
  // itself unless the outcome is a launch review that a setup reset made
  // stale.
  s.finish_node_request = [](ControllerApp& app) -> std::optional<NodeOutcome> {
    if (!app.nodes.loaded || !app.nodes.remote.pending) return std::nullopt;
    NodesScreen& n = app.nodes;
    const remote::NodeReplyOutcome outcome = remote::finish_node_request(
        n.remote, remote::apply_node_reply, remote::NodeClock::now(), remote::artifact_file_check);
    if (outcome.kind == remote::NodeOutcomeKind::Nothing) {
      sync(app);
      return std::nullopt;
    }
    NodeOutcome out = controller_outcome(outcome);
    if (!(app.setup_reset_pending && out.is_launch_review())) node_ui::describe_node_connection(n.ui, outcome);
    sync(app);
    return out;
  };
  s.describe_node_connection = [](NodeNotice& notice, const NodeOutcome& outcome) {
    if (outcome.text) notice.text = *outcome.text;
  };
  s.apply_node_reply = [](ControllerApp& app, const NodeAction& action, const NodeOutcome& outcome,
                          const json::Value& binding) { return main::apply_node_reply(app, action, outcome, binding); };
  s.node_job_refresh_due = [](const ControllerApp& app) {
    return app.nodes.loaded &&
           node_ui::node_log_refresh_due(app.nodes.ui, app.nodes.remote, app.companion_session.has_value());
  };
  s.begin_node_request = [](ControllerApp& app, NodeRequest r) -> std::optional<std::string> {
    screen(app);
    const auto verb = node_verb(app, r);
    if (!verb) return std::string(kNotFromPanel);
    // The request's folder goes into the working folder's ".tessor-tui",
    // where the runtime runs too; start-up and exit clear the folders left
    // for inspection there and in the output folder.
    auto refused = remote::begin_node_request(app.nodes.remote, *verb, app.python, app.working_dir, app.working_dir);
    sync(app);
    return refused;
  };
  // A changed copy of a saved profile (the node form's, or the Plots
  // dialog's with its selection) replaces the saved one.
  s.store_node_profile = [](ControllerApp& app, const NodeProfile& changed) -> std::optional<std::string> {
    NodesScreen& n = screen(app);
    auto stored = remote::edit_node_profile(n.remote, node_area_profile(changed));
    sync(app);
    if (!stored) return std::move(stored.error());
    return std::nullopt;
  };
  s.set_active_node = [](ControllerApp& app, const std::optional<std::string>& id) -> std::optional<std::string> {
    NodesScreen& n = screen(app);
    auto set = remote::set_active_node(n.remote, id);
    sync(app);
    if (!set) return std::move(set.error());
    return std::nullopt;
  };
  s.remove_node_profile = [](ControllerApp& app, const std::string& id) -> std::optional<std::string> {
    NodesScreen& n = screen(app);
    auto failed = remote::remove_node_profile(n.remote, id);
    sync(app);
    return failed;
  };
  // The chosen job's log and status are read afresh from the start.
  s.select_remote_job = [](ControllerApp& app, const std::string& job_id) -> std::optional<std::string> {
    NodesScreen& n = screen(app);
    if (auto refused = remote::select_remote_job(n.remote, job_id)) {
      sync(app);
      return refused;
    }
    n.remote.session.current_job.reset();
    n.remote.session.log_text.clear();
    n.remote.session.log_cursor = 0;
    remote::reset_log_paging(n.remote.session);
    sync(app);
    return std::nullopt;
  };
  s.reload_node_profiles = [](ControllerApp& app) -> std::optional<std::string> {
    NodesScreen& n = screen(app);
    auto reloaded = remote::reload_node_profiles(n.remote);
    sync(app);
    if (!reloaded) return std::move(reloaded.error());
    return std::nullopt;
  };
  s.validate_node_form = [](const NodeProfile& profile) -> std::optional<std::string> {
    auto checked = remote::validate_node_form(main::node_area_profile(profile), false);
    if (!checked) return std::move(checked.error());
    return std::nullopt;
  };
  s.node_connection_json = [](const NodeProfile& profile) {
    return remote::node_connection_json(main::node_area_profile(profile));
  };
  s.node_progress_lines = [](const json::Value& snapshot, bool compact) {
    return node_ui::node_progress_lines(snapshot, compact);
  };
  // A report goes to the Nodes screen's message page the next time it
  // looks, after any return to its target list asked for meanwhile.
  s.node_status_hint = [](ControllerApp& app, const std::string& text) {
    NodeNotice& notice = app.node_notice;
    notice.hint = std::string(node_ui::kReportHint);
    notice.text = text;
    notice.report = text;
  };
  // After a probe, a panel on its target list or on a report moves to the
  // saved job's details, where the job's log refresh shows.
  s.reset_reconnect_state = [](ControllerApp& app) {
    NodesScreen& n = screen(app);
    const bool from_targets = std::holds_alternative<node_ui::view::Targets>(n.ui.view) ||
                              std::holds_alternative<node_ui::view::Overlay>(n.ui.view);
    if (!from_targets) return false;
    n.ui.view = node_ui::view::JobDetails{};
    n.ui.scroll = 0;
    n.ui.follow = true;
    n.ui.raw_logs = false;
    n.ui.message = "Reconnecting to this node's saved forecast job\xE2\x80\xA6";
    sync(app);
    return true;
  };
  s.start_node_request = [](ControllerApp& app, NodeRequest r) {
    screen(app);
    main::start_node_request(app, std::move(r));
    sync(app);
  };
}

}  // namespace tessor_tui::main
