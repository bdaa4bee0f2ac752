// Keys of the open-or-continue chooser, the setup guide, its calendar, the
// settings review and the command review. The guide moves whole between
// these overlays, answers included.
#include <filesystem>

#include "base/text/utf8.hpp"
#include "tessor_tui/calendar/calendar.hpp"
#include "tessor_tui/guide/command.hpp"
#include "tessor_tui/guide/prefill.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/input/keys.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {

namespace {

using term::Key;
using term::KeyCode;

// Steers a SetupGuide from its questions to a started command, one key at a time. setup_guide_key
// edits the current answer and leads to the calendar for a date or to the settings review after
// the last question; guide_review_key builds the command and hands it to command_review_key, which
// starts it. The guide is moved into the next overlay or into app.suspended_guide, so a handler
// must not use its guide after such a move. A refusal goes into app.message and keeps the overlay
// open.
bool is_date_option(std::string_view option) { return option == "--start-time" || option == "--cycle"; }

// "latest" in any letter case, blanks around it ignored.
bool says_latest(std::string_view answer) {
  const std::string t = base::utf8::trim(answer);
  if (t.size() != 6) return false;
  std::string lower;
  // Folds only the bytes A to Z, whatever the locale: " LaTest " is trimmed to six bytes and
  // becomes "latest".
  for (char c : t) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower == "latest";
}

// Null when current is past the last question, which covers a guide without questions. The pointer
// reaches into g.questions, so it must not be used once g has been moved away.
std::string* current_answer(SetupGuide& g) {
  return g.current < g.questions.size() ? &g.questions[g.current].answer : nullptr;
}

// The calendar for the current (date) question; with `latest` the check
// for the newest period starts at once.
void open_calendar(ControllerApp& app, SetupGuide guide, bool single_setting, bool latest) {
  const std::string answer = guide.current < guide.questions.size() ? guide.questions[guide.current].answer : "";
  auto cal = std::make_shared<calendar::SourceCalendar>(
      calendar::open_source_calendar(app.python, app.working_dir, guide::guide_source_query_arguments(guide), answer));
  if (latest) calendar::start_availability_query(*cal, true);
  app.overlay = overlay::DateCalendar{DateCalendarState{std::move(cal)}, std::move(guide), single_setting};
}

// F2 on a question: the runtime's reference text for it, as a local command.
void start_reference_command(ControllerApp& app, SetupGuide guide) {
  std::string action = "sources";
  std::vector<std::string> args;
  // Looked up before the guide is moved into app.suspended_guide. It counts only when the start is
  // neither Downscale nor DomainTiles, since those are tested first.
  const bool physics =
      guide.current < guide.questions.size() && guide.questions[guide.current].option == "--physics-profiles";
  if (guide.start == guide::GuideStart::Downscale) {
    action = "downscale";
    args = {"--help"};
  } else if (guide.start == guide::GuideStart::DomainTiles) {
    action = "domain-tiles";
    args = {"--help"};
  } else if (physics) {
    action = "run-plan";
    args = {"--physics-profiles"};
  }
  app.suspended_guide = std::move(guide);
  start_local_command(app, std::move(action), std::move(args));
}

}  // namespace

AfterKey open_or_continue_key(ControllerApp& app, overlay::OpenOrContinue& o, const Key& key) {
  // Highest row: two choices when continuing (0 and 1), three otherwise (0 to 2). Up and Down stop
  // at the ends, so Down on row 2 stays on 2.
  const std::size_t last = o.continuing ? 1 : 2;
  if (key.code == KeyCode::Up) o.row = o.row > 0 ? o.row - 1 : 0;
  if (key.code == KeyCode::Down) o.row = std::min(o.row + 1, last);
  if (key.code != KeyCode::Enter) return AfterKey::Keep;
  if (o.continuing) {
    open_setup_guide(app, o.row == 0 ? 6 : 7, std::nullopt, std::nullopt);
  } else if (o.row == 0) {
    open_path_prompt(app, "Configuration path", "");
  } else {
    open_setup_guide(app, o.row == 1 ? 4 : 5, std::nullopt, std::nullopt);
  }
  return AfterKey::Keep;
}

AfterKey setup_guide_key(ControllerApp& app, overlay::Guide& o, const Key& key) {
  SetupGuide& g = o.guide;
  std::string* answer = current_answer(g);
  if (!answer) return AfterKey::Keep;
  const bool enter_or_tab = key.code == KeyCode::Enter || key.code == KeyCode::Tab;
  // Comes before the Enter branch so that "latest" goes to the calendar and is not checked as an
  // ordinary answer. F3 opens the calendar without the availability query; Enter or Tab on
  // "latest" starts it.
  if (guide::is_date_question(g) && (key_is_function(key, 3) || (enter_or_tab && says_latest(*answer)))) {
    open_calendar(app, std::move(g), o.single_setting, !key_is_function(key, 3));
    return AfterKey::Close;
  }
  if (key.code == KeyCode::Backspace) {
    remove_last_character(*answer);
  } else if (enter_or_tab) {
    if (auto refusal = guide::check_guide_answer(g)) {
      app.message = *refusal;
      return AfterKey::Keep;
    }
    const std::size_t q = g.current;
    if (guide::guide_next_question(g)) {
      // A message of the last question (its refusal) is not about this one.
      app.message.clear();
      return AfterKey::Keep;
    }
    app.message = "Settings are ready to review. Click a row to edit, or choose Next below.";
    // Row 0 of the review is Next and the question at index i sits on row i + 1, so leaving index
    // 3 with single_setting selects row 4.
    app.overlay = overlay::GuideReview{std::move(g), o.single_setting ? q + 1 : 0};
    return AfterKey::Close;
  } else if (key.code == KeyCode::BackTab) {
    const std::size_t q = g.current;
    guide::guide_previous_question(g);
    // If the guide did not move, the message still concerns the question on screen and stays.
    if (g.current != q) app.message.clear();
  } else if (key_is_function(key, 2)) {
    start_reference_command(app, std::move(g));
    return AfterKey::Close;
  } else if (key.code == KeyCode::Char && key_has_ctrl(key)) {
    // Ctrl letters end in this branch, so one without a meaning here is dropped and not typed into
    // the answer.
    if (key_is_char(key, U'a')) {
      guide::guide_reveal_all_settings(g);
      guide::sync_guide_answers(g);
      app.message = "All settings stay editable. Choose Next when you are ready to review.";
      app.overlay = overlay::GuideReview{std::move(g), 0};
      return AfterKey::Close;
    }
    if (key_is_char(key, U'u')) answer->clear();
  } else if (key.code == KeyCode::Char && !term::unicode::is_control(key.ch)) {
    base::utf8::append(*answer, key.ch);
  }
  return AfterKey::Keep;
}

AfterKey date_calendar_key(ControllerApp& app, overlay::DateCalendar& o, const Key& key) {
  if (!o.calendar.calendar) return AfterKey::Keep;
  auto chosen = calendar::calendar_action(*o.calendar.calendar, key);
  // This key chose no period, so the calendar stays open.
  if (!chosen) return AfterKey::Keep;
  if (auto* answer = current_answer(o.guide)) *answer = std::move(*chosen);
  app.message = "Selected the exact UTC period. Continue to review the configuration before creating it.";
  app.overlay = overlay::Guide{std::move(o.guide), o.single_setting};
  return AfterKey::Close;
}

AfterKey guide_review_key(ControllerApp& app, overlay::GuideReview& o, const Key& key) {
  SetupGuide& g = o.guide;
  const std::size_t settings = g.questions.size();
  // Row 0 is Next and rows 1 to settings are questions; a stored row beyond that is pulled back,
  // so 12 with 8 settings becomes 8.
  std::size_t w = std::min(o.row, settings);
  guide::guide_reveal_all_settings(g);
  const bool next = key_is_ctrl_letter(key, U'n') || (key.code == KeyCode::Enter && w == 0);
  if (next) {
    // A date still reading "latest" has to become an exact period before a command is built. The
    // first such question opens the calendar with its query started; another one is found when
    // Next is chosen again.
    for (std::size_t i = 0; i < settings; ++i) {
      if (is_date_option(g.questions[i].option) && says_latest(g.questions[i].answer)) {
        g.current = i;
        open_calendar(app, std::move(g), true, true);
        return AfterKey::Close;
      }
    }
    auto command = guide::build_guide_command(g, app.working_dir, guide_catalog(app));
    if (!command) {
      app.message = command.error();
      o.row = 0;
      return AfterKey::Keep;
    }
    ReviewedCommand reviewed{std::move(command->subcommand), std::move(command->arguments),
                             std::move(command->configuration_path), std::move(command->title)};
    app.message.clear();
    app.overlay = overlay::CommandReview{std::move(reviewed), std::move(g), 0};
    return AfterKey::Close;
  }
  if (key.code == KeyCode::Enter) {
    // Enter on row 0 was handled as Next, so w is at least 1 here and cannot wrap: row 3 edits the
    // question at index 2.
    g.current = w - 1;
    guide::sync_guide_answers(g);
    app.message.clear();
    app.overlay = overlay::Guide{std::move(g), true};
    return AfterKey::Close;
  }
  if (key.code == KeyCode::Up) {
    w = w > 0 ? w - 1 : 0;
  } else if (key.code == KeyCode::Down) {
    w = std::min(w + 1, settings);
  } else if (key.code == KeyCode::Home || key.code == KeyCode::Tab) {
    w = 0;
  }
  o.row = w;
  return AfterKey::Keep;
}

AfterKey command_review_key(ControllerApp& app, overlay::CommandReview& o, const Key& key) {
  // Home is not a key of the review.
  if (key.code != KeyCode::Home && scroll_review(o.scroll, key.code)) return AfterKey::Keep;
  if (key.code == KeyCode::BackTab) {
    app.message.clear();
    app.overlay = review_back_target(app, o);
    return AfterKey::Close;
  }
  if (key.code != KeyCode::Enter) return AfterKey::Keep;
  // Only a key press starts the command, not a repeat or release of Enter reported by the
  // terminal.
  if (!key_is_press(key)) return AfterKey::Keep;
  if (local_command_running(app)) {
    app.message = "A command is already running. Close this review and follow its log before starting another.";
    return AfterKey::Keep;
  }
  std::error_code ec;
  // symlink_status does not follow links, so a link that points nowhere still counts as an
  // existing path. Commands that create no configuration skip the lookup.
  if (o.command.creates &&
      std::filesystem::symlink_status(*o.command.creates, ec).type() != std::filesystem::file_type::not_found && !ec) {
    app.message = "The configuration path now exists. Choose another new path.";
    return AfterKey::Keep;
  }
  // The guide is parked before the start, so its answers outlive this review.
  app.suspended_guide = std::move(o.guide);
  std::optional<ConfigRef> creation;
  if (o.command.creates) creation = ConfigRef{*o.command.creates, false};
  start_local_command(app, o.command.action, o.command.args, std::move(creation));
  return AfterKey::Close;
}

}  // namespace tessor_tui::main
