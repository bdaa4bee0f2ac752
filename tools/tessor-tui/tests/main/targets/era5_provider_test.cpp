/*
 * Switches an ERA5 configuration between the arco and cds providers and checks the result on two
 * levels. On plain text, era5_provider_edit returns the edited TOML or a refusal, and its output
 * is compared byte for byte with the same edit made by tomlkit in a Python script. On an open
 * draft, choose_era5_provider must make the change as one undoable edit, and only while the draft
 * still has the text the caller saw. Its result is a message on refusal and empty on success.
 */
#include "tessor_tui/main/targets/era5_provider.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/files.hpp"
#include "../fakes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessor_tui::main;

// The same edit made by python3-tomlkit, the reference of format-preserving
// TOML editing.
std::string tomlkit_edit(const fs::path& folder, const std::string& text, const std::string& provider) {
  test_support::write_text(folder / "in.toml", text);
  // The script sets the provider and swaps the file name after the last slash or backslash of the
  // first forcing entry. C:\runs\era5-combined.grib becomes C:\runs\era5-combined.nc for arco. For
  // a bare name both searches give -1, so cut is 0 and the whole text is replaced.
  test_support::write_text(folder / "edit.py", R"(import sys, tomlkit
doc = tomlkit.parse(open(sys.argv[1], encoding="utf-8").read())
provider = sys.argv[2]
name = {"arco": "era5-combined.nc", "cds": "era5-combined.grib"}[provider]
doc["fetch"]["era5_provider"] = provider
forcing = doc["case_data"]["forcing"]
old = str(forcing[0])
cut = max(old.rfind("/"), old.rfind("\\")) + 1
forcing[0] = old[:cut] + name
sys.stdout.write(tomlkit.dumps(doc))
)");
  const auto run = test_support::run_command("/usr/bin/python3 '" + (folder / "edit.py").string() + "' '" +
                                             (folder / "in.toml").string() + "' " + provider);
  // EXPECT and not ASSERT, because a fatal GoogleTest check can't be used in a function that
  // returns a value.
  EXPECT_EQ(run.status, 0);
  return run.out;
}

TEST(Era5Provider, EditsMatchTomlkitByteForByte) {
  test_support::TempDir dir("tessor-era5");
  const std::string cases[] = {
      // fetch as a table with a provider and comments to keep.
      "# case\n[fetch]\nsource = \"era5\"   # reanalysis\nera5_provider = \"arco\"  # cloud copy\n\n"
      "[case_data]\nforcing = [ \"/data/Björk run/era5-combined.nc\" ]  # managed\nstart = 2024-05-01T00:00:00\n",
      // fetch as an inline table, forcing written over lines.
      "fetch = { source = \"era5\", era5_provider = \"cds\" }\n\n[case_data]\nforcing = [\n  "
      "'C:\\runs\\era5-combined.grib', # one file\n]\n",
      // A bare file name.
      "[fetch]\nsource = \"era5\"\nera5_provider = \"cds\"\n[case_data]\nforcing = [\"era5-combined.grib\"]\n",
  };
  for (const std::string& text : cases) {
    // Both providers are tried on each text, so one of the two edits chooses the provider already
    // set. That edit must match tomlkit as well.
    for (const std::string provider : {"arco", "cds"}) {
      const auto ours = era5_provider_edit(text, provider);
      ASSERT_TRUE(ours) << ours.error();
      EXPECT_EQ(*ours, tomlkit_edit(dir.path(), text, provider)) << text << provider;
    }
  }
}

// Starts without a provider key, so the edit has to add one to [fetch] as well as change the file
// name. The folder /data/in must stay.
TEST(Era5Provider, ANewProviderKeyIsAddedAndTheFolderKept) {
  const std::string text = "[fetch]\nsource = \"era5\"\n\n[case_data]\nforcing = [\"/data/in/era5-combined.nc\"]\n";
  const auto edited = era5_provider_edit(text, "cds");
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_NE(edited->find("era5_provider = \"cds\""), std::string::npos) << *edited;
  EXPECT_NE(edited->find("forcing = [\"/data/in/era5-combined.grib\"]"), std::string::npos) << *edited;
}

TEST(Era5Provider, RefusalsInOrder) {
  struct Case {
    std::string text;
    std::string provider;
    std::string refusal;
  };
  const std::string forcing = "[case_data]\nforcing = [\"/d/era5-combined.nc\"]\n";
  // The first failed check decides the message, and some cases break several rules to show the
  // order. An unknown provider is named before the text is parsed, and a wrong source before the
  // bad forcing value. Forcing must be a list of exactly one file with the standard name: a custom
  // name, two entries, a plain string or no entry at all is refused.
  const Case cases[] = {
      {"", "gcs", "Choose an ERA5 provider."},
      {"[fetch\n", "cds", "Correct the TOML in Settings first."},
      {"[fetch]\nsource = \"gfs\"\n[case_data]\nforcing = 3\n", "cds",
       "Provider selection needs [fetch].source = \"era5\"."},
      {"fetch = \"era5\"\n" + forcing, "cds", "Provider selection needs [fetch].source = \"era5\"."},
      {"[fetch]\nsource = \"era5\"\n[case_data]\nforcing = [\"/d/era5-2024.nc\"]\n", "cds",
       "Custom ERA5 inputs: edit provider and forcing paths in Settings."},
      {"[fetch]\nsource = \"era5\"\n[case_data]\nforcing = [\"/d/era5-combined.nc\", \"/d/era5-combined.nc\"]\n", "cds",
       "Custom ERA5 inputs: edit provider and forcing paths in Settings."},
      {"[fetch]\nsource = \"era5\"\n[case_data]\nforcing = \"/d/era5-combined.nc\"\n", "arco",
       "Custom ERA5 inputs: edit provider and forcing paths in Settings."},
      {"[fetch]\nsource = \"era5\"\n", "arco", "Custom ERA5 inputs: edit provider and forcing paths in Settings."},
  };
  for (const Case& c : cases) {
    const auto r = era5_provider_edit(c.text, c.provider);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.refusal) << c.text;
  }
}

// The last argument is the text on which the choice was offered. The steps share one app, so each
// refusal must leave the draft fit for the next step.
TEST(Era5Provider, TheDraftMustBeTheOneTheChooserSaw) {
  const std::string text = "[fetch]\nsource = \"era5\"\n[case_data]\nforcing = [\"/d/era5-combined.nc\"]\n";
  ControllerApp app = tessor_tui::main::testing::test_controller_app("/work", NodeStore{}, "python3", "/out");
  EXPECT_EQ(choose_era5_provider(app, "cds", text), "Open an ERA5 configuration first.");
  app.draft = Draft{"/work/c.toml", tessor_tui::editor::editor_from_text("/work/c.toml", text)};
  EXPECT_EQ(choose_era5_provider(app, "x", text), "Choose an ERA5 provider.");
  EXPECT_EQ(choose_era5_provider(app, "cds", text + "# edited\n"),
            "The draft changed. Reopen the ERA5 provider choice.");
  // A refused choice must leave the draft as it was.
  EXPECT_EQ(tessor_tui::editor::editor_get_text(app.draft->editor), text);
  EXPECT_EQ(choose_era5_provider(app, "cds", text), std::nullopt);
  const std::string edited = tessor_tui::editor::editor_get_text(app.draft->editor);
  EXPECT_NE(edited.find("era5-combined.grib"), std::string::npos);
  // One undoable edit.
  ASSERT_TRUE(tessor_tui::editor::editor_undo(app.draft->editor));
  EXPECT_EQ(tessor_tui::editor::editor_get_text(app.draft->editor), text);
}

}  // namespace
