// The overlay key dispatch, the Esc table and the keys of the small dialogs
// (command details, help, stop and quit confirmations).
#include "tessor_tui/main/overlay/overlay_keys.hpp"

#include <algorithm>
#include <limits>

#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/input/keys.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"

namespace tessor_tui::main {

namespace {

using term::Key;
using term::KeyCode;

// Calls the kind's handler and puts the overlay back when it stays.
template <class Kind>
void run_handler(ControllerApp& app, Kind& o, const Key& key, AfterKey (*handler)(ControllerApp&, Kind&, const Key&)) {
  if (handler(app, o, key) == AfterKey::Keep && !app.overlay) app.overlay = std::move(o);
}

// The five overlays that take every key, Esc included.
bool takes_escape(const ControllerOverlay& o) noexcept {
  switch (overlay_kind(o)) {
    case OverlayKind::ModeBrowser:
    case OverlayKind::ScenarioEditor:
    case OverlayKind::PlotsDialog:
    case OverlayKind::Nodes:
    case OverlayKind::CaseBrowser:
      return true;
    default:
      return false;
  }
}

// The line shown after a stop request, by the command's state.
std::string stop_request_text(const ControllerApp& app) {
  return app.local_command ? stop_state_text(*app.local_command) : std::string("This command has finished.");
}

}  // namespace

void handle_overlay_key(ControllerApp& app, ControllerOverlay o, const Key& key) {
  if (key.kind == term::KeyKind::Release) {
    if (!app.overlay) app.overlay = std::move(o);
    return;
  }
  if (key.code == KeyCode::Esc && !takes_escape(o)) return escape_overlay(app, std::move(o));
  std::visit(
      [&](auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, overlay::ModeBrowser>) run_handler(app, kind, key, &mode_browser_key);
        if constexpr (std::is_same_v<K, overlay::ScenarioEditor>) run_handler(app, kind, key, &scenario_editor_key);
        if constexpr (std::is_same_v<K, overlay::CommandDetails>) run_handler(app, kind, key, &command_details_key);
        if constexpr (std::is_same_v<K, overlay::Domains>) run_handler(app, kind, key, &domains_key);
        if constexpr (std::is_same_v<K, overlay::PlotsDialog>) run_handler(app, kind, key, &plots_dialog_key);
        if constexpr (std::is_same_v<K, overlay::Nodes>) run_handler(app, kind, key, &nodes_key);
        if constexpr (std::is_same_v<K, overlay::DomainSettings>) run_handler(app, kind, key, &domain_settings_key);
        if constexpr (std::is_same_v<K, overlay::DomainForm>) run_handler(app, kind, key, &domain_form_key);
        if constexpr (std::is_same_v<K, overlay::RemoveDomains>) run_handler(app, kind, key, &remove_domains_key);
        if constexpr (std::is_same_v<K, overlay::Era5Provider>) run_handler(app, kind, key, &era5_provider_key);
        if constexpr (std::is_same_v<K, overlay::CdsKey>) run_handler(app, kind, key, &cds_key_panel_key);
        if constexpr (std::is_same_v<K, overlay::OpenOrContinue>) run_handler(app, kind, key, &open_or_continue_key);
        if constexpr (std::is_same_v<K, overlay::Guide>) run_handler(app, kind, key, &setup_guide_key);
        if constexpr (std::is_same_v<K, overlay::DateCalendar>) run_handler(app, kind, key, &date_calendar_key);
        if constexpr (std::is_same_v<K, overlay::CaseBrowser>) run_handler(app, kind, key, &case_browser_key);
        if constexpr (std::is_same_v<K, overlay::GuideReview>) run_handler(app, kind, key, &guide_review_key);
        if constexpr (std::is_same_v<K, overlay::CommandReview>) run_handler(app, kind, key, &command_review_key);
        if constexpr (std::is_same_v<K, overlay::PathPrompt>) run_handler(app, kind, key, &path_prompt_key);
        if constexpr (std::is_same_v<K, overlay::FileBrowser>) run_handler(app, kind, key, &file_browser_key);
        if constexpr (std::is_same_v<K, overlay::DroppedFiles>) run_handler(app, kind, key, &dropped_files_key);
        if constexpr (std::is_same_v<K, overlay::StopRun>) run_handler(app, kind, key, &stop_run_key);
        if constexpr (std::is_same_v<K, overlay::QuitConfirm>) run_handler(app, kind, key, &quit_confirm_key);
        if constexpr (std::is_same_v<K, overlay::Help>) run_handler(app, kind, key, &help_key);
      },
      o);
}

void escape_overlay(ControllerApp& app, ControllerOverlay o) {
  std::visit(
      [&](auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, overlay::CommandDetails> || std::is_same_v<K, overlay::StopRun> ||
                      std::is_same_v<K, overlay::Help>) {
          close_overlay(app);
        } else if constexpr (std::is_same_v<K, overlay::QuitConfirm>) {
          // Closing is cancelled; a stop already requested stays in force.
          app.quit_when_stopped = false;
          close_overlay(app);
        } else if constexpr (std::is_same_v<K, overlay::DomainSettings>) {
          // Back a step: the messages of this one go with it.
          app.message.clear();
          app.overlay = overlay::Domains{kind.domain};
        } else if constexpr (std::is_same_v<K, overlay::DomainForm>) {
          if (kind.editing) {
            kind.editing = false;
            kind.field = 0;
            app.overlay = std::move(kind);
          } else if (kind.form.kind == domains::NestEditKind::EditGrid ||
                     kind.form.kind == domains::NestEditKind::AddChild) {
            app.message.clear();
            app.overlay = overlay::Domains{kind.form.index};
          } else {
            app.message.clear();
            app.overlay = overlay::DomainSettings{kind.form.index, 0};
          }
        } else if constexpr (std::is_same_v<K, overlay::RemoveDomains>) {
          app.message.clear();
          app.overlay = overlay::Domains{kind.plan.index};
        } else if constexpr (std::is_same_v<K, overlay::CdsKey>) {
          if (kind.editing) {
            app.services.cds_panel_key(app, term::Key::of(term::KeyCode::Esc));
            kind.editing = false;
            app.overlay = std::move(kind);
          } else {
            close_overlay(app);
          }
        } else if constexpr (std::is_same_v<K, overlay::Guide>) {
          if (kind.single_setting) {
            const std::size_t row = kind.guide.current + 1;
            app.message.clear();
            app.overlay = overlay::GuideReview{std::move(kind.guide), row};
          } else {
            pause_setup_guide(app, std::move(kind.guide));
          }
        } else if constexpr (std::is_same_v<K, overlay::DateCalendar>) {
          app.overlay = overlay::Guide{std::move(kind.guide), kind.single_setting};
        } else if constexpr (std::is_same_v<K, overlay::GuideReview>) {
          app.message.clear();
          app.overlay = overlay::Guide{std::move(kind.guide)};
        } else if constexpr (std::is_same_v<K, overlay::CommandReview>) {
          app.message.clear();
          app.overlay = review_back_target(app, kind);
        }
        // Domains, Era5Provider, OpenOrContinue, PathPrompt, FileBrowser,
        // DroppedFiles: the slot stays empty.
      },
      o);
}

AfterKey command_details_key(ControllerApp& app, overlay::CommandDetails& o, const Key& key) {
  constexpr std::uint64_t kEnd = std::numeric_limits<std::uint64_t>::max();
  const auto up = [&](std::uint64_t n) { o.scroll -= std::min(o.scroll, n); };
  const auto down = [&](std::uint64_t n) { o.scroll = o.scroll > kEnd - n ? kEnd : o.scroll + n; };
  switch (key.code) {
    case KeyCode::Up:
      up(1);
      break;
    case KeyCode::Down:
      down(1);
      break;
    case KeyCode::PageUp:
      up(10);
      break;
    case KeyCode::PageDown:
      down(10);
      break;
    case KeyCode::Home:
      o.scroll = 0;
      break;
    case KeyCode::End:
      o.scroll = kEnd;  // the drawing lowers it to the last page
      break;
    default:
      if (key_is_either(key, U'C', U'c')) {
        o.notice = copy_command_details(app, o.text, false);
      } else if (key_is_either(key, U'Y', U'y')) {
        o.notice = copy_command_details(app, o.text, true);
      } else if (key_is_either(key, U'L', U'l') && local_command_log_path(app)) {
        app.logs_raw = true;
        switch_view_for_target(app, ControllerView::Logs);
        app.log_scroll = 0;
        return AfterKey::Close;
      }
      break;
  }
  return AfterKey::Keep;
}

AfterKey help_key(ControllerApp&, overlay::Help& h, const Key& key) {
  const unsigned page = std::max<unsigned>(h.page_height, 1);
  switch (key.code) {
    case KeyCode::Up:
      h.scroll = static_cast<std::uint16_t>(h.scroll > 0 ? h.scroll - 1 : 0);
      break;
    case KeyCode::Down:
      h.scroll = static_cast<std::uint16_t>(std::min<unsigned>(h.scroll + 1u, h.max_scroll));
      break;
    case KeyCode::PageUp:
      h.scroll = static_cast<std::uint16_t>(h.scroll < page ? 0 : h.scroll - page);
      break;
    case KeyCode::PageDown:
      h.scroll = static_cast<std::uint16_t>(std::min<unsigned>(std::min(h.scroll + page, 65535u), h.max_scroll));
      break;
    case KeyCode::Home:
      h.scroll = 0;
      break;
    case KeyCode::End:
      h.scroll = h.max_scroll;
      break;
    default:
      break;
  }
  return AfterKey::Keep;
}

AfterKey stop_run_key(ControllerApp& app, overlay::StopRun&, const Key& key) {
  if (key_is_either(key, U'N', U'n')) {
    close_overlay(app);
    return AfterKey::Close;
  }
  if (!key_is_either(key, U'Y', U'y') || !key_is_press(key)) return AfterKey::Keep;
  if (app.local_command) {
    if (auto err = app.services.stop_local_job(app)) {
      app.message = "Could not stop this run: " + *err;
    } else {
      app.message = stop_request_text(app);
    }
  }
  close_overlay(app);
  return AfterKey::Close;
}

AfterKey quit_confirm_key(ControllerApp& app, overlay::QuitConfirm&, const Key& key) {
  if (key_is_either(key, U'N', U'n')) {
    app.quit_when_stopped = false;
    close_overlay(app);
    return AfterKey::Close;
  }
  if (key_is_either(key, U'S', U's')) {
    save_draft(app);
    close_overlay(app);
    return AfterKey::Close;
  }
  if (!key_is_either(key, U'Y', U'y') || !key_is_press(key)) return AfterKey::Keep;
  if (!local_command_running(app)) {
    app.quit_requested = true;
    return AfterKey::Close;
  }
  // The dialog stays: it shows the stopping text until the command has
  // ended, and Y again forces the stop.
  if (auto err = app.services.stop_local_job(app)) {
    app.message = "Could not stop this run: " + *err + ". The workspace remains open.";
  } else {
    app.quit_when_stopped = true;
    app.message = stop_request_text(app) + " Closing after worker termination is confirmed.";
  }
  return AfterKey::Keep;
}

void pause_setup_guide(ControllerApp& app, SetupGuide guide) {
  forget_retained_answers(app.paused_guides, retained_setup_key(guide), retained_setup_key);
  app.paused_guides.push_back(std::move(guide));
  app.message = "Setup answers retained for this session. Esc resumes them, or reopen the same weather task.";
}

std::optional<ControllerOverlay> review_back_target(ControllerApp& app, overlay::CommandReview& review) {
  if (review.guide) return overlay::GuideReview{std::move(*review.guide), 0};
  if (review.command.action == "case-catalog" && app.suspended_case_browser) {
    overlay::CaseBrowser browser{std::move(*app.suspended_case_browser)};
    app.suspended_case_browser.reset();
    return browser;
  }
  return std::nullopt;
}

}  // namespace tessor_tui::main
