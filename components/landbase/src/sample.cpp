// Continuous and categorical sampling of GEOG sources onto the padded grid.
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "landbase/sampler.hpp"

namespace landbase {

namespace {

constexpr double kSampleNaN = std::numeric_limits<double>::quiet_NaN();
// One degree of arc in metres on the model sphere.
constexpr double kMetresPerDegree = 111177.4733520388;

// The cell-centre positions depend on the source georeference alone, so the
// planes of one dataset share them. The slot is read and replaced under its
// lock; a caller keeps its own reference, so a replacement never pulls the
// positions from under a sampling still using them.
std::shared_ptr<const SourcePositions> cached_positions(const GeographySampler& s, const GeogDataset& ds) {
  const GeogIndex& ix = ds.index;
  // Doubles are compared by bit pattern, so only an exactly equal georeference reuses the slot.
  // Any new input to the position calculation has to be added to this key.
  const std::array<std::uint64_t, 10> key{
      std::bit_cast<std::uint64_t>(ix.dx),        std::bit_cast<std::uint64_t>(ix.dy),
      std::bit_cast<std::uint64_t>(ix.known_x),   std::bit_cast<std::uint64_t>(ix.known_y),
      std::bit_cast<std::uint64_t>(ix.known_lat), std::bit_cast<std::uint64_t>(ix.known_lon),
      static_cast<std::uint64_t>(ix.tile_y),      static_cast<std::uint64_t>(ds.nx_global),
      static_cast<std::uint64_t>(ds.wraps_x),     0};
  {
    std::lock_guard lock(*s.positions_mu);
    if (s.positions && s.positions->first == key) return s.positions->second;
  }
  // Computed without holding the lock, so other samplers aren't blocked. Two threads may compute
  // the same positions at once; the later one simply replaces the slot.
  auto computed = std::make_shared<const SourcePositions>(cell_center_source_positions(s, ds));
  std::lock_guard lock(*s.positions_mu);
  s.positions.emplace(key, computed);
  return computed;
}

}  // namespace

// True when a grid cell is at least four source pixels wide. At 0.00833333 degrees a pixel is
// about 926 m, so a 4000 m grid averages (4.3) and a 3000 m grid does not (3.2).
bool averages_cells(const GeographySampler& s, const GeogDataset& ds, bool cell_averaging) {
  return cell_averaging && s.dx / (std::fabs(ds.index.dx) * kMetresPerDegree) >= 4;
}

// Adds each pixel to the cell named by the map and divides at the end. Cells that receive no valid
// pixel come back as NaN, which sample_geog_source reads as "still to be interpolated".
std::vector<double> average_binned_pixels(const GeographySampler& s, const PixelCellMap& map,
                                          const std::vector<double>& pixels) {
  const std::size_t count = s.pnx * s.pny;
  std::vector<double> sum(count, 0.0);
  std::vector<std::uint64_t> n(count, 0);
  const std::size_t len = std::min(map.size(), pixels.size());
  for (std::size_t p = 0; p < len; ++p) {
    const std::int64_t k = map[p];
    // A negative entry marks a pixel that belongs to no cell. It has to be skipped before the cast
    // to unsigned below.
    if (k < 0 || std::isnan(pixels[p])) continue;
    if (static_cast<std::uint64_t>(k) >= count) fatal("pixel-to-cell map entry beyond the padded grid");
    sum[static_cast<std::size_t>(k)] += pixels[p];
    ++n[static_cast<std::size_t>(k)];
  }
  std::vector<double> out(count);
  for (std::size_t k = 0; k < count; ++k) out[k] = n[k] >= 1 ? sum[k] / static_cast<double>(n[k]) : kSampleNaN;
  return out;
}

// Works in stages: average if the source is fine enough, blank inactive cells, interpolate
// whatever is still NaN, then put fill into the rest. When averaging is off, every active cell
// goes through interpolation.
Result<FieldPlane> sample_geog_source(const GeographySampler& s, const GeogDataset& ds, const SourceWindow& w,
                                      std::size_t plane, const std::vector<InterpMethod>& seq, double fill,
                                      bool cell_averaging, const std::vector<std::uint8_t>* active_mask) {
  const std::size_t count = s.pny * s.pnx;
  // Tested first so that the subtraction in the next check can't go below zero.
  if (plane < w.z_start) fatal("source plane precedes this window");
  if (plane - w.z_start >= w.nz) fatal("source plane is not stored in this window");
  std::vector<double> values;
  if (averages_cells(s, ds, cell_averaging)) {
    TESSOR_ASSIGN_OR_RETURN(const std::vector<double> pixels, window_plane(w, plane));
    TESSOR_ASSIGN_OR_RETURN(auto map, map_grid_cells_to_source(s, ds, w));
    values = average_binned_pixels(s, *map, pixels);
  } else {
    values.assign(count, kSampleNaN);
  }
  if (active_mask) {
    if (active_mask->size() != count) {
      return invalid(fmt::format("active mask has {} cells, expected {}", active_mask->size(), count));
    }
    for (std::size_t i = 0; i < count; ++i) {
      // Overwrites any average already computed for an inactive cell.
      if ((*active_mask)[i] == 0) values[i] = fill;
    }
  }
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < count; ++i) {
    // The mask is tested again because fill may itself be NaN, and inactive cells must not be
    // interpolated in that case.
    if (std::isnan(values[i]) && (!active_mask || (*active_mask)[i] != 0)) pending.push_back(i);
  }
  if (!pending.empty()) {
    const auto positions = cached_positions(s, ds);
    const SourcePositions& pos = *positions;
    const GeogIndex& ix = ds.index;
    const std::int64_t big_n = ds.nx_global;
    struct Point {
      std::size_t cell;
      double x, y;
    };
    // Points are grouped by the origin of the tile that contains them, so each tile is loaded once
    // per call however many cells need it.
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Point>> groups;
    for (std::size_t i : pending) {
      std::int64_t tx = 0, ty = 0;
      double px = 0, py = 0;
      if (pos.single) {
        // This branch keeps every step in single precision. Doing part of it in double could put a
        // point near a tile edge into the neighbouring tile.
        auto x = static_cast<float>(pos.xs[i]);
        const auto y = static_cast<float>(pos.ys[i]);
        // Pixel numbers start at 1 with centres on integers, so a wrapped x belongs in [0.5, n +
        // 0.5). With n = 360, 360.7 becomes 0.7 and 0.2 becomes 360.2. Only one turn is corrected.
        if (ds.wraps_x) {
          const auto n = static_cast<float>(big_n);
          const auto limit = static_cast<float>(static_cast<double>(big_n) + 0.5);
          if (x >= limit) x = x - n;
          if (x < 0.5f) x = x + n;
        }
        const auto fx = static_cast<float>(ix.tile_x);
        const auto fy = static_cast<float>(ix.tile_y);
        // Gives the 1-based first pixel of the containing tile. With tile_x = 1200, x = 1200.4
        // yields 1 and x = 1200.6 yields 1201. The conversion saturates, so extreme positions
        // don't cause an undefined cast.
        tx = saturating_i64(std::floor((x - 0.5f) / fx)) * ix.tile_x + 1;
        ty = saturating_i64(std::floor((y - 0.5f) / fy)) * ix.tile_y + 1;
        px = x;
        py = y;
      } else {
        double x = pos.xs[i];
        const double y = pos.ys[i];
        if (ds.wraps_x) {
          const auto n = static_cast<double>(big_n);
          if (x >= n + 0.5) x = x - n;
          if (x < 0.5) x = x + n;
        }
        const auto fx = static_cast<double>(static_cast<float>(ix.tile_x));
        const auto fy = static_cast<double>(static_cast<float>(ix.tile_y));
        tx = saturating_i64(std::floor((x - 0.5) / fx)) * ix.tile_x + 1;
        ty = saturating_i64(std::floor((y - 0.5) / fy)) * ix.tile_y + 1;
        px = x;
        py = y;
      }
      groups[{tx, ty}].push_back({i, px, py});
    }
    for (const auto& [origin, points] : groups) {
      TESSOR_ASSIGN_OR_RETURN(auto tile, load_tile_window(ds, origin.first, origin.second));
      // An absent tile is not an error; its cells stay NaN and receive fill at the end.
      if (!tile) continue;
      TESSOR_ASSIGN_OR_RETURN(const std::vector<double> tile_pixels, window_plane(*tile, plane));
      // Holds a raw pointer into tile_pixels, so that vector must stay alive and unresized until
      // interp_seq returns.
      const InterpPlane ip{tile_pixels.data(), tile->ny, tile->nx, static_cast<double>(tile->x_start),
                           static_cast<double>(tile->y_start)};
      std::vector<double> xi, yi;
      xi.reserve(points.size());
      yi.reserve(points.size());
      for (const Point& p : points) {
        xi.push_back(p.x);
        yi.push_back(p.y);
      }
      TESSOR_ASSIGN_OR_RETURN(auto got, interp_seq(seq, ip, xi, yi));
      // Results come back in the order of points, and the stored cell index scatters them to the
      // grid.
      for (std::size_t k = 0; k < points.size(); ++k) values[points[k].cell] = got[k];
    }
  }
  for (double& v : values) {
    if (std::isnan(v)) v = fill;
  }
  return FieldPlane{std::move(values), s.pny, s.pnx};
}

// Produces k planes of shares, with category c of cell i at c * m + i. A continuous source
// supplies one plane per category and is normalised; a categorical source has its pixels counted
// per cell.
Result<CategoryStack> sample_category_source(const GeographySampler& s, const GeogDataset& ds, const SourceWindow& w,
                                             bool cell_averaging) {
  const GeogIndex& ix = ds.index;
  if (!ix.category_min || !ix.category_max || *ix.category_max < *ix.category_min) {
    return invalid("category source requires a valid category_min/category_max");
  }
  const std::int64_t cmin = *ix.category_min;
  const std::int64_t cmax = *ix.category_max;
  const std::size_t m = s.pny * s.pnx;
  // The range is inclusive, so 1..21 gives 21 categories. Both steps are overflow-checked because
  // the bounds come from the dataset's index.
  const auto k_count =
      base::checked_sub(cmax, cmin).and_then([](std::int64_t v) { return base::checked_add(v, std::int64_t{1}); });
  const auto total = k_count.and_then(
      [&](std::int64_t k) { return base::checked_mul(static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(m)); });
  // Must precede the allocations below, whose sizes are k * m.
  if (!total || *total > kMaxSourceValues) {
    return invalid(fmt::format("DUV GEOG index {} declares categories {}..{}, too many to sample",
                               base::fs::display_path(ds.folder / "index"), cmin, cmax));
  }
  const auto k = static_cast<std::size_t>(*k_count);
  const std::size_t nz = ds.planes();
  std::vector<double> values(k * m, 0.0);
  if (ix.type == GeogType::Continuous) {
    if (nz != k) {
      return invalid(
          fmt::format("continuous category source declares {} z planes for {} categories ({}..{})", nz, k, cmin, cmax));
    }
    std::vector<float> planes(k * m);
    // Plane p stands for category cmin + p. Sampling with fill 0 makes missing data count as no
    // share.
    for (std::size_t p = 0; p < k; ++p) {
      TESSOR_ASSIGN_OR_RETURN(auto sampled,
                              sample_geog_source(s, ds, w, p, {InterpMethod::Bilinear}, 0.0, cell_averaging, nullptr));
      for (std::size_t i = 0; i < m; ++i) planes[p * m + i] = static_cast<float>(sampled.values[i]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      float sum = 0.0f;
      for (std::size_t p = 0; p < k; ++p) sum += planes[p * m + i];
      // Scales the shares to sum to 1: 0.2 and 0.6 become 0.25 and 0.75. Where the sum is not
      // positive, the cell keeps zeros in every category and the division is avoided.
      if (sum > 0.0f) {
        for (std::size_t p = 0; p < k; ++p) values[p * m + i] = static_cast<double>(planes[p * m + i] / sum);
      }
    }
    return CategoryStack{std::move(values), k, s.pny, s.pnx};
  }
  if (nz != 1) return invalid(fmt::format("categorical source must have one z plane, got {}", nz));
  TESSOR_ASSIGN_OR_RETURN(auto map, map_grid_cells_to_source(s, ds, w));
  std::vector<std::uint32_t> counts(k * m, 0);
  std::vector<std::uint64_t> totals(m, 0);
  const std::size_t len = std::min(map->size(), w.words.size());
  for (std::size_t p = 0; p < len; ++p) {
    const std::int64_t cell = (*map)[p];
    if (cell < 0) continue;
    const std::int64_t v = w.words[p];
    // Words outside the declared range are left out of the totals too, so shares are relative to
    // recognised pixels only.
    if (v < cmin || v > cmax) continue;
    ++counts[static_cast<std::size_t>(v - cmin) * m + static_cast<std::size_t>(cell)];
    ++totals[static_cast<std::size_t>(cell)];
  }
  bool any_empty = false;
  for (std::size_t i = 0; i < m; ++i) {
    if (totals[i] == 0) {
      any_empty = true;
      continue;
    }
    // Multiplying by a float reciprocal can differ in the last bit from a direct division, so
    // swapping one for the other may change results.
    const float s_inv = 1.0f / static_cast<float>(std::max(static_cast<double>(totals[i]), 1.0));
    for (std::size_t c = 0; c < k; ++c) {
      values[c * m + i] = static_cast<double>(static_cast<float>(counts[c * m + i]) * s_inv);
    }
  }
  // Cells without a counted pixel take the category of the nearest source pixel. The positions are
  // fetched only if such a cell exists.
  if (any_empty) {
    const auto positions = cached_positions(s, ds);
    const SourcePositions& pos = *positions;
    for (std::size_t i = 0; i < m; ++i) {
      if (totals[i] != 0) continue;
      std::int64_t col = 0, row = 0;
      if (pos.single) {
        // Rounds to the nearest pixel number, halves upwards: 7.4 gives 7 and 7.5 gives 8. Each
        // branch keeps its own precision.
        col = saturating_i64(std::floor(static_cast<float>(pos.xs[i]) + 0.5f));
        row = saturating_i64(std::floor(static_cast<float>(pos.ys[i]) + 0.5f));
      } else {
        col = saturating_i64(std::floor(pos.xs[i] + 0.5));
        row = saturating_i64(std::floor(pos.ys[i] + 0.5));
      }
      // Converts dataset pixel numbers into offsets within the window, with overflow mapped to -1.
      col = base::checked_sub(col, w.x_start).value_or(-1);
      row = base::checked_sub(row, w.y_start).value_or(-1);
      if (ds.wraps_x) {
        // The remainder keeps the sign of the dividend in C++, so negatives need one more turn:
        // with 360 columns, -2 becomes 358.
        col %= ds.nx_global;
        if (col < 0) col += ds.nx_global;
      }
      // A cell whose nearest pixel lies outside the window keeps zeros in all categories; so does
      // one whose pixel holds an undeclared category.
      if (col < 0 || row < 0 || static_cast<std::uint64_t>(col) >= w.nx || static_cast<std::uint64_t>(row) >= w.ny) {
        continue;
      }
      const std::int64_t v = w.words[static_cast<std::size_t>(row) * w.nx + static_cast<std::size_t>(col)];
      if (v >= cmin && v <= cmax) values[static_cast<std::size_t>(v - cmin) * m + i] = 1.0;
    }
  }
  return CategoryStack{std::move(values), k, s.pny, s.pnx};
}

}  // namespace landbase
