// The Home view: the five entry tasks, the visual-workspace button and, on
// large terminals, the "At a glance" card.
#include <array>

#include "base/fs.hpp"
#include "panel_list.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/text/summary.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/widgets/list.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

namespace {

using term::Constraint;

struct HomeTask {
  const char* title;
  const char* description;
};

constexpr std::array<HomeTask, 5> kHomeTasks{{
    {"Choose a forecast mode", "Severe storms, tropical, winter, fire weather and more"},
    {"Open existing", "Configuration, case catalog, WRF inputs, or DUV met_em"},
    {"Continue forecast", "Locate a real checkpoint or an existing prepared bundle"},
    {"Fit starter TOML", "Size your editable configuration to an area and GPU"},
    {"Browse case catalog", "Historical cases, source dates, domain tiers and physics notes"},
}};

// One item per task: the title in bold green and, when tall, the
// description in muted below it.
std::vector<term::ListItem> home_task_items(bool tall) {
  std::vector<std::pair<std::string, std::string>> tasks;
  for (const HomeTask& t : kHomeTasks) tasks.emplace_back(t.title, t.description);
  std::vector<term::ListItem> items;
  for (term::Text& text : titled_list_items(tasks, tall)) items.emplace_back(std::move(text));
  return items;
}

std::string plots_value(const ControllerApp& app) {
  auto settings = app.services.active_plot_settings(app);
  return settings ? plot_selection_label(*settings) : settings.error();
}

void draw_glance_card(term::Buffer& buf, const ControllerApp& app, term::Rect area) {
  term::Text t;
  t.lines.emplace_back("Your forecast workspace", term::fg(palette::kAccent).add_modifier(term::modifier::kBold));
  t.lines.emplace_back("");
  t.lines.emplace_back("01  Choose a weather use", term::fg(palette::kGreen));
  t.lines.emplace_back("02  Shape the domain and inputs", term::fg(palette::kPanelText));
  t.lines.emplace_back("03  Review the exact launch", term::fg(palette::kPanelText));
  t.lines.emplace_back("");
  const NodeProfile* node = active_node_profile(app.node_store);
  t.lines.push_back(label_value_line("Target", node ? strip_control_chars(node->name) : "Local computer"));
  t.lines.push_back(
      label_value_line("Draft", app.draft ? base::fs::display_path(app.draft->path) : "No configuration open"));
  t.lines.push_back(label_value_line("Plots", plots_value(app)));
  t.lines.emplace_back("");
  t.lines.emplace_back("Nothing runs until you choose it.", term::fg(palette::kMuted));
  term::Paragraph p{std::move(t)};
  p.block = panel_block(" At a glance ");
  p.wrap = term::Wrap{false};
  p.render(area, buf);
}

}  // namespace

void draw_home(term::Frame& frame, ControllerApp& app, term::Rect body, std::uint16_t frame_width) {
  term::Buffer& buf = frame.buffer();
  const std::uint16_t h = body.height;
  const bool tall = h >= 16;
  const bool wide = h >= 20 && frame_width >= 105;
  const std::uint16_t header_rows = wide ? 3 : (h >= 11 ? 2 : 1);
  const auto parts =
      term::split_rows(body, {Constraint::length(header_rows), Constraint::min(tall ? 12 : 7), Constraint::length(2)});

  term::Text header;
  header.lines.emplace_back("What are you exploring?", term::fg(palette::kAccent).add_modifier(term::modifier::kBold));
  header.lines.emplace_back("Click a task, or use Up/Down and Enter.", term::fg(palette::kMuted));
  term::Paragraph(std::move(header)).render(parts[0], buf);
  draw_action_buttons(buf, app.click_targets,
                      term::Rect{parts[0].x, parts[0].y, parts[0].width, std::min<std::uint16_t>(parts[0].height, 1)},
                      {ActionButton{"Open visual workspace", ClickData::of(click_kind::kOpenWorkspace)}});

  term::Rect list_area = parts[1];
  term::Rect card_area{};
  if (wide) {
    const auto cols =
        term::split_columns(parts[1], {Constraint::percentage(60), Constraint::length(1), Constraint::min(25)});
    list_area = cols[0];
    card_area = cols[2];
  }

  draw_panel_list(buf, app, list_area, home_task_items(tall), " Start here ", "> ", click_kind::kHomeTask);

  if (wide) draw_glance_card(buf, app, card_area);

  term::Text hint;
  hint.lines.emplace_back("Choose a mode \xC2\xB7 Browse cases \xC2\xB7 Review and launch");
  hint.lines.emplace_back("N Modes  K Cases  O Open  C Continue  T Fit  S Sources  P Physics");
  term::Paragraph hp{std::move(hint)};
  hp.style = term::fg(palette::kMuted);
  hp.wrap = term::Wrap{false};
  hp.render(parts[2], buf);
}

}  // namespace tessor_tui::main
