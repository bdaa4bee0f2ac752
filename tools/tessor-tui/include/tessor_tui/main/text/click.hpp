// Click targets: the clickable rectangles a frame records while it is drawn,
// with what a click on each does. The list lives one frame; the mouse
// handling looks a click up from its end, so the last drawn target wins.
#pragma once

#include <cstdint>

#include "tessor_tui/term/event.hpp"
#include "tessor_tui/term/geometry.hpp"

namespace tessor_tui::main {

// Kinds of click targets used by the main screen and its dialogs.
namespace click_kind {
inline constexpr std::uint8_t kModeRow = 0;          // select a modes browser row
inline constexpr std::uint8_t kModeActivate = 1;     // activate a modes browser row
inline constexpr std::uint8_t kDetails = 2;          // command details (as Ctrl+L)
inline constexpr std::uint8_t kFitDomain = 3;        // Ctrl+F recovery
inline constexpr std::uint8_t kTileStreaming = 4;    // Ctrl+T recovery
inline constexpr std::uint8_t kDomains = 5;          // the Domains dialog (as D)
inline constexpr std::uint8_t kPlots = 6;            // the Plots dialog (as B)
inline constexpr std::uint8_t kPlotsItem = 7;        // an item of the Plots dialog
inline constexpr std::uint8_t kNodes = 8;            // the Nodes screen (as R)
inline constexpr std::uint8_t kFormRow = 9;          // focus a form row
inline constexpr std::uint8_t kDomainRow = 10;       // select a Domains row
inline constexpr std::uint8_t kEra5Provider = 11;    // the ERA5 provider dialog (as U)
inline constexpr std::uint8_t kCdsKey = 12;          // the CDS key panel
inline constexpr std::uint8_t kQuit = 13;            // the quit request
inline constexpr std::uint8_t kBannerDetails = 14;   // details over any open overlay
inline constexpr std::uint8_t kOpenWorkspace = 15;   // open the visual workspace
inline constexpr std::uint8_t kChoice = 16;          // a choice of a form field
inline constexpr std::uint8_t kGuideQuestion = 17;   // edit one guide setting (value: question index)
inline constexpr std::uint8_t kCalendarDay = 18;     // a day of the shown month (value)
inline constexpr std::uint8_t kCalendarHour = 19;    // a UTC cycle hour (value)
inline constexpr std::uint8_t kCaseRow = 20;         // a row of the case browser's focused pane (value)
inline constexpr std::uint8_t kKey = 21;             // a synthetic key press
inline constexpr std::uint8_t kView = 22;            // switch the main view (value: the view)
inline constexpr std::uint8_t kHomeTask = 23;        // select and activate a Home task
inline constexpr std::uint8_t kListEnter = 24;       // select a list row and press Enter
inline constexpr std::uint8_t kListEnter2 = 25;      // the same, for a second list of a dialog
inline constexpr std::uint8_t kListEnter3 = 26;      // the same, for a third list of a dialog
inline constexpr std::uint8_t kOverviewAction = 27;  // select and run an Overview action
inline constexpr std::uint8_t kEditorCaret = 28;     // place the editor caret
// Kinds 0 to 28 are the whole set.
inline constexpr std::uint8_t kLast = 28;
}  // namespace click_kind

// What a click does: the first four fields of a target. Drawers receive it
// with their items and copy it into the target unchanged.
struct ClickData {
  std::uint8_t kind = 0;
  // For a synthetic key press: the key's modifiers (term::key_mod bits; bit
  // 1 is Ctrl).
  std::uint8_t param = 0;
  // For a synthetic key press: the key.
  term::Key key;
  // Kind-specific: a row index, a view, a choice.
  std::uint64_t value = 0;

  static ClickData of(std::uint8_t kind, std::uint64_t value = 0) noexcept {
    ClickData d;
    d.kind = kind;
    d.value = value;
    return d;
  }
  // A click of a kind that takes a small parameter (a view, a day, an hour).
  static ClickData with_param(std::uint8_t kind, std::uint8_t param) noexcept {
    ClickData d;
    d.kind = kind;
    d.param = param;
    return d;
  }
  // A click that behaves exactly as the key.
  static ClickData press(term::Key key) noexcept {
    ClickData d;
    d.kind = click_kind::kKey;
    d.param = key.modifiers;
    d.key = key;
    return d;
  }
  friend bool operator==(const ClickData&, const ClickData&) = default;
};

struct ClickTarget {
  std::uint8_t kind = 0;
  std::uint8_t param = 0;
  term::Key key;
  std::uint64_t value = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  static ClickTarget at(const ClickData& d, term::Rect r) noexcept {
    return ClickTarget{d.kind, d.param, d.key, d.value, r.x, r.y, r.width, r.height};
  }
  [[nodiscard]] ClickData data() const noexcept { return ClickData{kind, param, key, value}; }
  [[nodiscard]] term::Rect rect() const noexcept { return term::Rect{x, y, width, height}; }
  friend bool operator==(const ClickTarget&, const ClickTarget&) = default;
};

}  // namespace tessor_tui::main
