/*
 * Checks UTF-8 decoding on valid, broken and cut-off bytes, along with trimming, splitting, case
 * change and the search for control characters. Functions that must agree are compared with each
 * other: lossy with a loop over decode_next, and trim_view with trim. Several inputs place a fault
 * around eight-byte boundaries, because long ASCII runs are handled in steps of that size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "base/text/utf8.hpp"

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  // A literal is split where a hex digit follows an escape, since "\xFFb" would be read as one
  // escape. The number of replacements depends on how far a sequence could have been valid: F0 9F
  // 98 is the start of a real character and gives one, while A0 can never follow ED, so ED A0 80
  // gives three.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9", true, "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", false, "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98", false, "\xEF\xBF\xBD"},                          // truncated 4-byte form
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      // Invalid bytes between and after runs of more than eight ASCII bytes.
      {"an ASCII run of 24 bytes\xFF"
       "then more than eight\xC3\xA9 and\xC0\xAF"
       "tail",
       false,
       "an ASCII run of 24 bytes\xEF\xBF\xBD"
       "then more than eight\xC3\xA9 and\xEF\xBF\xBD\xEF\xBF\xBD"
       "tail"},
      {"12345678\xE2\x82", false, "12345678\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8::is_valid(c.in), c.valid) << c.in;
    EXPECT_EQ(base::utf8::lossy(c.in), c.lossy) << c.in;
  }
}

// Lossy decoding keeps every valid sequence and replaces each maximal
// invalid subpart by U+FFFD, as decoding one character at a time does: over
// texts mixing ASCII runs, valid and broken sequences.
TEST(Utf8, LossyAgreesWithCharacterByCharacterDecoding) {
  const char* pieces[] = {"abcdefghij",       "x",        "\xC3\xA9", "\xE2\x82\xAC",
                          "\xF0\x9F\x98\x80", "\xFF",     "\xC3",     "\xE2\x82",
                          "\xED\xA0\x80",     "\xC0\xAF", "\x80",     "0123456789abcdefXYZ"};
  // The fixed seed makes each run test the same texts. Unsigned arithmetic wraps, so the generator
  // never overflows.
  std::uint32_t state = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    // Between 0 and 11 pieces, so empty texts occur as well.
    const int count = static_cast<int>(state % 12);
    for (int k = 0; k < count; ++k) {
      // The piece is picked from the upper bits, because the low bits of such a generator repeat
      // after a few steps.
      state = state * 1103515245u + 12345u;
      in += pieces[(state >> 16) % std::size(pieces)];
    }
    // This extra step is needed when count is 0: the state would otherwise stay the same and all
    // later rounds would be empty too.
    state = state * 1103515245u + 12345u;
    std::string expected;
    for (std::size_t i = 0; i < in.size();) {
      const auto d = base::utf8::decode_next(in, i);
      // U+FFFD can also be a real character of the text. It marks a fault only where the bytes are
      // not its own encoding, EF BF BD.
      const bool replaced = d.cp == U'\uFFFD' && in.compare(i, 3, "\xEF\xBF\xBD") != 0;
      expected += replaced ? std::string("\xEF\xBF\xBD") : in.substr(i, d.length);
      i += d.length;
    }
    EXPECT_EQ(base::utf8::lossy(in), expected) << in;
  }
}

TEST(Utf8, TrimAndLowerCase) {
  // White space goes beyond ASCII: C2 A0 is the no-break space and E3 80 80 the ideographic space.
  // Blanks inside the text stay.
  EXPECT_EQ(base::utf8::trim("\xC2\xA0\t x y \xE3\x80\x80\n"), "x y");
  EXPECT_EQ(base::utf8::trim("   "), "");
  EXPECT_EQ(base::utf8::to_lower("HPA \xC3\x89T\xC3\x89"), "hpa \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(base::utf8::encode(base::utf8::decode("a\xF0\x9F\x98\x80")), "a\xF0\x9F\x98\x80");
}

TEST(Utf8, TrimViewAgreesWithTrimOnValidText) {
  const char* cases[] = {"",
                         " ",
                         "\xC2\xA0\t x y \xE3\x80\x80\n",
                         "x",
                         "\xC2\x85x\xC2\x85",
                         "\xE2\x80\xA8",
                         "a\xC3\xA9",
                         "\xC3\xA9 ",
                         "\r\n1,5\v\f",
                         "\xF0\x9F\x98\x80 "};
  for (const char* c : cases) EXPECT_EQ(base::utf8::trim_view(c), base::utf8::trim(c)) << c;
  using V = std::vector<std::string_view>;
  // Empty fields are kept, so three commas give four fields, the last one from the blank after the
  // final comma.
  EXPECT_EQ(base::utf8::split_trimmed(" a ,,b\xC2\xA0, ", ','), (V{"a", "", "b", ""}));
  // Empty text is one empty field, not an empty list.
  EXPECT_EQ(base::utf8::split_trimmed("", ','), (V{""}));
  // Bytes that are not UTF-8 are not white space: they stay, as does everything inside them.
  EXPECT_EQ(base::utf8::trim_view(" \xFF x\xE3\x80 "), "\xFF x\xE3\x80");
}

TEST(Utf8, FirstErrorNamesTheFaultAndItsIndex) {
  EXPECT_EQ(base::utf8::first_error("fine \xC3\xA9"), std::nullopt);
  EXPECT_EQ(base::utf8::first_error("ab\xFF"), "invalid utf-8 sequence of 1 bytes from index 2");
  // The same two bytes are invalid when x follows them, but incomplete at the end of the text,
  // where the third byte could still come.
  EXPECT_EQ(base::utf8::first_error("a\xE2\x82x"), "invalid utf-8 sequence of 2 bytes from index 1");
  EXPECT_EQ(base::utf8::first_error("a\xE2\x82"), "incomplete utf-8 byte sequence from index 1");
  // Long ASCII runs are skipped eight bytes at a time: the index is still exact.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(20, 'a');
    text[at] = '\xFF';
    EXPECT_EQ(base::utf8::first_error(text), "invalid utf-8 sequence of 1 bytes from index " + std::to_string(at));
    EXPECT_FALSE(base::utf8::is_valid(text));
    // The two-byte character moves through offsets 0 to 19, so it meets the eight-byte steps at
    // each alignment.
    EXPECT_TRUE(base::utf8::is_valid(std::string(at, 'a') + "\xC3\xA9" + std::string(at, 'b')));
  }
  EXPECT_EQ(base::utf8::lower(U'\u00C9'), U'\u00E9');
  EXPECT_EQ(base::utf8::upper(U'q'), U'Q');
}

TEST(Utf8, DecodeNextStepsAndTellsAnIncompleteTail) {
  // For a fault, length is the number of bytes to step over, and incomplete is true only if the
  // text ends inside a sequence that more bytes could finish.
  struct Case {
    std::string in;
    std::size_t index;
    char32_t cp;
    std::size_t length;
    bool incomplete;
  };
  const Case cases[] = {
      {"a", 0, U'a', 1, false},
      {"x\xC3\xA9", 1, U'\u00E9', 2, false},
      {"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4, false},
      {"\xF0\x9F\x98", 0, U'\uFFFD', 3, true},  // the rest may still arrive
      {"\xE2\x82x", 0, U'\uFFFD', 2, false},    // broken by an ASCII byte
      {"\xFF", 0, U'\uFFFD', 1, false},
      {"\xED\xA0\x80", 0, U'\uFFFD', 1, false},  // a surrogate is never valid
  };
  for (const auto& c : cases) {
    const auto d = base::utf8::decode_next(c.in, c.index);
    EXPECT_EQ(d.cp, c.cp) << c.in;
    EXPECT_EQ(d.length, c.length) << c.in;
    EXPECT_EQ(d.incomplete, c.incomplete) << c.in;
  }
}

TEST(Utf8, ControlCharacters) {
  // U+0080 to U+009F count as control characters too, encoded as C2 80 to C2 9F. The zero byte
  // needs an explicit length, or the view would be empty.
  for (std::string_view bad : {std::string_view("a\tb"), std::string_view("\x7f"),
                               std::string_view("run-\xc2\x85"
                                                "a"),
                               std::string_view("\xc2\x9f"), std::string_view("\0", 1)}) {
    EXPECT_TRUE(base::utf8::has_control_character(bad)) << bad;
  }
  // C2 A0 is the first character after that range, and a lone C2 is not enough to count as one.
  for (std::string_view good : {"run-a",
                                "caf\xc3\xa9"
                                "",
                                "\xc2\xa0", "\xc2", ""}) {
    EXPECT_FALSE(base::utf8::has_control_character(good)) << good;
  }
}
