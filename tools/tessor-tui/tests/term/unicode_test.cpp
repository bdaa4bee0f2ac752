#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "test_support/files.hpp"

namespace uc = tessor_tui::term::unicode;

namespace {

// Python from Debian, without the working folder on its path.
test_support::CommandResult run_python(const std::string& code) {
  return test_support::run_command("/usr/bin/python3 -P -c '" + code + "'");
}

std::u32string parse_hex_list(const std::string& text) {
  std::u32string out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
  return out;
}

}  // namespace

// Every line of the Unicode 15 break test: the clusters of the UTF-8 form
// and the starts of the code-point form both match the marked breaks.
TEST(Graphemes, UnicodeBreakTestFile) {
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(in) << "GraphemeBreakTest.txt of the Debian unicode-data package";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    const auto hash = line.find('#');
    const std::string body = line.substr(0, hash);
    if (body.find_first_not_of(" \t") == std::string::npos) continue;
    // "÷ 0020 × 0308 ÷": ÷ is a break, × is none.
    std::u32string cps;
    std::vector<std::size_t> expected_starts;
    std::istringstream words(body);
    std::string w;
    while (words >> w) {
      if (w == "\xC3\xB7") {
        if (!cps.empty()) expected_starts.push_back(cps.size());
      } else if (w != "\xC3\x97") {
        cps.push_back(static_cast<char32_t>(std::stoul(w, nullptr, 16)));
      }
    }
    // The trailing ÷ closes the text; starts are the breaks before it.
    expected_starts.pop_back();
    expected_starts.insert(expected_starts.begin(), 0);
    EXPECT_EQ(uc::grapheme_starts(cps), expected_starts) << line;

    const std::string utf8 = base::utf8::encode(cps);
    std::vector<std::size_t> byte_starts;
    for (std::size_t k : expected_starts) byte_starts.push_back(base::utf8::encode(cps.substr(0, k)).size());
    std::vector<std::size_t> got;
    for (const auto& g : uc::graphemes(utf8)) got.push_back(g.offset);
    EXPECT_EQ(got, byte_starts) << line;
    ++cases;
  }
  EXPECT_GT(cases, 600);
}

TEST(Graphemes, ClustersAndWidthsOfTypicalTexts) {
  struct Case {
    const char* text;
    std::vector<std::string> clusters;
    std::size_t width;
  };
  const Case cases[] = {
      {"ab", {"a", "b"}, 2},
      {"a\r\nb", {"a", "\r\n", "b"}, 2},
      {"e\xCC\x81x", {"e\xCC\x81", "x"}, 2},                                                  // e + combining acute
      {"\xE4\xB8\xAD\xE6\x96\x87", {"\xE4\xB8\xAD", "\xE6\x96\x87"}, 4},                      // two CJK ideographs
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"}, 2},  // conjoining jamo
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB",
       {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xF0\x9F\x87\xAB"},
       3},  // a flag pair, then a lone regional indicator
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x94\xAC", {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x94\xAC"}, 4},  // ZWJ
      {"\xCC\x81"
       "a",
       {"\xCC\x81", "a"},
       1},                                          // a lone combining mark is its own cluster of width 0
      {"a\xFF\xCC\x81", {"a", "\xFF\xCC\x81"}, 2},  // an invalid byte stands as U+FFFD
      {"\t\x1B", {"\t", "\x1B"}, 0},                // controls take no columns
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& g : uc::graphemes(c.text)) got.emplace_back(g.text);
    EXPECT_EQ(got, c.clusters) << c.text;
    EXPECT_EQ(uc::text_width(std::string_view(c.text)), c.width) << c.text;
    EXPECT_EQ(uc::text_width(base::utf8::decode(c.text)), c.width) << c.text;
  }
  std::size_t pos = 3;
  EXPECT_FALSE(uc::next_grapheme("abc", pos).has_value());
  EXPECT_EQ(uc::grapheme_end(U"ab", 2), 2u);
  EXPECT_TRUE(uc::grapheme_starts(U"").empty());
}

// Widths of U+0000-U+3FFFF against python3-wcwidth. The ranges below differ
// on purpose or by Unicode version; each keeps the values stated here.
TEST(Widths, AgreeWithWcwidthOutsideTheDocumentedRanges) {
  const auto r = run_python(
      "import sys, wcwidth\n"
      "sys.stdout.write(\"\".join(chr(48 + wcwidth.wcwidth(chr(c)) + 1) for c in range(0x40000)))");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 0x40000u);
  struct Exception {
    char32_t first, last;
    int wcwidth_says;  // what python3-wcwidth gives
    int ours;          // what char_width gives
    const char* why;
  };
  const Exception exceptions[] = {
      // Controls print nothing here; wcwidth calls them unprintable (-1).
      {0x01, 0x1F, -1, 0, "C0 controls"},
      {0x7F, 0x9F, -1, 0, "DEL and C1 controls"},
      // Surrogates never occur in UTF-8.
      {0xD800, 0xDFFF, 1, 0, "surrogates"},
      // Code points assigned in Unicode 15 (python3-wcwidth knows 14) as
      // format controls.
      {0x13439, 0x1343F, 1, 0, "Egyptian hieroglyph format controls"},
      // Conjoining jamo after the leading consonant: drawn inside its two
      // columns (the C library's wcwidth, which terminals use, agrees).
      {0x1160, 0x11FF, 1, 0, "Hangul jungseong and jongseong"},
      {0xD7B0, 0xD7C6, 1, 0, "Hangul jungseong extended-B"},
      {0xD7CB, 0xD7FB, 1, 0, "Hangul jongseong extended-B"},
  };
  // Invisible format characters (general category Cf): terminals give them
  // no column (the C library agrees); python3-wcwidth 0.2.5 gives one.
  const std::pair<char32_t, char32_t> format_controls[] = {
      {0x061C, 0x061C}, {0x180E, 0x180E},   {0x2064, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
  };
  int format_count = 0;
  for (char32_t c = 0; c < 0x40000; ++c) {
    const int theirs = r.out[c] - 48 - 1;
    const int ours = uc::char_width(c);
    const Exception* ex = nullptr;
    for (const auto& e : exceptions) {
      if (c >= e.first && c <= e.last) ex = &e;
    }
    if (ex != nullptr) {
      EXPECT_EQ(theirs, ex->wcwidth_says) << std::hex << static_cast<std::uint32_t>(c) << " " << ex->why;
      EXPECT_EQ(ours, ex->ours) << std::hex << static_cast<std::uint32_t>(c) << " " << ex->why;
      continue;
    }
    bool format = false;
    for (const auto& [a, b] : format_controls) format = format || (c >= a && c <= b);
    if (format) {
      EXPECT_EQ(ours, 0) << std::hex << static_cast<std::uint32_t>(c);
      EXPECT_EQ(theirs, 1) << std::hex << static_cast<std::uint32_t>(c);
      ++format_count;
      continue;
    }
    if (ours != theirs) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << ": ours " << ours << ", wcwidth " << theirs;
    }
  }
  EXPECT_EQ(format_count, 38);
}
// Case mapping of every code point against Python's str.lower and str.upper
// (full mappings). Python 3.11 knows Unicode 14 and utf8proc 15; no case
// mapping changed between them, so every code point agrees.
TEST(CaseMapping, AgreesWithPythonOverEveryCodePoint) {
  const auto r = run_python(
      "import sys\n"
      "out = []\n"
      "for c in range(0x110000):\n"
      "    if 0xD800 <= c < 0xE000: continue\n"
      "    s = chr(c)\n"
      "    lo, up = s.lower(), s.upper()\n"
      "    if lo != s or up != s:\n"
      "        out.append(\"%X;%s;%s\" % (c, \" \".join(\"%X\" % ord(x) for x in lo), \" \".join(\"%X\" % ord(x) for x "
      "in up)))\n"
      "sys.stdout.write(\"\\n\".join(out))");
  ASSERT_EQ(r.status, 0);
  std::map<char32_t, std::pair<std::u32string, std::u32string>> python;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto a = line.find(';');
    const auto b = line.find(';', a + 1);
    python[static_cast<char32_t>(std::stoul(line.substr(0, a), nullptr, 16))] = {
        parse_hex_list(line.substr(a + 1, b - a - 1)), parse_hex_list(line.substr(b + 1))};
  }
  ASSERT_GT(python.size(), 2800u);
  int compared = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::u32string self(1, c);
    const auto it = python.find(c);
    const std::u32string want_lower = it == python.end() ? self : it->second.first;
    const std::u32string want_upper = it == python.end() ? self : it->second.second;
    const std::u32string lower = uc::lower_full(c);
    const std::u32string upper = uc::upper_full(c);
    if (lower == want_lower && upper == want_upper) {
      ++compared;
      continue;
    }
    ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_GT(compared, 1000000);
  EXPECT_EQ(uc::to_upper("stra\xC3\x9F"
                         "e \xEF\xAC\x81"),
            "STRASSE FI");
  EXPECT_EQ(uc::to_lower("\xC4\xB0"
                         "A\xCE\xA3"),
            "i\xCC\x87"
            "a\xCF\x83");  // no final-sigma rule
  EXPECT_EQ(uc::to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

// White_Space as PropList.txt lists it.
TEST(WhiteSpace, MatchesPropList) {
  std::ifstream in("/usr/share/unicode/PropList.txt");
  ASSERT_TRUE(in);
  std::vector<bool> want(0x110000, false);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("; White_Space") == std::string::npos || line[0] == '#') continue;
    const std::string range = line.substr(0, line.find(' '));
    const auto dots = range.find("..");
    const auto first = std::stoul(range.substr(0, dots), nullptr, 16);
    const auto last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
    for (auto c = first; c <= last; ++c) want[c] = true;
  }
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (uc::is_white_space(c) != want[c]) ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}
