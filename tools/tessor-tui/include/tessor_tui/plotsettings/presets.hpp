// Plot requests: the built-in plot presets, the plot selection value and its
// rules ("all", "none" or comma-separated product selectors).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/plotsettings/entries.hpp"

namespace tessor_tui::plotsettings {

// A plot request. `products` is "all" (every product the renderer can draw),
// "none" (no plots) or a comma-separated list of product selectors: slugs
// such as "srh_0_1km" or "var:" and a stored model variable ("var:SNOWH").
// "all" and "none" match exactly and case-sensitively.
struct PlotSettings {
  std::string label;
  std::string products;
  friend bool operator==(const PlotSettings&, const PlotSettings&) = default;
};

inline constexpr std::size_t kMaxProductListBytes = 32'768;

// The bytes of the built-in preset document ("nimbra-tui-plot-presets-v1").
std::string_view plot_presets_document();

// The presets in document order, parsed once on first use (from any thread)
// and shared read-only for the life of the process. A document that does
// not parse stops the program: it is part of the program.
const std::vector<PlotPreset>& load_plot_presets();

// The preset's label and its selectors joined with "," (index must be below
// the number of presets).
PlotSettings preset_plot_settings(std::size_t index);
// The first preset's settings: "General" with its 24 products.
PlotSettings default_plot_settings();
// The preset whose id is exactly `id`, else "Unknown plot preset: " + id.
std::expected<PlotSettings, std::string> find_plot_preset(std::string_view id);

// "No plots" for "none", "All available plots" for "all", otherwise the
// label, " · " and 1 + the number of commas, then " selected".
std::string plot_selection_label(const PlotSettings& settings);

// Checks a products text and gives its normal form (pieces trimmed of
// Unicode white space and joined with ","), or the operator message:
// longer than 32 KiB, a control character anywhere, an empty piece, or
// "all"/"none" beside other pieces. Duplicates are kept.
std::expected<std::string, std::string> validate_plot_selection(std::string_view products);

// The selectors joined with "," (no blanks).
std::string join_selectors(std::span<const std::string> selectors);

// The entries of a products text: split on ",", trimmed, empty pieces dropped.
std::vector<std::string> split_selection_entries(std::string_view products);

// A position over the selectors of the built-in presets.
struct VarProductCursor {
  std::size_t preset = 0;
  std::size_t product = 0;
};
// The next selector beginning with "var:", presets and their products in
// order; none once the presets are exhausted.
std::optional<std::string> next_var_product_entry(VarProductCursor& cursor);

}  // namespace tessor_tui::plotsettings
