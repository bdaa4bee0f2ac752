// The committed review copy of the recipe table must match the table the
// library builds. Regenerate it with skarvel_recipe_table_dump after a
// reviewed change.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "json/ordered.hpp"
#include "skarvel/models/recipe_json.hpp"

namespace skarvel::models {
namespace {

TEST(RecipeTableGolden, MatchesReviewedDump) {
  const std::string path = std::string(TESSOR_TEST_DATA_DIR) + "/plot_recipe_table.json";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string expected = ss.str();
  const std::string actual = plot_recipe_table_json();
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected);
  auto doc = json::parse_ordered(actual);
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->as_array(), nullptr);
  EXPECT_EQ(doc->as_array()->size(), kPlotRecipeCount);
}

}  // namespace
}  // namespace skarvel::models
