/*
 * Checks that review and artifact receipts are stored under a session's control folder once per
 * id, and that the returned digest matches the bytes on disk. Ids are validated before any folder
 * is created. The stored file is measured with outside tools, sha256sum and Python, and both kinds
 * of receipt are then written again under the same id to see the second attempt refused.
 */
#include "tessor_tui/companion/receipts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
using tessor_tui::companion::CompanionSession;
using tessor_tui::companion::record_artifact_handoff;
using tessor_tui::companion::record_review_receipt;

// Builds the session by hand instead of opening one. Only the control folder exists at the start,
// so "reviews" and "artifacts" can appear only through the code under test.
class ReceiptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.session_id = "1-2";
    session_.control_folder = dir_.path() / "companion-1-2";
    fs::create_directories(session_.control_folder);
  }
  test_support::TempDir dir_{"tessor-receipts"};
  CompanionSession session_;
};

TEST_F(ReceiptsTest, InvalidIdsAreRefusedBeforeAnyFolderIsMade) {
  // One id that is too long at 81 characters, one empty, one with a dot and one that would climb
  // out of the folder. The id becomes a file name, so each must fail in both recorders and in the
  // path lookup.
  for (const std::string& id : {std::string(81, 'a'), std::string(), std::string("a.b"), std::string("../x")}) {
    const auto review = record_review_receipt(session_, id, json::Value::Object{});
    ASSERT_FALSE(review);
    EXPECT_EQ(review.error(), "Invalid companion review ID.");
    const auto artifact = record_artifact_handoff(session_, id, json::Value::Object{});
    ASSERT_FALSE(artifact);
    EXPECT_EQ(artifact.error(), "Invalid artifact request ID.");
    EXPECT_EQ(tessor_tui::companion::companion_review_path(session_, id).error(), "Invalid companion review ID.");
  }
  EXPECT_FALSE(fs::exists(session_.control_folder / "reviews"));
  EXPECT_FALSE(fs::exists(session_.control_folder / "artifacts"));
}

// Stored once; the digest is sha256sum's of the file as it lies on disk,
// and the bytes are Python's json.dumps(indent=2, sort_keys=True,
// ensure_ascii=False) + "\n".
TEST_F(ReceiptsTest, StoredOnceWithTheDigestOfTheStoredBytes) {
  // The keys are not in sorted order and "Ålesund" is not ASCII, so both the sorting and the raw
  // UTF-8 output show up in the stored bytes.
  const auto record = *json::parse_value(
      R"({"schema":"tessor.companion-remote-review.v1","review_id":"rev-1","created_unix_ms":1700000000000,)"
      R"("target":{"kind":"ssh","node_id":"n","connection_sha256":"ab"},"source":"Ålesund","remote_review":{"ok":true}})");
  const auto stored = record_review_receipt(session_, "rev-1", record);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->path, session_.control_folder / "reviews" / "rev-1.json");
  EXPECT_EQ(stored->path, *tessor_tui::companion::companion_review_path(session_, "rev-1"));
  // sha256sum prints 64 hexadecimal digits before the file name.
  const auto sum = test_support::run_command("sha256sum '" + stored->path.string() + "'");
  EXPECT_EQ(stored->sha256, sum.out.substr(0, 64));
  // Python reloads the stored file and dumps it again; a wrong key order, indent or escape would
  // not come back byte for byte.
  const auto python = test_support::run_command(
      "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
      "sys.stdout.write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False) + \"\\n\")' '" +
      stored->path.string() + "'");
  EXPECT_EQ(test_support::read_text(stored->path), python.out);

  // The second attempt carries different content, so the unchanged digest below proves that the
  // first file was not overwritten.
  const auto again = record_review_receipt(session_, "rev-1", json::Value::Object{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This control request already has a saved review.");
  EXPECT_EQ(tessor_tui::companion::sha256_text_digest(test_support::read_text(stored->path)), stored->sha256);

  const auto receipt = record_artifact_handoff(session_, "req-9", record);
  ASSERT_TRUE(receipt);
  // The same record gives the same digest under another id and folder, because only the stored
  // bytes are hashed.
  EXPECT_EQ(receipt->sha256, stored->sha256);
  // Even identical content is refused: the rule goes by id, not by what would be written.
  const auto second = record_artifact_handoff(session_, "req-9", record);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "This control request already has an artifact receipt.");
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(session_.control_folder / "artifacts"), {}), 1);
}

}  // namespace
