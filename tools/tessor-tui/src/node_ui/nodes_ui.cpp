// The panel's entry points from outside its keys.
#include "tessor_tui/node_ui/nodes_ui.hpp"

#include <utility>

namespace tessor_tui::node_ui {

// Null is what the rest of the panel treats as Local computer, so callers test it before they read
// a name, host or job.
const remote::NodeProfile* active_profile(const RemoteState& remote) noexcept {
  return remote::active_node_profile(remote.store);
}

// Opens the target list with the active node highlighted. Row 0 is Local computer, so node i sits
// at row i + 1: an active node at index 2 gives selected = 3, and an id that matches no node
// leaves row 0.
void target_picker_hint(NodesUi& ui, const RemoteState& remote) {
  ui.view = view::Targets{};
  ui.scroll = 0;
  const auto& nodes = remote.store.nodes;
  ui.selected = 0;
  if (remote.store.active) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].id == *remote.store.active) {
        ui.selected = i + 1;
        break;
      }
    }
  }
  ui.message = std::string(ui.selected != 0 || !nodes.empty() ? kTargetsHint : kNoNodesHint);
}

// Puts a report over the current view and keeps that view for Esc to restore. When a report is
// already showing, its covered view is carried over, so overlays do not nest.
void node_status_hint(NodesUi& ui, std::string report) {
  view::Covered covered = view::Targets{};
  if (auto* shown = std::get_if<view::Overlay>(&ui.view)) {
    covered = std::move(shown->covered);
  } else {
    std::visit(
        [&covered]<typename V>(V& v) {
          if constexpr (!std::is_same_v<V, view::Overlay>) covered = std::move(v);
        },
        ui.view);
  }
  ui.message = std::string(kReportHint);
  ui.view = view::Overlay{std::move(report), std::move(covered)};
  ui.scroll = 0;
}

void describe_node_connection(NodesUi& ui, const remote::NodeReplyOutcome& outcome) {
  using remote::NodeOutcomeKind;
  switch (outcome.kind) {
    case NodeOutcomeKind::ProbeStored:
      ui.message = "Connected. This node can now be used to start and control Tessor jobs.";
      break;
    case NodeOutcomeKind::JobsListed:
      ui.view = view::Jobs{};
      ui.selected = 0;
      ui.message = "Choose a job to reconnect and read its log.";
      break;
    case NodeOutcomeKind::LaunchReviewReady:
      // Without a request there is nothing to confirm, so the current view stays.
      if (!outcome.request) break;
      ui.scroll = 0;
      ui.view = view::StartReview{*outcome.request, outcome.document};
      ui.message = "Review the node and paths. Enter starts this exact request.";
      break;
    case NodeOutcomeKind::JobCreated:
      ui.scroll = 0;
      // follow keeps the raw log at its end once G shows it; the view itself opens on progress.
      ui.follow = true;
      ui.raw_logs = false;
      ui.view = view::JobDetails{};
      ui.message = "Started " + outcome.text + ". Closing this window leaves the job running on the node.";
      break;
    case NodeOutcomeKind::StopConfirmed:
      ui.view = view::JobDetails{};
      ui.message = "Node confirmed job " + outcome.text + " has terminated.";
      break;
    case NodeOutcomeKind::Message:
      node_status_hint(ui, outcome.text);
      break;
    default:
      break;
  }
}

}  // namespace tessor_tui::node_ui
