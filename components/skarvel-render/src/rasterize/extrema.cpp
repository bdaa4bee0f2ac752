/*
 * Finds local highs and lows of a gridded field and draws them on a map as H and L markers with
 * their values. draw_layer_extrema drives the work: it averages the grid into coarse blocks,
 * smooths these, compares each smoothed cell with the extremum of the window around it, and asks
 * the unsmoothed block value to pass a percentile threshold too. Survivors are placed in canvas
 * pixels, thinned by select_extrema and painted by draw_extremum_marker. Grids are flat and
 * row-major, and non-finite cells are left out of sums and windows instead of spreading through
 * them.
 */
#include "skarvel_render/rasterize/extrema.hpp"

#include <algorithm>
#include <cmath>

#include "base/env.hpp"
#include "base/text/utf8.hpp"
#include "skarvel_render/text/text.hpp"

namespace skarvel::render {

// Sliding extremum over [i - r, i + r] with a monotonic queue: an index enters once and leaves
// once, so the cost does not grow with r. For v = 3, 1, 2 with r = 1 and maximum set, the 2 evicts
// the 1, index 0 expires at i = 2, and the result is 3, 3, 2.
std::vector<double> windowed_extremum_1d(std::span<const double> v, std::uint64_t r, bool maximum) {
  std::vector<double> out(v.size());
  // Indices of the window's candidates, best first (a vector used as a
  // double-ended queue).
  std::vector<std::size_t> q;
  // Entries before head have expired. Advancing head replaces erasing from the front, so every
  // test for an empty queue compares q.size() with head.
  std::size_t head = 0, next = 0;
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t hi = static_cast<std::size_t>(std::min<std::uint64_t>(i + r, n - 1));
    for (; next <= hi; ++next) {
      const double x = v[next];
      // A gap is passed over, so NaN cannot upset the ordering of the queue. The output at the gap
      // itself still takes the extremum of its finite neighbours.
      if (!std::isfinite(x)) continue;
      while (q.size() > head && (maximum ? v[q.back()] <= x : v[q.back()] >= x)) q.pop_back();
      q.push_back(next);
    }
    // Clamped at 0 because the unsigned subtraction would wrap near the start.
    const std::size_t lo = i >= r ? i - static_cast<std::size_t>(r) : 0;
    while (q.size() > head && q[head] < lo) ++head;
    out[i] = q.size() > head ? v[q[head]] : std::nan("");
  }
  return out;
}

// Extremum over a square window of side 2r + 1, done as a row pass followed by a column pass over
// the row results. A shape that does not match the grid returns the input unchanged.
std::vector<double> windowed_extremum_2d(std::span<const double> grid, std::uint64_t cols, std::uint64_t rows,
                                         std::uint64_t r, bool maximum) {
  // The division comes before the product so that cols * rows cannot overflow when it is
  // evaluated.
  if (cols == 0 || rows == 0 || cols > grid.size() / rows || cols * rows != grid.size()) {
    return {grid.begin(), grid.end()};
  }
  std::vector<double> tmp(grid.size()), out(grid.size());
  for (std::uint64_t row = 0; row < rows; ++row) {
    const auto line = windowed_extremum_1d(grid.subspan(row * cols, cols), r, maximum);
    std::copy(line.begin(), line.end(), tmp.begin() + static_cast<std::ptrdiff_t>(row * cols));
  }
  // Columns run on a transposed copy so that each is read contiguously.
  std::vector<double> t(grid.size());
  for (std::uint64_t row = 0; row < rows; ++row) {
    for (std::uint64_t c = 0; c < cols; ++c) t[c * rows + row] = tmp[row * cols + c];
  }
  for (std::uint64_t c = 0; c < cols; ++c) {
    const auto line = windowed_extremum_1d(std::span<const double>(t).subspan(c * rows, rows), r, maximum);
    for (std::uint64_t row = 0; row < rows; ++row) out[row * cols + c] = line[row];
  }
  return out;
}

// Repeated box means over finite cells. Each pass averages along rows into tmp and then down
// columns back into smooth, so the column step weighs row means equally however many cells stood
// behind them. A gap with finite cells in reach is filled.
std::vector<double> smooth_window_means(std::span<const double> grid, std::uint64_t columns, std::uint64_t rows,
                                        std::uint64_t r, int passes) {
  std::vector<double> smooth(grid.begin(), grid.end());
  if (columns == 0 || rows == 0 || columns > grid.size() / rows || columns * rows != grid.size()) return smooth;
  // A window past the longest line takes the same values as one that long
  // (and pos + r cannot wrap).
  r = std::min<std::uint64_t>(r, std::max(columns, rows));
  std::vector<double> tmp(grid.size());
  std::vector<double> sums(columns);
  std::vector<std::uint64_t> counts(columns);
  for (int pass = 0; pass < passes; ++pass) {
    // Along each row: one running sum and count.
    for (std::uint64_t row = 0; row < rows; ++row) {
      const double* in = smooth.data() + row * columns;
      double* out = tmp.data() + row * columns;
      double sum = 0.0;
      std::uint64_t n = 0, hi = 0;  // hi: the next index to enter
      for (std::uint64_t pos = 0; pos < columns; ++pos) {
        // hi carries over between positions, so a cell is added once. With 5 columns and r = 1,
        // position 0 takes in cells 0 and 1, position 1 takes in cell 2, and position 4 adds
        // nothing.
        for (const std::uint64_t want_hi = std::min(pos + r, columns - 1); hi <= want_hi; ++hi) {
          if (std::isfinite(in[hi])) {
            sum += in[hi];
            ++n;
          }
        }
        // Cell pos - r - 1 has just left the window. The test pos > r keeps the index from
        // wrapping, and the same finite test as on entry keeps n in step with sum.
        if (pos > r && std::isfinite(in[pos - r - 1])) {
          sum -= in[pos - r - 1];
          --n;
        }
        // The integer count decides whether the window is empty; the running sum may hold a
        // rounding residue after its last cell has left.
        out[pos] = n > 0 ? sum / static_cast<double>(n) : std::nan("");
      }
    }
    // Along each column: every column's sum and count kept side by side and
    // moved a row at a time (each column sees the very operations, in the
    // very order, of a walk down it alone).
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(counts.begin(), counts.end(), 0);
    std::uint64_t hi = 0;
    for (std::uint64_t pos = 0; pos < rows; ++pos) {
      for (const std::uint64_t want_hi = std::min(pos + r, rows - 1); hi <= want_hi; ++hi) {
        const double* in = tmp.data() + hi * columns;
        for (std::uint64_t c = 0; c < columns; ++c) {
          if (std::isfinite(in[c])) {
            sums[c] += in[c];
            ++counts[c];
          }
        }
      }
      if (pos > r) {
        const double* in = tmp.data() + (pos - r - 1) * columns;
        for (std::uint64_t c = 0; c < columns; ++c) {
          if (std::isfinite(in[c])) {
            sums[c] -= in[c];
            --counts[c];
          }
        }
      }
      // Writing into smooth here is harmless to later rows, since entering and leaving rows are
      // both read from tmp.
      double* out = smooth.data() + pos * columns;
      for (std::uint64_t c = 0; c < columns; ++c)
        out[c] = counts[c] > 0 ? sums[c] / static_cast<double>(counts[c]) : std::nan("");
    }
  }
  return smooth;
}

// Greedy choice: candidates are taken strongest first by smoothed value, and one too close to an
// already chosen marker is dropped. Equal values keep their scan order.
std::vector<ExtremumCandidate> select_extrema(std::vector<ExtremumCandidate> c, bool highs, double W, double H) {
  std::stable_sort(c.begin(), c.end(), [&](const auto& a, const auto& b) {
    return highs ? std::strong_order(a.smoothed, b.smoothed) > 0 : std::strong_order(a.smoothed, b.smoothed) < 0;
  });
  // The count grows with map area: 1200 x 900 gives 2.4, rounded to 2, and allows two markers;
  // 1500 x 900 gives 3 and allows three.
  const std::size_t max_count = std::round(W * H / 450000.0) < 3.0 ? 2 : 3;
  // Least distance between markers in pixels: a shorter side of 900 gives 216, while small and
  // large maps are held at 170 and 280.
  const double d = std::clamp(0.24 * std::min(W, H), 170.0, 280.0);
  std::vector<ExtremumCandidate> out;
  for (const auto& k : c) {
    if (out.size() >= max_count) break;
    bool ok = true;
    for (const auto& a : out) {
      const double dx = static_cast<double>(a.x) - k.x, dy = static_cast<double>(a.y) - k.y;
      ok = ok && dx * dx + dy * dy >= d * d;
    }
    if (ok) out.push_back(k);
  }
  return out;
}

// Stacks the letter over the value with a gap of a pixels. The stack is centred on y and each line
// is centred on x by its own width.
void draw_extremum_marker(Canvas& canvas, std::uint32_t scale, const char* letter, double value, std::int32_t x,
                          std::int32_t y, Rgba color, Rgba halo) {
  const std::uint32_t a = std::max<std::uint32_t>(scale, 1);
  // The letter is one step larger than the value: scale 1 gives steps 2 and 1, and scale 3 or more
  // gives 4 and 3.
  const std::uint32_t letter_step = std::min<std::uint32_t>(a + 1, 4), value_step = std::min<std::uint32_t>(a, 3);
  const std::string text = format_axis_label(value);
  const std::int64_t lw = text_width_px(letter, letter_step, 1.0f, true);
  const std::int64_t lh = text_line_height_px(letter_step, 1.0f, true);
  const std::int64_t vw = text_width_px(text, value_step, 1.0f, false);
  const std::int64_t vh = text_line_height_px(value_step, 1.0f, false);
  const std::int64_t total = std::int64_t{a} + lh + vh;
  const std::int64_t top = std::int64_t{y} - total / 2;
  auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  // The halo is the text stamped at the 24 offsets around its position; the coloured text must
  // come last or the stamps would cover it.
  auto draw_both = [&](std::string_view t, std::int64_t left, std::int64_t ttop, std::uint32_t step, bool bold) {
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        if (dx == 0 && dy == 0) continue;
        draw_text(canvas, t, clamp32(left + dx), clamp32(ttop + dy), halo, step, 1.0f, bold);
      }
    }
    draw_text(canvas, t, clamp32(left), clamp32(ttop), color, step, 1.0f, bold);
  };
  draw_both(letter, std::int64_t{x} - lw / 2, top, letter_step, true);
  draw_both(text, std::int64_t{x} - vw / 2, top + a + lh, value_step, false);
}

// Block size for the coarse grid, read anew on each call. Missing, empty or non-numeric text gives
// 1, and a parsed number is held to 1 to 16.
std::uint64_t extrema_analysis_stride() {
  const auto raw = base::env::get("SKARVEL_EXTREMA_ANALYSIS_STRIDE");
  if (!raw) return 1;
  std::string t = base::utf8::trim(*raw);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return 1;
  std::uint64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return 1;
    // Tested before multiplying so that v cannot overflow. A number too large for 64 bits
    // therefore gives 1, while 100 gives 16.
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(ch - '0')) / 10) return 1;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return std::clamp<std::uint64_t>(v, 1, 16);
}

void draw_layer_extrema(Canvas& canvas, PixelRect map, std::uint32_t marker_scale, Rgba halo,
                        std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                        std::span<const ProjectedPixel> screen, const LayerImage* clip) {
  if (nx < 20 || ny < 20 || values.size() != nx * ny) return;
  const std::uint64_t s = extrema_analysis_stride();
  // Rounded up so that a partial last block counts: 101 columns at stride 4 make 26 blocks, the
  // last one column wide.
  const std::uint64_t cx = (nx + s - 1) / s, cy = (ny + s - 1) / s;
  std::vector<double> coarse(cx * cy, std::nan(""));
  for (std::uint64_t R = 0; R < cy; ++R) {
    for (std::uint64_t C = 0; C < cx; ++C) {
      double sum = 0.0;
      std::uint64_t n = 0;
      for (std::uint64_t i = R * s; i < std::min(R * s + s, ny); ++i) {
        for (std::uint64_t j = C * s; j < std::min(C * s + s, nx); ++j) {
          if (std::isfinite(values[i * nx + j])) {
            sum += values[i * nx + j];
            ++n;
          }
        }
      }
      // At stride 1 the value is copied, which keeps even a negative zero as it was. A block
      // without finite cells stays NaN.
      if (n > 0) coarse[R * cx + C] = s == 1 ? values[R * nx + C] : sum / static_cast<double>(n);
    }
  }
  if (cx < 3 || cy < 3) return;
  const std::uint64_t r = std::clamp<std::uint64_t>(std::min(cy / 4, cx / 4), 1, 5);
  const std::vector<double> smooth = smooth_window_means(coarse, cx, cy, r, 3);
  std::vector<double> finite;
  for (double v : coarse) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return;
  // Ranks by selection on one working copy: after the first selection the
  // upper rank lies in the upper part, which the second one orders.
  const std::size_t n = finite.size();
  // Ranks of the 20th and 90th percentiles. Both stay below n, even for n = 1, where both are 0.
  const std::size_t low_rank = 20 * n / 100, high_rank = 90 * n / 100;
  std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(low_rank), finite.end());
  // Copied out now because the next selection starts at this position and may move the element.
  const double low = finite[low_rank];
  std::nth_element(finite.begin() + static_cast<std::ptrdiff_t>(low_rank),
                   finite.begin() + static_cast<std::ptrdiff_t>(high_rank), finite.end());
  const double high = finite[high_rank];
  // Window reach: a tenth of the rows, held to 10 to 30 grid rows, then turned into blocks
  // rounding up. With ny = 200 and s = 4 this is 20 rows, or 5 blocks.
  const std::uint64_t w =
      std::min<std::uint64_t>(std::max<std::uint64_t>((std::clamp<std::uint64_t>(ny / 10, 10, 30) + s - 1) / s, 2), 30);
  const std::uint64_t m = (std::max<std::uint64_t>(ny / 15, 8) + s - 1) / s;
  // Without an interior there is nothing to scan; this also keeps cy - m and cx - m below from
  // wrapping.
  if (2 * m >= cx || 2 * m >= cy) return;
  const auto local_max = windowed_extremum_2d(smooth, cx, cy, w, true);
  const auto local_min = windowed_extremum_2d(smooth, cx, cy, w, false);
  std::vector<ExtremumCandidate> highs, lows;
  const double W = map.width, H = map.height;
  for (std::uint64_t R = m; R < cy - m; ++R) {
    for (std::uint64_t C = m; C < cx - m; ++C) {
      const double t = smooth[R * cx + C], v = coarse[R * cx + C];
      if (!std::isfinite(t)) continue;
      // Exact equality works because the window filter returns copies of smoothed values. Every
      // cell of a flat top passes, and select_extrema thins them by distance. A NaN block fails
      // both thresholds, so a gap filled by smoothing gets no marker.
      const bool is_high = v > high && t == local_max[R * cx + C];
      const bool is_low = v < low && t == local_min[R * cx + C];
      if (!is_high && !is_low) continue;
      // Middle of the block in grid indices, capped for a partial last block: R = 2 at s = 4 gives
      // row 10.
      const std::uint64_t row = std::min(R * s + s / 2, ny - 1), col = std::min(C * s + s / 2, nx - 1);
      std::int64_t x = 0, y = 0;
      if (!screen.empty()) {
        const std::uint64_t k = row * nx + col;
        if (k >= screen.size() || !screen[k].valid) continue;
        x = (std::isnan(screen[k].x) ? 0 : static_cast<std::int64_t>(std::trunc(screen[k].x))) + map.x;
        y = (std::isnan(screen[k].y) ? 0 : static_cast<std::int64_t>(std::trunc(screen[k].y))) + map.y;
      } else {
        x = static_cast<std::int64_t>(std::trunc(col / std::max<double>(nx - 1.0, 1.0) * (W - 1) + map.x));
        // Row 0 lies at the bottom of the map: with ny = 101 and H = 501, row 25 lands 375 pixels
        // below the map's top.
        y = static_cast<std::int64_t>(std::trunc((1.0 - row / std::max<double>(ny - 1.0, 1.0)) * (H - 1) + map.y));
      }
      if (clip != nullptr &&
          !mask_covers_point(*clip, static_cast<double>(x - map.x), static_cast<double>(y - map.y))) {
        continue;
      }
      const ExtremumCandidate cand{v, t, static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX)),
                                   static_cast<std::int32_t>(std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX))};
      (is_high ? highs : lows).push_back(cand);
    }
  }
  const Rgba halo_text{halo.r, halo.g, halo.b, 230};
  // Highs and lows are thinned separately, so an H and an L may stand closer together than two
  // markers of one kind.
  for (const auto& h : select_extrema(highs, true, W, H)) {
    draw_extremum_marker(canvas, marker_scale, "H", h.value, h.x, h.y, {0x18, 0x54, 0xA8, 0xFF}, halo_text);
  }
  for (const auto& l : select_extrema(lows, false, W, H)) {
    draw_extremum_marker(canvas, marker_scale, "L", l.value, l.x, l.y, {0xB0, 0x2E, 0x2A, 0xFF}, halo_text);
  }
}

}  // namespace skarvel::render
