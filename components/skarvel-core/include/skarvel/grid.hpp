// Grids, planes and volumes with the limits every reader of model output
// shares, and the core error value of their constructors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "skarvel/field_selector.hpp"

namespace skarvel {

inline constexpr std::size_t MAX_GRID_CELLS = 25'000'000;
inline constexpr std::size_t MAX_VOLUME_ELEMENTS = 134'217'728;

enum class SkarvelErrorKind : std::uint8_t {
  InvalidGridShape,
  GridTooLarge,
  VolumeTooLarge,
  InvalidFieldDataLength,
  UnknownModel,
  UnknownSource,
  InvalidCycleDate,
  InvalidCycleHour,
  InvalidTimeStamp,
  InvalidForecastHour,
  EmptyPressureLevels,
  InvalidPressureLevel,
  EmptyHybridLevels,
  InvalidHybridLevel,
};

// One core error. Only the members named by the kind are meaningful:
//   InvalidGridShape {nx, ny}; GridTooLarge {nx, ny, cells, max_cells};
//   VolumeTooLarge {levels, cells, max_elements};
//   InvalidFieldDataLength {expected, actual}; UnknownModel, UnknownSource,
//   InvalidCycleDate, InvalidTimeStamp {text}; InvalidCycleHour {hour};
//   InvalidForecastHour {hour}; InvalidPressureLevel {index, level_value};
//   InvalidHybridLevel {index, hybrid_value}.
struct SkarvelError {
  SkarvelErrorKind kind = SkarvelErrorKind::InvalidGridShape;
  std::size_t nx = 0, ny = 0, cells = 0, max_cells = 0;
  std::size_t levels = 0, max_elements = 0;
  std::size_t expected = 0, actual = 0;
  std::size_t index = 0;
  std::uint16_t hour = 0;
  float level_value = 0.0f;
  std::uint16_t hybrid_value = 0;
  std::string text;

  static SkarvelError invalid_grid_shape(std::size_t nx, std::size_t ny);
  static SkarvelError grid_too_large(std::size_t nx, std::size_t ny, std::size_t cells);
  static SkarvelError volume_too_large(std::size_t levels, std::size_t cells);
  static SkarvelError invalid_field_data_length(std::size_t expected, std::size_t actual);
  static SkarvelError with_text(SkarvelErrorKind kind, std::string text);

  // The display message ("invalid grid shape: nx=0, ny=3").
  [[nodiscard]] std::string message() const;
  // The debugging form: the kind's name and its named fields.
  [[nodiscard]] std::string debug() const;
};

std::string_view skarvel_error_kind_name(SkarvelErrorKind k) noexcept;

struct GridShape {
  std::size_t nx = 0;
  std::size_t ny = 0;

  // Both nonzero, product without overflow and at most MAX_GRID_CELLS.
  static std::expected<GridShape, SkarvelError> create(std::size_t nx, std::size_t ny);
  [[nodiscard]] std::size_t len() const noexcept { return nx * ny; }
  friend bool operator==(const GridShape&, const GridShape&) = default;
};

// The shape rule on its own, for callers that hold nx and ny already.
std::expected<std::size_t, SkarvelError> check_grid_shape(std::size_t nx, std::size_t ny);

struct LatLonGrid {
  GridShape shape;
  std::vector<float> lat_deg;  // row-major, nx per row
  std::vector<float> lon_deg;

  static std::expected<LatLonGrid, SkarvelError> create(GridShape shape, std::vector<float> lat_deg,
                                                        std::vector<float> lon_deg);
};

// The coordinate rule of LatLonGrid::create on its own: a valid shape and
// one latitude and one longitude per cell.
std::expected<void, SkarvelError> check_lat_lon_lengths(GridShape shape, std::size_t lat_len, std::size_t lon_len);

struct Geographic {
  friend bool operator==(const Geographic&, const Geographic&) = default;
};
struct LambertConformal {
  double standard_parallel_1_deg = 0.0;
  double standard_parallel_2_deg = 0.0;
  double central_meridian_deg = 0.0;
  friend bool operator==(const LambertConformal&, const LambertConformal&) = default;
};
struct PolarStereographic {
  double true_latitude_deg = 0.0;
  double central_meridian_deg = 0.0;
  bool south_pole_on_projection_plane = false;
  friend bool operator==(const PolarStereographic&, const PolarStereographic&) = default;
};
struct Mercator {
  double latitude_of_true_scale_deg = 0.0;
  double central_meridian_deg = 0.0;
  friend bool operator==(const Mercator&, const Mercator&) = default;
};
struct OtherProjection {
  std::uint16_t template_number = 0;
  friend bool operator==(const OtherProjection&, const OtherProjection&) = default;
};

// The map projection of a grid; the alternatives keep this order.
using GridProjection = std::variant<Geographic, LambertConformal, PolarStereographic, Mercator, OtherProjection>;

// True when every floating parameter of the projection is finite.
bool projection_parameters_finite(const GridProjection& p) noexcept;

struct SelectedField2D {
  FieldSelector selector;
  std::string units;
  LatLonGrid grid;
  std::vector<float> values;
  std::optional<GridProjection> projection;

  static std::expected<SelectedField2D, SkarvelError> create(const FieldSelector& selector, std::string_view units,
                                                             LatLonGrid grid, std::vector<float> values);
  [[nodiscard]] SelectedField2D with_projection(GridProjection p) &&;
};

struct GridField2D {
  std::string name;
  std::string units;
  LatLonGrid grid;
  std::vector<float> values;
};

std::expected<GridField2D, SkarvelError> new_grid_field(std::string name, std::string units, LatLonGrid grid,
                                                        std::vector<float> values);

// levels × cells, or VolumeTooLarge when it overflows or passes the ceiling.
std::expected<std::size_t, SkarvelError> checked_volume_elements(std::size_t levels, std::size_t cells);

// A YYYYMMDD date with a real month and day (Gregorian leap years).
std::expected<void, SkarvelError> validate_cycle_date(std::string_view text);

}  // namespace skarvel
