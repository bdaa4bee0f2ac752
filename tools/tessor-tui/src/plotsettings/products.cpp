// Product labels and the candidate list rules.
#include "tessor_tui/plotsettings/products.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::plotsettings {

namespace {

// Gives product slugs readable labels and holds the rules for the candidate list. A slug found in
// this table uses its fixed label, and others get one derived from the slug itself. The search
// looks at both slug and label, so each label added here also changes what a search finds.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kBuiltInLabels = {{
    {"all", "All available plots"},
    {"none", "No plots"},
    {"sbcin", "Surface-based convective inhibition"},
    {"mlcin", "Mixed-layer convective inhibition"},
    {"sblcl", "Surface-based cloud-base height (LCL)"},
    {"dcape", "Downdraft CAPE"},
    {"qpf_1h", "1-hour precipitation"},
    {"qpf_6h", "6-hour precipitation"},
    {"qpf_12h", "12-hour precipitation"},
    {"qpf_24h", "24-hour precipitation"},
    {"total_qpf", "Total precipitation"},
    {"qpf_total", "Total precipitation"},
    {"sbcape", "Surface-based CAPE"},
    {"mlcape", "Mixed-layer CAPE"},
    {"mucape", "Most-unstable CAPE"},
    {"srh_0_1km", "0-1 km storm-relative helicity"},
    {"srh_0_3km", "0-3 km storm-relative helicity"},
    {"uh_2to5km", "2-5 km updraft helicity"},
    {"uh_2to5km_run_max", "Run-maximum 2-5 km updraft helicity"},
    {"stp_fixed", "Significant tornado parameter (fixed layer)"},
    {"ehi_0_1km", "0-1 km energy-helicity index"},
    {"ehi_0_3km", "0-3 km energy-helicity index"},
    {"bulk_shear_0_1km", "0-1 km bulk wind shear"},
    {"bulk_shear_0_6km", "0-6 km bulk wind shear"},
    {"mslp_10m_winds", "Sea-level pressure and 10 m winds"},
    {"var:SNOW", "Snow water equivalent (stored SNOW)"},
    {"var:SNOWH", "Snow depth (stored SNOWH)"},
}};

}  // namespace

std::string product_label(std::string_view slug) {
  for (const auto& [known, label] : kBuiltInLabels) {
    if (slug == known) return std::string(label);
  }
  std::string out(slug);
  // Without a table entry, "cloud_top" becomes "cloud top" and then "Cloud top".
  std::replace(out.begin(), out.end(), '_', ' ');
  if (!out.empty()) {
    const auto first = base::utf8::decode_next(out, 0);
    // Full upper-casing can turn one character into several, as with "ß" to "SS", so the
    // replacement may differ in length from the original.
    const std::u32string upper = term::unicode::upper_full(first.cp);
    out.replace(0, first.length, base::utf8::encode(upper));
  }
  return out;
}

// Appends the typed selectors to the candidates, leaving out "all" and "none" because they are not
// single products. Duplicates are not checked here.
void drop_pseudo_selectors(std::vector<std::string>& candidates, std::vector<std::string> typed) {
  for (std::string& selector : typed) {
    if (selector == "all" || selector == "none") continue;
    candidates.push_back(std::move(selector));
  }
}

// Slug and label are lower-cased but the search is not, so it must arrive in lower case. "cape"
// finds "sbcape" by its slug, and "helicity" finds "srh_0_1km" by its label. An empty search
// matches everything.
bool product_matches_search(std::string_view search, std::string_view slug) {
  if (search.empty()) return true;
  if (term::unicode::to_lower(slug).find(search) != std::string::npos) return true;
  return term::unicode::to_lower(product_label(slug)).find(search) != std::string::npos;
}

void filter_products_by_search(std::vector<std::string>& candidates, std::string_view search) {
  // The remaining candidates keep their order.
  std::erase_if(candidates, [search](const std::string& slug) { return !product_matches_search(search, slug); });
}

// Compares whole selectors with case, and removes all copies; a selector that is not in the list
// changes nothing.
void remove_selector(std::vector<std::string>& typed, std::string_view selector) {
  std::erase_if(typed, [selector](const std::string& s) { return s == selector; });
}

}  // namespace tessor_tui::plotsettings
