// GRIB2 field extraction: the best message of every selector, its grid
// placed once per distinct grid definition, coordinates and values brought
// into one order together.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "base/memory/huge_pages.hpp"
#include "packel/unpack.hpp"
#include "skarvel/grib2_extract.hpp"

namespace skarvel {
namespace {

// How the message stores its points relative to the output order: the
// output runs rows from the first row along -j, each row along +i.
struct ScanOrder {
  std::size_t ni = 0, nj = 0;
  bool neg_i = false;       // 0x80: rows run -i
  bool pos_j = false;       // 0x40: rows follow each other +j
  bool by_columns = false;  // 0x20: points of a column are adjacent
  bool alternate = false;   // 0x10: every other row (column) runs the other way

  static ScanOrder of(const packel::Grib2Grid& g) {
    return {g.nx,
            g.ny,
            (g.scan_mode & 0x80) != 0,
            (g.scan_mode & 0x40) != 0,
            (g.scan_mode & 0x20) != 0,
            (g.scan_mode & 0x10) != 0};
  }
  // A grid stored row by row whose rows follow each other +j has its rows
  // turned over with flip_rows (coordinates and values alike) before they
  // are read, so that the last stored row comes first.
  [[nodiscard]] bool flips_rows() const { return pos_j && !by_columns; }
  // The placement's coordinates (which keep every row starting at the first
  // column) run in the output order once their rows are turned over.
  [[nodiscard]] bool coordinates_in_order() const { return !neg_i && !by_columns; }

  // The grid position (counted from the first point along the scanning
  // directions) of output column c and row r; rows turned over already
  // count from the last stored row.
  [[nodiscard]] std::size_t i_of(std::size_t c) const { return neg_i ? ni - 1 - c : c; }
  [[nodiscard]] std::size_t j_of(std::size_t r) const { return pos_j && by_columns ? nj - 1 - r : r; }

  // The index of grid position (i, j) among the values of a grid stored by
  // columns.
  [[nodiscard]] std::size_t column_value_index(std::size_t i, std::size_t j) const {
    return i * nj + (alternate && (i & 1) ? nj - 1 - j : j);
  }
  // The index of grid position (i, j) among the placed coordinates.
  [[nodiscard]] std::size_t coordinate_index(std::size_t i, std::size_t j) const {
    return by_columns ? i * nj + j : j * ni + i;
  }
};

// Grid definitions compared member by member, floating members by their bits.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_grid(const packel::Grib2Grid& a, const packel::Grib2Grid& b) {
  const double fa[] = {a.lat1,
                       a.lon1,
                       a.lat2,
                       a.lon2,
                       a.dx,
                       a.dy,
                       a.latin1,
                       a.latin2,
                       a.lov,
                       a.lad,
                       a.south_pole_lat,
                       a.south_pole_lon,
                       a.rotation_angle,
                       a.sub_satellite_lat,
                       a.sub_satellite_lon,
                       a.xp,
                       a.yp,
                       a.camera_height};
  const double fb[] = {b.lat1,
                       b.lon1,
                       b.lat2,
                       b.lon2,
                       b.dx,
                       b.dy,
                       b.latin1,
                       b.latin2,
                       b.lov,
                       b.lad,
                       b.south_pole_lat,
                       b.south_pole_lon,
                       b.rotation_angle,
                       b.sub_satellite_lat,
                       b.sub_satellite_lon,
                       b.xp,
                       b.yp,
                       b.camera_height};
  for (std::size_t k = 0; k < std::size(fa); ++k) {
    if (!same_bits(fa[k], fb[k])) return false;
  }
  return a.gdt == b.gdt && a.number_of_points == b.number_of_points && a.shape_of_earth == b.shape_of_earth &&
         a.radius_scale_factor == b.radius_scale_factor && a.radius_scaled_value == b.radius_scaled_value &&
         a.nx == b.nx && a.ny == b.ny && a.gaussian_parallels == b.gaussian_parallels && a.scan_mode == b.scan_mode &&
         a.resolution_flags == b.resolution_flags && a.projection_centre == b.projection_centre &&
         a.is_reduced == b.is_reduced && a.points_per_row == b.points_per_row && a.dx_missing == b.dx_missing &&
         a.dy_missing == b.dy_missing;
}

double meridian_of(double lov) { return lov > 180 ? lov - 360 : lov; }

GridProjection projection_of(const packel::Grib2Grid& g) {
  switch (g.gdt) {
    case 0:
    case 1:
    case 40:
      return Geographic{};
    case 30:
      return LambertConformal{g.latin1, g.latin2 == 0 ? g.latin1 : g.latin2, meridian_of(g.lov)};
    case 20:
      return PolarStereographic{g.lad, meridian_of(g.lov), (g.projection_centre & 0x80) != 0};
    case 10: {
      const double lo1 = g.lon1 > 180 ? g.lon1 - 360 : g.lon1;
      double lo2 = g.lon2 > 180 ? g.lon2 - 360 : g.lon2;
      if (lo2 < lo1) lo2 += 360;
      double middle = lo1 + (lo2 - lo1) / 2;
      if (middle > 180) middle -= 360;
      return Mercator{g.lad, middle};
    }
    default:
      return OtherProjection{g.gdt};
  }
}

struct GridEntry {
  packel::Grib2Grid key;
  LatLonGrid grid;
  GridProjection projection;
  std::vector<std::size_t> shifts;  // per output row: how far the row was rotated left
  std::size_t uses = 0;             // selectors still to be assembled on this grid
};

// The index of the first point of a row whose longitude falls below the
// one before it, or 0 when the row never wraps.
std::size_t wrap_point(const double* lon, std::size_t n) {
  for (std::size_t k = 1; k < n; ++k) {
    if (lon[k] < lon[k - 1]) return k;
  }
  return 0;
}

// Grids whose rows share their longitudes and whose rows each lie on one
// latitude: one column and one row of points describe them.
bool separable(const packel::Grib2Grid& g) {
  return (g.gdt == 0 || g.gdt == 10 || g.gdt == 40) && !g.is_reduced && (g.scan_mode & 0x20) == 0;
}

// The coordinates of a grid in the message's point order: the whole grid,
// or for a separable grid the latitudes of its first column and the
// longitudes of its first row.
struct Placed {
  std::vector<double> lat, lon;
  bool by_parts = false;
};

std::expected<Placed, SkarvelIoError> place(const packel::Grib2Grid& g) {
  const auto fail = [](const packel::GribError& e) {
    return std::unexpected(SkarvelIoError::with_text(SkarvelIoErrorKind::Grib, e.message()));
  };
  Placed p;
  if (separable(g) && g.nx != 0 && g.ny != 0) {
    packel::Grib2Grid column = g, row = g;
    column.nx = 1;
    row.ny = 1;
    auto c = packel::grib2_grid_coordinates(column);
    if (!c) return fail(c.error());
    auto r = packel::grib2_grid_coordinates(row);
    if (!r) return fail(r.error());
    p.lat = std::move(c->latitudes);
    p.lon = std::move(r->longitudes);
    p.by_parts = true;
    return p;
  }
  auto all = packel::grib2_grid_coordinates(g);
  if (!all) return fail(all.error());
  p.lat = std::move(all->latitudes);
  p.lon = std::move(all->longitudes);
  return p;
}

std::expected<GridEntry, SkarvelIoError> build_entry(const packel::Grib2Grid& g, const FieldSelector& selector) {
  auto placed = place(g);
  if (!placed) return std::unexpected(std::move(placed.error()));
  if (placed->lat.empty() || placed->lon.empty())
    return std::unexpected(SkarvelIoError::about(SkarvelIoErrorKind::GridCoordinates, selector));
  const ScanOrder order = ScanOrder::of(g);
  const std::size_t ni = order.ni, nj = order.nj;
  if (order.flips_rows()) {
    // A separable grid keeps one latitude per row and one row of longitudes.
    packel::flip_rows(placed->lat, placed->by_parts ? 1 : ni, nj);
    if (!placed->by_parts) packel::flip_rows(placed->lon, ni, nj);
  }
  GridEntry entry{g, {}, projection_of(g), std::vector<std::size_t>(nj, 0), 0};
  std::vector<float> lat_out, lon_out;
  const std::size_t count = placed->by_parts ? ni * nj : placed->lat.size();
  if (count == ni * nj && (placed->by_parts || placed->lon.size() == count)) {
    lat_out = base::large_vector<float>(count);
    lon_out = base::large_vector<float>(count);
    std::vector<double> lat_row(ni), lon_row(ni);
    for (std::size_t r = 0; r < nj; ++r) {
      const std::size_t j = order.j_of(r);
      if (placed->by_parts) {
        std::fill(lat_row.begin(), lat_row.end(), placed->lat[j]);
        for (std::size_t c = 0; c < ni; ++c) lon_row[c] = placed->lon[order.i_of(c)];
      } else if (order.coordinates_in_order()) {
        std::copy_n(placed->lat.data() + r * ni, ni, lat_row.data());
        std::copy_n(placed->lon.data() + r * ni, ni, lon_row.data());
      } else {
        for (std::size_t c = 0; c < ni; ++c) {
          const std::size_t k = order.coordinate_index(order.i_of(c), j);
          lat_row[c] = placed->lat[k];
          lon_row[c] = placed->lon[k];
        }
      }
      for (double& lon : lon_row) {
        if (lon > 180) lon -= 360;
      }
      const std::size_t shift = ni >= 2 ? wrap_point(lon_row.data(), ni) : 0;
      entry.shifts[r] = shift;
      float* lat_dst = lat_out.data() + r * ni;
      float* lon_dst = lon_out.data() + r * ni;
      for (std::size_t c = 0; c < ni; ++c) {
        const std::size_t from = shift == 0 ? c : (c + shift) % ni;
        lat_dst[c] = static_cast<float>(lat_row[from]);
        lon_dst[c] = static_cast<float>(lon_row[from]);
      }
    }
  } else {
    // A point count other than the grid's: the grid constructor refuses it.
    lat_out.assign(placed->lat.begin(), placed->lat.end());
    lon_out.assign(placed->lon.begin(), placed->lon.end());
  }
  *placed = Placed{};
  auto grid = LatLonGrid::create(GridShape{ni, nj}, std::move(lat_out), std::move(lon_out));
  if (!grid) return std::unexpected(SkarvelIoError::of_core(grid.error()));
  entry.grid = std::move(*grid);
  return entry;
}

// The values of a message in the entry's order, as f32.
// The message's values, refused unless they fill its grid: checked before
// the grid's coordinates are built, so that a message declaring a large grid
// over a few values never has them allocated.
std::expected<std::vector<double>, SkarvelIoError> grid_values(const packel::Grib2Message& message) {
  auto values = packel::unpack_grib2_values(message);
  if (!values) return std::unexpected(SkarvelIoError::with_text(SkarvelIoErrorKind::Grib, values.error().message()));
  const ScanOrder order = ScanOrder::of(message.grid);
  const std::size_t ni = order.ni, nj = order.nj;
  if (values->size() != ni * nj) {
    return std::unexpected(SkarvelIoError::of_core(SkarvelError::invalid_field_data_length(ni * nj, values->size())));
  }
  return std::move(*values);
}

// A grid stored row by row is brought into the output order in place: every
// row into +i (a row is reversed when the -i bit differs from "alternate
// rows, and an odd row"), then its rows turned over when they follow each
// other +j. A grid stored by columns is read point by point.
std::vector<float> ordered_values(const packel::Grib2Message& message, std::vector<double>& values,
                                  const GridEntry& entry) {
  const ScanOrder order = ScanOrder::of(message.grid);
  const std::size_t ni = order.ni, nj = order.nj;
  if (!order.by_columns) {
    if (ni >= 2 && (order.neg_i || order.alternate)) {
      for (std::size_t r = 0; r < nj; ++r) {
        if (order.neg_i != (order.alternate && (r & 1) != 0)) {
          const auto row = values.begin() + static_cast<std::ptrdiff_t>(r * ni);
          std::reverse(row, row + static_cast<std::ptrdiff_t>(ni));
        }
      }
    }
    if (order.flips_rows()) packel::flip_rows(values, ni, nj);
  }
  auto out = base::large_vector<float>(values.size());
  const double* src = values.data();
  for (std::size_t r = 0; r < nj; ++r) {
    const std::size_t shift = entry.shifts[r];
    float* dst = out.data() + r * ni;
    if (!order.by_columns) {
      const double* row = src + r * ni;
      if (shift == 0) {
        for (std::size_t c = 0; c < ni; ++c) dst[c] = static_cast<float>(row[c]);
      } else {
        for (std::size_t c = 0; c < ni; ++c) dst[c] = static_cast<float>(row[(c + shift) % ni]);
      }
      continue;
    }
    const std::size_t j = order.j_of(r);
    for (std::size_t c = 0; c < ni; ++c) {
      const std::size_t from = shift == 0 ? c : (c + shift) % ni;
      dst[c] = static_cast<float>(src[order.column_value_index(order.i_of(from), j)]);
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<SelectedField2D>, SkarvelIoError> extract_fields_from_messages(
    std::span<const packel::Grib2Message> messages, std::span<const FieldSelector> selectors) {
  std::vector<SelectedField2D> fields;
  if (selectors.empty()) return fields;
  std::vector<GribFieldMatch> matches;
  matches.reserve(selectors.size());
  for (const auto& s : selectors) {
    auto m = grib_match_for_selector(s);
    if (!m) return std::unexpected(std::move(m.error()));
    matches.push_back(std::move(*m));
  }
  // The best message of every match; equal scores keep the earlier message.
  struct Best {
    std::optional<std::size_t> message;
    int score = 0;
  };
  std::vector<Best> best(matches.size());
  for (std::size_t mi = 0; mi < messages.size(); ++mi) {
    for (std::size_t s = 0; s < matches.size(); ++s) {
      const int score = grib_match_score(matches[s], messages[mi]);
      if (score < 0) continue;
      if (!best[s].message || score < best[s].score) best[s] = {mi, score};
    }
  }
  // The grids the chosen messages share are counted first, so that the last
  // field on a grid can take its arrays; nothing is refused or built here.
  std::vector<GridEntry> cache;
  std::vector<std::size_t> entry_of(selectors.size());
  std::vector<bool> built;
  for (std::size_t s = 0; s < selectors.size(); ++s) {
    if (!best[s].message) continue;
    const packel::Grib2Grid& g = messages[*best[s].message].grid;
    std::size_t e = 0;
    while (e < cache.size() && !same_grid(cache[e].key, g)) ++e;
    if (e == cache.size()) {
      cache.push_back(GridEntry{g, {}, Geographic{}, {}, 0});
      built.push_back(false);
    }
    ++cache[e].uses;
    entry_of[s] = e;
  }
  // Selector by selector: the message, the grid's size, then the values
  // (checked against the grid before its coordinates are built, so a message
  // declaring a large grid over a few values never has them allocated), the
  // grid and the field.
  for (std::size_t s = 0; s < selectors.size(); ++s) {
    if (!best[s].message)
      return std::unexpected(SkarvelIoError::about(SkarvelIoErrorKind::FieldNotFound, selectors[s]));
    const packel::Grib2Message& message = messages[*best[s].message];
    if (auto shape = check_grid_shape(message.grid.nx, message.grid.ny); !shape)
      return std::unexpected(SkarvelIoError::of_core(shape.error()));
    GridEntry& entry = cache[entry_of[s]];
    auto values = grid_values(message);
    if (!values) return std::unexpected(std::move(values.error()));
    if (!built[entry_of[s]]) {
      auto made = build_entry(message.grid, selectors[s]);
      if (!made) return std::unexpected(std::move(made.error()));
      made->uses = entry.uses;
      entry = std::move(*made);
      built[entry_of[s]] = true;
    }
    auto ordered = ordered_values(message, *values, entry);
    values->clear();
    values->shrink_to_fit();
    // The last field on a grid takes the cached arrays; the others copy them.
    LatLonGrid grid = --entry.uses == 0 ? std::move(entry.grid) : entry.grid;
    auto field =
        SelectedField2D::create(selectors[s], selectors[s].native_units(), std::move(grid), std::move(ordered));
    if (!field) return std::unexpected(SkarvelIoError::of_core(field.error()));
    fields.push_back(std::move(*field).with_projection(entry.projection));
  }
  return fields;
}

std::expected<std::vector<SelectedField2D>, SkarvelIoError> extract_grib2_fields(
    std::span<const std::uint8_t> bytes, std::span<const FieldSelector> selectors) {
  auto messages = packel::parse_grib2_messages(bytes);
  if (!messages)
    return std::unexpected(SkarvelIoError::with_text(SkarvelIoErrorKind::Grib, messages.error().message()));
  return extract_fields_from_messages(*messages, selectors);
}

std::expected<SelectedField2D, SkarvelIoError> extract_grib2_field(std::span<const std::uint8_t> bytes,
                                                                   const FieldSelector& selector) {
  auto fields = extract_grib2_fields(bytes, std::span<const FieldSelector>(&selector, 1));
  if (!fields) return std::unexpected(std::move(fields.error()));
  return std::move(fields->front());
}

}  // namespace skarvel
