/*
 * Checks the conversion between seconds since 1970 and calendar dates in UTC, and the formatting
 * and parsing of times. Tables pair an input with its expected text or second count. Many rows
 * describe one moment, 1684612800 or 2023-05-20 20:00:00, written in different ways, so a mismatch
 * points at the notation and not at the calendar. Failures come back as values, and their messages
 * are compared word for word.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/time.hpp"

namespace t = base::time;

namespace {
t::Instant at(std::int64_t s, std::uint32_t ns = 0) { return t::Instant{s, ns}; }
}  // namespace

TEST(UtcTime, CalendarRoundTrip) {
  EXPECT_EQ(t::days_from_civil(1970, 1, 1), 0);
  // Day 11017 directly follows the leap day 2000-02-29, which is day 11016 in the list below.
  EXPECT_EQ(t::days_from_civil(2000, 3, 1), 11017);
  // The days sit where calendar arithmetic tends to slip: -719468 is 0000-03-01, -1 is the day
  // before the epoch, 59 is 1970-03-01 and 2932896 is 9999-12-31.
  for (std::int64_t days : {-1000000LL, -719468LL, -1LL, 0LL, 59LL, 11016LL, 2932896LL, 95000000LL}) {
    std::int64_t y;
    unsigned m, d;
    t::civil_from_days(days, y, m, d);
    EXPECT_EQ(t::days_from_civil(y, m, d), days);
  }
  // Seconds before the epoch round down to the day: -1 is 23:59:59 of day -1. Division toward zero
  // would land on 1970-01-01 with a negative time.
  const auto c = t::to_civil(at(-1));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (t::Civil{1969, 12, 31, 23, 59, 59, 0}));
  EXPECT_EQ(t::from_civil(t::Civil{2024, 2, 29, 6, 0, 0, 0}), at(1709186400));
  // Impossible fields give no value and do not roll over: 29 February 2023 does not become 1
  // March, and second 60 does not become the next minute.
  EXPECT_EQ(t::from_civil(t::Civil{2023, 2, 29, 0, 0, 0, 0}), std::nullopt);
  EXPECT_EQ(t::from_civil(t::Civil{2023, 1, 1, 0, 0, 60, 0}), std::nullopt);
}

TEST(UtcTime, YearRange) {
  // The first second of kMinYear and the last of kMaxYear are the exact bounds: one second further
  // on either side is no longer representable.
  const auto lo = t::from_civil(t::Civil{t::kMinYear, 1, 1, 0, 0, 0, 0});
  const auto hi = t::from_civil(t::Civil{t::kMaxYear, 12, 31, 23, 59, 59, 0});
  ASSERT_TRUE(lo && hi);
  EXPECT_TRUE(t::is_representable(lo->unix_s));
  EXPECT_TRUE(t::is_representable(hi->unix_s));
  EXPECT_FALSE(t::is_representable(lo->unix_s - 1));
  EXPECT_FALSE(t::is_representable(hi->unix_s + 1));
  // A year outside 0 to 9999 is written with its sign, so its width is no longer fixed at four
  // digits.
  EXPECT_EQ(t::format(*hi, "%Y-%m-%d"), "+262142-12-31");
  EXPECT_EQ(t::format(*lo, "%Y-%m-%d"), "-262143-01-01");
  EXPECT_EQ(t::format(at(hi->unix_s + 1), "%Y"), std::nullopt);
  // Where format gives nullopt, this function still gives text: the raw number after "unix:".
  // INT64_MIN is the hardest input, since it cannot be negated.
  EXPECT_EQ(t::format_valid_unix(hi->unix_s + 1), "unix:" + std::to_string(hi->unix_s + 1));
  EXPECT_EQ(t::format_valid_unix(INT64_MIN), "unix:-9223372036854775808");
  EXPECT_EQ(t::format_valid_unix(0), "1970-01-01 00:00:00Z");
  EXPECT_EQ(t::from_civil(t::Civil{t::kMaxYear + 1, 1, 1, 0, 0, 0, 0}), std::nullopt);
}

TEST(UtcTime, Formatting) {
  struct Case {
    t::Instant t;
    const char* pattern;
    const char* text;
  };
  // "%.f" writes nothing for a zero fraction and otherwise three, six or nine digits, as many as
  // the value needs: 5'000'000 ns gives .005 and 5'500'000 ns gives .005500. "%.3f" keeps three
  // digits and cuts without rounding, so 999'999'999 ns gives .999. A lone % at the end of the
  // pattern is copied out, though parse refuses such a pattern. Second -62167219200 is 0000-01-01,
  // so a day less falls in year -1.
  const Case cases[] = {
      {at(1684612800), "%Y-%m-%dT%H:%M:%S", "2023-05-20T20:00:00"},
      {at(1684612800), "%Y-%m-%dT%H:%M:%SZ", "2023-05-20T20:00:00Z"},
      {at(1684612800), "%Y%m%d%H%M%S", "20230520200000"},
      {at(1684612800), "%Y%m%dT%H%M%SZ", "20230520T200000Z"},
      {at(1684612800), "%Y%m%d", "20230520"},
      {at(1684612800), "%H%M", "2000"},
      {at(1684612800), "%a, %d %b %Y %H:%M:%S GMT", "Sat, 20 May 2023 20:00:00 GMT"},
      {at(1684612800), "%j", "140"},
      {at(1684612800), "%m/%d %HZ", "05/20 20Z"},
      {at(1684612800, 0), "%.f|%.3f", "|.000"},
      {at(1684612800, 5'000'000), "%.f|%.3f", ".005|.005"},
      {at(1684612800, 5'500'000), "%.f|%.3f", ".005500|.005"},
      {at(1684612800, 999'999'999), "%.f|%.3f|%.6f", ".999999999|.999|.999999"},
      {at(1684612800), "%z %:z %% 100%", "+0000 +00:00 % 100%"},
      {at(-62135596800), "%Y-%m-%d", "0001-01-01"},
      {at(-62167219200 - 86400), "%Y-%m-%d", "-0001-12-31"},
      {at(253402300800), "%Y-%m-%d", "+10000-01-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t::format(c.t, c.pattern), c.text) << c.pattern;
  }
  // The fraction appears only when it is not zero, here and in format_unix_ms.
  EXPECT_EQ(t::format_display(at(1714543200)), "2024-05-01 06:00:00");
  EXPECT_EQ(t::format_display(at(1714543200, 250'000'000)), "2024-05-01 06:00:00.250");
  EXPECT_EQ(t::format_unix_ms(1714543200250), "2024-05-01T06:00:00.250Z");
  EXPECT_EQ(t::format_unix_ms(1714543200000), "2024-05-01T06:00:00Z");
  // One millisecond before the epoch is second -1 plus 999 ms, so the fraction stays positive.
  EXPECT_EQ(t::format_unix_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(t::format_http_date(at(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(UtcTime, PatternParsing) {
  // A row with unix_s must parse and has no error text. A row without it must fail with exactly
  // the given message.
  struct Case {
    const char* text;
    const char* pattern;
    std::optional<std::int64_t> unix_s;
    const char* error;
  };
  // Number fields may be short or have blanks in front, and a year may carry a sign; without
  // separators %Y still stops after four digits. Missing seconds count as zero, but a missing
  // minute is an error. An offset is subtracted: 22:00 at +02:00 and 18:30 at -01:30 are both
  // 20:00. Day 140 of 2023 is 20 May (120 days up to the end of April, plus 20). A weekday that
  // contradicts the date is refused, and a year too long for an integer is out of range.
  const Case cases[] = {
      {"2023-05-20T20:00:00", "%Y-%m-%dT%H:%M:%S", 1684612800, nullptr},
      {"2023-5-2T2:0:0", "%Y-%m-%dT%H:%M:%S", 1682992800, nullptr},
      {"20230520T200000", "%Y%m%dT%H%M%S", 1684612800, nullptr},
      {"2023-05- 20T 20:00:00", "%Y-%m-%dT%H:%M:%S", 1684612800, nullptr},
      {"+2023-05-20T20:00", "%Y-%m-%dT%H:%M", 1684612800, nullptr},
      {"2023-05-20 22:00:00 +02:00", "%Y-%m-%d %H:%M:%S %:z", 1684612800, nullptr},
      {"2023-05-20 18:30:00-0130", "%Y-%m-%d %H:%M:%S%z", 1684612800, nullptr},
      {"Sat, 20 May 2023 20:00:00 GMT", "%a, %d %b %Y %H:%M:%S GMT", 1684612800, nullptr},
      {"2023-140 20:00", "%Y-%j %H:%M", 1684612800, nullptr},
      {"2023-02-29T00:00:00", "%Y-%m-%dT%H:%M:%S", std::nullopt, "input is out of range"},
      {"2023-13-01T00:00:00", "%Y-%m-%dT%H:%M:%S", std::nullopt, "input is out of range"},
      {"2023-05-20T24:00:00", "%Y-%m-%dT%H:%M:%S", std::nullopt, "input is out of range"},
      {"2023-05-20T20:00:60", "%Y-%m-%dT%H:%M:%S", std::nullopt, "input is out of range"},
      {"+262143-01-01T00:00:00", "%Y-%m-%dT%H:%M:%S", std::nullopt, "input is out of range"},
      {"+99999999999999999999-01-01T00:00:00", "%Y-%m-%dT%H:%M:%S", std::nullopt, "input is out of range"},
      {"Fri, 20 May 2023 20:00:00 GMT", "%a, %d %b %Y %H:%M:%S GMT", std::nullopt,
       "no possible date and time matching input"},
      {"2023-05-20", "%Y-%m-%d", std::nullopt, "input is not enough for unique date and time"},
      {"2023-05-20T20", "%Y-%m-%dT%H", std::nullopt, "input is not enough for unique date and time"},
      {"2023-05-20X20:00:00", "%Y-%m-%dT%H:%M:%S", std::nullopt, "input contains invalid characters"},
      {"2023-05-20Tab:00:00", "%Y-%m-%dT%H:%M:%S", std::nullopt, "input contains invalid characters"},
      {"2023-05-20T20:00", "%Y-%m-%dT%H:%M:%S", std::nullopt, "premature end of input"},
      {"2023-05-20T20:00:00Z", "%Y-%m-%dT%H:%M:%S", std::nullopt, "trailing input"},
      {"2023-05-20T20:00:00", "%Y-%m-%dT%H:%M:%Q", std::nullopt, "bad or unsupported format string"},
      {"2023", "%Y%", std::nullopt, "bad or unsupported format string"},
  };
  for (const auto& c : cases) {
    auto r = t::parse(c.text, c.pattern);
    if (c.unix_s) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
      EXPECT_EQ(r->unix_s, *c.unix_s) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), std::string_view(c.error)) << c.text;
    }
  }
  // parse reports a date alone as not enough input, while parse_date takes it as midnight.
  EXPECT_EQ(t::parse_date("2024-02-29", "%Y-%m-%d"), at(1709164800));
}

TEST(UtcTime, OptionTimes) {
  EXPECT_EQ(t::parse_utc_time("2023-05-20T20:00:00Z"), at(1684612800));
  EXPECT_EQ(t::parse_utc_time("  2023-05-20T20:00:00\n"), at(1684612800));
  EXPECT_EQ(t::parse_utc_time("20230520T200000"), at(1684612800));
  // The error here is the text itself. It quotes the input as it was given, blanks included, with
  // quotes and tabs escaped.
  EXPECT_EQ(t::parse_utc_time("2023-05-20T20:00:00.5Z").error(),
            "unparseable time \"2023-05-20T20:00:00.5Z\": expected 2023-05-20T20:00:00Z or 20230520T200000");
  EXPECT_EQ(t::parse_utc_time(" \"x\"\t").error(),
            "unparseable time \" \\\"x\\\"\\t\": expected 2023-05-20T20:00:00Z or 20230520T200000");
  // Even a zero offset is refused: this parser takes a final Z or no zone.
  EXPECT_FALSE(t::parse_utc_time("2023-05-20T20:00:00+00:00"));
  EXPECT_FALSE(t::parse_utc_time("2023-02-30T00:00:00Z"));
}

TEST(UtcTime, Rfc3339AndStamps) {
  EXPECT_EQ(t::parse_rfc3339("2023-05-20T20:00:00Z"), at(1684612800));
  EXPECT_EQ(t::parse_rfc3339("2023-05-20t22:00:00.123456789+02:00"), at(1684612800, 123456789));
  EXPECT_EQ(t::parse_rfc3339("2023-05-20 19:00:00-01:00"), at(1684612800));
  // The zone is mandatory here, and fields need their full width, unlike in parse. The separator
  // may still be a lower-case t or a blank.
  EXPECT_EQ(t::parse_rfc3339("2023-05-20T20:00:00").error().message(), "premature end of input");
  EXPECT_EQ(t::parse_rfc3339("2023-05-20T20:00:00Zx").error().message(), "trailing input");
  EXPECT_EQ(t::parse_rfc3339("2023-5-20T20:00:00Z").error().message(), "input contains invalid characters");
  EXPECT_EQ(t::parse_rfc3339("2023-02-29T20:00:00Z").error().message(), "input is out of range");

  EXPECT_EQ(t::parse_s3_timestamp("2023-05-20T20:00:00.000Z"), at(1684612800));
  EXPECT_EQ(t::parse_s3_timestamp("2023-05-20T20:00:00Z"), at(1684612800));
  EXPECT_FALSE(t::parse_s3_timestamp("2023-05-20T20:00:00"));
  EXPECT_EQ(t::parse_http_date("Sat, 20 May 2023 20:00:00 GMT"), at(1684612800));

  struct Case {
    const char* text;
    std::optional<std::int64_t> unix_s;
  };
  // A stamp without a zone is read as UTC, and a date alone as midnight: 1684540800 is 20 hours
  // before 1684612800. An offset may follow a blank and may lack its colon, but other zone names
  // such as PST are refused, as is the compact date.
  const Case stamps[] = {
      {"2023-05-20_20:00:00", 1684612800},
      {"2023-05-20_20_00_00", 1684612800},
      {" 2023-05-20 20:00:00 UTC ", 1684612800},
      {"2023-05-20 20:00:00 gmt", 1684612800},
      {"2023-05-20T20:00:00Z", 1684612800},
      {"2023-05-20T20:00:00", 1684612800},
      {"2023-05-20 22:00:00 +02:00", 1684612800},
      {"2023-05-20 22:00:00+02:00", 1684612800},
      {"2023-05-20 22:00:00 +0200", 1684612800},
      {"2023-05-20T22:00:00 +02:00", 1684612800},
      {"2023-05-20", 1684540800},
      {"2023-05-20Z", 1684540800},
      {"", std::nullopt},
      {"2023-05-20 20:00:00 PST", std::nullopt},
      {"20230520", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : stamps) {
    auto r = t::parse_utc_timestamp(c.text);
    ASSERT_EQ(r.has_value(), c.unix_s.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(r->unix_s, *c.unix_s) << c.text;
    }
  }
  // The length is passed because a plain char pointer would end at the first zero byte. 19
  // characters, two zero bytes and a blank make 22, and the padding is ignored.
  EXPECT_EQ(t::parse_utc_timestamp(std::string_view("2023-05-20_20:00:00\0\0 ", 22)), at(1684612800));
}

TEST(UtcTime, WallClock) {
  // The floor lies in September 2020 and also guards the unit: seconds returned in place of
  // milliseconds would be a thousand times too small.
  EXPECT_GT(t::now_unix_ms(), 1'600'000'000'000u);
  EXPECT_GT(t::now().unix_s, 1'600'000'000);
}

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<base::time::ParseError>);
