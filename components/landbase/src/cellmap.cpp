// Pixel-to-cell maps: each pixel of a domain window goes to the padded cell
// whose centre is nearest in grid coordinates.
#include <bit>
#include <cmath>
#include <new>
#include <fmt/format.h>

#include "base/checked.hpp"
#include "landbase/pool.hpp"
#include "landbase/sampler.hpp"

namespace landbase {

namespace {

// The doubles go in as bit patterns, so a cached map is reused only for exactly the same numbers;
// even 0.0 and -0.0 count as different.
CellMapKey cell_map_key(const GeogDataset& ds, const SourceWindow& w) {
  const GeogIndex& ix = ds.index;
  return {std::bit_cast<std::uint64_t>(ix.dx),
          std::bit_cast<std::uint64_t>(ix.dy),
          std::bit_cast<std::uint64_t>(ix.known_x),
          std::bit_cast<std::uint64_t>(ix.known_y),
          std::bit_cast<std::uint64_t>(ix.known_lat),
          std::bit_cast<std::uint64_t>(ix.known_lon),
          static_cast<std::uint64_t>(w.x_start),
          static_cast<std::uint64_t>(w.y_start),
          static_cast<std::uint64_t>(ds.planes()),
          static_cast<std::uint64_t>(w.ny),
          static_cast<std::uint64_t>(w.nx)};
}

// Snaps a coordinate lying within 5e-5 of a half onto that half, so rounding noise cannot send
// pixels on a cell edge to different sides. 2.49997 becomes 2.5, and floor(2.5 + 0.5) then picks
// cell 3 rather than 2.
double half_cell_tolerance(double v) {
  const double b = std::floor(v) + 0.5;
  return std::fabs(v - b) < 5e-5 ? b : v;
}

}  // namespace

Result<std::shared_ptr<const PixelCellMap>> map_grid_cells_to_source(const GeographySampler& s, const GeogDataset& ds,
                                                                     const SourceWindow& w) {
  const CellMapKey key = cell_map_key(ds, w);
  {
    std::lock_guard lock(*s.cells_mu);
    // Only the latest map is cached. Callers share ownership, so a map they hold outlives its
    // replacement in the cache.
    if (s.cells_cache && s.cells_cache->first == key) return s.cells_cache->second;
  }
  {
    // The old map is let go before the new one is allocated, so the cache does not keep both in
    // memory. The lock is not held while building, so two threads may build at once; the last to
    // finish stays cached.
    std::lock_guard lock(*s.cells_mu);
    s.cells_cache.reset();
  }
  const auto n = base::checked_mul(w.ny, w.nx);
  if (!n) return invalid("Geography mapping dimensions overflow");
  auto map = std::make_shared<PixelCellMap>();
  try {
    map->resize(*n);
  } catch (const std::bad_alloc&) {
    const auto bytes = base::checked_mul<std::size_t>(*n, 8).value_or(SIZE_MAX);
    return invalid(fmt::format("Geography mapping could not allocate {} bytes of system memory", bytes));
  }
  const GeogIndex& ix = ds.index;
  const std::int64_t big_n = ds.nx_global;
  const auto h = static_cast<std::int64_t>(s.halo);
  const auto pnx = static_cast<std::int64_t>(s.pnx);
  const auto pny = static_cast<std::int64_t>(s.pny);
  const ModelGrid& grid = *s.grid;
  // Each row writes only its own w.nx entries, so the workers need no lock on the map.
  pool().for_each_index(w.ny, [&](std::size_t row) {
    for (std::size_t col = 0; col < w.nx; ++col) {
      std::int64_t x_src = static_cast<std::int64_t>(col) + w.x_start;
      // Folds the 1-based column into 1..big_n. With big_n 360, column 0 becomes 360 and 361
      // becomes 1; the added big_n is needed because % keeps the sign of a negative operand.
      if (ds.wraps_x) {
        std::int64_t m = (x_src - 1) % big_n;
        if (m < 0) m += big_n;
        x_src = m + 1;
      }
      double lon = std::fmod((static_cast<double>(x_src) - ix.known_x) * ix.dx + ix.known_lon + 180, 360.0);
      if (lon == 0) lon = 0.0;
      // fmod keeps the sign too, so negative remainders move up by 360 before the 180 is taken
      // off: 190 gives -170 and -190 gives 170.
      if (lon < 0) lon += 360;
      lon -= 180;
      const double lat =
          ix.known_lat + ix.dy * (static_cast<double>(static_cast<std::int64_t>(row) + w.y_start) - ix.known_y);
      auto [x, y] = lat_lon_to_grid(grid, lat, lon);
      std::int64_t entry = -1;
      // A pixel whose projection is not finite keeps -1, the mark for no cell.
      if (std::isfinite(x) && std::isfinite(y)) {
        x = half_cell_tolerance(x);
        y = half_cell_tolerance(y);
        const std::int64_t i = saturating_i64(std::floor(x + 0.5));
        const std::int64_t j = saturating_i64(std::floor(y + 0.5));
        // Turns a 1-based grid index into a 0-based padded one: with halo 3, cell 1 lands on 3.
        // The addition is checked because i and j may be saturated at the 64-bit limits.
        const auto r = base::checked_add(j, h - 1);
        const auto c = base::checked_add(i, h - 1);
        if (r && c && *r >= 0 && *c >= 0 && *r < pny && *c < pnx) entry = *r * pnx + *c;
      }
      (*map)[row * w.nx + col] = entry;
    }
  });
  // A window wider than the full circle meets the same source columns again. With nx_global 360
  // and w.nx 365, columns 360 to 364 are set to -1, so no source pixel is mapped twice.
  if (ds.wraps_x && static_cast<std::uint64_t>(ds.nx_global) < w.nx) {
    for (std::size_t row = 0; row < w.ny; ++row) {
      for (std::size_t col = static_cast<std::size_t>(ds.nx_global); col < w.nx; ++col) {
        (*map)[row * w.nx + col] = -1;
      }
    }
  }
  std::shared_ptr<const PixelCellMap> shared = std::move(map);
  {
    std::lock_guard lock(*s.cells_mu);
    s.cells_cache.emplace(key, shared);
  }
  return shared;
}

}  // namespace landbase
