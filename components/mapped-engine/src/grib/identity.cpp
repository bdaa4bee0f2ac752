// GRIB record identity, selector matching, forecast time and the grid
// fingerprint.
#include <cmath>

#include "base/num.hpp"
#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/grib/grib.hpp"

namespace mapped_engine {

// Turns parsed GRIB2 messages into plain identities and decides whether a JSON selector picks a
// given identity. Identities carry optional fields, so a selector can only match on what a record
// really holds; selector_matches_record chooses the edition rules, which read the selector through
// selector_integer and selector_number. Apart from matching, the file converts a reference date
// and a forecast step into instants and reduces the grid description to a hash of a fixed text.
// The functions keep no state between calls.
GribRecordIdentity grib2_record_identity(const packel::Grib2Message& m, std::uint64_t index) {
  GribRecordIdentity id;
  id.center = m.center;
  id.subcenter = m.subcenter;
  id.master_table_version = m.master_table_version;
  id.local_table_version = m.local_table_version;
  id.discipline = m.discipline;
  id.category = m.product.parameter_category;
  id.second_level_type = m.product.second_level_type;
  id.second_level_value = m.product.second_level_value;
  id.product_templates = {m.product.pdt};
  if (m.product.member) id.member = std::to_string(*m.product.member);
  id.index = index;
  id.parameter = m.product.parameter_number;
  id.level_type = m.product.level_type;
  id.level_value = m.product.level_value;
  return id;
}

// Each message's position in the span becomes its index, so the output is parallel to the input
// and must not be reordered before an index is used to look a message up.
std::vector<GribRecordIdentity> grib2_record_identities(std::span<const packel::Grib2Message> messages) {
  std::vector<GribRecordIdentity> out;
  out.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) out.push_back(grib2_selector_view(messages[i], i));
  return out;
}

// An absent key and a value that json_whole_number rejects both come back as nullopt. The matchers
// treat that as a failure for required keys and as no constraint for optional ones.
std::optional<std::int64_t> selector_integer(const OrderedJson& selector, std::string_view name) {
  const auto* v = json_object_get(selector, name);
  return v ? json_whole_number(*v) : std::nullopt;
}

// Collects the distinct values one identity field takes over the records. Records without the
// field add nothing, so an empty set means that no record carries it.
std::set<std::int64_t> observed_identity_values(std::span<const GribRecordIdentity> identities, std::string_view key) {
  // Pointer to member that lets one loop serve four fields. It starts at local_table_version,
  // which is therefore also what a key other than the three tested below selects.
  std::optional<std::uint64_t> GribRecordIdentity::*member = &GribRecordIdentity::local_table_version;
  if (key == "center")
    member = &GribRecordIdentity::center;
  else if (key == "subcenter")
    member = &GribRecordIdentity::subcenter;
  else if (key == "master_table_version")
    member = &GribRecordIdentity::master_table_version;
  std::set<std::int64_t> out;
  for (const auto& id : identities)
    if (const auto& v = id.*member) out.insert(static_cast<std::int64_t>(*v));
  return out;
}

namespace {

// With null_is_absent the lookup goes through json_object_get_present, otherwise a null value
// reaches json_number like any other value.
std::optional<double> selector_number(const OrderedJson& selector, std::string_view name, bool null_is_absent) {
  const auto* v = null_is_absent ? json_object_get_present(selector, name) : json_object_get(selector, name);
  return v ? json_number(*v) : std::nullopt;
}

// Level values are compared with a tolerance because they are doubles taken from different
// sources. The absolute bound serves values near zero, the relative one large values: 50000 and
// 50000.00004 differ by 4e-5, within 1e-9 * 50000 = 5e-5, so they match, while 50000.0001 does
// not.
bool close(double a, double b) {
  // NaN matches nothing, not even another NaN.
  if (std::isnan(a) || std::isnan(b)) return false;
  const double d = std::fabs(a - b);
  return d <= 1e-9 || d <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// A record without the field never equals a wanted value. The sign is tested before the cast
// because -1 would otherwise turn into 2^64 - 1 and be compared as a huge unsigned number.
bool equals(const std::optional<std::uint64_t>& record, std::int64_t wanted) {
  return record && wanted >= 0 && *record == static_cast<std::uint64_t>(wanted);
}

bool equals(std::uint64_t record, std::int64_t wanted) {
  return wanted >= 0 && record == static_cast<std::uint64_t>(wanted);
}

// Only the parameter is required; each other key narrows the match when the selector gives it as a
// usable number. The level value comes last, so its comparison can be returned directly.
bool matches_grib1(const OrderedJson& s, const GribRecordIdentity& r) {
  const auto parameter = selector_integer(s, "parameter");
  if (!parameter || !equals(r.parameter, *parameter)) return false;
  if (const auto t = selector_integer(s, "table_version"); t && !equals(r.table_version, *t)) return false;
  if (const auto c = selector_integer(s, "center"); c && !equals(r.center, *c)) return false;
  if (const auto l = selector_integer(s, "level_type"); l && !equals(r.level_type, *l)) return false;
  if (const auto v = selector_level_value(s)) return close(r.level_value, *v);
  return true;
}

// Discipline, category and parameter are required together, since a GRIB2 parameter number has
// meaning only within its discipline and category. The remaining keys narrow the match, except for
// the second level, whose absence from the selector is itself a condition.
bool matches_grib2(const OrderedJson& s, const GribRecordIdentity& r) {
  const auto discipline = selector_integer(s, "discipline");
  const auto category = selector_integer(s, "category");
  const auto parameter = selector_integer(s, "parameter");
  if (!discipline || !category || !parameter) return false;
  bool second_ok;
  // A selector that names a second level type must also give a non-null value, and the record must
  // hold both. A selector without one accepts only records with no second level, where type 255
  // counts as none. So a selector for level type 103 alone does not pick a layer bounded by two
  // surfaces of type 103.
  if (const auto t = selector_integer(s, "second_level_type")) {
    const auto v = selector_number(s, "second_level_value", true);
    second_ok = r.second_level_value && equals(r.second_level_type, *t) && v && close(*r.second_level_value, *v);
  } else {
    second_ok = !r.second_level_type || *r.second_level_type == 255;
  }
  if (!equals(r.discipline, *discipline) || !equals(r.category, *category) || !equals(r.parameter, *parameter))
    return false;
  if (const auto c = selector_integer(s, "center"); c && !equals(r.center, *c)) return false;
  if (const auto c = selector_integer(s, "subcenter"); c && !equals(r.subcenter, *c)) return false;
  if (const auto c = selector_integer(s, "master_table_version"); c && !equals(r.master_table_version, *c))
    return false;
  if (const auto c = selector_integer(s, "local_table_version"); c && !equals(r.local_table_version, *c)) return false;
  if (const auto l = selector_integer(s, "level_type"); l && !equals(r.level_type, *l)) return false;
  if (const auto v = selector_level_value(s); v && !close(r.level_value, *v)) return false;
  if (!second_ok) return false;
  // Members are compared as exact text. grib2_record_identity writes them in plain decimal, so "3"
  // matches member 3 and "03" does not.
  if (const auto* m = json_object_get_present(s, "member"); m && m->as_string()) {
    if (!r.member || *r.member != *m->as_string()) return false;
  }
  // Only the first template of the record is compared; grib2_record_identity stores exactly one.
  // The empty test has to come first because front() on an empty container is undefined.
  if (const auto pdt = selector_integer(s, "pdt")) {
    if (r.product_templates.empty() || !equals(r.product_templates.front(), *pdt)) return false;
  }
  return true;
}

}  // namespace

std::optional<double> selector_level_value(const OrderedJson& selector) {
  return selector_number(selector, "level_value", false);
}

// A selector that is empty or not an object matches nothing, so it cannot select a whole file by
// accident. Any format other than "grib1" is matched by the GRIB2 rules.
bool selector_matches_record(const OrderedJson& selector, const GribRecordIdentity& record, std::string_view format) {
  const auto* o = selector.as_object();
  if (!o || o->empty()) return false;
  return format == "grib1" ? matches_grib1(selector, record) : matches_grib2(selector, record);
}

// Whole days since the epoch times 86400 plus the seconds within the day. Two days after the epoch
// at 06:00 gives 2 * 86400 + 21600 = 194400.
base::time::Instant grib2_reference_instant(const packel::DateTime& t) {
  const std::int64_t days = base::time::days_from_civil(t.year, t.month, t.day);
  return base::time::Instant{days * 86400 + t.seconds_of_day(), 0};
}

// Maps the unit code to a fixed number of seconds and adds that many steps to the reference. Unit
// 11 with a forecast time of 3 gives 3 * 21600 = 64800 seconds. A negative forecast time moves the
// result before the reference, and the reference's nanoseconds are carried over unchanged.
Outcome<base::time::Instant> grib_forecast_offset(base::time::Instant reference, std::uint8_t unit,
                                                  std::int32_t forecast_time, std::uint8_t edition) {
  const bool grib1 = edition == 1;
  std::int64_t seconds = 0;
  switch (unit) {
    case 0:
      seconds = 60;
      break;
    case 1:
      seconds = 3600;
      break;
    case 2:
      seconds = 86400;
      break;
    case 10:
      seconds = 10800;
      break;
    case 11:
      seconds = 21600;
      break;
    case 12:
      seconds = 43200;
      break;
    // The one-second unit has a different code in each edition: 13 in GRIB2 and 254 in GRIB1. Each
    // code is refused for the other edition by leaving seconds at zero.
    case 13:
      seconds = grib1 ? 0 : 1;
      break;
    case 254:
      seconds = grib1 ? 1 : 0;
      break;
    default:
      seconds = 0;
  }
  // Zero is the marker for an unsupported unit, so no supported unit may map to it.
  if (seconds == 0)
    return std::unexpected(refuse(RefusalClass::DecodeFailed, std::string("unsupported GRIB") + (grib1 ? "1" : "2") +
                                                                  " forecast time unit " + std::to_string(unit)));
  const std::int64_t offset = seconds * forecast_time;  // at most 86400 * 2^31: no overflow
  const std::int64_t valid = reference.unix_s + offset;
  // The sum must be in range and also convert to a calendar date. The message prints the reference
  // and the offset because the sum itself may have no date to print.
  if (!base::time::is_representable(valid) || !base::time::to_civil({valid, 0}))
    return std::unexpected(refuse(RefusalClass::DecodeFailed, "valid time " + format_valid_time_text(reference) +
                                                                  " plus " + std::to_string(offset) +
                                                                  " s lies outside the supported calendar"));
  return base::time::Instant{valid, reference.nanos};
}

std::string grib_double_text(double x) { return base::num::display_float(x); }

// Builds the exact text that is hashed. Keys stand in alphabetical order, values are all strings
// and there is no white space; changing a key, the order or the number formatting changes the
// fingerprint of every grid. Keys and values are written without escaping, so a new entry must not
// contain quotes or backslashes.
std::string grib2_grid_fingerprint_text(const packel::Grib2Message& m) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Two lower-case digits are always written, so 48 becomes "0x30" and 5 becomes "0x05".
  const auto hex2 = [](std::uint8_t v) { return std::string("0x") + kHex[v >> 4] + kHex[v & 15]; };
  const auto& g = m.grid;
  const std::pair<const char*, std::string> pairs[] = {
      {"dx", grib_double_text(g.dx)},
      {"dy", grib_double_text(g.dy)},
      {"gdt", std::to_string(g.gdt)},
      {"lat1", grib_double_text(g.lat1)},
      {"latin1", grib_double_text(g.latin1)},
      {"latin2", grib_double_text(g.latin2)},
      {"lon1", grib_double_text(g.lon1)},
      {"lov", grib_double_text(g.lov)},
      {"nx", std::to_string(g.nx)},
      {"ny", std::to_string(g.ny)},
      {"resolution_flags", hex2(g.resolution_flags)},
      {"scan_mode", hex2(g.scan_mode)},
      {"shape_of_earth", std::to_string(g.shape_of_earth)},
  };
  std::string out = "{";
  for (const auto& [k, v] : pairs) {
    // A size above one means that something follows the opening brace, so a comma is due before
    // the next pair.
    if (out.size() > 1) out += ',';
    out += '"';
    out += k;
    out += "\":\"";
    out += v;
    out += '"';
  }
  out += '}';
  return out;
}

// Messages whose listed grid values print alike share a fingerprint, whatever their other fields
// hold.
std::string grib2_grid_fingerprint(const packel::Grib2Message& m) {
  return bytes_sha256_hex(grib2_grid_fingerprint_text(m));
}

}  // namespace mapped_engine
