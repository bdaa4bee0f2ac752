// Mesh source records: selectors, the single-field envelope check and the
// reading of one native source object.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "gdt101/regrid.hpp"
#include "packel/unpack.hpp"

namespace gdt101 {

// Parses field selectors and reads one native source file into a field, after matching it against
// the mesh, cycle, lead and selector asked for. Reading goes from the size bound through the
// envelope and mesh identity to the decoded metadata, and values are unpacked only once all of
// these agree. The envelope check returns views into the caller's bytes, so that buffer must
// outlive them; encode_regional_grib2 relies on the same check. Coordinate and land records that
// have been read can then be compared with each other as a set.
std::optional<std::uint64_t> parse_plain_u64(std::string_view text) { return base::num::parse_u64(text); }

// Pieces are parsed in their listed order and the first bad one is named in the error. The
// selector is filled only after all seven have parsed.
Result<RemapSelector> parse_field_selector(const std::vector<std::string_view>& pieces) {
  if (pieces.size() != 7) {
    return std::unexpected(std::string(
        "a selector is seven values: discipline, category, parameter, first level type, first level value, second "
        "level type, second level value"));
  }
  auto u8 = [](std::string_view t, const char* name) -> Result<std::uint8_t> {
    auto v = base::num::parse_u8(t);
    if (!v) return std::unexpected(fmt::format("invalid {} in remap job", name));
    return *v;
  };
  auto f64 = [](std::string_view t, const char* name) -> Result<double> {
    auto v = base::num::parse_f64(t);
    if (!v) return std::unexpected(fmt::format("invalid {} in remap job", name));
    return *v;
  };
  RemapSelector s;
  TESSOR_ASSIGN_OR_RETURN(auto d, u8(pieces[0], "discipline"));
  TESSOR_ASSIGN_OR_RETURN(auto c, u8(pieces[1], "category"));
  TESSOR_ASSIGN_OR_RETURN(auto p, u8(pieces[2], "parameter"));
  TESSOR_ASSIGN_OR_RETURN(auto t1, u8(pieces[3], "first level type"));
  TESSOR_ASSIGN_OR_RETURN(auto v1, f64(pieces[4], "first level value"));
  TESSOR_ASSIGN_OR_RETURN(auto t2, u8(pieces[5], "second level type"));
  TESSOR_ASSIGN_OR_RETURN(auto v2, f64(pieces[6], "second level value"));
  s.discipline = d;
  s.category = c;
  s.parameter = p;
  s.first_level_type = t1;
  s.first_level_value = v1;
  s.second_level_type = t2;
  s.second_level_value = v2;
  return s;
}

Result<RemapSelector> split_selector_text(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // The rest of the text is always a piece, even when empty. So "1,,2" gives three pieces and a
    // trailing comma adds an empty one, which leaves the count and number checks to refuse them.
    if (comma == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parse_field_selector(pieces);
}

namespace {

// Big-endian read of up to 8 bytes: 00 65 gives 101. It does not check the range, so callers must
// first know that at + n lies inside b.
std::uint64_t be(Bytes b, std::size_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

}  // namespace

Result<Grib2Sections> check_grib2_envelope(Bytes m) {
  const std::size_t size = m.size();
  // The size test comes first because the others read the 16-byte header and the 4-byte end
  // marker. The stored length must equal the whole buffer, so a second message or trailing bytes
  // are refused.
  if (size < 20 || std::memcmp(m.data(), "GRIB", 4) != 0 || m[7] != 2 || be(m, 8, 8) != size ||
      std::memcmp(m.data() + size - 4, "7777", 4) != 0) {
    return std::unexpected(std::string("not one complete GRIB2 envelope"));
  }
  Grib2Sections out;
  out.discipline = m[6];
  const std::size_t marker = size - 4;
  std::size_t pos = 16;
  int previous = 0;
  while (pos < marker) {
    if (marker - pos < 5) return std::unexpected(std::string("truncated section header"));
    const std::uint64_t len = be(m, pos, 4);
    const int number = m[pos + 4];
    // A length below 5 could not cover its own header, and zero would keep the loop in place.
    // Requiring rising numbers also refuses messages that repeat sections to carry several fields.
    if (len < 5 || len > marker - pos || number < 1 || number > 7 || number <= previous) {
      return std::unexpected(std::string("invalid, repeated or out-of-order GRIB2 section"));
    }
    out.section[static_cast<std::size_t>(number)] = m.subspan(pos, static_cast<std::size_t>(len));
    previous = number;
    pos += static_cast<std::size_t>(len);
  }
  // Section 2 is optional and therefore not listed. These are only lower limits:
  // read_native_source_field asks for 30 bytes of Section 3 instead of 14.
  const std::pair<int, std::size_t> required[] = {{1, 21}, {3, 14}, {4, 34}, {5, 11}, {6, 6}, {7, 5}};
  for (auto [number, min] : required) {
    const auto& s = out.section[static_cast<std::size_t>(number)];
    if (!s || s->size() < min) return std::unexpected(fmt::format("missing or short GRIB2 section {}", number));
  }
  return out;
}

// An error means the cycle text is malformed, while false means it is well formed but names
// another time. Minutes and seconds must be zero: hour 06 is compared as 21600 seconds, so a
// reference time of 06:30 does not match.
Result<bool> check_cycle_reference_time(std::uint16_t year, std::uint8_t month, std::uint8_t day,
                                        std::uint32_t seconds_of_day, std::string_view cycle) {
  bool digits = cycle.size() == 10;
  for (char c : cycle) digits = digits && c >= '0' && c <= '9';
  // Must precede num, which indexes ten characters and subtracts '0' from each without checking.
  if (!digits) return std::unexpected("cycle must be YYYYMMDDHH, not " + base::debug_quote(cycle));
  auto num = [&cycle](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(cycle[at + i] - '0');
    return v;
  };
  return year == num(0, 4) && month == num(4, 2) && day == num(6, 2) && seconds_of_day == num(8, 2) * 3600;
}

namespace {

// Lengths of the GRIB2 time unit codes, with 10, 11 and 12 standing for 3, 6 and 12 hours. Units
// without a fixed length, such as months and years, have no entry.
std::optional<std::uint64_t> seconds_per_unit(std::uint8_t unit) {
  switch (unit) {
    case 0:
      return 60;
    case 1:
      return 3600;
    case 2:
      return 86400;
    case 10:
      return 10800;
    case 11:
      return 21600;
    case 12:
      return 43200;
    case 13:
      return 1;
    default:
      return std::nullopt;
  }
}

// The tolerance is relative, with a floor for small levels: 5e-5 at 50000, but 1e-9 at 0.1. It
// absorbs rounding between the selector's number and the decoded level. A missing, non-finite
// level matches nothing.
bool level_matches(double field, double selector) {
  if (!std::isfinite(field) || !std::isfinite(selector)) return false;
  return std::fabs(field - selector) <= 1e-9 * std::max(1.0, std::fabs(selector));
}

// 256 MiB, applied to the size reported by stat and again as the limit of the read itself.
constexpr std::uint64_t kMaxSourceBytes = 268'435'456;

}  // namespace

Result<NativeSourceField> read_native_source_field(const std::string& path, std::uint64_t cells, std::uint16_t centre,
                                                   const RemapSelector& selector, std::string_view cycle,
                                                   std::uint64_t lead_seconds) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(path + ": " + base::fs::os_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSourceBytes) {
    return std::unexpected(std::string("native source object exceeds the expansion bound"));
  }
  auto bytes = base::fs::read_bounded(path, kMaxSourceBytes);
  if (!bytes) {
    // The file can grow after stat, so the read reports the same limit in the same words.
    if (bytes.error().code == EFBIG)
      return std::unexpected(std::string("native source object exceeds the expansion bound"));
    return std::unexpected(base::fs::os_error_text(bytes.error().code));
  }
  NativeSourceField f;
  f.message.resize(bytes->size());
  if (!bytes->empty()) std::memcpy(f.message.data(), bytes->data(), bytes->size());
  bytes->clear();
  // This view and the sections cut from it point into f.message, which must not be resized while
  // they are in use.
  const Bytes m(f.message);
  TESSOR_ASSIGN_OR_RETURN(auto sections, check_grib2_envelope(m));
  const Bytes s3 = *sections.section[3];
  // The length test guards the two reads after it: the template number at offset 12 and the point
  // count at offset 6.
  if (s3.size() < 30 || be(s3, 12, 2) != 101 || be(s3, 6, 4) != cells) {
    return std::unexpected(fmt::format("expected a GDT 101 unstructured mesh of {} cells", cells));
  }
  // The whole section is kept, header included, so two records share an identity only when every
  // byte agrees.
  f.grid_identity.assign(s3.begin(), s3.end());
  auto parsed = packel::parse_grib2_messages(m);
  if (!parsed) return std::unexpected(parsed.error().message());
  if (parsed->size() != 1) return std::unexpected(std::string("a source object must contain exactly one field"));
  const packel::Grib2Message& msg = parsed->front();
  // Template 0 is a product at one point in time, and processed-data types up to 2 are analyses
  // and forecasts, which leaves out ensemble members.
  if (msg.center != centre || msg.product.pdt != 0 || msg.type_of_processed_data > 2 || msg.grid.gdt != 101 ||
      msg.grid.number_of_points != be(s3, 6, 4)) {
    return std::unexpected(
        fmt::format("not a deterministic centre-{} product on the declared {}-cell mesh", centre, cells));
  }
  TESSOR_ASSIGN_OR_RETURN(
      auto when, check_cycle_reference_time(msg.reference_time.year, msg.reference_time.month, msg.reference_time.day,
                                            msg.reference_time.seconds_of_day(), cycle));
  if (!when) return std::unexpected("reference-time mismatch in " + path);
  auto unit = seconds_per_unit(msg.product.time_unit);
  if (!unit) return std::unexpected(fmt::format("unsupported forecast time unit {}", msg.product.time_unit));
  // Multiplied in 64 bits. A forecast time of 2 in unit 11 is 43200 seconds.
  if (std::uint64_t{msg.product.forecast_time} * *unit != lead_seconds) {
    return std::unexpected("forecast lead mismatch in " + path);
  }
  const auto& p = msg.product;
  bool same = msg.discipline == selector.discipline && p.parameter_category == selector.category &&
              p.parameter_number == selector.parameter && p.level_type == selector.first_level_type &&
              p.second_level_type == selector.second_level_type;
  // For the ground surface without a second level, the types alone decide, since such a message
  // may leave the level value missing and level_matches would then refuse it. Otherwise the first
  // value must match, and the second only if its type is not 255, the missing mark.
  if (same && !(selector.first_level_type == 1 && selector.second_level_type == 255)) {
    same = level_matches(p.level_value, selector.first_level_value);
    if (same && selector.second_level_type != 255)
      same = level_matches(p.second_level_value, selector.second_level_value);
  }
  if (!same) return std::unexpected("field or vertical-level metadata disagrees with the requested object: " + path);
  auto values = packel::unpack_grib2_values(msg);
  if (!values) return std::unexpected(values.error().message());
  // The later stages pair values with mesh cells by position, so the counts must be equal.
  if (values->size() != be(s3, 6, 4)) {
    return std::unexpected(std::string("unpacked native point count differs from the grid identity"));
  }
  f.values = std::move(*values);
  f.cell_count = cells;
  return f;
}

// Latitude, longitude and land values are combined cell by cell, which makes sense only on one and
// the same mesh. The land record is compared by identity alone; its values are not examined.
Result<void> check_coordinate_records(const NativeSourceField& lat, const NativeSourceField& lon,
                                      const NativeSourceField& land) {
  if (lat.grid_identity != lon.grid_identity || lat.grid_identity != land.grid_identity) {
    return std::unexpected(
        std::string("the coordinate and land-fraction records have different full GDT-101 identities/UUIDs"));
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The limits start inverted, so a record that is empty or all NaN leaves them infinite and fails
  // the finite test below.
  double lat_min = inf, lat_max = -inf, lon_min = inf, lon_max = -inf;
  for (double v : lat.values) {
    if (std::isnan(v)) continue;
    lat_min = std::min(lat_min, v);
    lat_max = std::max(lat_max, v);
  }
  for (double v : lon.values) {
    if (std::isnan(v)) continue;
    lon_min = std::min(lon_min, v);
    lon_max = std::max(lon_max, v);
  }
  // Besides the ranges, the largest absolute latitude must exceed pi/2. Latitudes in radians never
  // do, so such records are refused, while a span of -60 to 1.2 degrees passes with 60. A mesh
  // lying wholly within about 1.57 degrees of the equator is refused as well.
  const bool ok = std::isfinite(lat_min) && std::isfinite(lat_max) && std::isfinite(lon_min) &&
                  std::isfinite(lon_max) && lon_min >= -360 && lon_max <= 360 && lat_min >= -90 && lat_max <= 90 &&
                  std::max(lat_max, -lat_min) > 1.5707963267948966;
  if (!ok) {
    return std::unexpected(
        std::string("the coordinate records are not geographical degrees reaching past the radian band"));
  }
  return {};
}

}  // namespace gdt101
