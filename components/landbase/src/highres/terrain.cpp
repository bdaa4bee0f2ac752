// The terrain override: the elevation raster averaged onto the model grid
// widened by a halo, checked for holes, smoothed and cut back.
#include "landbase/terrain.hpp"

#include <cmath>

#include <fmt/format.h>

#include "landbase/crs.hpp"
#include "landbase/warp.hpp"

namespace landbase {

GridFrame model_grid_as_raster(const GridSpec& g) {
  RasterCrs crs{RasterCrsKind::ModelGrid, {}, g};
  const auto p = build_projector(crs);
  const auto [X, Y] = forward(p, g.ref_lon, g.ref_lat);
  const double x1 = X - (g.known_x - 1) * g.dx;
  const double y1 = Y - (g.known_y - 1) * g.dy;
  GridFrame f;
  f.crs = crs;
  f.transform = {g.dx, 0.0, x1 - g.dx / 2, 0.0, -g.dy, y1 + (static_cast<double>(g.e_sn) - 1.5) * g.dy};
  f.rows = g.e_sn > 1 ? static_cast<std::uint64_t>(g.e_sn - 1) : 0;
  f.cols = g.e_we > 1 ? static_cast<std::uint64_t>(g.e_we - 1) : 0;
  return f;
}

Result<FieldPlane> resample_terrain_to_grid(const GridSpec& grid, const Raster& raster, std::uint64_t halo,
                                            std::uint64_t passes) {
  GridSpec wide = grid;
  if (halo > 0) {
    const auto h = static_cast<std::int64_t>(halo);
    wide.e_we += 2 * h;
    wide.e_sn += 2 * h;
    wide.known_x += static_cast<double>(halo);
    wide.known_y += static_cast<double>(halo);
  }
  const GridFrame frame = model_grid_as_raster(wide);
  auto warped = warp_continuous(raster, frame.crs, frame.transform, frame.rows, frame.cols, ResampleMethod::Average);
  if (!warped) return std::unexpected(warped.error());
  std::uint64_t holes = 0;
  for (double v : *warped)
    if (!std::isfinite(v)) ++holes;
  if (holes != 0) return invalid(fmt::format("high-resolution terrain lacks {} target values", holes));
  FieldPlane plane{std::move(*warped), static_cast<std::size_t>(frame.rows), static_cast<std::size_t>(frame.cols)};
  if (passes > 0) {
    auto smoothed = smooth_grid_checked(plane, static_cast<std::size_t>(passes));
    if (!smoothed) return std::unexpected(smoothed.error());
    plane = std::move(*smoothed);
  }
  const std::size_t ny = grid.e_sn > 1 ? static_cast<std::size_t>(grid.e_sn - 1) : 0;
  const std::size_t nx = grid.e_we > 1 ? static_cast<std::size_t>(grid.e_we - 1) : 0;
  FieldPlane out{std::vector<double>(ny * nx), ny, nx};
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) out.values[r * nx + c] = plane.values[(r + halo) * plane.nx + (c + halo)];
  return out;
}

}  // namespace landbase
