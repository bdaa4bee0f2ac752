// The Plots dialog: choose a preset, All or None; tick products in a
// searchable picker; edit the selector list as text; review every selected
// product before saving. Keys return Stay, Close or Save; the caller saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/main/text/click.hpp"
#include "tessor_tui/plotsettings/catalog.hpp"
#include "tessor_tui/plotsettings/presets.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::plotsettings {

enum class PlotsDialogMode : std::uint8_t { Presets, Picker, EditList, Review };
enum class PlotsDialogOutcome : std::uint8_t { Stay, Close, Save };

inline constexpr std::string_view kPresetsHint =
    "Presets request plots only. Missing history fields or times are reported by the renderer.";
inline constexpr std::string_view kPickerHint =
    "Type to search. Click a row or press Space to toggle it. Review lists every selected product.";
inline constexpr std::string_view kEditHint =
    "Edit comma-separated selectors. Use Ctrl+U to clear, then Review before saving.";
inline constexpr std::string_view kReviewHint =
    "Review the request, then Save plots. This does not start rendering or a forecast.";

struct PlotsDialog {
  // The request being edited.
  std::string label;
  std::string products;
  // The picker's search text.
  std::string search;
  // One of the four hints, or a message for the operator.
  std::string status{kPresetsHint};
  // The sidecar's text as read at opening: a save replaces only that text.
  std::optional<std::string> baseline;
  std::size_t cursor = 0;
  PlotsDialogMode mode = PlotsDialogMode::Presets;
};

// Opened for a configuration: its sidecar's settings (the defaults without
// one); a sidecar that cannot be read or parsed opens as "Custom" with an
// empty list and the error as the status.
PlotsDialog new_plots_dialog(const std::filesystem::path& config);
// Opened on given settings (a node's selection, snapshots): no baseline.
PlotsDialog plots_dialog_for_settings(const PlotSettings& settings);

PlotsDialogOutcome handle_plots_dialog_key(PlotsDialog& dialog, const term::Key& key, const ProductCatalog& catalog);
// What Enter on row `row` does (mouse clicks on rows come here too).
void activate_plots_dialog_row(PlotsDialog& dialog, std::size_t row, const ProductCatalog& catalog);
void paste_into_plots_dialog(PlotsDialog& dialog, std::string_view text);
// The status is not one of the four hints.
bool plots_dialog_has_message(const PlotsDialog& dialog);
// The rows the cursor moves over in the dialog's mode.
std::size_t plots_dialog_row_count(const PlotsDialog& dialog, const ProductCatalog& catalog);
// The line under the dialog: its message, the catalogue's failure, the
// loading note, the description of the preset under the cursor, or the status.
std::string plots_dialog_message_line(const PlotsDialog& dialog, const ProductCatalog& catalog);
// The dialog's body (header and mode content) in `body` and its buttons in
// `buttons`; each list row and button appends a click target (rows:
// click_kind::kPlotsItem with the row index; buttons: their key).
void draw_plots_dialog(term::Buffer& buf, std::vector<main::ClickTarget>& targets, const PlotsDialog& dialog,
                       const ProductCatalog& catalog, term::Rect body, term::Rect buttons);

}  // namespace tessor_tui::plotsettings
