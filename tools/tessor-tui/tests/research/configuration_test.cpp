// Method labels, family, start action, ladder text and the detail text of
// research configurations.
#include "tessor_tui/research/configuration.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tessor_tui/plotsettings/products.hpp"

namespace tessor_tui::research {
namespace {

using testing::fixture_configuration;
using testing::fixture_documents;

// A parse failure is recorded with the text but does not stop the test. The caller then works on a
// null value, so later checks may fail as well.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Splits at each blank line and keeps empty pieces, so the result has at least one element: ""
// gives one empty string, and "a\n\nb" gives "a" and "b". Text that begins with "\n\n" gives an
// empty first section, which keeps the positions of the later sections fixed.
std::vector<std::string> sections_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find("\n\n", start);
    // In the last section end is npos, and passing npos on as the length takes the rest of the
    // text. Subtracting start from it first would give a meaningless count.
    out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return out;
    start = end + 2;
  }
}

// The section that starts with the heading, or "".
std::string section(const std::string& details, std::string_view heading) {
  // The first match wins and the comparison is a plain prefix test. Callers therefore add the two
  // spaces after a heading such as "Plots  " so that a longer heading with the same beginning
  // cannot match.
  for (const std::string& s : sections_of(details)) {
    if (s.starts_with(heading)) return s;
  }
  // An absent section and an empty one look alike here. Checks for absence rely on this, and a
  // misspelt heading would satisfy them too.
  return {};
}

TEST(ResearchConfiguration, ListMembersKeepTheirTextsInOrder) {
  const json::Value c = parse(R"({"diagnostics": ["mslp", 3, "10m_wind", null, ""], "title": "t",
                                  "limitations": "not a list"})");
  // The number 3 and the null are dropped, while the empty string stays because it is still a
  // string. Order follows the JSON array.
  EXPECT_EQ(research_config_list(c, "diagnostics"), (std::vector<std::string_view>{"mslp", "10m_wind", ""}));
  // Each wrong shape gives an empty list and no error: a string in place of the array, a key that
  // is absent, and a root that is itself an array.
  EXPECT_TRUE(research_config_list(c, "limitations").empty());
  EXPECT_TRUE(research_config_list(c, "citation_ids").empty());
  EXPECT_TRUE(research_config_list(parse(R"(["mslp"])"), "diagnostics").empty());
}

TEST(ResearchConfiguration, MethodLabelsAndStartActions) {
  struct Case {
    const char* configuration;
    const char* label;
    ResearchAction action;
  };
  // The rows fix how the two fields combine. archived_downscale gives Downscale; a
  // requires_existing_state of true gives OpenScenario, even with an unknown or missing method.
  // controlled_scenario is the exception and stays SetUp with the flag set. The method is matched
  // by exact case, so "Nested" gets the general label, and the flag must be a JSON boolean, so the
  // string "true" counts as not set.
  const Case cases[] = {
      {R"({"method": "nested"})", "Focused nested forecast", ResearchAction::SetUp},
      {R"({"method": "regional", "requires_existing_state": false})", "Regional coverage", ResearchAction::SetUp},
      {R"({"method": "moving_nest", "requires_existing_state": true})", "Feature-following nest",
       ResearchAction::OpenScenario},
      {R"({"method": "archived_downscale"})", "Archived-parent downscale", ResearchAction::Downscale},
      {R"({"method": "controlled_scenario", "requires_existing_state": true})", "Controlled initial-state experiment",
       ResearchAction::SetUp},
      {R"({"method": "Nested"})", "Research configuration", ResearchAction::SetUp},
      {R"({"method": 3, "requires_existing_state": true})", "Research configuration", ResearchAction::OpenScenario},
      {R"({"requires_existing_state": true})", "Research configuration", ResearchAction::OpenScenario},
      {R"({"requires_existing_state": "true"})", "Research configuration", ResearchAction::SetUp},
      {R"([1, 2])", "Research configuration", ResearchAction::SetUp},
  };
  for (const Case& c : cases) {
    const json::Value v = parse(c.configuration);
    EXPECT_EQ(research_method_label(v), c.label) << c.configuration;
    EXPECT_EQ(research_start_action(v), c.action) << c.configuration;
  }
  // The same three actions again, now from whole catalogue entries, so a change to these fixture
  // entries can break this test as well.
  EXPECT_EQ(research_start_action(fixture_configuration("scenario-tropical-input.follow")),
            ResearchAction::OpenScenario);
  EXPECT_EQ(research_start_action(fixture_configuration("scenario-convection.gentle")), ResearchAction::SetUp);
  EXPECT_EQ(research_start_action(fixture_configuration("hail-growth.archive")), ResearchAction::Downscale);
}

TEST(ResearchConfiguration, FamilyThroughLeafAndSubmode) {
  const ResearchDocuments& docs = fixture_documents();
  // The configuration is found through its leaf_id and the family comes from the catalogue. The
  // result is an optional: an unknown leaf, a leaf_id that is a number and a root that is no
  // object all give nullopt, not an empty name.
  EXPECT_EQ(research_family_for_configuration(docs, fixture_configuration("scenario-convection.gentle")),
            "hypothetical_tropical");
  EXPECT_EQ(research_family_for_configuration(docs, fixture_configuration("atmospheric-river.barrier")), "flood");
  EXPECT_EQ(research_family_for_configuration(docs, parse(R"({"leaf_id": "nowhere"})")), std::nullopt);
  EXPECT_EQ(research_family_for_configuration(docs, parse(R"({"leaf_id": 4})")), std::nullopt);
  EXPECT_EQ(research_family_for_configuration(docs, parse("17")), std::nullopt);
}

TEST(ResearchConfiguration, LadderTexts) {
  struct Case {
    const char* ladder;
    const char* text;
  };
  // Each ratio divides the spacing before it: 12 / 3 = 4, then 4 / 3 = 1.33. At most two decimals
  // are shown and trailing zeros go, so 12.0 prints as 12 and 4.5 / 1.8 as 2.5. Ratios that are
  // not numbers are skipped without ending the ladder, so ["3", 3, null] leaves one step, 12 to 4.
  // A root spacing that is missing or not a number becomes 12.
  const Case cases[] = {
      {R"({"root_dx_km": 12, "nest_ratios": [3, 3]})", "12 \u2192 4 \u2192 1.33"},
      {R"({"root_dx_km": 12, "nest_ratios": [4, 3]})", "12 \u2192 3 \u2192 1"},
      {R"({"root_dx_km": 4, "nest_ratios": [4]})", "4 \u2192 1"},
      {R"({"root_dx_km": 12, "nest_ratios": [3, 2]})", "12 \u2192 4 \u2192 2"},
      {R"({"root_dx_km": 9, "nest_ratios": []})", "9"},
      {R"({"root_dx_km": 4.5, "nest_ratios": [1.8]})", "4.5 \u2192 2.5"},
      {R"({"root_dx_km": 12.0, "nest_ratios": ["3", 3, null]})", "12 \u2192 4"},
      {R"({"nest_ratios": [3]})", "12 \u2192 4"},
      {R"({"root_dx_km": "12", "nest_ratios": 3})", "12"},
      {R"(null)", "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(research_ladder_text(parse(c.ladder)), c.text) << c.ladder;
  // A zero ratio gives no crash and no number.
  EXPECT_EQ(research_ladder_text(parse(R"({"root_dx_km": 12, "nest_ratios": [0]})")), "12 \u2192 inf");
}

TEST(ResearchConfiguration, DiagnosticLabels) {
  // These two ids have labels of their own. For the ids in the loop below the expected text is
  // taken from product_label itself, so rewording a product there does not break this test.
  EXPECT_EQ(research_diagnostic_label("var:wrf_lapse_rate_700_500"), "700-500 hPa plain-temperature lapse rate");
  EXPECT_EQ(research_diagnostic_label("var:wrf_lapse_rate_0_3km"), "0-3 km plain-temperature lapse rate");
  for (std::string_view id : {"mslp_10m_winds", "uh_2to5km", "var:wrf_t2", "anything"})
    EXPECT_EQ(research_diagnostic_label(id), plotsettings::product_label(id)) << id;
}

TEST(ResearchConfiguration, StormClassLinesFollowTheHardwareProfiles) {
  // 12 → 4 → 1.33 with a 600 km span: wider context for 8 and 12 GiB.
  const std::string details =
      research_configuration_details(fixture_documents(), fixture_configuration("rotation.structure"));
  const std::string dot = "\u00b7";
  const std::string arrow = " \u2192 ";
  // The wide and plain lines differ only in the "wider context" part. Both carry the profile's
  // ladder of 12, 3 and 1 km, not the catalogue's 12, 4 and 1.33 km.
  const std::string wide =
      "12" + arrow + "3" + arrow + "1 km " + dot + " 49 levels " + dot + " wider context " + dot + " fit not checked";
  const std::string plain = "12" + arrow + "3" + arrow + "1 km " + dot + " 49 levels " + dot + " fit not checked";
  // Comparing the whole section fixes the order of the classes, the leading space that lines " 8"
  // up with the two-digit sizes, and the closing note. Only the 32 GiB line has 64 levels; the
  // others have 49.
  EXPECT_EQ(section(details, "Profile grid requests"),
            "Profile grid requests\n"
            "These are profile choices, not checked fits. For an 8 GiB target start with Auto or profile 8. Higher "
            "profiles can fail the same question's minimum study area on a smaller budget.\n"
            " 8 GiB profile  " +
                wide + "\n12 GiB profile  " + wide + "\n16 GiB profile  " + plain + "\n24 GiB profile  " + plain +
                "\n32 GiB profile  12" + arrow + "3" + arrow + "1 km " + dot + " 64 levels " + dot +
                " fit not checked\n"
                "Actual available memory determines domain sizes; native study-area checks can refuse a fit. Auto "
                "selects a profile supported by sampled capacity and free memory.");
  // A 400 km span is below the 500 km of the wider context: 4 → 1 for 8 and 12 GiB.
  const std::string small =
      research_configuration_details(fixture_documents(), fixture_configuration("hail-growth.structure"));
  // The newline at the end of the searched text matters: it shows that nothing follows "fit not
  // checked" on that line. The start of the text shows that the ladder begins at 4 km and not at
  // 12.
  EXPECT_NE(section(small, "Profile grid requests")
                .find(" 8 GiB profile  4" + arrow + "1 km " + dot + " 49 levels " + dot + " fit not checked\n"),
            std::string::npos);
  // An absent section would satisfy this check too, but the search just above has already shown
  // that the section exists.
  EXPECT_EQ(section(small, "Profile grid requests").find("wider context"), std::string::npos);
  // Regional: 12, 9, 6, 3 and 3 km with no nests.
  const std::string regional = section(
      research_configuration_details(fixture_documents(), fixture_configuration("regional-evolution.reference")),
      "Profile grid requests");
  // The unit directly after the first number is what proves that there is no nest. A ladder such
  // as 12 to 4 km would have an arrow after the 12, and the search would fail.
  for (const char* line : {" 8 GiB profile  12 km", "12 GiB profile  9 km", "16 GiB profile  6 km",
                           "24 GiB profile  3 km", "32 GiB profile  3 km"})
    EXPECT_NE(regional.find(line), std::string::npos) << line;
  // Mesoscale (finest 4 km): the profile's mesoscale ladders.
  const std::string meso =
      section(research_configuration_details(fixture_documents(), fixture_configuration("regional-evolution.front")),
              "Profile grid requests");
  // The ladder depends on the hardware class here as well: 16 GiB gets one nest, 9 / 3 = 3 km, and
  // 24 GiB gets two, 12 / 3 = 4 and 4 / 2 = 2 km. The searches end at "km", so the level count is
  // left open.
  EXPECT_NE(meso.find("16 GiB profile  9" + arrow + "3 km"), std::string::npos);
  EXPECT_NE(meso.find("24 GiB profile  12" + arrow + "4" + arrow + "2 km"), std::string::npos);
}

TEST(ResearchConfiguration, ControlledScenarioKeepsItsOwnLadder) {
  const std::string block =
      section(research_configuration_details(fixture_documents(), fixture_configuration("scenario-convection.gentle")),
              "Profile grid requests");
  // The sizes are strings because the 8 needs its leading space to match the aligned column.
  for (const char* cls : {" 8", "12", "16", "24", "32"}) {
    // The same ladder and 49 levels are expected for all five classes, so the memory size changes
    // nothing in a controlled scenario.
    EXPECT_NE(block.find(std::string(cls) + " GiB profile  12 \u2192 4 km \u00b7 49 levels \u00b7 fit not checked"),
              std::string::npos)
        << cls;
  }
  // 64 levels is what the 32 GiB class gives a storm configuration. Its absence shows that the
  // profile's level count is not applied here.
  EXPECT_EQ(block.find("64 levels"), std::string::npos);
}

TEST(ResearchConfiguration, DetailSectionsInOrder) {
  const ResearchDocuments& docs = fixture_documents();
  const std::string follow = research_configuration_details(docs, fixture_configuration("rotation.follow"));
  const auto parts = sections_of(follow);
  // This must be an ASSERT, since the lines below index parts directly. It is a lower bound, so
  // sections can be added later in the text without failing here.
  ASSERT_GE(parts.size(), 14u);
  // Only the first five sections are checked by position. Later ones are found by their heading,
  // because some appear only for certain configurations and would shift the indexes.
  EXPECT_EQ(parts[0], "What does the follow the rotating updraft show about this question?");
  EXPECT_EQ(parts[1],
            "Validation status  unvalidated. Review the actual inputs, run and diagnostics before drawing scientific "
            "conclusions.");
  EXPECT_EQ(parts[2], "Method  Feature-following nest");
  // The catalogue's own ladder, 12 / 3 = 4 and 4 / 3 = 1.33, is shown here even though the profile
  // lines further down may request another one.
  EXPECT_EQ(parts[3],
            "Catalog geometry intent  Feature-following nest \u00b7 12 \u2192 4 \u2192 1.33 km \u00b7 6 h intent. The "
            "profile below selects the actual requested ladder; native creation reports the fitted grid.");
  EXPECT_EQ(parts[4], "Minimum root study span  600 km in each direction");
  // The product names come from product_label, but the last entry is literal because the
  // lapse-rate id has a label of its own. The order follows the configuration's diagnostics.
  EXPECT_EQ(section(follow, "Plots  "), "Plots  " + plotsettings::product_label("mslp_10m_winds") + ", " +
                                            plotsettings::product_label("2m_temperature") + ", " +
                                            plotsettings::product_label("total_qpf") +
                                            ", 700-500 hPa plain-temperature lapse rate");
  EXPECT_EQ(
      section(follow, "Following  "),
      "Following  uh \u00b7 threshold 50 m2/s2 \u00b7 every 300 s. Case-review starting signal: 50 m2/s2 UH, with "
      "required 25 dBZ echo fallback before rotation develops.");
  // Only the beginning is compared, so the explanation after the starting value can be reworded
  // freely.
  EXPECT_TRUE(
      section(follow, "Centroid radius  ").starts_with("Centroid radius  The current native starting value is 50 km"));
  EXPECT_EQ(section(follow, "Fixed child coverage"), "");  // a moving nest
  // The unknown citation gives no line; the heading stays.
  EXPECT_EQ(parts.back(),
            "Research sources\nThe Dependence of Numerically Simulated Convective Storms on Vertical Wind Shear and "
            "Buoyancy (1982): https://doi.org/10.1175/1520-0493(1982)110<0504:TDONSC>2.0.CO;2\nTessor Plot Presets: "
            "docs/tessor-tui/plot-presets.md\nTessor Domain Tracking Controls: docs/tessor-tui/tracking.md");
  EXPECT_EQ(section(follow, "Limits  "),
            "Limits  One run samples one realization. The stated settings are proposed experiment settings.");
  EXPECT_EQ(
      section(follow, "Inputs  "),
      "Inputs  A supported source and explicit UTC cycle. Save the fields needed by the listed native diagnostics.");

  // Further analysis is the second section.
  const auto front =
      sections_of(research_configuration_details(docs, fixture_configuration("regional-evolution.front")));
  // The section comes directly after the question and moves the later ones down by one. In
  // rotation.follow the validation status holds this second place.
  EXPECT_EQ(
      front[1],
      "Additional analysis required\nPrecipitation-type categories are not supplied by the current Tessor history "
      "renderer.\nThe requested cloud panel shows low, middle and high layer cloud cover.");
  EXPECT_EQ(
      section(sections_of(research_configuration_details(docs, fixture_configuration("regional-evolution.front")))[0],
              "x"),
      "");
  // The counterpart to the moving nest above: this configuration does get the section on fixed
  // child coverage.
  EXPECT_TRUE(section(research_configuration_details(docs, fixture_configuration("regional-evolution.front")),
                      "Fixed child coverage  ")
                  .starts_with("Fixed child coverage  The event can leave"));

  // The scenario section prints JSON texts: +1.0 K, true/false.
  EXPECT_EQ(section(research_configuration_details(docs, fixture_configuration("scenario-convection.humidity")),
                    "Initial state  "),
            "Initial state  +1.0 K warm bubble \u00b7 1500.0 m AGL \u00b7 radius 10.0 km \u00b7 half-depth 1500.0 m "
            "\u00b7 preserve RH true. Placement: user-selected domain centre.");

  // The open-scenario and downscale configurations get one text instead of class lines.
  EXPECT_EQ(section(research_configuration_details(docs, fixture_configuration("scenario-tropical-input.follow")),
                    "Profile grid requests"),
            "Profile grid requests\nOpen the supplied scenario first. Its actual state and grid remain authoritative; "
            "use Fit a starter to compare resource budgets.");
  // Having to open a scenario first does not remove the tracking section; the two are independent.
  EXPECT_FALSE(section(research_configuration_details(docs, fixture_configuration("scenario-tropical-input.follow")),
                       "Following  ")
                   .empty());
  // All five classes share one line because the child is sized from the parent run and the
  // available memory, not from a class ladder.
  EXPECT_EQ(section(research_configuration_details(docs, fixture_configuration("hail-growth.archive")),
                    "Profile grid requests"),
            "Profile grid requests\n8 / 12 / 16 / 24 / 32 GiB: native point sizing fits one child to the actual parent "
            "and available memory. Parent spacing, chosen ratio, cadence and surface state remain authoritative.");
}

TEST(ResearchConfiguration, EmptyConfigurationKeepsTheFixedSections) {
  // A default json::Value is null, so each field look-up misses. This is the lowest case the
  // detail text must handle without failing.
  const std::string details = research_configuration_details(fixture_documents(), json::Value());
  const auto parts = sections_of(details);
  // The exact count shows that no optional section appears for an empty configuration, and it
  // protects the indexes below.
  ASSERT_EQ(parts.size(), 12u);
  // The question is still written when it is empty, so the text starts with the blank line and the
  // first section is "". Leaving it out would move each later index by one.
  EXPECT_EQ(parts[0], "");
  // The span is printed as JSON text, and a missing value prints as null. No default number is put
  // in its place.
  EXPECT_EQ(parts[4], "Minimum root study span  null km in each direction");
  // For an empty value or list the heading and its two spaces remain, with nothing after them.
  EXPECT_EQ(parts[6], "Study area  ");
  EXPECT_EQ(parts[7], "Compare  ");
  EXPECT_EQ(parts[8], "Plots  ");
  // With no citations only the heading line is left, without a newline after it.
  EXPECT_EQ(parts[11], "Research sources");
  // Diagnostics: non-strings skipped.
  const auto mixed = parse(R"({"diagnostics": ["total_qpf", 4, "var:wrf_lapse_rate_0_3km"]})");
  // The 4 leaves no trace, not even an empty item between two commas: the labels on either side of
  // it are joined directly.
  EXPECT_EQ(section(research_configuration_details(fixture_documents(), mixed), "Plots  "),
            "Plots  " + plotsettings::product_label("total_qpf") + ", 0-3 km plain-temperature lapse rate");
}

}  // namespace
}  // namespace tessor_tui::research
