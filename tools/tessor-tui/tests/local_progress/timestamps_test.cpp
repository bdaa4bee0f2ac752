/*
 * Checks the two conversions between UTC date-time text and milliseconds since 1970. A fixed table
 * pins chosen texts to their exact value or refusal message. Two randomised tests then write their
 * inputs to a scratch folder, have a Python script answer one line per input, and compare the C++
 * results with those lines in order, so inputs and script output must stay in step. The
 * formatter's output is also fed back into the parser, which ties the two functions together. The
 * random tests need /usr/bin/python3 with tomllib.
 */
#include "tessor_tui/local_progress/timestamps.hpp"

#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "test_support/files.hpp"

namespace {

namespace lp = tessor_tui::local_progress;

TEST(NativeTimestamp, FormsAndErrors) {
  const std::int64_t ten = 1'772'359'200'000;  // 2026-03-01T10:00:00Z
  struct Case {
    const char* text;
    // Comparing the whole expected checks either the number or the exact refusal text, so a
    // reworded message fails a row just as a wrong value does.
    std::expected<std::int64_t, std::string> want;
  };
  // bad goes with text of the wrong shape; cal goes with text of the right shape that names no
  // accepted date or time, such as 29 February 2023, second 60 or year 0.
  const std::string bad = "Invalid UTC timestamp in native metadata";
  const std::string cal = "Invalid calendar timestamp in native metadata";
  // An offset is subtracted to reach UTC: 12:00 at +02:00 and 09:30 at -00:30 both give 10:00.
  // Text without an offset counts as UTC. Digits past the millisecond are cut, not rounded, so
  // .9999 adds 999.
  const Case cases[] = {
      {"2026-03-01T12:00:00+02:00", ten},
      {"2026-03-01T10:00:00Z", ten},
      {"2026-03-01 10:00:00", ten},
      {"2026-03-01t10:00:00z", ten},
      {"2026-03-01T10:00:00.9999Z", ten + 999},
      {"2026-03-01T10:00:00.5", ten + 500},
      {"2026-03-01T09:30:00-00:30", ten},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2023-02-29T00:00:00Z", std::unexpected(cal)},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
      {"2016-12-31T23:59:60Z", std::unexpected(cal)},
      {"0000-01-01T00:00:00Z", std::unexpected(cal)},
      {"2026-13-01T00:00:00Z", std::unexpected(cal)},
      {"2026-03-01", std::unexpected(std::string("Native timestamp has no time"))},
      {"10:00:00", std::unexpected(std::string("Native timestamp has no date"))},
      {"2026-03-01T10:00Z", std::unexpected(bad)},
      {"2026-03-01T10:00:00.Z", std::unexpected(bad)},
      {" 2026-03-01T10:00:00Z", std::unexpected(bad)},
      {"2026-03-01T10:00:00Z ", std::unexpected(bad)},
      {"2026-03-01T10:00:00+0200", std::unexpected(bad)},
      {"2026-3-01T10:00:00Z", std::unexpected(bad)},
      {"", std::unexpected(bad)},
  };
  for (const auto& c : cases) EXPECT_EQ(lp::parse_native_timestamp(c.text), c.want) << c.text;
}

// Random date-times, some malformed, judged by tomllib and valued by
// Python's datetime arithmetic.
TEST(NativeTimestamp, AgreesWithTomllibAndDatetime) {
  test_support::TempDir dir("tessor-ts");
  std::mt19937 rng(20260301);
  std::vector<std::string> texts;
  const char* seps[] = {"T", " ", "t"};
  const char* offsets[] = {"", "Z", "z", "+05:30", "-11:45", "+24:00", "+01"};
  for (int i = 0; i < 600; ++i) {
    // The ranges reach one past the valid values, as with month 0 and 13 or second 60, so that
    // calendar refusals are drawn as well.
    const int year = std::uniform_int_distribution<int>(0, 9999)(rng);
    const int month = std::uniform_int_distribution<int>(0, 13)(rng);
    const int day = std::uniform_int_distribution<int>(0, 32)(rng);
    const int hour = std::uniform_int_distribution<int>(0, 24)(rng);
    const int minute = std::uniform_int_distribution<int>(0, 60)(rng);
    const int second = std::uniform_int_distribution<int>(0, 60)(rng);
    std::string frac;
    // The fraction is not padded: drawing 5 gives .5, which means 500 ms.
    if (rng() % 3 == 0) frac = "." + std::to_string(rng() % 1'000'000'000);
    texts.push_back(fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}{}", year, month, day, seps[rng() % 3], hour,
                                minute, second, frac, offsets[rng() % 7]));
  }
  std::string listing;
  for (const auto& t : texts) listing += t + "\n";
  const auto input = dir.write("times.txt", listing);
  // Prints exactly one line per text, a number or bad. Before 1970 Python keeps the days negative
  // and the rest positive: one millisecond before gives (-1 * 86400 + 86399) * 1000 + 999 = -1.
  const auto script = dir.write("judge.py",
                                "import sys, tomllib, datetime\n"
                                "E = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)\n"
                                "for t in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
                                "    try:\n"
                                "        v = tomllib.loads('v = ' + t)['v']\n"
                                "    except Exception:\n"
                                "        print('bad'); continue\n"
                                "    if v.tzinfo is None: v = v.replace(tzinfo=datetime.timezone.utc)\n"
                                "    d = v - E\n"
                                "    print((d.days * 86400 + d.seconds) * 1000 + d.microseconds // 1000)\n");
  const auto r = test_support::run_command("/usr/bin/python3 " + script.string() + " " + input.string());
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::size_t accepted = 0;
  for (const auto& t : texts) {
    std::string want;
    std::getline(lines, want);
    const auto got = lp::parse_native_timestamp(t);
    if (want == "bad") {
      EXPECT_FALSE(got) << t;
    } else {
      ++accepted;
      // Has to end the test on failure, because the next check dereferences got.
      ASSERT_TRUE(got) << t << ": " << got.error();
      EXPECT_EQ(std::to_string(*got), want) << t;
    }
  }
  // Without this floor the test would also pass if both sides refused every text and no value was
  // ever compared.
  EXPECT_GT(accepted, 50U);
}

TEST(FormatUtcMillis, ReferenceValuesAndBounds) {
  EXPECT_EQ(lp::format_utc_millis(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(lp::format_utc_millis(1'500), "1970-01-01T00:00:01.500Z");
  // Negative times go down to the earlier second, so -1 shows second 59 with .999 rather than a
  // negative fraction.
  EXPECT_EQ(lp::format_utc_millis(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(lp::format_utc_millis(-62'135'596'800'000), "0001-01-01T00:00:00Z");
  EXPECT_EQ(lp::format_utc_millis(253'402'300'799'999), "9999-12-31T23:59:59.999Z");
  const std::string outside = "Forecast time is outside the supported calendar";
  // One millisecond past either end of years 1 to 9999 is refused; the two checks before this hold
  // the last accepted values.
  EXPECT_EQ(lp::format_utc_millis(-62'135'596'800'001), std::unexpected(outside));
  EXPECT_EQ(lp::format_utc_millis(253'402'300'800'000), std::unexpected(outside));

  // Random instants of years 1-9999 round-trip and agree with Python.
  std::mt19937_64 rng(7);
  std::string listing;
  std::vector<std::int64_t> values;
  for (int i = 0; i < 300; ++i) {
    const auto ms = std::uniform_int_distribution<std::int64_t>(-62'135'596'800'000, 253'402'300'799'999)(rng);
    values.push_back(ms);
    listing += std::to_string(ms) + "\n";
  }
  test_support::TempDir dir("tessor-ts");
  const auto input = dir.write("ms.txt", listing);
  // strftime can leave years below 1000 unpadded, so zeros are added on the left up to 19
  // characters. Python's % is never negative here (-1 % 1000 is 999), so times before 1970 need no
  // special case.
  const auto script = dir.write("fmt.py",
                                "import sys, datetime\n"
                                "E = datetime.datetime(1970, 1, 1)\n"
                                "for l in open(sys.argv[1]):\n"
                                "    ms = int(l)\n"
                                "    d = E + datetime.timedelta(milliseconds=ms)\n"
                                "    s = d.strftime('%Y-%m-%dT%H:%M:%S').rjust(19, '0')\n"
                                "    s = ('0' * (19 - len(s))) + s\n"
                                "    y, rest = s.split('-', 1)\n"
                                "    s = y.zfill(4) + '-' + rest\n"
                                "    print(s + ('.%03d' % (ms % 1000) if ms % 1000 else '') + 'Z')\n");
  const auto r = test_support::run_command("/usr/bin/python3 " + script.string() + " " + input.string());
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  for (const auto ms : values) {
    std::string want;
    std::getline(lines, want);
    const auto got = lp::format_utc_millis(ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want) << ms;
    // Both directions work in whole milliseconds, so the round trip has to be exact.
    EXPECT_EQ(lp::parse_native_timestamp(*got), ms);
  }
}

}  // namespace
