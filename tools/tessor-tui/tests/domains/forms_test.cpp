/*
 * Exercises the guided nest forms from opening to the text they write back. A test opens a form on
 * a draft by domain index and edit kind, changes field texts by key and applies the form, which
 * gives either the new TOML or a refusal message. Written results are compared with literal text
 * or with what tomlkit makes of the same edit, in some places byte for byte and in others as data.
 * The forms share one sample draft whose domains differ in the settings they already have. Several
 * tests apply a form more than once, because applying must not change the document it was read
 * from.
 */
#include "tessor_tui/domains/forms.hpp"

#include <gtest/gtest.h>

#include "tessor_tui/domains/nests.hpp"
#include "tomlkit_reference.hpp"

namespace tessor_tui::domains {
namespace {

// The tests pick domains by position, not by grid_id: indexes 0, 1, 2 and 3 hold grid ids 1, 2, 5
// and 3. Index 0 is the root, 1 has storm tracking, 2 has a fixed start_time, and 3 has the start
// trigger, retirement and re-arm. The odd spellings, such as 1e3, the comment after nx and the
// extra key in retire, are there to be kept by edits, so changing them breaks the byte
// comparisons.
constexpr std::string_view kForms = R"(# nests
[[domain]]
grid_id = 1
parent_id = 0
nx = 100 # cells
ny = 80
dx = 3000
history_interval_s = 1e3

[[domain]]
grid_id = 2
parent_id = 1
nx = 61
ny = 61
follow = { field = "pressure", level_hpa = [850, 700], threshold = 2 }

[[domain]]
grid_id = 5
parent_id = 1
nx = 40
ny = 40
start_time = 2026-09-05T06:00:00

[[domain]]
grid_id = 3
parent_id = 1
nx = 31
ny = 31
spawn = { trigger = "time", at_s = 600 }
retire = { trigger = "time", at_s = 1200, extra = 1 }
rearm = { max_firings = 2, cooldown_s = 60 }
)";

// Uses EXPECT and not ASSERT because gtest's fatal checks return without a value and so do not
// compile in a function that returns a form.
NestForm open(std::size_t index, NestEditKind kind, std::string_view draft = kForms) {
  auto form = open_nest_form(std::string(draft), index, kind);
  EXPECT_TRUE(form) << form.error();
  return form ? *form : NestForm{};
}

// Returns a reference, so assigning to its text edits the form itself. An unknown key is reported
// as a failure, and the first field is handed back because a reference has to refer to something.
NestField& field(NestForm& form, std::string_view key) {
  for (NestField& f : form.fields) {
    if (f.key == key) return f;
  }
  ADD_FAILURE() << "no field " << key;
  return form.fields.front();
}

// The required fields of an Add child form: size, ratios, place in the
// parent and output interval.
void fill_child(NestForm& form, std::string_view size, std::string_view i_start, std::string_view j_start,
                std::string_view history) {
  // The first element spells out the pair type, and the plain braces after it are converted to
  // that type. The one size goes into both nx and ny, so the child is square.
  for (auto [key, value] : {std::pair{"nx", size},
                            {"ny", size},
                            {"parent_grid_ratio", std::string_view("3")},
                            {"parent_time_step_ratio", std::string_view("3")},
                            {"i_parent_start", i_start},
                            {"j_parent_start", j_start},
                            {"history_interval_s", history}}) {
    field(form, key).text = value;
  }
}

// Opening fills each field with the text as it stands in the draft, and a setting the draft lacks
// gives an empty text.
TEST(NestForms, OpeningReadsTheConfiguration) {
  NestForm add = open(0, NestEditKind::AddChild);
  EXPECT_EQ(add.title, "d01 - Add child");
  // The new ID is one above the highest in use, 5 + 1 = 6. Counting the four domains would give 5,
  // which is already taken.
  EXPECT_EQ(add.next_grid_id, 6);
  EXPECT_EQ(add.hint, "New d06 inside d01. Enter its grid size and placement.");
  EXPECT_EQ(add.fields.size(), 8u);
  // The parent's own nx, ny and interval must not leak into the new child as defaults.
  for (const NestField& f : add.fields) EXPECT_TRUE(f.text.empty()) << f.key;

  NestForm root = open(0, NestEditKind::EditGrid);
  // The root has fewer grid fields than a nest: five here against the eight of index 1 below.
  ASSERT_EQ(root.fields.size(), 5u);
  EXPECT_EQ(field(root, "nx").text, "100");
  // The field holds the source spelling and not the number 1000, so a value left alone can be
  // written back unchanged.
  EXPECT_EQ(field(root, "history_interval_s").text, "1e3");
  EXPECT_EQ(field(root, "dy").text, "");
  EXPECT_EQ(open(1, NestEditKind::EditGrid).fields.size(), 8u);
  NestForm delayed = open(2, NestEditKind::EditGrid);
  EXPECT_EQ(field(delayed, "start_time").text, "2026-09-05T06:00:00");

  NestForm tracking = open(1, NestEditKind::StormTracking);
  EXPECT_EQ(tracking.title, "d02 - Storm tracking");
  // The on/off switch is an ordinary field with a reserved key at the front of the list. It reads
  // true here because d02 has a follow table; index 2 has no spawn table, so the start trigger at
  // the end of this test reads false.
  EXPECT_EQ(tracking.fields.front().key, "@enabled");
  EXPECT_EQ(tracking.fields.front().text, "true");
  EXPECT_EQ(tracking.fields.front().options, (std::vector<std::string>{"false", "true"}));
  EXPECT_EQ(field(tracking, "follow.field").text, "pressure");
  EXPECT_EQ(field(tracking, "follow.level_hpa").text, "[850, 700]");
  EXPECT_EQ(tracking.hint, "Blank optional fields remove those settings. F2 applies; Ctrl+S saves.");
  EXPECT_EQ(open(2, NestEditKind::StartTrigger).fields.front().text, "false");
}

TEST(NestForms, OpeningRefusals) {
  // Gives d02 a second owner for its tracking, next to the follow table it already has in its own
  // domain entry.
  const std::string relocation = std::string(kForms) + "\n[relocation]\ngrid_id = 2\nfollow = { field = \"uh\" }\n";
  // The highest ID is the largest signed 64-bit integer, so there is no next one. The two cases
  // using this draft add no domain and are refused all the same, which shows that the next ID is
  // worked out on opening, whatever the kind.
  const std::string max_id =
      "[[domain]]\ngrid_id = 9223372036854775807\nparent_id = 0\n[[domain]]\ngrid_id = 2\nparent_id = 1\n";
  struct Case {
    std::string draft;
    std::size_t index;
    NestEditKind kind;
    std::string message;
  };
  // Index 4 is one past the last of the four domains. The empty domain array is valid TOML, so it
  // gets the message about missing entries and not the one about correcting the TOML.
  const Case cases[] = {
      {std::string(kForms), 0, NestEditKind::Retirement,
       "Choose a child nest for tracking or lifecycle settings. Add a finer child nest from this domain first."},
      {std::string(kForms), 4, NestEditKind::EditGrid, "Choose an existing domain."},
      {"[[domain]]\ngrid_id = \"1\"\n", 0, NestEditKind::EditGrid, "Domain grid_id must be an integer."},
      {"domain = []\n", 0, NestEditKind::EditGrid,
       "Open or create a configuration with [[domain]] entries first. All settings remains available for other TOML "
       "formats."},
      {relocation, 1, NestEditKind::StormTracking,
       "This nest has both domain.follow and relocation.follow. Resolve the two owners in Settings before guided "
       "editing."},
      {max_id, 0, NestEditKind::EditGrid, "No available domain ID."},
      {max_id, 1, NestEditKind::Rearm, "No available domain ID."},
  };
  for (const Case& c : cases) {
    auto form = open_nest_form(c.draft, c.index, c.kind);
    // Fatal, because a form that opened has no error to read on the next line.
    ASSERT_FALSE(form) << c.message;
    EXPECT_EQ(form.error(), c.message);
  }
  // Just the prefix is compared; what follows it is the parser's own description of the fault.
  EXPECT_TRUE(open_nest_form("a = ", 0, NestEditKind::EditGrid).error().starts_with("Correct the TOML first: "));
}

// When the relocation table names the opened nest, the tracking form edits that table instead of
// domain.follow. Here its grid_id 5 is the domain at index 2.
TEST(NestForms, RelocationModeEditsTheRelocationTable) {
  const std::string draft =
      std::string(kForms) + "\n[relocation]\ngrid_id = 5\ncadence_seconds = 300\nfollow = { field = \"pressure\" }\n";
  NestForm form = open(2, NestEditKind::StormTracking, draft);
  ASSERT_TRUE(form.relocation_mode);
  EXPECT_EQ(form.hint, "Edit this nest's existing relocation tracking.");
  EXPECT_EQ(field(form, "cadence_seconds").text, "300");
  EXPECT_EQ(field(form, "follow.field").text, "pressure");
  field(form, "follow.threshold").text = "2";
  field(form, "follow.search_margin_cells").text = "3";
  field(form, "follow.min_shift_cells").text = "1";
  field(form, "follow.max_shift_cells").text = "4";
  field(form, "follow.cooldown_seconds").text = "600";
  field(form, "max_move_parent_cells").text = "9";
  // Keys starting with "follow." go inside the inline table, in the order of the expected text,
  // while max_move_parent_cells becomes a new line of the relocation table itself.
  auto text = apply_domain_edits(form);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->ends_with(
      "[relocation]\ngrid_id = 5\ncadence_seconds = 300\nfollow = { field = \"pressure\", threshold = 2, "
      "search_margin_cells = 3, min_shift_cells = 1, max_shift_cells = 4, cooldown_seconds = 600 }\n"
      "max_move_parent_cells = 9\n"))
      << *text;
  // The same form is applied again with its other texts still filled in. The result has neither
  // the follow table nor the max_move_parent_cells line of the first apply, because each apply
  // starts from the draft as read. The grid_id and cadence lines stay.
  field(form, "@enabled").text = "false";
  text = apply_domain_edits(form);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->ends_with("[relocation]\ngrid_id = 5\ncadence_seconds = 300\n")) << *text;
  // Another nest's relocation leaves d02's own tracking alone.
  EXPECT_FALSE(open(1, NestEditKind::StormTracking, draft).relocation_mode);
}

// Field edits and the message each gives, in the order the checks run.
TEST(NestForms, ChecksAndRefusals) {
  using Edits = std::vector<std::pair<std::string, std::string>>;
  // The edits are made on a fresh form over kForms, so a case starts from the settings that its
  // domain has there.
  struct Case {
    std::size_t index;
    NestEditKind kind;
    Edits edits;
    std::string message;  // empty: accepted
  };
  // Order decides which message appears. The three policies build on each other, so they come off
  // in the order re-arm, retirement, start trigger, and go on in reverse. Changing nx to 12.0 on
  // d02 reports the bad number although required fields such as the ratios are still blank,
  // because nx is checked first. The accepted case has to fill those in, and takes 1_000 and 0x10
  // since both are TOML integers. The value with a line break is refused before it could add a
  // second key to the table.
  const Case cases[] = {
      {3, NestEditKind::Retirement, {{"@enabled", "false"}}, "Disable re-arm before removing retirement."},
      {3,
       NestEditKind::StartTrigger,
       {{"@enabled", "false"}},
       "Disable re-arm and retirement before removing their start trigger."},
      {2,
       NestEditKind::StartTrigger,
       {{"@enabled", "true"}, {"spawn.trigger", "time"}, {"spawn.at_s", "5"}},
       "This nest already has start_time. Clear its delayed start in Grid settings before enabling a trigger."},
      {1, NestEditKind::Retirement, {{"@enabled", "true"}}, "Configure a triggered start before enabling retirement."},
      {1,
       NestEditKind::Rearm,
       {{"@enabled", "true"}},
       "Configure both triggered start and retirement before enabling re-arm."},
      {3,
       NestEditKind::StartTrigger,
       {{"spawn.earliest_s", "60"}},
       "time refuses Watch starts after seconds. Edit that field and Ctrl+U to clear it. Values are kept until you "
       "change them."},
      {3,
       NestEditKind::StartTrigger,
       {{"spawn.trigger", "uh"}, {"spawn.at_s", ""}, {"spawn.earliest_s", "0"}, {"spawn.latest_s", "9"}},
       "spawn trigger uh requires threshold."},
      {3,
       NestEditKind::StartTrigger,
       {{"spawn.trigger", "Time"}, {"spawn.at_s", ""}},
       "Start trigger: choose time, pressure, uh, reflectivity."},
      {1,
       NestEditKind::StormTracking,
       {{"follow.field", "uh"}, {"follow.level_hpa", ""}, {"follow.fallback_threshold", " "}},
       "UH tracking requires Reflectivity fallback (dBZ). Enter the echo threshold used before rotation develops."},
      {1,
       NestEditKind::StormTracking,
       {{"follow.fallback_threshold", "40"}},
       "pressure refuses Reflectivity fallback (dBZ). Edit that field and Ctrl+U to clear it. Values are kept until "
       "you change them."},
      {1,
       NestEditKind::StormTracking,
       {{"follow.field", "attribute"}, {"follow.level_hpa", ""}, {"follow.fallback_threshold", ""}},
       "Attribute tracking requires Model attribute. Choose the actual field and vertical meaning before applying."},
      {1, NestEditKind::StormTracking, {{"follow.threshold", "inf"}}, "Signal threshold: enter a valid finite number."},
      {1, NestEditKind::StormTracking, {{"follow.threshold", ""}}, "Signal threshold is required."},
      {1, NestEditKind::EditGrid, {{"nx", "12.0"}}, "Grid width (nx, cells): enter a valid whole number."},
      {1,
       NestEditKind::EditGrid,
       {{"nx", "1_000"},
        {"ny", "0x10"},
        {"parent_grid_ratio", "3"},
        {"parent_time_step_ratio", "3"},
        {"i_parent_start", "2"},
        {"j_parent_start", "2"},
        {"history_interval_s", "600"}},
       ""},
      {1, NestEditKind::EditGrid, {{"nx", "12\nother = 1"}}, "Grid width (nx, cells) takes one value."},
      {1,
       NestEditKind::EditGrid,
       {{"parent_grid_ratio", "3"},
        {"parent_time_step_ratio", "3"},
        {"i_parent_start", "2"},
        {"j_parent_start", "2"},
        {"history_interval_s", "600"},
        {"start_time", "2026-09-05T06:00:00Z"}},
       "Delayed start (UTC, optional): enter a valid UTC date/time without quotes or Z (2026-09-05T06:00:00)."},
      {3,
       NestEditKind::StartTrigger,
       {{"spawn.search_box", "[1, 2, 3]"}},
       "time refuses Search box (parent indices). Edit that field and Ctrl+U to clear it. Values are kept until you "
       "change them."},
  };
  // Opening a new form in each round keeps the edits of one case out of the next.
  for (const Case& c : cases) {
    NestForm form = open(c.index, c.kind);
    for (const auto& [key, text] : c.edits) field(form, key).text = text;
    auto result = apply_domain_edits(form);
    // An accepted case is checked for success alone; the text it writes is covered by the
    // write-back tests.
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result) << c.message;
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

// A form applies its edits to the draft it read when it opened: every apply,
// refused or not, leaves that draft as it was, so the same form gives the
// same text again, and the same text as a form that reads its draft anew.
TEST(NestForms, ApplyingLeavesTheReadDraftAsItWas) {
  // Both edit lists go into the same form, the refused one first. The accepted list therefore has
  // to overwrite each text the refused one left wrong, such as clearing spawn.earliest_s after it
  // was set to 0.
  struct Case {
    std::size_t index;
    NestEditKind kind;
    std::vector<std::pair<std::string, std::string>> refused;
    std::vector<std::pair<std::string, std::string>> accepted;
  };
  const Case cases[] = {
      // Refused after its values went into the trigger table.
      {3,
       NestEditKind::StartTrigger,
       {{"spawn.trigger", "uh"}, {"spawn.at_s", ""}, {"spawn.earliest_s", "0"}, {"spawn.latest_s", "9"}},
       {{"spawn.trigger", "time"}, {"spawn.at_s", "900"}, {"spawn.earliest_s", ""}, {"spawn.latest_s", ""}}},
      {0,
       NestEditKind::AddChild,
       {{"nx", "x"}},
       {{"nx", "91"},
        {"ny", "91"},
        {"parent_grid_ratio", "3"},
        {"parent_time_step_ratio", "3"},
        {"i_parent_start", "10"},
        {"j_parent_start", "12"},
        {"history_interval_s", "900"}}},
      {3, NestEditKind::Retirement, {{"@enabled", "false"}}, {{"@enabled", "true"}, {"retire.at_s", "1800"}}},
  };
  for (const Case& c : cases) {
    // Names the edit kind in a failure message, as the checks in the loop are the same for every
    // case.
    SCOPED_TRACE(nest_edit_title(c.kind));
    NestForm form = open(c.index, c.kind);
    ASSERT_NE(form.document, nullptr);
    for (const auto& [key, text] : c.refused) field(form, key).text = text;
    EXPECT_FALSE(apply_domain_edits(form));
    // The refused apply may already have put values into tables, so the document is compared as
    // text to show that none of them stayed.
    EXPECT_EQ(form.document->to_text(), kForms);
    for (const auto& [key, text] : c.accepted) field(form, key).text = text;
    auto first = apply_domain_edits(form);
    ASSERT_TRUE(first) << first.error();
    // Makes sure the edit really changes something; otherwise the comparisons below would hold for
    // an apply that does nothing.
    EXPECT_NE(*first, kForms);
    EXPECT_EQ(form.document->to_text(), kForms);
    EXPECT_EQ(apply_domain_edits(form), first);
    // Dropping the document from the copy makes the apply parse the draft text again. The original
    // form keeps its own pointer.
    NestForm reading = form;
    reading.document.reset();
    EXPECT_EQ(apply_domain_edits(reading), first);
  }
}

TEST(NestForms, AttributeModelLevel) {
  // The level must be a whole number from 0 to 4294967295, which is 2^32 - 1; the next number up
  // is refused. A leading plus sign is fine, but 3.0 is not a whole number, and a blank is refused
  // because the model_level reduction needs a level.
  const std::pair<std::string, bool> levels[] = {{"-1", false}, {"3.0", false},       {"", false},          {"0", true},
                                                 {"+2", true},  {"4294967295", true}, {"4294967296", false}};
  for (const auto& [level, accepted] : levels) {
    NestForm form = open(1, NestEditKind::StormTracking);
    field(form, "follow.field").text = "attribute";
    // d02 comes with pressure levels in this field. Clearing them leaves the model level as the
    // one thing that varies between rounds.
    field(form, "follow.level_hpa").text = "";
    field(form, "follow.fallback_threshold").text = "";
    field(form, "follow.attribute").text = "w";
    field(form, "follow.extremum").text = "max";
    field(form, "follow.reduction").text = "model_level";
    field(form, "follow.model_level").text = level;
    // The validator returns a message when it refuses, so an empty result means the level was
    // accepted.
    EXPECT_EQ(!validate_domain_tracking(form).has_value(), accepted) << level;
  }
}

// Replacing and removing values gives tomlkit's bytes; unchanged fields keep
// their text (1e3, comments).
TEST(NestForms, WriteBackBytesEqualTomlkit) {
  // One value is replaced and one is added: nx exists in the draft, dy does not.
  NestForm grid = open(0, NestEditKind::EditGrid);
  field(grid, "nx").text = "120";
  field(grid, "dy").text = "2500";
  auto text = apply_domain_edits(grid);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("nx = 120 # cells\n"), std::string::npos);
  EXPECT_NE(text->find("history_interval_s = 1e3\n"), std::string::npos);
  // Compared as data, so the place where the new dy line goes is not fixed here. The two searches
  // above pin the bytes of the nx and history lines.
  EXPECT_TRUE(testing::same_toml_data(
      *text, testing::tomlkit_edit(std::string(kForms), R"([["set", 0, "nx", "120"], ["set", 0, "dy", "2500"]])")));

  // Replacing a value inside an inline table moves nothing, so here the whole text has to match,
  // including the extra key the form has no field for.
  NestForm retire = open(3, NestEditKind::Retirement);
  field(retire, "retire.at_s").text = "1800";
  text = apply_domain_edits(retire);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, testing::tomlkit_edit(std::string(kForms), R"([["set", 3, "retire.at_s", "1800"]])"));

  NestForm tracking = open(1, NestEditKind::StormTracking);
  for (auto [key, value] : {std::pair{"follow.threshold", "30"},
                            {"follow.search_margin_cells", "2"},
                            {"follow.min_shift_cells", "1"},
                            {"follow.max_shift_cells", "3"},
                            {"follow.cooldown_seconds", "60"},
                            {"follow.cadence_seconds", "300"}}) {
    field(tracking, key).text = value;
  }
  // A blank optional field removes its key, which the reference edit expresses with null.
  field(tracking, "follow.level_hpa").text = "";
  text = apply_domain_edits(tracking);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(testing::same_toml_data(
      *text, testing::tomlkit_edit(std::string(kForms),
                                   R"([["set", 1, "follow.level_hpa", null], ["set", 1, "follow.threshold", "30"],
                                       ["set", 1, "follow.search_margin_cells", "2"], ["set", 1, "follow.min_shift_cells", "1"],
                                       ["set", 1, "follow.max_shift_cells", "3"], ["set", 1, "follow.cooldown_seconds", "60"],
                                       ["set", 1, "follow.cadence_seconds", "300"]])")));
}

// Checks the new table twice: as exact text after the old draft, and as data against tomlkit.
TEST(NestForms, AddChildAppendsATable) {
  NestForm form = open(0, NestEditKind::AddChild);
  fill_child(form, "91", "10", "12", "900");
  auto text = apply_domain_edits(form);
  ASSERT_TRUE(text) << text.error();
  // The old draft must remain the untouched start of the result, comments included.
  EXPECT_TRUE(text->starts_with(kForms)) << *text;
  // The parent_id is the grid_id of the domain the form was opened on. start_time is left blank,
  // so no line is written for it.
  EXPECT_EQ(text->substr(kForms.size()),
            "\n[[domain]]\ngrid_id = 6\nparent_id = 1\nspecified = false\nnested = true\nnx = 91\nny = 91\n"
            "parent_grid_ratio = 3\nparent_time_step_ratio = 3\ni_parent_start = 10\nj_parent_start = 12\n"
            "history_interval_s = 900\n");
  EXPECT_TRUE(testing::same_toml_data(
      *text, testing::tomlkit_edit(std::string(kForms),
                                   R"([["append", {"grid_id": "6", "parent_id": "1", "specified": "false",
                                       "nested": "true", "nx": "91", "ny": "91", "parent_grid_ratio": "3",
                                       "parent_time_step_ratio": "3", "i_parent_start": "10", "j_parent_start": "12",
                                       "history_interval_s": "900"}]])")));
}

// A nest added through the Add child form and removed again gives the file it
// started from with the blank line that set the new table apart, the bytes
// tomlkit gives for the same removal.
TEST(NestForms, AddedThenRemovedNestGivesTheDraftBack) {
  // Index 1 is d02, so the new nest gets parent 2, as the removal summary below shows.
  NestForm form = open(1, NestEditKind::AddChild);
  fill_child(form, "31", "4", "5", "300");
  auto added = apply_domain_edits(form);
  ASSERT_TRUE(added) << added.error();
  // The draft has domains 0 to 3 and the new table is appended, so the nest to remove is at index
  // 4.
  auto removal = plan_nest_removal(*added, 4);
  ASSERT_TRUE(removal) << removal.error();
  EXPECT_EQ(removal->title, "Remove d06 and its children?");
  EXPECT_EQ(removal->removed_lines, std::vector<std::string>{"d6  | parent 2 | 31 x 31 cells | normal start"});
  EXPECT_EQ(removal->new_text, testing::tomlkit_edit(*added, R"([["remove", [4], false]])"));
  EXPECT_EQ(removal->new_text, std::string(kForms) + "\n");
}

// A form opened on a removal plan's document writes the bytes of a form
// that reads the plan's text again: removals in the middle, at the end of the
// text (its lines above kept) and with the relocation table going along.
TEST(NestForms, FormOnTheRemovalsDocumentWritesWhatTheTextGives) {
  // Ties the relocation table to d03, the domain at index 3, so that removing it takes that table
  // along. The comments around it show what happens to nearby text.
  const std::string relocated = std::string(kForms) + "\n# moves with d3\n[relocation]\ngrid_id = 3\n\n# end\n";
  // After removing index 1 the remaining domains are d01, d05 and d03, and after removing index 3
  // they are d01, d02 and d05. Index 1 used below is therefore a different nest in the two cases,
  // but exists in both.
  for (const auto& [draft, removed] : {std::pair{std::string(kForms), std::size_t{1}},
                                       {std::string(kForms), std::size_t{3}},
                                       {relocated, std::size_t{3}}}) {
    SCOPED_TRACE(::testing::Message() << "removing " << removed);
    auto plan = plan_nest_removal(draft, removed);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_NE(plan->document, nullptr);
    for (const auto& [index, kind] : {std::pair{std::size_t{0}, NestEditKind::AddChild},
                                      {std::size_t{1}, NestEditKind::AddChild},
                                      {std::size_t{0}, NestEditKind::EditGrid},
                                      {std::size_t{1}, NestEditKind::EditGrid}}) {
      // This form takes the plan's document as it is, while the next one parses the plan's text.
      // The edits that follow are the same for both.
      auto kept = open_nest_form(plan->new_text, plan->document, index, kind);
      auto read = open_nest_form(plan->new_text, index, kind);
      ASSERT_TRUE(kept && read);
      for (NestForm* form : {&*kept, &*read}) {
        if (kind == NestEditKind::AddChild) {
          fill_child(*form, "31", "4", "5", "300");
        } else {
          field(*form, "nx").text = "75";
        }
      }
      auto from_kept = apply_domain_edits(*kept);
      // An edit of a nest's grid may be refused, since the nests in the draft lack required fields
      // such as the ratios. Adding a child fills in its required fields and so has to succeed.
      EXPECT_TRUE(from_kept || kind != NestEditKind::AddChild) << from_kept.error();
      // Compares the whole results, so when both are refused their messages have to be equal too.
      EXPECT_EQ(from_kept, apply_domain_edits(*read));
      // Four forms in turn use the plan's one document, so an apply that changed it would spoil
      // the rounds after it.
      EXPECT_EQ(plan->document->to_text(), plan->new_text);
    }
  }
}

// Re-arm is the policy that nothing else depends on, so it can be switched off while the start
// trigger and retirement stay.
TEST(NestForms, DisablingRemovesOnlyThatPolicy) {
  NestForm form = open(3, NestEditKind::Rearm);
  field(form, "@enabled").text = "false";
  auto text = apply_domain_edits(form);
  ASSERT_TRUE(text) << text.error();
  // Byte equality with the removal of the one key shows that the rest of the d03 table was not
  // rewritten.
  EXPECT_EQ(*text, testing::tomlkit_edit(std::string(kForms), R"([["set", 3, "rearm", null]])"));
  EXPECT_NE(text->find("retire = { trigger = \"time\", at_s = 1200, extra = 1 }"), std::string::npos);
}

}  // namespace
}  // namespace tessor_tui::domains
