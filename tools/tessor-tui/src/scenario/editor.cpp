/*
 * Runs a terminal editor for warm bubbles as a small state machine with a list, an add or edit
 * form and a review screen. Key presses go to the handler of the current mode, and mouse events
 * are turned into the same keys or into row and field clicks. Form edits stay in a scratch copy
 * until validation passes and they are kept as a row; the rows leave the editor as TOML when the
 * review is confirmed. Drawing also writes state: it rebuilds the click regions and stores the
 * review's width and page size, which the input handlers read later. A draw must therefore come
 * before clicks or paging can work as shown.
 */
#include "tessor_tui/scenario/editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/num.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/research/number_helpers.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::scenario {

namespace {

using term::Color;
using term::Key;
using term::KeyCode;
using term::Style;

// Indexed by field number, in the same order as the form texts: 0 latitude, 1 longitude, 2 height,
// 3 radius, 4 half-depth, 5 peak, 6 RH switch. Reordering the fields means reordering these lines
// too.
constexpr std::array<std::string_view, kBubbleFields> kHelp = {
    "-90 to 90 degrees. The engine checks that the center is inside the coarse domain.",
    "-180 to 180 degrees; west is negative. Choose the intended initiation location.",
    "Height above ground in metres, at least 0. The peak occurs at this height.",
    "Positive radius in kilometres. The engine refuses a bubble that touches no cells.",
    "Positive HALF-depth in metres, from center to the top or bottom of the ellipse.",
    "Potential-temperature increase: greater than 0 and at most 10 K. Warm bubbles only.",
    "True adjusts water vapor inside the bubble to keep RH. False leaves vapor unchanged.",
};

// The screen's styles.
Style text_style() { return term::fg(Color::rgb(231, 246, 239)); }
Style title_style() {
  Style s = term::fg(Color::rgb(136, 224, 239));
  s.add = term::modifier::kBold;
  return s;
}
Style muted_style() { return term::fg(Color::rgb(151, 186, 179)); }
Style focus_style() {
  Style s = term::fg_bg(Color::rgb(8, 25, 29), Color::rgb(136, 224, 239));
  s.add = term::modifier::kBold | term::modifier::kUnderlined;
  return s;
}
Style button_style(bool primary) {
  Style s = primary ? term::fg_bg(Color::rgb(8, 25, 29), Color::rgb(184, 221, 145))
                    : term::fg_bg(Color::rgb(136, 224, 239), Color::rgb(23, 56, 59));
  s.add = term::modifier::kBold;
  return s;
}
Style message_style() { return term::fg_bg(Color::rgb(255, 159, 145), Color::rgb(64, 34, 35)); }
Style warning_style() { return term::fg_bg(Color::rgb(248, 207, 126), Color::rgb(15, 40, 43)); }

bool is_form(const ScenarioEditor& e) { return e.mode == ScenarioMode::AddForm || e.mode == ScenarioMode::EditForm; }
bool ctrl(const Key& k) { return (k.modifiers & term::key_mod::kControl) != 0; }
// A b of 0 means there is no second character to match. Modifiers aren't looked at, so callers
// that care must test ctrl() as well.
bool is_char(const Key& k, char32_t a, char32_t b = 0) {
  return k.code == KeyCode::Char && (k.ch == a || (b != 0 && k.ch == b));
}
// A character of a typed or pasted number: an ASCII digit, a sign, a point or an exponent letter.
bool number_char(char32_t c) { return (c >= '0' && c <= '9') || research::is_numeric_punctuation(c); }

// Any text other than "true" becomes "true", so an empty or odd value turns into a valid one at
// the first toggle.
void toggle(std::string& text) { text = text == "true" ? "false" : "true"; }

// The cursor is a byte offset into the focused text. Setting both together keeps it within the new
// field; a leftover offset from a longer text would make insert throw.
void focus_field(ScenarioEditor& e, std::size_t field) {
  e.focus = field;
  e.cursor = e.form[field].size();
}

// Throws the form away without touching the rows, so keep_form has to store the form before
// calling this.
void back_to_list(ScenarioEditor& e) {
  e.mode = ScenarioMode::List;
  e.form = {};
  e.message.reset();
}

// The largest offset that still fills the page: 20 lines on a page of 8 give 12, and 5 lines give
// 0. Width and page size are those of the last draw.
std::size_t largest_review_scroll(const ScenarioEditor& e) {
  const std::size_t lines = review_perturbation_changes(e, e.review_width).size();
  return lines > e.review_page ? lines - e.review_page : 0;
}

void start_review(ScenarioEditor& e) {
  if (!has_reviewable_changes(e)) return;
  // The TOML is built here just to see whether it can be; the text is dropped and review_key
  // builds it again on Enter. On failure the list stays open with the error.
  if (auto built = build_perturbation_toml(e); !built) {
    e.message = std::move(built.error());
    return;
  }
  e.mode = ScenarioMode::Review;
  e.review_scroll = 0;
  e.message.reset();
}

void list_key(ScenarioEditor& e, const Key& k) {
  const bool has_rows = !e.rows.empty();
  if (k.code == KeyCode::Enter) {
    if (has_rows) open_bubble_form(e, true, e.selected);
  } else if (k.code == KeyCode::Up) {
    if (e.selected > 0) --e.selected;
  } else if (k.code == KeyCode::Down) {
    // Written as selected + 1 < size because size() - 1 would wrap around on an empty list.
    if (e.selected + 1 < e.rows.size()) ++e.selected;
  } else if (is_char(k, 'A', 'a')) {
    open_bubble_form(e, false, 0);
  } else if (is_char(k, 'R', 'r') || (k.code == KeyCode::F && k.f == 2)) {
    start_review(e);
  } else if (is_char(k, 'X', 'x') || k.code == KeyCode::Delete) {
    if (!has_rows) return;
    e.rows.erase(e.rows.begin() + static_cast<std::ptrdiff_t>(std::min(e.selected, e.rows.size() - 1)));
    // The selection stays at the same position, now held by the following row, or steps back at
    // the end: removing index 2 of three rows selects index 1. An empty list gives 0.
    e.selected = std::min(e.selected, e.rows.empty() ? 0 : e.rows.size() - 1);
    e.message.reset();
  }
}

void keep_form(ScenarioEditor& e) {
  // A form that fails the check stays open with its texts intact, so the user can correct it.
  if (auto checked = validate_bubble(e.form); !checked) {
    e.message = std::move(checked.error());
    return;
  }
  if (e.mode == ScenarioMode::EditForm && e.edit_index < e.rows.size()) {
    // Just the texts are replaced, so the row's other member survives an edit. A new row starts
    // with that member as nullopt.
    e.rows[e.edit_index].texts = e.form;
    e.selected = e.edit_index;
  } else {
    e.rows.push_back(BubbleRow{std::nullopt, e.form});
    e.selected = e.rows.size() - 1;
  }
  back_to_list(e);
}

void form_key(ScenarioEditor& e, const Key& k) {
  // Tested before the switch, since Ctrl+S is a Char key and would otherwise end in the control
  // branch below, which acts on U alone.
  if ((k.code == KeyCode::F && k.f == 2) || (ctrl(k) && is_char(k, 's', 'S'))) {
    keep_form(e);
    return;
  }
  std::string& text = e.form[e.focus];
  const bool rh = e.focus == kRhPreserveField;
  switch (k.code) {
    case KeyCode::Tab:
    case KeyCode::Down:
      focus_field(e, (e.focus + 1) % kBubbleFields);
      return;
    case KeyCode::BackTab:
    case KeyCode::Up:
      // Adding the field count before subtracting keeps the unsigned value from wrapping: from
      // field 0 it gives the count minus 1, the last field.
      focus_field(e, (e.focus + kBubbleFields - 1) % kBubbleFields);
      return;
    case KeyCode::Enter:
      // The step to the next field has no modulo. It stays in range because Enter toggles on the
      // RH field, which is the last one and so never reaches focus + 1.
      if (rh)
        toggle(text);
      else
        focus_field(e, e.focus + 1);
      return;
    case KeyCode::Left:
      // The RH field has no text cursor, so Left and Right both flip its value.
      if (rh)
        toggle(text);
      else if (e.cursor > 0)
        --e.cursor;
      return;
    case KeyCode::Right:
      if (rh)
        toggle(text);
      else if (e.cursor < text.size())
        ++e.cursor;
      return;
    case KeyCode::Home:
      e.cursor = 0;
      return;
    case KeyCode::End:
      e.cursor = text.size();
      return;
    case KeyCode::Backspace:
      // Erases one byte. Typed and pasted characters are ASCII, so for them a byte is a whole
      // character. The RH text is protected, since a partly erased "true" would be no valid value.
      if (!rh && e.cursor > 0) {
        text.erase(e.cursor - 1, 1);
        --e.cursor;
      }
      return;
    case KeyCode::Delete:
      if (!rh && e.cursor < text.size()) text.erase(e.cursor, 1);
      return;
    case KeyCode::Char:
      break;
    default:
      return;
  }
  // Space acts on the RH field alone; in a number field it is swallowed.
  if (k.ch == ' ') {
    if (rh) toggle(text);
  } else if (ctrl(k)) {
    // Control keys are caught before the insertion below, so Ctrl+E doesn't put an "e" into the
    // number.
    if (!rh && (k.ch == 'u' || k.ch == 'U')) {
      text.clear();
      e.cursor = 0;
    }
  } else if (!rh && number_char(k.ch)) {
    // The narrowing cast loses nothing, as number_char lets just ASCII through. Whether the whole
    // text is a number is checked later, in keep_form.
    text.insert(e.cursor, 1, static_cast<char>(k.ch));
    ++e.cursor;
  }
}

ScenarioOutcome review_key(ScenarioEditor& e, const Key& k) {
  // Computed anew for each key, because the number of wrapped lines depends on the rows and on the
  // last drawn width.
  const std::size_t largest = largest_review_scroll(e);
  switch (k.code) {
    case KeyCode::Enter: {
      auto built = build_perturbation_toml(e);
      // The TOML travels in the outcome, and the editor stays in review mode; the caller decides
      // what happens to it. If building fails, the message is set and the default outcome is
      // returned.
      if (built) return ScenarioOutcome{ScenarioOutcome::Kind::Apply, std::move(*built)};
      e.message = std::move(built.error());
      break;
    }
    case KeyCode::Up:
      if (e.review_scroll > 0) --e.review_scroll;
      break;
    case KeyCode::Down:
      e.review_scroll = std::min(e.review_scroll + 1, largest);
      break;
    case KeyCode::Home:
      e.review_scroll = 0;
      break;
    case KeyCode::End:
      e.review_scroll = largest;
      break;
    case KeyCode::PageUp:
      // Subtracts at most the current offset, so the unsigned value can't wrap: offset 3 with a
      // page of 10 goes to 0.
      e.review_scroll -= std::min(e.review_scroll, e.review_page);
      break;
    case KeyCode::PageDown:
      e.review_scroll = std::min(e.review_scroll + e.review_page, largest);
      break;
    default:
      break;
  }
  return {};
}

// Text cut at the width, on one row.
void put_row(term::Buffer& buf, term::Rect inner, std::uint16_t row, std::string_view text, const Style& style) {
  // Rows below the area are skipped silently, so callers may pass a fixed row number without
  // checking the height.
  if (row >= inner.height) return;
  buf.set_stringn(inner.x, static_cast<std::uint16_t>(inner.y + row), text, inner.width, style);
}

// Word-wrapped text over rows [first, first + rows).
void put_wrapped(term::Buffer& buf, term::Rect inner, std::uint16_t first, std::uint16_t rows, std::string_view text,
                 const Style& style) {
  if (rows == 0 || first >= inner.height) return;
  // Cuts the block at the bottom edge: height 10, first row 8 and 5 rows leave 2.
  rows = std::min<std::uint16_t>(rows, static_cast<std::uint16_t>(inner.height - first));
  term::Paragraph p{term::Text(text, style)};
  p = p.wrapped(true);
  p.render(term::Rect{inner.x, static_cast<std::uint16_t>(inner.y + first), inner.width, rows}, buf);
}

// One key button on the button row (H - 2), from `column` of the inner area.
void button_at(ScenarioEditor& e, term::Buffer& buf, term::Rect inner, std::size_t column, std::string_view label,
               Key key, bool primary) {
  // With fewer than two rows, the height minus 2 below would point above the area.
  if (column >= inner.width || inner.height < 2) return;
  const auto x = static_cast<std::uint16_t>(inner.x + column);
  const auto y = static_cast<std::uint16_t>(inner.y + inner.height - 2);
  draw_key_button(e, buf, term::Rect{x, y, static_cast<std::uint16_t>(inner.width - column), 1}, label, key, primary);
}

void draw_form(ScenarioEditor& e, term::Buffer& buf, term::Rect inner, std::optional<term::Position>& cursor) {
  const std::uint16_t h = inner.height;
  put_row(buf, inner, 0,
          e.mode == ScenarioMode::EditForm ? fmt::format("Edit bubble {}", e.edit_index + 1)
                                           : std::string("Add bubble · choose location and strength"),
          title_style());
  // Seven rows are set aside for the title, help, message, buttons and hint. The subtraction needs
  // a height of at least 8, which draw_scenario_editor ensures, so at least one field is visible.
  const std::size_t visible = std::min<std::size_t>(h - 7u, kBubbleFields);
  // Scrolls just enough to keep the focused field on the last visible line: focus 6 with 4 visible
  // lines starts at field 3 and shows 3 to 6.
  const std::size_t first = e.focus >= visible ? e.focus - (visible - 1) : 0;
  for (std::size_t i = 0; i < visible && first + i < kBubbleFields; ++i) {
    const std::size_t f = first + i;
    const auto y = static_cast<std::uint16_t>(inner.y + 1 + i);
    const bool focused = f == e.focus;
    const std::string line = fmt::format("{} {}  {}", focused ? "›" : " ", bubble_field_label(f),
                                         e.form[f].empty() ? std::string_view("<required>") : e.form[f]);
    if (focused) buf.set_style(term::Rect{inner.x, y, inner.width, 1}, focus_style());
    buf.set_stringn(inner.x, y, line, inner.width, focused ? focus_style() : text_style());
    e.regions.push_back(ScenarioClickRegion{inner.x, y, inner.width, 1, ScenarioClickRegion::Action::Field, {}, f});
    if (focused && f != kRhPreserveField) {
      // The 4 covers the marker, the space after it and the two spaces before the value. A label
      // of 8 with the cursor at 3 lands in column 15. The label's size is in bytes, which equals
      // columns for ASCII labels, and the minimum keeps the cursor inside the area.
      const std::size_t col = std::min<std::size_t>(bubble_field_label(f).size() + e.cursor + 4, inner.width - 1u);
      cursor = term::Position{static_cast<std::uint16_t>(inner.x + col), y};
    }
  }
  // Help fills the rows from below the fields down to h - 4, leaving h - 3 to the message. At
  // height 8 one field is visible, so help takes rows 2 to 4.
  const auto help_top = static_cast<std::uint16_t>(1 + visible);
  if (h >= 4 && h - 4 >= help_top)
    put_wrapped(buf, inner, help_top, static_cast<std::uint16_t>(h - 4 - help_top + 1), kHelp[e.focus], muted_style());
  button_at(e, buf, inner, 0, "F2 Keep bubble", Key::function(2), true);
  button_at(e, buf, inner, 23, "Esc Back", Key::of(KeyCode::Esc), false);
  put_row(buf, inner, h - 1, "Tab/↑↓ fields · type value · Ctrl+U clear · Space toggle RH", muted_style());
}

void draw_review(ScenarioEditor& e, term::Buffer& buf, term::Rect inner) {
  const std::uint16_t h = inner.height;
  put_row(buf, inner, 0, "Review changes · Apply updates the open draft", title_style());
  // Width and page size must be stored before the clamp below, because largest_review_scroll reads
  // both. The page of h - 5 lines fills rows 2 to h - 4.
  e.review_width = inner.width;
  e.review_page = h - 5u;
  const auto lines = review_perturbation_changes(e, e.review_width);
  // A wider or taller terminal can shrink the scroll range, so the stored offset is pulled back
  // before it is used.
  e.review_scroll = std::min(e.review_scroll, largest_review_scroll(e));
  for (std::size_t i = 0; i < e.review_page && e.review_scroll + i < lines.size(); ++i)
    put_row(buf, inner, static_cast<std::uint16_t>(2 + i), lines[e.review_scroll + i], text_style());
  button_at(e, buf, inner, 0, "Enter Apply to draft", Key::of(KeyCode::Enter), true);
  button_at(e, buf, inner, 24, "Esc Back", Key::of(KeyCode::Esc), false);
  put_row(buf, inner, h - 1, "↑↓ / PgUp PgDn review · Save and Check from the workspace", muted_style());
}

void draw_list(ScenarioEditor& e, term::Buffer& buf, term::Rect inner) {
  const std::uint16_t h = inner.height;
  put_row(buf, inner, 0, "Shape the initial atmosphere", title_style());
  put_row(buf, inner, 1, "Cosine-squared warm bubbles: 0 < peak <= 10 K.", Style{});
  put_row(buf, inner, 2, "Applied once to initial state; engine checks grid placement.", Style{});
  // The list takes rows 4 to h - 6, above two note rows, the message, the buttons and the hint. A
  // height of 12 leaves 3 rows; at 9 or less none are drawn, though the selection can still move.
  const std::size_t list_height = h >= 9 ? h - 9u : 0;
  if (e.rows.empty()) {
    put_wrapped(buf, inner, 4, 1, "No warm bubbles. Add one to explore initiation.", text_style());
    put_wrapped(buf, inner, 5, 1, "Coordinates start from the config reference when available.", text_style());
  } else {
    const auto lines = bubble_list_rows(e.rows);
    // Puts the selected row at the bottom once it passes the page: selection 5 on 3 rows starts at
    // 3. The test for a zero height avoids an offset computed from no visible rows.
    const std::size_t offset = e.selected >= list_height && list_height > 0 ? e.selected - list_height + 1 : 0;
    for (std::size_t i = 0; i < list_height && offset + i < lines.size(); ++i) {
      const std::size_t row = offset + i;
      const auto y = static_cast<std::uint16_t>(inner.y + 4 + i);
      const bool selected = row == e.selected;
      const Style style = selected ? focus_style() : text_style();
      if (selected) buf.set_style(term::Rect{inner.x, y, inner.width, 1}, style);
      buf.set_stringn(inner.x, y, (selected ? "› " : "  ") + lines[row], inner.width, style);
      e.regions.push_back(ScenarioClickRegion{inner.x, y, inner.width, 1, ScenarioClickRegion::Action::Row, {}, row});
    }
  }
  if (h >= 9) {
    put_row(buf, inner, h - 5, "Unsupported runtime routes refuse this block.", muted_style());
    put_row(buf, inner, h - 4, "Start-time nests receive it; delayed nests get no fresh bubble.", muted_style());
  }
  struct Button {
    std::string_view label;
    Key key;
    bool primary;
  };
  const bool rows = !e.rows.empty();
  const bool review = has_reviewable_changes(e);
  const Button enter{"Enter Edit", Key::of(KeyCode::Enter), true};
  const Button add{"A Add", Key::character('a'), !rows && !review};
  const Button remove{"X Remove", Key::character('x'), false};
  const Button rev{"R Review", Key::character('r'), true};
  const Button cancel{"Esc Cancel", Key::of(KeyCode::Esc), false};
  // The buttons depend on whether there are rows and whether something has changed. With no rows
  // but a change to review, Edit and Remove go while Review stays, so an emptied list can still be
  // applied.
  std::vector<Button> buttons;
  if (rows && !review) buttons = {enter, add, remove, cancel};
  if (rows && review) buttons = {add, remove, rev, cancel};
  if (!rows && review) buttons = {add, rev, cancel};
  if (!rows && !review) buttons = {add, cancel};
  std::size_t x = 0;
  for (const auto& b : buttons) {
    button_at(e, buf, inner, x, b.label, b.key, b.primary);
    // Two columns for the padding that draw_key_button adds, and one as a gap: "A Add" is 5 wide,
    // so the next button starts 8 columns further on.
    x += term::unicode::text_width(b.label) + 3;
  }
  put_row(buf, inner, h - 1,
          !rows && !review ? "A adds a bubble · Changes return to your draft after review"
                           : "Enter/click edits · Remove last bubble disables perturbations",
          muted_style());
}

}  // namespace

std::string_view bubble_field_help(std::size_t field) { return field < kBubbleFields ? kHelp[field] : ""; }

// An existing row is copied into the form, so the row itself is unchanged until the form is kept.
// An index past the end opens an add form from the template instead.
void open_bubble_form(ScenarioEditor& editor, bool existing, std::size_t row) {
  if (existing && row < editor.rows.size()) {
    editor.form = editor.rows[row].texts;
    editor.mode = ScenarioMode::EditForm;
    editor.edit_index = row;
  } else {
    editor.form = editor.new_template;
    editor.mode = ScenarioMode::AddForm;
  }
  // Has to follow the copy, since the cursor is set from the length of the new text.
  focus_field(editor, 0);
  editor.message.reset();
}

ScenarioOutcome handle_scenario_key(ScenarioEditor& editor, const term::Key& key) {
  // Release and repeat events are dropped, so a key that also reports its release acts once.
  if (key.kind != term::KeyKind::Press) return {};
  if (key.code == KeyCode::Esc) {
    // Esc leaves the editor from the list alone. From a form or the review it returns to the list,
    // losing unsaved form texts but keeping the rows.
    if (editor.mode == ScenarioMode::List) return ScenarioOutcome{ScenarioOutcome::Kind::Cancel, {}};
    back_to_list(editor);
    return {};
  }
  switch (editor.mode) {
    case ScenarioMode::List:
      list_key(editor, key);
      return {};
    case ScenarioMode::AddForm:
    case ScenarioMode::EditForm:
      form_key(editor, key);
      return {};
    case ScenarioMode::Review:
      return review_key(editor, key);
  }
  return {};
}

ScenarioOutcome handle_scenario_mouse(ScenarioEditor& editor, const term::Mouse& mouse) {
  // The wheel is replayed as Down and Up, so it moves the selection, the form focus or the review
  // offset depending on the mode.
  if (mouse.kind == term::MouseKind::ScrollDown) return handle_scenario_key(editor, Key::of(KeyCode::Down));
  if (mouse.kind == term::MouseKind::ScrollUp) return handle_scenario_key(editor, Key::of(KeyCode::Up));
  if (mouse.kind != term::MouseKind::Down || mouse.button != term::MouseButton::Left) return {};
  for (const auto& r : editor.regions) {
    // The lower bound is tested before the subtraction, so a click left of or above a region can't
    // pass as a wrapped value. A region at 10 with width 5 covers columns 10 to 14.
    const bool inside =
        mouse.column >= r.x && mouse.column - r.x < r.width && mouse.row >= r.y && mouse.row - r.y < r.height;
    if (!inside) continue;
    switch (r.action) {
      case ScenarioClickRegion::Action::Key:
        // A button click runs the same path as its key, so the two can't drift apart.
        return handle_scenario_key(editor, r.key);
      case ScenarioClickRegion::Action::Row:
        // Regions describe the last drawn screen, and rows may have been removed since then, so
        // the index is checked again.
        if (r.index < editor.rows.size()) {
          editor.selected = r.index;
          open_bubble_form(editor, true, r.index);
        }
        return {};
      case ScenarioClickRegion::Action::Field:
        if (is_form(editor) && r.index < kBubbleFields) {
          focus_field(editor, r.index);
          // One click on the RH line both focuses and flips it; number fields just take the focus,
          // with the cursor at the end.
          if (r.index == kRhPreserveField) toggle(editor.form[kRhPreserveField]);
        }
        return {};
    }
  }
  return {};
}

void parse_pasted_number(ScenarioEditor& editor, std::string_view pasted) {
  if (!is_form(editor) || editor.focus == kRhPreserveField) return;
  std::size_t b = 0;
  std::size_t e = pasted.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (b < e && blank(pasted[b])) ++b;
  while (e > b && blank(pasted[e - 1])) --e;
  // Blanks around the text are dropped, so a copied line with its newline is accepted, while a
  // newline between two numbers fails the check below.
  const std::string_view text = pasted.substr(b, e - b);
  if (text.empty()) return;
  // Looks at characters, not at the value: digits and signs in an impossible order still go in and
  // are judged by validate_bubble when the form is kept. One bad character rejects the whole
  // paste.
  if (!std::ranges::all_of(text, [](char c) { return number_char(static_cast<unsigned char>(c)); })) {
    editor.message = "Paste one numeric value, without units or extra lines.";
    return;
  }
  std::string& field = editor.form[editor.focus];
  editor.cursor = std::min(editor.cursor, field.size());
  // Inserts at the cursor without replacing the text: "12" with the cursor at 1 and a pasted "3"
  // becomes "132", and the cursor moves to 2.
  field.insert(editor.cursor, text);
  editor.cursor += text.size();
}

void draw_key_button(ScenarioEditor& editor, term::Buffer& buf, term::Rect area, std::string_view label, term::Key key,
                     bool primary) {
  if (area.width == 0) return;
  const std::string text = fmt::format(" {} ", label);
  const auto width = static_cast<std::uint16_t>(std::min<std::size_t>(term::unicode::text_width(text), area.width));
  const term::Rect r{area.x, area.y, width, 1};
  buf.set_style(r, button_style(primary));
  buf.set_stringn(area.x, area.y, text, width, button_style(primary));
  // The click region is as wide as the part that was drawn, so a button cut off at the edge takes
  // no clicks beyond it.
  editor.regions.push_back(ScenarioClickRegion{r.x, r.y, r.width, 1, ScenarioClickRegion::Action::Key, key, 0});
}

std::optional<term::Position> draw_scenario_editor(ScenarioEditor& editor, term::Buffer& buf, term::Rect area) {
  // Cleared before anything is drawn, because the drawing functions append; old regions would
  // otherwise answer first, as the first match wins.
  editor.regions.clear();
  term::Clear{}.render(area, buf);
  const term::Block block = main::panel_block("Initial-state warm bubbles");
  block.render(area, buf);
  const term::Rect inner = block.inner(area);
  // The minimum height of 8 also guards the unsigned h - 7 and h - 5 in the form and review. Below
  // it no regions are added, so clicks do nothing, but keys still work.
  if (inner.width < 28 || inner.height < 8) {
    put_wrapped(buf, inner, 0, inner.height, "Enlarge the terminal to edit initial conditions. Esc returns.",
                warning_style());
    return std::nullopt;
  }
  const std::uint16_t h = inner.height;
  // Row h - 3 is shared by all modes, directly above the buttons.
  if (editor.message) put_row(buf, inner, h - 3, *editor.message, message_style());
  std::optional<term::Position> cursor;
  if (is_form(editor))
    draw_form(editor, buf, inner, cursor);
  else if (editor.mode == ScenarioMode::Review)
    draw_review(editor, buf, inner);
  else
    draw_list(editor, buf, inner);
  return cursor;
}

std::string hemisphere_text(std::string_view text, char positive, char negative) {
  const auto v = parse_bubble_number(text);
  // Text that doesn't parse is shown as it stands, so a row with a bad value remains recognisable
  // in the list.
  if (!v) return std::string(text);
  // The sign becomes a letter: "-97.5" with E and W is shown as 97.5 W. signbit also sees the sign
  // of a negative zero, which gets the negative letter.
  return fmt::format("{} {}", base::num::display_float(std::fabs(*v)), std::signbit(*v) ? negative : positive);
}

// Returns one line per row at the same index, which draw_list relies on to link a line to its row.
// Latitude, longitude, peak and radius are shown; height, half-depth and the RH switch appear in
// the form alone.
std::vector<std::string> bubble_list_rows(const std::vector<BubbleRow>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BubbleTexts& t = rows[i].texts;
    out.push_back(fmt::format("{}  {}, {}  · +{} K · r {} km", i + 1, hemisphere_text(t[0], 'N', 'S'),
                              hemisphere_text(t[1], 'E', 'W'), t[5], t[3]));
  }
  return out;
}

}  // namespace tessor_tui::scenario
