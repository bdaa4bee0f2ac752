// UTC time texts, the initial-condition disclosure and the time axis of raw
// WRF files.
#include <cmath>

#include "base/checked.hpp"
#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "morvent/error.hpp"
#include "sk_reruraro/import/field_conversions.hpp"
#include "sk_reruraro/import/local_import.hpp"

namespace sk_reruraro {
namespace {

// Accepts ASCII digits only, independent of locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// UTF-8 continuation bytes have the form 10xxxxxx, and an index pointing at one lies inside a
// character. The end of the text counts as a boundary; anything past it does not.
bool is_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i == s.size();
  return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

std::optional<std::int64_t> parse_utc_timestamp(std::string_view text) {
  auto t = base::time::parse_utc_timestamp(text);
  if (!t) return std::nullopt;
  return t->unix_s;
}

std::string format_valid_unix(std::int64_t t) { return base::time::format_valid_unix(t); }

// Yields month, day and hour, such as "01/01 00Z" for 0. Year and minutes are not shown, so 06:45
// is also labelled 06Z. If formatting fails, the full valid-time text is used instead.
std::string format_cycle_label(std::int64_t t) {
  if (auto s = base::time::format(base::time::Instant{t, 0}, "%m/%d %HZ")) return *s;
  return format_valid_unix(t);
}

// Compares without regard to ASCII case. The final prefix test also accepts names outside the
// list, such as "Time_bnds", while "t" has to match as a whole.
bool is_time_dimension(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view n : {"time", "times", "xtime", "valid_time", "forecast_time", "t"})
    if (lower == n) return true;
  return lower.starts_with("time");
}

// Checks only the shape YYYY-MM-DD_HH:MM:SS, where each of the two time separators may also be an
// underscore. Ranges are not checked: "2024-99-99_99:99:99" passes.
bool is_wrf_timestamp(std::string_view text) {
  if (text.size() != 19) return false;
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = text[i];
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return false;
        break;
      case 10:
        if (c != '_') return false;
        break;
      case 13:
      case 16:
        if (c != ':' && c != '_') return false;
        break;
      default:
        if (!is_digit(c)) return false;
    }
  }
  return true;
}

// Keeps the digits of the date and time halves and joins them with one underscore:
// "2024-03-07_06:30:00" becomes "20240307_063000". Text of the accepted shape always gives 15
// characters, which timestamp_unix_from_path relies on; shorter text gives fewer.
std::string normalize_wrf_timestamp(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < 10 && i < text.size(); ++i)
    if (is_digit(text[i])) out.push_back(text[i]);
  out.push_back('_');
  for (std::size_t i = 11; i < 19 && i < text.size(); ++i)
    if (is_digit(text[i])) out.push_back(text[i]);
  return out;
}

// Slides a 19-byte window over the file name, ignoring directories, and normalises the first
// window that looks like a WRF timestamp. In "wrfout_d01_2024-03-07_06_00_00" the match starts at
// byte 11 and gives "20240307_060000".
std::optional<std::string> timestamp_from_path(const std::filesystem::path& path) {
  const std::filesystem::path file = path.filename();
  const std::string name = file.native();
  if (name.empty() || name == "." || name == ".." || !base::utf8::is_valid(name)) return std::nullopt;
  if (name.size() < 19) return std::nullopt;
  for (std::size_t i = 0; i + 19 <= name.size(); ++i) {
    if (!is_char_boundary(name, i) || !is_char_boundary(name, i + 19)) return std::nullopt;
    const std::string_view window(name.data() + i, 19);
    if (is_wrf_timestamp(window)) return normalize_wrf_timestamp(window);
  }
  return std::nullopt;
}

std::optional<std::int64_t> timestamp_unix_from_path(const std::filesystem::path& path) {
  const auto stamp = timestamp_from_path(path);
  // The fixed offsets below need exactly YYYYMMDD_HHMMSS; index 8 is the underscore and is never
  // read as a digit.
  if (!stamp || stamp->size() != 15) return std::nullopt;
  const auto num = [&](std::size_t at, std::size_t len) {
    unsigned v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + static_cast<unsigned>((*stamp)[i] - '0');
    return v;
  };
  base::time::Civil c;
  c.year = num(0, 4);
  c.month = num(4, 2);
  c.day = num(6, 2);
  c.hour = num(9, 2);
  c.minute = num(11, 2);
  c.second = num(13, 2);
  // The earlier checks look at digits only, so an impossible date can get this far; whatever
  // from_civil turns down becomes nullopt.
  auto t = base::time::from_civil(c);
  if (!t) return std::nullopt;
  return t->unix_s;
}

// Builds a text such as "MODEL 03/07 06Z f006" from source, cycle and lead. Nothing is disclosed
// for a lead of zero or less, a blank source or a cycle that is not a valid UTC time.
std::optional<std::string> compose_initial_condition_disclosure(std::int64_t lead_hours, std::string_view source,
                                                                std::string_view cycle) {
  if (lead_hours <= 0) return std::nullopt;
  const std::string trimmed = base::utf8::trim(source);
  if (trimmed.empty()) return std::nullopt;
  const auto instant = parse_utc_timestamp(cycle);
  if (!instant) return std::nullopt;
  std::string lead = std::to_string(lead_hours);
  // Pads to at least three digits: 6 becomes "006", and 1000 stays as it is.
  if (lead.size() < 3) lead.insert(0, 3 - lead.size(), '0');
  return trimmed + " " + format_cycle_label(*instant) + " f" + lead;
}

// All three attributes are needed; a failed read of any one simply gives no disclosure.
std::optional<std::string> initial_condition_disclosure(const morvent::WrfFile& file) {
  auto lead = morvent::global_attr_i32(file, "NIMBRA_INITIAL_FORECAST_LEAD_HOURS");
  auto source = morvent::global_attr_str(file, "NIMBRA_INITIAL_CONDITION_SOURCE");
  auto cycle = morvent::global_attr_str(file, "NIMBRA_INITIAL_CONDITION_CYCLE");
  if (!lead || !source || !cycle) return std::nullopt;
  return compose_initial_condition_disclosure(*lead, *source, *cycle);
}

std::optional<std::string> netcdf_initial_condition_disclosure(const velloq::File& file) {
  const auto lead_attr = file.attribute("NIMBRA_INITIAL_FORECAST_LEAD_HOURS");
  if (!lead_attr) return std::nullopt;
  const auto lead = lead_attr->as_f64();
  if (!lead || !std::isfinite(*lead) || *lead <= 0.0 || std::trunc(*lead) != *lead || *lead >= 9.2e18)
    return std::nullopt;
  const auto source_attr = file.attribute("NIMBRA_INITIAL_CONDITION_SOURCE");
  if (!source_attr) return std::nullopt;
  const auto source = source_attr->as_string();
  if (!source) return std::nullopt;
  const auto cycle_attr = file.attribute("NIMBRA_INITIAL_CONDITION_CYCLE");
  if (!cycle_attr) return std::nullopt;
  const auto cycle = cycle_attr->as_string();
  if (!cycle) return std::nullopt;
  return compose_initial_condition_disclosure(static_cast<std::int64_t>(*lead), *source, *cycle);
}

// ---------------------------------------------------------------- WRF axis

ImportResult<std::vector<SourceTimeRecord>> source_records_from_labels(const std::vector<std::string>& labels,
                                                                       std::size_t expected_count,
                                                                       std::string_view context) {
  // The limit is tested first, so the reserve and the loop below work on a bounded number of
  // records.
  if (expected_count > MAX_RUN_TIMESTEPS) {
    return std::unexpected(ImportError::time_axis(std::string(context) + " contains " + std::to_string(expected_count) +
                                                  " records; the per-run limit is " +
                                                  std::to_string(MAX_RUN_TIMESTEPS)));
  }
  // Labels and records are paired by position, so a differing count would leave records without a
  // time.
  if (labels.size() != expected_count) {
    return std::unexpected(ImportError::time_axis(std::string(context) + " contains " + std::to_string(labels.size()) +
                                                  " timestamps for " + std::to_string(expected_count) +
                                                  " time records"));
  }
  std::vector<SourceTimeRecord> out;
  out.reserve(labels.size());
  for (std::size_t k = 0; k < labels.size(); ++k) {
    auto r = source_record_from_label(context, k, labels[k]);
    // One bad label fails the whole axis, since skipping it would shift the positions of the later
    // records.
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// Reduces the start-date attributes to one reference time. A value that does not parse only adds a
// diagnostic, but two valid values that differ are an error. With nothing parseable the result
// succeeds with an empty reference, which the caller has to check.
std::expected<WrfReferenceAttributes, std::string> parse_matching_wrf_reference_attributes(
    const std::vector<std::pair<std::string, std::string>>& attributes) {
  WrfReferenceAttributes out;
  std::string first_name;
  for (const auto& [name, value] : attributes) {
    const auto t = parse_utc_timestamp(value);
    if (!t) {
      out.diagnostics.push_back(name + "=" + base::debug_quote(value) + " is not a valid UTC timestamp");
      continue;
    }
    if (!out.reference) {
      out.reference = *t;
      first_name = name;
    } else if (*out.reference != *t) {
      // The comparison is between instants, not texts, so two spellings of the same time agree.
      return std::unexpected("conflicting WRF references " + first_name + "=" + format_valid_unix(*out.reference) +
                             " and " + name + "=" + format_valid_unix(*t));
    }
  }
  return out;
}

// Derives the run origin as valid time minus XTIME, which counts minutes since the start, and
// requires all records to agree. A record valid at 5400 s with XTIME 30 gives 5400 - 1800 = 3600.
// Records and values are paired by index.
std::expected<std::int64_t, std::string> wrf_reference_from_xtime(const std::vector<SourceTimeRecord>& records,
                                                                  std::span<const double> values) {
  if (records.empty()) return std::unexpected("cannot derive a WRF run origin from an empty Times axis");
  if (values.size() != records.size()) {
    return std::unexpected("XTIME contains " + std::to_string(values.size()) + " values for " +
                           std::to_string(records.size()) + " WRF Times records");
  }
  double f0 = 0.0;
  std::int64_t w0 = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto index = std::to_string(records[i].time_index);
    const double m = values[i];
    if (!std::isfinite(m) || m < 0.0) {
      return std::unexpected("XTIME record " + index + " must be finite and nonnegative, got " +
                             base::num::debug_float(m));
    }
    const double s = m * 60.0;
    // A finite but huge minute value can still become infinite when multiplied by 60.
    if (!std::isfinite(s))
      return std::unexpected("XTIME record " + index + " overflows when converted from minutes to seconds");
    const double r = std::round(s);
    const double e = std::fabs(s - r);
    // Minutes stored as fractions rarely hit whole seconds exactly: 0.33333 minutes is 19.9998 s,
    // which rounds to 20 with an error of 0.0002 s.
    if (e > WRF_XTIME_SECOND_ROUNDING_TOLERANCE) {
      return std::unexpected("XTIME record " + index + " (" + base::num::debug_float(m) + " minutes) is " +
                             base::num::fixed(e, 6) + " seconds from whole-second WRF Times precision; tolerance is " +
                             base::num::fixed(WRF_XTIME_SECOND_ROUNDING_TOLERANCE, 3) + " seconds");
    }
    // The bound is 2^63, which a double holds exactly. INT64_MAX itself would round up to it, so
    // the test has to be >= for the cast below to stay defined.
    if (r < 0.0 || r >= 9223372036854775808.0) {
      return std::unexpected("XTIME record " + index + " cannot be represented as an integral lead time in seconds");
    }
    std::int64_t w = 0;
    // Signed overflow is undefined in C++, so the builtin does the subtraction and reports it.
    if (__builtin_sub_overflow(records[i].valid_unix, static_cast<std::int64_t>(r), &w)) {
      return std::unexpected("XTIME record " + index + " underflows UTC while deriving the WRF run origin");
    }
    // This origin uses the unrounded lead, so the check below sees drift that rounding to whole
    // seconds would hide.
    const double f = static_cast<double>(records[i].valid_unix) - s;
    // The first record sets the baseline. Later records are compared with it and not with their
    // neighbour, so small differences cannot add up unnoticed.
    if (i == 0) {
      f0 = f;
      w0 = w;
      continue;
    }
    const double d = std::fabs(f - f0);
    if (d > WRF_XTIME_ORIGIN_AGREEMENT_TOLERANCE) {
      return std::unexpected("XTIME-derived origins disagree at record " + index + " by " + base::num::fixed(d, 6) +
                             " seconds; tolerance is " + base::num::fixed(WRF_XTIME_ORIGIN_AGREEMENT_TOLERANCE, 3) +
                             " seconds");
    }
    // Two origins within the tolerance can still round to different seconds, and only one integral
    // origin can be returned.
    if (w != w0) {
      return std::unexpected("XTIME-derived integral origins disagree at record " + index + ": " +
                             format_valid_unix(w0) + " versus " + format_valid_unix(w));
    }
  }
  return w0;
}

// Builds the time axis in steps: size limits, the Times labels, then the run origin. The
// start-date attributes come first for the origin, and XTIME is read only if neither gives a valid
// time.
std::expected<SourceTimeAxis, std::string> wrf_source_times(const morvent::WrfFile& file,
                                                            const std::filesystem::path& path) {
  const std::string p = display_path(path);
  if (file.nt > MAX_RUN_TIMESTEPS) {
    return std::unexpected(p + " has " + std::to_string(file.nt) + " WRF time records; the per-run limit is " +
                           std::to_string(MAX_RUN_TIMESTEPS));
  }
  // The reader decodes the whole character matrix at once: bound it first.
  if (auto shape = morvent::reader_var_shape(file, "Times"); shape && shape->size() == 2) {
    // The product is overflow-checked, as a wrapped count could slip under the limit.
    const auto elements = base::checked_mul<std::uint64_t>((*shape)[0], (*shape)[1]);
    if (!elements || *elements > MAX_TIME_LABEL_ELEMENTS) {
      return std::unexpected("Read WRF Times from " + p + " failed: Times contains " +
                             (elements ? std::to_string(*elements) : std::string("too many")) +
                             " character elements; the safety limit is " + std::to_string(MAX_TIME_LABEL_ELEMENTS));
    }
  }
  auto labels = morvent::times(file);
  if (!labels) return std::unexpected("Read WRF Times from " + p + " failed: " + labels.error().message());
  auto records = source_records_from_labels(*labels, static_cast<std::size_t>(file.nt), "WRF Times");
  if (!records) return std::unexpected(p + ": " + records.error().message());

  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::string> unavailable;
  for (std::string_view name : {"START_DATE", "SIMULATION_START_DATE"}) {
    auto v = morvent::global_attr_str(file, name);
    if (v) {
      attributes.emplace_back(std::string(name), std::move(*v));
    } else {
      // Not an error yet: the reason is kept and shown only if the XTIME fallback fails as well.
      unavailable.push_back(std::string(name) + " unavailable (" + v.error().message() + ")");
    }
  }
  auto parsed = parse_matching_wrf_reference_attributes(attributes);
  // Conflicting start dates end the import here; XTIME is not used to decide between them.
  if (!parsed) return std::unexpected(p + " has " + parsed.error());
  // One valid attribute is enough, even if the other is absent or does not parse.
  if (parsed->reference) return SourceTimeAxis{std::move(*records), parsed->reference};

  std::vector<std::string> diagnostics = std::move(unavailable);
  for (auto& d : parsed->diagnostics) diagnostics.push_back(std::move(d));

  // Starts out as an error, so an absent variable, a failed read and a rejected series all reach
  // the same message below.
  std::expected<std::int64_t, std::string> origin = std::unexpected(std::string("XTIME is unavailable"));
  if (morvent::has_var(file, "XTIME")) {
    auto values = morvent::read_var(file, "XTIME", 0);
    if (!values) {
      origin = std::unexpected("reading XTIME failed (" + values.error().message() + ")");
    } else {
      origin = wrf_reference_from_xtime(*records, *values);
    }
  }
  if (!origin) {
    std::string joined;
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
      if (i > 0) joined += "; ";
      joined += diagnostics[i];
    }
    if (joined.empty()) joined = "no parseable START_DATE or SIMULATION_START_DATE attribute";
    // Names both causes, the attribute problems and the XTIME failure, because either source alone
    // would have been enough.
    return std::unexpected(p + " has no sound WRF run origin: " + joined +
                           "; XTIME fallback failed: " + origin.error());
  }
  return SourceTimeAxis{std::move(*records), *origin};
}

}  // namespace sk_reruraro
