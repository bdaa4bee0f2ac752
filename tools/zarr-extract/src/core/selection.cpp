/*
 * Turns requested times, area and levels into positions in the source arrays, then cuts records
 * with them. order_levels and select_grid_window each fill their part of one GridWindow, and
 * field_read_box and compose_field_record read it, so the window must be complete before a
 * pressure field is read. A box spans all source columns; the wrapped columns and the level order
 * are applied afterwards in memory.
 */
#include "zarr_extract/selection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/result.hpp"
#include "zarr_extract/source.hpp"

namespace zarr_extract {

// Comparing each time with the last accepted one catches both duplicates and disorder. Parsed
// values are compared, so 2024-01-01 followed by 2024-01-01T00:00:00Z is refused as a repeat. An
// empty list gives an empty result.
std::expected<std::vector<DateTime>, ToolError> read_requested_times(const std::vector<std::string>& texts) {
  std::vector<DateTime> out;
  for (const auto& t : texts) {
    auto d = parse_valid_time_text(t, false);
    if (!d) return std::unexpected(from_time(d.error()));
    if (!out.empty() && !(out.back() < *d)) {
      return std::unexpected(tool_error_from_text("requested times must be unique and increasing"));
    }
    out.push_back(*d);
  }
  return out;
}

// The whole axis is scanned for each time, even after a match, so that a coordinate stored twice
// gives two hits and is refused instead of silently taking one of them.
std::expected<std::vector<std::uint64_t>, ToolError> resolve_time_indices(const std::vector<DateTime>& times,
                                                                          const std::vector<double>& axis,
                                                                          const CfTimeUnits& units) {
  std::vector<std::uint64_t> out;
  for (const auto& t : times) {
    const double v = time_axis_value(units, t);
    std::size_t found = 0, hits = 0;
    for (std::size_t i = 0; i < axis.size(); ++i) {
      // The tolerance is absolute and in axis units: on an axis in hours, 1e-8 is 36 microseconds.
      // It absorbs rounding in the stored doubles without accepting a neighbouring step.
      if (std::fabs(axis[i] - v) < 1e-8) {
        found = i;
        ++hits;
      }
    }
    if (hits != 1) {
      return std::unexpected(
          tool_error_from_text("requested time " + display_form(t) + " does not resolve to one source coordinate"));
    }
    out.push_back(found);
  }
  return out;
}

// Returns the signed step, so a north-to-south latitude gives a negative number. Callers that need
// a distance must take its absolute value.
std::expected<double, ToolError> check_regular_coordinate(const std::vector<double>& x, const std::string& name) {
  if (x.size() < 2) return std::unexpected(tool_error_from_text(name + " needs at least two coordinates"));
  const double step = x[1] - x[0];
  auto irregular = [&] {
    return std::unexpected(tool_error_from_text(name + " is not a strictly regular coordinate"));
  };
  // A zero step needs its own test: the tolerance below would also be zero, and an axis of equal
  // values would pass it.
  if (step == 0.0) return irregular();
  for (std::size_t i = 1; i < x.size(); ++i) {
    // Each gap is compared with the first one, not with an average. For a step of 0.25 the allowed
    // difference is 2.5e-6.
    if (std::fabs(x[i] - x[i - 1] - step) > std::fabs(step) * 1e-5) return irregular();
  }
  return step;
}

// The columns must close the circle without repeating a meridian: 1440 columns of 0.25 make 360,
// but an axis holding both 0 and 360 has 1441 and is refused. The negated comparison also rejects
// a NaN step.
std::expected<void, ToolError> check_cyclic_longitude(double step, std::size_t count) {
  if (!(step > 0.0) || std::fabs(static_cast<double>(count) * step - 360.0) > 1e-4) {
    return std::unexpected(tool_error_from_text("longitude must be an increasing global cyclic axis"));
  }
  return {};
}

// Compares the levels as sets, then stores an order that runs from highest to lowest pressure.
// Source levels {500, 850, 1000} give level_order {2, 1, 0} and level_values {1000, 850, 500}. The
// window is left untouched when the inventories differ.
std::expected<void, ToolError> order_levels(const std::vector<double>& levels, const std::vector<double>& expected,
                                            GridWindow& w) {
  auto a = levels, b = expected;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  bool ok = a.size() == b.size();
  for (std::size_t i = 0; ok && i < a.size(); ++i) ok = a[i] == b[i];
  // Both sorted lists are equal by now, so looking for equal neighbours in one of them finds
  // duplicates in both.
  for (std::size_t i = 1; ok && i < a.size(); ++i) ok = a[i] != a[i - 1];
  if (!ok)
    return std::unexpected(tool_error_from_text("source pressure levels differ from the declared complete inventory"));
  w.level_order.resize(levels.size());
  std::iota(w.level_order.begin(), w.level_order.end(), std::uint64_t{0});
  std::stable_sort(w.level_order.begin(), w.level_order.end(),
                   [&](std::uint64_t x, std::uint64_t y) { return levels[x] > levels[y]; });
  w.level_values.clear();
  for (auto i : w.level_order) w.level_values.push_back(levels[i]);
  w.level_count = levels.size();
  return {};
}

namespace {

// Converting a double outside the int64 range is undefined behaviour, so such values are clamped
// first. The upper literal rounds to 2^63 as a double, one more than the largest int64, which is
// why the test is >= and not >.
std::int64_t saturate(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Column arithmetic wraps like two's complement instead of overflowing: an
// edge such as -1e300 saturates the column numbers, and the window must
// still come out of it well defined.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  // Unsigned addition wraps by definition, and the conversion back to a signed type is modular
  // since C++20.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace

// Picks the rows and columns that enclose the area with a margin on each side. It needs a
// non-empty lon and a positive lon_step, as check_regular_coordinate and check_cyclic_longitude
// establish, because it divides by the step and by the column count. Row members of w may already
// be set when a later check fails, so w is usable only after success.
std::expected<void, ToolError> select_grid_window(const std::array<double, 4>& area, const std::vector<double>& lat,
                                                  double lat_step, const std::vector<double>& lon, double lon_step,
                                                  GridWindow& w) {
  const double south = area[0], west = area[1], north = area[2], east = area[3];
  for (double v : area) {
    if (!std::isfinite(v)) return std::unexpected(tool_error_from_text("invalid requested area"));
  }
  if (!(south < north) || south < -90.0 || north > 90.0) {
    return std::unexpected(tool_error_from_text("invalid requested area"));
  }
  const double d = std::fabs(lat_step);
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < lat.size(); ++i) {
    // The band is widened by one step each way, ends included: an area from 30 to 60 with rows
    // 0.25 apart keeps 29.75 through 60.25.
    if (south - d <= lat[i] && lat[i] <= north + d) {
      if (!first) first = i;
      last = i;
    }
  }
  std::size_t marked = 0;
  for (double v : lat) marked += (south - d <= v && v <= north + d) ? 1 : 0;
  // This also covers the case of no matching row, so first and last hold values when they are
  // dereferenced below.
  if (marked < 2)
    return std::unexpected(tool_error_from_text("requested latitude window has fewer than two source rows"));
  w.row_first = *first;
  w.row_count = *last - *first + 1;
  w.latitudes.assign(lat.begin() + static_cast<std::ptrdiff_t>(*first),
                     lat.begin() + static_cast<std::ptrdiff_t>(*last + 1));
  const auto [lo, hi] = std::minmax_element(w.latitudes.begin(), w.latitudes.end());
  // Rows may run in either direction, hence the minimum and maximum instead of the first and last.
  // A row inside the margin is not enough: if the last row is 89.75, a north of 90 is refused.
  if (!(*lo <= south) || !(*hi >= north)) {
    return std::unexpected(tool_error_from_text("source latitude does not cover requested area"));
  }
  // fmod keeps the sign of its first argument, so west 340 and east 30 give -310, which becomes a
  // span of 50. West 0 and east 360 give 0 although the edges differ, and that is read as the full
  // circle. Equal edges stay at 0 and are refused.
  double r = std::fmod(east - west, 360.0);
  if (r < 0) r += 360.0;
  const double span = (west != east && r == 0.0) ? 360.0 : r;
  if (!(span > 0.0)) return std::unexpected(tool_error_from_text("requested longitude span is empty"));
  const double lambda0 = lon[0];
  const auto n = static_cast<std::int64_t>(lon.size());
  // Columns are numbered from lon[0] without wrapping, so they may be negative or exceed the axis.
  // With lon[0] = 0, a step of 0.25, west 340 and a span of 50, start is 1360 and end is 1560.
  const std::int64_t start = saturate(std::floor((west - lambda0) / lon_step));
  const std::int64_t end = saturate(std::ceil((west + span - lambda0) / lon_step));
  w.column_first = wrapping_sub(start, 1);
  // Running from start - 1 to end + 1 inclusive takes end - start + 3 columns: 1359 through 1561
  // is 203.
  const std::int64_t want = wrapping_add(wrapping_sub(end, start), 3);
  // The cap at n keeps a global request from using a column twice: on 1440 columns it would want
  // 1443. The floor of 0 handles a difference that wrapped to a negative number.
  w.column_count = static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::min(n, want)));
  w.source_column_count = lon.size();
  w.column_indices.clear();
  w.longitudes.clear();
  for (std::uint64_t j = 0; j < w.column_count; ++j) {
    const std::int64_t c = wrapping_add(w.column_first, static_cast<std::int64_t>(j));
    // The remainder takes the sign of c, so column -1 of 1440 first gives -1 and then becomes
    // index 1439.
    std::int64_t m = c % n;
    if (m < 0) m += n;
    w.column_indices.push_back(static_cast<std::uint64_t>(m));
    // The longitude comes from the unwrapped number, so the values keep rising across the seam:
    // column 1440 reads index 0 but is labelled 360 when lon[0] is 0 and the step is 0.25.
    const double offset = static_cast<double>(c) * lon_step;
    w.longitudes.push_back(lambda0 + offset);
  }
  w.cells = w.row_count * w.column_count;
  return {};
}

// Requires the exact dimension order that field_read_box assumes, then a shape equal to the
// coordinate lengths, so that indices found on the axes are valid in the array. A surface field
// with two dimensions is taken as constant in time; a pressure field must have all four.
std::expected<void, ToolError> check_field_array(const Field& field, const zarr::Array& array,
                                                 const CoordinateLengths& lengths) {
  TESSOR_ASSIGN_OR_RETURN(auto names, source_dimension_names(array));
  std::vector<std::string> want;
  if (field.pressure) {
    want = {"time", "level", "latitude", "longitude"};
  } else if (names.size() == 2) {
    want = {"latitude", "longitude"};
  } else {
    want = {"time", "latitude", "longitude"};
  }
  if (names != want) {
    std::string list = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) list += ", ";
      list += quote_text(names[i]);
    }
    list += "]";
    return std::unexpected(tool_error_from_text(field.source + " has unexpected dimension order " + list));
  }
  std::vector<std::uint64_t> shape;
  for (const auto& n : want) {
    shape.push_back(n == "time"       ? lengths.time
                    : n == "level"    ? lengths.level
                    : n == "latitude" ? lengths.latitude
                                      : lengths.longitude);
  }
  if (array.meta.shape != shape) {
    return std::unexpected(tool_error_from_text(field.source + " shape does not match its coordinate axes"));
  }
  return {};
}

// Builds half-open ranges in the array's own dimension order, leaving out time for a
// two-dimensional field. The longitude range covers the full axis because a window that crosses
// the seam is not one contiguous range.
std::vector<zarr::Range> field_read_box(std::size_t dimensions, bool pressure, std::uint64_t time_index,
                                        const GridWindow& w) {
  std::vector<zarr::Range> r;
  if (dimensions >= 3) r.push_back({time_index, time_index + 1});
  if (pressure) r.push_back({0, w.level_count});
  r.push_back({w.row_first, w.row_first + w.row_count});
  r.push_back({0, w.source_column_count});
  return r;
}

// Flattens the box to level, row, column order, with levels as in level_order and columns as in
// column_indices. The box must come from field_read_box with the same window.
std::vector<double> compose_field_record(const std::vector<double>& box, bool pressure, const GridWindow& w) {
  // A surface field is treated as one level with index 0, so both kinds share the loop.
  std::vector<std::uint64_t> levels = pressure ? w.level_order : std::vector<std::uint64_t>{0};
  std::vector<double> out;
  out.reserve(levels.size() * w.cells);
  for (auto l : levels) {
    for (std::uint64_t r = 0; r < w.row_count; ++r) {
      // Rows in the box already start at row_first, so r counts from 0, while columns keep their
      // full source width. With 3 rows of 4 columns, level 2 and row 1 start at (2 * 3 + 1) * 4 =
      // 28.
      const std::uint64_t base = (l * w.row_count + r) * w.source_column_count;
      for (auto c : w.column_indices) out.push_back(box[base + c]);
    }
  }
  return out;
}

}  // namespace zarr_extract
