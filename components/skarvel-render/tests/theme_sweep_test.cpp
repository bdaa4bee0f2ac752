// Theme documents swept by truncation, byte replacement and a set of
// malformed documents, against Python's json.loads verdicts
// (data/make_theme_sweep.py).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "skarvel_render/theme/theme.hpp"
#include "test_support/regex.hpp"

namespace skarvel::render {

namespace {

// Replays recorded documents through the theme parser and compares each outcome with the verdict
// stored beside it. A base line supplies a hex-encoded document, which later lines cut short or
// change in one byte, so it has to come before them; other lines carry a whole document of their
// own. Two hex digits make one byte ("7b7d" gives "{}"), and "-" stands for an empty document,
// which a blank-separated field could not express. The parser may be stricter than Python for
// listed reasons, but never more lenient.
std::string unhex(const std::string& h) {
  if (h == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

bool python_may_accept(const std::string& message) {
  // Refusals that are ours alone: record shapes, repeated keys, the nesting
  // budget and numbers beyond double precision.
  for (const char* p :
       {"theme JSON: invalid type", "theme JSON: invalid value", "theme JSON: unknown field",
        "theme JSON: duplicate field", "theme JSON: invalid length", "theme JSON: trailing characters",
        "theme JSON: trailing comma", "theme JSON: recursion limit exceeded", "theme JSON: number out of range"}) {
    // Matches at position 0 only, so the same phrase further into a message does not excuse a
    // refusal.
    if (message.rfind(p, 0) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(ThemeSweep, AgreesWithPythonJsonLoads) {
  std::ifstream in(std::string(tessor_test_data_dir) + "/theme_sweep.txt");
  std::string line;
  std::string base;
  const std::string tail = " at line [0-9]+ column [0-9]+$";
  std::size_t checked = 0, accepted = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    std::string doc;
    std::string verdict;
    if (kind == "base") {
      std::string h;
      ls >> h;
      base = unhex(h);
      continue;
    }
    if (kind == "t") {
      std::size_t n = 0;
      ls >> n >> verdict;
      // Keeps the first n bytes; n = 0 tests the empty document.
      doc = base.substr(0, n);
    } else if (kind == "f") {
      std::size_t pos = 0;
      std::string b;
      ls >> pos >> b >> verdict;
      // Starts from a fresh copy, so that each case differs from the base in one byte and changes
      // do not pile up.
      doc = base;
      doc[pos] = static_cast<char>(std::stoi(b, nullptr, 16));
    } else {
      std::string h;
      ls >> h >> verdict;
      doc = unhex(h);
    }
    ++checked;
    const auto r = parse_theme_json(doc);
    if (r) {
      ++accepted;
      EXPECT_EQ(verdict, "ok") << "we accept what json.loads refuses: " << line;
      // Resolution either succeeds or names the failing key; it never crashes.
      (void)resolve_theme(*r, std::filesystem::path("themes"));
      continue;
    }
    EXPECT_EQ(r.error().rfind("theme JSON: ", 0), 0u) << r.error();
    EXPECT_TRUE(test_support::regex_search(r.error(), tail)) << r.error();
    // When Python refuses the document too, the two reasons need not match.
    if (verdict == "ok") {
      EXPECT_TRUE(python_may_accept(r.error())) << line << " -> " << r.error();
    }
  }
  // These floors catch a data file that is absent or cut short: with no lines read, the loop would
  // pass without checking anything.
  EXPECT_GT(checked, 2900u);
  EXPECT_GT(accepted, 100u);
  const auto full = parse_theme_json(base);
  ASSERT_TRUE(full) << full.error();
  const auto theme = resolve_theme(*full, std::filesystem::path("themes"));
  ASSERT_TRUE(theme) << theme.error();
  EXPECT_EQ(theme->source_label, "Sweep \xc3\xa9 \"q\"");
  EXPECT_EQ(theme->grid, (Rgba{0x3a, 0x44, 0x4c, 64}));
}

}  // namespace skarvel::render
