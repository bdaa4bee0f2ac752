// One-line texts and records of the catalogs the controller lists: case
// catalog entries, plot presets with the products this installation cannot
// draw, research catalog titles and citations, and product catalog names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace tessor_tui::plotsettings {

// "[SYNTHETIC] Title · id" ("[SYNTHETIC] " only for `synthetic` true; a
// missing or non-text title or id reads as empty).
std::vector<std::string> case_entry_labels(std::span<const json::Value> entries);

struct PlotPreset {
  std::string id;
  std::string label;
  std::string description;
  std::vector<std::string> products;
};

// The built-in preset document is part of the program: a preset that is
// not an object with text `id`, `label`, `description` and a `products`
// array of texts is a programming error and stops the program.
PlotPreset plot_preset_from_json(const json::Value& preset);
std::vector<std::string> preset_product_names(const json::Value& products);

// Products this installation cannot draw, keyed by product slug.
using UnavailableProducts = std::map<std::string, std::string, std::less<>>;

// The preset's slugs found in the map, in preset order, duplicates kept.
std::vector<std::string> unavailable_preset_products(std::span<const std::string> products,
                                                     const UnavailableProducts& unavailable);
// Per preset: "Label (N plots)", and when some products are unavailable a
// second line "   K not drawn by this install: a, b, c, d, and M more.
// Review names each reason."
std::vector<std::vector<std::string>> plot_preset_summary_lines(std::span<const PlotPreset> presets,
                                                                const UnavailableProducts& unavailable);

// A research browser entry: level 0 family, 1 submode, 2 leaf, 3
// configuration; index within that level.
struct ResearchEntry {
  std::uint8_t level = 0;
  std::size_t index = 0;
};
// Looks a research catalog record up (null when there is none).
using ResearchLookup = std::function<const json::Value*(std::uint8_t level, std::size_t index)>;
// One `title` per entry (empty when missing or not text).
std::vector<std::string> research_titles(std::span<const ResearchEntry> entries, const ResearchLookup& lookup);

// Looks a citation record up by id (null when there is none).
using CitationLookup = std::function<const json::Value*(std::string_view id)>;
// "Title: url" per id that has a record; ids without one are skipped.
std::vector<std::string> citation_lines(std::span<const std::string> ids, const CitationLookup& lookup);

// The label of a plot product id.
using DiagnosticLabel = std::function<std::string(std::string_view product)>;
// One label per product id, in the order of the ids.
std::vector<std::string> research_diagnostic_labels(std::span<const std::string_view> products,
                                                    const DiagnosticLabel& label);

// The `name` of each product catalog entry; the first entry without a text
// name ends the read with "Catalog entry has no product name.".
std::expected<std::vector<std::string>, std::string> catalog_product_names(std::span<const json::Value> entries);

}  // namespace tessor_tui::plotsettings
