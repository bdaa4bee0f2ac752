// Dropped-path recognition: the word splitter against Python's shlex on the
// plain subset, percent decoding against urllib, and the drop rules on real
// files in a scratch folder.
#include "tessor_tui/file_drop/dropped_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::file_drop {
namespace {

namespace fs = std::filesystem;

// Runs the Python oracle and returns one JSON value per line of its output. The seed is passed on
// from the tests as a constant, so each run asks for the same cases.
std::vector<json::Value> oracle_lines(const std::string& mode, int count, int seed) {
  const std::string script = test_support::source_path("tools/tessor-tui/tests/file_drop/drop_oracle.py").string();
  // With -P Python leaves the script's own folder off its import path, so a file there cannot
  // shadow a standard module.
  const auto r = test_support::run_command("/usr/bin/python3 -P '" + script + "' " + mode + " " +
                                           std::to_string(count) + " " + std::to_string(seed));
  // EXPECT and not ASSERT: the fatal form returns without a value, which a function with a result
  // does not allow.
  EXPECT_EQ(r.status, 0);
  std::vector<json::Value> out;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t end = r.out.find('\n', start);
    // The last line may lack its line break; it then reaches to the end, and end + 1 stops the
    // loop.
    if (end == std::string::npos) end = r.out.size();
    auto v = json::parse_value(std::string_view(r.out).substr(start, end - start));
    EXPECT_TRUE(v.has_value());
    if (v) out.push_back(std::move(*v));
    start = end + 1;
  }
  // Without this count, an oracle that printed nothing would leave the callers' loops empty and
  // their tests green.
  EXPECT_EQ(out.size(), static_cast<std::size_t>(count));
  return out;
}

// Decoded bytes need not be valid UTF-8 and so cannot stand in a JSON string; both sides are
// compared as hex instead.
std::string hex_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: as a signed char, 0xE9 would be negative and index before the
  // table. Here it gives 14 and 9, "e9".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST(DroppedWords, MatchShlexOnThePlainSubset) {
  for (const json::Value& line : oracle_lines("words", 3000, 68)) {
    const std::string& text = *line.find("text")->as_string();
    std::vector<std::string> expected;
    for (const json::Value& w : *line.find("words")->as_array()) expected.push_back(*w.as_string());
    const auto got = split_dropped_words(text);
    // shlex has no limit on words, the splitter has; past kMaxDropPaths the right answer is a
    // refusal, not the oracle's list.
    if (expected.size() > kMaxDropPaths) {
      EXPECT_FALSE(got.has_value()) << text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, expected) << text;
  }
}

TEST(DroppedWords, RulesBeyondTheShell) {
  struct Case {
    std::string text;
    // nullopt means the text is refused; an empty list means it was read but held no words, as
    // with a pair of empty quotes.
    std::optional<std::vector<std::string>> words;
  };
  // A doubled quote inside single quotes is one quote, where a shell would join the parts into
  // "its". A backslash before a letter stays, which keeps Windows paths whole. An operator, "$" or
  // backquote refuses the whole text unless it is quoted or escaped.
  const std::vector<Case> cases = {
      {R"('it''s')", std::vector<std::string>{"it's"}},
      {R"(a\"b)", std::vector<std::string>{"a\"b"}},
      {R"("C:\data\a.toml")", std::vector<std::string>{R"(C:\data\a.toml)"}},
      {R"(C:\data\a.toml)", std::vector<std::string>{R"(C:\data\a.toml)"}},
      {R"(a\)", std::vector<std::string>{R"(a\)"}},
      {R"("")", std::vector<std::string>{}},
      {R"(a "" '' b)", std::vector<std::string>{"a", "b"}},
      {"a\xE3\x80\x80"
       "b",
       std::vector<std::string>{"a", "b"}},  // U+3000 separates
      {"a\\\xE3\x80\x80"
       "b",
       std::vector<std::string>{"a\xE3\x80\x80"
                                "b"}},  // escaped, it joins
      {R"("a;b" 'c|d')", std::vector<std::string>{"a;b", "c|d"}},
      {R"(a\;b)", std::vector<std::string>{"a;b"}},
      {"a;b", std::nullopt},
      {"a | b", std::nullopt},
      {"$HOME", std::nullopt},
      {"`x`", std::nullopt},
      {R"("open)", std::nullopt},
      {R"('open)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_dropped_words(c.text), c.words) << c.text;
  std::string many;
  for (int i = 0; i < 33; ++i) many += "w" + std::to_string(i) + " ";
  EXPECT_FALSE(split_dropped_words(many).has_value());
  // Cuts the text at its 33rd word, leaving w0 to w31 and a trailing space: exactly the limit.
  many.resize(many.rfind("w32"));
  EXPECT_EQ(split_dropped_words(many)->size(), 32u);
}

TEST(PercentEscapes, MatchUrllibAndRefuseBadEscapes) {
  for (const json::Value& line : oracle_lines("percent", 2000, 23)) {
    const std::string& text = *line.find("text")->as_string();
    const auto got = decode_percent_escapes(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(hex_of(*got), *line.find("hex")->as_string()) << text;
  }
  // urllib leaves a malformed escape as it stands, so these cases cannot come from the oracle. In
  // "%%41" the first "%" is followed by "%4", which is no hex pair, although "%41" alone would
  // decode.
  for (std::string_view bad : {"%", "a%", "%4", "%G1", "%4g", "%%41", "/x%2"}) {
    EXPECT_FALSE(decode_percent_escapes(bad).has_value()) << bad;
  }
}

class DropFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // "C:" is an ordinary folder name here, which lets a Windows-style URI lead to a real file in
    // the scratch folder. The mixed-case endings check that the extension is compared without
    // regard to case.
    for (const char* name : {"my data/a.toml", "b.json", "c.ZIP", "x;y.toml", "it's.json", ".toml", "notes.md",
                             "C:/My Data/run.TOML", "sub/d.toml"}) {
      dir_.write(name, "x");
    }
    // A folder with an accepted extension: only a check of the file type can refuse it.
    fs::create_directories(dir_ / "data.toml");
    fs::create_symlink(dir_ / "b.json", dir_ / "link.json");
  }
  // The scratch folder is the base for relative words, so the result does not depend on where the
  // test runs.
  std::optional<std::vector<fs::path>> drop(std::string_view text) const {
    return split_dropped_paths(text, dir_.path());
  }
  fs::path at(std::string_view name) const { return dir_ / name; }
  test_support::TempDir dir_{"tessor-drop"};
};

TEST_F(DropFolder, AcceptsFileListsAndRefusesEverythingElse) {
  const std::string root = dir_.path().string();
  using Paths = std::vector<fs::path>;
  struct Case {
    std::string text;
    std::optional<Paths> paths;
  };
  // One bad word refuses the whole drop; there are no partial lists. The whole text may also be a
  // single path, so an unquoted name with a space works. The "&" form takes exactly one quoted
  // path. A link is returned under its own name, not its target's. The explicit length 7 keeps the
  // NUL behind "b.json", which would otherwise end the string.
  const std::vector<Case> cases = {
      {root + "/my data/a.toml", Paths{at("my data/a.toml")}},
      {root + "/my data/a.toml\r\n", Paths{at("my data/a.toml")}},
      {"\"" + root + "/my data/a.toml\" \"" + root + "/b.json\"", Paths{at("my data/a.toml"), at("b.json")}},
      {"\"" + root + "/my data/a.toml\" | \"" + root + "/b.json\"", std::nullopt},
      {"& '" + root + "/b.json'", Paths{at("b.json")}},
      {"&'" + root + "/b.json'", Paths{at("b.json")}},
      {"& '" + root + "/b.json' '" + root + "/c.ZIP'", std::nullopt},
      {"& " + root + "/b.json", std::nullopt},
      {"'" + root + "/x;y.toml' b.json", Paths{at("x;y.toml"), at("b.json")}},
      {root + "/x;y.toml b.json", std::nullopt},
      {"'it''s.json'", Paths{at("it's.json")}},
      {"b.json c.ZIP sub/d.toml", Paths{at("b.json"), at("c.ZIP"), at("sub/d.toml")}},
      {"b.json missing.json", std::nullopt},
      {"link.json", Paths{at("link.json")}},
      {"file:///C:/My%20Data/run.TOML", Paths{at("C:/My Data/run.TOML")}},
      {"FILE://localhost" + root + "/b.json", Paths{at("b.json")}},
      {"file://" + root + "/my%20data/a.toml", Paths{at("my data/a.toml")}},
      {"file://otherhost" + root + "/b.json", std::nullopt},
      {"file://" + root + "/b.json?x=1", std::nullopt},
      {"file://" + root + "/b%zz.json", std::nullopt},
      {"file://" + root + "/%ff.json", std::nullopt},
      {"file://", std::nullopt},
      {"data.toml", std::nullopt},
      {".toml", std::nullopt},
      {"notes.md", std::nullopt},
      {"sub/..", std::nullopt},
      {"\"\"", std::nullopt},
      {"   ", std::nullopt},
      {std::string("b.json\0", 7), std::nullopt},
      {"b.json\x1b", std::nullopt},
      {"b.json \xC2\x85", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(drop(c.text), c.paths) << c.text;
}

TEST_F(DropFolder, BoundsOnSizeAndCount) {
  std::string list;
  std::vector<fs::path> paths;
  for (int i = 0; i < 33; ++i) {
    const std::string name = "f" + std::to_string(i) + ".json";
    dir_.write(name, "{}");
    // The 33rd file is created but left off the list, so the refusal below comes from the count
    // and not from a missing file.
    if (i < 32) {
      list += name + " ";
      paths.push_back(at(name));
    }
  }
  EXPECT_EQ(drop(list), paths);
  EXPECT_FALSE(drop(list + "f32.json").has_value());

  std::string padded = "b.json";
  // Padded to exactly the limit. The spaces add no word but count as bytes, so one more is enough
  // for a refusal.
  padded.resize(kMaxDropBytes, ' ');
  EXPECT_EQ(drop(padded), std::vector<fs::path>{at("b.json")});
  padded.push_back(' ');
  EXPECT_FALSE(drop(padded).has_value());
}

}  // namespace
}  // namespace tessor_tui::file_drop
