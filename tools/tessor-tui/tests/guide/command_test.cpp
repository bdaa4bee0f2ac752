/*
 * Pins how guide answers turn into a command, which answers are refused, and how forecast history
 * files are picked from disk. The table tests start from guide_questions, let a fill function
 * change answers by position, then hand the state to build_guide_command and compare the exact
 * arguments or the exact message. Question numbers belong to one start kind, so the same index
 * means different things in different cases. Extra arguments need a fixed sequence: answer the
 * advanced question with on, call sync_guide_answers, then write the question after it. The
 * history tests build real folders in a TempDir and call discover_history_files on them directly.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>

#include "base/fs.hpp"
#include "base/remove_tree.hpp"
#include "guide_fake.hpp"
#include "tessor_tui/guide/command.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::guide {
namespace {

using test_support::TempDir;
using Args = std::vector<std::string>;

// One accepted guide. The expected arguments come from a function because output paths lie under a
// temporary folder whose name is known only at run time; name labels the failures.
struct ArgvCase {
  const char* name;
  GuideStart start;
  std::function<void(GuideState&, const TempDir&)> fill;
  std::string subcommand;
  std::function<Args(const TempDir&)> expected;
};

// The comparison covers order as well as content, so moving an option in the builder breaks a case
// even if the command would mean the same.
TEST(GuideCommand, ArgumentListPerStart) {
  TempDir dir;
  // The b file is written before a, while the plot history case expects a before b, so the result
  // may not depend on creation order.
  dir.write("history/wrfout_d01_b", std::string("CDF\x02", 4));
  dir.write("history/wrfout_d01_a", std::string("CDF\x01", 4));
  // Plot settings sit beside a configuration under its name plus a suffix. The prepared bundle
  // case names a.toml and so gets these products, with the space after the comma gone: "sbcape,
  // mlcape" becomes "sbcape,mlcape". The checkpoint case names the same file and gets no product
  // argument.
  dir.write("a.toml.tessor-plots.json", R"({"products":"sbcape, mlcape","schema":"nimbra-tui-plots-v1"})");
  const GuideCatalog catalog = testing::fake_catalog();
  const auto at = [](const TempDir& d, const char* name) { return (d / name).string(); };
  const ArgvCase cases[] = {
      {"new forecast", GuideStart::NewForecast,
       [](GuideState& g, const TempDir&) {
         // Location and source are enough for a complete command; the name, root-dx, cycle, hours
         // and output file in the expected list come from default answers.
         g.questions[1].answer = "29.87,-90.07";
         g.questions[7].answer = "gfs";
       },
       "domain",
       [&](const TempDir& d) {
         return Args{"--name=My forecast",
                     "--point=29.87,-90.07",
                     "--root-dx=12",
                     "--source=gfs",
                     "--cycle=latest",
                     "--hours=6",
                     "--out",
                     at(d, "forecast.toml")};
       }},
      {"new forecast, task mode and extras", GuideStart::NewForecast,
       [](GuideState& g, const TempDir&) {
         // The task mode appears in no argument, but it stays in the state that the title check
         // passes to guide_start_label.
         g.task_mode = "tropical";
         g.questions[0].answer = "Hurricanes & tropical weather";
         // Outer spaces are trimmed and inner ones kept, so " 29.87, -90.07 " becomes
         // "--point=29.87, -90.07" as a single argument.
         g.questions[1].answer = " 29.87, -90.07 ";
         g.questions[4].answer = "3";
         g.questions[7].answer = "gfs";
         g.questions[14].answer = "on";
         sync_guide_answers(g);
         // The answer is a JSON array, and blanks around it are allowed. Its strings become
         // separate arguments placed after the named ones, here behind the --out path.
         g.questions[15].answer = R"( ["--projection", "lambert"] )";
       },
       "domain",
       [&](const TempDir& d) {
         return Args{"--name=Hurricanes & tropical weather",
                     "--point=29.87, -90.07",
                     "--root-dx=12",
                     "--chain=3",
                     "--source=gfs",
                     "--cycle=latest",
                     "--hours=6",
                     "--out",
                     at(d, "forecast.toml"),
                     "--projection",
                     "lambert"};
       }},
      {"boundary file", GuideStart::NewForecast,
       [](GuideState& g, const TempDir&) {
         // A boundary file replaces --point with --polygon. Its relative name is passed as typed,
         // whereas the output path is made absolute.
         g.questions[2].answer = "area.geojson";
         g.questions[7].answer = "gfs";
       },
       "domain",
       [&](const TempDir& d) {
         return Args{"--name=My forecast",
                     "--polygon=area.geojson",
                     "--root-dx=12",
                     "--source=gfs",
                     "--cycle=latest",
                     "--hours=6",
                     "--out",
                     at(d, "forecast.toml")};
       }},
      {"research", GuideStart::Research,
       [](GuideState& g, const TempDir&) {
         // The configuration id is a field of the state, not a question, and becomes the second
         // positional argument after create.
         g.research_configuration = "storm-lab";
         // Three numbers are not a latitude,longitude pair, and the text goes out as --polygon.
         g.questions[0].answer = "1,2,3";
         g.questions[2].answer = "2024-05-01T00";
       },
       "research",
       [&](const TempDir& d) {
         return Args{"create",
                     "storm-lab",
                     "--polygon=1,2,3",
                     "--source=gfs",
                     "--cycle=2024-05-01T00",
                     "--hours=6",
                     "--hardware-class=auto",
                     "--out",
                     at(d, "research.toml")};
       }},
      {"fit starter", GuideStart::FitStarter,
       [](GuideState& g, const TempDir&) {
         // The starter file is passed bare as the first argument, and the result goes to a new
         // fitted.toml, so the starter is not the output.
         g.questions[0].answer = "starter.toml";
         g.questions[1].answer = "40,-100";
         g.questions[3].answer = "2026-09-05T00";
       },
       "domain-fit",
       [&](const TempDir& d) {
         return Args{"starter.toml", "--point=40,-100",    "--start-time=2026-09-05T00",
                     "--out",        at(d, "fitted.toml"), "--write"};
       }},
      {"tile streaming", GuideStart::DomainTiles,
       [](GuideState& g, const TempDir&) {
         g.questions[0].answer = "a.toml";
         g.questions[2].answer = "on";
       },
       "domain-tiles",
       [&](const TempDir& d) {
         return Args{"a.toml", "--out", at(d, "streaming.toml"), "--mode=on", "--write"};
       }},
      {"wrf inputs", GuideStart::WrfInputs, [](GuideState& g, const TempDir&) { g.questions[0].answer = "in"; }, "run",
       [&](const TempDir& d) {
         // This start joins the folder to --outdir with an equals sign, while the configuration
         // starts pass --out and the path as two arguments. The folder is the third argument given
         // to guide_questions in the loop below.
         return Args{"--wrfinput=in", "--outdir=" + at(d, "out")};
       }},
      {"duv met_em", GuideStart::DuvMetEm,
       [](GuideState& g, const TempDir&) {
         g.questions[0].answer = "met";
         g.questions[1].answer = "3600";
       },
       "run",
       [&](const TempDir& d) {
         return Args{"--met-em=met", "--run-seconds=3600", "--outdir=" + at(d, "out")};
       }},
      {"checkpoint", GuideStart::Checkpoint, [](GuideState& g, const TempDir&) { g.questions[0].answer = "a.toml"; },
       "resume",
       [&](const TempDir& d) {
         return Args{"a.toml", "--from=latest", "--outdir=" + at(d, "out")};
       }},
      {"prepared bundle", GuideStart::PreparedBundle,
       [](GuideState& g, const TempDir&) {
         g.questions[0].answer = "prep";
         g.questions[1].answer = "a.toml";
       },
       "sim",
       [&](const TempDir& d) {
         return Args{"prep", "--experiment-config=a.toml", "--outdir=" + at(d, "out"), "--render-products",
                     "sbcape,mlcape"};
       }},
      {"downscale", GuideStart::Downscale,
       [](GuideState& g, const TempDir&) {
         // The checksum is set directly on the state and must come out unchanged as the last
         // argument. With action and memory questions left at their defaults, the command is a dry
         // run that measures the GPU.
         g.child_config_sha256 = std::string(64, 'a');
         g.questions[0].answer = "parent";
         g.questions[1].answer = "29,-90";
       },
       "downscale",
       [&](const TempDir& d) {
         return Args{"parent",
                     "--point=29,-90",
                     "--out",
                     at(d, "downscaled-run"),
                     "--dry-run",
                     "--auto-vram",
                     "--render-products=all",
                     "--child-config-sha256=" + std::string(64, 'a')};
       }},
      {"downscale with capacity", GuideStart::Downscale,
       [](GuideState& g, const TempDir&) {
         g.questions[0].answer = "parent";
         g.questions[2].answer = "child.toml";
         g.questions[12].answer = "true";
         // A declared capacity takes the place of the default --auto-vram: 16 gives --vram-gib=16
         // and no measuring option. Likewise the action run below drops --dry-run.
         g.questions[16].answer = "16";
         g.questions[19].answer = "run";
       },
       "downscale",
       [&](const TempDir& d) {
         return Args{"parent", "--child-config=child.toml", "--accept-parent-cadence", "--vram-gib=16",
                     "--out",  at(d, "downscaled-run"),     "--render-products=all"};
       }},
      {"plot history", GuideStart::PlotHistory,
       [](GuideState& g, const TempDir&) { g.questions[0].answer = "history"; }, "render",
       [&](const TempDir& d) {
         // The double dash ends the options, so the history paths after it cannot be read as
         // options. The folder answer has been expanded to absolute file paths in sorted order.
         return Args{"--products=all",
                     "--timeidx=all",
                     "--out",
                     at(d, "weather-plots"),
                     "--source-label=External / unspecified forecast",
                     "--size=1200x900",
                     "--series",
                     "--engine",
                     "native",
                     "--",
                     at(d, "history/wrfout_d01_a"),
                     at(d, "history/wrfout_d01_b")};
       }},
  };
  // A failed ASSERT leaves the whole test, so later cases do not run; the EXPECT lines let the
  // loop go on. The case name in the message tells which row failed.
  for (const ArgvCase& c : cases) {
    GuideState guide = guide_questions(c.start, dir.path(), dir / "out");
    c.fill(guide, dir);
    auto command = build_guide_command(guide, dir.path(), catalog);
    ASSERT_TRUE(command) << c.name << ": " << command.error();
    EXPECT_EQ(command->subcommand, c.subcommand) << c.name;
    EXPECT_EQ(command->arguments, c.expected(dir)) << c.name;
    EXPECT_EQ(command->title, guide_start_label(guide, catalog)) << c.name;
    // This relies on the order of the GuideStart enumerators: in this table, starts up to
    // DomainTiles write a configuration and those after it do not. Inserting or moving an
    // enumerator can change what is expected here.
    EXPECT_EQ(command->configuration_path.has_value(), c.start <= GuideStart::DomainTiles) << c.name;
  }
}

// One refused guide. The message is compared in full, so any change of wording in the builder has
// to be made here too.
struct RefusalCase {
  const char* name;
  GuideStart start;
  std::function<void(GuideState&)> fill;
  std::string message;
};

// Several rows hold more than one bad answer on purpose, and the message shows which check runs
// first. Reordering the checks in build_guide_command therefore breaks rows even if every check is
// still there.
TEST(GuideCommand, RefusalsInPhaseOrder) {
  TempDir dir;
  dir.write("taken.toml", "");
  dir.write("taken-dir/x", "");
  // Name and content must both fit: this file has the right prefix but plain text inside, and the
  // next has a valid header but an upper-case name. Together they give "No wrfout files found".
  dir.write("history/wrfout_x.txt", "plain text");
  dir.write("history/WRFOUT_d01", std::string("CDF\x01", 4));
  dir.write("bad.toml.tessor-plots.json", R"({"products":"sbcape","schema":"other"})");
  const GuideCatalog catalog = testing::fake_catalog();
  const std::string extra_message(kExtraArgumentsMessage);
  // The smallest set of answers that passes the required and location checks, so that a row using
  // it reaches the later check it is about.
  const auto forecast = [](GuideState& g) {
    g.questions[1].answer = "1,2";
    g.questions[7].answer = "gfs";
  };
  // The first row blanks question 9 while the source, question 7, is still blank and no location
  // is given. The source message wins, so required answers are checked before the choice of
  // location.
  const RefusalCase cases[] = {
      {"required first", GuideStart::NewForecast, [](GuideState& g) { g.questions[9].answer = " "; },
       "Input source is required."},
      {"profile after required", GuideStart::Research,
       [](GuideState& g) {
         g.questions[0].answer = "1,2";
         g.questions[2].answer = "x";
         // No research configuration is chosen here either, yet the profile message appears. The
         // row "no research id" has the same other answers without the bad profile and gets the
         // later message.
         g.questions[4].answer = "7";
       },
       "Research GPU profile must be auto, 8, 12, 16, 24 or 32. Type only the number; use 8 for an 8 GiB target."},
      {"neither location", GuideStart::NewForecast, [](GuideState& g) { g.questions[7].answer = "gfs"; },
       "Enter either center coordinates or a GeoJSON boundary file."},
      {"both locations", GuideStart::NewForecast,
       [&](GuideState& g) {
         forecast(g);
         g.questions[2].answer = "a.geojson";
       },
       "Enter either center coordinates or a GeoJSON boundary file."},
      {"no research id", GuideStart::Research,
       [](GuideState& g) {
         g.questions[0].answer = "1,2";
         g.questions[2].answer = "x";
       },
       "Choose a research configuration first."},
      {"streaming mode", GuideStart::DomainTiles,
       [](GuideState& g) {
         g.questions[0].answer = "a.toml";
         // The words are case-sensitive: "On" is refused where "on" passes.
         g.questions[2].answer = "On";
       },
       "Streaming mode must be auto or on."},
      {"existing configuration", GuideStart::NewForecast,
       [&](GuideState& g) {
         forecast(g);
         // The relative name is looked up in the base folder given to build_guide_command, where
         // taken.toml exists, although empty.
         g.questions[12].answer = "taken.toml";
       },
       "That configuration already exists. Choose a new filename, or open the existing file from Home."},
      {"existing downscale folder", GuideStart::Downscale,
       [](GuideState& g) {
         g.questions[0].answer = "p";
         g.questions[1].answer = "1,2";
         g.questions[18].answer = "taken-dir";
       },
       "That output directory already exists. Choose a new downscaled output directory."},
      {"advanced word", GuideStart::WrfInputs,
       [](GuideState& g) {
         g.questions[0].answer = "in";
         g.questions[3].answer = "On";
       },
       "Advanced CLI options must be off or on."},
      {"extra not json", GuideStart::NewForecast,
       [&](GuideState& g) {
         forecast(g);
         g.questions[14].answer = "on";
         sync_guide_answers(g);
         g.questions[15].answer = "--projection lambert";
       },
       extra_message},
      {"extra holds a number", GuideStart::NewForecast,
       [&](GuideState& g) {
         forecast(g);
         g.questions[14].answer = "on";
         sync_guide_answers(g);
         // Valid JSON is not enough, as the array may hold strings and nothing else; the number 50
         // would have to be written "50".
         g.questions[15].answer = "[\"--nz\", 50]";
       },
       extra_message},
      {"extra names the configuration", GuideStart::NewForecast,
       [&](GuideState& g) {
         forecast(g);
         g.questions[14].answer = "on";
         sync_guide_answers(g);
         // The option is recognised with its value attached by an equals sign. Letting it through
         // would give the command a second output path beside the one from the named question.
         g.questions[15].answer = "[\"--out=x.toml\"]";
       },
       "Set the configuration path in its named question, not additional arguments."},
      {"auto vram word", GuideStart::Downscale,
       [](GuideState& g) {
         g.questions[0].answer = "p";
         g.questions[1].answer = "1,2";
         g.questions[21].answer = "yes";
       },
       "Measure local GPU memory must be true, false, or blank."},
      {"downscale mode", GuideStart::Downscale,
       [](GuideState& g) {
         g.questions[0].answer = "p";
         // No child location is given here, so this message also shows that the action word is
         // checked before the location choice. The cadence row below does the same.
         g.questions[19].answer = "Plan";
       },
       "Downscale action must be plan or run."},
      {"cadence word", GuideStart::Downscale,
       [](GuideState& g) {
         g.questions[0].answer = "p";
         g.questions[12].answer = "1";
       },
       "Accept parent cadence must be true, false, or blank."},
      {"child neither", GuideStart::Downscale, [](GuideState& g) { g.questions[0].answer = "p"; },
       "Choose either child centre coordinates or an existing child configuration."},
      {"child both", GuideStart::Downscale,
       [](GuideState& g) {
         g.questions[0].answer = "p";
         g.questions[1].answer = "1,2";
         g.questions[2].answer = "c.toml";
       },
       "Choose either child centre coordinates or an existing child configuration."},
      {"measure and capacity", GuideStart::Downscale,
       [](GuideState& g) {
         g.questions[0].answer = "p";
         g.questions[1].answer = "1,2";
         // A capacity of 16 alone is accepted, as the table above shows. The conflict arises from
         // --auto-vram in the extra arguments, so the check has to look at those as well as at the
         // named answers.
         g.questions[16].answer = "16";
         g.questions[23].answer = "on";
         sync_guide_answers(g);
         g.questions[24].answer = "[\"--auto-vram\"]";
       },
       "Measuring this GPU and declaring a capacity are two answers to one budget. Leave the capacity blank, or "
       "set Measure local GPU to false."},
      {"restart and namelist", GuideStart::Downscale,
       [](GuideState& g) {
         g.questions[0].answer = "p";
         g.questions[1].answer = "1,2";
         g.questions[3].answer = "r";
         g.questions[4].answer = "n";
       },
       "Choose either an Tessor parent restart or a stock-WRF parent namelist."},
      {"interval and cadence", GuideStart::Downscale,
       [](GuideState& g) {
         g.questions[0].answer = "p";
         g.questions[1].answer = "1,2";
         g.questions[11].answer = "3600";
         g.questions[12].answer = "true";
       },
       "Choose a maximum boundary interval or accept the archive cadence, not both."},
      {"plot settings", GuideStart::PreparedBundle,
       [](GuideState& g) {
         g.questions[0].answer = "prep";
         // No bad.toml exists, just its plot settings with the schema "other", so the refusal
         // comes from reading those settings.
         g.questions[1].answer = "bad.toml";
       },
       "Unknown plot settings schema. Review Plots before launching."},
      {"no history", GuideStart::PlotHistory, [](GuideState& g) { g.questions[0].answer = "history"; },
       "No wrfout files found. Choose the folder containing actual forecast history."},
      {"missing history", GuideStart::PlotHistory, [](GuideState& g) { g.questions[0].answer = "nowhere"; },
       "Choose an existing forecast history file or folder."},
  };
  for (const RefusalCase& c : cases) {
    GuideState guide = guide_questions(c.start, dir.path(), dir / "out");
    c.fill(guide);
    // Kept to show that a refused build leaves the number of questions as it was. The answers
    // themselves are not compared.
    const GuideState before = guide;
    auto command = build_guide_command(guide, dir.path(), catalog);
    ASSERT_FALSE(command) << c.name;
    EXPECT_EQ(command.error(), c.message) << c.name;
    EXPECT_EQ(guide.questions.size(), before.questions.size()) << c.name;
  }
  // Advanced arguments naming the output are fine for the plot start.
  GuideState plots = guide_questions(GuideStart::PlotHistory, dir.path(), dir.path());
  // A file named directly needs neither the wrfout prefix nor a valid header: this one is empty
  // and still ends up as the input.
  plots.questions[0].answer = "taken.toml";
  plots.questions[3].answer = "taken-dir";  // an existing output root is accepted
  plots.questions[6].answer = "on";
  sync_guide_answers(plots);
  plots.questions[7].answer = "[\"--out=x\"]";
  auto command = build_guide_command(plots, dir.path(), catalog);
  ASSERT_TRUE(command) << command.error();
  // The extra argument --out=x is present too, so finding the file last shows that extras go
  // before the history paths.
  EXPECT_EQ(command->arguments.back(), (dir / "taken.toml").string());
}

// The check looks at the question that current points to, so the test moves current and changes
// answers in between, without building a command.
TEST(GuideCommand, AnswerChecks) {
  TempDir dir;
  GuideState guide = guide_questions(GuideStart::NewForecast, dir.path(), dir.path());
  EXPECT_EQ(check_guide_answer(guide), "Enter latitude,longitude or a GeoJSON boundary file before continuing.");
  // The location may come from either of two questions; filling the boundary file clears the
  // message although the coordinates stay blank.
  guide.questions[2].answer = "a.geojson";
  EXPECT_EQ(check_guide_answer(guide), std::nullopt);
  guide.current = 7;
  EXPECT_EQ(check_guide_answer(guide), "Input source is required.");
  guide.current = 14;
  // Spaces around the word are trimmed, but a blank answer is refused and does not count as off.
  const std::pair<const char*, std::optional<std::string>> advanced[] = {
      {"on", std::nullopt},
      {" off ", std::nullopt},
      {"On", "Advanced CLI options must be off or on."},
      {"", "Advanced CLI options must be off or on."}};
  for (const auto& [answer, message] : advanced) {
    guide.questions[14].answer = answer;
    EXPECT_EQ(check_guide_answer(guide), message) << answer;
  }
  // The loop above ended on a blank answer, so the question is set to on again and synced before
  // the extra arguments are checked.
  guide.questions[14].answer = "on";
  sync_guide_answers(guide);
  guide.current = 15;
  // Blank and an empty array both mean no extras. Text after the array, a number, a bare string
  // and a missing bracket are refused. The last entry holds the six characters of a JSON escape,
  // not a real zero byte, so the C string is not cut short.
  const std::pair<const char*, bool> extras[] = {{"", true},           {" [] ", true},         {"[\"a\",\"b\"]", true},
                                                 {"[\"a\"] x", false}, {"[1]", false},         {"\"a\"", false},
                                                 {"[\"a\"", false},    {"[\"\\u0000\"]", true}};
  for (const auto& [answer, accepted] : extras) {
    guide.questions[15].answer = answer;
    EXPECT_EQ(!check_guide_answer(guide).has_value(), accepted) << answer;
    if (!accepted) {
      // Pins the length of the message in bytes, so a rewording of a different length fails here.
      EXPECT_EQ(check_guide_answer(guide)->size(), 132u);
    }
  }
  GuideState research = guide_questions(GuideStart::Research, dir.path(), dir.path());
  research.current = 4;
  // The profile is matched as trimmed text, not read as a number: " 8 " passes while "+8" and
  // "8GB" below fail. Blank does not stand for auto.
  for (const char* profile : {"8", "12", "16", "24", "32", "auto", " 8 "}) {
    research.questions[4].answer = profile;
    EXPECT_EQ(check_guide_answer(research), std::nullopt) << profile;
  }
  for (const char* profile : {"", "AUTO", "8GB", "+8", "64"}) {
    research.questions[4].answer = profile;
    EXPECT_TRUE(check_guide_answer(research).has_value()) << profile;
  }
}

// The displayed line puts every word in single quotes. An apostrophe closes the quotes, is escaped
// and opens them again, so it's becomes 'it'\''s'; an empty argument stays visible as ''.
TEST(GuideCommand, DisplayAndBudget) {
  GuideCommand command{"domain", {"--name=it's", "", "--point=1,2"}, std::nullopt, "New forecast"};
  EXPECT_EQ(guide_command_display("/usr/bin/python3", command),
            "'/usr/bin/python3' '-m' 'nimbra.cli' 'domain' '--name=it'\\''s' '' '--point=1,2'");
  // The three results fit two units per UTF-16 code unit plus three for the argument: "ab" gives
  // 2*2+3 = 7, the accented letter 2+3 = 5, and the emoji, a surrogate pair, 2*2+3 = 7. Counting
  // UTF-8 bytes the same way would give 7 for the letter and 11 for the emoji.
  EXPECT_EQ(command_size_units({"ab"}), 7u);
  EXPECT_EQ(command_size_units({"\u00e9"}), 5u);
  EXPECT_EQ(command_size_units({"\U0001F600"}), 7u);
}

// Kind 0 gives the four bytes of a classic netCDF file, any other kind the eight-byte HDF5
// signature that netCDF-4 files begin with.
std::string history_header(int kind) {
  return kind == 0 ? std::string("CDF\x01", 4) : std::string("\x89HDF\r\n\x1a\n", 8);
}

TEST(GuideHistory, BoundsAndFileChecks) {
  TempDir dir;
  // Exactly 512 files, the largest number accepted, in a subfolder so that the search has to
  // descend. The two header kinds alternate, and both must count.
  for (int i = 0; i < 512; ++i) dir.write("many/d/wrfout_" + std::to_string(1000 + i), history_header(i % 2));
  auto files = discover_history_files(dir / "many");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), 512u);
  EXPECT_TRUE(std::ranges::is_sorted(*files));
  // File 513 lies one level higher than the rest, which shows that the limit covers the whole tree
  // and not a single folder.
  dir.write("many/wrfout_extra", history_header(0));
  EXPECT_EQ(discover_history_files(dir / "many").error(),
            "Over 512 history files found. Choose a smaller domain/date folder for this render.");

  // The entry limit counts files that do not match as well. Exactly 20,000 still gets the ordinary
  // "none found" answer; one more, written below, switches to the limit message.
  for (int i = 0; i < 20'000; ++i) dir.write("big/f" + std::to_string(i), "");
  EXPECT_EQ(discover_history_files(dir / "big").error(),
            "No wrfout files found. Choose the folder containing actual forecast history.");
  dir.write("big/g", "");
  EXPECT_EQ(discover_history_files(dir / "big").error(),
            "History folder contains over 20,000 entries. Choose a smaller run or domain folder.");

  // FIFOs, symbolic links and short or foreign headers are skipped; a file given directly is taken as it is.
  dir.write("odd/wrfout_ok", history_header(1));
  dir.write("odd/wrfout_short", "CDF");
  // Opening a FIFO for reading normally waits for a writer, so a search that opened it to read a
  // header could hang the test.
  ASSERT_EQ(::mkfifo((dir / "odd/wrfout_fifo").c_str(), 0600), 0);
  // The target holds 513 history files by now, so following this link would turn the result into
  // the "Over 512" refusal.
  std::filesystem::create_directory_symlink(dir / "many", dir / "odd/linked");
  // Following this link would list the same forecast twice.
  std::filesystem::create_symlink(dir / "odd/wrfout_ok", dir / "odd/wrfout_link");
  files = discover_history_files(dir / "odd");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, (std::vector<std::string>{(dir / "odd/wrfout_ok").string()}));
  EXPECT_EQ(*discover_history_files(dir / "odd/wrfout_short"),
            std::vector<std::string>{(dir / "odd/wrfout_short").string()});
}

// Compares the search with an independent shell pipeline over the same tree, so that both the
// selection and the order are checked against something other than the code under test.
TEST(GuideHistory, MatchesFindAndHeaderFilter) {
  TempDir dir;
  const std::filesystem::path fixtures = test_support::source_path("tools/tessor-tui/tests/data/guide");
  for (const char* name : {"wrfout_classic", "wrfout_offset64", "wrfout_cdf5", "wrfout_netcdf4", "wrfout_x"}) {
    std::filesystem::create_directories(dir / "run/sub");
    std::filesystem::copy_file(fixtures / name, dir / "run" / name);
    std::filesystem::copy_file(fixtures / name, dir / "run/sub" / name);
  }
  // The header is valid, but wrfout is not at the start of the name, so neither the search nor the
  // find pattern may take it.
  dir.write("run/sub/notwrfout", history_header(0));
  auto files = discover_history_files(dir / "run");
  ASSERT_TRUE(files) << files.error();
  // Starting find from $PWD yields absolute paths like those of the search, and LC_ALL=C sorts by
  // bytes, as std::string comparison does. The first four bytes of a file decide whether it is
  // kept: CDF followed by 1, 2 or 5, or the start of the HDF5 signature.
  const std::string script = "cd '" + (dir / "run").string() +
                             "' && find \"$PWD\" -type f -name 'wrfout*' | LC_ALL=C sort | while read -r f; do "
                             "h=$(head -c 4 \"$f\" | od -An -tx1 | tr -d ' \\n'); "
                             "case \"$h\" in 43444601|43444602|43444605|89484446) echo \"$f\";; esac; done";
  const auto expected = test_support::run_command(script);
  ASSERT_EQ(expected.status, 0);
  std::string joined;
  for (const std::string& f : *files) joined += f + "\n";
  EXPECT_EQ(joined, expected.out);
  // Five fixtures in two folders make ten candidates and eight must remain. The fixed number also
  // keeps the comparison above from passing with two empty lists.
  EXPECT_EQ(files->size(), 8u);
}

// A folder of the history tree that cannot be listed is refused with the
// system's error text; here one whose path the system cannot take.
TEST(GuideHistory, AnUnlistableFolderGivesTheSystemsText) {
  TempDir dir;
  std::filesystem::create_directories(dir / "run");
  // Folders made one below the other from the last one's descriptor, until
  // their path is longer than any the system opens by name.
  int fd = ::open((dir / "run").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A single name of 200 characters stays below the usual limit of 255, so the total path length
  // is what fails and not one component.
  const std::string name(200, 'd');
  // A level adds the name and a slash, 201 characters. With a starting path of 20 and a PATH_MAX
  // of 4096, the loop runs at lengths 20 to 4040 and makes 21 folders, the last with a path of
  // 4241.
  for (std::size_t length = (dir / "run").native().size(); length <= PATH_MAX; length += name.size() + 1) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int below = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    // Checked after the parent descriptor is closed, so a failed open does not leave that one
    // behind.
    ASSERT_GE(below, 0);
    fd = below;
  }
  ::close(fd);
  // The search must pass the error on instead of skipping the folder; otherwise this tree, which
  // holds no history files, would give the "none found" message.
  EXPECT_EQ(discover_history_files(dir / "run").error(),
            "Cannot read history folder: " + base::fs::os_error_text(ENAMETOOLONG));
  // Removed explicitly before dir goes out of scope. Deleting the deepest folders by full path
  // would meet the same length limit, so this also requires remove_tree to cope with such a tree.
  ASSERT_TRUE(base::fs::remove_tree(dir / "run"));
}

}  // namespace
}  // namespace tessor_tui::guide
