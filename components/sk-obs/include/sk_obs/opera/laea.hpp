// The inverse Lambert azimuthal equal-area projection on the WGS84
// ellipsoid (oblique aspect, authalic-latitude series), as OPERA composites
// are gridded.
#pragma once

namespace sk_obs::opera {

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;

struct LaeaProjection {
  double lat_0 = 0;   // radians
  double lon_0 = 0;   // radians
  double x_0 = 0;     // false easting, metres
  double y_0 = 0;     // false northing, metres
  double e2 = 0;      // squared eccentricity
  double rq = 0;      // authalic sphere radius, metres
  double beta_0 = 0;  // authalic latitude of the origin, radians
  double d = 0;       // scale correction of the authalic sphere at the origin
};

struct LatLon {
  double lat = 0;  // degrees
  double lon = 0;  // degrees in [-180, 180)
};

LaeaProjection laea_from_origin(double lat_0, double lon_0, double x_0, double y_0) noexcept;

// Projected metres to degrees; never fails (NaN in, NaN out; points past the
// antipode are taken at it).
LatLon laea_inverse(const LaeaProjection& p, double x, double y) noexcept;

}  // namespace sk_obs::opera
