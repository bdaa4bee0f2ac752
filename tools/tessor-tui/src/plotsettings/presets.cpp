// The built-in plot presets and the plot selection rules.
#include "tessor_tui/plotsettings/presets.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/text/utf8.hpp"
#include "json/value.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::plotsettings {

namespace {

// Parses the built-in presets once and applies the rules for the comma-separated selection string.
// load_plot_presets owns the parsed list for the life of the program, and the other preset
// functions read from it. A selection is either "all" or "none" alone, or a list of selectors.
// validate_plot_selection enforces this strictly, while split_selection_entries tolerates a
// half-edited list.
std::vector<PlotPreset> parse_builtin_presets() {
  auto doc = json::parse_value(plot_presets_document());
  const json::Value* presets = doc ? doc->find("presets") : nullptr;
  if (presets == nullptr || presets->as_array() == nullptr || presets->as_array()->empty()) {
    std::fprintf(stderr, "built-in plot preset document does not parse\n");
    std::abort();
  }
  std::vector<PlotPreset> out;
  for (const json::Value& p : *presets->as_array()) out.push_back(plot_preset_from_json(p));
  return out;
}

// Looks at decoded code points rather than bytes, so that the later bytes of a multi-byte
// character are not mistaken for control characters.
bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = base::utf8::decode_next(text, i);
    if (term::unicode::is_control(d.cp)) return true;
    // Moves on by at least one byte, since a decode length of 0 would otherwise loop forever.
    i += d.length == 0 ? 1 : d.length;
  }
  return false;
}

}  // namespace

const std::vector<PlotPreset>& load_plot_presets() {
  // A function-local static is initialised once, even on concurrent first use.
  static const std::vector<PlotPreset> presets = parse_builtin_presets();
  return presets;
}

std::string join_selectors(std::span<const std::string> selectors) {
  std::string out;
  for (const std::string& s : selectors) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

PlotSettings preset_plot_settings(std::size_t index) {
  // `at` throws std::out_of_range for an index beyond the presets.
  const PlotPreset& p = load_plot_presets().at(index);
  return PlotSettings{p.label, join_selectors(p.products)};
}

// The first preset in the document is the default, so its order matters. The parser aborts on an
// empty list, so index 0 exists.
PlotSettings default_plot_settings() { return preset_plot_settings(0); }

std::expected<PlotSettings, std::string> find_plot_preset(std::string_view id) {
  const auto& presets = load_plot_presets();
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (presets[i].id == id) return preset_plot_settings(i);
  }
  return std::unexpected("Unknown plot preset: " + std::string(id));
}

std::string plot_selection_label(const PlotSettings& settings) {
  if (settings.products == "none") return "No plots";
  if (settings.products == "all") return "All available plots";
  // Counts commas plus one, so "a,b,c" gives 3.
  std::size_t n = 1;
  for (char c : settings.products) n += c == ',' ? 1 : 0;
  return fmt::format("{} \u00b7 {} selected", settings.label, n);
}

// Returns the list with the spaces around entries removed, " a , b" becoming "a,b", or the first
// rule broken as an error text.
std::expected<std::string, std::string> validate_plot_selection(std::string_view products) {
  if (products.size() > kMaxProductListBytes) return std::unexpected(std::string("The product list exceeds 32 KiB."));
  if (has_control_char(products)) {
    return std::unexpected(std::string("Product selectors cannot contain control characters."));
  }
  const auto pieces = base::utf8::split_trimmed(products, ',');
  std::string out;
  // Empty entries are looked for in a pass of their own, so "all,,x" is reported for its gap and
  // not for All.
  for (std::string_view piece : pieces) {
    if (piece.empty()) {
      return std::unexpected(
          std::string("Choose at least one product, or choose None. Empty list entries are not allowed."));
    }
  }
  for (std::string_view piece : pieces) {
    if (pieces.size() > 1 && (piece == "all" || piece == "none")) {
      return std::unexpected(
          std::string("All and None must stand alone. Choose individual products to customize the list."));
    }
    if (!out.empty()) out += ',';
    out += piece;
  }
  return out;
}

std::vector<std::string> split_selection_entries(std::string_view products) {
  std::vector<std::string> out;
  for (std::string_view piece : base::utf8::split_trimmed(products, ',')) {
    // Drops empty pieces, so "a,,b" gives two entries and an empty string none. This suits a list
    // still being typed.
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// Each call resumes where the cursor stands. `product` moves on before the return, so an entry is
// not returned twice, though a product listed in two presets comes up for both.
std::optional<std::string> next_var_product_entry(VarProductCursor& cursor) {
  const auto& presets = load_plot_presets();
  while (cursor.preset < presets.size()) {
    const auto& products = presets[cursor.preset].products;
    while (cursor.product < products.size()) {
      const std::string& p = products[cursor.product++];
      if (p.starts_with("var:")) return p;
    }
    ++cursor.preset;
    cursor.product = 0;
  }
  return std::nullopt;
}

}  // namespace tessor_tui::plotsettings
