// The openers the key table calls directly: overlays on top of others, the
// quit request, the main view, the Home menu and the small dialogs.
#include "base/fs.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/text/summary.hpp"

namespace tessor_tui::main {

// Switches what the controller shows by rewriting the overlay slot, the stack beneath it, the
// view, the selected row and the message in ControllerApp. The slot holds at most one overlay:
// open_overlay parks the current one on the stack and close_overlay restores the latest parked,
// last in, first out. The openers that assign the slot directly replace the overlay shown there
// and leave the stack as it is.
void open_overlay(ControllerApp& app, ControllerOverlay o) {
  if (app.overlay) app.overlay_stack.push_back(std::move(*app.overlay));
  app.overlay = std::move(o);
}

// With an empty stack the slot simply ends empty. With Domains open under the CDS key panel,
// closing the panel brings Domains back and empties the stack.
void close_overlay(ControllerApp& app) {
  app.overlay.reset();
  if (!app.overlay_stack.empty()) {
    app.overlay = std::move(app.overlay_stack.back());
    app.overlay_stack.pop_back();
  }
}

void request_quit(ControllerApp& app) {
  if (app.desktop_console) {
    app.quit_requested = true;
    return;
  }
  // A repeated request must not park one confirmation under another.
  if (is_overlay(app.overlay, OverlayKind::QuitConfirm)) return;
  // Quitting without a question needs all four: no local command running, no overlay open, no
  // unsaved draft and no paused guide.
  if (!local_command_running(app) && !app.overlay && !(app.draft && app.draft->dirty()) && app.paused_guides.empty()) {
    app.quit_requested = true;
    return;
  }
  open_overlay(app, overlay::QuitConfirm{});
}

void target_picker_hint(NodeNotice& notice, const NodeStore& store) {
  notice.page = NodePage::Targets;
  notice.refresh_targets = true;
  notice.hint = store.profiles.empty()
                    ? "No Linux nodes are saved. N adds a connection using your existing SSH access. L uses Local "
                      "computer."
                    : "Enter uses the highlighted target. L uses Local computer. Delete reviews removal of a saved "
                      "connection; remote jobs are unaffected.";
}

void switch_view_for_target(ControllerApp& app, ControllerView view) {
  const NodeProfile* node = active_node_profile(app.node_store);
  // With an active node, Overview and Logs open the Nodes overlay instead, and app.view keeps its
  // value.
  if (view == ControllerView::Overview && node) {
    target_picker_hint(app.node_notice, app.node_store);
    app.overlay = overlay::Nodes{};
    return;
  }
  if (view == ControllerView::Logs && node) {
    app.overlay = overlay::Nodes{};
    if (node->last_job) {
      app.node_notice.page = NodePage::Job;
      app.node_notice.page_job = *node->last_job;
      return;
    }
    app.services.start_node_request(app, NodeRequest{NodeRequestVerb::List, std::nullopt, false});
    return;
  }
  if (view == ControllerView::Logs) {
    app.view = ControllerView::Logs;
    return;
  }
  // Logs has returned by now, so it needs no draft; Overview and Settings without one fall back to
  // Home.
  if ((view == ControllerView::Overview || view == ControllerView::Settings) && !app.draft) {
    app.message = "Create or open a configuration first: choose New forecast or Open existing on Home.";
    app.view = ControllerView::Home;
    app.selected_row = 0;
    return;
  }
  app.view = view;
  if (view == ControllerView::Home) app.selected_row = 0;
  if (view == ControllerView::Overview) app.selected_row = 1;
}

void activate_home_row(ControllerApp& app) {
  switch (app.selected_row) {
    case 0:
      return open_mode_browser(app);
    case 1:
      app.overlay = overlay::OpenOrContinue{0, false};
      return;
    case 2:
      app.overlay = overlay::OpenOrContinue{0, true};
      return;
    case 3:
      open_setup_guide(app, 2, std::nullopt, std::nullopt);
      return;
    // Row 4 and any higher value land here, so a row taken unchecked from a click still has a
    // defined result.
    default:
      return open_case_browser(app, std::nullopt);
  }
}

void open_mode_browser(ControllerApp& app) {
  app.overlay = overlay::ModeBrowser{};
  app.message = "Choose a weather task. Each mode opens an editable setup and a reviewed command.";
}

void open_domains(ControllerApp& app) {
  app.message = "Select a domain. Edit, add a child, or remove it from the draft.";
  app.overlay = overlay::Domains{0};
}

void open_era5_provider(ControllerApp& app) {
  const auto provider = era5_provider_label(app);
  if (!provider) return;
  // The highlight starts on row 1 for "cds" and on row 0 for any other label.
  app.overlay = overlay::Era5Provider{draft_text(app).value_or(std::string()), *provider == "cds" ? 1u : 0u};
}

void open_path_prompt(ControllerApp& app, std::string label, std::string text) {
  app.overlay = overlay::PathPrompt{std::move(text), std::move(label)};
}

void open_details_keeping_overlay(ControllerApp& app) {
  if (auto* details = app.overlay ? std::get_if<overlay::CommandDetails>(&*app.overlay) : nullptr) {
    details->scroll = 0;
    return;
  }
  // The slot is emptied first so that the check below sees what the service opened. If details
  // appear, the covered overlay goes on the stack for close_overlay to restore; if nothing opens,
  // it returns to the slot.
  std::optional<ControllerOverlay> covered = std::exchange(app.overlay, std::nullopt);
  app.services.open_details_overlay(app);
  if (auto* details = app.overlay ? std::get_if<overlay::CommandDetails>(&*app.overlay) : nullptr) {
    details->scroll = 0;
    if (covered) app.overlay_stack.push_back(std::move(*covered));
  } else if (!app.overlay) {
    app.overlay = std::move(covered);
  }
}

void open_cds_key_panel(ControllerApp& app) {
  app.services.start_cds_status_read(app);
  open_overlay(app, overlay::CdsKey{});
}

}  // namespace tessor_tui::main
