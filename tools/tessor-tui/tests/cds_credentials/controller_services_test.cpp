// The CDS key services as the controller runs them: a status read fills the
// controller's CDS record, a save reaches the runtime's credential command
// with the typed key on its standard input, and the per-turn step carries
// each outcome into the status line.
#include "tessor_tui/cds_credentials/controller_services.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/sha256.hpp"
#include "cds_support.hpp"
#include "tessor_tui/main/state/app.hpp"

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

TEST(CdsControllerServices, ReadThenSaveThroughTheRuntime) {
  CdsStandIn standin;
  main::ControllerApp app =
      main::make_controller_app(standin.folder(), main::NodeStore{}, CdsStandIn::python(), standin.folder() / "runs");
  app.services = main::standalone_services();
  use_cds_credentials(app.services);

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

  const std::string key = "1234:secret";
  app.services.save_cds_key(app, key);
  EXPECT_TRUE(app.cds.busy);
  EXPECT_EQ(app.cds.status, "Saving CDS key\xE2\x80\xA6");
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

}  // namespace
}  // namespace tessor_tui::cds_credentials
