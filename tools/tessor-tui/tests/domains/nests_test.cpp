/*
 * Checks the domain editor on TOML drafts: the labels it lists for the [[domain]] tables, and the
 * plan it makes for removing one of them. A plan is asked for by the table's zero-based position,
 * not its grid_id, and carries both the draft and the proposed new text. The expected new text
 * comes from tomlkit_edit, which runs a Python script on the same draft, so comments and blank
 * lines have to match byte for byte. If that script cannot run, the helper returns a marker string
 * and the comparison fails instead of being skipped.
 */
#include <gtest/gtest.h>

#include "tessor_tui/domains/nests.hpp"
#include "tomlkit_reference.hpp"

namespace tessor_tui::domains {
namespace {

// The parent links form a small tree: d02 and d04 hang under root d01, and d03 under d02.
// [relocation] names d03, so removing d02 reaches it only through the child. Changing an ID or the
// order of tables here shifts the indices and labels the tests expect.
constexpr std::string_view kDraft = R"(# forecast
title = "demo"

[[domain]]
grid_id = 1 # root
parent_id = 0
nx = 100
ny = 80

[[domain]]
grid_id = 2
parent_id = 1
nx = 61
ny = 61
spawn = { trigger = "echo" }

[[domain]]
grid_id = 3
parent_id = 2
nx = 31
ny = 31
start_time = 2026-09-05T06:00:00

[[domain]]
# sibling keeps its comment
grid_id = 4
parent_id = 1
nx = 40
ny = 40
follow = { refine_grid_id = 1 }

[relocation]
grid_id = 3
)";

TEST(Nests, DomainListLabels) {
  auto lines = open_domain_editor(kDraft);
  ASSERT_TRUE(lines) << lines.error();
  // The start label follows the keys of the table: spawn.trigger gives "triggered", start_time
  // gives "scheduled", and neither gives "normal". The follow table adds a further column to d4
  // without changing its start label.
  EXPECT_EQ(*lines, (std::vector<std::string>{
                        "d1  | parent 0 | 100 x 80 cells | normal start",
                        "d2  | parent 1 | 61 x 61 cells | triggered start",
                        "d3  | parent 2 | 31 x 31 cells | scheduled start",
                        "d4  | parent 1 | 40 x 40 cells | normal start | follows weather",
                    }));
  // This text is valid TOML with the wrong shape, while the next one does not parse at all; the
  // two get different messages.
  EXPECT_EQ(open_domain_editor("domain = 1").error(),
            "Open or create a configuration with [[domain]] entries first. All settings remains available for other "
            "TOML formats.");
  EXPECT_TRUE(open_domain_editor("a = ").error().starts_with("Correct the TOML in Settings first: "));
}

TEST(Nests, RemovalTakesDescendantsAndRelocation) {
  // Index 1 is d02. Its child d03 is at index 2, hence [1, 2] in the reference edit, and the final
  // true there drops [relocation], whose grid_id 3 goes with them.
  auto plan = plan_nest_removal(std::string(kDraft), 1);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->title, "Remove d02 and its children?");
  EXPECT_EQ(plan->removed_lines.size(), 2u);
  EXPECT_TRUE(plan->relocation_removed);
  EXPECT_EQ(plan->draft_text, kDraft);
  EXPECT_EQ(plan->new_text, testing::tomlkit_edit(std::string(kDraft), R"([["remove", [1, 2], true]])"));
}

// The bytes tomlkit gives for the same removals: a middle nest, a nest ending
// the text, and a run of tables ending it.
TEST(Nests, RemovalBytesEqualTomlkit) {
  // The + 1 keeps the newline that the search matched, so this text ends with the blank line after
  // d04 and has no [relocation].
  const std::string tail = std::string(kDraft).substr(0, std::string_view(kDraft).find("\n[relocation]") + 1);
  struct Case {
    std::string draft;
    std::size_t index;
    std::string ops;
  };
  const Case cases[] = {
      {std::string(kDraft), 3, R"([["remove", [3], false]])"},
      {tail, 3, R"([["remove", [3], false]])"},
      {tail, 1, R"([["remove", [1, 2], false]])"},
      {tail + "\n\n# trailing note\n", 3, R"([["remove", [3], false]])"},
  };
  for (const Case& c : cases) {
    auto plan = plan_nest_removal(c.draft, c.index);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->new_text, testing::tomlkit_edit(c.draft, c.ops)) << c.ops;
  }
}

TEST(Nests, RemovalRefusals) {
  struct Case {
    std::string draft;
    std::size_t index;
    std::string message;
  };
  const std::string root = "[[domain]]\ngrid_id = 1\nparent_id = 0\n";
  // Extra lines land inside the same table, so a dotted key such as follow.refine_grid_id belongs
  // to that nest.
  const auto nest = [](int id, int parent, std::string extra = "") {
    return "[[domain]]\ngrid_id = " + std::to_string(id) + "\nparent_id = " + std::to_string(parent) + "\n" + extra;
  };
  // Several drafts differ by one detail to pin which check answers. Nests 2 and 3 naming each
  // other give the root message when no domain has parent 0, and the cycle message once a root is
  // added. In the containment case relocation.grid_id is the kept root, so the section stays and
  // its inner reference to d02 blocks the removal.
  const Case cases[] = {
      {root, 0, "Keep the root domain. Use Edit to change it, or select a child to remove."},
      {root + nest(2, 1), 2, "Choose an existing domain."},
      {root + nest(3, 1) + nest(3, 1), 1, "Duplicate domain d03. Correct its ID in Settings first."},
      {root + nest(123, 1) + nest(123, 1), 1, "Duplicate domain d123. Correct its ID in Settings first."},
      {root + nest(2, 0), 1, "The configuration needs exactly one root domain before removing a nest."},
      {nest(2, 3) + nest(3, 2), 0, "The configuration needs exactly one root domain before removing a nest."},
      {root + nest(2, 3) + nest(3, 2), 1, "Domain parent links contain a cycle. Correct them in Settings first."},
      {root + nest(2, 9), 1, "A domain's parent is missing. Correct its parent_id in Settings first."},
      {root + nest(2, -1), 1, "A domain's parent is missing. Correct its parent_id in Settings first."},
      {root + "[[domain]]\ngrid_id = 0\nparent_id = 1\n", 1, "Each domain needs a positive grid_id."},
      {root + "[[domain]]\ngrid_id = 2\nparent_id = 1.0\n", 1, "Each domain needs an integer parent_id."},
      {root + nest(2, 1) + nest(3, 1, "follow.refine_grid_id = 2\n"), 1,
       "d03 still uses d02 in follow.refine_grid_id. Change that tracking source in Settings first."},
      {root + nest(2, 1) + "[relocation]\ngrid_id = 1\ncontainment = { grid_id = 2 }\n", 1,
       "relocation.containment.grid_id still uses d02. Change that reference in Settings first."},
      {"domain = [{grid_id = 1, parent_id = 0}]\n", 0,
       "Open or create a configuration with [[domain]] entries first. All settings remains available for other TOML "
       "formats."},
      {"domain.grid_id = 1\n", 0,
       "Open or create a configuration with [[domain]] entries first. All settings remains available for other TOML "
       "formats."},
  };
  for (const Case& c : cases) {
    auto plan = plan_nest_removal(c.draft, c.index);
    // A plan made by mistake has no error to read, so the test must stop here before the next
    // line.
    ASSERT_FALSE(plan) << c.draft;
    EXPECT_EQ(plan.error(), c.message) << c.draft;
  }
  // A remaining tracking source that names a kept nest does not block.
  EXPECT_TRUE(plan_nest_removal(root + nest(2, 1) + nest(3, 1, "follow.refine_grid_id = 1\n"), 1));
}

}  // namespace
}  // namespace tessor_tui::domains
