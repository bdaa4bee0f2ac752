/*
 * Paints a gridded field onto a map canvas by working backwards from the pixels: each pixel's map
 * coordinate is turned into latitude and longitude, and the grid is sampled there. An empty result
 * from the inverse projection, a point outside the clip bounds or one off the grid skips the
 * pixel, which then keeps what make_canvas put there. Grid positions come from an origin and a
 * constant step instead of a search, so lat and lon have to describe a regular grid stored row by
 * row.
 */
#include "skarvel_render/rasterize/inverse_raster.hpp"

#include <algorithm>
#include <cmath>

#include "skarvel_render/map/robinson.hpp"

namespace skarvel::render {

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double R = kEarthRadiusM;

}  // namespace

// Returns latitude first, then longitude, both in degrees, or nullopt where the map coordinate has
// no point on the globe.
std::optional<std::pair<double, double>> inverse_project(const ProjectionTransform& t, double x, double y) {
  double phi = 0.0, lambda = 0.0;
  switch (t.kind) {
    case ProjectionKind::Geographic:
      if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
      return std::pair{std::clamp(y, -89.999, 89.999), wrap_longitude(x + t.central_meridian)};
    case ProjectionKind::Robinson: {
      const double a = std::abs(y) / 8614151.0;
      // Written as a negated comparison so that a NaN y is refused too; the small excess lets
      // rounding at the map's top and bottom edge through.
      if (!(a <= 1.000000001)) return std::nullopt;
      int i = 0;
      while (i < 17 && a > kRobinsonY[i + 1] + 1e-12) ++i;
      // The loop stops at i = 17 at the latest, so i + 1 stays within 18 and the tables need 19
      // entries.
      const double span = kRobinsonY[i + 1] - kRobinsonY[i];
      const double tt = span > 1e-12 ? std::clamp((a - kRobinsonY[i]) / span, 0.0, 1.0) : 0.0;
      const double X = kRobinsonX[i] + tt * (kRobinsonX[i + 1] - kRobinsonX[i]);
      if (!(X > 0.0)) return std::nullopt;
      // Table rows lie 5 degrees apart: i = 6 with tt = 0.5 gives 32.5 degrees, and the sign of y
      // picks the hemisphere.
      phi = 5.0 * (i + tt) * (y < 0.0 ? -1.0 : 1.0);
      const double d = x / (5406219.0 * X) * kDegPerRad;
      // Beyond half a turn from the central meridian the pixel lies outside the map's curved
      // outline, and wrapping it would repeat the far side of the globe there.
      if (!(std::abs(d) <= 180.000001)) return std::nullopt;
      lambda = d + t.central_meridian;
      break;
    }
    case ProjectionKind::AlbersEqualArea:
    case ProjectionKind::LambertConformal: {
      const double dy = t.rho0 - y;
      const double q = x * x + dy * dy;
      // q is zero at the cone's apex, where the angle is undefined; the check on n protects the
      // division by it below.
      if (q == 0.0 || !std::isfinite(std::sqrt(q)) || std::abs(t.n) < 1e-12) return std::nullopt;
      const double s = t.n < 0.0 ? -1.0 : 1.0;
      const double rho = s * std::sqrt(q);
      // With a negative n both arguments change sign along with rho, so a point on the central
      // meridian with negative dy still gives an angle of 0 and not half a turn.
      const double theta = std::atan2(s * x, s * dy);
      if (t.kind == ProjectionKind::AlbersEqualArea) {
        const double u = (t.c_or_f - (rho * t.n / R) * (rho * t.n / R)) / (2.0 * t.n);
        // u is the sine of the latitude, so a magnitude above 1 means that the pixel lies off the
        // projected globe.
        if (!std::isfinite(u) || std::abs(u) > 1.0) return std::nullopt;
        phi = std::asin(u) * kDegPerRad;
      } else {
        if (std::abs(t.c_or_f) < 1e-12) return std::nullopt;
        const double b = t.c_or_f * R / rho;
        if (!std::isfinite(b) || !(b > 0.0)) return std::nullopt;
        phi = lambert_latitude_deg(t, rho);
      }
      lambda = conic_dlon_deg(t, theta) + t.central_meridian;
      break;
    }
    case ProjectionKind::Mercator:
      if (!std::isfinite(x) || !std::isfinite(y) || !(t.k > 0.0)) return std::nullopt;
      lambda = mercator_dlon_deg(t, x) + t.central_meridian;
      phi = std::clamp(mercator_latitude_deg(t, y), -89.999, 89.999);
      break;
    default:
      return std::nullopt;
  }
  return std::pair{phi, wrap_longitude(lambda)};
}

LayerImage inverse_raster(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                          std::span<const double> lat, std::span<const double> lon, const ProjectionTransform& t,
                          std::array<double, 4> extent, const InverseRasterRecord& rec, bool nearest,
                          const DiscreteColormap& cmap, std::uint32_t width, std::uint32_t height) {
  LayerImage img = make_canvas(width, height);
  // ny < 2 is tested before the division by ny, and the quotient test keeps nx * ny from wrapping
  // around.
  if (nx < 2 || ny < 2 || nx > UINT64_MAX / ny) return img;
  const std::uint64_t n = nx * ny;
  if (lat.size() != n || lon.size() != n || values.size() != n) return img;
  // The step keeps its sign, so rows may run north to south: from 90 with a step of -1, latitude
  // 30 falls on row 60.
  const double lat0 = lat[0], dlat = (lat[(ny - 1) * nx] - lat0) / static_cast<double>(ny - 1);
  // Wrapping keeps the step small when the first two columns straddle the date line: 179.5 to
  // -179.5 is -359, which becomes 1.
  const double lon0 = lon[0], dlon = wrap_longitude(lon[1] - lon0);
  if (!std::isfinite(dlat) || !std::isfinite(dlon) || std::abs(dlat) < 1e-9 || std::abs(dlon) < 1e-9) return img;
  const double tol = std::max(1.5 * std::abs(dlon), 0.000001);
  // Non-zero when the columns go round the globe, and then the number of columns after which they
  // repeat; 360 columns 1 degree apart give 360.
  std::uint64_t period = 0;
  if (std::abs(static_cast<double>(nx) * std::abs(dlon) - 360.0) <= tol)
    period = nx;
  else if (std::abs(static_cast<double>(nx - 1) * std::abs(dlon) - 360.0) <= tol)
    period = nx - 1;
  // For a grid that doesn't close, longitudes are shifted to within 180 degrees of this middle.
  // With 31 columns from 170 to 200 the middle is 185, so -175 becomes 185 and lands on column 15.
  const double lonc = lon0 + dlon * static_cast<double>(nx - 1) / 2.0;
  const auto [x_min, x_max, y_min, y_max] = extent;
  ColormapCursor lookup(cmap);
  for (std::uint32_t r = 0; r < height; ++r) {
    // Row 0 lies on y_max and the last row on y_min; the lower limit of 1 avoids dividing by zero
    // on a canvas one pixel high.
    const double y = y_max - static_cast<double>(r) / std::max<double>(height - 1.0, 1.0) * (y_max - y_min);
    for (std::uint32_t c = 0; c < width; ++c) {
      const double x = x_min + static_cast<double>(c) / std::max<double>(width - 1.0, 1.0) * (x_max - x_min);
      const auto ll = inverse_project(t, x, y);
      if (!ll) continue;
      auto [phi, lambda] = *ll;
      if (!std::isfinite(phi) || !std::isfinite(lambda)) continue;
      if (rec.geo_clip && !geo_bounds_contains(rec.bounds, phi, lambda)) continue;
      const double gy = (phi - lat0) / dlat;
      if (!(gy >= 0.0) || gy > static_cast<double>(ny - 1)) continue;
      double gx = 0.0;
      if (period != 0) {
        const double p = static_cast<double>(period);
        gx = std::fmod((lambda - lon0) / dlon, p);
        // fmod keeps the sign of its first operand: 10 columns west of column 0 is -10, which
        // becomes 350 with a period of 360.
        if (gx < 0.0) gx += p;
      } else {
        while (lambda < -180.0) lambda += 360.0;
        while (lambda >= 180.0) lambda -= 360.0;
        while (lambda - lonc > 180.0) lambda -= 360.0;
        while (lambda - lonc < -180.0) lambda += 360.0;
        gx = (lambda - lon0) / dlon;
        if (!(gx >= 0.0) || gx > static_cast<double>(nx - 1)) continue;
      }
      double v = 0.0;
      if (nearest) {
        const auto row = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::round(gy)), ny - 1);
        auto col = static_cast<std::uint64_t>(std::round(gx));
        // Rounding can reach the period itself, as 359.7 does with 360 columns; the modulo brings
        // it back to column 0.
        col = period != 0 ? col % period : std::min<std::uint64_t>(col, nx - 1);
        v = values[row * nx + col];
      } else {
        const std::uint64_t j0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(gx)), nx - 1);
        const std::uint64_t j1 = period != 0 ? (j0 + 1) % period : std::min<std::uint64_t>(j0 + 1, nx - 1);
        const std::uint64_t i0 = static_cast<std::uint64_t>(std::floor(gy));
        // On the last row i1 equals i0 and ty is 0, so nothing is read past the grid.
        const std::uint64_t i1 = std::min<std::uint64_t>(i0 + 1, ny - 1);
        const double tx = gx - static_cast<double>(j0), ty = gy - static_cast<double>(i0);
        const double a = values[i0 * nx + j0], b = values[i0 * nx + j1], cc = values[i1 * nx + j0],
                     d = values[i1 * nx + j1];
        // One missing corner would turn the whole blend into NaN, so the first finite corner is
        // used unblended, and NaN remains when all four are missing.
        if (std::isfinite(a) && std::isfinite(b) && std::isfinite(cc) && std::isfinite(d)) {
          v = (1 - ty) * ((1 - tx) * a + tx * b) + ty * ((1 - tx) * cc + tx * d);
        } else {
          v = std::nan("");
          for (double w : {a, b, cc, d}) {
            if (std::isfinite(w)) {
              v = w;
              break;
            }
          }
        }
      }
      const Rgba col = lookup(v);
      if (col.a != 0) {
        // Widening r first keeps the offset from overflowing 32 bits on large canvases.
        std::uint8_t* p = &img.pixels[(std::size_t{r} * width + c) * 4];
        p[0] = col.r;
        p[1] = col.g;
        p[2] = col.b;
        p[3] = col.a;
      }
    }
  }
  return img;
}

}  // namespace skarvel::render
