/*
 * Writes JSON texts to temporary files and passes them to read_request. One test covers the
 * accepted forms and the defaults, the other the exact message of each refusal, including its line
 * and column. Those columns count characters of the whole text, so a change to the shared strings
 * below shifts the expected numbers.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "tool_test_util.hpp"
#include "zarr_extract/tool_error.hpp"
#include "zarr_extract/request.hpp"

using sk_zarr_test::TempDir;
using sk_zarr_test::write_text;
using zarr_extract::read_request;

// Fails the build, not a test run, if ToolError stops meeting the concept.
static_assert(base::ErrorRecord<zarr_extract::ToolError>);

namespace {
// Must stay above kBase, which copies it: globals in one source file are initialised in the order
// they are defined.
const std::string kFields = R"([{"source":"t","output":"t","units":"K","pressure":true}])";
std::string with(const std::string& members) { return "{" + members + "}"; }
// Holds the five required members and nothing else. It is 152 characters long, 154 with its
// braces, so the second object in the trailing-characters case begins at column 156.
const std::string kBase = R"("store":"s","times":["2024-01-01"],"area":[30,-10,60,40],"fields":)" + kFields +
                          R"(,"expected_levels_hpa":[1000])";
}  // namespace

TEST(Request, FormsAndDefaults) {
  TempDir dir("request");
  // A member the record does not list, here with nested content, must be skipped without an error.
  write_text(dir.path() / "a.json", with(kBase + R"(,"comment":{"x":[1,2]})"));
  auto r = read_request(dir.path() / "a.json");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->derived.empty());
  EXPECT_FALSE(r->specific_humidity_authority);
  EXPECT_EQ(r->area[1], -10.0);
  EXPECT_TRUE(r->fields[0].pressure);
  // A request may be an array in table order. This one has five of seven elements, so the two
  // members with defaults can be left off the end.
  write_text(dir.path() / "b.json", R"(["s",["2024-01-01"],[1,2,3,4],[["t","t","K",false]],[1000]])");
  auto b = read_request(dir.path() / "b.json");
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_EQ(b->fields[0].source, "t");
  write_text(dir.path() / "c.json", with(kBase + R"(,"derived":[{"kind":"k","output":"o","units":"u"}])"));
  auto c = read_request(dir.path() / "c.json");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->derived[0].inputs.empty());
}

TEST(Request, RefusalsWithPositions) {
  TempDir dir("request-bad");
  struct Case {
    std::string text;
    std::string message;
  };
  // A column marks where the decoder noticed the problem. For the duplicate field it is 19, the
  // closing quote of the second key. An area of three numbers fails at its closing bracket, column
  // 38, and one of five at the fifth number, column 41.
  const std::vector<Case> cases = {
      {with(R"("times":[],"times":[])"), "duplicate field `times` at line 1 column 19"},
      {with(R"("store":"s","times":[],"area":[1,2,3,4],"fields":[])"),
       "missing field `expected_levels_hpa` at line 1 column 53"},
      {with(R"("store":"s","times":[],"area":[1,2,3],"fields":[],"expected_levels_hpa":[])"),
       "invalid length 3, expected an array of length 4 at line 1 column 38"},
      {with(R"("store":"s","times":[],"area":[1,2,3,4,5],"fields":[],"expected_levels_hpa":[])"),
       "trailing characters at line 1 column 41"},
      {R"(["s",[],[1,2,3,4],[]])", "invalid length 4, expected struct Request with 7 elements at line 1 column 21"},
      {with(kBase + R"(,"derived":null)"), "invalid type: null, expected a sequence at line 1 column 168"},
      {with(
           R"("store":"s","times":[],"area":[1,2,3,4],"fields":[{"source":"a","output":"b","units":"K"}],"expected_levels_hpa":[]})"),
       "missing field `pressure` at line 1 column 90"},
      {with(kBase) + " {}", "trailing characters at line 1 column 156"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"7", "invalid type: integer `7`, expected struct Request at line 1 column 1"},
  };
  // Each case overwrites the same file. An unexpectedly accepted text ends the test, while a wrong
  // message is recorded and the remaining cases still run.
  for (const auto& c : cases) {
    write_text(dir.path() / "r.json", c.text);
    auto r = read_request(dir.path() / "r.json");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // Failures before decoding carry the system's message alone, without a path or a position.
  auto missing = read_request(dir.path() / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  // Covers the directory test in read_request, which comes before any read; 21 is the value of
  // EISDIR on Linux.
  auto folder = read_request(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
}
