// Product labels and the candidate list rules.
#include "tessor_tui/plotsettings/products.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::plotsettings {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBuiltInLabels = {{
    {"all", "All available plots"},
    {"none", "No plots"},
    {"dcape", "Downdraft CAPE"},
}};

}  // namespace

std::string product_label(std::string_view slug) {
  for (const auto& [known, label] : kBuiltInLabels) {
    if (slug == known) return std::string(label);
  }
  std::string out(slug);
  std::replace(out.begin(), out.end(), '_', ' ');
  if (!out.empty()) {
    const auto first = base::utf8::decode_next(out, 0);
    const std::u32string upper = term::unicode::upper_full(first.cp);
    out.replace(0, first.length, base::utf8::encode(upper));
  }
  return out;
}

void drop_pseudo_selectors(std::vector<std::string>& candidates, std::vector<std::string> typed) {
  for (std::string& selector : typed) {
    if (selector == "all" || selector == "none") continue;
    candidates.push_back(std::move(selector));
  }
}

bool product_matches_search(std::string_view search, std::string_view slug) {
  if (search.empty()) return true;
  if (term::unicode::to_lower(slug).find(search) != std::string::npos) return true;
  return term::unicode::to_lower(product_label(slug)).find(search) != std::string::npos;
}

void filter_products_by_search(std::vector<std::string>& candidates, std::string_view search) {
  std::erase_if(candidates, [search](const std::string& slug) { return !product_matches_search(search, slug); });
}

void remove_selector(std::vector<std::string>& typed, std::string_view selector) {
  std::erase_if(typed, [selector](const std::string& s) { return s == selector; });
}

}  // namespace tessor_tui::plotsettings
