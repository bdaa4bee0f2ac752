/*
 * Drives the guide as a plain state value: guide_questions builds a GuideState for one start, a
 * test edits answers or the current index directly, and the walk, sync, prefill, label and hint
 * functions are then checked against it. Answers are addressed by position, so inserting or moving
 * a question shifts the indexes used in these tests. Tests that look for follow-on changes call
 * sync_guide_answers after editing. A temporary directory serves as the working folder because
 * default file names depend on what already exists there.
 */
#include <gtest/gtest.h>

#include <set>

#include "guide_fake.hpp"
#include "tessor_tui/guide/guide.hpp"
#include "tessor_tui/guide/prefill.hpp"
#include "tessor_tui/main/modes/task_mode.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::guide {
namespace {

using test_support::TempDir;

// Ids are matched exactly: a capital, a trailing blank, the empty string and a longer word each
// give null. Index 11 is the last of the twelve modes, and 12, one past the end, gives null
// instead of reading beyond the table.
TEST(TaskModes, LookupIsExactAndTableIsFixed) {
  ASSERT_EQ(main::task_modes().size(), 12u);
  EXPECT_EQ(main::research_family_descriptor("general"), &main::task_modes()[0]);
  for (std::string_view id : {"General", "general ", "", "generals"}) {
    EXPECT_EQ(main::research_family_descriptor(id), nullptr) << id;
  }
  EXPECT_EQ(main::task_mode_at(11)->id, "coastal");
  EXPECT_EQ(main::task_mode_at(12), nullptr);
  std::set<std::string_view> ids;
  for (const main::TaskMode& mode : main::task_modes()) {
    ids.insert(mode.id);
    EXPECT_EQ(mode.hypothetical_scenario, mode.id == "hypothetical_tropical") << mode.id;
    EXPECT_EQ(mode.nest_ratios.empty(), mode.id == "general" || mode.id == "temperature") << mode.id;
    EXPECT_FALSE(mode.guidance.empty());
  }
  EXPECT_EQ(ids.size(), 12u);
  // Each ratio divides the spacing before it: 12 / 3 = 4, then 4 / 3 = 1.33 after rounding.
  EXPECT_EQ(main::task_modes()[1].summary, "12 \u2192 4 \u2192 1.33 km \u00b7 6 hours \u00b7 Severe plots");
}

TEST(GuideWalk, NewForecastEssentialOrder) {
  TempDir dir;
  // The second argument is the folder of the suggested forecast file; the third is a different one
  // here, so the check on answer 12 can tell them apart.
  GuideState guide = guide_questions(GuideStart::NewForecast, dir.path(), dir.path() / "out");
  ASSERT_EQ(guide.questions.size(), 15u);
  EXPECT_EQ(guide.questions.back().option, "@advanced");
  EXPECT_EQ(guide.current, 1u);
  EXPECT_EQ(guide_step_counter(guide), "Essential 1/5");
  // The walk goes through the indexes 1, 7, 8, 9 and 12. The start at 1 is not pushed, so four
  // steps are recorded, and the failed fifth call leaves the guide on 12.
  std::vector<std::size_t> visited;
  while (guide_next_question(guide)) visited.push_back(guide.current);
  EXPECT_EQ(visited, (std::vector<std::size_t>{7, 8, 9, 12}));
  EXPECT_EQ(guide_step_counter(guide), "Essential 5/5");
  EXPECT_EQ(guide.current, 12u);
  EXPECT_EQ(guide.questions[12].answer, (dir.path() / "forecast.toml").string());

  // Off the essential order (reached in all settings): Next goes to the second, Back to the first.
  guide.current = 5;
  EXPECT_EQ(guide_step_counter(guide), "Essential 1/5");
  ASSERT_TRUE(guide_next_question(guide));
  EXPECT_EQ(guide.current, 7u);
  guide.current = 5;
  guide_previous_question(guide);
  EXPECT_EQ(guide.current, 1u);
  guide_previous_question(guide);
  EXPECT_EQ(guide.current, 1u);
  guide.all_settings = true;
  EXPECT_EQ(guide_step_counter(guide), "Edit setting");
  EXPECT_FALSE(guide_next_question(guide));
}

TEST(GuideWalk, OtherStartsCountWithoutAdvanced) {
  TempDir dir;
  GuideState tiles = guide_questions(GuideStart::DomainTiles, dir.path(), dir.path());
  ASSERT_EQ(tiles.questions.size(), 3u);
  EXPECT_EQ(guide_step_counter(tiles), "Question 1/3");
  guide_previous_question(tiles);
  EXPECT_EQ(tiles.current, 0u);
  EXPECT_TRUE(guide_next_question(tiles));
  EXPECT_TRUE(guide_next_question(tiles));
  EXPECT_EQ(guide_step_counter(tiles), "Question 3/3");
  EXPECT_FALSE(guide_next_question(tiles));

  // The fourth question is left out of the walk: the counter says three, and Next at index 2
  // returns false although index 3 exists.
  GuideState wrf = guide_questions(GuideStart::WrfInputs, dir.path(), dir.path() / "runs");
  ASSERT_EQ(wrf.questions.size(), 4u);
  EXPECT_EQ(wrf.questions[2].answer, (dir.path() / "runs").string());
  EXPECT_EQ(guide_step_counter(wrf), "Question 1/3");
  wrf.current = 2;
  EXPECT_FALSE(guide_next_question(wrf));
  EXPECT_EQ(wrf.current, 2u);
}

TEST(GuideWalk, SyncAddsAndRemovesExtraAndDownscaleExclusions) {
  TempDir dir;
  GuideState guide = guide_questions(GuideStart::WrfInputs, dir.path(), dir.path());
  // The answer is compared after trimming, and the second sync must not add a further @extra
  // question: five stay five.
  guide.questions[3].answer = "  on ";
  sync_guide_answers(guide);
  sync_guide_answers(guide);
  ASSERT_EQ(guide.questions.size(), 5u);
  EXPECT_EQ(guide.questions[4].option, "@extra");
  guide.questions[4].answer = "[\"--x\"]";
  // Standing on the question about to be removed makes the shrink matter: index 4 would be past
  // the end of four questions.
  guide.current = 4;
  guide.questions[3].answer = "off";
  sync_guide_answers(guide);
  ASSERT_EQ(guide.questions.size(), 4u);
  EXPECT_EQ(guide.current, 3u);  // clamped after the list shrank
  guide.questions[3].answer = "on";
  sync_guide_answers(guide);
  EXPECT_EQ(guide.questions[4].answer, "");  // the removed answer is gone

  GuideState down = guide_questions(GuideStart::Downscale, dir.path(), dir.path());
  ASSERT_EQ(down.questions.size(), 24u);
  EXPECT_EQ(down.questions[21].answer, "true");
  // Three edits go in before one sync, so the checks pin their joint result: answer 12 was just
  // set to "true" and comes back "false", and 21 loses its default.
  down.questions[16].answer = "16";
  down.questions[11].answer = "3600";
  down.questions[12].answer = "true";
  sync_guide_answers(down);
  EXPECT_EQ(down.questions[21].answer, "false");
  EXPECT_EQ(down.questions[12].answer, "false");
}

TEST(GuideDefaults, NextFreeFileName) {
  TempDir dir;
  EXPECT_EQ(next_free_file_name(dir / "forecast.toml"), dir / "forecast.toml");
  dir.write("forecast.toml", "");
  // Names are compared without regard to case, so this file takes forecast-2 and the search goes
  // on to 3.
  dir.write("Forecast-2.TOML", "");
  EXPECT_EQ(next_free_file_name(dir / "forecast.toml"), dir / "forecast-3.toml");
  dir.write("research", "");  // an entry without extension takes the stem
  EXPECT_EQ(next_free_file_name(dir / "research.toml"), dir / "research-2.toml");
  dir.write("fitted.duv", "");  // a companion file takes the stem too
  EXPECT_EQ(next_free_file_name(dir / "fitted.toml"), dir / "fitted-2.toml");
  // A longer name that merely begins with the stem takes nothing: neither fittedx nor fitted-2x
  // blocks fitted-2.
  dir.write("fittedx.toml", "");
  dir.write("fitted-2x", "");
  EXPECT_EQ(next_free_file_name(dir / "fitted.toml"), dir / "fitted-2.toml");
  EXPECT_EQ(next_free_file_name(dir / "missing" / "a.toml"), dir / "missing" / "a.toml");

  // The default answer follows the same rule: forecast.toml and Forecast-2.TOML from above are
  // still there.
  GuideState guide = guide_questions(GuideStart::NewForecast, dir.path(), dir.path());
  EXPECT_EQ(guide.questions[12].answer, (dir / "forecast-3.toml").string());
}

// The label is looked up in order: research configuration, then task mode, then the start's own
// text. An unknown task mode falls through to the start, while a configuration without a title
// gives an empty label and does not fall back.
TEST(GuideLabels, TitleFromResearchTaskModeOrStart) {
  TempDir dir;
  const GuideCatalog catalog = testing::fake_catalog();
  GuideState guide = guide_questions(GuideStart::NewForecast, dir.path(), dir.path());
  EXPECT_EQ(guide_start_label(guide, catalog), "New forecast");
  guide.task_mode = "supercell";
  EXPECT_EQ(guide_start_label(guide, catalog), "Supercells & severe storms");
  guide.task_mode = "unknown";
  EXPECT_EQ(guide_start_label(guide, catalog), "New forecast");
  guide.research_configuration = "storm-lab";
  EXPECT_EQ(guide_start_label(guide, catalog), "Storm lab");
  guide.research_configuration = "untitled";
  EXPECT_EQ(guide_start_label(guide, catalog), "");
  GuideState tiles = guide_questions(GuideStart::DomainTiles, dir.path(), dir.path());
  // The task mode is ignored for this start, although "general" is a known id.
  tiles.task_mode = "general";
  EXPECT_EQ(guide_start_label(tiles, catalog), "Keep domain geometry with tile streaming");
}

TEST(GuidePrefill, TaskModeAndResearchConfiguration) {
  TempDir dir;
  const GuideCatalog catalog = testing::fake_catalog();
  dir.write("supercell.toml", "");
  GuideState guide = guide_questions(GuideStart::NewForecast, dir.path(), dir.path());
  apply_task_mode_to_guide(guide, *main::research_family_descriptor("supercell"), dir.path(), catalog);
  EXPECT_EQ(guide.task_mode, "supercell");
  EXPECT_EQ(guide.questions[0].answer, "Supercells & severe storms");
  EXPECT_EQ(guide.questions[4].answer, "3,3");
  EXPECT_EQ(guide.questions[9].answer, "6");
  EXPECT_EQ(guide.questions[12].answer, (dir / "supercell-2.toml").string());

  GuideState plots = guide_questions(GuideStart::PlotHistory, dir.path(), dir.path());
  apply_task_mode_to_guide(plots, *main::research_family_descriptor("hypothetical_tropical"), dir.path(), catalog);
  EXPECT_EQ(plots.questions[1].answer, "slp,wind10m,rain");
  EXPECT_EQ(plots.questions[4].answer, "HYPOTHETICAL scenario / source unspecified");
  GuideState plain = guide_questions(GuideStart::PlotHistory, dir.path(), dir.path());
  apply_task_mode_to_guide(plain, *main::research_family_descriptor("general"), dir.path(), catalog);
  EXPECT_EQ(plain.questions[1].answer, "all");  // unknown preset leaves it

  const json::Value configuration = testing::fake_configuration("storm-lab");
  GuideState research = guide_questions(GuideStart::Research, dir.path(), dir.path());
  guide_research_recommendation(research, configuration, dir.path(), catalog);
  EXPECT_EQ(research.research_configuration, "storm-lab");
  EXPECT_EQ(research.questions[3].answer, "1.5");
  EXPECT_EQ(research.questions[6].answer, (dir / "storm-lab.toml").string());
  EXPECT_EQ(research.questions[7].answer, "Storm lab");

  // Only the first ratio of 3, 2 is taken here, and the configuration id becomes a name ending in
  // -downscaled, without .toml.
  GuideState down = guide_questions(GuideStart::Downscale, dir.path(), dir.path());
  guide_research_recommendation(down, configuration, dir.path(), catalog);
  EXPECT_EQ(down.questions[6].answer, "3");
  EXPECT_EQ(down.questions[13].answer, "1.5");
  EXPECT_EQ(down.questions[14].answer, "300");
  EXPECT_EQ(down.questions[18].answer, (dir / "storm-lab-downscaled").string());
  EXPECT_EQ(down.questions[12].answer, "true");
  EXPECT_EQ(down.questions[21].answer, "true");

  // Without geometry: 6 hours, 300 s, empty ratio; bad ratios stay empty.
  for (const char* ratios : {"[\"3\"]", "[-3]", "[]"}) {
    auto parsed = json::parse_value(std::string("{\"id\":\"x\",\"geometry\":{\"nest_ratios\":") + ratios + "}}");
    ASSERT_TRUE(parsed);
    GuideState g = guide_questions(GuideStart::Downscale, dir.path(), dir.path());
    // A ratio given as a string, a negative one and an empty list all leave answer 6 blank; the
    // call still goes on to fill in the other answers.
    guide_research_recommendation(g, *parsed, dir.path(), catalog);
    EXPECT_EQ(g.questions[6].answer, "") << ratios;
    EXPECT_EQ(g.questions[13].answer, "6");
    EXPECT_EQ(g.questions[14].answer, "300");
  }

  GuideState history = guide_questions(GuideStart::PlotHistory, dir.path(), dir.path());
  guide_research_recommendation(history, configuration, dir.path(), catalog);
  EXPECT_EQ(history.questions[1].answer, "slp,wind10m");
  EXPECT_EQ(history.questions[4].answer, "External / unspecified forecast");
  // An empty scenario object is enough: its presence decides the label, not its content. The same
  // guide is filled again, so this also shows the earlier label being overwritten.
  auto scenario = json::parse_value(R"({"id":"s","scenario":{}})");
  guide_research_recommendation(history, *scenario, dir.path(), catalog);
  EXPECT_EQ(history.questions[4].answer, "HYPOTHETICAL research scenario / source unspecified");
}

TEST(GuideHints, SpacingPreviewAndProfile) {
  TempDir dir;
  // The guide stands on question 1 here, yet the hint is worked out from answers 3 and 4.
  GuideState guide = guide_questions(GuideStart::NewForecast, dir.path(), dir.path());
  const std::string tail =
      ". Nest ratios refine spacing; they do not choose the geographic extent. Review the generated domains before "
      "running.";
  struct Case {
    const char* spacing;
    const char* ratios;
    std::optional<std::string> preview;
  };
  // Spacing is divided by the ratios in turn: 12 / 3 = 4.000, then 4 / 2 = 2.000. Blanks, a plus
  // sign and empty pieces between commas are accepted. A ratio of 1, a non-number or 4294967296,
  // one more than a 32-bit unsigned value holds, removes the whole hint, as does a spacing that is
  // zero, nan or, like 1e999, too large for a double.
  const Case cases[] = {
      {"12", "3,2", "d01 12 km \u2192 d02 \u22484.000 km \u2192 d03 \u22482.000 km"},
      {"12", "3,,2", "d01 12 km \u2192 d02 \u22484.000 km \u2192 d03 \u22482.000 km"},
      {"12", " +3 ", "d01 12 km \u2192 d02 \u22484.000 km"},
      {"12", "", "d01 12 km"},
      {"4.5", "3", "d01 4.5 km \u2192 d02 \u22481.500 km"},
      {"12", "3,1", std::nullopt},
      {"12", "3,x", std::nullopt},
      {"12", "4294967296", std::nullopt},
      {"0", "3", std::nullopt},
      {"1e999", "3", std::nullopt},
      {"nan", "", std::nullopt},
  };
  for (const Case& c : cases) {
    guide.questions[3].answer = c.spacing;
    guide.questions[4].answer = c.ratios;
    auto hint = guide_question_hint(guide);
    if (c.preview) {
      EXPECT_EQ(hint, "Grid spacing: " + *c.preview + tail) << c.spacing << " " << c.ratios;
    } else {
      EXPECT_EQ(hint, std::nullopt) << c.spacing << " " << c.ratios;
    }
  }
  guide.current = 7;
  EXPECT_EQ(guide_question_hint(guide), std::nullopt);

  GuideState research = guide_questions(GuideStart::Research, dir.path(), dir.path());
  research.current = 4;
  EXPECT_EQ(guide_question_hint(research),
            "Selected profile: auto. Target capacity: measure this computer. Creation checks the full configuration "
            "and required study area before writing it.");
  research.questions[5].answer = "16";
  EXPECT_EQ(guide_question_hint(research),
            "Selected profile: auto. Target capacity: 16 GiB (declared estimate). Creation checks the full "
            "configuration and required study area before writing it.");
}

TEST(GuideCalendar, QueryArgumentsAndDateQuestions) {
  TempDir dir;
  GuideState fit = guide_questions(GuideStart::FitStarter, dir.path(), dir.path());
  // The blanks around the file name are trimmed before it becomes an argument. The arguments come
  // out as source, hours, config, and not in the order of the questions 0, 2 and 4.
  fit.questions[0].answer = " starter.toml ";
  fit.questions[2].answer = "gfs";
  fit.questions[4].answer = "12";
  EXPECT_EQ(guide_source_query_arguments(fit),
            (std::vector<std::string>{"--source", "gfs", "--hours", "12", "--config", "starter.toml"}));
  fit.current = 3;
  EXPECT_TRUE(is_date_question(fit));
  fit.current = 4;
  EXPECT_FALSE(is_date_question(fit));
  GuideState guide = guide_questions(GuideStart::NewForecast, dir.path(), dir.path());
  guide.current = 8;
  EXPECT_TRUE(is_date_question(guide));
}

TEST(GuideWalk, RevealAllSettingsStopsTheWalk) {
  TempDir dir;
  GuideState guide = guide_questions(GuideStart::NewForecast, dir.path(), dir.path());
  ASSERT_FALSE(guide.all_settings);
  ASSERT_NE(guide_step_counter(guide), "Edit setting");
  guide_reveal_all_settings(guide);
  EXPECT_TRUE(guide.all_settings);
  EXPECT_EQ(guide_step_counter(guide), "Edit setting");
  // Revealing changes the flag and not the position; a second call leaves the flag on and does not
  // toggle it back.
  const std::size_t at = guide.current;
  EXPECT_FALSE(guide_next_question(guide));
  EXPECT_EQ(guide.current, at);
  guide_reveal_all_settings(guide);
  EXPECT_TRUE(guide.all_settings);
}

}  // namespace
}  // namespace tessor_tui::guide
