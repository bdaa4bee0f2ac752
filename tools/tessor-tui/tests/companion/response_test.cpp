/*
 * Tests write_companion_response, which puts one answer as a JSON file named after the request id
 * into the session's responses folder. The cases compare the exact text of a plain answer, then
 * check which details may be added, that a refused detail leaves no file, and that a second answer
 * replaces the first. The writer expects the folder to exist, so the fixture creates it.
 */
#include "tessor_tui/companion/response.hpp"

#include <gtest/gtest.h>

#include "test_support/files.hpp"

namespace {

using tessor_tui::companion::ResponseOutcome;
using tessor_tui::companion::write_companion_response;

json::Value read_doc(const std::filesystem::path& p) { return *json::read_json_document(p, 65536); }

class ResponseTest : public ::testing::Test {
 protected:
  // The writer does not create this folder itself; the last test removes it and checks that it
  // stays away.
  void SetUp() override { std::filesystem::create_directories(dir_ / "responses"); }
  test_support::TempDir dir_{"tessor-response"};
};

TEST_F(ResponseTest, FailureWithNullDetailsHasTheFixedMembers) {
  ASSERT_TRUE(write_companion_response(dir_.path(), "s1", "req-1", "open_run", ResponseOutcome{false, "No such run."},
                                       nullptr));
  const auto text = test_support::read_text(dir_ / "responses/req-1.json");
  // The whole text is fixed: keys in alphabetical order, two spaces of indentation, a final
  // newline, and job_dir and job_id present as null when no details are given. It also holds the
  // program version, so a new version needs a change here.
  EXPECT_EQ(text,
            "{\n  \"action\": \"open_run\",\n  \"id\": \"req-1\",\n  \"job_dir\": null,\n  \"job_id\": null,\n"
            "  \"message\": \"No such run.\",\n  \"ok\": false,\n  \"schema\": \"tessor.companion-response.v1\",\n"
            "  \"session_id\": \"s1\",\n  \"tui_version\": \"2.7.5\"\n}\n");
}

TEST_F(ResponseTest, DetailsReplaceDefaultsAndUnknownNamesWriteNothing) {
  // job_id and job_dir replace the null defaults, while waiting is an extra member that appears
  // only when it is given.
  const auto details =
      *json::parse_value(R"({"job_id": "123-4", "job_dir": "/out/.tessor-tui/123-4", "waiting": true})");
  ASSERT_TRUE(write_companion_response(dir_.path(), "s", "a", "start_job", ResponseOutcome{true, "Started."}, details));
  const auto doc = read_doc(dir_ / "responses/a.json");
  EXPECT_EQ(*doc.find("job_id")->as_string(), "123-4");
  EXPECT_EQ(*doc.find("job_dir")->as_string(), "/out/.tessor-tui/123-4");
  EXPECT_EQ(*doc.find("waiting")->as_bool(), true);
  EXPECT_EQ(*doc.find("ok")->as_bool(), true);

  // One member is allowed and one is not. The whole answer is refused, rather than written without
  // the unknown member.
  const auto bad = *json::parse_value(R"({"job_id": "x", "status": "done"})");
  const auto refused = write_companion_response(dir_.path(), "s", "b", "start_job", ResponseOutcome{true, "x"}, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unsupported companion response detail.");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "responses/b.json"));

  // An array adds nothing; the second answer replaces the first.
  ASSERT_TRUE(write_companion_response(dir_.path(), "s", "a", "start_job", ResponseOutcome{false, "Again."},
                                       *json::parse_value("[1,2]")));
  const auto again = read_doc(dir_ / "responses/a.json");
  // Nine is the number of fixed members, so waiting from the first answer is gone: the file was
  // replaced and not merged.
  EXPECT_EQ(again.as_object()->size(), 9U);
  EXPECT_EQ(*again.find("message")->as_string(), "Again.");
  // Only a.json may be left. This covers the refused answer as well as any temporary file a write
  // could leave behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "responses"), {}), 1);
}

TEST_F(ResponseTest, MissingResponsesFolderGivesTheSystemText) {
  std::filesystem::remove(dir_ / "responses");
  const auto r = write_companion_response(dir_.path(), "s", "a", "x", ResponseOutcome{true, "ok"}, nullptr);
  ASSERT_FALSE(r);
  // Only the system's part of the message is searched for, so the text around it may change.
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "responses"));
}

}  // namespace
