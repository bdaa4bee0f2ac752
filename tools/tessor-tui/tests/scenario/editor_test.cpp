/*
 * Drives a scenario editor through key presses, pastes, clicks and draws, and checks the state and
 * the screen that result. TOML text is read into a ScenarioEditor, whose mode moves between the
 * list, a bubble form and a review. The handlers change that one object and return an outcome that
 * tells the caller what is left to do, such as Apply with the new text. Drawing changes the editor
 * too: it records click regions and the review's page size and width, so a test draws before it
 * clicks or pages.
 */
#include "tessor_tui/scenario/editor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessor_tui::scenario {
namespace {

using term::Key;
using term::KeyCode;
using Kind = ScenarioOutcome::Kind;

const std::string kTwo = R"([projection]
ref_lat = 35.5
ref_lon = -97

[[perturbation.bubbles]]
center_lat = 40
center_lon = -97.25
center_height_m = 1500
radius_km = 10
depth_m = 1500
amplitude_k = 2

[[perturbation.bubbles]]
center_lat = -41
center_lon = 98
center_height_m = 0
radius_km = 8
depth_m = 1000
amplitude_k = 3.5
)";

// EXPECT does not stop the test, so a failed read falls back to a default editor instead of
// dereferencing an empty result.
ScenarioEditor open_editor(const std::string& text) {
  auto e = read_perturbation_settings(text);
  EXPECT_TRUE(e.has_value());
  return e ? std::move(*e) : ScenarioEditor{};
}

ScenarioOutcome press(ScenarioEditor& e, Key k) { return handle_scenario_key(e, k); }
// One key per byte, so this suits ASCII text; a multi-byte character would arrive as several wrong
// keys.
void type(ScenarioEditor& e, std::string_view text) {
  for (const char c : text) press(e, Key::character(static_cast<char32_t>(c)));
}

struct Screen {
  term::Buffer buf;
  std::optional<term::Position> cursor;
  // Joins cells by column, but the result is indexed by byte: the border "│" is one column and
  // three bytes.
  [[nodiscard]] std::string row(std::uint16_t y) const {
    std::string s;
    for (std::uint16_t x = 0; x < buf.area().width; ++x) s += buf.cell(term::Position{x, y})->symbol;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  [[nodiscard]] std::string text() const {
    std::string s;
    for (std::uint16_t y = 0; y < buf.area().height; ++y) s += row(y) + "\n";
    return s;
  }
};

Screen draw(ScenarioEditor& e, std::uint16_t w, std::uint16_t h) {
  Screen s{term::Buffer(term::Rect{0, 0, w, h}), {}};
  s.cursor = draw_scenario_editor(e, s.buf, term::Rect{0, 0, w, h});
  return s;
}

ScenarioOutcome click(ScenarioEditor& e, std::uint16_t x, std::uint16_t y) {
  return handle_scenario_mouse(e, term::Mouse{term::MouseKind::Down, term::MouseButton::Left, x, y, 0});
}

TEST(ScenarioEditor, ListTexts) {
  EXPECT_EQ(hemisphere_text("39.5", 'N', 'S'), "39.5 N");
  EXPECT_EQ(hemisphere_text("-97.25", 'E', 'W'), "97.25 W");
  // The minus sign in the text decides the letter even where the value is zero; text that is no
  // number comes back as it was.
  EXPECT_EQ(hemisphere_text("-0", 'N', 'S'), "0 S");
  EXPECT_EQ(hemisphere_text("1e1", 'N', 'S'), "10 N");
  EXPECT_EQ(hemisphere_text("", 'N', 'S'), "");
  EXPECT_EQ(hemisphere_text("12a", 'N', 'S'), "12a");
  const ScenarioEditor e = open_editor(kTwo);
  EXPECT_EQ(bubble_list_rows(e.rows),
            (std::vector<std::string>{"1  40 N, 97.25 W  · +2 K · r 10 km", "2  41 S, 98 E  · +3.5 K · r 8 km"}));
}

TEST(ScenarioEditor, ListKeys) {
  ScenarioEditor none = open_editor("[projection]\nref_lat = 35.5\nref_lon = -97\n");
  // With no rows there is nothing to edit, move to, remove or review, so these keys must leave
  // both mode and message alone.
  for (const Key k : {Key::of(KeyCode::Enter), Key::of(KeyCode::Up), Key::of(KeyCode::Down), Key::character('x'),
                      Key::of(KeyCode::Delete), Key::character('r')}) {
    EXPECT_EQ(press(none, k).kind, Kind::Nothing);
    EXPECT_EQ(none.mode, ScenarioMode::List);
    EXPECT_FALSE(none.message);
  }
  press(none, Key::character('A'));
  EXPECT_EQ(none.mode, ScenarioMode::AddForm);
  // A new bubble starts at the projection's reference point, with the cursor behind the last
  // character: "35.5" gives 4.
  EXPECT_EQ(none.form[0], "35.5");
  EXPECT_EQ(none.form[1], "-97");
  EXPECT_EQ(none.cursor, 4u);
  // Esc goes back one level at a time: the first leaves the form, the second cancels the editor.
  EXPECT_EQ(press(none, Key::of(KeyCode::Esc)).kind, Kind::Nothing);
  EXPECT_EQ(none.mode, ScenarioMode::List);
  EXPECT_EQ(press(none, Key::of(KeyCode::Esc)).kind, Kind::Cancel);

  ScenarioEditor e = open_editor(kTwo);
  press(e, Key::of(KeyCode::Down));
  // The second Down finds no third row, so the selection stays at index 1 and does not wrap as the
  // form's focus does.
  press(e, Key::of(KeyCode::Down));
  EXPECT_EQ(e.selected, 1u);
  press(e, Key::character('x'));  // the selected last row goes; the selection follows
  EXPECT_EQ(e.rows.size(), 1u);
  EXPECT_EQ(e.selected, 0u);
  press(e, Key::of(KeyCode::Delete));
  EXPECT_TRUE(e.rows.empty());
  EXPECT_EQ(e.selected, 0u);
  EXPECT_NE(draw(e, 80, 24).text().find("No warm bubbles. Add one to explore initiation."), std::string::npos);
  press(e, Key::character('r'));
  ASSERT_EQ(e.mode, ScenarioMode::Review);
  const auto review = review_perturbation_changes(e, 200);
  EXPECT_EQ(review.front(), "REMOVE bubble 1");
  EXPECT_EQ(review.back(), "Remove [perturbation] completely; use the unmodified analyzed initial state.");
  const auto applied = press(e, Key::of(KeyCode::Enter));
  EXPECT_EQ(applied.kind, Kind::Apply);
  // The blank line in front of the first bubble goes with the tables, which leaves just the
  // projection.
  EXPECT_EQ(applied.text, "[projection]\nref_lat = 35.5\nref_lon = -97\n");
}

TEST(ScenarioEditor, FormTypingPastingAndKeeping) {
  ScenarioEditor e = open_editor(kTwo);
  press(e, Key::character('a'));
  // Ctrl+U empties the field, here the prefilled latitude, so the typing below starts from
  // nothing.
  press(e, Key::character('u', term::key_mod::kControl));
  type(e, "12a");
  EXPECT_EQ(e.form[0], "12");
  // Home and "-" turn "12" into "-12" with the cursor at 1; Right moves it to 2, and Backspace
  // takes out the "1", leaving "-2".
  press(e, Key::of(KeyCode::Home));
  type(e, "-");
  press(e, Key::of(KeyCode::Right));
  press(e, Key::of(KeyCode::Backspace));
  EXPECT_EQ(e.form[0], "-2");
  press(e, Key::of(KeyCode::Tab));
  press(e, Key::character('u', term::key_mod::kControl));
  parse_pasted_number(e, "  12.5 \n");
  EXPECT_EQ(e.form[1], "12.5");
  EXPECT_EQ(e.cursor, 4u);
  // A refused paste leaves the field as it was and sets the message, rather than keeping the part
  // that is a number.
  parse_pasted_number(e, "12.5 K");
  EXPECT_EQ(e.form[1], "12.5");
  EXPECT_EQ(e.message, "Paste one numeric value, without units or extra lines.");
  parse_pasted_number(e, "1\n2");
  EXPECT_EQ(e.form[1], "12.5");

  // Focus wraps both ways; Enter on the last numeric field moves on and
  // toggles on the switch.
  press(e, Key::of(KeyCode::BackTab));
  // From field 1 the two steps go to 0 and then round to 6, the last of the seven fields.
  press(e, Key::of(KeyCode::BackTab));
  EXPECT_EQ(e.focus, 6u);
  parse_pasted_number(e, "1");
  // On the switch a digit has no effect and a space toggles it, so "1 " makes a single change.
  type(e, "1 ");
  EXPECT_EQ(e.form[6], "true");
  press(e, Key::of(KeyCode::Left));
  EXPECT_EQ(e.form[6], "false");
  press(e, Key::of(KeyCode::Down));
  EXPECT_EQ(e.focus, 0u);

  e.form[0] = "95";
  e.form[2] = "0";
  e.form[3] = "5";
  e.form[4] = "500";
  e.form[5] = "1";
  // F2 and Ctrl+S both keep the bubble. A bound that fails leaves the form open with its texts, so
  // correcting the latitude alone is enough for the second try.
  press(e, Key::function(2));
  EXPECT_EQ(e.mode, ScenarioMode::AddForm);
  EXPECT_EQ(e.message, "Latitude must be between -90 and 90 degrees.");
  e.form[0] = "45";
  press(e, Key::character('s', term::key_mod::kControl));
  EXPECT_EQ(e.mode, ScenarioMode::List);
  EXPECT_FALSE(e.message);
  ASSERT_EQ(e.rows.size(), 3u);
  EXPECT_EQ(e.selected, 2u);
  EXPECT_EQ(e.rows[2].texts, (BubbleTexts{"45", "12.5", "0", "5", "500", "1", "false"}));
  // No origin marks a row that was not in the text that was read.
  EXPECT_FALSE(e.rows[2].origin);

  // Releases and repeats are not presses.
  Key release = Key::character('a');
  // Taken as a press, this "a" would open the add form.
  release.kind = term::KeyKind::Release;
  EXPECT_EQ(press(e, release).kind, Kind::Nothing);
  EXPECT_EQ(e.mode, ScenarioMode::List);
  // Pasting outside a form changes nothing.
  parse_pasted_number(e, "x");
  EXPECT_FALSE(e.message);
}

TEST(ScenarioEditor, ReviewScrolling) {
  ScenarioEditor e = open_editor(kTwo);
  e.rows.clear();
  press(e, Key::character('R'));
  ASSERT_EQ(e.mode, ScenarioMode::Review);
  draw(e, 40, 12);  // inner 38 x 10: page 5
  EXPECT_EQ(e.review_page, 5u);
  EXPECT_EQ(e.review_width, 38u);
  // Two removed bubbles give at least 16 lines, a heading and seven fields each, so subtracting
  // two pages of 5 cannot wrap below zero.
  const std::size_t lines = review_perturbation_changes(e, 38).size();
  press(e, Key::of(KeyCode::End));
  // End already shows the last full page, so Down must not scroll past lines - 5.
  press(e, Key::of(KeyCode::Down));
  EXPECT_EQ(e.review_scroll, lines - 5);
  press(e, Key::of(KeyCode::PageUp));
  EXPECT_EQ(e.review_scroll, lines - 10);
  press(e, Key::of(KeyCode::Home));
  press(e, Key::of(KeyCode::Up));
  EXPECT_EQ(e.review_scroll, 0u);
  EXPECT_EQ(press(e, Key::of(KeyCode::Esc)).kind, Kind::Nothing);
  EXPECT_EQ(e.mode, ScenarioMode::List);

  ScenarioEditor few = open_editor(kTwo);
  few.rows[0].texts[5] = "3";
  press(few, Key::character('r'));
  draw(few, 80, 24);
  // The single changed amplitude fits on one page, so the furthest scroll is 0; a plain unsigned
  // lines - page would wrap here.
  press(few, Key::of(KeyCode::End));
  EXPECT_EQ(few.review_scroll, 0u);
  // A row that fails blocks the review with its number.
  ScenarioEditor bad = open_editor(kTwo);
  bad.rows[1].texts[3] = "";
  press(bad, Key::character('r'));
  EXPECT_EQ(bad.mode, ScenarioMode::List);
  EXPECT_EQ(bad.message, "Bubble 2: Horizontal radius (km): enter one finite number.");
}

TEST(ScenarioEditor, DrawingAndClicks) {
  ScenarioEditor e = open_editor(kTwo);
  // Inner area 27 wide: only the enlarge message, and Esc still returns.
  const Screen small = draw(e, 29, 24);
  EXPECT_NE(small.text().find("Enlarge the terminal"), std::string::npos);
  EXPECT_TRUE(e.regions.empty());
  EXPECT_EQ(press(e, Key::of(KeyCode::Esc)).kind, Kind::Cancel);

  Screen s = draw(e, 80, 24);
  EXPECT_NE(s.row(0).find("Initial-state warm bubbles"), std::string::npos);
  // The title has 28 characters, and 50 blanks fill the 78 columns between the borders.
  EXPECT_EQ(s.row(1), "│Shape the initial atmosphere" + std::string(50, ' ') + "│");
  EXPECT_NE(s.row(5).find("› 1  40 N, 97.25 W  · +2 K · r 10 km"), std::string::npos);
  EXPECT_NE(s.row(21).find(" Enter Edit   A Add   X Remove   Esc Cancel "), std::string::npos);
  EXPECT_NE(s.row(22).find("Enter/click edits · Remove last bubble disables perturbations"), std::string::npos);
  EXPECT_EQ(s.buf.cell(term::Position{1, 21})->bg, term::Color::rgb(184, 221, 145));

  // A click on the second row opens its edit form.
  EXPECT_EQ(click(e, 10, 6).kind, Kind::Nothing);
  ASSERT_EQ(e.mode, ScenarioMode::EditForm);
  EXPECT_EQ(e.edit_index, 1u);
  s = draw(e, 80, 24);
  EXPECT_NE(s.row(1).find("Edit bubble 2"), std::string::npos);
  EXPECT_NE(s.row(2).find("› Latitude (degrees N)  -41"), std::string::npos);
  ASSERT_TRUE(s.cursor);
  // One column of border, 20 of label, 3 for "-41" and 4 for the marker and the gap put the cursor
  // at column 28, just behind the value.
  EXPECT_EQ(*s.cursor, (term::Position{1 + 20 + 3 + 4, 2}));
  EXPECT_NE(s.text().find("-90 to 90 degrees. The engine checks that the center is inside the"), std::string::npos);
  // The switch's line toggles at once; the wheel moves the focus.
  click(e, 5, 8);
  EXPECT_EQ(e.focus, 6u);
  EXPECT_EQ(e.form[6], "true");
  // The wheel wraps like the Down key, from field 6 to 0.
  handle_scenario_mouse(e, term::Mouse{term::MouseKind::ScrollDown, term::MouseButton::None, 5, 5, 0});
  EXPECT_EQ(e.focus, 0u);
  // The Esc button is a key.
  s = draw(e, 80, 24);
  EXPECT_NE(s.row(21).find(" F2 Keep bubble "), std::string::npos);
  // find counts bytes, and the border's two extra bytes shift the result: byte 26 is column 24, so
  // the click at column 25 hits the button.
  EXPECT_EQ(s.row(21).find(" Esc Back "), 2u + 24u);  // after the 3-byte border: column 24
  click(e, 25, 21);
  EXPECT_EQ(e.mode, ScenarioMode::List);

  // An inner height of 8 shows one field line, the focused one.
  open_bubble_form(e, true, 0);
  s = draw(e, 60, 10);
  EXPECT_NE(s.row(2).find("› Latitude (degrees N)  40"), std::string::npos);
  // Up from field 0 wraps to the switch, and the one visible line must follow it. The switch takes
  // no typed text, so no cursor is returned.
  press(e, Key::of(KeyCode::Up));
  s = draw(e, 60, 10);
  EXPECT_NE(s.row(2).find("› Preserve relative humidity  false"), std::string::npos);
  EXPECT_FALSE(s.cursor);
  EXPECT_EQ(s.row(3), "│True adjusts water vapor inside the bubble to keep RH.    │");
}

}  // namespace
}  // namespace tessor_tui::scenario
