// Decoding GRIB1 source files into records on one checked grid.
#include "mapped_engine/grib/grib1.hpp"
#include "base/result.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/checked.hpp"
#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/common/kernels.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/common/pool.hpp"

namespace mapped_engine {

namespace {

// Every refusal built through this helper has the class DecodeFailed, including those about an
// unsupported grid.
Refusal grib1_refusal(std::string message) { return refuse(RefusalClass::DecodeFailed, std::move(message)); }

// The text needs five bytes with its terminator, as in "0x40", so the buffer cannot truncate any
// 8-bit mode.
std::string scan_mode_text(std::uint8_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", mode);
  return buf;
}

// Reads three bytes, most significant first: 00 01 2c gives 300. The caller must ensure that at +
// 2 lies inside the span.
std::uint64_t be24(std::span<const std::byte> b, std::size_t at) {
  return (std::to_integer<std::uint64_t>(b[at]) << 16) | (std::to_integer<std::uint64_t>(b[at + 1]) << 8) |
         std::to_integer<std::uint64_t>(b[at + 2]);
}

}  // namespace

// Reports the fields as stored, without padding or checks. The year is worked out as in
// grib1_reference_time, so the text shows the same year that was tested.
Refusal refuse_grib1_reference_time(const packel::Grib1Pds& pds, std::string_view context) {
  const std::int64_t year = static_cast<std::int64_t>(pds.century) * 100 + pds.year_of_century - 100;
  return grib1_refusal(std::string(context) + " carries the reference time " + std::to_string(year) + "-" +
                       std::to_string(pds.month) + "-" + std::to_string(pds.day) + " " + std::to_string(pds.hour) +
                       ":" + std::to_string(pds.minute) + ", which is not a date");
}

Refusal refuse_grib1_array_shape(std::string_view context, std::string_view reason) {
  return grib1_refusal(std::string(context) + " does not fill its grid: " + std::string(reason));
}

namespace {

// A valid civil date and time of day from the product definition section.
Outcome<base::time::Instant> grib1_reference_time(const packel::Grib1Pds& pds, std::string_view context) {
  // The century counts from 1 and its years run from 1 to 100, hence the subtraction: century 21
  // with year 24 gives 2024, and century 20 with year 100 gives 2000.
  const std::int64_t year = static_cast<std::int64_t>(pds.century) * 100 + pds.year_of_century - 100;
  // The month is tested first, and short-circuiting keeps days_in_month from being asked about a
  // month outside 1 to 12. February 29 passes in 2024 but not in 2023.
  const bool ok = pds.month >= 1 && pds.month <= 12 && pds.day >= 1 &&
                  pds.day <= base::time::days_in_month(year, pds.month) && pds.hour < 24 && pds.minute < 60;
  if (!ok) return std::unexpected(refuse_grib1_reference_time(pds, context));
  const std::int64_t days = base::time::days_from_civil(year, pds.month, pds.day);
  // Seconds are built from whole days plus the time of day; 06:30 adds 23400. The section's time
  // is used down to the minute, so the second member is zero.
  return base::time::Instant{days * 86400 + pds.hour * 3600 + pds.minute * 60, 0};
}

// Bit 0x20 means that points follow each other along a column. The decoder lays values out row by
// row, with i running fastest, so such data would be transposed. Other scan bits are let through
// here and compared later as part of the grid geometry.
Outcome<void> check_scanning(std::uint8_t mode, std::string_view context) {
  if (mode & 0x20)
    return std::unexpected(grib1_refusal("GRIB1 j-consecutive scanning is unsupported; " + std::string(context) +
                                         " carries scan mode " + scan_mode_text(mode)));
  return {};
}

}  // namespace

// Walks the file from message to message by declared length and returns how many there are.
// Messages must fill the file exactly: a gap, padding or trailing bytes are taken for the next
// message's header and refused.
Outcome<std::uint64_t> count_grib1_envelopes(std::span<const std::byte> bytes, std::string_view path) {
  const std::string p(path);
  if (bytes.empty()) return std::unexpected(grib1_refusal("GRIB1 file " + p + " is empty"));
  std::uint64_t o = 0, k = 0;
  const std::uint64_t size = bytes.size();
  while (true) {
    const std::string head = "GRIB1 file " + p + ": message " + std::to_string(k) + " at byte " + std::to_string(o);
    // Eight bytes cover the marker, the length and the edition, all read below. The offset o stays
    // below size inside the loop, so the subtraction cannot wrap.
    if (size - o < 8)
      return std::unexpected(
          grib1_refusal("truncated " + head + " has only " + std::to_string(size - o) + " of 8 indicator bytes"));
    const auto marker = bytes.subspan(o, 4);
    if (std::memcmp(marker.data(), "GRIB", 4) != 0)
      return std::unexpected(
          grib1_refusal("invalid " + head + " has marker " + repr_bytes(marker) + ", expected b'GRIB'"));
    // Tested before the length, because the three bytes read as a length below have that meaning
    // in edition 1.
    const auto edition = std::to_integer<unsigned>(bytes[o + 7]);
    if (edition != 1)
      return std::unexpected(grib1_refusal("unsupported GRIB edition " + std::to_string(edition) + " in " + p +
                                           ", message " + std::to_string(k) + " at byte " + std::to_string(o) +
                                           "; native input must be GRIB1"));
    const std::uint64_t length = be24(bytes, o + 4);
    // Twelve is the 8-byte indicator plus the 4-byte terminator. The minimum also guarantees that
    // o advances on each pass, so a zero length cannot loop forever.
    if (length < 12)
      return std::unexpected(
          grib1_refusal("invalid " + head + " declares length " + std::to_string(length) + ", minimum is 12"));
    const std::uint64_t end = o + length;
    if (end > size)
      return std::unexpected(grib1_refusal("truncated " + head + " declares end byte " + std::to_string(end) +
                                           ", file has " + std::to_string(size) + " bytes"));
    // This read is in bounds because end was already found to be at most size and at least 12 past
    // o.
    if (std::memcmp(bytes.data() + end - 4, "7777", 4) != 0)
      return std::unexpected(
          grib1_refusal("invalid " + head + " lacks the 7777 terminator at byte " + std::to_string(end - 4)));
    ++k;
    // The normal way out. With messages of 100 and 200 bytes in a 300-byte file, end is 100 and
    // then 300, and the result is 2.
    if (end == size) return k;
    o = end;
  }
}

// Returns columns, rows and scan mode, in that order. Success also proves that the message has a
// grid section holding a Grib1LatLon, which the later std::get calls rely on.
Outcome<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>> grib1_latlon_grid_shape(
    const packel::Grib1Message& message, std::string_view context) {
  if (!message.gds) return std::unexpected(grib1_refusal(std::string(context) + " has no grid description section"));
  const auto* latlon = std::get_if<packel::Grib1LatLon>(&message.gds->grid_template);
  // Both the type number and the parsed alternative must agree; get_if yields null when the
  // variant holds another template.
  if (message.gds->data_representation_type != 0 || !latlon)
    return std::unexpected(grib1_refusal(std::string(context) +
                                         " is not on a regular latitude/longitude GRIB1 grid; the mapped GRIB1 path "
                                         "decodes grid definition type 0 only"));
  return std::tuple{std::uint64_t{latlon->Ni}, std::uint64_t{latlon->Nj}, latlon->scan_mode};
}

// Prints each value with 15 decimals and parses it back, removing noise beyond that place:
// 0.30000000000000004 becomes 0.3.
void round_axis_values(std::vector<double>& values) {
  for (double& x : values) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%.15f", x);
    // Text that failed to format or did not fit is not parsed, and the value stays as it was.
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) continue;
    char* end = nullptr;
    const double back = std::strtod(buf, &end);
    if (end && *end == '\0') x = back;
  }
}

std::string grib1_grid_fingerprint(std::span<const double> latitudes, std::span<const double> longitudes) {
  const std::vector<std::vector<double>> arrays = {{latitudes.begin(), latitudes.end()},
                                                   {longitudes.begin(), longitudes.end()}};
  return coordinate_arrays_sha256(arrays);
}

namespace {

// NaN never equals itself, so without the second test two grids that both lack an increment would
// count as different.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Two regular latitude/longitude descriptions of one grid: equal sizes,
// first and last points, increments (both missing counts as equal) and
// scanning mode.
bool same_latlon_grid(const packel::Grib1LatLon& a, const packel::Grib1LatLon& b) {
  return a.Ni == b.Ni && a.Nj == b.Nj && a.scan_mode == b.scan_mode && same_value(a.La1, b.La1) &&
         same_value(a.Lo1, b.Lo1) && same_value(a.La2, b.La2) && same_value(a.Lo2, b.Lo2) && same_value(a.Di, b.Di) &&
         same_value(a.Dj, b.Dj);
}

}  // namespace

// Has three outcomes: a refusal for a message that cannot be decoded, an empty optional for a
// sound message on another grid, and otherwise the field. Keep the last two apart from the first,
// since a refusal makes decode_grib1_source fail as a whole.
Outcome<std::optional<DecodedField>> decode_grib1_message(std::uint64_t index, const packel::Grib1Message& message,
                                                          std::string_view path, const Grib1Grid& grid) {
  const std::string context = "GRIB1 message " + std::to_string(index) + " in " + std::string(path);
  if (message.edition != 1)
    return std::unexpected(
        grib1_refusal(context + " is GRIB edition " + std::to_string(message.edition) + ", expected 1"));
  TESSOR_ASSIGN_OR_RETURN(auto shape, grib1_latlon_grid_shape(message, context));
  const auto [ni, nj, mode] = shape;
  TESSOR_TRY(check_scanning(mode, context));
  auto values = packel::unpack_grib1_values(message);
  if (!values) return std::unexpected(grib1_refusal(context + " failed to decode: " + values.error().message()));
  // Measured against the message's own size, before the comparison with the shared grid, so a
  // damaged message is refused even if its grid would have been skipped.
  if (values->size() != ni * nj)
    return std::unexpected(grib1_refusal(context + " decoded " + std::to_string(values->size()) +
                                         " values, which does not fill its " + std::to_string(nj) + "x" +
                                         std::to_string(ni) + " grid"));
  // Skipping happens before the times are read, so an invalid date in a message on another grid
  // does not cause a refusal.
  if (nj != grid.ny || ni != grid.nx) return std::optional<DecodedField>{};
  // The axes come from the grid-defining message; a message of the same
  // size laid out otherwise would take coordinates that are not its own.
  if (!same_latlon_grid(std::get<packel::Grib1LatLon>(message.gds->grid_template), grid.geometry))
    return std::optional<DecodedField>{};
  const auto& pds = message.pds;
  TESSOR_ASSIGN_OR_RETURN(auto reference, grib1_reference_time(pds, context));
  TESSOR_ASSIGN_OR_RETURN(auto valid, grib_forecast_offset(reference, pds.time_unit, pds.p1, 1));
  // The values form the (Nj, Ni) array row by row, in stored order.
  const auto cells = base::checked_mul<std::uint64_t>(nj, ni);
  if (!cells || *cells != values->size())
    return std::unexpected(refuse_grib1_array_shape(context, std::to_string(values->size()) +
                                                                 " values cannot take the shape (" +
                                                                 std::to_string(nj) + ", " + std::to_string(ni) + ")"));
  DecodedField f;
  f.identity.table_version = pds.table_version;
  f.identity.center = pds.centre;
  f.identity.parameter = pds.parameter;
  f.identity.level_type = pds.level_type;
  f.identity.level_value = static_cast<double>(pds.level_value);
  // The raw time range and both period octets stay in the identity, so records that differ in them
  // remain distinguishable.
  f.identity.product_templates = {pds.time_range, pds.p1, pds.p2};
  f.identity.index = index;
  f.source = std::string(path);
  f.row_coordinates = grid.latitudes;
  f.column_coordinates = grid.longitudes;
  f.grid_fingerprint = grid.fingerprint;
  f.values = std::move(*values);
  f.reference_time = reference;
  f.valid_time = valid;
  return std::optional<DecodedField>{std::move(f)};
}

// Position i becomes the record's index. Workers share the grid by reference and read it without a
// lock, so it must be finished before this call and left unchanged during it.
std::vector<Outcome<std::optional<DecodedField>>> decode_grib1_messages_parallel(
    std::span<const packel::Grib1Message> messages, std::string_view path, const Grib1Grid& grid) {
  return engine_pool_map<Outcome<std::optional<DecodedField>>>(
      messages.size(), [&](std::size_t i) { return decode_grib1_message(i, messages[i], path, grid); });
}

// Returns the number of messages in the file along with the records on the chosen grid. The count
// can exceed the number of records, because messages on other grids are dropped without an error.
Outcome<std::pair<std::uint64_t, std::vector<DecodedField>>> decode_grib1_source(std::span<const std::byte> bytes,
                                                                                 const std::string& path) {
  // Runs before the parser, so broken framing is reported with its message number and byte offset.
  TESSOR_ASSIGN_OR_RETURN(auto envelopes, count_grib1_envelopes(bytes, path));
  auto messages = packel::parse_grib1_message(
      packel::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), bytes.size());
  if (!messages)
    return std::unexpected(grib1_refusal("GRIB1 parse failed for " + path + ": " + messages.error().message()));
  if (messages->empty()) return std::unexpected(grib1_refusal("GRIB1 input " + path + " contains no parsed fields"));
  std::size_t defining = 0;
  // The message with the most points defines the grid, and >= lets the last one win a tie: counts
  // of 100, 400 and 400 select index 2.
  for (std::size_t i = 0; i < messages->size(); ++i)
    if (packel::grib1_point_count((*messages)[i]) >= packel::grib1_point_count((*messages)[defining])) defining = i;
  const auto& m = (*messages)[defining];
  const std::string context = "the grid-defining GRIB1 message in " + path;
  if (m.edition != 1)
    return std::unexpected(grib1_refusal(context + " is GRIB edition " + std::to_string(m.edition) + ", expected 1"));
  TESSOR_ASSIGN_OR_RETURN(auto shape, grib1_latlon_grid_shape(m, context));
  const auto [nx, ny, mode] = shape;
  TESSOR_TRY(check_scanning(mode, context));
  Grib1Grid grid;
  grid.nx = nx;
  grid.ny = ny;
  grid.geometry = std::get<packel::Grib1LatLon>(m.gds->grid_template);
  {
    // The points' pairs live only while the axes are taken from them.
    auto points = packel::grib1_grid_coordinates(m);
    if (!points)
      return std::unexpected(
          grib1_refusal("GRIB1 grid coordinates for " + path + " could not be generated: " + points.error().message()));
    // Testing nx first avoids a modulo by zero, and dividing the count avoids a product that could
    // overflow.
    if (nx == 0 || points->size() % nx != 0 || points->size() / nx != ny)
      return std::unexpected(grib1_refusal("GRIB1 coordinate count " + std::to_string(points->size()) + " in " + path +
                                           " does not match its " + std::to_string(ny) + "x" + std::to_string(nx) +
                                           " grid"));
    // Points are stored row by row as latitude and longitude pairs. With nx = 4 and ny = 3,
    // latitudes come from points 0, 4 and 8, and longitudes from points 0 to 3.
    grid.latitudes = first_coordinates_at_stride(*points, nx, 0, ny);
    grid.longitudes = second_coordinates_in_range(*points, 0, nx);
    // Every point must lie on its row's latitude and its column's longitude;
    // a difference that is not a number passes.
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t i = 0; i < nx; ++i) {
        const auto& [lat, lon] = (*points)[j * nx + i];
        if (std::fabs(lat - grid.latitudes[j]) > 1e-10 || std::fabs(lon - grid.longitudes[i]) > 1e-10)
          return std::unexpected(
              grib1_refusal("the GRIB1 grid in " + path + " is not separable into latitude and longitude axes"));
      }
  }
  // Rounding follows the separability check, which needs the unrounded axes, and precedes the
  // fingerprint, so the digest covers the very coordinates that the records carry.
  round_axis_values(grid.latitudes);
  round_axis_values(grid.longitudes);
  grid.fingerprint = grib1_grid_fingerprint(grid.latitudes, grid.longitudes);
  auto outcomes = decode_grib1_messages_parallel(*messages, path, grid);
  std::vector<DecodedField> records;
  for (auto& o : outcomes) {
    if (!o) return std::unexpected(std::move(o.error()));
    // The inner optional is empty for a message on another grid, which is left out here; the
    // double dereference unwraps the outcome and then the optional.
    if (*o) records.push_back(std::move(**o));
  }
  return std::pair{envelopes, std::move(records)};
}

}  // namespace mapped_engine
