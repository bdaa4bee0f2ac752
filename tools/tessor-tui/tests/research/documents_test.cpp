// Reading the research documents, the read modes and the look-ups.
#include "tessor_tui/research/documents.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"

namespace tessor_tui::research {
namespace {

using testing::fixture_documents;

// The name is relative to the research folder of the test data.
std::string fixture_text(std::string_view name) {
  return test_support::read_text(test_support::data_path(std::string("research/") + std::string(name)));
}

TEST(ResearchDocuments, RefusesBadCataloguesWithTheirTexts) {
  struct Case {
    const char* file;
    std::string expected;
  };
  // Two kinds of refusal are covered. Text that does not parse gives the prefix and the parser's
  // own message, which is taken from the parser here so that its wording can change. JSON that
  // parses but has the wrong shape gives a short fixed text that names the failing part.
  const Case cases[] = {
      {"bad_not_json.json",
       "bundled research catalog: " + json::parse_value(fixture_text("bad_not_json.json")).error().message()},
      {"bad_trailing.json",
       "bundled research catalog: " + json::parse_value(fixture_text("bad_trailing.json")).error().message()},
      {"bad_leaves_object.json", "catalog array"},
      {"bad_no_citations.json", "catalog array"},
      {"bad_missing_family.json", "family catalog"},
      {"bad_family_id_number.json", "family catalog"},
  };
  for (const Case& c : cases) {
    auto read = read_research_catalog(fixture_text(c.file));
    // It has to stop the test on success, because error() is read next and there would be none.
    ASSERT_FALSE(read) << c.file;
    EXPECT_EQ(read.error(), c.expected) << c.file;
  }
  // The reader's own error follows the prefix.
  EXPECT_TRUE(read_research_catalog("").error().starts_with("bundled research catalog: "));
  // Together with the check above, this shows that a message really follows the prefix.
  EXPECT_NE(read_research_catalog("").error(), "bundled research catalog: ");
  auto profiles = read_hardware_profiles("{\"profiles\": ");
  ASSERT_FALSE(profiles);
  EXPECT_EQ(profiles.error(), "bundled hardware profiles: " + json::parse_value("{\"profiles\": ").error().message());
  // Both documents: the catalogue's failure comes first.
  EXPECT_EQ(read_research_documents("[]", "{").error(), "catalog array");
  EXPECT_TRUE(read_research_documents(fixture_text("small_catalogue.json"), "{")
                  .error()
                  .starts_with("bundled hardware profiles: "));
}

TEST(ResearchDocuments, LooksConfigurationsAndCitationsUpExactly) {
  const ResearchDocuments& docs = fixture_documents();
  const json::Value* follow = research_configuration_by_id(docs, "rotation.follow");
  ASSERT_TRUE(follow);
  EXPECT_EQ(json_string_field(*follow, "leaf_id"), "rotation");
  EXPECT_EQ(json_string_field(*follow, "method"), "moving_nest");
  // Ids match by exact bytes: other case, a trailing space, a bare prefix and the empty string all
  // find nothing.
  for (std::string_view near : {"Rotation.follow", "rotation.follow ", "rotation.", ""})
    EXPECT_FALSE(research_configuration_by_id(docs, near)) << near;

  const std::size_t count = research_catalog_array(docs, "configurations").size();
  // The count belongs to the fixture file, so adding a configuration there means changing this
  // number, and perhaps the first and last ids below.
  ASSERT_EQ(count, 51u);
  EXPECT_EQ(json_string_field(*research_configuration_at(docs, count - 1), "id"), "marine-stratus.replay");
  // One past the last index gives a null pointer, so callers can test the result without checking
  // the size first.
  EXPECT_FALSE(research_configuration_at(docs, count));
  EXPECT_EQ(research_configuration_index(docs, "marine-stratus.replay"), count - 1);
  EXPECT_EQ(research_configuration_index(docs, "regional-evolution.reference"), 0u);
  EXPECT_FALSE(research_configuration_index(docs, "nothing"));

  // Cited by no configuration, still found.
  const json::Value* tiles = research_citation_by_id(docs, "native-tiles");
  ASSERT_TRUE(tiles);
  EXPECT_EQ(json_string_field(*tiles, "title"), "Tessor Tiling a Domain");
  EXPECT_FALSE(research_citation_by_id(docs, "missing-citation"));
  // An unknown key gives an empty array, so callers can loop over the result without a check.
  EXPECT_TRUE(research_catalog_array(docs, "no-such-key").empty());
}

TEST(ResearchDocuments, ReadModesGiveTheirDefaults) {
  const ResearchDocuments& docs = fixture_documents();
  const json::Value& reference = *research_configuration_by_id(docs, "regional-evolution.reference");
  EXPECT_EQ(json_string_field(reference, "tracker"), "");  // null
  EXPECT_EQ(json_string_field(reference, "title"), "Regional reference");
  // A value that is no object behaves like one without the field.
  EXPECT_EQ(json_string_field(json::Value(3), "title"), "");

  const json::Value& profiles = docs.profiles.at_or_null("profiles");
  const json::Value& sixteen = profiles.at_or_null("16");
  ASSERT_TRUE(sixteen.as_object());
  EXPECT_FALSE(sixteen.find("storm_context"));
  // The 16 GiB profile has no such field, so the caller's fallback comes back. -7.5 is an unlikely
  // minimum, which makes the fallback easy to tell from the real 500 read in the next line.
  EXPECT_EQ(json_number_field(sixteen, "storm_context_minimum_km", -7.5), -7.5);
  EXPECT_EQ(json_number_field(profiles.at_or_null("8"), "storm_context_minimum_km", -7.5), 500.0);
  // The stored 64 must win over the fallback of 49.
  EXPECT_EQ(json_unsigned_field(profiles.at_or_null("32"), "nz", 49), 64u);

  auto doc = json::parse_value(R"({"u": 3, "i": -1, "f": 1.0, "big": 1e300, "s": "x", "a": [1, "b", null, "c"],
                                   "t": true, "q": "say \"hi\"", "third": 1.3333333333333333})");
  ASSERT_TRUE(doc);
  // The unsigned reader is stricter than the number reader. Only the integer 3 passes; -1 and 1.0
  // give the fallback 9, while the number reader accepts -1.
  EXPECT_EQ(json_unsigned_field(*doc, "u", 9), 3u);
  EXPECT_EQ(json_unsigned_field(*doc, "i", 9), 9u);  // -1 is no unsigned integer
  EXPECT_EQ(json_unsigned_field(*doc, "f", 9), 9u);  // nor is 1.0
  EXPECT_EQ(json_number_field(*doc, "i", 0), -1.0);
  EXPECT_EQ(json_number_field(*doc, "s", 2.5), 2.5);
  // Non-strings are skipped, not turned into text, so the 1 and the null vanish.
  EXPECT_EQ(main::json_string_list(*doc, "a"), (std::vector<std::string_view>{"b", "c"}));
  EXPECT_TRUE(json_array_field(*doc, "s").empty());
  struct Text {
    const char* key;
    const char* text;
  };
  // Values print as JSON, not as plain text: strings keep their quotes and escapes, 1.0 keeps its
  // decimal, arrays have no spaces and an absent key prints null.
  for (const Text& t : {Text{"u", "3"}, Text{"i", "-1"}, Text{"f", "1.0"}, Text{"big", "1e+300"}, Text{"s", "\"x\""},
                        Text{"t", "true"}, Text{"q", "\"say \\\"hi\\\"\""}, Text{"absent", "null"},
                        Text{"third", "1.3333333333333333"}, Text{"a", "[1,\"b\",null,\"c\"]"}})
    EXPECT_EQ(json_text_field(*doc, t.key), t.text) << t.key;
}

TEST(ResearchDocuments, FamilyNumbersFollowTheFixedOrder) {
  // Numbers start at 0, so 0 is a valid family and must not be read as "not found"; an unknown
  // name gives no value at all.
  EXPECT_EQ(research_family_number("general"), 0u);
  EXPECT_EQ(research_family_number("hypothetical_tropical"), 3u);
  EXPECT_EQ(research_family_number("coastal"), 11u);
  EXPECT_FALSE(research_family_number("Coastal"));
  EXPECT_FALSE(research_family_number(""));
}

}  // namespace
}  // namespace tessor_tui::research
