/*
 * Pins the exact text of refusals and of the value renderings used in messages. The refusal tests
 * start from a class, whose name and remedy come from a table, and follow it into a one-line JSON
 * report or a wrapped refusal. The rendering tests pair inputs with literal strings in Python's
 * notation, plus the double-quoted debug form. Expectations are compared in full nearly
 * throughout, so rewording a message or remedy can fail a test here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text/debug_quote.hpp"
#include "mapped_engine/common/refusal.hpp"

namespace mapped_engine {
namespace {

TEST(Refusal, ClassTableRemedyLengths) {
  // Both arrays are indexed by the numeric value of RefusalClass, so reordering the enumerators
  // breaks the match.
  const std::size_t lengths[] = {36, 51, 112, 102, 68, 59, 126, 126, 200};
  const char* names[] = {"usage",           "missing_input",      "decode_failed", "frame_invalid", "manifest_mismatch",
                         "mapping_invalid", "selector_unmatched", "grid_mismatch", "forcing_series"};
  // The table holds exactly these nine classes.
  static_assert(static_cast<int>(RefusalClass::ForcingSeries) == 8);
  for (int i = 0; i < 9; ++i) {
    const auto c = static_cast<RefusalClass>(i);
    EXPECT_EQ(refusal_class_text(c), names[i]);
    // Comparing the length notices most edits to a remedy without repeating its text here.
    EXPECT_EQ(refusal_class_remedy(c).size(), lengths[i]) << names[i];
  }
  EXPECT_EQ(refusal_class_remedy(RefusalClass::SelectorUnmatched), refusal_class_remedy(RefusalClass::GridMismatch));
}

// The keys are expected in alphabetical order with no spaces between them, so the same refusal
// gives the same bytes.
TEST(Refusal, ReportLine) {
  EXPECT_EQ(build_refusal_report(refuse(RefusalClass::Usage, "--input-list is required")),
            "{\"class\":\"usage\",\"message\":\"--input-list is required\",\"remedy\":\"run one of: decode, compose, "
            "inspect\",\"schema\":\"nimbra-mapped-refusal-v1\"}");
  // Mixes characters that JSON must escape (newline, quote, control byte 1) with ones expected
  // unchanged: UTF-8 text, the slash and byte 0x7f.
  const auto r = build_refusal_report(refuse_mapping_invalid("a\n\"b\" \x01 caf\xc3\xa9 /\x7f"));
  EXPECT_NE(r.find("\"message\":\"a\\n\\\"b\\\" \\u0001 caf\xc3\xa9 /\x7f\""), std::string::npos) << r;
  // A raw newline inside the message would split the report over two lines.
  EXPECT_EQ(r.find('\n'), std::string::npos);
}

// The wrapper takes over the inner message alone. The inner refusal is mapping_invalid, but the
// result must equal a frame_invalid one.
TEST(Refusal, CrossGridWrapsTheInnerRefusal) {
  const Refusal r = refuse_cross_grid("land's", refuse_mapping_invalid("primary latitude is not a subset"));
  EXPECT_EQ(r, refuse_frame_invalid("contributing source binding \"land's\" is cross-grid (primary latitude is not a "
                                    "subset); borrowing a field across grids requires a horizontal regrid capability "
                                    "this composition does not declare, so it refuses rather than interpolate"));
}

// Single quotes are the default. Text with an apostrophe and no double quote switches to double
// quotes; with both kinds present, single quotes stay and the apostrophe is escaped. Tab, CR, LF
// and backslash get short escapes, but control byte 1 is expected raw here, unlike in the bytes
// form.
TEST(Repr, Strings) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\tb", "'a\\tb'"},
      {"C:\\data", "'C:\\\\data'"},
      {"", "''"},
      {"say \"hi\"", "'say \"hi\"'"},
      {std::string("\x01\r\n", 3), std::string("'\x01\\r\\n'")},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(repr_string(in), want) << in;
  const std::vector<std::string> two{"a", "b"};
  EXPECT_EQ(repr_string_list(two), "['a', 'b']");
  EXPECT_EQ(repr_string_list(std::vector<std::string>{}), "[]");
}

// Bytes follow the same quoting rule, but non-printable values without a short escape become two
// hex digits, as with 0x7f and 0xff.
TEST(Repr, Bytes) {
  EXPECT_EQ(repr_bytes(std::string_view("GRIB\x01", 5)), "b'GRIB\\x01'");
  EXPECT_EQ(repr_bytes(std::string_view("it's")), "b\"it's\"");
  EXPECT_EQ(repr_bytes(std::string_view("\t\n\r\\\x7f\xff")), "b'\\t\\n\\r\\\\\\x7f\\xff'");
  EXPECT_EQ(repr_bytes(std::string_view("'\"")), "b'\\'\"'");
}

// The digits are the shortest that read back to the same double. Magnitudes from 0.0001 up to but
// not including 1e16 are written plainly, with .0 added to whole numbers. Others take an exponent
// with a sign and at least two digits. Hence 9999999999999998.0 stays plain while the next case
// up, 1e16, gives 1e+16.
TEST(Repr, Floats) {
  const std::pair<double, std::string> cases[] = {
      {1, "1.0"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {0.00009999, "9.999e-05"},
      {0.00001, "1e-05"},
      {2.5e-7, "2.5e-07"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9999999999999998.0, "9999999999999998.0"},
      {std::nextafter(0.0001, 0.0), "9.999999999999999e-05"},
      {100, "100.0"},
      {1e-300, "1e-300"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(repr_float(x), want);
  const double items[] = {1, 0.5};
  EXPECT_EQ(repr_float_list(items), "[1.0, 0.5]");
  EXPECT_EQ(repr_float_list(std::span<const double>{}), "[]");
}

TEST(Repr, DateTimeAndDebug) {
  // The 5 nanoseconds are dropped; the text ends at whole seconds.
  EXPECT_EQ(format_valid_time_text(base::time::Instant{1714543200, 5}), "2024-05-01 06:00:00");
  EXPECT_EQ(format_valid_time_text(base::time::Instant{0, 0}), "1970-01-01 00:00:00");
  EXPECT_EQ(base::debug_quote("mercator"), "\"mercator\"");
  EXPECT_EQ(base::debug_quote("a\"b\\\t"), "\"a\\\"b\\\\\\t\"");
}

}  // namespace
}  // namespace mapped_engine
