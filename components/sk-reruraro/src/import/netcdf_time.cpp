// Exact time axes of files read through the NetCDF access layer: the WRF
// Times variable, CF time coordinates, reference attributes and file-name
// stamps.
#include <cmath>

#include "base/checked.hpp"
#include "base/text/debug_quote.hpp"
#include "base/text/utf8.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "shared/text_util.hpp"

namespace sk_reruraro {
namespace {

// Resolves the time axis of an open NetCDF file into records with exact UTC seconds, plus an
// optional forecast reference time. netcdf_source_times drives the work: it settles on one time
// dimension, reads the reference attributes, then asks both the WRF Times reader and the CF
// coordinate reader and compares what they deliver. The file name or the reference attribute
// supplies the time only when there is no time dimension or just a single record without a usable
// coordinate. Ambiguous or conflicting sources are refused, never guessed at. Refusals become
// time-axis errors through the helper below, while failures of the access layer can keep their own
// error kind.
std::unexpected<ImportError> refuse(std::string text) {
  return std::unexpected(ImportError::time_axis(std::move(text)));
}

using detail::ascii_lower;

std::string dims_text(const std::vector<std::size_t>& shape) {
  return detail::bracketed(std::span<const std::size_t>(shape));
}

// lower_value must already be in lower case, because only the attribute text is folded. A missing
// attribute or one that is not text counts as no match.
bool attribute_text_is(const velloq::Variable& v, std::string_view attr, std::string_view lower_value) {
  const auto* a = v.attribute(attr);
  if (a == nullptr) return false;
  const auto text = a->as_string();
  return text && ascii_lower(*text) == lower_value;
}

// One sign is enough: the name, the axis attribute or the standard name. The same test selects CF
// candidates and detects time coordinates that sit on unrecognised dimensions, so widening it
// affects both.
bool advertises_time(const velloq::Variable& v) {
  const std::string lower = ascii_lower(v.name());
  return lower == "time" || lower == "xtime" || attribute_text_is(v, "axis", "t") ||
         attribute_text_is(v, "standard_name", "time");
}

// The display text is always formatted from the seconds, so the two cannot disagree within a
// record.
SourceTimeRecord record_at(std::size_t index, std::int64_t t) {
  return SourceTimeRecord{index, t, format_valid_unix(t)};
}

}  // namespace

// Returns the seconds per unit and the origin in Unix seconds. An "hours since" text whose origin
// is midnight UTC on 2020-01-01 gives 3600 and 1577836800.
ImportResult<std::pair<double, std::int64_t>> cf_time_unit(std::string_view units) {
  const std::string lower = ascii_lower(units);
  // Folding ASCII case keeps the length, so a position found in the lower-case copy is also valid
  // in the original units text.
  const auto at = lower.find(" since ");
  if (at == std::string::npos) return refuse("CF time units " + base::debug_quote(units) + " do not contain 'since'");
  const std::string word = base::utf8::trim(std::string_view(lower).substr(0, at));
  double seconds = 0.0;
  if (word == "second" || word == "seconds" || word == "sec" || word == "secs" || word == "s") {
    seconds = 1.0;
  } else if (word == "minute" || word == "minutes" || word == "min" || word == "mins") {
    seconds = 60.0;
  } else if (word == "hour" || word == "hours" || word == "hr" || word == "hrs" || word == "h") {
    seconds = 3600.0;
  } else if (word == "day" || word == "days" || word == "d") {
    seconds = 86400.0;
  } else {
    // Months and years end up here too. Their length varies, so no single factor could turn them
    // into exact seconds.
    return refuse("unsupported CF time unit " + base::debug_quote(word) + " in " + base::debug_quote(units));
  }
  // The origin is cut from the original text, which keeps its letter case for the timestamp
  // parser. The 7 is the length of " since " with both blanks.
  const std::string origin_text = base::utf8::trim(units.substr(at + 7));
  const auto origin = parse_utc_timestamp(origin_text);
  if (!origin)
    return refuse("CF time origin " + base::debug_quote(origin_text) + " is not an unambiguous UTC timestamp");
  return std::pair{seconds, *origin};
}

// An attribute that is absent or not text is skipped, but text that does not parse is an error.
// Both attributes may be present if they name the same instant. With neither, the call succeeds
// and returns an empty optional.
ImportResult<std::optional<std::int64_t>> explicit_netcdf_reference_time(const velloq::File& file) {
  std::optional<std::int64_t> reference;
  std::string first;
  for (std::string_view name : {"START_DATE", "SIMULATION_START_DATE"}) {
    const auto attr = file.attribute(name);
    if (!attr) continue;
    const auto text = attr->as_string();
    if (!text) continue;
    const auto t = parse_utc_timestamp(*text);
    if (!t) return refuse("global attribute " + std::string(name) + " is not a valid UTC timestamp");
    if (!reference) {
      reference = *t;
      // Remembered only so that a conflict message can name both attributes.
      first = name;
    } else if (*reference != *t) {
      return refuse("conflicting forecast reference attributes " + first + "=" + format_valid_unix(*reference) +
                    " and " + std::string(name) + "=" + format_valid_unix(*t));
    }
  }
  return reference;
}

// There are three outcomes: an error, an empty optional when the file has no Times variable, and
// one record per time step. The caller depends on the difference between the first two. Shape,
// label width and total size are all checked before any text is read.
ImportResult<std::optional<std::vector<SourceTimeRecord>>> wrf_times_from_netcdf(const velloq::File& file,
                                                                                 std::string_view dimension,
                                                                                 std::uint64_t n) {
  const auto times = file.variable("Times");
  if (!times) return std::optional<std::vector<SourceTimeRecord>>{};
  const auto shape = times->shape();
  const auto& dims = times->dimensions();
  // The two rank tests come first because the later ones index into shape and dims. A zero-width
  // label is refused here as well.
  if (shape.size() != 2 || dims.size() != 2 || dims[0].name() != dimension || shape[0] != n || shape[1] == 0) {
    return refuse("Times has shape " + dims_text(shape) + "; expected [" + std::to_string(n) +
                  ", DateStrLen] on dimension " + std::string(dimension));
  }
  const std::size_t width = shape[1];
  if (width > MAX_TIME_LABEL_WIDTH) {
    return refuse("Times DateStrLen is " + std::to_string(width) + "; the supported maximum is " +
                  std::to_string(MAX_TIME_LABEL_WIDTH) + " bytes");
  }
  // The product is checked for overflow first, since a wrapped count could slip under the element
  // limit below.
  const auto elements = base::checked_mul<std::size_t>(shape[0], width);
  if (!elements) return refuse("Times element count overflowed usize");
  if (*elements > MAX_TIME_LABEL_ELEMENTS) {
    return refuse("Times contains " + std::to_string(*elements) + " character elements; the safety limit is " +
                  std::to_string(MAX_TIME_LABEL_ELEMENTS));
  }
  auto strings = file.read_strings("Times");
  if (!strings) return refuse("Times could not be read as text: " + strings.error().message());
  // The shape checked earlier describes the stored characters. This confirms that decoding them
  // produced one string per time step.
  if (strings->size() != n) {
    return refuse("Times decoded " + std::to_string(strings->size()) + " records, expected " + std::to_string(n));
  }
  std::vector<std::string> labels;
  labels.reserve(strings->size());
  // Fixed-width labels can be padded with NUL bytes. These go first, so that blanks standing in
  // front of them become trailing and the trim can remove them.
  for (auto& s : *strings) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    labels.push_back(base::utf8::trim(s));
  }
  auto records = source_records_from_labels(labels, static_cast<std::size_t>(n), "Times");
  if (!records) return std::unexpected(std::move(records.error()));
  return std::optional{std::move(*records)};
}

// An empty optional means that the dimension has no CF coordinate at all. Once a coordinate is
// found, missing units, an unsupported calendar or a value that is not a whole second is an error.
ImportResult<std::optional<std::vector<SourceTimeRecord>>> cf_time_records(const velloq::File& file,
                                                                           std::string_view dimension,
                                                                           std::uint64_t n) {
  auto variables = file.variables();
  if (!variables) return std::unexpected(ImportError::from_netcdf(std::move(variables.error())));
  // These pointers refer to elements of variables, which must stay alive and unchanged while they
  // are in use.
  std::vector<const velloq::Variable*> candidates;
  for (const auto& v : *variables) {
    if (v.dimensions().size() != 1 || v.dimensions()[0].name() != dimension) continue;
    if (v.name() == dimension || advertises_time(v)) candidates.push_back(&v);
  }
  // A NetCDF-4 coordinate variable is a dimension scale, which the access
  // layer lists as a dimension only: its values and attributes are read by
  // dataset path. A scale written for a dimension alone holds no values and
  // is no coordinate.
  std::optional<std::string> calendar_text;
  std::optional<std::string> units_text;
  std::string name;
  if (candidates.empty()) {
    if (!file.has_hdf5_values(dimension)) return std::optional<std::vector<SourceTimeRecord>>{};
    name = std::string(dimension);
    calendar_text = file.hdf5_dataset_attribute_string(dimension, "calendar");
    units_text = file.hdf5_dataset_attribute_string(dimension, "units");
  } else {
    const velloq::Variable* coord = candidates.front();
    // Among several candidates, only one named exactly like the dimension can win. On dimension
    // Time, the pair Time and XTIME resolves to Time, while XTIME beside another advertised
    // coordinate is refused as ambiguous.
    if (candidates.size() > 1) {
      std::vector<const velloq::Variable*> exact;
      for (const auto* c : candidates)
        if (c->name() == dimension) exact.push_back(c);
      if (exact.size() != 1) {
        std::vector<std::string> names;
        for (const auto* c : candidates) names.push_back(c->name());
        return refuse("ambiguous time coordinates for dimension " + std::string(dimension) + ": " +
                      detail::comma_joined(names));
      }
      coord = exact.front();
    }
    name = coord->name();
    const auto shape = coord->shape();
    if (shape.size() != 1 || shape[0] != n) {
      return refuse("time coordinate " + name + " has shape " + dims_text(shape) + ", expected [" + std::to_string(n) +
                    "]");
    }
    if (const auto* cal = coord->attribute("calendar")) calendar_text = cal->as_string();
    if (const auto* units_attr = coord->attribute("units")) units_text = units_attr->as_string();
  }
  // A missing calendar is accepted like the standard one. Calendars such as noleap are refused
  // because their day counts do not map onto UTC seconds by plain addition.
  if (calendar_text) {
    const std::string lower = ascii_lower(*calendar_text);
    if (lower != "standard" && lower != "gregorian" && lower != "proleptic_gregorian")
      return refuse("time coordinate " + name + " uses unsupported calendar " + base::debug_quote(*calendar_text));
  }
  const auto& units = units_text;
  if (!units) return refuse("time coordinate " + name + " is missing CF units");
  auto unit = cf_time_unit(*units);
  if (!unit) return std::unexpected(std::move(unit.error()));
  const auto [seconds_per_unit, origin] = *unit;
  auto data = file.read_array_f64(name);
  if (!data) return std::unexpected(ImportError::from_netcdf(std::move(data.error())));
  // For a coordinate read by dataset path this is the first check of its length. For a listed
  // variable it confirms that the decoded data matches the declared shape.
  if (data->shape().size() != 1 || data->shape()[0] != n || data->values().size() != n) {
    return refuse("time coordinate " + name + " decoded with shape " + dims_text(data->shape()) + ", expected [" +
                  std::to_string(n) + "]");
  }
  std::vector<SourceTimeRecord> out;
  out.reserve(data->values().size());
  for (std::size_t k = 0; k < data->values().size(); ++k) {
    const double v = data->values()[k];
    if (!std::isfinite(v)) return refuse("time coordinate " + name + " record " + std::to_string(k) + " is non-finite");
    // A finite value can still overflow to infinity in this product, so the offset is tested for
    // finiteness again below.
    const double offset = v * seconds_per_unit;
    const double r = std::round(offset);
    // The offset must lie within a microsecond of a whole second. In hours, 0.1 gives 360 s and
    // passes, while 0.333333 gives 1199.9988 s and is refused. The upper bound is exclusive
    // because 2^63 does not fit a signed 64-bit integer although -2^63 does, and a cast out of
    // range would be undefined.
    if (!std::isfinite(offset) || std::fabs(offset - r) > 0.000001 || r < -9223372036854775808.0 ||
        r >= 9223372036854775808.0) {
      return refuse("time coordinate " + name + " record " + std::to_string(k) +
                    " cannot be represented as exact seconds");
    }
    const auto valid = base::checked_add<std::int64_t>(origin, static_cast<std::int64_t>(r));
    if (!valid) return refuse("time coordinate " + name + " record " + std::to_string(k) + " overflows UTC seconds");
    out.push_back(record_at(k, *valid));
  }
  return std::optional{std::move(out)};
}

// The returned axis holds at least one record. Its reference time stays empty when the file
// carries no usable reference attribute.
ImportResult<SourceTimeAxis> netcdf_source_times(const velloq::File& file, const std::filesystem::path& path) {
  const std::string p = display_path(path);
  auto dims = file.dimensions();
  if (!dims) return std::unexpected(ImportError::from_netcdf(std::move(dims.error())));
  std::vector<const velloq::Dimension*> time_dims;
  for (const auto& d : *dims)
    if (is_time_dimension(d.name())) time_dims.push_back(&d);
  if (time_dims.size() > 1) {
    std::vector<std::string> names;
    for (const auto* d : time_dims) names.push_back(d->name());
    return refuse(p + " has ambiguous time dimensions: " + detail::comma_joined(names));
  }
  auto reference = explicit_netcdf_reference_time(file);
  if (!reference) return std::unexpected(std::move(reference.error()));
  // A timestamp in the file name outranks the reference attribute, which gives the start of a run
  // and not necessarily the time of this file.
  const auto stamp_or_reference = [&]() -> std::optional<std::int64_t> {
    if (auto s = timestamp_unix_from_path(path)) return s;
    return *reference;
  };

  if (time_dims.empty()) {
    auto variables = file.variables();
    if (!variables) return std::unexpected(ImportError::from_netcdf(std::move(variables.error())));
    // A one-dimensional time coordinate on an unknown dimension suggests that the file may hold
    // several times. Reading it as one snapshot would attach a single time to all of them.
    std::vector<std::string> advertised;
    for (const auto& v : *variables)
      if (v.dimensions().size() == 1 && advertises_time(v))
        advertised.push_back(v.name() + "(" + v.dimensions()[0].name() + ")");
    if (!advertised.empty()) {
      return refuse(p + " advertises time coordinate(s) " + detail::comma_joined(advertised) +
                    " on unrecognized dimension names; refusing to read the file as a single snapshot");
    }
    const auto valid = stamp_or_reference();
    if (!valid) return refuse(p + " has no time dimension and no exact WRF timestamp in its filename");
    return SourceTimeAxis{{record_at(0, *valid)}, *reference};
  }

  const std::string dim = time_dims.front()->name();
  const std::uint64_t n = time_dims.front()->len();
  // The record count is bounded on both sides before either reader runs, so they never see zero or
  // an excessive number of steps.
  if (n == 0) return refuse(p + " has an empty " + dim + " dimension");
  if (n > MAX_RUN_TIMESTEPS) {
    return refuse(p + " has " + std::to_string(n) + " time records; the per-run limit is " +
                  std::to_string(MAX_RUN_TIMESTEPS));
  }
  // Both readers run before either result is judged. An error from one is dropped if the other
  // delivers records.
  auto times = wrf_times_from_netcdf(file, dim, n);
  auto cf = cf_time_records(file, dim, n);
  const bool t_records = times && times->has_value();
  const bool c_records = cf && cf->has_value();
  std::vector<SourceTimeRecord> records;
  if (t_records && c_records) {
    const auto& a = **times;
    const auto& b = **cf;
    // Only the count and the UTC seconds are compared, so labels spelled differently for the same
    // instants still agree.
    bool same = a.size() == b.size();
    for (std::size_t i = 0; same && i < a.size(); ++i) same = a[i].valid_unix == b[i].valid_unix;
    if (!same) return refuse(p + " has conflicting WRF Times and CF time coordinates");
    records = std::move(**times);
  } else if (t_records) {
    records = std::move(**times);
  } else if (c_records) {
    records = std::move(**cf);
  } else if (!cf) {
    // Reached when neither reader delivered records. A CF error is reported ahead of a Times
    // error, and either one blocks the fallback below: a single-record file with a malformed Times
    // and no CF coordinate fails even if its name carries a timestamp.
    return std::unexpected(std::move(cf.error()));
  } else if (!times) {
    return std::unexpected(std::move(times.error()));
  } else if (n == 1) {
    // Both readers found nothing here. One stamp can date one record, but it could not tell
    // several records apart, so larger counts are refused.
    const auto valid = stamp_or_reference();
    if (!valid) return refuse(p + " has one time record but no Times/CF coordinate or exact filename timestamp");
    records.push_back(record_at(0, *valid));
  } else {
    return refuse(p + " has " + std::to_string(n) + " time records but no unambiguous Times or CF time coordinate");
  }
  return SourceTimeAxis{std::move(records), *reference};
}

}  // namespace sk_reruraro
