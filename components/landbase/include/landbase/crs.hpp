// Raster coordinate systems: reading CRS text, projectors between a CRS's
// plane and longitude/latitude, and bulk point transforms.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "landbase/raster.hpp"

namespace landbase {

// Exact equality: same kind, and every number of the grid spec or of the
// Albers parameters equal (NaN never equal).
bool raster_crs_eq(const RasterCrs& a, const RasterCrs& b);

// "igh" or a proj string with +proj=igh and +datum=WGS84 gives the Goode
// system; EPSG:4326 / EPSG:4269 (any letter case) give Geographic.
std::expected<RasterCrs, std::string> parse_raster_crs(std::string_view text);

struct GeographicProjector {};
struct LambertProjector {
  double lambda0, n, F, rho1, R;
};
struct MercatorProjector {
  double lambda0, k, R;
};
struct PolarProjector {
  double lambda0, k, R;
  bool north;
};
struct AlbersProjector {
  double lambda0, e, one_es, n, K, inv_n, ec, rho0, a, false_easting, false_northing;
};
struct GoodeZone {
  double lambda0, x0, y0;
  bool mollweide;
};
struct GoodeProjector {
  std::array<GoodeZone, 12> zones;
  double dy0;
  double radius;
};

struct CrsProjector {
  std::variant<GeographicProjector, LambertProjector, MercatorProjector, PolarProjector, AlbersProjector,
               GoodeProjector>
      impl;
};

// The Albers constants (ellipsoid WGS84, a = 6378137 m) of the parameters.
AlbersProjector albers_parameters(const AlbersParams& p);
CrsProjector build_projector(const RasterCrs& crs);
// Longitude/latitude in degrees to the CRS's (x, y); NaN pair outside.
std::pair<double, double> forward(const CrsProjector& p, double lon, double lat);
// (x, y) to longitude/latitude in degrees; NaN pair outside.
std::pair<double, double> inverse(const CrsProjector& p, double x, double y);

// The kernels of each system: forward takes longitude/latitude in degrees,
// inverse gives them; NaN pair outside.
std::pair<double, double> geographic_identity(const GeographicProjector& p, double a, double b);
std::pair<double, double> lambert_forward(const LambertProjector& p, double lon, double lat);
std::pair<double, double> lambert_inverse(const LambertProjector& p, double x, double y);
std::pair<double, double> mercator_forward(const MercatorProjector& p, double lon, double lat);
std::pair<double, double> mercator_inverse(const MercatorProjector& p, double x, double y);
std::pair<double, double> polar_forward(const PolarProjector& p, double lon, double lat);
std::pair<double, double> polar_inverse(const PolarProjector& p, double x, double y);
std::pair<double, double> albers_forward(const AlbersProjector& p, double lon, double lat);
std::pair<double, double> albers_inverse(const AlbersProjector& p, double x, double y);
std::pair<double, double> goode_forward(const GoodeProjector& g, double lon, double lat);
std::pair<double, double> goode_inverse(const GoodeProjector& g, double x, double y);

// Converts every (x[i], y[i]) from `from` to `to` in place.
std::expected<void, std::string> transform_points(const RasterCrs& from, const RasterCrs& to, std::span<double> x,
                                                  std::span<double> y);

}  // namespace landbase
