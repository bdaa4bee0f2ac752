// The coverage of pixel centres by an anti-aliased segment: the distance
// rule, the band of columns a row may ink, and a row walked two pixels at a
// time. Every value is the one the per-pixel rule gives, bit for bit: the
// same operations on the same doubles, in the same order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skarvel::render::detail {

// An inclusive pixel box already cut to the canvas; empty when x0 > x1.
struct Box {
  std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// The settled coverage of a pixel centre at offset (ex, ey) from its foot
// on a segment, d2 = ex * ex + ey * ey, drawn with the pen's outer and inner
// reach (half + 0.5 and half - 0.5): clamp(outer - distance, 0, 1), as the
// caller keeps it: `settle` maps a coverage to the caller's value and never
// decreases as the coverage grows. The distance itself (a hypot) is only
// taken in the anti-aliased fringe; elsewhere the squared distance alone
// settles the result, with a margin far wider than the rounding of either.
// In the fringe the square root of the squared distance lies within a few
// units in the last place of the hypot; where the coverage at both ends of a
// range many times wider settles to one value, that is the value the hypot
// gives, and the hypot is only called where it could make a difference.
// Inlined into the row walks: a call for each inked pixel would cost as
// much as the rule itself.
template <class Settle>
[[gnu::always_inline]] inline auto settle_offset(double ex, double ey, double d2, double outer, double inner,
                                                 Settle&& settle) {
  if (d2 > outer * outer * (1.0 + 1e-9)) return settle(0.0);
  if (inner > 0.0 && d2 < inner * inner * (1.0 - 1e-9)) return settle(1.0);
  if (d2 > 1e-150 && d2 < 1e150) {
    const double root = std::sqrt(d2);
    const auto low = settle(std::clamp(outer - root * (1.0 + 1e-14), 0.0, 1.0));
    const auto high = settle(std::clamp(outer - root * (1.0 - 1e-14), 0.0, 1.0));
    if (low == high) return low;
  }
  return settle(std::clamp(outer - std::hypot(ex, ey), 0.0, 1.0));
}

// Coverage of a pixel centre by the segment from (x0, y0) along (dx, dy),
// whose squared length is len2, drawn with the given half width: the
// offset from the nearest point of the segment (t = clamp(along / len2, 0,
// 1) along it), settled as settle_offset does.
template <class Settle>
auto settled_segment_coverage(double px, double py, double x0, double y0, double dx, double dy, double len2,
                              double half, Settle&& settle) {
  double ex = px - x0, ey = py - y0;
  if (len2 > 1e-12) {
    const double t = std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0);
    ex = px - (x0 + t * dx);
    ey = py - (y0 + t * dy);
  }
  return settle_offset(ex, ey, ex * ex + ey * ey, half + 0.5, half - 0.5, std::forward<Settle>(settle));
}

// The columns of row y, within the box, whose centres may lie close enough
// to the segment from (x0, y0) along (dx, dy) to be inked: those within the
// band of half width half + 0.5 around its line, widened by a millionth,
// and one column more on each side. Every other centre of the row is
// farther from the line, so farther from the segment, by much more than the
// rounding of the squared distance: its coverage is surely none. The
// band's edges are found to within a thousandth of the widening (the
// coordinates are at most 1e7 and the rise at least 1e-6), and the extra
// column holds what is left. Where the coordinates or the width are too
// large for that margin, or the segment is too short or too flat for the
// band to narrow the row, the whole row of the box.
struct RowSpan {
  std::int64_t x0, x1;
};
// Floor and ceiling of a value well inside the 64-bit range.
inline std::int64_t floor_i64(double v) {
  const auto t = static_cast<std::int64_t>(v);
  return t - (v < static_cast<double>(t) ? 1 : 0);
}
inline std::int64_t ceil_i64(double v) {
  const auto t = static_cast<std::int64_t>(v);
  return t + (v > static_cast<double>(t) ? 1 : 0);
}
struct SegmentBand {
  bool narrows = false;
  double x0 = 0.0, y0 = 0.0, dx = 0.0, dy = 0.0, reach = 0.0;

  SegmentBand(const Box& b, double ax, double ay, double dx_, double dy_, double len2, double half) {
    constexpr double kLimit = 1e7;
    // A box a few columns wide gains nothing from the band.
    if (b.x1 - b.x0 < 8) return;
    if (!(std::abs(ax) <= kLimit && std::abs(ay) <= kLimit && std::abs(ax + dx_) <= kLimit &&
          std::abs(ay + dy_) <= kLimit && half <= kLimit && len2 > 1e-12 && std::abs(dy_) > 1e-6))
      return;
    const double outer = half + 0.5;
    narrows = true;
    x0 = ax;
    y0 = ay;
    dx = dx_;
    dy = dy_;
    reach = outer * (1.0 + 1e-6) * std::sqrt(len2);
  }

  RowSpan row(const Box& b, double py) const {
    if (!narrows) return {b.x0, b.x1};
    // |(px - x0) * dy - (py - y0) * dx| <= reach, solved for px.
    const double c = (py - y0) * dx;
    double lo = x0 + (c - reach) / dy, hi = x0 + (c + reach) / dy;
    if (lo > hi) std::swap(lo, hi);
    // Pixel x has its centre at x + 0.5: the columns from ceil(lo - 0.5) to
    // floor(hi - 0.5), and one more each side. Cut near the box before
    // turning into integers (the band of a flat segment may reach far
    // beyond any integer).
    const double bx0 = static_cast<double>(b.x0), bx1 = static_cast<double>(b.x1);
    const std::int64_t first = ceil_i64(std::clamp(lo - 0.5, bx0 - 4.0, bx1 + 4.0)) - 1;
    const std::int64_t last = floor_i64(std::clamp(hi - 0.5, bx0 - 4.0, bx1 + 4.0)) + 1;
    return {std::max(first, b.x0), std::min(last, b.x1)};
  }
};

// Calls emit(x, value) with the settled coverage of each column x from xs to
// xe (increasing) of the row whose centres lie at height py, as
// settled_segment_coverage gives it; columns whose centres lie surely beyond
// the pen's reach (whose coverage settles as none) may be left out. Two
// columns are taken at a time where SSE2 is there; a dot (len2 up to 1e-12)
// one at a time.
template <class Settle, class Emit>
void for_row_coverage(std::int64_t xs, std::int64_t xe, double py, double x0, double y0, double dx, double dy,
                      double len2, double half, Settle&& settle, Emit&& emit) {
  std::int64_t x = xs;
  const auto one_by_one = [&] {
    for (; x <= xe; ++x)
      emit(x, settled_segment_coverage(static_cast<double>(x) + 0.5, py, x0, y0, dx, dy, len2, half, settle));
  };
  if (!(len2 > 1e-12)) return one_by_one();
  const double outer = half + 0.5, inner = half - 0.5;
#if defined(__SSE2__)
  const __m128d vx0 = _mm_set1_pd(x0), vy0 = _mm_set1_pd(y0), vdx = _mm_set1_pd(dx), vdy = _mm_set1_pd(dy);
  const __m128d vlen2 = _mm_set1_pd(len2), vpy = _mm_set1_pd(py), vhalf = _mm_set1_pd(0.5);
  const __m128d vzero = _mm_setzero_pd(), vone = _mm_set1_pd(1.0);
  // (py - y0) * dy, the second term of every column's along.
  const __m128d vrise = _mm_set1_pd((py - y0) * dy);
  const __m128d vfar = _mm_set1_pd(outer * outer * (1.0 + 1e-9));
  for (; x < xe; x += 2) {
    const __m128d px = _mm_add_pd(_mm_set_pd(static_cast<double>(x + 1), static_cast<double>(x)), vhalf);
    const __m128d along = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(px, vx0), vdx), vrise);
    // clamp(q, 0, 1) as std::clamp has it (a -0 stays -0): max takes its
    // second operand when both are zeros, min its second when equal.
    const __m128d t = _mm_min_pd(vone, _mm_max_pd(vzero, _mm_div_pd(along, vlen2)));
    const __m128d ex = _mm_sub_pd(px, _mm_add_pd(vx0, _mm_mul_pd(t, vdx)));
    const __m128d ey = _mm_sub_pd(vpy, _mm_add_pd(vy0, _mm_mul_pd(t, vdy)));
    const __m128d d2 = _mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey));
    const int far = _mm_movemask_pd(_mm_cmpgt_pd(d2, vfar));
    if (far == 3) continue;
    alignas(16) double oex[2], oey[2], od2[2];
    _mm_store_pd(oex, ex);
    _mm_store_pd(oey, ey);
    _mm_store_pd(od2, d2);
    for (int lane = 0; lane < 2; ++lane) {
      if ((far >> lane) & 1) continue;
      emit(x + lane, settle_offset(oex[lane], oey[lane], od2[lane], outer, inner, settle));
    }
  }
#endif
  one_by_one();
}

}  // namespace skarvel::render::detail
