/*
 * Turns the text of a product request into separate lists of direct, derived, windowed and generic
 * names. A value that is exactly one group word is expanded from the product tables; anything else
 * is read as a comma-separated list, each token going to the first class that knows it. The first
 * bad token ends the call with an error, so a caller gets a full selection or none. The slug list
 * at the end supplies the count quoted in the unknown-product message.
 */
#include "brindle_weather/product_selection.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "brindle_weather/product_tables.hpp"
#include "brindle_weather/renderable_catalog.hpp"
#include "skarvel/models/plot_recipe.hpp"
#include "skarvel/products/recipe_lookup.hpp"

namespace brindle_weather {

namespace {

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Heavy slugs count as derived here, since both kinds share derived_slugs. A name outside both
// lists is still accepted when the recipe parser reads it as a heavy recipe.
bool is_derived_name(std::string_view token) {
  const auto store = store_derived_recipe_slugs();
  const auto heavy = heavy_derived_recipe_slugs();
  if (std::find(store.begin(), store.end(), token) != store.end()) return true;
  if (std::find(heavy.begin(), heavy.end(), token) != heavy.end()) return true;
  return is_heavy_derived_name(token);
}

}  // namespace

std::expected<BatchProductSelection, std::string> select_batch_products(std::string_view products) {
  const std::string value = base::utf8::trim(products);
  BatchProductSelection out;
  // Group words match only as the whole trimmed value. In "all,direct" they are ordinary tokens
  // and go through the slug lookups below.
  if (value == "all") {
    out.direct_slugs = skarvel::products::direct_plot_recipes();
    out.derived_slugs = concat(store_derived_recipe_slugs(), heavy_derived_recipe_slugs());
    out.windowed_slugs = windowed_product_slugs();
    out.all_requested = true;
    return out;
  }
  if (value == "direct") {
    out.direct_slugs = skarvel::products::direct_plot_recipes();
    return out;
  }
  if (value == "derived") {
    out.derived_slugs = store_derived_recipe_slugs();
    return out;
  }
  if (value == "heavy") {
    out.derived_slugs = heavy_derived_recipe_slugs();
    return out;
  }
  if (value == "windowed") {
    out.windowed_slugs = windowed_product_slugs();
    return out;
  }
  std::size_t start = 0;
  // The test is <= so that a start equal to the size gives one last empty token, which is skipped.
  // For "a," the tokens are "a" and "", and start then becomes 3, past the size of 2.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string token = base::utf8::trim(std::string_view(value).substr(start, comma - start));
    start = comma + 1;
    if (token.empty()) continue;
    // A bare "var:" passes this test with an empty name, which check_generic_store_name rejects.
    if (token.size() >= 4 && token.starts_with("var:")) {
      std::string name = token.substr(4);
      TESSOR_TRY(check_generic_store_name(name));
      out.generic_names.push_back(std::move(name));
      continue;
    }
    const bool derived = is_derived_name(token);
    // The order settles a name known to several tables: windowed first, then derived, then direct.
    // Tokens are kept as typed and repeats are not removed.
    if (is_windowed_product_slug(token)) {
      out.windowed_slugs.push_back(token);
    } else if (derived) {
      out.derived_slugs.push_back(token);
    } else if (skarvel::models::find_plot_recipe(token) != nullptr) {
      out.direct_slugs.push_back(token);
    } else {
      return std::unexpected(fmt::format(
          "unknown product '{}'; choose from 'all', 'direct', 'derived', 'heavy', 'windowed', "
          "'var:<stored 2-D variable>', or a comma-separated list of the {} product slugs that --list-products prints",
          base::utf8::lossy(token), selectable_product_count()));
    }
  }
  // Reached with nothing collected when the value is empty or holds only commas and blanks.
  if (out.direct_slugs.empty() && out.derived_slugs.empty() && out.generic_names.empty() &&
      out.windowed_slugs.empty()) {
    return std::unexpected(std::string("pass at least one product slug via --products"));
  }
  out.explicit_list = true;
  return out;
}

std::vector<std::string> selectable_product_slugs() {
  std::vector<std::string> out;
  for (const skarvel::models::PlotRecipe& r : skarvel::models::plot_recipe_slugs()) out.push_back(r.slug);
  for (auto* list : {&store_derived_recipe_slugs, &heavy_derived_recipe_slugs, &windowed_product_slugs}) {
    auto more = (*list)();
    out.insert(out.end(), more.begin(), more.end());
  }
  // Sorting is needed first because unique drops only neighbouring repeats; a slug found in two
  // tables is then counted once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::size_t selectable_product_count() {
  // Computed on the first call and kept, so later error messages do not rebuild and sort the list.
  static const std::size_t count = selectable_product_slugs().size();
  return count;
}

}  // namespace brindle_weather
