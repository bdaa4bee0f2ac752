/*
 * Checks the sizes and values that grids, fields and volumes are built from, and describes what
 * failed. check_grid_shape is the root test: the functions that build grids and fields run it,
 * compare array lengths with the cell count it returns, and only then move the caller's vectors
 * into the result. Failures come back as a SkarvelError inside std::expected, and its kind decides
 * which other members carry meaning. message and debug switch on that kind to print those members.
 * Projection parameters and cycle dates have separate checks that stand on their own.
 */
#include "skarvel/grid.hpp"

#include "base/num.hpp"
#include "base/result.hpp"
#include <cmath>

namespace skarvel {
namespace {

std::string display_f32(float v) { return base::num::display_float(v); }

}  // namespace

// Like the other factories, this fills only the members that belong to its kind and leaves the
// rest as SkarvelError initialises them, so look at kind before reading any of them.
SkarvelError SkarvelError::invalid_grid_shape(std::size_t nx, std::size_t ny) {
  SkarvelError e;
  e.kind = SkarvelErrorKind::InvalidGridShape;
  e.nx = nx;
  e.ny = ny;
  return e;
}
// Stores the limit beside the size, so that message and debug can print both from the error alone.
SkarvelError SkarvelError::grid_too_large(std::size_t nx, std::size_t ny, std::size_t cells) {
  SkarvelError e;
  e.kind = SkarvelErrorKind::GridTooLarge;
  e.nx = nx;
  e.ny = ny;
  e.cells = cells;
  e.max_cells = MAX_GRID_CELLS;
  return e;
}
SkarvelError SkarvelError::volume_too_large(std::size_t levels, std::size_t cells) {
  SkarvelError e;
  e.kind = SkarvelErrorKind::VolumeTooLarge;
  e.levels = levels;
  e.cells = cells;
  e.max_elements = MAX_VOLUME_ELEMENTS;
  return e;
}
SkarvelError SkarvelError::invalid_field_data_length(std::size_t expected, std::size_t actual) {
  SkarvelError e;
  e.kind = SkarvelErrorKind::InvalidFieldDataLength;
  e.expected = expected;
  e.actual = actual;
  return e;
}
// Serves the kinds whose detail is one string. message and debug read text for UnknownModel,
// UnknownSource, InvalidCycleDate and InvalidTimeStamp, and ignore it for the others.
SkarvelError SkarvelError::with_text(SkarvelErrorKind kind, std::string text) {
  SkarvelError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// debug starts its output with these names. A value outside the enumerators gives an empty view.
std::string_view skarvel_error_kind_name(SkarvelErrorKind k) noexcept {
  switch (k) {
    case SkarvelErrorKind::InvalidGridShape:
      return "InvalidGridShape";
    case SkarvelErrorKind::GridTooLarge:
      return "GridTooLarge";
    case SkarvelErrorKind::VolumeTooLarge:
      return "VolumeTooLarge";
    case SkarvelErrorKind::InvalidFieldDataLength:
      return "InvalidFieldDataLength";
    case SkarvelErrorKind::UnknownModel:
      return "UnknownModel";
    case SkarvelErrorKind::UnknownSource:
      return "UnknownSource";
    case SkarvelErrorKind::InvalidCycleDate:
      return "InvalidCycleDate";
    case SkarvelErrorKind::InvalidCycleHour:
      return "InvalidCycleHour";
    case SkarvelErrorKind::InvalidTimeStamp:
      return "InvalidTimeStamp";
    case SkarvelErrorKind::InvalidForecastHour:
      return "InvalidForecastHour";
    case SkarvelErrorKind::EmptyPressureLevels:
      return "EmptyPressureLevels";
    case SkarvelErrorKind::InvalidPressureLevel:
      return "InvalidPressureLevel";
    case SkarvelErrorKind::EmptyHybridLevels:
      return "EmptyHybridLevels";
    case SkarvelErrorKind::InvalidHybridLevel:
      return "InvalidHybridLevel";
  }
  return "";
}

// Gives a readable sentence: a 0 by 5 grid yields "invalid grid shape: nx=0, ny=5". A new kind
// needs a case here, in debug and in skarvel_error_kind_name; without one this function returns an
// empty string.
std::string SkarvelError::message() const {
  using std::to_string;
  switch (kind) {
    case SkarvelErrorKind::InvalidGridShape:
      return "invalid grid shape: nx=" + to_string(nx) + ", ny=" + to_string(ny);
    case SkarvelErrorKind::GridTooLarge:
      return "grid shape nx=" + to_string(nx) + ", ny=" + to_string(ny) + " has " + to_string(cells) +
             " cells; supported maximum is " + to_string(max_cells);
    case SkarvelErrorKind::VolumeTooLarge:
      return "volume shape " + to_string(levels) + " levels x " + to_string(cells) +
             " cells exceeds the supported maximum of " + to_string(max_elements) + " values";
    case SkarvelErrorKind::InvalidFieldDataLength:
      return "invalid field data length: expected " + to_string(expected) + ", got " + to_string(actual);
    case SkarvelErrorKind::UnknownModel:
      return "unknown model '" + text + "'";
    case SkarvelErrorKind::UnknownSource:
      return "unknown source '" + text + "'";
    case SkarvelErrorKind::InvalidCycleDate:
      return "invalid cycle date '" + text + "', expected YYYYMMDD";
    case SkarvelErrorKind::InvalidCycleHour:
      return "invalid cycle hour " + to_string(hour) + ", expected 0..23";
    case SkarvelErrorKind::InvalidTimeStamp:
      return "invalid UTC timestamp '" + text + "', expected YYYY-MM-DDTHH:MM:SSZ";
    case SkarvelErrorKind::InvalidForecastHour:
      return "invalid forecast hour " + to_string(hour);
    case SkarvelErrorKind::EmptyPressureLevels:
      return "pressure-level volume requires at least one level";
    case SkarvelErrorKind::InvalidPressureLevel:
      return "invalid pressure level at index " + to_string(index) + ": " + display_f32(level_value);
    case SkarvelErrorKind::EmptyHybridLevels:
      return "hybrid-level volume requires at least one level";
    case SkarvelErrorKind::InvalidHybridLevel:
      return "invalid hybrid level at index " + to_string(index) + ": " + to_string(hybrid_value);
  }
  return {};
}

// Gives a structured form: the kind's name, followed by named members in braces, a single value in
// parentheses, or nothing. The same 0 by 5 grid yields "InvalidGridShape { nx: 0, ny: 5 }".
std::string SkarvelError::debug() const {
  using std::to_string;
  const std::string name{skarvel_error_kind_name(kind)};
  auto quoted = [](const std::string& t) { return "\"" + t + "\""; };
  switch (kind) {
    case SkarvelErrorKind::InvalidGridShape:
      return name + " { nx: " + to_string(nx) + ", ny: " + to_string(ny) + " }";
    case SkarvelErrorKind::GridTooLarge:
      return name + " { nx: " + to_string(nx) + ", ny: " + to_string(ny) + ", cells: " + to_string(cells) +
             ", max_cells: " + to_string(max_cells) + " }";
    case SkarvelErrorKind::VolumeTooLarge:
      return name + " { levels: " + to_string(levels) + ", cells: " + to_string(cells) +
             ", max_elements: " + to_string(max_elements) + " }";
    case SkarvelErrorKind::InvalidFieldDataLength:
      return name + " { expected: " + to_string(expected) + ", actual: " + to_string(actual) + " }";
    case SkarvelErrorKind::UnknownModel:
    case SkarvelErrorKind::UnknownSource:
    case SkarvelErrorKind::InvalidCycleDate:
    case SkarvelErrorKind::InvalidTimeStamp:
      return name + "(" + quoted(text) + ")";
    case SkarvelErrorKind::InvalidCycleHour:
    case SkarvelErrorKind::InvalidForecastHour:
      return name + "(" + to_string(hour) + ")";
    case SkarvelErrorKind::EmptyPressureLevels:
    case SkarvelErrorKind::EmptyHybridLevels:
      return name;
    case SkarvelErrorKind::InvalidPressureLevel:
      return name + " { index: " + to_string(index) + ", value: " + display_f32(level_value) + " }";
    case SkarvelErrorKind::InvalidHybridLevel:
      return name + " { index: " + to_string(index) + ", value: " + to_string(hybrid_value) + " }";
  }
  return name;
}

// On success the result is the cell count, which callers reuse to check array lengths without
// multiplying again.
std::expected<std::size_t, SkarvelError> check_grid_shape(std::size_t nx, std::size_t ny) {
  std::size_t cells = 0;
  // A product that does not fit in size_t leaves no true cell count to report, so it is classed as
  // an invalid shape and not as a grid that is too large.
  if (nx == 0 || ny == 0 || __builtin_mul_overflow(nx, ny, &cells)) {
    return std::unexpected(SkarvelError::invalid_grid_shape(nx, ny));
  }
  // A grid of exactly MAX_GRID_CELLS cells passes.
  if (cells > MAX_GRID_CELLS) return std::unexpected(SkarvelError::grid_too_large(nx, ny, cells));
  return cells;
}

// Only the verdict of the check matters here; the cell count is dropped and can be had again from
// check_grid_shape.
std::expected<GridShape, SkarvelError> GridShape::create(std::size_t nx, std::size_t ny) {
  TESSOR_TRY(check_grid_shape(nx, ny));
  return GridShape{nx, ny};
}

// Both arrays need one entry per cell, not per row or column: nx=3 and ny=2 call for 6 latitudes
// and 6 longitudes. A mismatch is reported as InvalidGridShape with the dimensions, not the
// lengths.
std::expected<void, SkarvelError> check_lat_lon_lengths(GridShape shape, std::size_t lat_len, std::size_t lon_len) {
  // The shape is checked again here, whatever way the caller built it, because the comparison
  // below needs a valid count.
  TESSOR_ASSIGN_OR_RETURN(auto c, check_grid_shape(shape.nx, shape.ny));
  if (lat_len != c || lon_len != c) return std::unexpected(SkarvelError::invalid_grid_shape(shape.nx, shape.ny));
  return {};
}

std::expected<LatLonGrid, SkarvelError> LatLonGrid::create(GridShape shape, std::vector<float> lat_deg,
                                                           std::vector<float> lon_deg) {
  // The sizes must be read before the vectors are moved into the result below.
  TESSOR_TRY(check_lat_lon_lengths(shape, lat_deg.size(), lon_deg.size()));
  return LatLonGrid{shape, std::move(lat_deg), std::move(lon_deg)};
}

// Asks only whether the numbers are finite, not whether they are in range, so a latitude of 200
// passes. std::visit needs an overload for each alternative, so a new projection type will not
// compile until it is handled here.
bool projection_parameters_finite(const GridProjection& p) noexcept {
  struct V {
    bool operator()(const Geographic&) const { return true; }
    bool operator()(const LambertConformal& l) const {
      return std::isfinite(l.standard_parallel_1_deg) && std::isfinite(l.standard_parallel_2_deg) &&
             std::isfinite(l.central_meridian_deg);
    }
    bool operator()(const PolarStereographic& s) const {
      return std::isfinite(s.true_latitude_deg) && std::isfinite(s.central_meridian_deg);
    }
    bool operator()(const Mercator& m) const {
      return std::isfinite(m.latitude_of_true_scale_deg) && std::isfinite(m.central_meridian_deg);
    }
    bool operator()(const OtherProjection&) const { return true; }
  };
  return std::visit(V{}, p);
}

// Needs one value per cell and reports both lengths on a mismatch: a 3 by 2 grid with 5 values
// gives expected 6, actual 5. The latitude and longitude arrays are not measured again. The
// projection starts out empty and is added through with_projection.
std::expected<SelectedField2D, SkarvelError> SelectedField2D::create(const FieldSelector& selector,
                                                                     std::string_view units, LatLonGrid grid,
                                                                     std::vector<float> values) {
  TESSOR_ASSIGN_OR_RETURN(auto c, check_grid_shape(grid.shape.nx, grid.shape.ny));
  if (values.size() != c) return std::unexpected(SkarvelError::invalid_field_data_length(c, values.size()));
  return SelectedField2D{selector, std::string(units), std::move(grid), std::move(values), std::nullopt};
}

// Callable only on an rvalue, so it can be chained onto a temporary. The object is moved out
// whole, and a named source passed through std::move must not be read for its data afterwards.
SelectedField2D SelectedField2D::with_projection(GridProjection p) && {
  projection = p;
  return std::move(*this);
}

// Applies the same length rule as SelectedField2D::create, but here InvalidGridShape covers both
// bad dimensions and a wrong number of values.
std::expected<GridField2D, SkarvelError> new_grid_field(std::string name, std::string units, LatLonGrid grid,
                                                        std::vector<float> values) {
  TESSOR_ASSIGN_OR_RETURN(auto c, check_grid_shape(grid.shape.nx, grid.shape.ny));
  if (values.size() != c) return std::unexpected(SkarvelError::invalid_grid_shape(grid.shape.nx, grid.shape.ny));
  return GridField2D{std::move(name), std::move(units), std::move(grid), std::move(values)};
}

// Unlike check_grid_shape, this accepts zero levels or zero cells and returns 0 for them.
std::expected<std::size_t, SkarvelError> checked_volume_elements(std::size_t levels, std::size_t cells) {
  std::size_t n = 0;
  // n is compared with the limit only if the multiplication fitted. Both outcomes give
  // VolumeTooLarge, which carries the two factors because the product may not be representable.
  if (__builtin_mul_overflow(levels, cells, &n) || n > MAX_VOLUME_ELEMENTS) {
    return std::unexpected(SkarvelError::volume_too_large(levels, cells));
  }
  return n;
}

// Accepts exactly eight digits that name a real calendar day, so spaces, signs and separators all
// fail.
std::expected<void, SkarvelError> validate_cycle_date(std::string_view text) {
  auto bad = [&] {
    return std::unexpected(SkarvelError::with_text(SkarvelErrorKind::InvalidCycleDate, std::string(text)));
  };
  if (text.size() != 8) return bad();
  // This has to come before num, which subtracts '0' from each character without looking at it.
  for (char c : text) {
    if (c < '0' || c > '9') return bad();
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = num(0, 4), month = num(4, 2), day = num(6, 2);
  // The month must be checked before the table lookup, because month - 1 is the index.
  if (month < 1 || month > 12) return bad();
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = kDays[month - 1];
  // Gregorian leap rule: 2024 and 2000 have 29 days in February and 1900 has 28, so 20240229
  // passes and 19000229 fails.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) days = 29;
  if (day < 1 || day > days) return bad();
  return {};
}

}  // namespace skarvel
