// Catalog entry texts.
#include "tessor_tui/plotsettings/entries.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "tessor_tui/main/lists/checked_list.hpp"

namespace tessor_tui::plotsettings {

namespace {

// Turns JSON entries into the texts and records that the lists show, with two ways of treating bad
// data. The built-in preset document must be complete, so a missing or mistyped member there ends
// the program through malformed_preset. Data from elsewhere is treated mildly: a missing text
// becomes an empty string, and a catalog entry without a name becomes an error value. Products
// reported as unavailable are matched against each preset to build its summary lines.
std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->as_string() != nullptr ? *m->as_string() : std::string();
}

// The built-in document broke its shape: a programming error.
[[noreturn]] void malformed_preset(std::string_view what) {
  // A string_view need not end in a null byte, so the length is passed along; printf takes that
  // precision as an int.
  std::fprintf(stderr, "built-in plot preset document is malformed: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

// One product catalog entry: an object whose `name` member is text.
std::expected<std::string, std::string> catalog_product_name(const json::Value& entry) {
  const json::Value* name = entry.find("name");
  if (name == nullptr || name->as_string() == nullptr)
    return std::unexpected(std::string("Catalog entry has no product name."));
  return *name->as_string();
}

// Returns a reference into the JSON value, valid no longer than that value. plot_preset_from_json
// copies the text into its result.
const std::string& required_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr || m->as_string() == nullptr) malformed_preset(key);
  return *m->as_string();
}

}  // namespace

std::vector<std::string> case_entry_labels(std::span<const json::Value> entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const json::Value& e : entries) {
    const json::Value* s = e.find("synthetic");
    // Only a real JSON true sets the mark; an absent member or one of another type counts as
    // false. An entry with title "T" and id "7" reads "T · 7", or "[SYNTHETIC] T · 7" when marked.
    const bool synthetic = s != nullptr && s->as_bool() != nullptr && *s->as_bool();
    out.push_back(
        fmt::format("{}{} · {}", synthetic ? "[SYNTHETIC] " : "", text_member(e, "title"), text_member(e, "id")));
  }
  return out;
}

// An empty array is accepted and gives an empty list, but one element that is not text aborts.
std::vector<std::string> preset_product_names(const json::Value& products) {
  const auto* arr = products.as_array();
  if (arr == nullptr) malformed_preset("products");
  std::vector<std::string> out;
  out.reserve(arr->size());
  for (const json::Value& p : *arr) {
    if (p.as_string() == nullptr) malformed_preset("products");
    out.push_back(*p.as_string());
  }
  return out;
}

PlotPreset plot_preset_from_json(const json::Value& preset) {
  if (preset.as_object() == nullptr) malformed_preset("preset");
  const json::Value* products = preset.find("products");
  if (products == nullptr) malformed_preset("products");
  return PlotPreset{required_text(preset, "id"), required_text(preset, "label"), required_text(preset, "description"),
                    preset_product_names(*products)};
}

// Keeps the preset's order, so the names shown first in the summary are the first missing ones in
// the preset.
std::vector<std::string> unavailable_preset_products(std::span<const std::string> products,
                                                     const UnavailableProducts& unavailable) {
  std::vector<std::string> out;
  if (unavailable.empty()) return out;
  for (const std::string& p : products)
    if (unavailable.contains(p)) out.push_back(p);
  return out;
}

// Gives one group per preset, in order, so a group's index is also the preset's index. The second
// line is added just for presets with missing products, and draw_presets relies on that.
std::vector<std::vector<std::string>> plot_preset_summary_lines(std::span<const PlotPreset> presets,
                                                                const UnavailableProducts& unavailable) {
  std::vector<std::vector<std::string>> out;
  out.reserve(presets.size());
  for (const PlotPreset& p : presets) {
    std::vector<std::string> lines{fmt::format("{} ({} plots)", p.label, p.products.size())};
    const std::vector<std::string> missing = unavailable_preset_products(p.products, unavailable);
    if (!missing.empty()) {
      std::string shown;
      // Names at most four products and counts the rest: with 6 missing, the line lists the first
      // four and ends in ", and 2 more".
      for (std::size_t i = 0; i < missing.size() && i < 4; ++i) shown += (i ? ", " : "") + missing[i];
      const std::string more = missing.size() > 4 ? fmt::format(", and {} more", missing.size() - 4) : "";
      lines.push_back(
          fmt::format("   {} not drawn by this install: {}{}. Review names each reason.", missing.size(), shown, more));
    }
    out.push_back(std::move(lines));
  }
  return out;
}

std::vector<std::string> research_titles(std::span<const ResearchEntry> entries, const ResearchLookup& lookup) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const ResearchEntry& e : entries) {
    const json::Value* record = lookup(e.level, e.index);
    // An entry without a record still gets an empty title, so titles and entries stay aligned by
    // index.
    out.push_back(record != nullptr ? text_member(*record, "title") : std::string());
  }
  return out;
}

std::vector<std::string> citation_lines(std::span<const std::string> ids, const CitationLookup& lookup) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    // Ids that the lookup does not know are skipped, so the result can be shorter than `ids` and
    // must not be matched to it by index.
    if (const json::Value* c = lookup(id))
      out.push_back(fmt::format("{}: {}", text_member(*c, "title"), text_member(*c, "url")));
  }
  return out;
}

std::vector<std::string> research_diagnostic_labels(std::span<const std::string_view> products,
                                                    const DiagnosticLabel& label) {
  std::vector<std::string> out;
  out.reserve(products.size());
  // Gives one label per product in the same order.
  for (const std::string_view product : products) out.push_back(label(product));
  return out;
}

std::expected<std::vector<std::string>, std::string> catalog_product_names(std::span<const json::Value> entries) {
  // catalog_product_name decides what a valid entry is; the result is either the names or an error
  // text.
  return main::read_checked_list(entries, catalog_product_name);
}

}  // namespace tessor_tui::plotsettings
