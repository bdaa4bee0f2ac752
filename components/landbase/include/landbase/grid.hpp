// Model grids: the JSON grid specification, the projection constants of the
// three kinds, translated windows and the double-precision point conversions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "json/record.hpp"
#include "landbase/error.hpp"

namespace landbase {

inline constexpr double kEarthRadius = 6370000.0;
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;

enum class GridKind : std::uint8_t { Lambert = 0, Mercator = 1, Polar = 2 };
const json::EnumTable<GridKind>& json_enum(json::Tag<GridKind>);

struct GridSpec {
  GridKind kind = GridKind::Lambert;
  double ref_lat = 0;
  double ref_lon = 0;
  double truelat1 = 0;
  double truelat2 = 0;
  double stand_lon = 0;
  double dx = 0;
  double dy = 0;
  std::int64_t e_we = 0;
  std::int64_t e_sn = 0;
  double known_x = 0;
  double known_y = 0;
  double moad_cen_lat = 0;
  double moad_cen_lon = 0;
};
const json::Record<GridSpec>& json_record(json::Tag<GridSpec>);

struct LambertGrid {
  double cone, radius_cells, ref_span, pole_x, pole_y;
};
struct MercatorGrid {
  double lon_step, ref_span;
};
struct PolarStereoGrid {
  double radius_cells, ref_span, pole_x, pole_y;
};
using GridProjection = std::variant<LambertGrid, MercatorGrid, PolarStereoGrid>;

struct ModelGrid;

// The link of a translated window to (its own copy of) its root grid.
struct WindowLink {
  std::shared_ptr<const ModelGrid> parent;
  std::int64_t di = 0;
  std::int64_t dj = 0;
};

// Immutable once built.
struct ModelGrid {
  GridProjection projection;
  GridSpec spec;
  double hemisphere = 1.0;
  std::optional<WindowLink> window;
};

// Longitude wrap: above 180 minus 360, then below -180 plus 360.
double wrap_lon(double v);

// Reads one GridSpec (the reader's text, without a prefix, on failure).
std::expected<GridSpec, json::Error> parse_grid_spec_json(std::string_view text);
// Validates the spacing and derives the projection constants.
Result<ModelGrid> build_grid_from_spec(const GridSpec& spec);
// The record name of a kind: "LambertGrid", "MercatorGrid", "PolarStereoGrid".
std::string_view grid_record_name(GridKind kind);

// Double-precision conversions; windows walk to their root.
std::pair<double, double> grid_to_lat_lon(const ModelGrid& g, double x, double y);
std::pair<double, double> lat_lon_to_grid(const ModelGrid& g, double lat, double lon);
// The grid's identity probes: (key, latitude, longitude) of the points
// "sw" (1, 1), "se" (e_we - 1, 1), "nw" (1, e_sn - 1), "ne" (e_we - 1,
// e_sn - 1) and "center" (e_we / 2, e_sn / 2), in that order.
struct IdentityProbePoint {
  const char* key = "";
  double latitude = 0;
  double longitude = 0;
};
std::array<IdentityProbePoint, 5> grid_identity_probe_points(const ModelGrid& g);

// Nests and translated windows.
Result<ModelGrid> nest_grid(const ModelGrid& parent, std::int64_t i_parent_start, std::int64_t j_parent_start,
                            std::int64_t parent_grid_ratio, std::int64_t e_we, std::int64_t e_sn,
                            std::optional<double> dx, std::optional<double> dy);
Result<ModelGrid> translate_grid(const ModelGrid& source, std::int64_t di, std::int64_t dj,
                                 std::optional<std::int64_t> e_we, std::optional<std::int64_t> e_sn);

// The refusal of a grid whose extents give no points or whose spacing is not
// a positive finite number (arrays, probes, samplers and the build).
Result<void> check_grid_usable(const GridSpec& spec, std::int64_t nx, std::int64_t ny);

}  // namespace landbase
