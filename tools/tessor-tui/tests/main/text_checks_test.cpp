// Control and replacement characters, and node result records in job logs.
#include <gtest/gtest.h>

#include "tessor_tui/main/text/text_checks.hpp"

namespace tessor_tui::main {
namespace {

TEST(TextChecks, ControlCharacters) {
  struct Case {
    std::string text;
    bool control;
  };
  // U+0080 to U+009F are encoded as C2 80 to C2 9F and count as control characters; C2 A0, the
  // no-break space, lies just past them. The NUL row passes its length of 4, because a plain
  // literal would end at the NUL.
  const std::vector<Case> cases{
      {"plain name", false},
      {"tab\there", true},
      {"nbsp\xC2\xA0here", false},
      {"nel\xC2\x85", true},
      {"del\x7F", true},
      {"c1 end \xC2\x9F", true},
      {"zwsp\xE2\x80\x8B", false},
      {"pua\xEE\x80\x80", false},
      {"cr\r", true},
      {std::string("nul\0", 4), true},
      {"invalid \xFF bytes", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_control_chars(c.text), c.control) << c.text;
}

TEST(TextChecks, ReplacementCharacters) {
  EXPECT_EQ(count_replacement_chars(""), 0u);
  EXPECT_EQ(count_replacement_chars("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"), 3u);
  EXPECT_EQ(count_replacement_chars("a\xEF\xBF\xBD b \xFF"), 1u);  // invalid bytes are not counted
  // Two of the three bytes of U+FFFD are a broken sequence, not a replacement character.
  EXPECT_EQ(count_replacement_chars("\xEF\xBF"), 0u);
}

// Drains the log through one reader and gives the ids in log order. Lines that are no result
// record are passed over inside next_remote_result, so an empty return means the end of the log.
std::vector<std::string> results(std::string_view log) {
  LineReader reader(log);
  std::vector<std::string> out;
  while (auto v = next_remote_result(reader)) out.push_back(*v->find("id")->as_string());
  // Once at the end, the reader stays there.
  EXPECT_FALSE(next_remote_result(reader));
  return out;
}

TEST(TextChecks, RemoteResultRecords) {
  const std::string r1 = R"({"schema":"nimbra.remote.result.v1","id":"one"})";
  const std::string r2 = R"({"schema":"nimbra.remote.result.v1","id":"two"})";
  EXPECT_EQ(results(r1 + "\r\n"), std::vector<std::string>{"one"});
  // The last record counts even though no newline follows it.
  EXPECT_EQ(results("progress 10%\n" + r1 + "\nprogress\n" + r2), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(results(R"({"schema":"nimbra.remote.result.v2","id":"x"})"), std::vector<std::string>{});
  // The schema has to match exactly: a leading blank is enough to turn the record down, as are
  // another version and an enclosing array.
  EXPECT_EQ(results(R"({"schema":" nimbra.remote.result.v1","id":"x"})"), std::vector<std::string>{});
  EXPECT_EQ(results(R"([{"schema":"nimbra.remote.result.v1","id":"x"}])"), std::vector<std::string>{});
  // A truncated record is skipped; a repeated one is returned twice.
  EXPECT_EQ(results(r1.substr(0, r1.size() - 3) + "\n" + r2 + "\n" + r2 + "\n"),
            (std::vector<std::string>{"two", "two"}));
  // A carriage return alone does not end a line.
  EXPECT_EQ(results("a\r" + r1 + "\n"), std::vector<std::string>{});
  EXPECT_EQ(results(""), std::vector<std::string>{});
  EXPECT_EQ(results("\n\n\xFF\xFE\n" + r1), std::vector<std::string>{"one"});
}

TEST(TextChecks, LineReaderEndings) {
  // A carriage return is removed only together with the newline after it, so the final "c\r" keeps
  // its own. The empty line between "b" and "c" is returned as a line.
  LineReader r("a\r\nb\n\nc\r");
  std::vector<std::string> lines;
  while (auto l = r.next()) lines.emplace_back(*l);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c\r"}));
}

}  // namespace
}  // namespace tessor_tui::main
