// The terrain override: the elevation raster averaged onto the model grid
// widened by a halo, checked for holes, smoothed and cut back.
#include "landbase/terrain.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/checked.hpp"

#include "base/result.hpp"
#include "landbase/crs.hpp"
#include "landbase/warp.hpp"

namespace landbase {

// Expresses the model grid as a north-up raster frame in projected metres. The reference point
// fixes x1, y1, the centre of cell (1, 1). The transform wants the outer corner of the top-left
// cell, hence half a cell west and, from the northernmost centre at y1 + (e_sn - 2) * dy, half a
// cell north. With e_sn = 5 there are 4 rows and the top edge is y1 + 3.5 * dy.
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

Result<GridSpec> widen_grid(const GridSpec& grid, std::uint64_t h) {
  // A halo wider than any grid could hold is refused before the sizes
  // overflow; the warps refuse anything too large to allocate.
  constexpr std::uint64_t kMaxHalo = std::uint64_t{1} << 24;
  if (h > kMaxHalo) return invalid(fmt::format("halo of {} cells is too large", h));
  GridSpec wide = grid;
  if (h == 0) return wide;
  const auto hh = static_cast<std::int64_t>(h);
  const auto we = base::checked_add(grid.e_we, 2 * hh);
  const auto sn = base::checked_add(grid.e_sn, 2 * hh);
  if (!we || !sn) return invalid(fmt::format("halo of {} cells is too large", h));
  wide.e_we = *we;
  wide.e_sn = *sn;
  // The reference point moves with the new origin, so its location on the ground stays put: with h
  // = 3, e_we 101 becomes 107 and known_x 50 becomes 53.
  wide.known_x += static_cast<double>(h);
  wide.known_y += static_cast<double>(h);
  return wide;
}

Result<FieldPlane> resample_terrain_to_grid(const GridSpec& grid, const Raster& raster, std::uint64_t halo,
                                            std::uint64_t passes) {
  TESSOR_ASSIGN_OR_RETURN(auto wide, widen_grid(grid, halo));
  const GridFrame frame = model_grid_as_raster(wide);
  TESSOR_ASSIGN_OR_RETURN(auto warped, warp_continuous(raster, frame.crs, frame.transform, frame.rows, frame.cols,
                                                       ResampleMethod::Average));
  std::uint64_t holes = 0;
  for (double v : warped)
    if (!std::isfinite(v)) ++holes;
  // Holes are counted over the halo as well, and one is enough to refuse the terrain before
  // smoothing could spread it.
  if (holes != 0) return invalid(fmt::format("high-resolution terrain lacks {} target values", holes));
  FieldPlane plane{std::move(warped), static_cast<std::size_t>(frame.rows), static_cast<std::size_t>(frame.cols)};
  if (passes > 0) {
    TESSOR_ASSIGN_OR_RETURN(auto smoothed, smooth_grid_checked(plane, static_cast<std::size_t>(passes)));
    plane = std::move(smoothed);
  }
  const std::size_t ny = grid.e_sn > 1 ? static_cast<std::size_t>(grid.e_sn - 1) : 0;
  const std::size_t nx = grid.e_we > 1 ? static_cast<std::size_t>(grid.e_we - 1) : 0;
  FieldPlane out{std::vector<double>(ny * nx), ny, nx};
  // Both planes are row-major but differ in width, so the source index uses plane.nx. With a halo
  // of 3, output cell (0, 0) reads row 3, column 3 of the wide plane. An axis with no cells leaves
  // the loop empty.
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) out.values[r * nx + c] = plane.values[(r + halo) * plane.nx + (c + halo)];
  return out;
}

}  // namespace landbase
