/*
 * Differentiates row-major planes, x running fastest, along each axis and combines two such
 * gradients into dv/dx - du/dy. Each gradient has the plane's size checked against nx and ny
 * before a value is read, and the vorticity passes the first error on unchanged. The spacing is
 * one constant per axis.
 */
#include "morvent/met/dynamics.hpp"

#include <string>

#include "base/checked.hpp"
#include "base/result.hpp"

namespace morvent::met::dynamics {
namespace {

WrfResult<void> check_plane(std::span<const double> f, std::size_t nx, std::size_t ny) {
  // An overflowing product yields no value, so a wrapped one cannot happen to match the plane's
  // size.
  auto n = base::checked_mul(nx, ny);
  if (!n || *n != f.size()) {
    return wrf_error(WrfErrorKind::DimMismatch, "plane of " + std::to_string(f.size()) + " values is not " +
                                                    std::to_string(ny) + " x " + std::to_string(nx));
  }
  return {};
}

}  // namespace

WrfResult<std::vector<double>> gradient_x(std::span<const double> f, std::size_t nx, std::size_t ny, double dx) {
  TESSOR_TRY(check_plane(f, nx, ny));
  std::vector<double> out(f.size(), 0.0);
  // A single column has no neighbour to difference, so its gradient stays zero; row[1] would
  // belong to another row or none.
  if (nx == 1) return out;
  for (std::size_t j = 0; j < ny; ++j) {
    const double* row = f.data() + j * nx;
    double* o = out.data() + j * nx;
    // One-sided at the edges, centred between them: with dx = 2 the row 1, 3, 9 gives 1, 2, 3.
    o[0] = (row[1] - row[0]) / dx;
    o[nx - 1] = (row[nx - 1] - row[nx - 2]) / dx;
    for (std::size_t i = 1; i + 1 < nx; ++i) o[i] = (row[i + 1] - row[i - 1]) / (2.0 * dx);
  }
  return out;
}

WrfResult<std::vector<double>> gradient_y(std::span<const double> f, std::size_t nx, std::size_t ny, double dy) {
  TESSOR_TRY(check_plane(f, nx, ny));
  std::vector<double> out(f.size(), 0.0);
  if (ny == 1) return out;
  const auto at = [&](std::size_t j, std::size_t i) { return f[j * nx + i]; };
  for (std::size_t i = 0; i < nx; ++i) {
    out[i] = (at(1, i) - at(0, i)) / dy;
    out[(ny - 1) * nx + i] = (at(ny - 1, i) - at(ny - 2, i)) / dy;
    for (std::size_t j = 1; j + 1 < ny; ++j) out[j * nx + i] = (at(j + 1, i) - at(j - 1, i)) / (2.0 * dy);
  }
  return out;
}

WrfResult<std::vector<double>> relative_vorticity(std::span<const double> u, std::span<const double> v, std::size_t nx,
                                                  std::size_t ny, double dx, double dy) {
  auto dvdx = gradient_x(v, nx, ny, dx);
  if (!dvdx) return dvdx;
  auto dudy = gradient_y(u, nx, ny, dy);
  if (!dudy) return dudy;
  std::vector<double> out(std::min(dvdx->size(), dudy->size()));
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = (*dvdx)[k] - (*dudy)[k];
  return out;
}

}  // namespace morvent::met::dynamics
