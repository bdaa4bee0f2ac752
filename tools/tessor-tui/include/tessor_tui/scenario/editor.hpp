// The initial-state editor screen: the list of warm bubbles, the form that
// adds or edits one, the review of the changes, and the drawing of each with
// its click regions. Every input returns what the controller does next.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/scenario/perturbation.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/event.hpp"
#include "tessor_tui/term/geometry.hpp"

namespace tessor_tui::scenario {

struct ScenarioOutcome {
  enum class Kind : std::uint8_t { Nothing, Cancel, Apply };
  Kind kind = Kind::Nothing;
  // The complete new configuration text of Apply.
  std::string text;
  friend bool operator==(const ScenarioOutcome&, const ScenarioOutcome&) = default;
};

// The help line of each field, shown under the form.
std::string_view bubble_field_help(std::size_t field);

// Enters the edit form of row `row` (existing) or the add form (new).
void open_bubble_form(ScenarioEditor& editor, bool existing, std::size_t row);

ScenarioOutcome handle_scenario_key(ScenarioEditor& editor, const term::Key& key);
ScenarioOutcome handle_scenario_mouse(ScenarioEditor& editor, const term::Mouse& mouse);

// A paste into the focused numeric field: one number without units or
// extra lines, else the refusal on the message line.
void parse_pasted_number(ScenarioEditor& editor, std::string_view pasted);

// Draws the screen into `area` and records its click regions; the terminal
// cursor's place when the focused numeric field is shown.
std::optional<term::Position> draw_scenario_editor(ScenarioEditor& editor, term::Buffer& buf, term::Rect area);

// One clickable key label " {label} " with its key region.
void draw_key_button(ScenarioEditor& editor, term::Buffer& buf, term::Rect area, std::string_view label, term::Key key,
                     bool primary);

// "39.5 N" of "39.5", "97.25 W" of "-97.25"; a text that is not a finite
// number is returned unchanged.
std::string hemisphere_text(std::string_view text, char positive, char negative);

// The list lines of the bubbles: "{n}  {lat}, {lon}  · +{amplitude} K · r {radius} km".
std::vector<std::string> bubble_list_rows(const std::vector<BubbleRow>& rows);

}  // namespace tessor_tui::scenario
