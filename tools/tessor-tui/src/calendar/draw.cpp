// Drawing of the source date calendar.
#include "tessor_tui/calendar/draw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/num.hpp"
#include "json/writer.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::calendar {

namespace {

using main::ClickData;
using main::ClickTarget;
using term::Color;
using term::Key;
using term::KeyCode;
using term::Rect;
using term::Style;

// Paints the date picker into a terminal buffer and records where clicks act. The area is cut into
// stacked bands for the header, month grid, cycle hours, input line, key hints and source notes,
// and a helper draws each of the larger ones. The calendar state is read and never changed:
// drawing appends click targets that stand for key presses or for a chosen day or hour, which the
// caller has to handle. The cursor position from the input line travels back as the result.
constexpr Color kText = Color::rgb(231, 246, 239);
constexpr Color kMuted = Color::rgb(151, 186, 179);
constexpr Color kAccent = Color::rgb(111, 220, 189);
constexpr Color kSelected = Color::rgb(8, 25, 29);
constexpr Color kInputGround = Color::rgb(23, 56, 59);

// Saturates at 65535 instead of wrapping, so an oversized coordinate stays beyond the band edge
// and is clipped rather than reappearing at the left or top.
std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 0xFFFF)); }

// The reply member as a string, when the reply is an object holding one.
const std::string* reply_string(const SourceCalendar& cal, std::string_view key) {
  if (!cal.reply) return nullptr;
  const json::Value* m = cal.reply->find(key);
  return m != nullptr ? m->as_string() : nullptr;
}

// Clips to the band's right and bottom edges. The early return also keeps the subtraction below
// from going negative, and it makes drawing into a band of height zero do nothing.
void text_at(term::Buffer& buf, Rect band, std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t width,
             const Style& style) {
  if (y >= band.bottom() || x >= band.right()) return;
  const std::size_t room = std::min<std::size_t>(width, band.right() - x);
  buf.set_stringn(x, y, text, room, style);
}

// Uses the same clipping as the text, so a label that was cut off or dropped leaves no clickable
// cells outside its band. A target is one row high.
void add_target(std::vector<ClickTarget>& targets, const ClickData& d, Rect band, std::uint16_t x, std::uint16_t y,
                std::size_t width) {
  if (y >= band.bottom() || x >= band.right() || width == 0) return;
  const auto w = u16(std::min<std::size_t>(width, band.right() - x));
  targets.push_back(ClickTarget::at(d, Rect{x, y, w, 1}));
}

void draw_header(const SourceCalendar& cal, term::Buffer& buf, Rect band, bool tall) {
  const Style style = term::fg(kText);
  if (tall) {
    const std::string* name = reply_string(cal, "display_name");
    // "?" stands for no reply yet, while "null" below means that a reply came without this member.
    std::string hours = "?";
    if (cal.reply) {
      const json::Value* h = cal.reply->find("hours");
      hours = h != nullptr ? json::to_text(*h) : "null";
    }
    const std::string line1 =
        fmt::format("{} · UTC · {} h period", main::strip_control_chars(name ? *name : "Source dates"),
                    main::strip_control_chars(hours));
    const std::string* earliest = reply_string(cal, "earliest");
    const std::string* latest = reply_string(cal, "latest_candidate");
    const std::string line2 = fmt::format("Expected range: {} → {}",
                                          main::strip_control_chars(earliest ? *earliest : "earliest date unknown"),
                                          main::strip_control_chars(latest ? *latest : "checking schedule"));
    text_at(buf, band, band.x, band.y, line1, band.width, style);
    text_at(buf, band, band.x, u16(band.y + 1u), line2, band.width, style);
    return;
  }
  // The one-line header prefers the short source id and falls back to the display name, then to a
  // fixed title.
  const std::string* title = reply_string(cal, "source_id");
  if (title == nullptr) title = reply_string(cal, "display_name");
  auto date_part = [&](std::string_view key) -> std::string {
    const std::string* s = reply_string(cal, key);
    // Keeps the ten bytes of YYYY-MM-DD and drops the time. The size test turns shorter text into
    // "unknown" instead of showing a fragment.
    return s != nullptr && s->size() >= 10 ? main::strip_control_chars(s->substr(0, 10)) : "unknown";
  };
  const std::string line =
      fmt::format("{} · UTC · expected {} to {}", main::strip_control_chars(title ? *title : "Source dates"),
                  date_part("earliest"), date_part("latest_candidate"));
  text_at(buf, band, band.x, band.y, line, band.width, style);
}

// A day counts as available when at least one cycle hour passes the check, which signals a problem
// by returning a value. Without a non-empty reply object or any hours, the answer is no.
bool day_available(const SourceCalendar& cal, const std::vector<std::uint8_t>& hours, const Date& d) {
  if (!cal.reply || cal.reply->as_object() == nullptr || cal.reply->as_object()->empty() || hours.empty()) return false;
  return std::any_of(hours.begin(), hours.end(),
                     [&](std::uint8_t h) { return !check_period_availability(cal, d, h).has_value(); });
}

void draw_month(const SourceCalendar& cal, term::Buffer& buf, std::vector<ClickTarget>& targets, Rect band,
                const std::vector<std::uint8_t>& hours) {
  // The calendar is at most 56 columns wide and centred: in a band of 80 it starts 12 columns in.
  // Positions below are offsets from that start.
  const std::size_t g = std::min<std::size_t>(band.width, 56);
  const auto x0 = u16(band.x + (band.width - g) / 2);
  const Style accent = term::fg(kAccent);
  // Navigation row.
  const std::uint16_t y0 = band.y;
  const std::string title = fmt::format("{} [{}]", month_name(cal.month), cal.year);
  // The 22 columns taken off are 11 on each side for the arrows and year buttons. At full width
  // the title gets columns 11 to 44, between "‹" at 8 and "›" at 46.
  const std::size_t title_width = g > 22 ? g - 22 : 0;
  if (title_width > 0) {
    const std::size_t tw = term::unicode::text_width(title);
    // Centres by display width: "March [2024]" is 12 cells wide, so 34 columns give a pad of 11.
    // The pad is taken off the drawing width again, so the title cannot run into the right arrow.
    const std::size_t pad = tw < title_width ? (title_width - tw) / 2 : 0;
    text_at(buf, band, u16(x0 + 11 + pad), y0, title, title_width - pad, accent.add_modifier(term::modifier::kBold));
  }
  // The whole title field is clickable, padding included, and acts as F2. A zero width adds no
  // target.
  add_target(targets, ClickData::press(Key::function(2)), band, u16(x0 + 11), y0, title_width);
  struct Nav {
    std::string_view text;
    std::uint16_t x;
    std::size_t width;
    Key key;
  };
  // Clicks on these send the same keys as the keyboard, so both take one path. The width tests
  // guard the unsigned subtractions, which would wrap on a narrow band; the button then falls back
  // to the left edge.
  const Nav navs[] = {
      {"‹", u16(x0 + 8), 3, Key::of(KeyCode::PageUp)},
      {"›", g < 10 ? x0 : u16(x0 + g - 10), 3, Key::of(KeyCode::PageDown)},
      {"« Year", x0, 7, Key::of(KeyCode::PageUp, term::key_mod::kControl)},
      {"Year »", g < 7 ? x0 : u16(x0 + g - 7), 7, Key::of(KeyCode::PageDown, term::key_mod::kControl)},
  };
  for (const Nav& n : navs) {
    text_at(buf, band, n.x, y0, n.text, n.width, accent);
    add_target(targets, ClickData::press(n.key), band, n.x, y0, n.width);
  }
  // Weekday labels and the days.
  const std::size_t k = std::max<std::size_t>(1, g / 7);
  static constexpr std::array<std::string_view, 7> kLabels = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
  for (std::size_t i = 0; i < 7; ++i)
    text_at(buf, band, u16(x0 + i * k), u16(band.y + 1u), kLabels[i], k, term::fg(kMuted));
  const MonthGrid grid = month_grid(cal.year, cal.month);
  // One column less than the pitch leaves a gap between neighbouring days, both in the highlight
  // and in the click targets.
  const std::size_t cell = std::max<std::size_t>(1, k - 1);
  // The first two rows hold the navigation and the weekday labels, so the usual band of 8 has room
  // for the six weeks a month can span.
  for (std::size_t week = 0; week < grid.rows && 2 + week < band.height; ++week) {
    for (std::size_t col = 0; col < 7; ++col) {
      const unsigned d = grid.weeks[week][col];
      // Zero marks a grid cell before the first or after the last day of the month.
      if (d == 0) continue;
      const auto x = u16(x0 + col * k);
      const auto y = u16(band.y + 2 + week);
      // The selected day is drawn highlighted without an availability check, so its look does not
      // tell whether data is expected.
      if (d == cal.day) {
        text_at(buf, band, x, y, fmt::format("[{:>2}]", d), cell,
                term::fg_bg(kSelected, kAccent).add_modifier(term::modifier::kBold));
      } else {
        const bool available = day_available(cal, hours, Date{cal.year, cal.month, static_cast<std::uint8_t>(d)});
        text_at(buf, band, x, y, fmt::format(" {:>2}", d), cell, term::fg(available ? kText : kMuted));
      }
      // Muted days get a target too: the colour informs and does not block the choice.
      add_target(targets, ClickData::of(calendar_click::kDay, d), band, x, y, cell);
    }
  }
}

// Lays the hours out in cells of five columns, the width of "[06Z]". per_row must be at least 1,
// since it divides the index. Hours beyond the band's rows are neither drawn nor clickable.
void draw_hours(const SourceCalendar& cal, term::Buffer& buf, std::vector<ClickTarget>& targets, Rect band,
                const std::vector<std::uint8_t>& hours, std::size_t per_row) {
  for (std::size_t i = 0; i < hours.size(); ++i) {
    const std::size_t row = i / per_row;
    if (row >= band.height) break;
    const auto x = u16(band.x + (i % per_row) * 5);
    const auto y = u16(band.y + row);
    const std::uint8_t h = hours[i];
    if (h == cal.hour) {
      text_at(buf, band, x, y, fmt::format("[{:02}Z]", h), 5, term::fg_bg(kSelected, kAccent));
    } else {
      text_at(buf, band, x, y, fmt::format(" {:02}Z ", h), 5, term::fg(kText));
    }
    add_target(targets, ClickData::of(calendar_click::kHour, h), band, x, y, 5);
  }
}

std::optional<term::Position> draw_input(const SourceCalendar& cal, term::Buffer& buf,
                                         std::vector<ClickTarget>& targets, Rect band) {
  if (band.empty()) return std::nullopt;
  const Style style = term::fg_bg(kText, kInputGround);
  buf.set_style(band, style);
  // Year entry takes precedence: while its text exists, it replaces the date text on this line,
  // even when it is still empty.
  const std::string_view prompt = cal.year_text ? "Year > " : "> ";
  const std::string& value = cal.year_text ? *cal.year_text : cal.date_text;
  // Leaves one column after the text for the cursor. With a width of 30 and the 7-byte year
  // prompt, 22 columns remain. The prompts are ASCII, so their byte size equals their width.
  const std::size_t room = band.width > prompt.size() + 1 ? band.width - prompt.size() - 1 : 0;
  const std::string shown = main::one_line_preview(main::strip_control_chars(value), room);
  text_at(buf, band, band.x, band.y, std::string(prompt) + shown, band.width, style);
  add_target(targets, ClickData::press(Key::character('e')), band, band.x, band.y, band.width);
  // A position is returned only while something is being typed and the prompt leaves space;
  // otherwise the caller gets none. The offset uses the display width of the shown text, so wide
  // characters keep the cursor in step.
  if ((cal.typing || cal.year_text) && band.width > prompt.size() + 1)
    return term::Position{u16(band.x + prompt.size() + term::unicode::text_width(shown)), band.y};
  return std::nullopt;
}

// Builds the notes in a fixed order: transports, account requirements, then free notes. Members
// that are absent or not arrays are skipped, and no reply gives an empty text.
std::string information_text(const SourceCalendar& cal) {
  if (!cal.reply) return {};
  std::vector<std::string> lines;
  if (const json::Value* t = cal.reply->find("transports"); t != nullptr && t->as_array() != nullptr) {
    for (const json::Value& e : *t->as_array()) {
      const json::Value* name = e.find("transport");
      const json::Value* start = e.find("record_start");
      const json::Value* retention = e.find("retention_hours");
      std::string what = "historical range is not declared";
      // A declared archive start wins over a retention period; with neither, the default wording
      // above stays.
      if (start != nullptr && start->as_string() != nullptr) {
        what = fmt::format("current archive layout from {} UTC", *start->as_string());
      } else if (retention != nullptr && retention->is_number()) {
        // Floating-point retention goes through the display formatter, while other numbers keep
        // their JSON text.
        what = fmt::format("rolling retention about {} hours", retention->kind() == json::Value::Kind::F64
                                                                   ? base::num::display_float(*retention->as_f64())
                                                                   : json::to_text(*retention));
      }
      lines.push_back(
          fmt::format("{}: {}", name != nullptr && name->as_string() ? *name->as_string() : "transport", what));
    }
  }
  if (const json::Value* r = cal.reply->find("requirements");
      r != nullptr && r->as_array() != nullptr && !r->as_array()->empty()) {
    std::string joined;
    for (const json::Value& e : *r->as_array()) {
      if (e.as_string() == nullptr) continue;
      if (!joined.empty()) joined += ", ";
      joined += *e.as_string();
    }
    lines.push_back("Account setup: " + joined);
  }
  if (const json::Value* n = cal.reply->find("notes"); n != nullptr && n->as_array() != nullptr) {
    for (const json::Value& e : *n->as_array())
      if (e.as_string() != nullptr) lines.push_back(*e.as_string());
  }
  std::string text;
  for (const std::string& l : lines) {
    if (!text.empty()) text += '\n';
    // Control characters are stripped line by line, before joining, so the line breaks added here
    // do not pass through the filter.
    text += main::strip_control_chars(l);
  }
  return text;
}

}  // namespace

std::optional<term::Position> draw_source_calendar(const SourceCalendar& cal, term::Buffer& buf,
                                                   std::vector<ClickTarget>& targets, Rect area, Rect button_area) {
  // 14 rows is exactly what the tall layout needs at most: 2 + 8 + 2 + 1 + 1. Below that, the
  // header shrinks to one line and the hint row goes.
  const bool tall = area.height >= 14;
  const std::vector<std::uint8_t> hours = reply_cycle_hours(cal);
  const std::size_t per_row = std::max<std::size_t>(1, area.width / 5);
  // Rounds up to full rows, then keeps between 1 and 2. At width 40, 8 hours fit a row, so 24
  // hours would need 3 rows and get 2, which shows the first 16. No hours still reserve one row.
  const std::size_t hour_rows = std::clamp<std::size_t>((hours.size() + per_row - 1) / per_row, 1, 2);
  const std::array<std::size_t, 5> heights = {tall ? 2u : 1u, 8, hour_rows, 1, tall ? 1u : 0u};
  std::array<Rect, 6> bands{};
  std::uint16_t y = area.y;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    // Each band takes what is left at most, so a short area cuts the lower bands first, down to
    // height zero, and y never passes the bottom.
    const auto h = u16(std::min<std::size_t>(heights[i], area.bottom() - y));
    bands[i] = Rect{area.x, y, area.width, h};
    y = u16(y + h);
  }
  // The notes get the remaining rows: 7 in a tall area of 20 with one row of hours.
  bands[5] = Rect{area.x, y, area.width, u16(area.bottom() - y)};

  draw_header(cal, buf, bands[0], tall);
  draw_month(cal, buf, targets, bands[1], hours);
  draw_hours(cal, buf, targets, bands[2], hours, per_row);
  const std::optional<term::Position> cursor = draw_input(cal, buf, targets, bands[3]);
  if (tall)
    text_at(buf, bands[4], bands[4].x, bands[4].y,
            "Click [year] or Y: jump to year · Arrows day · Tab hour · PgUp/Dn month · E date", bands[4].width,
            term::fg(kMuted));
  if (!bands[5].empty()) {
    const std::string info = information_text(cal);
    if (!info.empty()) term::Paragraph(term::Text(info, term::fg(kMuted))).wrapped(false).render(bands[5], buf);
  }

  // True only when the reply says explicitly that probeable is false. A missing reply, a missing
  // member or a non-boolean keeps the "complete" label; the F4 key behind the button is the same
  // either way.
  const bool expected = cal.reply && [&] {
    const json::Value* p = cal.reply->find("probeable");
    return p != nullptr && p->as_bool() != nullptr && !*p->as_bool();
  }();
  main::draw_action_buttons(buf, targets, button_area,
                            {main::ActionButton{"Back (Esc)", ClickData::press(Key::of(KeyCode::Esc))},
                             main::ActionButton{expected ? "Latest expected (F4)" : "Latest complete (F4)",
                                                ClickData::press(Key::function(4))},
                             main::ActionButton{"Use date (Enter)", ClickData::press(Key::of(KeyCode::Enter))}});
  return cursor;
}

}  // namespace tessor_tui::calendar
