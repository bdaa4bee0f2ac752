// The largest domain number of a configuration's domain tables.
#include "tessor_tui/plotsettings/grid_ids.hpp"

#include <gtest/gtest.h>

#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::plotsettings {
namespace {

// Text that does not parse is recorded as a test failure before nullopt is returned. Text without
// domain tables still reaches largest_grid_id, with an empty list.
std::optional<std::int64_t> largest_in(std::string_view text) {
  auto doc = toml::parse(text);
  EXPECT_TRUE(doc) << text;
  if (!doc) return std::nullopt;
  const toml::Item* item = doc->root().get("domain");
  const toml::ArrayOfTables* tables = item != nullptr ? item->as_array_of_tables() : nullptr;
  if (tables == nullptr) return largest_grid_id({});
  return largest_grid_id(tables->tables());
}

TEST(LargestGridId, Table) {
  EXPECT_EQ(largest_in("[[domain]]\ngrid_id = 1\n[[domain]]\ngrid_id = 3\n[[domain]]\ngrid_id = 2\n"), 3);
  // A missing id and a quoted "3" are both skipped, which leaves no number at all.
  EXPECT_EQ(largest_in("[[domain]]\nname = \"a\"\n[[domain]]\ngrid_id = \"3\"\n"), std::nullopt);
  // Only -4 is an integer here, so the search must not start from 0.
  EXPECT_EQ(largest_in("[[domain]]\ngrid_id = \"9\"\n[[domain]]\ngrid_id = -4\n[[domain]]\ngrid_id = 2.5\n"), -4);
  EXPECT_EQ(largest_in("[[domain]]\ngrid_id = 9223372036854775807\n[[domain]]\ngrid_id = 1\n"),
            std::int64_t{9223372036854775807});
  EXPECT_EQ(largest_in("title = 1\n"), std::nullopt);
}

}  // namespace
}  // namespace tessor_tui::plotsettings
