// Mouse and paste input: clicks on the targets the last frame recorded, the
// wheel as Up and Down, and pasted text (or dropped file paths).
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/views/views.hpp"

namespace tessor_tui::main {

namespace {

using term::Key;
using term::KeyCode;

// x <= column < x + width and y <= row < y + height, the ends saturating at
// 65535.
bool target_contains(const ClickTarget& t, std::uint16_t column, std::uint16_t row) noexcept {
  const unsigned right = std::min<unsigned>(unsigned{t.x} + t.width, 65535u);
  const unsigned bottom = std::min<unsigned>(unsigned{t.y} + t.height, 65535u);
  return t.x <= column && column < right && t.y <= row && row < bottom;
}

// The last target containing the point whose kind passes `accept`.
template <class Accept>
std::optional<ClickTarget> find_target(const ControllerApp& app, const term::Mouse& m, Accept accept) {
  for (auto it = app.click_targets.rbegin(); it != app.click_targets.rend(); ++it) {
    if (accept(it->kind) && target_contains(*it, m.column, m.row)) return *it;
  }
  return std::nullopt;
}

// Runs `handler` on the open overlay of kind K, taken out of the slot as
// the key dispatch does; false when no such overlay is open.
template <class K, class Handler>
bool with_overlay(ControllerApp& app, Handler handler) {
  if (!app.overlay || !std::holds_alternative<K>(*app.overlay)) return false;
  K o = std::get<K>(std::move(*app.overlay));
  app.overlay.reset();
  if (handler(o) == AfterKey::Keep && !app.overlay) app.overlay = std::move(o);
  return true;
}

// Changes the open overlay of kind K in place; false when none is open.
template <class K, class Change>
bool change_overlay(ControllerApp& app, Change change) {
  if (!app.overlay) return false;
  K* o = std::get_if<K>(&*app.overlay);
  if (!o) return false;
  change(*o);
  return true;
}

// Kinds 24 to 26: the open list overlay's row becomes `value`, then Enter.
// False when no list overlay is open.
bool select_list_row(ControllerApp& app, std::uint64_t value) {
  if (!app.overlay) return false;
  const auto row = static_cast<std::size_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::size_t>::max()));
  const bool list = std::visit(
      [&](auto& o) {
        using K = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<K, overlay::Domains> || std::is_same_v<K, overlay::DomainSettings> ||
                      std::is_same_v<K, overlay::Era5Provider> || std::is_same_v<K, overlay::OpenOrContinue> ||
                      std::is_same_v<K, overlay::GuideReview>) {
          o.row = row;
          return true;
        } else if constexpr (std::is_same_v<K, overlay::FileBrowser> || std::is_same_v<K, overlay::DroppedFiles>) {
          o.selected = row;
          return true;
        } else {
          return false;
        }
      },
      *app.overlay);
  if (list) handle_key_event(app, Key::of(KeyCode::Enter));
  return list;
}

// Kind 17: the guide shows question `value` for editing that one setting.
void edit_guide_question(ControllerApp& app, std::uint64_t value) {
  if (!app.overlay) return;
  std::optional<SetupGuide> guide;
  if (auto* g = std::get_if<overlay::Guide>(&*app.overlay)) guide = std::move(g->guide);
  if (auto* r = std::get_if<overlay::GuideReview>(&*app.overlay)) guide = std::move(r->guide);
  if (!guide) {
    app.overlay.reset();
    return;
  }
  guide->current = static_cast<std::size_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::size_t>::max()));
  app.overlay = overlay::Guide{std::move(*guide), true};
}

// Kind 28: the caret goes to the clicked character of the draft editor.
void place_caret(ControllerApp& app, const ClickTarget& t, const term::Mouse& m) {
  if (!app.draft) return;
  editor::TextEditor& ed = app.draft->editor;
  if (ed.lines.empty()) return;
  const std::size_t down = m.row > t.y ? m.row - t.y : 0;
  const std::size_t line = std::min(ed.top_line + down, ed.lines.size() - 1);
  const unsigned text_left = unsigned{t.x} + 7;  // line numbers and their separator
  const std::size_t column = (m.column > text_left ? m.column - text_left : 0) + ed.left_column;
  ed.cursor_line = line;
  ed.cursor_column = editor::editor_column_at(ed.lines[line], column);
}

void click(ControllerApp& app, const ClickTarget& t, const term::Mouse& m) {
  switch (t.kind) {
    case click_kind::kModeRow:
    case click_kind::kModeActivate:
      with_overlay<overlay::ModeBrowser>(app, [&](overlay::ModeBrowser& o) {
        return mode_browser_click(app, o, t.kind == click_kind::kModeActivate, t.value);
      });
      break;
    case click_kind::kDetails:
      app.services.open_details_overlay(app);
      break;
    case click_kind::kFitDomain:
      fit_configuration_to_gpu(app);
      break;
    case click_kind::kTileStreaming:
      review_tile_streaming(app);
      break;
    case click_kind::kDomains:
      open_domains(app);
      break;
    case click_kind::kPlots:
      open_plots_dialog(app);
      break;
    case click_kind::kPlotsItem:
      with_overlay<overlay::PlotsDialog>(app,
                                         [&](overlay::PlotsDialog& o) { return plots_dialog_click(app, o, t.value); });
      break;
    case click_kind::kNodes:
      open_nodes_overlay(app);
      break;
    case click_kind::kFormRow:
      change_overlay<overlay::DomainForm>(app, [&](overlay::DomainForm& o) { focus_domain_form_row(o, t.value); });
      break;
    case click_kind::kDomainRow:
      change_overlay<overlay::Domains>(app, [&](overlay::Domains& o) { o.row = static_cast<std::size_t>(t.value); });
      break;
    case click_kind::kEra5Provider:
      open_era5_provider(app);
      break;
    case click_kind::kCdsKey:
      open_cds_key_panel(app);
      break;
    case click_kind::kQuit:
      request_quit(app);
      break;
    case click_kind::kBannerDetails:
      open_details_keeping_overlay(app);
      break;
    case click_kind::kOpenWorkspace:
      app.services.open_visual_workspace(app);
      break;
    case click_kind::kChoice:
      change_overlay<overlay::DomainForm>(app, [&](overlay::DomainForm& o) { choose_domain_form_option(o, t.value); });
      break;
    case click_kind::kGuideQuestion:
      edit_guide_question(app, t.value);
      break;
    case click_kind::kCalendarDay:
      change_overlay<overlay::DateCalendar>(app, [&](overlay::DateCalendar& o) { calendar_click_day(o, t.value); });
      break;
    case click_kind::kCalendarHour:
      change_overlay<overlay::DateCalendar>(app, [&](overlay::DateCalendar& o) { calendar_click_hour(o, t.value); });
      break;
    case click_kind::kCaseRow:
      change_overlay<overlay::CaseBrowser>(app, [&](overlay::CaseBrowser& o) { select_case_row(o, t.value); });
      break;
    case click_kind::kKey: {
      Key k = t.key;
      k.modifiers = t.param;
      k.kind = term::KeyKind::Press;
      handle_key_event(app, k);
      break;
    }
    case click_kind::kView:
      if (t.param <= 3) switch_view_for_target(app, static_cast<ControllerView>(t.param));
      break;
    case click_kind::kHomeTask:
      app.selected_row = static_cast<std::size_t>(t.value);
      activate_home_row(app);
      break;
    case click_kind::kListEnter:
    case click_kind::kListEnter2:
    case click_kind::kListEnter3:
      select_list_row(app, t.value);
      break;
    case click_kind::kOverviewAction:
      app.selected_row = static_cast<std::size_t>(t.value);
      handle_key_event(app, Key::of(KeyCode::Enter));
      break;
    case click_kind::kEditorCaret:
      place_caret(app, t, m);
      break;
    default:
      break;
  }
}

bool is_list_enter(std::uint8_t kind) noexcept {
  return kind == click_kind::kListEnter || kind == click_kind::kListEnter2 || kind == click_kind::kListEnter3;
}

bool list_overlay_open(const ControllerApp& app) {
  using K = OverlayKind;
  for (K k : {K::Domains, K::DomainSettings, K::Era5Provider, K::OpenOrContinue, K::GuideReview, K::FileBrowser,
              K::DroppedFiles}) {
    if (is_overlay(app.overlay, k)) return true;
  }
  return false;
}

// The text without its trailing carriage returns and line feeds.
std::string_view without_trailing_breaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Where dropped files are looked for: no overlay, or one that opens files.
bool takes_dropped_files(const ControllerApp& app) {
  if (!app.overlay) return true;
  return std::visit(
      [](const auto& o) {
        using K = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<K, overlay::OpenOrContinue>) return !o.continuing;
        if constexpr (std::is_same_v<K, overlay::PathPrompt>) return o.label == "Configuration path";
        return std::is_same_v<K, overlay::CaseBrowser> || std::is_same_v<K, overlay::FileBrowser> ||
               std::is_same_v<K, overlay::DroppedFiles>;
      },
      *app.overlay);
}

// Pasted text into the open overlay's text focus; dropped otherwise.
void paste_into_overlay(ControllerApp& app, std::string_view text) {
  std::visit(
      [&](auto& o) {
        using K = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<K, overlay::PlotsDialog>) {
          paste_plots_text(o, text);
        } else if constexpr (std::is_same_v<K, overlay::Nodes>) {
          paste_node_form_field(app, text);
        } else if constexpr (std::is_same_v<K, overlay::DomainForm>) {
          paste_domain_form_text(o, without_trailing_breaks(text));
        } else if constexpr (std::is_same_v<K, overlay::ModeBrowser>) {
          paste_mode_browser_text(o, text);
        } else if constexpr (std::is_same_v<K, overlay::Guide>) {
          if (o.guide.current < o.guide.questions.size()) {
            o.guide.questions[o.guide.current].answer += without_trailing_breaks(text);
          }
        } else if constexpr (std::is_same_v<K, overlay::DateCalendar>) {
          paste_calendar_text(o, text);
        } else if constexpr (std::is_same_v<K, overlay::CaseBrowser>) {
          paste_case_browser_text(o, text);
        } else if constexpr (std::is_same_v<K, overlay::PathPrompt>) {
          o.text += without_trailing_breaks(text);
        } else if constexpr (std::is_same_v<K, overlay::ScenarioEditor>) {
          paste_scenario_number(o, text);
        }
      },
      *app.overlay);
}

}  // namespace

void handle_mouse_event(ControllerApp& app, const term::Mouse& mouse) {
  const bool left_press = mouse.kind == term::MouseKind::Down && mouse.button == term::MouseButton::Left;
  // 1. The Quit button and the status block work even on a small terminal.
  if (left_press) {
    const auto top = find_target(
        app, mouse, [](std::uint8_t k) { return k == click_kind::kQuit || k == click_kind::kBannerDetails; });
    if (top) {
      app.click_targets.clear();
      if (top->kind == click_kind::kQuit) {
        request_quit(app);
      } else {
        open_details_keeping_overlay(app);
      }
      return;
    }
  }
  // 2. Nothing else on a terminal too small for the frame.
  if (!app.frame_fits) return;
  // 3. and 4. The initial-state editor and the Nodes screen take every
  // mouse event themselves.
  if (is_overlay(app.overlay, OverlayKind::ScenarioEditor)) {
    auto editor = std::get<overlay::ScenarioEditor>(std::move(*app.overlay));
    app.overlay.reset();
    return scenario_editor_mouse(app, std::move(editor), mouse);
  }
  if (is_overlay(app.overlay, OverlayKind::Nodes)) return nodes_mouse(app, mouse);
  // 5. The wheel moves as Up and Down do.
  if (mouse.kind == term::MouseKind::ScrollUp || mouse.kind == term::MouseKind::ScrollDown) {
    handle_key_event(app, Key::of(mouse.kind == term::MouseKind::ScrollUp ? KeyCode::Up : KeyCode::Down));
    return;
  }
  // 6. and 7. A left click on the last target under the pointer.
  if (!left_press) return;
  const auto target = find_target(app, mouse, [](std::uint8_t) { return true; });
  if (!target) return;
  // 8. The targets are spent until the next frame, except after a list-row
  // click that found no list open.
  if (!(is_list_enter(target->kind) && !list_overlay_open(app))) app.click_targets.clear();
  click(app, *target, mouse);
}

void handle_paste_event(ControllerApp& app, std::string text) {
  // 1. Dropped on a terminal too small for the frame.
  if (!app.frame_fits) return;
  // 2. The CDS key takes pasted text only while it can accept a key.
  if (app.overlay) {
    if (auto* key = std::get_if<overlay::CdsKey>(&*app.overlay)) return paste_cds_key(app, *key, text);
  }
  // 3. and 4. Dropped files open (one) or go to a chooser (several).
  if (takes_dropped_files(app) && app.services.split_dropped_paths) {
    if (auto paths = app.services.split_dropped_paths(text, app.working_dir); paths && !paths->empty()) {
      if (app.draft && app.draft->dirty()) {
        app.message = "Save with Ctrl+S or F12 before opening a dropped file. Your draft is unchanged.";
        return;
      }
      app.overlay.reset();
      if (paths->size() == 1) return open_configuration_file(app, base::fs::display_path(paths->front()));
      app.message = fmt::format("{} files dropped. Choose one to open; no forecast starts.", paths->size());
      app.overlay = overlay::DroppedFiles{std::move(*paths), 0};
      return;
    }
  }
  // 5. The open overlay's text focus, or the draft editor in Settings.
  if (app.overlay) return paste_into_overlay(app, text);
  if (app.view == ControllerView::Settings && app.draft) {
    // Terminals send a pasted line break as a lone CR (xterm, tmux, most
    // others); the editor keeps only LF and CR LF as breaks, so a lone CR
    // becomes LF here or a pasted block would collapse onto one line.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) text[i] = '\n';
    }
    editor::editor_insert_text(app.draft->editor, text);
  }
}

}  // namespace tessor_tui::main
