// Keys of the path prompt, the file browser, the dropped-file chooser, the
// ERA5 provider chooser and the CDS key panel, through the key dispatch.
#include <gtest/gtest.h>

#include <memory>

#include "fakes.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/browse/path_overlays.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

using term::Key;
using term::KeyCode;
namespace mod = term::key_mod;

struct PathFixture {
  test_support::TempDir dir{"tessor-paths"};
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;
  PathFixture() {
    app = tessor_tui::main::testing::test_controller_app(dir.path(), NodeStore{}, "python", dir.path() / "tessor-runs");
    app.services = testing::fake_services(fakes);
    app.frame_fits = true;
  }
  void prompt(std::string label, std::string text = "") {
    app.overlay = overlay::PathPrompt{std::move(text), std::move(label)};
  }
  void type(std::string_view text) {
    for (char c : text) handle_key_event(app, Key::character(static_cast<unsigned char>(c)));
  }
  void press(Key k) { handle_key_event(app, k); }
  const overlay::PathPrompt* open_prompt() const {
    return app.overlay ? std::get_if<overlay::PathPrompt>(&*app.overlay) : nullptr;
  }
};

TEST(PathPrompt, TypingAndAcceptingByLabel) {
  PathFixture f;
  // Ctrl+S is typed as s; Ctrl+Shift+U as U; only Ctrl with a small u clears.
  f.prompt("Output folder");
  f.type("run");
  f.press(Key::character(U's', mod::kControl));
  f.press(Key::character(U'U', mod::kControl | mod::kShift));
  ASSERT_NE(f.open_prompt(), nullptr);
  EXPECT_EQ(f.open_prompt()->text, "runsU");
  f.press(Key::character(U'u', mod::kControl));
  EXPECT_EQ(f.open_prompt()->text, "");
  // Empty: refused except for the prepared and geography folders.
  f.press(Key::of(KeyCode::Enter));
  EXPECT_EQ(f.app.message, "Enter a path, or Esc to keep the current value.");
  ASSERT_NE(f.open_prompt(), nullptr);
  f.type("out");
  f.press(Key::of(KeyCode::Enter));
  EXPECT_FALSE(f.app.overlay);
  EXPECT_EQ(f.app.output_dir, f.dir.path() / "out");

  f.prompt("Python executable", "python3.11");
  f.press(Key::of(KeyCode::Enter));
  EXPECT_EQ(f.app.python, "python3.11");

  f.app.geog_root = "/data/geog";
  f.prompt("Geography folder");
  f.press(Key::of(KeyCode::Enter));
  EXPECT_TRUE(f.app.geog_root.empty());
  EXPECT_EQ(f.app.message, "Geography folder cleared; Plan and Run use the CLI default.");
  f.prompt("Geography folder", "\"/data/geog\"");
  f.press(Key::of(KeyCode::Enter));
  EXPECT_EQ(f.app.geog_root, "/data/geog");

  // A quoted configuration path opens without its quotes; a lone quote is a name.
  const auto config = f.dir.write("storm.toml", "[run]\nhours = 6\n");
  f.prompt("Configuration path", "\"" + config.string() + "\"");
  f.press(Key::of(KeyCode::Enter));
  ASSERT_TRUE(f.app.draft) << f.app.message;
  f.app.draft.reset();
  f.prompt("Configuration path", "\"");
  f.press(Key::of(KeyCode::Enter));
  EXPECT_FALSE(f.app.draft);
  EXPECT_TRUE(f.app.message.starts_with("Could not open configuration: ")) << f.app.message;

  // Save draft as without a draft: the prompt comes back with its text.
  f.prompt("Save draft as", "copy.toml");
  f.press(Key::of(KeyCode::Enter));
  ASSERT_NE(f.open_prompt(), nullptr);
  EXPECT_EQ(f.open_prompt()->label, "Save draft as");
  EXPECT_EQ(f.open_prompt()->text, "copy.toml");
}

TEST(FileBrowserKeys, BrowseEnterAndLeave) {
  PathFixture f;
  std::filesystem::create_directory(f.dir / "cases");
  const auto config = f.dir.write("cases/a.toml", "[run]\nhours = 6\n");
  // F2 on a typed file opens its folder; on a typed folder that folder.
  f.prompt("Configuration path", "cases/missing.toml");
  f.press(Key::function(2));
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::FileBrowser));
  auto& b = std::get<overlay::FileBrowser>(*f.app.overlay);
  EXPECT_EQ(b.folder, f.dir / "cases");
  ASSERT_EQ(b.entries.size(), 2u);  // .. and a.toml
  // Other labels ignore F2.
  f.prompt("Output folder", "x");
  f.press(Key::function(2));
  EXPECT_TRUE(is_overlay(f.app.overlay, OverlayKind::PathPrompt));

  f.prompt("Configuration path", "cases");
  f.press(Key::function(2));
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::FileBrowser));
  f.press(Key::of(KeyCode::Down));
  f.press(Key::of(KeyCode::Down));
  EXPECT_EQ(std::get<overlay::FileBrowser>(*f.app.overlay).selected, 1u);
  f.press(Key::of(KeyCode::Enter));
  EXPECT_FALSE(f.app.overlay);
  ASSERT_TRUE(f.app.draft) << f.app.message;
  EXPECT_TRUE(same_path(f.app.draft->path, config));

  // Backspace goes up; '/' asks for a path.
  f.app.draft.reset();
  open_file_browser(f.app, f.dir / "cases");
  f.press(Key::of(KeyCode::Backspace));
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::FileBrowser));
  EXPECT_EQ(std::get<overlay::FileBrowser>(*f.app.overlay).folder, f.dir.path());
  f.press(Key::character(U'/'));
  ASSERT_NE(f.open_prompt(), nullptr);
  EXPECT_EQ(f.open_prompt()->label, "Configuration path");

  // Enter on an empty listing closes the browser and opens nothing.
  f.app.overlay = overlay::FileBrowser{f.dir.path(), {}, 0};
  f.press(Key::of(KeyCode::Down));
  EXPECT_EQ(std::get<overlay::FileBrowser>(*f.app.overlay).selected, 0u);
  f.press(Key::of(KeyCode::Enter));
  EXPECT_FALSE(f.app.overlay);
  EXPECT_FALSE(f.app.draft);

  // The dropped-file chooser opens the chosen path and closes either way.
  f.app.overlay = overlay::DroppedFiles{{f.dir / "nope.toml", config}, 0};
  f.press(Key::of(KeyCode::Down));
  f.press(Key::of(KeyCode::Down));
  EXPECT_EQ(std::get<overlay::DroppedFiles>(*f.app.overlay).selected, 1u);
  f.press(Key::of(KeyCode::Enter));
  EXPECT_FALSE(f.app.overlay);
  EXPECT_TRUE(f.app.draft);
}

TEST(DataSourceKeys, ProviderChooserAndKeyPanel) {
  PathFixture f;
  std::vector<std::string> chosen;
  f.app.services.choose_era5_provider = [&](ControllerApp&, std::string_view provider,
                                            const std::string& opened_on) -> std::optional<std::string> {
    chosen.push_back(std::string(provider) + ":" + opened_on);
    if (provider == "arco") return std::string("The draft changed.");
    return std::nullopt;
  };
  // The key panel's own keys and paste (tested with the CDS area) are
  // recorded; the panel types while F2 has not been pressed.
  std::vector<std::string> panel;
  f.app.services.cds_panel_key = [&](ControllerApp& app, const Key& key) {
    panel.push_back(key.code == KeyCode::Esc ? "esc" : key.code == KeyCode::F ? "F" + std::to_string(key.f) : "key");
    app.cds.typing = key.code != KeyCode::Esc && !(key.code == KeyCode::F && key.f == 2);
  };
  f.app.services.cds_panel_paste = [&](ControllerApp&, std::string_view text) {
    panel.push_back("paste " + std::string(text));
  };

  f.app.overlay = overlay::Era5Provider{"draft", 0};
  f.press(Key::of(KeyCode::Enter));
  EXPECT_EQ(f.app.message, "The draft changed.");
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::Era5Provider));
  // C opens the key panel over the chooser; Esc there returns to it unchanged.
  f.press(Key::of(KeyCode::Down));
  f.press(Key::character(U'C'));
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::CdsKey));
  f.press(Key::of(KeyCode::Esc));
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::Era5Provider));
  EXPECT_EQ(std::get<overlay::Era5Provider>(*f.app.overlay).row, 1u);
  f.press(Key::of(KeyCode::Enter));
  EXPECT_FALSE(f.app.overlay);
  EXPECT_EQ(f.app.message, "ERA5: Copernicus CDS. Ctrl+S saves; Ctrl+Z undoes.");
  EXPECT_EQ(f.app.view, ControllerView::Overview);
  EXPECT_EQ(chosen, (std::vector<std::string>{"arco:draft", "cds:draft"}));

  // Keys and pastes go to the panel; the overlay follows its typing; Esc
  // while typing ends the typing and keeps the panel.
  f.app.overlay = overlay::CdsKey{};
  f.press(Key::character(U'e'));
  EXPECT_TRUE(std::get<overlay::CdsKey>(*f.app.overlay).editing);
  handle_paste_event(f.app, "k1");
  f.press(Key::function(2));
  EXPECT_FALSE(std::get<overlay::CdsKey>(*f.app.overlay).editing);
  f.press(Key::character(U'e'));
  f.press(Key::of(KeyCode::Esc));
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::CdsKey));
  EXPECT_FALSE(std::get<overlay::CdsKey>(*f.app.overlay).editing);
  EXPECT_EQ(panel, (std::vector<std::string>{"key", "paste k1", "F2", "key", "esc"}));
}

}  // namespace
}  // namespace tessor_tui::main
