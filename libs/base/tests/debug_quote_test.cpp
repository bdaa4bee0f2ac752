#include <gtest/gtest.h>

#include "base/text/debug_quote.hpp"

TEST(DebugQuote, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there", "\"tab\\there\""},
      {"a\r\nb", "\"a\\r\\nb\""},
      {"esc\x1b", "\"esc\\u{1b}\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},            // printable non-ASCII stays raw
      {"e\xCC\x81", "\"e\\u{301}\""},                // combining acute (grapheme extend)
      {"nb\xC2\xA0sp", "\"nb\\u{a0}sp\""},           // Zs other than U+0020
      {"zw\xE2\x80\x8B", "\"zw\\u{200b}\""},         // Cf
      {"zwnj\xE2\x80\x8C", "\"zwnj\\u{200c}\""},     // Other_Grapheme_Extend
      {"ls\xE2\x80\xA8", "\"ls\\u{2028}\""},         // Zl
      {"\xEF\xBB\xBF", "\"\\u{feff}\""},             // BOM is Cf
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji is printable
      {"pua\xEE\x80\x80", "\"pua\\u{e000}\""},       // Co
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},            // lossy decoding first
      {"/slash", "\"/slash\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::debug_quote(c.in), c.out) << c.in;
    // The escaped form is the quoted form without its quotes, where the text
    // holds neither '"' nor '\\'.
    const std::string quoted = c.out;
    if (std::string_view(c.in).find_first_of("\"\\") == std::string_view::npos) {
      EXPECT_EQ(base::debug_escape(c.in), quoted.substr(1, quoted.size() - 2)) << c.in;
    }
  }
  EXPECT_EQ(base::debug_quote(std::string_view("nul\0x", 5)), "\"nul\\0x\"");
  EXPECT_EQ(base::debug_escape("say \"hi\" back\\slash\x1b"), "say \"hi\" back\\slash\\u{1b}");
  // A message for a terminal keeps its lines, tabs, quotes and escapes and
  // loses every other control character.
  const Case terminal[] = {
      {"plain \"text\"\n\tnext line", "plain \"text\"\n\tnext line"},
      {"esc\x1b[2J", "esc\\u{1b}[2J"},
      {"bell\a cr\r del\x7f", "bell\\u{7} cr\\u{d} del\\u{7f}"},
      {"csi\xC2\x9B", "csi\\u{9b}"},
      {"caf\xC3\xA9 \\u{1b}", "caf\xC3\xA9 \\u{1b}"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : terminal) EXPECT_EQ(base::terminal_text(c.in), c.out) << c.in;
  EXPECT_TRUE(base::debug_escapes(0x10FFFF));  // unassigned (Cn)
  EXPECT_FALSE(base::debug_escapes(U'A'));
  EXPECT_FALSE(base::debug_escapes(U' '));
}

// An echoed outside text keeps at most 256 bytes, never splitting a UTF-8
// sequence, and says it was cut.
TEST(DebugQuote, EchoedTextsAreCutAt256Bytes) {
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(base::echo_cut(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(base::echo_cut(std::string(257, 'a')), std::string(256, 'a') + ellipsis);
  EXPECT_EQ(base::echo_cut(std::string(9'000'000, 'n')), std::string(256, 'n') + ellipsis);
  // "é" (2 bytes) across the cut is left out whole; one ending at it is kept.
  EXPECT_EQ(base::echo_cut(std::string(255, 'a') + "\xC3\xA9" + "b"), std::string(255, 'a') + ellipsis);
  EXPECT_EQ(base::echo_cut(std::string(254, 'a') + "\xC3\xA9" + "b"), std::string(254, 'a') + "\xC3\xA9" + ellipsis);
  EXPECT_EQ(base::echo_cut(std::string(254, 'a') + "\xF0\x9F\x98\x80"), std::string(254, 'a') + ellipsis);
  EXPECT_EQ(base::echo_quote(std::string(300, 'k')), "\"" + std::string(256, 'k') + ellipsis + "\"");
  EXPECT_EQ(base::echo_quote("tab\there"), "\"tab\\there\"");
}
