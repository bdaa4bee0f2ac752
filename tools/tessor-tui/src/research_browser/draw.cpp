// Drawing of the research browser screen.
#include <algorithm>

#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/plotsettings/entries.hpp"
#include "tessor_tui/research_browser/screen.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::research_browser {

namespace {

using main::ActionButton;
using main::ClickData;
using term::Key;
using term::KeyCode;
using term::Rect;

constexpr term::Color kLight = term::Color::rgb(231, 246, 239);
constexpr term::Color kDark = term::Color::rgb(8, 25, 29);
constexpr term::Color kHeader = term::Color::rgb(111, 220, 189);
constexpr term::Color kNoMatch = term::Color::rgb(151, 165, 179);
constexpr std::uint16_t kPreviewWidth = 90;

std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 0xFFFF)); }

struct Areas {
  Rect header, body, footer;
};

// Header 3 rows, footer 3 rows, the body the rest; a short panel keeps at
// least 4 body rows, taken from the footer first and then the header.
Areas split(Rect inner) {
  std::uint16_t header = std::min<std::uint16_t>(3, inner.height);
  std::uint16_t footer = std::min<std::uint16_t>(3, static_cast<std::uint16_t>(inner.height - header));
  std::uint16_t body = static_cast<std::uint16_t>(inner.height - header - footer);
  while (body < 4 && footer > 0) --footer, ++body;
  while (body < 4 && header > 0) --header, ++body;
  return {Rect{inner.x, inner.y, inner.width, header}, Rect{inner.x, u16(inner.y + header), inner.width, body},
          Rect{inner.x, u16(inner.y + header + body), inner.width, footer}};
}

ActionButton button(std::string label, Key key) { return {std::move(label), ClickData::press(key)}; }

Key ctrl(char32_t c) { return Key::character(c, term::key_mod::kControl); }

// Unwrapped header lines in bold header colour.
void draw_plain_header(term::Buffer& buf, Rect area, const std::vector<std::string>& lines) {
  const auto style = term::fg(kHeader).add_modifier(term::modifier::kBold);
  for (std::size_t i = 0; i < lines.size() && i < area.height; ++i)
    buf.set_stringn(area.x, u16(area.y + i), main::strip_control_chars(lines[i]), area.width, style);
}

// A wrapped, untrimmed text scrolled by min(scroll, max_scroll); stores max_scroll.
void draw_scrolled_text(ResearchBrowserState& state, term::Buffer& buf, Rect area, const std::string& text) {
  term::Paragraph p = term::Paragraph(term::Text(main::strip_control_chars(text))).wrapped(false);
  const std::size_t lines = area.width == 0 ? 0 : p.line_count(area.width);
  state.max_scroll = u16(lines > area.height ? lines - area.height : 0);
  p.scroll_y = std::min(state.scroll, state.max_scroll);
  p.render(area, buf);
}

std::vector<std::string> breadcrumb_titles(const ResearchIndex& index, const std::vector<ResearchRow>& path) {
  std::vector<plotsettings::ResearchEntry> entries;
  for (const ResearchRow& row : path)
    entries.push_back({static_cast<std::uint8_t>(row.level), static_cast<std::size_t>(row.index)});
  return plotsettings::research_titles(entries, [&](std::uint8_t level, std::size_t i) -> const json::Value* {
    const json::Value& item = research_catalog_index(index, {static_cast<ResearchLevel>(level), i});
    return item.is_null() ? nullptr : &item;
  });
}

void draw_configuration_view(const ResearchIndex& index, ResearchBrowserState& state, term::Buffer& buf, const Areas& a,
                             std::vector<main::ClickTarget>& targets) {
  const json::Value& c = research_catalog_index(index, state.path.back());
  draw_plain_header(buf, a.header,
                    {research::json_string_field(c, "title"), research::research_method_label(c),
                     state.note.empty() ? "Up/Down scroll \xC2\xB7 PgDn more \xC2\xB7 settings reviewed before creation"
                                        : state.note});
  draw_scrolled_text(state, buf, a.body, research::research_configuration_details(index.documents(), c));
  std::vector<ActionButton> buttons;
  switch (research::research_start_action(c)) {
    case ResearchAction::Downscale:
      buttons.push_back(button("Enter Downscale", Key::of(KeyCode::Enter)));
      break;
    case ResearchAction::OpenScenario:
      buttons.push_back(button("Enter Open scenario", Key::of(KeyCode::Enter)));
      break;
    default:
      buttons.push_back(button("Enter Set up", Key::of(KeyCode::Enter)));
      break;
  }
  buttons.push_back(button("R Plot history", Key::character(U'r')));
  if (state.can_apply) {
    buttons.push_back(button("P Plot set", Key::character(U'p')));
    const json::Value* tracker = c.find("tracker");
    if (tracker && tracker->as_object()) buttons.push_back(button("T Tracking", Key::character(U't')));
    const json::Value* scenario = c.find("scenario");
    if (scenario && scenario->as_object()) buttons.push_back(button("I Initial state", Key::character(U'i')));
  }
  buttons.push_back(button("Esc Back", Key::of(KeyCode::Esc)));
  main::draw_action_buttons(buf, targets, a.footer, buttons);
}

void draw_details_view(const ResearchIndex& index, ResearchBrowserState& state, term::Buffer& buf, const Areas& a,
                       std::vector<main::ClickTarget>& targets) {
  const auto rows = research_browser_rows(index, state);
  if (state.selected >= rows.size()) return;
  const ResearchRow row = rows[state.selected];
  draw_plain_header(buf, a.header,
                    {research::json_string_field(research_catalog_index(index, row), "title"),
                     "Up/Down scroll \xC2\xB7 PgDn more \xC2\xB7 Enter explores this choice"});
  draw_scrolled_text(state, buf, a.body, research_item_description(index, row));
  main::draw_action_buttons(
      buf, targets, a.footer,
      {button("Enter Explore", Key::of(KeyCode::Enter)), button("Esc Back to choices", Key::of(KeyCode::Esc))});
}

void draw_list_view(const ResearchIndex& index, ResearchBrowserState& state, term::Buffer& buf, const Areas& a,
                    std::vector<main::ClickTarget>& targets) {
  std::string where = "Choose a weather family";
  if (!state.path.empty()) {
    where.clear();
    const auto titles = breadcrumb_titles(index, state.path);
    for (std::size_t i = 0; i < titles.size(); ++i) {
      if (i) where += " \xE2\x80\xBA ";
      where += titles[i];
    }
  }
  const std::string filter = main::strip_control_chars(state.filter);
  const std::string header = main::strip_control_chars(where) +
                             "\nSearch: " + (filter.empty() ? std::string("type to filter") : filter) +
                             "\nF4 Details explains the selected choice at any terminal width";
  term::Paragraph(term::Text(header)).wrapped(false).with_style(term::fg(kHeader)).render(a.header, buf);

  Rect list = a.body;
  Rect preview{};
  if (a.body.width >= kPreviewWidth) {
    list.width = u16(std::size_t{a.body.width} * 52 / 100);
    preview = Rect{u16(a.body.x + list.width), a.body.y, u16(a.body.width - list.width), a.body.height};
  }
  const auto rows = research_browser_rows(index, state);
  if (rows.empty()) {
    term::Paragraph(term::Text(std::string(kNoMatchText)))
        .wrapped(false)
        .with_style(term::fg(kNoMatch))
        .render(list, buf);
  } else {
    std::vector<main::ResearchEntry> entries;
    std::vector<main::ResearchEntry> path;
    for (const ResearchRow& r : rows) entries.push_back({static_cast<std::uint8_t>(r.level), r.index});
    for (const ResearchRow& r : state.path) path.push_back({static_cast<std::uint8_t>(r.level), r.index});
    // Every row is indented by the selection mark "> ".
    const std::size_t row_width = list.width > 2 ? list.width - 2u : 1u;
    auto built = main::research_rows(
        entries, path, 0,
        [&](std::uint8_t level, std::size_t i) {
          return main::strip_control_chars(research_item_label(index, {static_cast<ResearchLevel>(level), i}));
        },
        row_width);
    std::vector<main::ListEntry> items;
    for (main::ListRow& row : built) {
      const bool family = row.target.kind == main::RowKind::ResearchFamily;
      items.push_back(
          {term::Text(std::move(row.lines)),
           ClickData::of(family ? main::click_kind::kModeRow : main::click_kind::kModeActivate, row.target.index)});
    }
    const std::size_t selected = std::min<std::uint64_t>(state.selected, rows.size() - 1);
    main::draw_clickable_list(buf, targets, list, std::move(items), selected);
  }
  if (preview.width > 0 && state.selected < rows.size()) {
    const ResearchRow row = rows[state.selected];
    const std::string text = research::json_string_field(research_catalog_index(index, row), "title") +
                             "\nF4 opens the full, scrollable description\n\n" + research_item_description(index, row);
    term::Paragraph(term::Text(main::strip_control_chars(text)))
        .wrapped(false)
        .with_block(main::panel_block(" Preview "))
        .render(preview, buf);
  }
  std::vector<ActionButton> buttons = {button("Enter Explore", Key::of(KeyCode::Enter)),
                                       button("F4 Details", Key::function(4)),
                                       button("Ctrl+N Family starter", ctrl(U'n'))};
  if (family_offers_downscale(index, current_research_family(index, state)))
    buttons.push_back(button("Ctrl+D Downscale archived parent", ctrl(U'd')));
  buttons.push_back(button("Ctrl+U Clear", ctrl(U'u')));
  buttons.push_back(button("Esc Back", Key::of(KeyCode::Esc)));
  main::draw_action_buttons(buf, targets, a.footer, buttons);
}

}  // namespace

void draw_research_browser(const ResearchIndex& index, ResearchBrowserState& state, term::Buffer& buf, term::Rect area,
                           std::vector<main::ClickTarget>& targets, bool can_apply) {
  state.can_apply = can_apply;
  area = area.intersection(buf.area());
  if (area.width == 0 || area.height == 0) return;
  for (std::uint16_t y = area.y; y < area.y + area.height; ++y) {
    for (std::uint16_t x = area.x; x < area.x + area.width; ++x) {
      if (term::Cell* cell = buf.cell_mut({x, y})) cell->reset();
    }
  }
  buf.set_style(area, term::fg_bg(kLight, kDark));
  const term::Block frame = main::panel_block(" Research workspaces \xC2\xB7 weather, questions, experiments ");
  frame.render(area, buf);
  const Areas a = split(frame.inner(area));
  if (state.details_open) {
    draw_details_view(index, state, buf, a, targets);
  } else if (!state.path.empty() && state.path.back().level == ResearchLevel::Configuration) {
    draw_configuration_view(index, state, buf, a, targets);
  } else {
    draw_list_view(index, state, buf, a, targets);
  }
}

}  // namespace tessor_tui::research_browser
