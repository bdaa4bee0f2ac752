// Corner mapping, the three continuous warps, category fractions and tile
// mosaics. Each target corner is projected once; a cell's footprint is the
// source-pixel box spanned by its first and last corners.
#include "landbase/warp.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <limits>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "landbase/pool.hpp"

namespace landbase {

namespace {

constexpr double kWarpNaN = std::numeric_limits<double>::quiet_NaN();
// Absorbs rounding noise from the projections, in source pixels. A corner that should lie on a
// pixel edge but lands slightly past it would otherwise pull in a whole extra row or column.
constexpr double kSlack = 1e-10;

// Half-open column and row ranges. A default-constructed footprint is empty, which is how a box
// outside the source is reported.
struct Footprint {
  std::uint64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  [[nodiscard]] bool empty() const { return c0 >= c1 || r0 >= r1; }
};

// Box of source pixels between corners 00 and 11; nullopt when a corner is
// not finite.
std::optional<Footprint> footprint(double ca, double cb, double ra, double rb, std::uint64_t width,
                                   std::uint64_t height) {
  // A corner that can't be projected gives nullopt rather than an empty box; both lead the callers
  // to their fallbacks.
  if (!std::isfinite(ca) || !std::isfinite(cb) || !std::isfinite(ra) || !std::isfinite(rb)) return std::nullopt;
  // The low edge is rounded down and the high edge up, each nudged inwards by the slack first.
  // Corners 2.3 and 4.6 give [2, 5), while 2.99999999999 and 5.00000000001 give [3, 5) rather than
  // [2, 6).
  auto lo = [](double v) { return std::max(std::floor(v + kSlack), 0.0); };
  auto hi = [](double v, std::uint64_t n) { return std::min(std::ceil(v - kSlack), static_cast<double>(n)); };
  // Taking min and max accepts corners in either order, so target and source axes may run in
  // opposite directions.
  const double c0 = lo(std::min(ca, cb)), c1 = hi(std::max(ca, cb), width);
  const double r0 = lo(std::min(ra, rb)), r1 = hi(std::max(ra, rb), height);
  Footprint f;
  // Returns before the casts because hi is not clamped at zero: corners -5 and -3 give c0 = 0 and
  // c1 = -3, and converting a negative double to unsigned is undefined.
  if (!(c0 < c1) || !(r0 < r1)) return f;
  f.c0 = static_cast<std::uint64_t>(c0);
  f.c1 = static_cast<std::uint64_t>(c1);
  f.r0 = static_cast<std::uint64_t>(r0);
  f.r1 = static_cast<std::uint64_t>(r1);
  return f;
}

// Pixel centres sit at half-integers, hence the shift by 0.5. For cx = 3.2, u is 2.7, so columns 2
// and 3 are blended with weights 0.3 and 0.7. One NaN among the four neighbours makes the result
// NaN; weights are not redistributed.
double bilinear(const Raster& s, double cx, double cy) {
  const double u = cx - 0.5, v = cy - 0.5;
  const double c0 = std::floor(u), r0 = std::floor(v);
  // All four neighbours must exist, so points within half a pixel of the border yield NaN, as does
  // any source one pixel wide or high. The negated comparisons also catch NaN coordinates before
  // they are cast.
  if (!(c0 >= 0) || !(r0 >= 0) || c0 + 1 > static_cast<double>(s.width) - 1 ||
      r0 + 1 > static_cast<double>(s.height) - 1)
    return kWarpNaN;
  const auto c = static_cast<std::uint64_t>(c0), r = static_cast<std::uint64_t>(r0);
  const double p00 = s.values[r * s.width + c], p10 = s.values[r * s.width + c + 1];
  const double p01 = s.values[(r + 1) * s.width + c], p11 = s.values[(r + 1) * s.width + c + 1];
  if (std::isnan(p00) || std::isnan(p10) || std::isnan(p01) || std::isnan(p11)) return kWarpNaN;
  const double sx = u - c0, ty = v - r0;
  return p00 * (1 - sx) * (1 - ty) + p10 * sx * (1 - ty) + p01 * (1 - sx) * ty + p11 * sx * ty;
}

// Row-major index of the pixel that contains the point, or nullopt outside the raster. Range
// checks are done on doubles because casting a negative or huge value to unsigned would be
// undefined.
std::optional<std::uint64_t> pixel_at(double cx, double cy, std::uint64_t width, std::uint64_t height) {
  const double c = std::floor(cx), r = std::floor(cy);
  if (!std::isfinite(c) || !std::isfinite(r) || c < 0 || r < 0 || c >= static_cast<double>(width) ||
      r >= static_cast<double>(height))
    return std::nullopt;
  return static_cast<std::uint64_t>(r) * width + static_cast<std::uint64_t>(c);
}

double nearest(const Raster& s, double cx, double cy) {
  const auto at = pixel_at(cx, cy, s.width, s.height);
  return at ? s.values[*at] : kWarpNaN;
}

std::string debug_list(std::span<const double> v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += base::num::debug_float(v[i]);
  }
  return out + "]";
}

// Saturates at the int64 limits, since casting a larger double is undefined. NaN becomes 0, which
// mosaic_tiles then rejects as an empty grid.
std::int64_t round_count(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Checks both multiplications for overflow and caps the result at 2^31 cells. Callers run it
// before allocating output, which at the cap is already 16 GiB of doubles.
Result<std::size_t> checked_cells(std::uint64_t a, std::uint64_t b, std::uint64_t c = 1) {
  const auto n = base::checked_mul(a, b).and_then([&](std::uint64_t v) { return base::checked_mul(v, c); });
  if (!n || *n > (std::uint64_t{1} << 31))
    return invalid(fmt::format("warp target of {}x{}x{} cells is too large", c, a, b));
  return static_cast<std::size_t>(*n);
}

}  // namespace

// Fills corner row r: cols + 1 points, carried from target coordinates through lon/lat to
// fractional source pixels. Each call writes only its own slice of out, which lets rows run in
// parallel without locking.
void map_points_to_source_pixels(std::size_t r, const CrsProjector& target_projector,
                                 const CrsProjector& source_projector, const GeoTransform& t, const GeoTransform& s,
                                 std::uint64_t cols, CornerArrays& out) {
  for (std::uint64_t i = 0; i <= cols; ++i) {
    const double x = t[2] + static_cast<double>(i) * t[0];
    const double y = t[5] + static_cast<double>(r) * t[4];
    const auto [lon, lat] = inverse(target_projector, x, y);
    const auto [X, Y] = forward(source_projector, lon, lat);
    const std::size_t k = r * static_cast<std::size_t>(cols + 1) + i;
    // Inverts the source transform using only its steps and origin, so it holds for unrotated
    // rasters. With origin 1000 and step 30, X = 1075 lands at column 2.5.
    out.cols[k] = (X - s[2]) / s[0];
    out.rows[k] = (Y - s[5]) / s[4];
  }
}

// Cells share their corners, so a grid of rows by cols needs (rows + 1) by (cols + 1) points. Both
// projectors are built once and then read by every row's task.
CornerArrays source_pixel_corners(const Raster& source, const RasterCrs& target_crs, const GeoTransform& t,
                                  std::uint64_t rows, std::uint64_t cols) {
  const std::size_t n = static_cast<std::size_t>((rows + 1) * (cols + 1));
  CornerArrays out{std::vector<double>(n, kWarpNaN), std::vector<double>(n, kWarpNaN)};
  const CrsProjector tp = build_projector(target_crs), sp = build_projector(source.crs);
  pool().for_each_index(static_cast<std::size_t>(rows + 1),
                        [&](std::size_t r) { map_points_to_source_pixels(r, tp, sp, t, source.transform, cols, out); });
  return out;
}

// Turns the corner grid into one value per target cell. Average falls back to finer sampling where
// it finds no data; the other methods do not.
std::vector<double> warp_average_cells(const CornerArrays& k, std::uint64_t rows, std::uint64_t cols,
                                       ResampleMethod method, const Raster& source) {
  std::vector<double> out(static_cast<std::size_t>(rows * cols), kWarpNaN);
  const std::size_t stride = static_cast<std::size_t>(cols + 1);
  pool().for_each_index(static_cast<std::size_t>(rows), [&](std::size_t l) {
    // Output rows are stored in reverse of corner-row order: with rows = 3, l = 0 is written to
    // output row 2. warp_categories flips in the same way.
    double* dst = out.data() + (static_cast<std::size_t>(rows) - 1 - l) * static_cast<std::size_t>(cols);
    for (std::size_t i = 0; i < cols; ++i) {
      // Indices of the cell's four corners; a and d are diagonal opposites. The stride is one more
      // than the number of cells: with cols = 4, cell l = 1, i = 2 has corners 7, 8, 12 and 13.
      const std::size_t a = l * stride + i, b = a + 1, c = a + stride, d = c + 1;
      // The centre is averaged in source pixel space, not projected separately. One NaN corner
      // makes it NaN, and both bilinear and nearest then return NaN.
      const double cx = (k.cols[a] + k.cols[b] + k.cols[c] + k.cols[d]) / 4;
      const double cy = (k.rows[a] + k.rows[b] + k.rows[c] + k.rows[d]) / 4;
      double v = kWarpNaN;
      if (method == ResampleMethod::Average) {
        const auto fp = footprint(k.cols[a], k.cols[d], k.rows[a], k.rows[d], source.width, source.height);
        if (fp && !fp->empty()) {
          double sum = 0;
          std::uint64_t n = 0;
          for (std::uint64_t r = fp->r0; r < fp->r1; ++r)
            for (std::uint64_t q = fp->c0; q < fp->c1; ++q) {
              const double x = source.values[r * source.width + q];
              // Missing pixels are left out of both the sum and the count, so they don't pull the
              // mean towards any value.
              if (!std::isnan(x)) sum += x, ++n;
            }
          if (n > 0) v = sum / static_cast<double>(n);
        }
        // Reached when the footprint is unusable, empty or entirely NaN. Bilinear needs four valid
        // neighbours; nearest can still answer at the source border or beside a gap.
        if (std::isnan(v)) v = bilinear(source, cx, cy);
        if (std::isnan(v)) v = nearest(source, cx, cy);
      } else if (method == ResampleMethod::Bilinear) {
        v = bilinear(source, cx, cy);
      } else {
        v = nearest(source, cx, cy);
      }
      dst[i] = v;
    }
  });
  return out;
}

Result<std::vector<double>> warp_continuous(const Raster& source, const RasterCrs& target_crs,
                                            const GeoTransform& target, std::uint64_t rows, std::uint64_t cols,
                                            ResampleMethod method) {
  // A target with no rows passes and produces an empty result; only missing columns with rows
  // present are refused.
  if (cols == 0 && rows > 0) return invalid("continuous warp target has no columns");
  // Must come before the corner grid is built, as that step allocates and multiplies without
  // checks of its own.
  TESSOR_TRY(checked_cells(rows, cols));
  const CornerArrays k = source_pixel_corners(source, target_crs, target, rows, cols);
  return warp_average_cells(k, rows, cols, method, source);
}

// Computes one corner row's cells for all categories, with category q of cell i at q * cols + i.
// Categories are numbered from 1, and valid pixels must hold 1..k because the value is used as an
// index unchecked; warp_categories verifies this first.
std::vector<double> warp_category_fractions_row(std::size_t l, const CornerArrays& c, std::uint64_t cols,
                                                std::uint64_t k, const std::vector<std::uint8_t>& valid,
                                                const std::vector<std::int16_t>& values, std::uint64_t width,
                                                std::uint64_t height) {
  const auto nx = static_cast<std::size_t>(cols);
  std::vector<double> out(static_cast<std::size_t>(k) * nx, kWarpNaN);
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(k));
  const std::size_t stride = nx + 1;
  for (std::size_t i = 0; i < nx; ++i) {
    const std::size_t a = l * stride + i, b = a + 1, cc = a + stride, d = cc + 1;
    std::fill(counts.begin(), counts.end(), 0);
    std::uint64_t total = 0;
    const auto fp = footprint(c.cols[a], c.cols[d], c.rows[a], c.rows[d], width, height);
    if (fp && !fp->empty()) {
      for (std::uint64_t r = fp->r0; r < fp->r1; ++r)
        for (std::uint64_t q = fp->c0; q < fp->c1; ++q) {
          const std::size_t p = static_cast<std::size_t>(r * width + q);
          if (valid[p] != 0) ++counts[static_cast<std::size_t>(values[p] - 1)], ++total;
        }
    }
    // Only valid pixels count towards the total, so the shares sum to 1 up to rounding: counts of
    // 3 and 1 give 0.75 and 0.25.
    if (total > 0) {
      for (std::size_t q = 0; q < k; ++q) out[q * nx + i] = static_cast<double>(counts[q]) / static_cast<double>(total);
      continue;
    }
    const double cx = (c.cols[a] + c.cols[b] + c.cols[cc] + c.cols[d]) / 4;
    const double cy = (c.rows[a] + c.rows[b] + c.rows[cc] + c.rows[d]) / 4;
    // With no valid pixel in the footprint, the pixel under the cell centre gets the full share.
    // If that one is missing or masked too, all k values of the cell stay NaN.
    const auto at = pixel_at(cx, cy, width, height);
    if (at && valid[*at] != 0) {
      for (std::size_t q = 0; q < k; ++q) out[q * nx + i] = 0.0;
      out[static_cast<std::size_t>(values[*at] - 1) * nx + i] = 1.0;
    }
  }
  return out;
}

Result<std::vector<double>> warp_categories(const std::vector<std::int16_t>& values,
                                            const std::vector<std::uint8_t>& valid, const Raster& g,
                                            const RasterCrs& target_crs, const GeoTransform& target, std::uint64_t rows,
                                            std::uint64_t cols, std::uint64_t k) {
  const auto pixels = base::checked_mul(g.height, g.width);
  if (!pixels || values.size() != valid.size() || values.size() != *pixels)
    return invalid("category values and validity mask shapes differ");
  // Guards the unchecked indexing in the row function. Masked-out pixels may hold any number, as
  // they are never used as an index.
  for (std::size_t p = 0; p < values.size(); ++p) {
    if (valid[p] != 0 && (values[p] < 1 || static_cast<std::uint64_t>(values[p]) > k))
      return invalid(fmt::format("mapped category {} is outside 1..{}", values[p], k));
  }
  TESSOR_ASSIGN_OR_RETURN(auto cells, checked_cells(rows, cols, k));
  // Here cells is 0, so this returns an empty vector without projecting anything.
  if (rows == 0 || cols == 0) return std::vector<double>(cells, kWarpNaN);
  const CornerArrays c = source_pixel_corners(g, target_crs, target, rows, cols);
  std::vector<double> out(cells, kWarpNaN);
  const std::size_t plane = static_cast<std::size_t>(rows * cols);
  pool().for_each_index(static_cast<std::size_t>(rows), [&](std::size_t l) {
    const std::size_t orow = (static_cast<std::size_t>(rows) - 1 - l) * static_cast<std::size_t>(cols);
    const auto row = warp_category_fractions_row(l, c, cols, k, valid, values, g.width, g.height);
    // The row result is split so that each category fills its own plane. With rows = 2 and cols =
    // 3, category index 1 of corner row 0 starts at 1 * 6 + 3 = 9. Tasks never touch the same
    // elements.
    for (std::size_t q = 0; q < k; ++q)
      std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(q * cols), cols,
                  out.begin() + static_cast<std::ptrdiff_t>(q * plane + orow));
  });
  return out;
}

// Samples the listed mosaic rows at cell centres. The rows are absolute mosaic numbers, while the
// output is packed by their position in the list.
std::vector<double> sample_mosaic_rows(std::span<const std::uint64_t> rows, std::uint64_t width, double top,
                                       double y_step, double left, double x_step, const std::vector<Raster>& tiles) {
  std::vector<double> out(rows.size() * static_cast<std::size_t>(width), kWarpNaN);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // The half step aims at the cell centre: top 100, step 10 and row 2 give y = 75.
    const double y = top - (static_cast<double>(rows[k]) + 0.5) * y_step;
    for (std::uint64_t i = 0; i < width; ++i) {
      const double x = left + (static_cast<double>(i) + 0.5) * x_step;
      // Tile order is priority: the first tile with a non-NaN pixel at the point wins, and a NaN
      // falls through to the next. Reordering the tiles can change overlapping areas.
      for (const auto& t : tiles) {
        const auto& g = t.transform;
        const auto at = pixel_at((x - g[2]) / g[0], (y - g[5]) / g[4], t.width, t.height);
        if (!at) continue;
        const double v = t.values[*at];
        if (!std::isnan(v)) {
          out[k * static_cast<std::size_t>(width) + static_cast<std::size_t>(i)] = v;
          break;
        }
      }
    }
  }
  return out;
}

Result<std::pair<Raster, std::uint64_t>> mosaic_tiles(const std::vector<Raster>& tiles,
                                                      const std::array<double, 4>& bounds,
                                                      std::optional<double> resolution, std::optional<double> nodata) {
  if (tiles.empty()) return invalid("terrain window derivation requires >= 1 tile");
  const RasterCrs& ref = tiles.front().crs;
  // Every tile is checked before sampling, which divides by g[0] and g[4] and ignores the rotation
  // terms.
  for (const auto& t : tiles) {
    if (!raster_crs_eq(t.crs, ref)) return invalid("mosaic tiles disagree on CRS");
    const auto& g = t.transform;
    if (!(g[1] == 0 && g[3] == 0 && g[0] > 0 && g[4] < 0))
      return invalid("mosaic tile transform " + debug_list(g) + " is not north-up rectilinear");
  }
  // Without an explicit resolution, the first tile sets the grid spacing; other tiles may differ
  // because they are sampled point by point.
  const double rx = resolution ? *resolution : tiles.front().transform[0];
  const double ry = resolution ? *resolution : -tiles.front().transform[4];
  const auto [west, south, east, north] = bounds;
  // Rounds to whole cells, and the grid is anchored at west and north. A width of 1000 at step 30
  // gives 33 columns covering 990, so the east and south edges may not match the bounds exactly.
  const std::int64_t cols = round_count((east - west) / rx), rows = round_count((north - south) / ry);
  if (cols < 1 || rows < 1)
    return invalid("mosaic bounds " + debug_list(bounds) + " at resolution " + base::num::display_float(rx) + "x" +
                   base::num::display_float(ry) + " yield an empty grid");
  TESSOR_ASSIGN_OR_RETURN(auto cells,
                          checked_cells(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols)));
  std::vector<double> out(cells, kWarpNaN);
  // Work is split into blocks of 256 rows: 600 rows make 3 chunks, the last with 88. Each chunk
  // copies into its own range of out.
  const std::size_t chunks = static_cast<std::size_t>((rows + 255) / 256);
  pool().for_each_index(chunks, [&](std::size_t ch) {
    const std::int64_t r_end = std::min<std::int64_t>(rows, static_cast<std::int64_t>(ch + 1) * 256);
    std::vector<std::uint64_t> listed;
    for (std::int64_t r = static_cast<std::int64_t>(ch) * 256; r < r_end; ++r)
      listed.push_back(static_cast<std::uint64_t>(r));
    const auto sampled = sample_mosaic_rows(listed, static_cast<std::uint64_t>(cols), north, ry, west, rx, tiles);
    std::copy(sampled.begin(), sampled.end(),
              out.begin() + static_cast<std::ptrdiff_t>(ch * 256 * static_cast<std::size_t>(cols)));
  });
  std::uint64_t nans = 0;
  for (double& v : out) {
    // Replacement comes before the count, so the returned total includes both uncovered cells and
    // nodata cells. A NaN nodata never compares equal, but such cells are counted by the next test
    // anyway.
    if (nodata && v == *nodata) v = kWarpNaN;
    if (std::isnan(v)) ++nans;
  }
  // The transform uses the chosen steps from the north-west corner, with y running downwards.
  Raster result{std::move(out),
                ref,
                static_cast<std::uint64_t>(rows),
                static_cast<std::uint64_t>(cols),
                {rx, 0.0, west, 0.0, -ry, north}};
  return std::pair{std::move(result), nans};
}

}  // namespace landbase
