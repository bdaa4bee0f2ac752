/*
 * Decodes a CF time axis, a units text such as "hours since 2000-01-01 00:00" plus numbers, into
 * UTC texts. decode_cf_time_axis splits the reference into date, time and offset, and
 * calendar_day_number turns the date into a day count. Each value is added to that epoch as
 * nanoseconds, and calendar_date and format_instant turn the sum back into text. Both directions
 * must use the same calendar, since day counts of different calendars need not share an origin. An
 * empty optional means the units are not read as a time axis, while an error text means they are
 * but cannot be placed in time.
 */
#include "sk_netcdf/cf_time.hpp"

#include <cmath>

#include "base/num.hpp"
#include "base/time.hpp"
#include "sk_netcdf/text.hpp"

namespace sk_netcdf {

namespace {

// Nanoseconds counted from a calendar's day zero outgrow 64 bits: 2,451,545 days of 86,400 s are
// about 2.1e20 ns, while int64 ends near 9.2e18. __extension__ keeps pedantic builds from
// objecting to the type.
__extension__ using i128 = __int128;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Julian day number of 1970-01-01 (proleptic Gregorian) and of the first
// Gregorian day of the standard calendar, 1582-10-15.
constexpr std::int64_t kJdnUnixEpoch = 2'440'588;
constexpr std::int64_t kJdnGregorianStart = 2'299'161;

// Rounds towards minus infinity, where C++ division rounds towards zero. Day counts and years can
// be negative: floor_div(-1, 360) is -1, which leaves day 359 of year -1, whereas -1 / 360 would
// give year 0 and a negative day of the year.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Entry m - 1 holds the days before month m and entry m the days up to its end, so their
// difference is the month's length. The thirteenth entry lets December follow the same rule.
constexpr unsigned kCumNoLeap[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr unsigned kCumLeap[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

bool julian_leap(std::int64_t y) { return floor_div(y, 4) * 4 == y; }

// m must be 1 to 12, as it indexes the tables; calendar_day_number checks that first.
unsigned month_length(CfCalendar cal, std::int64_t y, unsigned m) {
  switch (cal) {
    case CfCalendar::Day360:
      return 30;
    case CfCalendar::NoLeap:
      return kCumNoLeap[m] - kCumNoLeap[m - 1];
    case CfCalendar::AllLeap:
      return kCumLeap[m] - kCumLeap[m - 1];
    case CfCalendar::Julian:
      return julian_leap(y) ? kCumLeap[m] - kCumLeap[m - 1] : kCumNoLeap[m] - kCumNoLeap[m - 1];
    case CfCalendar::ProlepticGregorian:
      return base::time::days_in_month(y, m);
    case CfCalendar::Standard:
      // The Julian rule holds up to September 1582, so February 1500 has 29 days here but 28 in
      // the proleptic calendar. October 1582 itself reports 31, and calendar_day_number rejects
      // the skipped days.
      if (y < 1582 || (y == 1582 && m < 10))
        return julian_leap(y) ? kCumLeap[m] - kCumLeap[m - 1] : kCumNoLeap[m] - kCumNoLeap[m - 1];
      return base::time::days_in_month(y, m);
  }
  return 0;
}

// Counts years from March, so that a leap day falls at the end of the year and (153 * m2 + 2) / 5
// gives the days before the month. For 1582-10-04, a is 0, y2 is 6382 and m2 is 7, so the sum is 4
// + 214 + 2329430 + 1595 - 32083 = 2299160, the day before kJdnGregorianStart.
std::int64_t julian_jdn(std::int64_t y, unsigned m, unsigned d) {
  const std::int64_t a = (14 - static_cast<std::int64_t>(m)) / 12;
  const std::int64_t y2 = y + 4800 - a;
  const std::int64_t m2 = static_cast<std::int64_t>(m) + 12 * a - 3;
  return static_cast<std::int64_t>(d) + (153 * m2 + 2) / 5 + 365 * y2 + floor_div(y2, 4) - 32083;
}

// Undoes julian_jdn, with 1461 days to a four-year cycle. From 2299160, dd is 6382, e is 217 and
// mm is 7, which gives day 4, month 10, year 1582. When mm is 10 or 11, January or February, the
// mm / 10 terms move the date into the next civil year.
void julian_from_jdn(std::int64_t jdn, std::int64_t& y, unsigned& m, unsigned& d) {
  const std::int64_t c = jdn + 32082;
  const std::int64_t dd = floor_div(4 * c + 3, 1461);
  const std::int64_t e = c - floor_div(1461 * dd, 4);
  const std::int64_t mm = (5 * e + 2) / 153;
  d = static_cast<unsigned>(e - (153 * mm + 2) / 5 + 1);
  m = static_cast<unsigned>(mm + 3 - 12 * (mm / 10));
  y = dd - 4800 + mm / 10;
}

// Day 0 is 1 January of year 0, so this is not a Julian day number. With 365-day years, 2000-03-01
// is 2000 * 365 + 59 + 0 = 730059.
std::int64_t fixed_year_days(std::int64_t y, unsigned m, unsigned d, std::int64_t year_len, const unsigned* cum) {
  return y * year_len + cum[m - 1] + (d - 1);
}

// Undoes fixed_year_days: day 730059 gives year 2000 and day of year 59, the search stops at month
// 3 because 59 is below cum[3], and d is 59 - 59 + 1 = 1.
void fixed_year_date(std::int64_t day, std::int64_t year_len, const unsigned* cum, std::int64_t& y, unsigned& m,
                     unsigned& d) {
  y = floor_div(day, year_len);
  const auto doy = static_cast<unsigned>(day - y * year_len);
  m = 1;
  while (m < 12 && doy >= cum[m]) ++m;
  d = doy - cum[m - 1] + 1;
}

struct TimeOfDay {
  std::int64_t nanos_of_day = 0;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<unsigned> small_number(std::string_view s, std::size_t max_digits) {
  if (s.empty() || s.size() > max_digits || !all_digits(s)) return std::nullopt;
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

struct DateParts {
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
};

// "Y-M-D": the year as 1 to 4 digits or a sign and digits; month and day of
// 1 or 2 digits.
std::optional<DateParts> parse_date_piece(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  bool signed_year = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    signed_year = true;
    ++i;
  }
  std::size_t ys = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  std::string_view ydigits = s.substr(ys, i - ys);
  // Nine digits at most keep the year far from overflow. Whether the date exists is left to
  // calendar_day_number.
  if (ydigits.empty() || (!signed_year && ydigits.size() > 4) || ydigits.size() > 9) return std::nullopt;
  std::int64_t year = 0;
  for (char c : ydigits) year = year * 10 + (c - '0');
  if (negative) year = -year;
  if (i >= s.size() || s[i] != '-') return std::nullopt;
  std::string_view rest = s.substr(i + 1);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto month = small_number(rest.substr(0, dash), 2);
  auto day = small_number(rest.substr(dash + 1), 2);
  if (!month || !day) return std::nullopt;
  return DateParts{year, *month, *day};
}

// "%H:%M:%S%.f", "%H:%M:%S", "%H:%M" or "%H".
std::optional<TimeOfDay> parse_time_piece(std::string_view s) {
  // A reference with a date alone means midnight.
  if (s.empty()) return TimeOfDay{};
  unsigned h = 0;
  unsigned mi = 0;
  unsigned se = 0;
  std::int64_t frac = 0;
  std::string_view rest = s;
  // Takes the whole run of digits before checking its length, so "123" fails instead of being read
  // as 12 followed by a stray 3.
  auto take_field = [&rest](std::size_t max) -> std::optional<unsigned> {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    auto v = small_number(rest.substr(0, n), max);
    if (v) rest.remove_prefix(n);
    return v;
  };
  auto hv = take_field(2);
  if (!hv) return std::nullopt;
  h = *hv;
  if (!rest.empty()) {
    if (rest[0] != ':') return std::nullopt;
    rest.remove_prefix(1);
    auto mv = take_field(2);
    if (!mv) return std::nullopt;
    mi = *mv;
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      rest.remove_prefix(1);
      auto sv = take_field(2);
      if (!sv) return std::nullopt;
      se = *sv;
      if (!rest.empty()) {
        if (rest[0] != '.') return std::nullopt;
        rest.remove_prefix(1);
        if (rest.empty() || rest.size() > 9 || !all_digits(rest)) return std::nullopt;
        // Each digit is worth a tenth of the one before: ".25" adds 2 * 100000000 and 5 *
        // 10000000, giving 250000000 ns. The ninth digit has scale 1, so a tenth would count for
        // nothing.
        std::int64_t scale = kNsPerSecond;
        for (char c : rest) {
          scale /= 10;
          frac += (c - '0') * scale;
        }
        rest = {};
      }
    }
  }
  // Second 60 is refused too, so a reference that names a leap second is not read.
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  return TimeOfDay{((static_cast<std::int64_t>(h) * 60 + mi) * 60 + se) * kNsPerSecond + frac};
}

std::string format_instant(std::int64_t y, unsigned m, unsigned d, std::int64_t nanos_of_day) {
  char buf[64];
  std::string out;
  if (y >= 0 && y <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
  } else {
    // The sign is printed apart from the magnitude so that the year keeps four digits: -5 becomes
    // -0005, where %04lld alone would give -005.
    std::snprintf(buf, sizeof buf, "%c%04lld", y < 0 ? '-' : '+', static_cast<long long>(y < 0 ? -y : y));
  }
  out += buf;
  const std::int64_t secs = nanos_of_day / kNsPerSecond;
  const auto ns = static_cast<std::uint32_t>(nanos_of_day % kNsPerSecond);
  std::snprintf(buf, sizeof buf, "-%02u-%02uT%02lld:%02lld:%02lld", m, d, static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  out += buf;
  if (ns != 0) {
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 250000000 ns prints as .250 and
    // 1500 ns as .000001500.
    if (ns % 1'000'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03u", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06u", ns / 1'000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09u", ns);
    }
    out += buf;
  }
  out += 'Z';
  return out;
}

// Expects lower-case text. Months and years have no entry, because a single count of seconds
// cannot stand for them in every calendar.
std::optional<std::int64_t> unit_seconds(std::string_view word) {
  for (auto w : {"s", "sec", "secs", "second", "seconds"})
    if (word == w) return 1;
  for (auto w : {"min", "mins", "minute", "minutes"})
    if (word == w) return 60;
  for (auto w : {"h", "hr", "hrs", "hour", "hours"})
    if (word == w) return 3600;
  for (auto w : {"d", "day", "days"})
    if (word == w) return 86400;
  return std::nullopt;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

// An absent attribute means the standard calendar, but an unknown name gives nothing, and the dump
// then writes the numbers without times.
std::optional<CfCalendar> cf_calendar_from_attribute(std::optional<std::string_view> text) {
  if (!text) return CfCalendar::Standard;
  const std::string name = ascii_lower(trim_unicode(*text));
  if (name == "standard" || name == "gregorian") return CfCalendar::Standard;
  if (name == "proleptic_gregorian") return CfCalendar::ProlepticGregorian;
  if (name == "julian") return CfCalendar::Julian;
  if (name == "noleap" || name == "365_day") return CfCalendar::NoLeap;
  if (name == "all_leap" || name == "366_day") return CfCalendar::AllLeap;
  if (name == "360_day") return CfCalendar::Day360;
  return std::nullopt;
}

std::optional<std::int64_t> calendar_day_number(CfCalendar cal, std::int64_t y, unsigned m, unsigned d) {
  // The month is checked before month_length uses it as a table index.
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  if (y < base::time::kMinYear || y > base::time::kMaxYear) return std::nullopt;
  if (d > month_length(cal, y, m)) return std::nullopt;
  switch (cal) {
    case CfCalendar::ProlepticGregorian:
      return base::time::days_from_civil(y, m, d) + kJdnUnixEpoch;
    case CfCalendar::Julian:
      return julian_jdn(y, m, d);
    case CfCalendar::Standard:
      // The first Gregorian day gets 2299161, directly after the Julian 2299160 of 4 October, so
      // the count has no gap. calendar_date splits at the same number, and the two must stay in
      // step.
      if (y > 1582 || (y == 1582 && (m > 10 || (m == 10 && d >= 15))))
        return base::time::days_from_civil(y, m, d) + kJdnUnixEpoch;
      if (y == 1582 && m == 10 && d > 4) return std::nullopt;  // the ten days that never were
      return julian_jdn(y, m, d);
    case CfCalendar::NoLeap:
      return fixed_year_days(y, m, d, 365, kCumNoLeap);
    case CfCalendar::AllLeap:
      return fixed_year_days(y, m, d, 366, kCumLeap);
    case CfCalendar::Day360:
      return y * 360 + (m - 1) * 30 + (d - 1);
  }
  return std::nullopt;
}

void calendar_date(CfCalendar cal, std::int64_t day, std::int64_t& y, unsigned& m, unsigned& d) {
  switch (cal) {
    case CfCalendar::ProlepticGregorian:
      base::time::civil_from_days(day - kJdnUnixEpoch, y, m, d);
      return;
    case CfCalendar::Julian:
      julian_from_jdn(day, y, m, d);
      return;
    case CfCalendar::Standard:
      if (day >= kJdnGregorianStart) {
        base::time::civil_from_days(day - kJdnUnixEpoch, y, m, d);
      } else {
        julian_from_jdn(day, y, m, d);
      }
      return;
    case CfCalendar::NoLeap:
      fixed_year_date(day, 365, kCumNoLeap, y, m, d);
      return;
    case CfCalendar::AllLeap:
      fixed_year_date(day, 366, kCumLeap, y, m, d);
      return;
    case CfCalendar::Day360: {
      // Months of 30 days need no table: 2000-02-30 is day 720059, so doy is 59, the month 59 / 30
      // + 1 = 2 and the day 59 % 30 + 1 = 30.
      y = floor_div(day, 360);
      const auto doy = static_cast<unsigned>(day - y * 360);
      m = doy / 30 + 1;
      d = doy % 30 + 1;
      return;
    }
  }
}

// Returns seconds, positive east of UTC: "+5:30" gives 19800 and "-0330" gives -12600. The
// reference only serves the error text.
std::expected<std::int64_t, std::string> parse_utc_offset(std::string_view x, std::string_view reference) {
  auto fail = [&](std::string_view reason) {
    return std::unexpected("UTC offset " + quote_text(x) + " in reference time " + quote_text(reference) +
                           " is malformed: " + std::string(reason));
  };
  if (x.empty() || (x[0] != '+' && x[0] != '-')) return fail("it does not start with a sign");
  const std::int64_t sign = x[0] == '+' ? 1 : -1;
  std::string_view body = x.substr(1);
  if (body.empty()) return fail("the sign has no digits behind it");
  std::string_view hours;
  std::string_view minutes;
  if (auto colon = body.find(':'); colon != std::string_view::npos) {
    hours = body.substr(0, colon);
    minutes = body.substr(colon + 1);
    if (minutes.size() != 2)
      return fail("minutes must be exactly two digits, got " + quote_text(minutes) +
                  "; an offset carries no seconds field");
  } else if (body.size() <= 2) {
    hours = body;
    minutes = "0";
  } else if (body.size() == 4) {
    hours = body.substr(0, 2);
    minutes = body.substr(2);
  } else {
    return fail("a colonless offset must be one or two hour digits or exactly four digits (hhmm); " + quote_text(body) +
                " cannot be split into hours and minutes without guessing");
  }
  if (hours.empty() || hours.size() > 2 || !all_digits(hours) || !all_digits(minutes) || minutes.size() > 2)
    return fail(quote_text(hours) + " hours and " + quote_text(minutes) + " minutes are not one- or two-digit numbers");
  std::int64_t h = 0;
  for (char c : hours) h = h * 10 + (c - '0');
  std::int64_t m = 0;
  for (char c : minutes) m = m * 10 + (c - '0');
  if (minutes.size() == 2 && m > 59) return fail(std::to_string(m) + " is not a minute count below 60");
  const std::int64_t total = h * 3600 + m * 60;
  // 64800 is exactly 18 hours and passes. Hours parse up to 99, so this is the test that bounds
  // them.
  if (total > 64800)
    return fail(
        "its magnitude passes 18:00, and no timezone is that far from UTC (the widest civil offset on Earth is "
        "+14:00)");
  return sign * total;
}

TimeAxisResult decode_cf_time_axis(std::string_view units, std::span<const double> values, CfCalendar calendar) {
  // Lower-casing first lets one spelling cover "T", "Z" and "UTC". The views cut from u below need
  // it to stay alive and unchanged.
  const std::string u = ascii_lower(trim_unicode(units));
  const auto since = u.find(" since ");
  if (since == std::string::npos) return std::nullopt;
  const auto seconds = unit_seconds(trim_unicode(std::string_view(u).substr(0, since)));
  if (!seconds) return std::nullopt;
  const std::string_view reference = trim_unicode(std::string_view(u).substr(since + 7));

  std::string_view rest = reference;
  bool utc_designated = false;
  // Zone names must go before the loop below replaces each t with a space, or "utc" would break
  // into "u" and "c".
  if (rest.size() >= 4 && ends_with(rest, " utc")) {
    rest = trim_unicode(rest.substr(0, rest.size() - 4));
    utc_designated = true;
  }
  if (ends_with(rest, "z")) {
    rest = trim_unicode(rest.substr(0, rest.size() - 1));
    utc_designated = true;
  }
  if (rest.size() >= 4 && ends_with(rest, " gmt")) {
    rest = trim_unicode(rest.substr(0, rest.size() - 4));
    utc_designated = true;
  }
  std::string spaced(rest);
  for (char& c : spaced)
    if (c == 't') c = ' ';
  const auto pieces = split_unicode_space(spaced);
  if (pieces.empty() || pieces.size() > 3) return std::nullopt;
  std::string_view date_piece = pieces[0];
  std::string_view time_piece;
  std::optional<std::string_view> offset;
  if (pieces.size() == 2) {
    std::string_view t = pieces[1];
    // A sign at the very start leaves time_piece empty, so "2000-01-01 +05:30" is midnight at that
    // offset.
    auto sign = t.find_first_of("+-");
    if (sign != std::string_view::npos) {
      time_piece = t.substr(0, sign);
      offset = t.substr(sign);
    } else {
      time_piece = t;
    }
  } else if (pieces.size() == 3) {
    if (pieces[2][0] != '+' && pieces[2][0] != '-') return std::nullopt;
    if (pieces[1].find_first_of("+-") != std::string_view::npos)
      return std::unexpected("reference time " + quote_text(reference) +
                             " carries two UTC offsets; one epoch cannot be shifted twice");
    time_piece = pieces[1];
    offset = pieces[2];
  }
  if (offset && utc_designated)
    return std::unexpected("reference time " + quote_text(reference) +
                           " names UTC and also carries the numeric offset " + quote_text(*offset) +
                           "; an epoch with two zone designators cannot be placed on the timeline");
  std::int64_t offset_seconds = 0;
  if (offset) {
    // The offset is parsed before the date, so a malformed one is an error even where the date
    // alone would have given an empty result.
    auto parsed = parse_utc_offset(*offset, reference);
    if (!parsed) return std::unexpected(parsed.error());
    offset_seconds = *parsed;
  }
  const auto date = parse_date_piece(date_piece);
  if (!date) return std::nullopt;
  const auto day0 = calendar_day_number(calendar, date->y, date->m, date->d);
  if (!day0) return std::nullopt;
  const auto tod = parse_time_piece(time_piece);
  if (!tod) return std::nullopt;

  constexpr i128 kNsPerDay = static_cast<i128>(kSecondsPerDay) * kNsPerSecond;
  // Local time minus its offset is UTC: 2000-01-01 00:00 at +05:30 becomes 1999-12-31T18:30:00Z.
  const i128 epoch =
      static_cast<i128>(*day0) * kNsPerDay + tod->nanos_of_day - static_cast<i128>(offset_seconds) * kNsPerSecond;
  // Floors the division, so that nanos is never negative, even for totals before day zero;
  // format_instant relies on that.
  auto split = [&](i128 total, std::int64_t& day, std::int64_t& nanos) {
    i128 q = total / kNsPerDay;
    i128 r = total % kNsPerDay;
    if (r < 0) {
      r += kNsPerDay;
      --q;
    }
    day = static_cast<std::int64_t>(q);
    nanos = static_cast<std::int64_t>(r);
  };
  {
    // The offset can push a valid date past the year limits, so the check follows the shift. It
    // also runs when values is empty, which is how names_time_axis asks.
    std::int64_t day = 0;
    std::int64_t nanos = 0;
    split(epoch, day, nanos);
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    calendar_date(calendar, day, y, m, d);
    if (y < base::time::kMinYear || y > base::time::kMaxYear)
      return std::unexpected("reference time " + quote_text(reference) + " lies outside the representable date range");
  }

  std::vector<std::string> out;
  out.reserve(values.size());
  for (double v : values) {
    // One such value, including a NaN left by masking, fails the whole axis.
    if (!std::isfinite(v)) return std::unexpected("time coordinate is not finite: " + message_number(v));
    const double n = v * static_cast<double>(*seconds) * 1e9;
    // The bound is 2^63 ns, so 106751 days from the epoch pass and 106752 do not. A product that
    // overflowed to infinity fails here too, and the cast below stays in range.
    if (!(std::fabs(n) < 9223372036854775808.0))
      return std::unexpected("time coordinate out of representable range: " + message_number(v));
    const auto ns = static_cast<std::int64_t>(std::round(n));
    std::int64_t day = 0;
    std::int64_t nanos = 0;
    split(epoch + ns, day, nanos);
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    calendar_date(calendar, day, y, m, d);
    if (y < base::time::kMinYear || y > base::time::kMaxYear)
      return std::unexpected("time coordinate out of range: " + message_number(v));
    // For "days since 2000-01-01", a value of 1.5 arrives here as 2000-01-02 with half a day of
    // nanoseconds and prints as 2000-01-02T12:00:00Z.
    out.push_back(format_instant(y, m, d, nanos));
  }
  return out;
}

}  // namespace sk_netcdf
