/*
 * Checks the path from TOML text to editor rows and back: reading and its refusals, validating one
 * bubble, listing the changes and writing the new text. Reading fills rows and read_rows alike;
 * the tests then edit rows, and a row's origin ties it to the bubble it was read from. Expected
 * output comes partly from literals and partly from a Python script that applies the same edit to
 * the same draft, described as a JSON list of operations. An added bubble is compared with the
 * script's result as data, since its layout may differ.
 */
#include "tessor_tui/scenario/perturbation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../domains/tomlkit_reference.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::scenario {
namespace {

using domains::testing::run_python_reference;
using domains::testing::same_toml_data;

// Each operation is an array led by its name: "set" and "remove" take a bubble's index from 0,
// "append" takes the new values and "drop" takes nothing. Numbers are passed as strings, so their
// spelling, such as "41.0", is part of the expectation.
std::string tomlkit_bubbles(const std::string& draft, const std::string& ops_json) {
  test_support::TempDir dir("tessor-bubbles");
  const auto in = dir.write("in.toml", draft);
  const auto out = dir.path() / "out.toml";
  // A failed run returns a marker that no expected output equals, so the comparison in the test
  // fails and shows the cause.
  if (run_python_reference("scenario/tomlkit_bubbles.py", {"edit", in.string(), out.string(), ops_json}) != 0)
    return "<tomlkit failed>";
  return test_support::read_text(out);
}

// Mixes integers and floats, has rh_preserve in one bubble only, and puts comments and another
// table around the bubbles, so that a careless rewrite shows up in a comparison of bytes.
const std::string kTables = R"(# run
[projection]
ref_lat = 35.5
ref_lon = -97

[perturbation]

[[perturbation.bubbles]]
center_lat = 40 # north
center_lon = -97.25
center_height_m = 1500
radius_km = 10
depth_m = 1500
amplitude_k = 2.0

[[perturbation.bubbles]]
center_lat = 41
center_lon = -98
center_height_m = 1500.0
radius_km = 8
depth_m = 1000
amplitude_k = 3
rh_preserve = true

[output]
dir = "out"
)";

// The middle bubble is spaced differently and the last one is followed by a comment, so a test can
// see whether the neighbours of a removed or added bubble keep their layout.
const std::string kInline = R"(perturbation = { bubbles = [
  { center_lat = 10, center_lon = 20, center_height_m = 0, radius_km = 5, depth_m = 500, amplitude_k = 1 },
  {center_lat=11,center_lon=21,center_height_m=0,radius_km=5,depth_m=500,amplitude_k=1},
  { center_lat = 12, center_lon = 22, center_height_m = 0, radius_km = 5, depth_m = 500, amplitude_k = 1 }, # last
] }
title = "x"
)";

ScenarioEditor open(const std::string& text) {
  auto e = read_perturbation_settings(text);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error());
  return e ? std::move(*e) : ScenarioEditor{};
}

TEST(Perturbation, ReadsRowsAndTemplate) {
  const ScenarioEditor e = open(kTables);
  ASSERT_EQ(e.read_rows.size(), 2u);
  // Texts are normalised when read: 2.0 becomes "2", and the absent rh_preserve becomes "false".
  EXPECT_EQ(e.read_rows[0].texts, (BubbleTexts{"40", "-97.25", "1500", "10", "1500", "2", "false"}));
  EXPECT_EQ(e.read_rows[1].texts, (BubbleTexts{"41", "-98", "1500", "8", "1000", "3", "true"}));
  // Origin counts from 0, while messages and review lines count bubbles from 1.
  EXPECT_EQ(e.read_rows[1].origin, 1u);
  EXPECT_EQ(e.rows, e.read_rows);
  EXPECT_EQ(e.new_template, (BubbleTexts{"35.5", "-97", "", "", "", "", "false"}));
  EXPECT_EQ(e.mode, ScenarioMode::List);
  EXPECT_EQ(e.review_page, 1u);
  EXPECT_EQ(e.review_width, 60u);
  EXPECT_FALSE(bubbles_changed(e));
  EXPECT_FALSE(has_reviewable_changes(e));

  const ScenarioEditor none = open("a = 1\n");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.new_template, (BubbleTexts{"", "", "", "", "", "", "false"}));

  // Absent numbers are read as empty texts and not refused, although validate_bubble would reject
  // them. The user can thus fill them in through the editor.
  const ScenarioEditor missing = open("[[perturbation.bubbles]]\ncenter_lat = 1\n");
  EXPECT_EQ(missing.rows[0].texts, (BubbleTexts{"1", "", "", "", "", "", "false"}));
}

TEST(Perturbation, ReadingRefusals) {
  // Wrong types and unknown keys are refused at reading with the place named. TOML itself allows
  // inf, but a bubble's number must be finite. A plain [perturbation.bubbles] table gets the same
  // answer as a number, because neither is an array.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a = [", "Correct the TOML in Settings first: "},
      {"perturbation = 1\n", "[perturbation] must be a table. Correct it in Settings first."},
      {"[perturbation]\nenabled = true\nbubbles = []\n",
       "Unsupported perturbation setting enabled. Correct it in Settings first."},
      {"[perturbation]\nbubbles = 3\n",
       "Use [[perturbation.bubbles]] entries or an array of inline tables in Settings."},
      {"[perturbation]\nbubbles = [{center_lat = 1}, 2]\n", "Each perturbation bubble must be a table."},
      {"[[perturbation.bubbles]]\ncenter_lat = 1\n[[perturbation.bubbles]]\nwidth = 2\n",
       "Bubble 2 has unsupported key width. Correct it in Settings first."},
      {"[[perturbation.bubbles]]\nrh_preserve = \"true\"\n",
       "Bubble 1: rh_preserve must be a boolean. Correct it in Settings first."},
      {"[[perturbation.bubbles]]\ncenter_lat = \"40\"\n",
       "Bubble 1: center_lat must be a number. Correct it in Settings first."},
      {"[[perturbation.bubbles]]\nradius_km = inf\n",
       "Bubble 1: radius_km must be a number. Correct it in Settings first."},
      {"[perturbation.bubbles]\ncenter_lat = 1\n",
       "Use [[perturbation.bubbles]] entries or an array of inline tables in Settings."},
  };
  for (const auto& c : cases) {
    const auto e = read_perturbation_settings(c.text);
    ASSERT_FALSE(e.has_value()) << c.text;
    // Compares the beginning only, as the message for broken TOML goes on after the colon.
    EXPECT_TRUE(e.error().starts_with(c.message)) << c.text << " -> " << e.error();
  }
}

TEST(Perturbation, ValidationInCheckOrder) {
  const BubbleTexts ok = {"40", "-97", "1500", "10", "1500", "2", "false"};
  // Each case below replaces one field of this valid bubble, so an error can come from that field
  // alone.
  ASSERT_TRUE(validate_bubble(ok).has_value());
  // Blanks around a number are accepted, but the switch must match exactly, so " true" fails. The
  // amplitude's upper bound is inclusive: 10 passes and 10.0001 does not. "-0" counts as zero, and
  // "1e999" is too large for a finite double.
  const struct {
    std::size_t field;
    const char* text;
    const char* message;  // empty: valid
  } cases[] = {
      {0, " -90 ", ""},
      {5, "10", ""},
      {5, "1e1", ""},
      {0, "+1", ""},
      {5, "10.0001", "Peak theta increase must be at most 10 K."},
      {0, "90.5", "Latitude must be between -90 and 90 degrees."},
      {1, "-180.01", "Longitude must be between -180 and 180 degrees."},
      {2, "-1", "Center height must be at least 0 m above ground."},
      {3, "0", "Horizontal radius (km) must be greater than zero."},
      {4, "-0", "Vertical half-depth (m) must be greater than zero."},
      {5, "0", "Peak theta increase (K) must be greater than zero."},
      {1, "", "Longitude (degrees E): enter one finite number."},
      {2, "1e999", "Center height (m AGL): enter one finite number."},
      {3, "nan", "Horizontal radius (km): enter one finite number."},
      {3, "12 K", "Horizontal radius (km): enter one finite number."},
      {3, "1\n2", "Horizontal radius (km): enter one finite number."},
      {0, "0x10", "Latitude (degrees N): enter one finite number."},
      {6, "True", "Preserve relative humidity must be true or false."},
      {6, " true", "Preserve relative humidity must be true or false."},
  };
  for (const auto& c : cases) {
    BubbleTexts t = ok;
    t[c.field] = c.text;
    const auto v = validate_bubble(t);
    if (*c.message == '\0') {
      EXPECT_TRUE(v.has_value()) << c.text;
    } else {
      ASSERT_FALSE(v.has_value()) << c.text;
      EXPECT_EQ(v.error(), c.message);
    }
  }
  // The radius is named first when radius and amplitude are both zero; a bad
  // number anywhere comes before every bound.
  BubbleTexts both = ok;
  both[3] = "0";
  both[5] = "0";
  EXPECT_EQ(validate_bubble(both).error(), "Horizontal radius (km) must be greater than zero.");
  both[0] = "95";
  both[6] = "x";
  both[4] = "";
  // Latitude 95 breaks a bound in the first field, yet the empty depth in a later field is
  // reported, since texts must all be numbers before bounds are looked at.
  EXPECT_EQ(validate_bubble(both).error(), "Vertical half-depth (m): enter one finite number.");
}

TEST(Perturbation, ReviewLines) {
  ScenarioEditor e = open(kTables);
  e.rows[1].texts[0] = "42";
  // Leaves the edited second bubble at position 0 with origin 1, so the review must match rows by
  // origin and not by position.
  e.rows.erase(e.rows.begin());
  e.rows.push_back(BubbleRow{std::nullopt, {"1", "2", "3", "4", "5", "6", "true"}});
  // The two numbers 2 count differently: the changed bubble keeps its number from the text that
  // was read, while the added one is numbered by its place in the current rows.
  const std::vector<std::string> expected = {
      "REMOVE bubble 1",
      "  Latitude (degrees N): 40",
      "  Longitude (degrees E): -97.25",
      "  Center height (m AGL): 1500",
      "  Horizontal radius (km): 10",
      "  Vertical half-depth (m): 1500",
      "  Peak theta increase (K): 2",
      "  Preserve relative humidity: false",
      "Bubble 2 · Latitude (degrees N): 41 → 42",
      "ADD bubble 2",
      "  Latitude (degrees N): 1",
      "  Longitude (degrees E): 2",
      "  Center height (m AGL): 3",
      "  Horizontal radius (km): 4",
      "  Vertical half-depth (m): 5",
      "  Peak theta increase (K): 6",
      "  Preserve relative humidity: true",
  };
  EXPECT_EQ(review_perturbation_changes(e, 200), expected);

  // Cut at the width, by display columns ("·" and "→" are one column each).
  const auto cut = review_perturbation_changes(e, 10);
  // "REMOVE bubble 1" has 15 columns, so a width of 10 cuts it inside a word into 10 and 5.
  EXPECT_EQ(cut[0], "REMOVE bub");
  EXPECT_EQ(cut[1], "ble 1");
  for (const auto& line : cut) EXPECT_LE(term::unicode::text_width(line), 10u) << line;

  ScenarioEditor same = open(kTables);
  EXPECT_EQ(review_perturbation_changes(same, 60),
            std::vector<std::string>{"No changes to the initial-state settings."});
  // No row differs here, yet there is something to review: a [perturbation] table without bubbles
  // is itself removed on writing, which leaves an empty text.
  ScenarioEditor empty = open("[perturbation]\nbubbles = []\n");
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_TRUE(has_reviewable_changes(empty));
  EXPECT_EQ(review_perturbation_changes(empty, 200),
            std::vector<std::string>{"Remove [perturbation] completely; use the unmodified analyzed initial state."});
  EXPECT_EQ(*build_perturbation_toml(empty), "");
}

// Replacements and removals give tomlkit's bytes; insertions give the same
// data with every other line unchanged.
TEST(Perturbation, WriteBackAgainstTomlkit) {
  {
    ScenarioEditor e = open(kTables);
    // The text "41" is written as 41.0, a float, as the operation below spells it.
    e.rows[0].texts[0] = "41";
    const auto out = build_perturbation_toml(e);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, tomlkit_bubbles(kTables, R"([["set",0,"center_lat","41.0"]])"));
    // Building must not alter the editor, because a review can be left and the rows edited
    // further; the next block also builds twice from one editor.
    EXPECT_EQ(e.rows[0].texts[0], "41");  // the editor is untouched
    EXPECT_EQ(e.document.to_text(), kTables);
  }
  {
    ScenarioEditor e = open(kTables);
    e.rows.erase(e.rows.begin());
    EXPECT_EQ(*build_perturbation_toml(e), tomlkit_bubbles(kTables, R"([["remove",0]])"));
    // Without rows the whole perturbation table goes, which is "drop" and not a series of
    // removals.
    e.rows.clear();
    EXPECT_EQ(*build_perturbation_toml(e), tomlkit_bubbles(kTables, R"([["drop"]])"));
  }
  {
    ScenarioEditor e = open(kInline);
    // The exponent form is written out as a plain float, 10.0.
    e.rows[2].texts[5] = "1e1";
    EXPECT_EQ(*build_perturbation_toml(e), tomlkit_bubbles(kInline, R"([["set",2,"amplitude_k","10.0"]])"));
    // The first of three removed: the other two keep their own layout.
    e = open(kInline);
    e.rows.erase(e.rows.begin());
    EXPECT_TRUE(bubbles_changed(e));
    const auto review = review_perturbation_changes(e, 200);
    // One heading and seven fields. The other two bubbles moved up a place but add no lines, since
    // their origins still lead to equal texts.
    EXPECT_EQ(review.size(), 8u);
    EXPECT_EQ(review[0], "REMOVE bubble 1");
    EXPECT_EQ(*build_perturbation_toml(e), R"(perturbation = { bubbles = [
  {center_lat=11,center_lon=21,center_height_m=0,radius_km=5,depth_m=500,amplitude_k=1},
  { center_lat = 12, center_lon = 22, center_height_m = 0, radius_km = 5, depth_m = 500, amplitude_k = 1 }, # last
] }
title = "x"
)");
  }
  {
    // Unchanged rows give the text back; an unchanged key stays absent.
    ScenarioEditor e = open(kTables);
    // The file has 2.0 where the row has "2"; writing every row back from its text would change
    // those bytes, so unchanged values must be left alone.
    EXPECT_EQ(*build_perturbation_toml(e), kTables);
    // This bubble has no rh_preserve, and its row shows "false" by default. Changing another field
    // must not write that default into the file.
    e.rows[0].texts[1] = "-97.5";
    const auto out = *build_perturbation_toml(e);
    EXPECT_EQ(out.find("rh_preserve = false"), std::string::npos);
  }
  {
    // A configuration without [perturbation]: the bubble goes under a
    // [[perturbation.bubbles]] header at the end, keys in field order.
    const std::string text = "[projection]\nref_lat = 35\nref_lon = -97.5\n";
    ScenarioEditor e = open(text);
    // The template supplies latitude, longitude and the switch; the four numbers it leaves empty
    // are set here, as an empty one fails validation.
    BubbleTexts t = e.new_template;
    t[2] = "0";
    t[3] = "10";
    t[4] = "1500";
    t[5] = "2";
    e.rows.push_back(BubbleRow{std::nullopt, t});
    const auto out = *build_perturbation_toml(e);
    EXPECT_TRUE(out.starts_with(text)) << out;
    // Searches for the closing bracket right behind the name, so the [[perturbation.bubbles]]
    // header does not match.
    EXPECT_EQ(out.find("[perturbation]"), std::string::npos) << out;
    // Unlike an edited bubble, a new one has all seven keys written, including rh_preserve =
    // false.
    EXPECT_NE(out.find("[[perturbation.bubbles]]\ncenter_lat = 35.0\ncenter_lon = -97.5\ncenter_height_m = 0.0\n"
                       "radius_km = 10.0\ndepth_m = 1500.0\namplitude_k = 2.0\nrh_preserve = false\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(same_toml_data(
        out, tomlkit_bubbles(text,
                             R"([["append",{"center_lat":"35.0","center_lon":"-97.5","center_height_m":"0.0",)"
                             R"("radius_km":"10.0","depth_m":"1500.0","amplitude_k":"2.0","rh_preserve":"false"}]])")));
    EXPECT_TRUE(read_perturbation_settings(out).has_value());
  }
  {
    // A new inline bubble in an existing array; a failing row names its number.
    ScenarioEditor e = open(kInline);
    // The empty depth makes the new row invalid. It is the fourth row, so the error says bubble 4,
    // and no text is produced until the field is filled.
    e.rows.push_back(BubbleRow{std::nullopt, {"1", "2", "3", "4", "", "6", "true"}});
    EXPECT_EQ(build_perturbation_toml(e).error(), "Bubble 4: Vertical half-depth (m): enter one finite number.");
    e.rows.back().texts[4] = "5";
    const auto out = *build_perturbation_toml(e);
    const auto again = read_perturbation_settings(out);
    ASSERT_TRUE(again.has_value()) << out;
    EXPECT_EQ(again->rows.size(), 4u);
    // Reading the result again gives the typed texts, so a value survives being written and read
    // without changing its spelling.
    EXPECT_EQ(again->rows[3].texts, (BubbleTexts{"1", "2", "3", "4", "5", "6", "true"}));
    EXPECT_NE(out.find("# last"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessor_tui::scenario
