// Plot product names: display labels of product slugs and the list rules of
// the Plots dialog's candidate list (pseudo-selectors, the search filter and
// toggling a typed selector off).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessor_tui::plotsettings {

// The display label of a product slug: the built-in label of a known slug
// ("all", "none", "dcape", ...), else the slug with every "_" turned into a
// blank and its first character upper-cased.
std::string product_label(std::string_view slug);

// Appends the typed selectors to the candidates, except the exact texts
// "all" and "none".
void drop_pseudo_selectors(std::vector<std::string>& candidates, std::vector<std::string> typed);

// True when the fully lower-cased slug, or else its lower-cased label,
// contains the (already lower-cased) search text; an empty search matches.
bool product_matches_search(std::string_view search, std::string_view slug);

// Keeps, in order, the candidates that match the search.
void filter_products_by_search(std::vector<std::string>& candidates, std::string_view search);

// Removes every typed selector equal to `selector`, keeping the others in order.
void remove_selector(std::vector<std::string>& typed, std::string_view selector);

}  // namespace tessor_tui::plotsettings
