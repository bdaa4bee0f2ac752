// Warm-bubble perturbations of the initial state: the [perturbation] table of
// a forecast configuration read into editable rows, each row checked, the
// changes listed for review, and the rows written back so that every text the
// operator did not change keeps its exact bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/term/event.hpp"
#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::scenario {

// The keys of a bubble, in the order used everywhere.
enum class BubbleField : std::uint8_t { CenterLat, CenterLon, CenterHeight, Radius, Depth, Amplitude, RhPreserve };
inline constexpr std::size_t kBubbleFields = 7;
// The one boolean field.
inline constexpr std::size_t kRhPreserveField = 6;

// "center_lat", "center_lon", "center_height_m", "radius_km", "depth_m", "amplitude_k", "rh_preserve".
std::string_view bubble_field_key(std::size_t field);
// "Latitude (degrees N)" ... "Preserve relative humidity".
std::string_view bubble_field_label(std::size_t field);

using BubbleTexts = std::array<std::string, kBubbleFields>;

struct BubbleRow {
  // The position in the bubble list as read; none for a bubble added here.
  std::optional<std::size_t> origin;
  BubbleTexts texts;
  friend bool operator==(const BubbleRow&, const BubbleRow&) = default;
};

struct WarmBubble {
  double center_lat = 0;
  double center_lon = 0;
  double center_height_m = 0;
  double radius_km = 0;
  double depth_m = 0;
  double amplitude_k = 0;
  bool rh_preserve = false;
};

enum class ScenarioMode : std::uint8_t { List, AddForm, EditForm, Review };

// A clickable rectangle of the last frame and what a click there does.
struct ScenarioClickRegion {
  enum class Action : std::uint8_t { Key, Row, Field };
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  Action action = Action::Key;
  // The key pressed by a click on a key region.
  term::Key key;
  // The row or field of a row or field region.
  std::size_t index = 0;
};

// The initial-state editor: the configuration it was opened from, the rows as
// read and as edited, and the screen's state.
struct ScenarioEditor {
  toml::Document document;
  std::string source_text;
  std::vector<BubbleRow> read_rows;
  std::vector<BubbleRow> rows;
  BubbleTexts new_template;

  ScenarioMode mode = ScenarioMode::List;
  // The row of EditForm.
  std::size_t edit_index = 0;
  // The form's texts (form modes only).
  BubbleTexts form;
  std::size_t focus = 0;
  // Byte offset into the focused text (the texts are ASCII).
  std::size_t cursor = 0;
  std::size_t selected = 0;
  std::size_t review_scroll = 0;
  std::size_t review_page = 1;
  std::size_t review_width = 60;
  std::optional<std::string> message;
  std::vector<ScenarioClickRegion> regions;
};

// Reads the configuration (kept as the text the editor was opened from) into
// an editor in list mode, or gives the operator's message.
std::expected<ScenarioEditor, std::string> read_perturbation_settings(std::string text);

// The seven texts of one bubble table (or inline table) numbered `number`
// from 1, or the operator's message.
std::expected<BubbleTexts, std::string> read_bubble_table(const toml::Table& table, std::size_t number);

// The bubble of seven texts, or the message of the first failing check.
std::expected<WarmBubble, std::string> validate_bubble(const BubbleTexts& texts);

bool bubbles_changed(const ScenarioEditor& editor);
bool has_reviewable_changes(const ScenarioEditor& editor);

// The review of the changes, cut into display lines of at most `width` columns.
std::vector<std::string> review_perturbation_changes(const ScenarioEditor& editor, std::size_t width);

// The complete new configuration text, or the operator's message. The editor
// and its document are left as they are.
std::expected<std::string, std::string> build_perturbation_toml(const ScenarioEditor& editor);

// Writes one validated row into a bubble table; fields whose text equals the
// read row's are left untouched, absence included.
void write_bubble_fields(toml::Table& table, const BubbleRow& row, const WarmBubble& bubble, const BubbleRow* read_row);

// A decimal number text of the form (surrounding white space allowed, an
// optional sign, an optional exponent): the finite value, or none.
std::optional<double> parse_bubble_number(std::string_view text);

}  // namespace tessor_tui::scenario
