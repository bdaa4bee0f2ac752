// The --products value: group keywords, lists, generic planes and refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "brindle_weather/product_selection.hpp"
#include "brindle_weather/product_tables.hpp"
#include "skarvel/products/recipe_lookup.hpp"

namespace brindle_weather {
namespace {

// Builds the expected refusal for a token. The count is asked from the library, so the text stays
// right when products are added or removed.
std::string unknown(std::string_view token) {
  return "unknown product '" + std::string(token) +
         "'; choose from 'all', 'direct', 'derived', 'heavy', 'windowed', 'var:<stored 2-D variable>', or a "
         "comma-separated list of the " +
         std::to_string(selectable_product_count()) + " product slugs that --list-products prints";
}

// Keywords are trimmed before they are matched. A keyword never sets explicit_list, and only "all"
// sets all_requested.
TEST(ProductSelection, GroupKeywords) {
  auto all = select_batch_products("  all\t");
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->all_requested);
  EXPECT_FALSE(all->explicit_list);
  EXPECT_EQ(all->direct_slugs, skarvel::products::direct_plot_recipes());
  EXPECT_EQ(all->derived_slugs.size(), 45u);
  EXPECT_EQ(all->derived_slugs.front(), "sbcape");
  // "derived" alone has 29 slugs and "all" has 45, so index 29 is the first one beyond the plain
  // derived group.
  EXPECT_EQ(all->derived_slugs[29], "sbecape");
  EXPECT_EQ(all->windowed_slugs.size(), 49u);
  // Stored planes are not part of "all"; they have to be named one by one with "var:".
  EXPECT_TRUE(all->generic_names.empty());

  auto heavy = select_batch_products("heavy");
  ASSERT_TRUE(heavy);
  EXPECT_EQ(heavy->derived_slugs, heavy_derived_recipe_slugs());
  EXPECT_FALSE(heavy->all_requested);
  EXPECT_FALSE(heavy->explicit_list);
  EXPECT_EQ(select_batch_products("derived")->derived_slugs.size(), 29u);
  EXPECT_EQ(select_batch_products("windowed")->windowed_slugs, windowed_product_slugs());
  EXPECT_TRUE(select_batch_products("direct")->derived_slugs.empty());
}

// Items are split at commas, trimmed and sorted into their families, and empty items are dropped.
// Repeats stay, and "SBECAPE" is recognized but handed on in the caller's spelling. Spaces inside
// a variable name survive, as in "Snow Depth (m)".
TEST(ProductSelection, ListsKeepOrderRepeatsAndSpelling) {
  auto s = select_batch_products(" sbcape, sbcape ,,2m_temperature,qpf_1h, var:T2 ,SBECAPE,var:Snow Depth (m),");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->explicit_list);
  EXPECT_FALSE(s->all_requested);
  EXPECT_EQ(s->derived_slugs, (std::vector<std::string>{"sbcape", "sbcape", "SBECAPE"}));
  EXPECT_EQ(s->direct_slugs, std::vector<std::string>{"2m_temperature"});
  EXPECT_EQ(s->windowed_slugs, std::vector<std::string>{"qpf_1h"});
  EXPECT_EQ(s->generic_names, (std::vector<std::string>{"T2", "Snow Depth (m)"}));
}

TEST(ProductSelection, Refusals) {
  struct Case {
    std::string value, error;
  };
  // Group keywords count only in lower case and on their own, so "all" inside a list is an unknown
  // product. The "var:" prefix is case-sensitive too, and a space right after it is refused
  // instead of trimmed. A name of 513 bytes is one above the limit.
  const std::vector<Case> cases = {
      {"All", unknown("All")},
      {"sbcape,all", unknown("all")},
      {"direct,sbcape", unknown("direct")},
      {"Var:T2", unknown("Var:T2")},
      {"nosuch", unknown("nosuch")},
      {"sb-ecape", unknown("sb-ecape")},
      {"", "pass at least one product slug via --products"},
      {" , ,, ", "pass at least one product slug via --products"},
      {"   ", "pass at least one product slug via --products"},
      {"var:", "generic store product must name a variable after 'var:'"},
      {"var: T2", "generic store variable name is not request-safe: \" T2\""},
      {"var:" + std::string(513, 'x'), "generic store variable name exceeds 512 bytes"},
  };
  // A list with one bad item is refused as a whole, with no partial selection.
  for (const Case& c : cases) {
    auto s = select_batch_products(c.value);
    ASSERT_FALSE(s) << c.value;
    EXPECT_EQ(s.error(), c.error) << c.value;
  }
}

TEST(ProductSelection, SelectableSlugsAreSortedAndUnique) {
  const auto slugs = selectable_product_slugs();
  // The order is checked first because the two searches below rely on it: adjacent_find sees only
  // neighboring duplicates, and binary_search needs sorted input.
  EXPECT_TRUE(std::is_sorted(slugs.begin(), slugs.end()));
  EXPECT_EQ(std::adjacent_find(slugs.begin(), slugs.end()), slugs.end());
  EXPECT_EQ(slugs.size(), selectable_product_count());
  for (const char* s : {"2m_temperature", "sbcape", "ecape_stp", "qpf_total", "2m_vpd_24_48h_range"})
    EXPECT_TRUE(std::binary_search(slugs.begin(), slugs.end(), s)) << s;
}

}  // namespace
}  // namespace brindle_weather
