// Decoding selected GRIB2 messages against the mapping's declared grid.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <cstring>
#include <numeric>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "packel/unpack.hpp"
#include "mapped_engine/grib/grib.hpp"
#include "mapped_engine/common/kernels.hpp"
#include "mapped_engine/common/orderings.hpp"
#include "mapped_engine/common/pool.hpp"

namespace mapped_engine {

namespace {

// One mutex for the whole process, built on first use, which the language makes thread-safe.
// decode_grib2_field takes it around unpacking for data representation 40, because pool workers
// may reach that step at the same time.
std::mutex& jpeg2000_unpack_lock() {
  static std::mutex lock;
  return lock;
}

// High nibble first, two digits and no prefix, so 0x40 becomes "40"; callers put the "0x" in front
// themselves.
std::string hex2(std::uint8_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string{kHex[v >> 4], kHex[v & 15]};
}

std::string field_in(std::uint64_t k, std::string_view label) {
  return "GRIB2 field " + std::to_string(k) + " in " + std::string(label);
}

}  // namespace

// Returns the field with latitudes running south to north and longitudes sorted within [-180,
// 180), moving the values to match. The caller must have checked that values holds nx * ny
// entries, since each row is cut out by offset without a further test.
Outcome<NormalizedLatLon> normalize_regular_latlon_field(const packel::Grib2Message& m, std::vector<double> values) {
  const auto& g = m.grid;
  // Masking off 0x40 leaves every other scan bit, so 0x00 and 0x40 pass while 0x80 or 0x20 is
  // refused.
  if (g.gdt != 0 || (g.scan_mode & ~0x40) != 0)
    return std::unexpected(refuse(
        RefusalClass::GridMismatch,
        "generic GRIB2 frame export requires regular latitude/longitude GDT 0 with scan mode 0x40 (rows "
        "south-to-north) or 0x00 (rows north-to-south, normalized at decode), or a mapping.grid declaration for a "
        "supported projected family; got GDT " +
            std::to_string(g.gdt) + " scan mode 0x" + hex2(g.scan_mode)));
  const std::size_t nx = g.nx, ny = g.ny;
  const bool south_to_north = g.scan_mode == 0x40;
  NormalizedLatLon out;
  out.rows.resize(ny);
  for (std::size_t j = 0; j < ny; ++j) {
    // Multiplying from the first latitude, rather than adding dy repeatedly, keeps rounding errors
    // from building up along the axis. The direction comes from the scan mode, not from the sign
    // of dy.
    const double step = static_cast<double>(j) * g.dy;
    out.rows[j] = south_to_north ? g.lat1 + step : g.lat1 - step;
  }
  std::vector<double> lons(nx);
  for (std::size_t i = 0; i < nx; ++i) {
    // Shifting by 180 before the modulo and back afterwards wraps into [-180, 180). Longitude 190
    // becomes 370, then 10, then -170, and exactly 180 becomes -180.
    const double mm = static_cast<double>(i) * g.dx + g.lon1 + 180.0;
    double r = std::fmod(mm, 360.0);
    // fmod keeps the sign of its dividend, so longitudes below -180 need this step: -190 gives
    // -10, then 350, then 170.
    if (r < 0) r += 360.0;
    lons[i] = r - 180.0;
  }
  std::vector<std::size_t> order(nx);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts positions instead of longitudes, so one permutation can serve the columns and every row.
  // Stored longitudes 0, 90, 180, 270 wrap to 0, 90, -180, -90 and give the order 2, 3, 0, 1.
  // Stability keeps equal longitudes in stored order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_float_less(lons[a], lons[b]); });
  out.columns = values_at_positions(lons, order);
  out.values.resize(values.size());
  for (std::size_t r = 0; r < ny; ++r) {
    // For north-to-south data the first output row reads the last stored row; with ny = 3, output
    // rows 0, 1, 2 read stored rows 2, 1, 0.
    const std::size_t src_row = south_to_north ? r : ny - 1 - r;
    const auto row = values_at_positions(std::span(values).subspan(src_row * nx, nx), order);
    std::copy(row.begin(), row.end(), out.values.begin() + static_cast<std::ptrdiff_t>(r * nx));
  }
  // The latitudes were filled in stored order, so they are flipped here to agree with the rows
  // copied above. Dropping either flip would attach values to the wrong latitudes.
  if (!south_to_north) std::reverse(out.rows.begin(), out.rows.end());
  return out;
}

// Compares the message's grid with the mapping's Lambert parameters, collecting all parameter
// differences so that one refusal lists them together. It dereferences grid.lambert untested, so
// the caller must know that it is set.
Outcome<void> check_lambert_declaration(const packel::Grib2Message& m, std::uint64_t index, const MappingGrid& grid,
                                        std::string_view label) {
  const LambertParameters& d = *grid.lambert;
  const auto& g = m.grid;
  std::vector<std::string> mismatches;
  const std::pair<const char*, std::pair<double, double>> doubles[] = {
      {"lat1", {d.lat1, g.lat1}}, {"lon1", {d.lon1, g.lon1}},       {"dx_m", {d.dx_m, g.dx}},
      {"dy_m", {d.dy_m, g.dy}},   {"latin1", {d.latin1, g.latin1}}, {"latin2", {d.latin2, g.latin2}},
      {"lov", {d.lov, g.lov}},
  };
  for (const auto& [key, pair] : doubles) {
    // The tolerance is absolute and the same for angles and lengths: 38.5 against 38.5000005
    // passes, 38.5 against 38.50001 is reported.
    if (std::fabs(pair.first - pair.second) > 1e-6)
      mismatches.push_back(std::string(key) + ": declared " + grib_double_text(pair.first) + ", observed " +
                           grib_double_text(pair.second));
  }
  const std::pair<const char*, std::pair<std::int64_t, std::int64_t>> integers[] = {
      {"nx", {d.nx, g.nx}}, {"ny", {d.ny, g.ny}}, {"shape_of_earth", {d.shape_of_earth, g.shape_of_earth}}};
  for (const auto& [key, pair] : integers) {
    if (pair.first != pair.second)
      mismatches.push_back(std::string(key) + ": declared " + std::to_string(pair.first) + ", observed " +
                           std::to_string(pair.second));
  }
  if (!mismatches.empty()) {
    // Each text starts with its key, so sorting fixes the message order whatever the order of the
    // tables above.
    std::sort(mismatches.begin(), mismatches.end());
    std::string joined;
    for (const auto& t : mismatches) joined += (joined.empty() ? "" : "; ") + t;
    return std::unexpected(
        refuse(RefusalClass::GridMismatch,
               field_in(index, label) + " is not on the declared lambert_conformal grid; " + joined));
  }
  // Wind basis is checked after the geometry, so a message that fails both is refused for its
  // geometry. Any wind_basis text other than the one compared below counts as earth-relative.
  const bool grid_relative = (g.resolution_flags & 0x08) != 0;
  const bool wants_grid_relative = grid.wind_basis == "grid_relative_with_rotation";
  if (grid_relative != wants_grid_relative)
    return std::unexpected(refuse(RefusalClass::GridMismatch,
                                  field_in(index, label) + " declares " + (grid_relative ? "grid" : "earth") +
                                      "-relative vector components (resolution_flags bit 0x08) while the mapping "
                                      "declares wind_basis='" +
                                      grid.wind_basis + "'"));
  return {};
}

Outcome<DecodedField> decode_grib2_field(std::span<const packel::Grib2Message> messages, std::string_view label,
                                         const MappingGrid& grid, std::uint64_t k) {
  if (k >= messages.size())
    return std::unexpected(refuse(RefusalClass::DecodeFailed,
                                  "GRIB2 object " + std::string(label) + " has no field " + std::to_string(k)));
  const packel::Grib2Message& m = messages[k];
  // Declared outside the branches, with an empty vector as placeholder, so that the result
  // outlives the lock's scope.
  packel::Result<std::vector<double>> unpacked = std::vector<double>{};
  if (m.data_representation.drt == 40) {
    // The guard ends with this branch, so the slow codec is serialized while the checks and axis
    // work below still run in parallel.
    std::lock_guard guard(jpeg2000_unpack_lock());
    unpacked = packel::unpack_grib2_values(m);
  } else {
    unpacked = packel::unpack_grib2_values(m);
  }
  if (!unpacked)
    return std::unexpected(
        refuse(RefusalClass::DecodeFailed, field_in(k, label) + " failed to decode: " + unpacked.error().message()));
  std::vector<double> values = std::move(*unpacked);
  // Widening the first factor makes the multiplication run in 64 bits instead of wrapping at 32.
  const std::uint64_t expected = std::uint64_t{m.grid.nx} * m.grid.ny;
  if (values.size() != expected)
    return std::unexpected(refuse(RefusalClass::DecodeFailed, "GRIB2 field " + std::to_string(k) + " decoded count " +
                                                                  std::to_string(values.size()) +
                                                                  " differs from grid " + std::to_string(m.grid.nx) +
                                                                  "x" + std::to_string(m.grid.ny)));
  DecodedField f;
  // Both conditions are needed before grid.lambert may be dereferenced. Anything else takes the
  // regular path, which refuses grid templates other than 0.
  if (grid.family == kLambertConformal && grid.lambert) {
    if (m.grid.gdt != 30 || m.grid.scan_mode != 0x40)
      return std::unexpected(refuse(
          RefusalClass::GridMismatch,
          "the mapping declares a lambert_conformal source grid, which requires GRIB2 GDT 30 with scan mode 0x40; "
          "field " +
              std::to_string(k) + " in " + std::string(label) + " carries GDT " + std::to_string(m.grid.gdt) +
              " scan 0x" + hex2(m.grid.scan_mode)));
    // Must precede the axes, which are computed from the declaration and not from the message; a
    // message on another grid would otherwise receive coordinates that are not its own.
    TESSOR_TRY(check_lambert_declaration(m, k, grid, label));
    auto [rows, cols] = projected_axis_coordinates(*grid.lambert);
    f.row_coordinates = std::move(rows);
    f.column_coordinates = std::move(cols);
    f.values = std::move(values);
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto n, normalize_regular_latlon_field(m, std::move(values)));
    f.row_coordinates = std::move(n.rows);
    f.column_coordinates = std::move(n.columns);
    f.values = std::move(n.values);
  }
  // Last check for both paths that axes and values agree. An overflowing product comes back empty
  // and is refused like a wrong count.
  const auto cells = base::checked_mul<std::uint64_t>(f.row_coordinates.size(), f.column_coordinates.size());
  if (!cells || *cells != f.values.size())
    return std::unexpected(refuse(RefusalClass::DecodeFailed,
                                  field_in(k, label) + " does not fill its grid: " + std::to_string(f.values.size()) +
                                      " values for " + std::to_string(f.row_coordinates.size()) + " rows of " +
                                      std::to_string(f.column_coordinates.size()) + " columns"));
  f.reference_time = grib2_reference_instant(m.reference_time);
  TESSOR_ASSIGN_OR_RETURN(auto valid, grib_forecast_offset(f.reference_time, m.product.time_unit,
                                                           static_cast<std::int32_t>(m.product.forecast_time), 2));
  f.valid_time = valid;
  f.identity = grib2_record_identity(m, k);
  f.generating_process = GeneratingProcess{m.product.generating_process, m.product.forecast_generating_process_id};
  f.source = std::string(label);
  f.pv = m.product.coordinate_values;
  f.grid_fingerprint = grib2_grid_fingerprint(m);
  return f;
}

GribRecordIdentity identity_of_decoded_field(const DecodedField& field) { return field.identity; }

// Decodes the listed fields on the pool, all or nothing. An index listed twice is decoded twice,
// and one out of range is refused by decode_grib2_field.
Outcome<std::vector<DecodedField>> decode_grib2_messages_parallel(std::span<const packel::Grib2Message> messages,
                                                                  std::string_view label,
                                                                  std::span<const std::uint64_t> indices,
                                                                  const MappingGrid& grid) {
  std::vector<DecodedField> out;
  if (indices.empty()) return out;
  auto results = engine_pool_map<Outcome<DecodedField>>(
      indices.size(), [&](std::size_t i) { return decode_grib2_field(messages, label, grid, indices[i]); });
  out.reserve(results.size());
  for (auto& r : results) {
    // The first failure met in the result order is returned, and the fields already collected are
    // dropped.
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace mapped_engine
