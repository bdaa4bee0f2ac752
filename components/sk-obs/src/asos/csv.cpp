/*
 * Reads the archive's CSV text into rows holding the station, the time and four optional values.
 * AsosCsvScanner::feed cuts the text into lines, takes the first non-blank one as the header to
 * find the columns by name, and hands each usable later row to the sink. Failures can arise only
 * up to the header and then stick, so a failed scan has delivered no rows; unusable rows after it
 * are skipped in silence. Callers feed whole lines and then call finish, which reports input
 * without a header.
 */
#include "sk_obs/asos/csv.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"

namespace sk_obs::asos {
namespace {

ObsError csv_error(std::string text) { return obs_error(ObsErrorKind::Input, std::move(text)); }

// The columns the reader uses, by header name.
enum CsvColumn : std::size_t { kStation, kValid, kTmpf, kDwpf, kSknt, kMslp, kColumnCount };
constexpr std::array<std::string_view, kColumnCount> kColumnNames{"station", "valid", "tmpf", "dwpf", "sknt", "mslp"};
// Doubles as an index past the end of every row, so value_field needs no separate test for a
// column the header lacks.
constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

unsigned two_digits(const char* p) {
  return static_cast<unsigned>(p[0] - '0') * 10 + static_cast<unsigned>(p[1] - '0');
}

// The caller must already know that at + n lies within s.
bool all_digits(std::string_view s, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" exactly as the archive writes
// them; none for anything else (which the general parser then decides).
std::optional<Instant> exact_valid_time(std::string_view s) {
  // The length test comes first because the fixed indexes below go as far as 15, or 18 with
  // seconds.
  if (s.size() != 16 && s.size() != 19) return std::nullopt;
  if (!all_digits(s, 0, 4) || s[4] != '-' || !all_digits(s, 5, 2) || s[7] != '-' || !all_digits(s, 8, 2) ||
      s[10] != ' ' || !all_digits(s, 11, 2) || s[13] != ':' || !all_digits(s, 14, 2)) {
    return std::nullopt;
  }
  unsigned second = 0;
  if (s.size() == 19) {
    if (s[16] != ':' || !all_digits(s, 17, 2)) return std::nullopt;
    second = two_digits(s.data() + 17);
  }
  const std::int64_t year = static_cast<std::int64_t>(two_digits(s.data())) * 100 + two_digits(s.data() + 2);
  const unsigned month = two_digits(s.data() + 5), day = two_digits(s.data() + 8);
  const unsigned hour = two_digits(s.data() + 11), minute = two_digits(s.data() + 14);
  // The month is checked before days_in_month is asked about it; a second of 60 is refused here
  // and left to the general parser.
  if (month < 1 || month > 12 || day < 1 || day > base::time::days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  return Instant{base::time::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second, 0};
}

std::optional<Instant> parse_valid_time(std::string_view field) {
  if (auto t = exact_valid_time(field)) return t;
  if (auto t = base::time::parse(field, "%Y-%m-%d %H:%M")) return *t;
  if (auto t = base::time::parse(field, "%Y-%m-%d %H:%M:%S")) return *t;
  return std::nullopt;
}

// An absent column, an empty or unparsable field and a non-finite number all give no value, so the
// row itself survives with that measurement missing.
std::optional<double> value_field(std::span<const std::string_view> fields, std::size_t column) {
  if (column >= fields.size() || fields[column].empty()) return std::nullopt;
  const auto x = base::num::parse_f64(fields[column]);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

// Cuts the text into lines (LF, or CR LF) and hands on every line, with
// whether it holds more than white space.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::string_view line = text.substr(pos, end - pos);
    // A carriage return is dropped only before a line feed; at the end of unterminated text it
    // stays in the line.
    if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl ? end + 1 : text.size();
    if (!f(line, !base::utf8::trim_view(line).empty())) return;
  }
}

ObsError many_fields_error(std::uint64_t line) {
  return csv_error("the ASOS CSV line " + std::to_string(line) + " has more than " + std::to_string(kAsosMaxFields) +
                   " fields; the archive's rows have a few dozen");
}

}  // namespace

ObsError asos_long_line_error(std::uint64_t line) {
  return csv_error("the ASOS CSV line " + std::to_string(line) + " is longer than " +
                   std::to_string(kAsosMaxLineBytes) + " bytes; the archive's rows are a few hundred bytes long");
}

// The views point into the given line or, when it holds a quote, into scratch_, so they last only
// until the next split or the end of the line's own text. No result means more than max_fields_
// fields.
std::optional<std::span<const std::string_view>> CsvRowSplitter::split(std::string_view line) {
  fields_.clear();
  if (line.find('"') == std::string_view::npos) {
    std::size_t from = 0;
    for (;;) {
      if (fields_.size() == max_fields_) return std::nullopt;
      const std::size_t comma = line.find(',', from);
      fields_.push_back(
          base::utf8::trim_view(line.substr(from, comma == std::string_view::npos ? line.npos : comma - from)));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    return fields_;
  }
  // Quotes are dropped, so the fields are rebuilt in the scratch buffer;
  // the views are made once it no longer grows.
  scratch_.clear();
  bounds_.clear();
  bool quoted = false;
  for (const char c : line) {
    // A quote only toggles the state and is never copied: a,"b,c",d gives three fields with the
    // comma kept in the second, and a doubled quote inside a field vanishes too.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      // This comma would open one field too many: with a limit of 2 the second comma fails, as
      // bounds_ then holds 1 entry.
      if (bounds_.size() + 1 == max_fields_) return std::nullopt;
      bounds_.push_back(scratch_.size());
    } else {
      scratch_.push_back(c);
    }
  }
  // The comma test cannot catch a limit of 0, under which even one field is too many.
  if (max_fields_ == 0) return std::nullopt;
  bounds_.push_back(scratch_.size());
  const std::string_view all(scratch_);
  std::size_t start = 0;
  for (const std::size_t end : bounds_) {
    fields_.push_back(base::utf8::trim_view(all.substr(start, end - start)));
    start = end;
  }
  return fields_;
}

std::vector<std::string> split_csv_row(std::string_view line) {
  CsvRowSplitter splitter(std::numeric_limits<std::size_t>::max());
  const auto fields = splitter.split(line);
  // The strings are copied before the local splitter and its buffer go away; the limit is so large
  // that split has a result here.
  return {fields->begin(), fields->end()};
}

AsosCsvScanner::AsosCsvScanner(std::function<void(const AsosRow&)> sink) : sink_(std::move(sink)) {
  column_.fill(kNoColumn);
}

bool AsosCsvScanner::header(std::string_view line) {
  have_header_ = true;
  if (line.size() < 8 || line.substr(0, 8) != "station,") {
    failure_ = csv_error("the ASOS CSV header does not begin with 'station,': " + base::debug_quote(line));
    return false;
  }
  const auto split = splitter_.split(line);
  if (!split) {
    failure_ = many_fields_error(line_);
    return false;
  }
  const auto names = *split;
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The first of several columns with the same name wins.
      if (names[i] == kColumnNames[c]) {
        column_[c] = i;
        break;
      }
    }
  }
  if (column_[kStation] == kNoColumn) {
    failure_ = csv_error("the ASOS CSV has no station column");
  } else if (column_[kValid] == kNoColumn) {
    failure_ = csv_error("the ASOS CSV has no valid column");
  }
  return !failure_;
}

bool AsosCsvScanner::row(std::string_view line) {
  const auto split = splitter_.split(line);
  if (!split) return true;
  const auto fields = *split;
  if (column_[kStation] >= fields.size() || column_[kValid] >= fields.size()) return true;
  const std::string_view id = fields[column_[kStation]];
  if (id.empty()) return true;
  const auto valid = parse_valid_time(fields[column_[kValid]]);
  if (!valid) return true;
  // station_ is one buffer reused for each row; only ASCII letters are raised, so kdsm becomes
  // KDSM.
  station_.assign(id);
  for (char& ch : station_) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  sink_(AsosRow{value_field(fields, column_[kTmpf]), value_field(fields, column_[kDwpf]),
                value_field(fields, column_[kSknt]), value_field(fields, column_[kMslp]), station_, *valid});
  return true;
}

// A line cut between two calls would count and parse as two lines. line_ runs on across calls, so
// error texts name the line within the whole input.
std::expected<void, ObsError> AsosCsvScanner::feed(std::string_view text) {
  if (!failure_) {
    for_each_line(text, [&](std::string_view line, bool filled) {
      ++line_;
      if (line.size() > kAsosMaxLineBytes) {
        // An overlong line after the header is just a lost row; before it, the line might be the
        // header, so the scan cannot go on.
        if (have_header_) return true;
        failure_ = asos_long_line_error(line_);
        return false;
      }
      if (!filled) return true;
      if (!have_header_) return header(line);
      return row(line);
    });
  }
  if (failure_) return std::unexpected(*failure_);
  return {};
}

// For a caller that met an overlong line but did not keep its text: the line is still counted, and
// the outcome matches what feed gives for one.
std::expected<void, ObsError> AsosCsvScanner::overlong_line() {
  ++line_;
  if (!failure_ && have_header_) return {};
  if (!failure_) failure_ = asos_long_line_error(line_);
  return std::unexpected(*failure_);
}

std::expected<void, ObsError> AsosCsvScanner::finish() {
  if (failure_) return std::unexpected(*failure_);
  if (!have_header_) return std::unexpected(csv_error("the ASOS CSV is empty"));
  return {};
}

std::expected<void, ObsError> scan_asos_csv(std::string_view text, const std::function<void(const AsosRow&)>& sink) {
  AsosCsvScanner scanner(sink);
  TESSOR_TRY(scanner.feed(text));
  return scanner.finish();
}

std::expected<std::vector<AsosReport>, ObsError> parse_asos_csv(std::string_view text) {
  std::vector<AsosReport> reports;
  const auto keep = [&](const AsosRow& r) {
    reports.push_back(AsosReport{r.tmpf, r.dwpf, r.sknt, r.mslp, std::string(r.station), r.valid});
  };
  TESSOR_TRY(scan_asos_csv(text, keep));
  return reports;
}

}  // namespace sk_obs::asos
