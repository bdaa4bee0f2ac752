// The controller state: ControllerApp, the one record that holds everything
// tessor_tui knows while it runs, and ControllerView, the main-screen tab.
//
// tui_main builds it once and passes it by mutable reference to the per-turn
// update, the frame drawing, the input handlers and the commands. Only the
// main thread touches it: worker threads leave their results in channels,
// slots or files that the per-turn update (app_tick) moves in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/proc.hpp"
#include "tessor_tui/editor/text_editor.hpp"
#include "tessor_tui/main/text/click.hpp"
#include "tessor_tui/main/nodes/nodes_screen.hpp"
#include "tessor_tui/main/overlay/overlay.hpp"
#include "tessor_tui/main/state/records.hpp"
#include "tessor_tui/main/services/services.hpp"

namespace tessor_tui::main {

enum class ControllerView : std::uint8_t {
  Home = 0,      // forecast modes, open existing, continue, guided setup, case catalogs
  Overview = 1,  // the open configuration's summary and its five actions
  Settings = 2,  // the whole configuration text in the editor
  Logs = 3,      // the local command's output
};

// The open configuration draft: its file, and the editor holding its text.
// The editor's `modified` flag is the draft's unsaved-changes flag.
struct Draft {
  std::filesystem::path path;
  editor::TextEditor editor;

  [[nodiscard]] bool dirty() const noexcept { return editor.modified; }
};

inline constexpr const char* kDefaultMessage =
    "Choose a forecast mode, open a configuration, or continue a run. Each launch starts with a review.";

struct ControllerApp {
  // Defined in app.cpp, once, rather than inline in every unit that makes,
  // moves or drops the record. Not copyable: it owns running children.
  ControllerApp();
  ControllerApp(ControllerApp&&);
  ControllerApp& operator=(ControllerApp&&);
  ~ControllerApp();

  // ---- local command
  std::optional<LocalCommand> local_command;
  std::optional<FailureDetails> failure_details;
  std::optional<ConfigRef> memory_check_config;
  std::optional<ConfigRef> memory_refusal;
  std::optional<ConfigRef> pending_creation;
  std::optional<ModeEntryRef> pending_plot_preset;
  bool quit_when_stopped = false;

  // ---- visual workspace
  std::optional<base::proc::Child> workspace_process;
  std::optional<std::filesystem::path> companion_program;
  std::optional<CompanionSession> companion_session;
  bool enable_local_da = false;
  bool desktop_console = false;
  std::optional<PendingProgressRequest> pending_progress_request;

  // ---- remote nodes
  NodeWorker node_worker;
  NodeStore node_store;
  std::optional<NodeAction> node_action;
  std::optional<QueuedNodeAction> queued_node_action;
  std::optional<ReviewRequest> pending_review;
  std::optional<ReviewRequest> current_map_review;
  NodeNotice node_notice;
  // The Nodes panel and the node state behind it (use_node_panel).
  NodesScreen nodes;
  bool setup_reset_pending = false;
  std::optional<json::Value> artifact_record;
  std::optional<ReviewRequest> last_review_request;

  // ---- screens and input
  ControllerView view = ControllerView::Home;
  std::optional<ControllerOverlay> overlay;
  std::vector<ControllerOverlay> overlay_stack;
  std::vector<SetupGuide> paused_guides;
  std::optional<SetupGuide> suspended_guide;
  std::optional<CaseBrowserState> suspended_case_browser;
  std::size_t selected_row = 0;
  std::size_t log_scroll = 0;
  bool logs_raw = false;
  bool plots_for_node = false;
  std::vector<ClickTarget> click_targets;
  bool frame_fits = false;
  bool quit_requested = false;
  std::string message = kDefaultMessage;

  // ---- configuration draft
  std::optional<Draft> draft;

  // ---- paths and settings
  std::filesystem::path working_dir;
  std::filesystem::path python = "python3";
  std::filesystem::path output_dir;
  std::filesystem::path prepared_dir;
  std::filesystem::path geog_root;

  // ---- worker-fed panels
  RunBrowser run_browser;
  CdsPanel cds;
  ProductCatalog product_catalog;

  // ---- the neighbouring areas' operations: wired by the program at start
  // (tests put fakes in)
  ControllerServices services;
};

// The record with its defaults, given what start-up found: the working
// folder, the node store, the Python executable and the output folder.
ControllerApp make_controller_app(std::filesystem::path working_dir, NodeStore store, std::filesystem::path python,
                                  std::filesystem::path output_dir);

// A local command exists and has not finished.
inline bool local_command_running(const ControllerApp& app) noexcept {
  return app.local_command && !app.local_command->finished;
}

// A saved node is the execution target: the store's active id names one of
// its profiles (an id that matches none counts as the local computer).
inline bool node_target_active(const ControllerApp& app) noexcept {
  return active_node_profile(app.node_store) != nullptr;
}

// The controller's folder of working files: output_dir / ".tessor-tui".
inline std::filesystem::path controller_folder(const std::filesystem::path& output_dir) {
  return output_dir / ".tessor-tui";
}

// Two paths name the same file: equal once both are made absolute and
// resolved as far as they exist, component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The draft's whole text, or none without a draft.
std::optional<std::string> draft_text(const ControllerApp& app);

}  // namespace tessor_tui::main
