// The ASOS CSV reader: the archive's comma-separated report listing read
// into station reports. Strict about the header, lenient about rows: a row
// that lacks what a report needs is dropped without a word.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sk_obs/error.hpp"
#include "sk_obs/time.hpp"

namespace sk_obs::asos {

// One report as read from one row. Values are absent or finite.
struct AsosReport {
  std::optional<double> tmpf;  // degrees Fahrenheit
  std::optional<double> dwpf;  // degrees Fahrenheit
  std::optional<double> sknt;  // knots
  std::optional<double> mslp;  // hectopascals
  std::string station;         // ASCII letters upper-cased
  Instant valid;               // UTC, whole seconds
  friend bool operator==(const AsosReport&, const AsosReport&) = default;
};

// A report as the single pass hands it on; `station` views the reader's
// buffer and is valid only during the call.
struct AsosRow {
  std::optional<double> tmpf;
  std::optional<double> dwpf;
  std::optional<double> sknt;
  std::optional<double> mslp;
  std::string_view station;
  Instant valid;
};

// The longest line and the most fields a line of the CSV may have: the
// archive's rows are a few hundred bytes of a few dozen fields. A data row
// past either bound is a bad row like any other: it is dropped and the read
// goes on at the next line break. A header past them ends the read:
//   "the ASOS CSV line {n} is longer than 65536 bytes; ..."
//   "the ASOS CSV line {n} has more than 1024 fields; ..."
// where n counts every line from 1, blank ones included.
inline constexpr std::size_t kAsosMaxLineBytes = 65536;
inline constexpr std::size_t kAsosMaxFields = 1024;
ObsError asos_long_line_error(std::uint64_t line);

// One line into its fields: a double quote flips the inside-quotes flag and
// is dropped (so a doubled quote yields nothing), a comma outside quotes
// ends a field, every field is trimmed of Unicode white space. A line gives
// at least one field; an unbalanced quote keeps the rest of the line in one
// field, commas included.
std::vector<std::string> split_csv_row(std::string_view line);

// The splitter that serves every line of one pass without allocating per
// row: the views it returns stay valid until its next call. A line of more
// than `max_fields` fields gives none, and nothing of it is kept.
class CsvRowSplitter {
 public:
  explicit CsvRowSplitter(std::size_t max_fields = kAsosMaxFields) : max_fields_(max_fields) {}
  std::optional<std::span<const std::string_view>> split(std::string_view line);

 private:
  std::size_t max_fields_;
  std::vector<std::string_view> fields_;
  std::vector<std::size_t> bounds_;
  std::string scratch_;
};

// The whole text (already known to be UTF-8) in one pass, calling `sink`
// for every usable row in file order. Lines end at LF (one CR before it goes
// too); blank lines are skipped anywhere. Failures, in this order:
//   "the ASOS CSV is empty"
//   a line before or at the header past the bounds above
//   "the ASOS CSV header does not begin with 'station,': {first line, quoted}"
//   "the ASOS CSV has no station column"
//   "the ASOS CSV has no valid column"
// A row is dropped when it is past the bounds above, when it is too short
// for the station or valid column,
// its station is empty, or its valid field is neither "%Y-%m-%d %H:%M" nor
// "%Y-%m-%d %H:%M:%S" (so a repeated header line is dropped). tmpf, dwpf,
// sknt and mslp are found by name (the leftmost equal header field); a
// value is present only when its field reads whole as a finite decimal
// number, so "", "M", "T" (trace), "inf" and "NaN" are absent.
std::expected<void, ObsError> scan_asos_csv(std::string_view text, const std::function<void(const AsosRow&)>& sink);

// The same reader fed in pieces, each ending at a line feed (the last piece
// may end without one), so a CSV can be read without being held whole.
class AsosCsvScanner {
 public:
  explicit AsosCsvScanner(std::function<void(const AsosRow&)> sink);
  // Reads the lines of one piece. After a failure every call returns it.
  std::expected<void, ObsError> feed(std::string_view text);
  // The next line is longer than kAsosMaxLineBytes and the caller did not
  // keep it: a row is dropped, a line before the header fails the read
  // (unless it failed before).
  std::expected<void, ObsError> overlong_line();
  // After the last piece: "the ASOS CSV is empty" when no line held text.
  std::expected<void, ObsError> finish();

 private:
  bool header(std::string_view line);
  bool row(std::string_view line);

  std::function<void(const AsosRow&)> sink_;
  CsvRowSplitter splitter_;
  std::array<std::size_t, 6> column_{};
  std::uint64_t line_ = 0;  // lines read so far, blank ones included
  bool have_header_ = false;
  std::optional<ObsError> failure_;
  std::string station_;
};

// scan_asos_csv into a list of reports, duplicates included, in file order.
std::expected<std::vector<AsosReport>, ObsError> parse_asos_csv(std::string_view text);

}  // namespace sk_obs::asos
