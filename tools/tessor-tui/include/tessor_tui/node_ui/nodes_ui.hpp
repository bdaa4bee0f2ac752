// The Nodes panel's state: what it shows (one view at a time), its message,
// highlight, scroll and log flags, and the click targets of the last drawn
// frame; the outcomes one input event returns to the controller; and the
// three ways the controller moves the panel from outside its own keys (back
// to the target list, a report over the current view, the result of a
// finished node request).
//
// The panel never talks to a node and never writes the node store: the
// controller applies every outcome. It reads the node state (`RemoteState`,
// the remote area's NodeState: store, request slot and session).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/remote/node_profile.hpp"
#include "tessor_tui/remote/node_request.hpp"
#include "tessor_tui/remote/node_store.hpp"
#include "tessor_tui/term/event.hpp"
#include "tessor_tui/term/geometry.hpp"

namespace tessor_tui::node_ui {

using RemoteState = remote::NodeState;

// A clickable key-legend button: a click is handled as `key`.
struct KeyTarget {
  term::Rect rect;
  term::Key key;
  friend bool operator==(const KeyTarget&, const KeyTarget&) = default;
};

// A clickable list row with its index.
struct RowTarget {
  term::Rect rect;
  std::size_t index = 0;
  friend bool operator==(const RowTarget&, const RowTarget&) = default;
};

// ---- views -----------------------------------------------------------------

namespace view {

// The execution targets: Local computer, then the saved profiles.
struct Targets {
  friend bool operator==(const Targets&, const Targets&) = default;
};
// The removal confirmation of a copy of a saved profile.
struct RemoveReview {
  remote::NodeProfile profile;
  friend bool operator==(const RemoveReview&, const RemoveReview&) = default;
};
// The add or edit form: twelve fields, the focused one and whether it is
// being typed into.
struct Form {
  remote::NodeProfile profile;
  std::size_t focus = 0;
  bool editing = false;
  friend bool operator==(const Form&, const Form&) = default;
};
// The node's job list (held by the node session).
struct Jobs {
  friend bool operator==(const Jobs&, const Jobs&) = default;
};
// The current job: progress lines or raw log.
struct JobDetails {
  friend bool operator==(const JobDetails&, const JobDetails&) = default;
};
// A launch review from the node, before it is confirmed.
struct StartReview {
  remote::NodeRequestVerb request;
  json::Value review;
  friend bool operator==(const StartReview&, const StartReview&) = default;
};
struct StopConfirm {
  std::string job_id;
  friend bool operator==(const StopConfirm&, const StopConfirm&) = default;
};
enum class ResumeField : std::uint8_t { Checkpoint, NewOutput };
struct ResumePrompt {
  std::string job_id;
  std::string checkpoint = "latest";
  std::string new_outdir;
  ResumeField focus = ResumeField::Checkpoint;
  friend bool operator==(const ResumePrompt&, const ResumePrompt&) = default;
};

// Every view an overlay may cover: overlays never stack.
using Covered = std::variant<Targets, RemoveReview, Form, Jobs, JobDetails, StartReview, StopConfirm, ResumePrompt>;

// A node report over the view it covers.
struct Overlay {
  std::string report;
  Covered covered;
  friend bool operator==(const Overlay&, const Overlay&) = default;
};

}  // namespace view

using NodesPanel = std::variant<view::Overlay, view::Targets, view::RemoveReview, view::Form, view::Jobs,
                                view::JobDetails, view::StartReview, view::StopConfirm, view::ResumePrompt>;

// The wrapped lines of the last long text drawn, kept while the text and
// the width stay the same (a 128 KiB raw log is not wrapped on every frame).
struct WrappedText {
  std::string text;
  std::uint16_t width = 0;
  std::vector<std::string> lines;
};

// The panel state, one per controller; kept while the panel is closed.
struct NodesUi {
  std::string message;
  std::vector<KeyTarget> key_targets;  // refilled on every draw
  std::vector<RowTarget> row_targets;  // refilled on every draw
  NodesPanel view = view::Targets{};
  std::size_t selected = 0;  // target row (0 Local computer), job row, or the mirrored focus
  std::size_t scroll = 0;    // first line of the scrolling texts
  bool follow = true;        // job details: keep the raw log at its end
  bool raw_logs = false;     // job details: raw log instead of progress lines
  WrappedText wrapped;       // drawing's cache, never read as state
};

// ---- outcomes --------------------------------------------------------------

namespace outcome {
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
// Closes the panel (the node request in flight, if any, goes on).
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
// Local computer (no id) or the saved profile with that id.
struct SelectTarget {
  std::optional<std::string> id;
  friend bool operator==(const SelectTarget&, const SelectTarget&) = default;
};
// Validate, save and select the form's profile.
struct SaveForm {
  remote::NodeProfile profile;
  friend bool operator==(const SaveForm&, const SaveForm&) = default;
};
struct RemoveProfile {
  std::string id;
  friend bool operator==(const RemoveProfile&, const RemoveProfile&) = default;
};
struct StartRequest {
  remote::NodeRequestVerb request;
  friend bool operator==(const StartRequest&, const StartRequest&) = default;
};
// Make the job current and read its log from the start.
struct SelectJob {
  std::string job_id;
  friend bool operator==(const SelectJob&, const SelectJob&) = default;
};
struct Reload {
  friend bool operator==(const Reload&, const Reload&) = default;
};
struct OpenPlots {
  friend bool operator==(const OpenPlots&, const OpenPlots&) = default;
};
struct CopyLogs {
  friend bool operator==(const CopyLogs&, const CopyLogs&) = default;
};
struct OpenLog {
  friend bool operator==(const OpenLog&, const OpenLog&) = default;
};
}  // namespace outcome

using NodesPanelOutcome = std::variant<outcome::Nothing, outcome::Close, outcome::SelectTarget, outcome::SaveForm,
                                       outcome::RemoveProfile, outcome::StartRequest, outcome::SelectJob,
                                       outcome::Reload, outcome::OpenPlots, outcome::CopyLogs, outcome::OpenLog>;

// The products text of the plot settings in force, or why none is available.
using PlotProducts = std::expected<std::string, std::string>;

// ---- texts shared by the panel's parts -----------------------------------

inline constexpr std::string_view kTargetsHint =
    "Enter uses the highlighted target. L uses Local computer. Delete reviews removal of a saved connection; remote "
    "jobs are unaffected.";
inline constexpr std::string_view kNoNodesHint =
    "No Linux nodes are saved. N adds a connection using your existing SSH access. L uses Local computer.";
inline constexpr std::string_view kReportHint =
    "Esc returns to saved inputs. For an uncertain launch, refresh Jobs before starting another run.";

// ---- entry points ----------------------------------------------------------

// The active profile: the one whose id equals the active id; none without.
const remote::NodeProfile* active_profile(const RemoteState& remote) noexcept;

// Back to the target list with the active node (or Local computer) highlighted.
void target_picker_hint(NodesUi& ui, const RemoteState& remote);

// Shows a report over the current view (over the covered one when a report
// is already shown); Esc returns to that view.
void node_status_hint(NodesUi& ui, std::string report);

// Moves the panel on after a finished node request: job list, launch review,
// job details after a start or stop, a report, or a note after a probe.
void describe_node_connection(NodesUi& ui, const remote::NodeReplyOutcome& outcome);

}  // namespace tessor_tui::node_ui
