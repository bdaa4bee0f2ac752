// The browser's row lists against the Python reference of the same rule
// (tests/data/research/filter_reference.py) on 1,000 random queries, at
// every level of the fixture catalogue and of the built-in one.
#include <gtest/gtest.h>

#include "browser_fixture.hpp"
#include "json/writer.hpp"
#include "tessor_tui/research/embedded_documents.hpp"

namespace tessor_tui::research_browser {
namespace {

// The family texts live in C++ and not in the catalogue, so the Python script receives them as a
// second JSON file. A field that takes part in the root filter has to be written here too, or the
// two sides would search different texts.
std::string descriptors_json() {
  json::Value::Array all;
  for (const FamilyDescriptor& d : main::task_modes()) {
    json::Value::Object o;
    o.emplace("id", std::string(d.id));
    o.emplace("title", std::string(d.title));
    o.emplace("tagline", std::string(d.tagline));
    o.emplace("keywords", std::string(d.keywords));
    all.emplace_back(std::move(o));
  }
  return json::to_text(json::Value(std::move(all)));
}

// Decodes a list of [level, index] pairs. The level is the numeric value of ResearchLevel, so
// reordering that enum would break the agreement with the script.
std::vector<ResearchRow> rows_of(const json::Value& list) {
  std::vector<ResearchRow> out;
  for (const json::Value& pair : *list.as_array()) {
    const auto& p = *pair.as_array();
    out.push_back({static_cast<ResearchLevel>(*p[0].as_u64()), *p[1].as_u64()});
  }
  return out;
}

// Compares every row list of the reference's queries and paths; the number of lists compared.
std::size_t compare_with_reference(const ResearchIndex& index, const std::string& catalogue_text) {
  test_support::TempDir dir("tessor-research-filter");
  const auto catalogue = dir.write("catalogue.json", catalogue_text);
  const auto descriptors = dir.write("descriptors.json", descriptors_json());
  const auto out = dir.path() / "reference.json";
  // The last argument is the number of queries, which is checked against the output below.
  const auto run = test_support::run_command(
      "/usr/bin/python3 '" + test_support::data_path("research/filter_reference.py").string() + "' '" +
      catalogue.string() + "' '" + descriptors.string() + "' '" + out.string() + "' 1000");
  // The ASSERT macros need a function that returns void, so this one uses EXPECT and returns 0 by
  // hand when the output cannot be parsed.
  EXPECT_EQ(run.status, 0);
  auto reference = json::parse_value(test_support::read_text(out));
  if (!reference) {
    ADD_FAILURE() << "no reference output";
    return 0;
  }
  const auto& paths = *reference->at_or_null("paths").as_array();
  const auto& queries = *reference->at_or_null("queries").as_array();
  // Indexed by query first and then by path: expected[q][p] belongs to queries[q] and paths[p].
  const auto& expected = *reference->at_or_null("rows").as_array();
  EXPECT_EQ(queries.size(), 1000u);
  std::size_t compared = 0, non_empty = 0, narrowed = 0;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    ResearchBrowserState state;
    state.filter = *queries[q].as_string();
    for (std::size_t p = 0; p < paths.size(); ++p) {
      state.path = rows_of(paths[p]);
      const auto ours = research_browser_rows(index, state);
      const auto theirs = rows_of(expected[q].as_array()->at(p));
      EXPECT_EQ(ours, theirs) << "query \"" << state.filter << "\" path " << p;
      ++compared;
      if (!ours.empty()) ++non_empty;
      // Path 0 is the root with its 12 families, so this counts queries that keep some families
      // but not all.
      if (p == 0 && !ours.empty() && ours.size() < 12) ++narrowed;
    }
  }
  // The queries exercise both outcomes.
  EXPECT_GT(non_empty, compared / 10);
  // Without these two minimums, the comparison could pass on lists that are nearly all empty or
  // unfiltered.
  EXPECT_GT(narrowed, 100u);
  return compared;
}

TEST(ResearchFilterReference, FixtureCatalogueMatchesPython) {
  const std::size_t compared = compare_with_reference(
      testing::fixture_index(), test_support::read_text(test_support::data_path("research/small_catalogue.json")));
  // 44 paths for each query, 44,000 lists in all; the 1 is the root and the 12 are the families.
  EXPECT_EQ(compared, 1000u * (1 + 12 + 14 + 17));
}

TEST(ResearchFilterReference, BuiltInCatalogueMatchesPython) {
  const std::string text(research::embedded_research_catalogue());
  // The index and the text must come from the same catalogue, since rows are compared by position.
  const std::size_t compared = compare_with_reference(builtin_research_index(), text);
  EXPECT_EQ(compared, 1000u * (1 + 12 + 23 + 38));
}

}  // namespace
}  // namespace tessor_tui::research_browser
