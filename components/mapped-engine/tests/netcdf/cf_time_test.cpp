// CF time units: the refusals and not-CF answers as a table, and decoded
// time values against cftime.
#include <gtest/gtest.h>

#include <cstdio>

#include "mapped_engine/netcdf/cf_time.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Folds three answers into one string so that a table can hold them: a refusal with class and
// message, "not-CF" for text that is no CF time, or unit and reference in UTC. The outer result
// has to be tested before the optional inside it.
std::string cf_outcome(std::string_view units) {
  auto r = parse_cf_time_units(units);
  if (!r) return r.error().class_text + ": " + r.error().message;
  if (!*r) return "not-CF";
  // The enum value is used as an index, so these names must stay in the order of the enum's
  // members.
  static constexpr const char* kUnits[] = {"seconds", "minutes", "hours", "days"};
  return std::string(kUnits[static_cast<int>((*r)->unit)]) + " " + naive_datetime_text((*r)->reference, ' ');
}

// Text that does not follow the CF form is "not-CF" and no error, while a reference with an
// unusable zone offset is refused. The offset is judged before the date: February 30 alone is
// "not-CF", but February 30 with +05:61 is refused for the offset.
TEST(CfTimeUnits, OutcomesAndRefusals) {
  const std::string bad = "mapping_invalid: UTC offset ";
  // The reference is moved to UTC by subtracting the offset: 06:00 at +05:30 becomes 00:30, and
  // 06:00 at -0600 becomes 12:00. An offset may follow a bare date, so -0600 there gives 06:00 and
  // is not taken for a time. Second 60 rolls over into the next day. 18:00 is the largest offset
  // accepted, and 18:01 is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hours since 1970-01-01 00:00:00", "hours 1970-01-01 00:00:00"},
      {"Hours Since 1970-01-01T00:00:00Z", "hours 1970-01-01 00:00:00"},
      {"  days since 2000-1-1 ", "days 2000-01-01 00:00:00"},
      {"seconds since 2020-03-01 12:00:00.5 utc", "seconds 2020-03-01 12:00:00.500"},
      {"minutes since 2020-03-01 06:00:00+05:30", "minutes 2020-03-01 00:30:00"},
      {"minutes since 2020-03-01 06:00:00 -0600", "minutes 2020-03-01 12:00:00"},
      {"minutes since 2020-03-01 -0600", "minutes 2020-03-01 06:00:00"},
      {"hours since 2000-01-01 06", "hours 2000-01-01 06:00:00"},
      {"sec since 2000-01-01 00:00 GMT", "seconds 2000-01-01 00:00:00"},
      {"d since 2000-01-01 00:00:00+00:00", "days 2000-01-01 00:00:00"},
      {"hours since 2016-12-31 23:59:60", "hours 2017-01-01 00:00:00"},
      {"hours since 2024-05-01 00:00+5", "hours 2024-04-30 19:00:00"},
      {"hours since 2024-05-01 00:00+05", "hours 2024-04-30 19:00:00"},
      {"hours since 2024-05-01 00:00+0530", "hours 2024-04-30 18:30:00"},
      {"hours since 2024-05-01 00:00-18:00", "hours 2024-05-01 18:00:00"},
      {"hours since 2020-03-01 06:00:00+05:30 utc",
       "mapping_invalid: reference time 2020-03-01 06:00:00+05:30 utc names UTC and also carries the numeric offset "
       "+05:30; an epoch with two zone designators cannot be placed on the timeline"},
      {"hours since 2020-03-01 06:00:00+01:00 +02:00",
       "mapping_invalid: reference time 2020-03-01 06:00:00+01:00 +02:00 carries two UTC offsets; one epoch cannot be "
       "shifted twice"},
      {"hours since 2024-05-01 00:00+530",
       bad + "+530 in reference time 2024-05-01 00:00+530 is malformed: a colonless offset must be one or two hour "
             "digits or exactly four digits (hhmm); 530 cannot be split into hours and minutes without guessing"},
      {"hours since 2024-05-01 00:00+05:3",
       bad + "+05:3 in reference time 2024-05-01 00:00+05:3 is malformed: minutes must be exactly two digits, got 3; "
             "an offset carries no seconds field"},
      {"hours since 2024-05-01 00:00+05:30:00",
       bad + "+05:30:00 in reference time 2024-05-01 00:00+05:30:00 is malformed: minutes must be exactly two digits, "
             "got 30:00; an offset carries no seconds field"},
      {"hours since 2024-05-01 00:00+05:61",
       bad + "+05:61 in reference time 2024-05-01 00:00+05:61 is malformed: 61 is not a minute count below 60"},
      {"hours since 2024-05-01 00:00+18:01",
       bad + "+18:01 in reference time 2024-05-01 00:00+18:01 is malformed: its magnitude passes 18:00, and no "
             "timezone is that far from UTC (the widest civil offset on Earth is +14:00)"},
      {"hours since 2024-05-01 00:00+",
       bad + "+ in reference time 2024-05-01 00:00+ is malformed: the sign has no digits behind it"},
      {"hours since 2024-05-01 00:00+1x:00",
       bad + "+1x:00 in reference time 2024-05-01 00:00+1x:00 is malformed: 1x hours and 00 minutes are not one- or "
             "two-digit numbers"},
      {"hours since 2000-02-30 00:00+05:61",
       bad + "+05:61 in reference time 2000-02-30 00:00+05:61 is malformed: 61 is not a minute count below 60"},
      {"months since 2000-01-01", "not-CF"},
      {"ms since 2000-01-01", "not-CF"},
      {"hours after 2000-01-01", "not-CF"},
      {"hours since 2000-01-01 00:00 +01:00 x", "not-CF"},
      {"hours since 2000-01-01 00:00 x", "not-CF"},
      {"hours since 2000-02-30", "not-CF"},
      {"hours since 2000-01-01 24:00", "not-CF"},
      {"hours since", "not-CF"},
      {"hours since ", "not-CF"},
      {"hours since 12000-01-01", "not-CF"},
  };
  for (const auto& [units, want] : cases) EXPECT_EQ(cf_outcome(units), want) << units;
  // The given unit text is quoted back unchanged, so the reader of the message sees what the input
  // declared.
  EXPECT_EQ(refuse_time_units_not_cf("m since x").message, "time units 'm since x' are not a CF reference time");
  EXPECT_EQ(default_calendar_text(), "standard");
}

// Each input line holds units and value with one bar between them, so no unit text may contain a
// bar. The print format has to match the C++ side character for character, with six digits of
// microseconds.
constexpr const char* kCftimeOracle = R"PY(
import sys, cftime
for line in open(sys.argv[1]).read().splitlines():
    units, value = line.split('|')
    d = cftime.num2date(float(value), units, 'standard')
    print('%04d-%02d-%02d %02d:%02d:%02d.%06d' % (d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond))
)PY";

TEST(CfTimeUnits, ValuesAgreeWithCftime) {
  const std::vector<std::string> units = {
      "hours since 1970-01-01 00:00:00",
      "Hours Since 1970-01-01T00:00:00Z",
      "days since 2000-1-1",
      "seconds since 2020-03-01 12:00:00.5 utc",
      "minutes since 2020-03-01 06:00:00+05:30",
      "minutes since 2020-03-01 06:00:00 -0600",
      "h since 1999-12-31 23:59",
      "d since 1850-01-01",
      "hours since 2024-02-28 18:00:00 -02:00",
  };
  // Fractions, a negative value and a large one are combined with every unit text. For example,
  // -7.75 hours from 1970-01-01 has to step back over midnight to 1969-12-31 16:15:00.
  const std::vector<double> values = {0, 1.5, 36.25, -7.75, 100000, 8784};
  std::string input, ours;
  for (const auto& u : units) {
    auto parsed = parse_cf_time_units(u);
    // Both layers are needed: the parse must not be refused, and it must not answer "not-CF",
    // since the optional is opened below.
    ASSERT_TRUE(parsed && *parsed) << u;
    for (const double v : values) {
      // The value travels to Python as text, so that text has to stand for the same number that
      // the next line converts.
      input += u + "|" + repr_float(v) + "\n";
      auto t = time_coordinate_to_instant(v, **parsed);
      ASSERT_TRUE(t.has_value()) << u;
      // The nanoseconds are set to 0 because the text function adds a fraction of its own, as the
      // .500 case above shows; the fraction is appended separately below.
      const auto whole = naive_datetime_text(base::time::Instant{t->unix_s, 0}, ' ');
      char micro[16];
      // Division by 1000 cuts nanoseconds to whole microseconds, and the padding keeps leading
      // zeros: 500000000 becomes .500000.
      std::snprintf(micro, sizeof micro, ".%06u", t->nanos / 1000);
      ours += whole + micro + "\n";
    }
  }
  TempDir dir;
  // All results are compared as one text, so both sides must keep the order of the two loops.
  EXPECT_EQ(run_python(dir, kCftimeOracle, input), ours);
}

}  // namespace
}  // namespace mapped_engine
