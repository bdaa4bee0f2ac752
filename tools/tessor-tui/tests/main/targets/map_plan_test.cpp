/*
 * Opens run plans through open_map_plan and checks that a plan is accepted when it, its
 * configuration and the open draft still match what was reviewed. The fixture lays out real files
 * in a temporary folder, because digests, links and canonical paths come from disk. bound() hashes
 * both files at the moment of the call and refusal() turns the outcome into text, so a request
 * kept from before an edit plays the part of an outdated review.
 */
#include "tessor_tui/main/targets/map_plan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/hash/sha256.hpp"
#include "test_support/files.hpp"
#include "../fakes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessor_tui::main;

// A saved configuration open in the controller and a plan beside it that
// names it by a bare file name.
class MapPlanTest : public ::testing::Test {
 protected:
  // Also called by hand in the middle of a test to restore the starting state. That works because
  // create_directories accepts folders that exist, both files are written again and app_ is
  // replaced whole, which drops a dirty or missing draft.
  void SetUp() override {
    fs::create_directories(dir_ / "plans");
    fs::create_directories(dir_ / "elsewhere");
    config_ = dir_ / "plans" / "case.toml";
    test_support::write_text(config_, "[run]\nhours = 6\n");
    plan_ = dir_ / "plans" / "plan.json";
    write_plan(R"({"schema": "nimbra.run-plan.v1", "config": {"path": "case.toml"}, "steps": [1, 2.5]})");
    app_ = tessor_tui::main::testing::test_controller_app(dir_ / "elsewhere", NodeStore{}, "python3", dir_ / "out");
    // fs::canonical fails on a missing file, so the configuration has to be written before the
    // draft is built.
    app_.draft = Draft{fs::canonical(config_),
                       tessor_tui::editor::editor_from_text(fs::canonical(config_), "[run]\nhours = 6\n")};
  }
  void write_plan(std::string_view text) { test_support::write_text(plan_, text); }
  // Hashes the files as they are now. Call it after write_plan() for a matching request; a copy
  // kept from earlier becomes outdated as soon as either file changes.
  CompanionRequest bound() const {
    CompanionRequest request;
    request.plan_sha256 = base::sha256::hex(test_support::read_text(plan_));
    request.config_sha256 = base::sha256::hex(test_support::read_text(config_));
    return request;
  }
  // Gives the marker "<accepted>" on success, so accepted and refused plans can be compared in the
  // same way.
  std::string refusal(const CompanionRequest& request, const fs::path& plan) const {
    const auto r = open_map_plan(app_, request, plan.string());
    return r ? std::string("<accepted>") : r.error();
  }

  test_support::TempDir dir_{"tessor-map-plan"};
  fs::path config_;
  fs::path plan_;
  ControllerApp app_;
};

// Paths equal Python's os.path.realpath, digests sha256sum of the files.
TEST_F(MapPlanTest, OpensThroughALinkWithCanonicalPathsAndDigests) {
  fs::create_symlink(plan_, dir_ / "plans" / "plan-link.json");
  // The path has both ".." and a symbolic link in it, so a merely textual clean-up would still end
  // in plan-link.json and differ from realpath.
  const fs::path through_link = dir_ / "elsewhere" / ".." / "plans" / "plan-link.json";
  // A relative configuration path is relative to the folder of the plan
  // path, not to the working folder.
  const auto opened = open_map_plan(app_, bound(), through_link.string());
  ASSERT_TRUE(opened) << opened.error();
  const auto python = test_support::run_command(
      "/usr/bin/python3 -c 'import os,sys; print(os.path.realpath(sys.argv[1])); print(os.path.realpath(sys.argv[2]))' "
      "'" +
      through_link.string() + "' '" + config_.string() + "'");
  const auto sums = test_support::run_command("sha256sum '" + plan_.string() + "' '" + config_.string() + "'");
  ASSERT_EQ(python.status, 0);
  EXPECT_EQ(*opened->find("plan_path")->as_string() + "\n" + *opened->find("config_path")->as_string() + "\n",
            python.out);
  EXPECT_EQ(*opened->find("plan_sha256")->as_string(), sums.out.substr(0, 64));
  // sha256sum prints one line per file in argument order, each starting with 64 hex digits, so the
  // second digest begins right after the first newline.
  EXPECT_EQ(*opened->find("config_sha256")->as_string(), sums.out.substr(sums.out.find('\n') + 1, 64));
  // The plan's own members stay.
  EXPECT_EQ(opened->find("steps")->as_array()->size(), 2U);
}

TEST_F(MapPlanTest, FirstFailureInOrder) {
  // Holds the digests of the untouched files. The later checks reuse it on purpose, so that an
  // edit shows up as a mismatch.
  const CompanionRequest request = bound();
  CompanionRequest no_plan_digest = request;
  no_plan_digest.plan_sha256.reset();
  CompanionRequest no_config_digest = request;
  no_config_digest.config_sha256.reset();
  EXPECT_EQ(refusal(no_plan_digest, plan_), "The saved map plan changed; review again.");
  EXPECT_EQ(refusal(no_config_digest, plan_), "The saved map configuration changed; review again.");
  EXPECT_EQ(refusal(request, plan_), "<accepted>");

  // The configuration saved again after the review.
  test_support::write_text(config_, "[run]\nhours = 12\n");
  EXPECT_EQ(refusal(request, plan_), "The saved map configuration changed; review again.");
  // Writing the same bytes back restores the digest, which leaves the draft as the sole reason for
  // the next refusals.
  test_support::write_text(config_, "[run]\nhours = 6\n");

  // A different open draft, then none.
  const fs::path other = dir_ / "elsewhere" / "case.toml";
  // Same text as the reviewed configuration, hence the same digest: the refusal below rests on the
  // draft's path alone.
  test_support::write_text(other, "[run]\nhours = 6\n");
  app_.draft->path = other;
  EXPECT_EQ(refusal(request, plan_),
            "Open this saved map configuration in the TUI before reviewing its remote launch.");
  app_.draft.reset();
  EXPECT_EQ(refusal(request, plan_),
            "Open this saved map configuration in the TUI before reviewing its remote launch.");
  SetUp();

  // A dirty draft is refused before the plan is read.
  tessor_tui::editor::editor_set_text(app_.draft->editor, "[run]\nhours = 7\n");
  EXPECT_EQ(refusal(request, dir_ / "no-such-plan.json"),
            "Save the TUI draft before reviewing or launching a map plan.");
  SetUp();

  // With the draft clean again, the same missing plan now gets as far as the read.
  EXPECT_NE(refusal(request, dir_ / "no-such-plan.json").find("Cannot read "), std::string::npos);
  struct Case {
    std::string plan;
    std::string text;
  };
  const Case cases[] = {
      {R"({"schema": "nimbra.run-plan.v2", "config": {"path": "case.toml"}})", "Unsupported run-plan schema."},
      {R"(["nimbra.run-plan.v1"])", "Unsupported run-plan schema."},
      {"{\"schema\": ", "Invalid JSON document."},
      {R"({"schema": "nimbra.run-plan.v1", "config": {"path": 3}})", "Remote review needs a saved configuration path."},
      {R"({"schema": "nimbra.run-plan.v1"})", "Remote review needs a saved configuration path."},
      {R"({"schema": "nimbra.run-plan.v1", "config": {"path": "../nowhere/case.toml"}})",
       "Cannot open the saved map configuration: No such file or directory (os error 2)"},
  };
  // bound() is taken anew after each write_plan(), so the digest matches and the refusal comes
  // from the plan's content. Valid JSON that is not an object, such as the array, gets the schema
  // message and not the JSON one.
  for (const Case& c : cases) {
    write_plan(c.plan);
    EXPECT_EQ(refusal(bound(), plan_), c.text) << c.plan;
  }
  // The digest must be the one of the plan as it is now.
  write_plan(R"({"schema": "nimbra.run-plan.v1", "config": {"path": "case.toml"}})");
  // request still has the digest of the plan from SetUp, which had a "steps" member.
  EXPECT_EQ(refusal(request, plan_), "The saved map plan changed; review again.");
  // "..": the plan names the configuration through another folder.
  write_plan(R"({"schema": "nimbra.run-plan.v1", "config": {"path": "../plans/./case.toml"}})");
  EXPECT_EQ(refusal(bound(), plan_), "<accepted>");
}

TEST_F(MapPlanTest, PlansOverFourMebibytesAreRefusedByTheBoundedRead) {
  std::string big = R"({"schema": "nimbra.run-plan.v1", "config": {"path": "case.toml"}, "pad": ")";
  // The 2 leaves room for the closing quote and brace, which brings the text to exactly
  // kMapPlanLimit bytes, the largest accepted size.
  big += std::string(kMapPlanLimit - big.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), kMapPlanLimit);
  write_plan(big);
  EXPECT_EQ(refusal(bound(), plan_), "<accepted>");
  // A trailing blank keeps the JSON valid and bound() hashes the longer file, so the one extra
  // byte is what gets refused.
  write_plan(big + " ");
  EXPECT_EQ(refusal(bound(), plan_), "JSON document is too large.");
}

}  // namespace
