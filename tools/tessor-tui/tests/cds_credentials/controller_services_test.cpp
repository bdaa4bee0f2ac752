// The CDS key services as the controller runs them: a status read fills the
// controller's CDS record, a save reaches the runtime's credential command
// with the typed key on its standard input, and the per-turn step carries
// each outcome into the status line.
#include "tessor_tui/cds_credentials/controller_services.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/hash/sha256.hpp"
#include "cds_support.hpp"
#include "../main/screen_support.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "../main/fakes.hpp"

namespace tessor_tui::cds_credentials {
namespace {

using testing::CdsStandIn;

// Runs the per-turn step until the operation has ended (generous bound).
void settle(main::ControllerApp& app) {
  for (int turn = 0; turn < 6000 && app.cds.busy; ++turn) {
    app.services.finish_cds_operation(app);
    if (app.cds.busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(app.cds.busy);
}

std::string bullets(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\xE2\x80\xA2";
  return out;
}

main::ControllerApp cds_app(const CdsStandIn& standin) {
  main::ControllerApp app = main::testing::test_controller_app(standin.folder(), main::NodeStore{},
                                                               CdsStandIn::python(), standin.folder() / "runs");
  use_cds_credentials(app.services);
  app.frame_fits = true;
  return app;
}

TEST(CdsControllerServices, ReadThenSaveThroughTheRuntime) {
  CdsStandIn standin;
  main::ControllerApp app = cds_app(standin);

  app.services.start_cds_status_read(app);
  EXPECT_TRUE(app.cds.busy);
  EXPECT_EQ(app.cds.status, "Reading local CDS settings\xE2\x80\xA6");
  ASSERT_TRUE(app.cds.read_for.has_value());
  EXPECT_EQ(app.cds.read_for->first, CdsStandIn::python());
  settle(app);
  EXPECT_EQ(app.cds.status, "Local settings loaded.");
  ASSERT_TRUE(app.cds.credential.has_value());
  EXPECT_FALSE(app.cds.key_present);
  EXPECT_TRUE(app.cds.credential->key_changeable);
  EXPECT_EQ(app.cds.credential->endpoint, "https://cds.example.invalid/api");

  // The key is typed into the panel (Enter starts the typing), shown
  // masked, and F2 saves it.
  const std::string key = "1234:secret";
  app.services.cds_panel_key(app, term::Key::of(term::KeyCode::Enter));
  EXPECT_TRUE(app.cds.typing);
  app.services.cds_panel_paste(app, key);
  EXPECT_EQ(app.services.cds_panel_lines(app),
            (std::vector<std::string>{"CDS key: Not configured", "File: /home/operator/.cdsapirc", "Source: file",
                                      "Endpoint: https://cds.example.invalid/api", "Enter key >: " + bullets(11),
                                      "Type or paste. Enter finishes editing; F2 saves.", "Local settings loaded."}));
  EXPECT_EQ(app.services.cds_panel_actions(app),
            (std::vector<std::string>{"Done editing", "F2 Save key", "F5 Refresh"}));
  app.services.cds_panel_key(app, term::Key::function(2));
  EXPECT_FALSE(app.cds.typing);
  EXPECT_TRUE(app.cds.busy);
  EXPECT_EQ(app.cds.status, "Saving CDS key\xE2\x80\xA6");
  EXPECT_TRUE(app.services.cds_panel_actions(app).empty());
  settle(app);
  EXPECT_EQ(app.cds.status, "CDS key saved.");
  EXPECT_TRUE(app.cds.key_present);
  const json::Value saved = standin.calls().back();
  EXPECT_EQ(*saved.find("key_sha256")->as_string(), base::sha256::hex(key));
  EXPECT_TRUE(*saved.find("stdin_is_compact_sorted")->as_bool());

  // A failed read keeps the last status and says so.
  standin.script(R"({"exit_code": 1})");
  app.services.start_cds_status_read(app);
  settle(app);
  EXPECT_EQ(app.cds.status, "Could not read CDS settings. Check the Python setting (F9) and credential location.");
  EXPECT_TRUE(app.cds.credential.has_value());
}

// The key panel as the operator sees it: its lines and buttons in the
// dialog, the keys reaching the panel, Esc ending the typing first.
TEST(CdsControllerServices, ThePanelIsDrawnAndTakesItsKeys) {
  CdsStandIn standin;
  main::ControllerApp app = cds_app(standin);
  main::open_cds_key_panel(app);
  settle(app);
  main::handle_key_event(app, term::Key::character(U'e'));
  main::handle_paste_event(app, "abc");
  const std::string screen = main::testing::draw(app, 120, 40).text();
  for (const char* shown :
       {"Copernicus CDS key", "CDS key: Not configured", "File: /home/operator/.cdsapirc", "Source: file",
        "Endpoint: https://cds.example.invalid/api", "Type or paste. Enter finishes editing; F2 saves.",
        "Local settings loaded.", "Back", "Done editing", "F2 Save key", "F5 Refresh"}) {
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
  }
  EXPECT_NE(screen.find("Enter key >: " + bullets(3)), std::string::npos) << screen;
  EXPECT_EQ(screen.find("abc"), std::string::npos) << screen;
  main::handle_key_event(app, term::Key::of(term::KeyCode::Esc));
  ASSERT_TRUE(main::is_overlay(app.overlay, main::OverlayKind::CdsKey));
  EXPECT_FALSE(app.cds.typing);
  EXPECT_NE(main::testing::draw(app, 120, 40).text().find("New key: " + bullets(3)), std::string::npos);
  main::handle_key_event(app, term::Key::of(term::KeyCode::Esc));
  EXPECT_FALSE(app.overlay);
}

// The per-turn refresh: a changed Python executable drops the status read
// for the old one before the new read starts; F5 keeps it while it reads.
TEST(CdsControllerServices, TheTurnsReadAgainForAnotherPython) {
  CdsStandIn standin;
  main::ControllerApp app = cds_app(standin);
  app.view = main::ControllerView::Overview;
  main::app_tick(app);
  settle(app);
  ASSERT_TRUE(app.cds.credential.has_value());
  standin.script(R"({"sleep_seconds": 0.3})");
  app.overlay = main::overlay::CdsKey{};
  app.services.cds_panel_key(app, term::Key::function(5));
  EXPECT_TRUE(app.cds.busy);
  EXPECT_TRUE(app.cds.credential.has_value());
  settle(app);
  app.overlay.reset();
  app.python = "/usr/bin/../bin/python3";
  main::app_tick(app);
  EXPECT_TRUE(app.cds.busy);
  EXPECT_FALSE(app.cds.credential.has_value());
  EXPECT_EQ(app.cds.status, "Reading local CDS settings\xE2\x80\xA6");
  settle(app);
  EXPECT_TRUE(app.cds.credential.has_value());
}

}  // namespace
}  // namespace tessor_tui::cds_credentials
