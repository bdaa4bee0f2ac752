// GRIB1 grid coordinates: regular latitude/longitude, Gaussian, Lambert
// conformal and polar stereographic grids, in value order.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "failure.hpp"
#include "grib1_points.hpp"
#include "packel/grib1.hpp"
#include "text.hpp"

namespace packel {
namespace {

// Turns a decoded GRIB1 grid description into one latitude/longitude pair per point, in the order
// the values are stored. Requests that start from a message pass through held_grid, which checks
// the grid and its size before any coordinates are allocated. Regular and Gaussian grids are
// separable: row latitudes and column longitudes are built first, then combined by emit. Lambert
// and polar grids step across a projection plane in projected, which calls a per-grid inverse for
// each point. Failures come back as error values, so each check must precede the arithmetic or
// allocation that relies on it.
constexpr double kPi = 3.14159265358979323846;
constexpr double kToRad = kPi / 180.0;
constexpr double kToDeg = 57.29577951308232;
// In degrees. GRIB1 stores angles in thousandths of a degree, so this forgives two units of
// rounding between a declared and a computed latitude.
constexpr double kMaxDeviation = 0.002;

using detail::num;

// The code reads only bits 0x80, 0x40 and 0x20. A mode such as 0x50 is refused because its 0x10
// bit is set.
std::expected<void, GribError> check_scan(std::uint8_t scan) {
  if (scan & 0x1F) {
    return std::unexpected(
        unpack_fail(fmt::format("GRIB1 scanning mode 0x{:02x} sets reserved bit(s) 0x{:02x}", scan, scan & 0x1F)));
  }
  return {};
}

// Bit 0x40 means rows run northward, so La1 may not lie north of La2; without it the reverse
// holds. Equal endpoints, as in a one-row grid, pass either way, and the tolerance absorbs
// rounding.
std::expected<void, GribError> latitude_endpoints(double la1, double la2, std::uint8_t scan) {
  if (!std::isfinite(la1) || !std::isfinite(la2) || std::fabs(la1) > 90 || std::fabs(la2) > 90) {
    return std::unexpected(
        unpack_fail(fmt::format("invalid GRIB1 latitude endpoints La1={}, La2={}", num(la1), num(la2))));
  }
  if (scan & 0x40) {
    if (la1 > la2 + kMaxDeviation) {
      return std::unexpected(unpack_fail(fmt::format(
          "GRIB1 latitude endpoints La1={}, La2={} disagree with positive j scanning", num(la1), num(la2))));
    }
  } else if (la2 > la1 + kMaxDeviation) {
    return std::unexpected(unpack_fail(
        fmt::format("GRIB1 latitude endpoints La1={}, La2={} disagree with negative j scanning", num(la1), num(la2))));
  }
  return {};
}

// Places rows and columns in the order the scanning mode stores them.
std::vector<LatLon> emit(std::uint64_t ni, std::uint64_t nj, std::uint8_t scan, const std::vector<double>& lat_of_row,
                         const std::vector<double>& lon_of_col) {
  std::vector<LatLon> out(static_cast<std::size_t>(ni * nj));
  const bool j_consecutive = scan & 0x20;
  for (std::uint64_t j = 0; j < nj; ++j) {
    for (std::uint64_t i = 0; i < ni; ++i) {
      // With ni=3 and nj=2, point i=1, j=0 goes to slot 1 when rows are consecutive and to slot 2
      // when columns are. The k formula in projected must stay the same as this one.
      const std::uint64_t k = j_consecutive ? i * nj + j : j * ni + i;
      out[k] = {lat_of_row[j], lon_of_col[i]};
    }
  }
  return out;
}

// The sign of step carries the scan direction. Values are not wrapped: lo1=350 with step 10 gives
// 350, 360, 370. Multiplying by i avoids the rounding drift of repeated addition.
std::vector<double> longitudes(std::uint64_t ni, double lo1, double step) {
  std::vector<double> lon(ni);
  for (std::uint64_t i = 0; i < ni; ++i) lon[i] = lo1 + static_cast<double>(i) * step;
  return lon;
}

Result<Grib1LatLonAxes> latlon_axes(const Grib1LatLon& t) {
  if (t.Ni == 0 || t.Nj == 0) {
    return std::unexpected(unpack_fail(fmt::format("regular lat/lon grid has zero dimension {}x{}", t.Ni, t.Nj)));
  }
  TESSOR_TRY(latitude_endpoints(t.La1, t.La2, t.scan_mode));
  TESSOR_ASSIGN_OR_RETURN(auto lon_step, grib1_longitude_increment(t.Ni, t.Lo1, t.Lo2, t.Di, t.scan_mode & 0x80));
  // A positive Dj is a magnitude and takes its sign from bit 0x40. Otherwise the step comes from
  // the endpoints, already signed: La1=90, La2=-90, Nj=181 gives -1. A single row without Dj keeps
  // step 0.
  double lat_step = 0;
  if (std::isfinite(t.Dj) && t.Dj > 0) {
    lat_step = (t.scan_mode & 0x40) ? t.Dj : -t.Dj;
  } else if (t.Nj >= 2) {
    lat_step = (t.La2 - t.La1) / (t.Nj - 1);
  }
  // Catches a Dj that does not lead from La1 to La2. Dj=0.333 over four rows from 0 reaches 0.999,
  // close enough to a declared 1.0; over ten rows it misses 3.0 by 0.003 and is refused. With one
  // row, La2 must match La1.
  const double last = t.La1 + (t.Nj - 1) * lat_step;
  if (std::fabs(last - t.La2) > kMaxDeviation) {
    return std::unexpected(
        unpack_fail(fmt::format("regular lat/lon La1={}, La2={}, Nj={}, Dj={} are inconsistent; expected La2={}",
                                num(t.La1), num(t.La2), t.Nj, num(t.Dj), num(last))));
  }
  Grib1LatLonAxes axes;
  axes.latitudes.resize(t.Nj);
  for (std::uint32_t j = 0; j < t.Nj; ++j) axes.latitudes[j] = t.La1 + j * lat_step;
  axes.longitudes = longitudes(t.Ni, t.Lo1, lon_step);
  return axes;
}

Result<std::vector<LatLon>> latlon_grid(const Grib1LatLon& t) {
  TESSOR_ASSIGN_OR_RETURN(const auto axes, latlon_axes(t));
  return emit(t.Ni, t.Nj, t.scan_mode, axes.latitudes, axes.longitudes);
}

// Gaussian latitude k of one hemisphere (k = 0 nearest the pole), in degrees:
// a root of the Legendre polynomial of degree 2 * n_half by Newton's method.
double gaussian_latitude(std::uint32_t k, std::uint32_t n_half) {
  const std::uint32_t n = 2 * n_half;
  // Starting estimate close to the wanted root, so that Newton's method settles on root k and not
  // a neighbour. For n_half=1 it is cos(54°)=0.588, which converges to 0.577, a latitude of about
  // 35.26.
  double x = std::cos((4.0 * k + 3.0) * kPi / (8.0 * n_half + 2.0));
  for (int iter = 0; iter < 100; ++iter) {
    double p0 = 1.0, p1 = x;
    for (std::uint32_t m = 2; m <= n; ++m) {
      // Three-term Legendre recurrence. After the loop p1 holds the polynomial of degree n and p0
      // that of degree n - 1; the derivative below needs both.
      const double pm = ((2.0 * m - 1.0) * x * p1 - (m - 1.0) * p0) / m;
      p0 = p1;
      p1 = pm;
    }
    // The roots lie strictly between -1 and 1, so the divisor is not zero at a root.
    const double derivative = n * (x * p1 - p0) / (x * x - 1.0);
    const double delta = p1 / derivative;
    x = x - delta;
    if (std::fabs(delta) < 1e-15) break;
  }
  return 90.0 - std::acos(x) * kToDeg;
}

// The 2N latitudes of a Gaussian grid in scanning order (north first, or
// south first), each root found when first asked for. Every root costs work
// in proportion to N, so a message that declares very many parallels but
// covers a few rows costs a few roots rather than all of them.
class GaussianRows {
 public:
  // NaN marks a row not yet computed. The count is widened before doubling so that it cannot
  // overflow 32 bits.
  GaussianRows(std::uint32_t n_half, bool south_first)
      : n_half_(n_half), south_first_(south_first), rows_(2 * std::size_t{n_half}, kUnset) {}

  [[nodiscard]] std::size_t size() const noexcept { return rows_.size(); }
  [[nodiscard]] bool south_first() const noexcept { return south_first_; }

  // Fills the cache on first use, hence not const. The index is not checked: r must be below
  // size().
  double operator[](std::size_t r) {
    double& v = rows_[r];
    if (std::isnan(v)) {
      const bool first_half = r < n_half_;
      // The hemispheres mirror each other, so a row in the second half uses its distance from the
      // far end. With n_half=2, row 3 maps to k=0 and, north first, gets the negated latitude.
      const auto k = static_cast<std::uint32_t>(first_half ? r : rows_.size() - 1 - r);
      const double lat = gaussian_latitude(k, n_half_);
      v = first_half != south_first_ ? lat : -lat;
    }
    return v;
  }

 private:
  static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
  std::uint32_t n_half_;
  bool south_first_;
  std::vector<double> rows_;
};

// The first row nearest to lat and its distance (infinite when lat is NaN).
// The rows are strictly monotone, so the nearest is one of the two rows
// around lat: the same row a scan of every row finds.
std::size_t nearest_gaussian_row(GaussianRows& rows, double lat, double& best) {
  std::size_t lo = 0, hi = rows.size();  // first row at or past lat
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const double v = rows[mid];
    // The comparison follows the row direction, so "past lat" means further along the scan. NaN
    // fails both forms, leaving lo at size() and best infinite.
    if (rows.south_first() ? v >= lat : v <= lat) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  std::size_t h = 0;
  best = std::numeric_limits<double>::infinity();
  // Looks at the row before lat and the row at or past it. At either end of the table just one of
  // them exists, and the bounds here drop the other.
  for (std::size_t r = lo == 0 ? 0 : lo - 1; r <= lo && r < rows.size(); ++r) {
    const double d = std::fabs(rows[r] - lat);
    // Strict comparison keeps the earlier row on a tie.
    if (d < best) {
      best = d;
      h = r;
    }
  }
  return h;
}

Result<std::vector<LatLon>> gaussian_grid(const Grib1Gaussian& t) {
  if (t.Ni == 0 || t.Nj == 0) {
    return std::unexpected(unpack_fail(fmt::format("Gaussian grid has zero dimension {}x{}", t.Ni, t.Nj)));
  }
  if (t.N == 0)
    return std::unexpected(unpack_fail("Gaussian grid has N=0; at least one parallel per hemisphere is required"));
  TESSOR_TRY(latitude_endpoints(t.La1, t.La2, t.scan_mode));
  const std::uint32_t rows = 2u * t.N;
  if (t.Nj > rows) {
    return std::unexpected(unpack_fail(
        fmt::format("Gaussian grid requests Nj={} rows, but N={} defines only {} global latitudes", t.Nj, t.N, rows)));
  }
  // Building the table in scan direction lets the requested rows be a forward run from h,
  // whichever way the grid is scanned.
  GaussianRows table(t.N, (t.scan_mode & 0x40) != 0);
  double best = 0;
  const std::size_t h = nearest_gaussian_row(table, t.La1, best);
  if (best > kMaxDeviation) {
    return std::unexpected(unpack_fail(fmt::format("Gaussian La1={} does not match an N={} latitude (nearest is {})",
                                                   num(t.La1), t.N, num(table[h]))));
  }
  // With N=32 there are 64 rows, so a window of 60 rows from row 10 is refused. The table reads
  // below rely on this bound.
  if (h + t.Nj > rows) {
    return std::unexpected(unpack_fail(fmt::format(
        "Gaussian latitude window starts at row {} and requests {} rows, beyond the {} rows defined by N={}", h, t.Nj,
        rows, t.N)));
  }
  const double last = table[h + t.Nj - 1];
  if (std::fabs(last - t.La2) > kMaxDeviation) {
    return std::unexpected(
        unpack_fail(fmt::format("Gaussian La2={} is inconsistent with La1={}, Nj={}, N={}; expected {}", num(t.La2),
                                num(t.La1), t.Nj, t.N, num(last))));
  }
  TESSOR_ASSIGN_OR_RETURN(auto lon_step, grib1_longitude_increment(t.Ni, t.Lo1, t.Lo2, t.Di, t.scan_mode & 0x80));
  std::vector<double> lat(t.Nj);
  for (std::uint32_t j = 0; j < t.Nj; ++j) lat[j] = table[h + j];
  return emit(t.Ni, t.Nj, t.scan_mode, lat, longitudes(t.Ni, t.Lo1, lon_step));
}

// Maps to [-180, 180): 190 becomes -170 and 180 becomes -180. fmod keeps the sign of its argument,
// so 360 is added and the remainder taken again to handle longitudes below -180.
double wrap_longitude(double lon) { return std::fmod(std::fmod(lon + 180.0, 360.0) + 360.0, 360.0) - 180.0; }

// Walks the plane from the first grid point at (x1, y1); inverse turns plane x, y into a LatLon.
// Steps must be in the same length unit as x1 and y1.
std::vector<LatLon> projected(std::uint64_t nx, std::uint64_t ny, std::uint8_t scan, double dx_in, double dy_in,
                              double x1, double y1, auto&& inverse) {
  // With neither bit set, x grows along a row and y falls from row to row, which is west to east
  // and north to south.
  const double dx = (scan & 0x80) ? -dx_in : dx_in;
  const double dy = (scan & 0x40) ? dy_in : -dy_in;
  std::vector<LatLon> out(static_cast<std::size_t>(nx * ny));
  const bool j_consecutive = scan & 0x20;
  for (std::uint64_t j = 0; j < ny; ++j) {
    for (std::uint64_t i = 0; i < nx; ++i) {
      const double x = x1 + static_cast<double>(i) * dx;
      const double y = y1 + static_cast<double>(j) * dy;
      const std::uint64_t k = j_consecutive ? i * ny + j : j * nx + i;
      out[k] = inverse(x, y);
    }
  }
  return out;
}

Result<std::vector<LatLon>> lambert_grid(const Grib1Lambert& t) {
  constexpr double a = 6367470.0;
  const double phi1 = t.Latin1 * kToRad;
  const double phi2 = t.Latin2 * kToRad;
  auto tf = [](double phi) { return std::tan(kPi / 4 + phi / 2); };
  double n;
  // With equal parallels the general formula becomes 0/0, so the tangent-cone limit sin(phi1) is
  // used. Parallels 30 and 60 give n of about 0.716; -30 and -60 give the same value negated.
  if (std::fabs(t.Latin1 - t.Latin2) < 1e-6) {
    n = std::sin(phi1);
  } else {
    n = std::log(std::cos(phi1) / std::cos(phi2)) / std::log(tf(phi2) / tf(phi1));
  }
  const double aF = a * std::cos(phi1) * std::pow(tf(phi1), n) / n;
  const double rho0 = aF / std::pow(1.633123935319537e16, n);
  const double rho1 = aF / std::pow(tf(t.La1 * kToRad), n);
  const double theta1 = n * (t.Lo1 - t.LoV) * kToRad;
  const double x1 = rho1 * std::sin(theta1);
  // rho0 only shifts the plane's origin. The inverse below subtracts y from the same rho0, so the
  // two must change together.
  const double y1 = rho0 - rho1 * std::cos(theta1);
  const double lov = t.LoV;
  return projected(t.Nx, t.Ny, t.scan_mode, t.Dx, t.Dy, x1, y1, [&](double x, double y) -> LatLon {
    const double e = rho0 - y;
    // rho takes the sign of n, as aF does, so aF / rho stays positive and the fractional power
    // below is real. In theta, x and e share that sign and it cancels.
    const double rho = std::copysign(std::sqrt(x * x + e * e), n);
    const double theta = std::atan(x / e);
    double lat;
    // At the cone's apex aF / rho would divide by zero; the point is the pole on the side n
    // indicates.
    if (std::fabs(rho) < 1e-10) {
      lat = std::copysign(90.0, n);
    } else {
      lat = (2 * std::atan(std::pow(aF / rho, 1 / n)) - kPi / 2) * kToDeg;
    }
    const double lon = wrap_longitude(theta * kToDeg / n + lov);
    return {lat, lon};
  });
}

Result<std::vector<LatLon>> polar_grid(const Grib1Polar& t) {
  constexpr double k = 11881860.777835298;
  // s mirrors the southern case onto the northern one, so rho is measured from the projection's
  // own pole: 0 at that pole and k at the equator.
  const double s = (t.projection_centre & 0x80) ? -1.0 : 1.0;
  const double rho1 = k * std::tan(kPi / 4 - s * t.La1 * kToRad / 2);
  // Both poles place x along the direction of (Lo1 - LoV) and convert back
  // with the matching rotation, so the first point maps back to (La1, Lo1).
  const double delta = (t.Lo1 - t.LoV) * kToRad;
  const double x1 = rho1 * std::sin(delta);
  const double y1 = -s * rho1 * std::cos(delta);
  const double lov = t.LoV;
  return projected(t.Nx, t.Ny, t.scan_mode, t.Dx, t.Dy, x1, y1, [&](double x, double y) -> LatLon {
    const double rho = std::sqrt(x * x + y * y);
    const double lat = s * (kPi / 2 - 2 * std::atan(rho / k)) * kToDeg;
    // atan2 keeps the full circle of directions around the pole; at the pole itself it yields 0,
    // so the longitude becomes LoV.
    const double lon = wrap_longitude(std::atan2(x, -s * y) * kToDeg + lov);
    return {lat, lon};
  });
}

}  // namespace

// Returns the signed step between columns. A positive Di wins over the endpoints, and Lo2 is then
// only range-checked; a zero or non-finite Di counts as missing.
Result<double> grib1_longitude_increment(std::uint64_t points_per_row, double lo1, double lo2, double di,
                                         bool i_negative) {
  if (!std::isfinite(lo1) || !std::isfinite(lo2) || std::fabs(lo1) > 360 || std::fabs(lo2) > 360) {
    return std::unexpected(
        unpack_fail(fmt::format("invalid GRIB1 longitude endpoints Lo1={}, Lo2={}", num(lo1), num(lo2))));
  }
  // One column needs no step, and returning here also keeps the final division away from zero.
  if (points_per_row < 2) return 0.0;
  if (std::isfinite(di) && di > 0) return i_negative ? -di : di;
  if (std::isfinite(di) && di < 0) {
    return std::unexpected(
        unpack_fail(fmt::format("GRIB1 Di must be a positive magnitude or missing, got {}", num(di))));
  }
  // Takes the span round the circle in scan direction. Eastward from 350 to 10 is -340, then 20,
  // so three points step by 10; westward from 10 to 350 becomes -20. The endpoint limits keep this
  // to two turns at most.
  double span = lo2 - lo1;
  if (i_negative) {
    while (span > 0) span -= 360;
  } else {
    while (span < 0) span += 360;
  }
  if (std::fabs(span) <= 2.220446049250313e-16) {
    return std::unexpected(
        unpack_fail("GRIB1 Di is missing and equal Lo1/Lo2 cannot determine a nonzero longitude increment"));
  }
  return span / static_cast<double>(points_per_row - 1);
}

namespace {

// The checks every grid kind passes before its coordinates are computed.
Result<void> check_grid(const Grib1Gds& gds) {
  // Refusing other grid types first means the zero-returning branches below exist just so the
  // generic lambdas compile for every alternative.
  if (const auto* other = std::get_if<Grib1OtherGrid>(&gds.grid_template)) {
    return std::unexpected(unpack_fail(
        fmt::format("Grid coordinate generation not supported for data representation type {}", other->type)));
  }
  const std::uint8_t scan = std::visit(
      [](const auto& t) -> std::uint8_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(t)>, Grib1OtherGrid>) {
          return 0;
        } else {
          return t.scan_mode;
        }
      },
      gds.grid_template);
  TESSOR_TRY(check_scan(scan));
  const std::uint64_t points = std::visit(
      [](const auto& t) -> std::uint64_t {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Grib1LatLon> || std::is_same_v<T, Grib1Gaussian>) {
          // Widened before multiplying: 65535 x 65535 is 4294836225, too large for a signed 32-bit
          // product.
          return std::uint64_t{t.Ni} * t.Nj;
        } else if constexpr (std::is_same_v<T, Grib1OtherGrid>) {
          return 0;
        } else {
          return std::uint64_t{t.Nx} * t.Ny;
        }
      },
      gds.grid_template);
  // Exactly 100 million points still pass. Zero points pass as well: the regular and Gaussian
  // builders refuse a zero dimension themselves, while the projected grids yield an empty list.
  if (points > 100'000'000) {
    return std::unexpected(
        unpack_fail(fmt::format("GRIB1 grid has {} points which exceeds the 100M sanity limit", points)));
  }
  return {};
}

}  // namespace

// Works from the grid description alone, so the size limit in check_grid is its only bound on
// allocation; grib1_grid_coordinates also weighs the message's data.
Result<std::vector<LatLon>> grib1_grid_latlon(const Grib1Gds& gds) {
  TESSOR_TRY(check_grid(gds));
  if (const auto* t = std::get_if<Grib1LatLon>(&gds.grid_template)) return latlon_grid(*t);
  if (const auto* t = std::get_if<Grib1Gaussian>(&gds.grid_template)) return gaussian_grid(*t);
  if (const auto* t = std::get_if<Grib1Lambert>(&gds.grid_template)) return lambert_grid(*t);
  // check_grid has ruled out Grib1OtherGrid, leaving the polar type. A new grid type needs its own
  // branch above, or std::get throws here.
  return polar_grid(std::get<Grib1Polar>(gds.grid_template));
}

namespace {

// The grid of a message whose sections hold the values of its every point.
Result<const Grib1Gds*> held_grid(const Grib1Message& message) {
  if (!message.gds) {
    return std::unexpected(GribError::parse("Cannot generate coordinates: no Grid Description Section (GDS) present"));
  }
  TESSOR_TRY(check_grid(*message.gds));
  // A grid larger than the message's values can cover is refused before
  // anything is allocated for its points.
  TESSOR_TRY(grib1_points_held(message, grib1_point_count(message)));
  // Points into message, so it is valid only while the message lives and its gds is left
  // unchanged.
  return &*message.gds;
}

}  // namespace

Result<std::vector<LatLon>> grib1_grid_coordinates(const Grib1Message& message) {
  TESSOR_ASSIGN_OR_RETURN(const Grib1Gds* gds, held_grid(message));
  return grib1_grid_latlon(*gds);
}

// Gives Nj latitudes and Ni longitudes in scan direction without expanding them to points. The
// axes do not reflect bit 0x20, so a caller pairing them with values must take the storage order
// from the scanning mode.
Result<Grib1LatLonAxes> grib1_grid_axes(const Grib1Message& message) {
  TESSOR_ASSIGN_OR_RETURN(const Grib1Gds* gds, held_grid(message));
  const auto* t = std::get_if<Grib1LatLon>(&gds->grid_template);
  if (t == nullptr) {
    return std::unexpected(unpack_fail(
        fmt::format("GRIB1 grid axes exist only for regular latitude/longitude grids, not for data representation "
                    "type {}",
                    gds->data_representation_type)));
  }
  return latlon_axes(*t);
}

}  // namespace packel
