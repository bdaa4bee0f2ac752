// Signed-area coverage accumulation. Each line adds, to the cells of every
// pixel row it crosses, the signed area between the line and the row's right
// end; a running sum along the rows then gives each pixel's covered area.
#include <algorithm>
#include <cmath>

#include "skarvel_render/text/text.hpp"

namespace skarvel::render {

// The two extra cells take what a line on the right edge writes past the last row. In a 4 x 2
// raster, a line at x = 4 in row 1 writes cells 8 and 9.
CoverageRaster::CoverageRaster(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), cells_(std::size_t{width} * height + 2, 0.0f) {}

void CoverageRaster::line(float x0, float y0, float x1, float y1) {
  // A NaN or infinite coordinate would make the integer casts below undefined.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  // A nearly horizontal line adds no area, and its slope would divide by almost zero.
  if (std::abs(y0 - y1) <= 1e-7f) return;
  float dir = 1.0f;
  // The loop walks downwards, so the ends are swapped if needed and dir keeps the original
  // direction as a sign. Opposite edges of a closed contour thus cancel to the right of the shape.
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dir = -1.0f;
  }
  // Points are clamped horizontally into the raster so that every write
  // lands inside the buffer; glyph boxes already contain their outline.
  const float xmax = static_cast<float>(width_);
  x0 = std::clamp(x0, 0.0f, xmax);
  x1 = std::clamp(x1, 0.0f, xmax);
  const float dxdy = (x1 - x0) / (y1 - y0);
  float x = x0;
  // Moves x to where the line enters row 0: with y0 = -2 and a slope of 0.5, x grows by 1.
  if (y0 < 0.0f) x -= y0 * dxdy;
  const auto row_begin = static_cast<std::int64_t>(std::max(y0, 0.0f));
  const auto row_end = std::min<std::int64_t>(height_, static_cast<std::int64_t>(std::ceil(y1)));
  const auto cells = static_cast<std::int64_t>(cells_.size());
  auto add = [&](std::int64_t i, float v) {
    if (i >= 0 && i < cells) cells_[static_cast<std::size_t>(i)] += v;
  };
  for (std::int64_t row = row_begin; row < row_end; ++row) {
    const std::int64_t start = row * width_;
    // Height of the line inside this row: from y0 = 3.25 to y1 = 5, row 3 gets 0.75.
    const float dy = std::min(static_cast<float>(row + 1), y1) - std::max(static_cast<float>(row), y0);
    const float xnext = x + dxdy * dy;
    const float d = dy * dir;
    const float xa = std::min(x, xnext), xb = std::max(x, xnext);
    const float xa_floor = std::floor(xa);
    const auto xa_i = static_cast<std::int64_t>(xa_floor);
    const float xb_ceil = std::ceil(xb);
    const auto xb_i = static_cast<std::int64_t>(xb_ceil);
    if (xb_i <= xa_i + 1) {
      // The line stays in one column, so its mean x splits d over two cells. From x = 2.25 to 2.75
      // over a full row, cells 2 and 3 get 0.5 each, and the running sum reads 0.5, then 1.
      const float xmf = 0.5f * (x + xnext) - xa_floor;
      add(start + xa_i, d - d * xmf);
      add(start + xa_i + 1, d * xmf);
    } else {
      // The line crosses several columns: a0 and am are the triangles in the first and last one,
      // and the cells' shares add up to d. From x = 0.5 to 2.5 over a full row they are 0.0625,
      // 0.4375, 0.4375 and 0.0625.
      const float s = 1.0f / (xb - xa);
      const float xa_f = xa - xa_floor;
      const float a0 = 0.5f * s * (1.0f - xa_f) * (1.0f - xa_f);
      const float xb_f = xb - xb_ceil + 1.0f;
      const float am = 0.5f * s * xb_f * xb_f;
      add(start + xa_i, d * a0);
      if (xb_i == xa_i + 2) {
        add(start + xa_i + 1, d * (1.0f - a0 - am));
      } else {
        const float a1 = s * (1.5f - xa_f);
        add(start + xa_i + 1, d * (a1 - a0));
        for (std::int64_t xi = xa_i + 2; xi < xb_i - 1; ++xi) add(start + xi, d * s);
        const float a2 = a1 + static_cast<float>(xb_i - xa_i - 3) * s;
        add(start + xb_i - 1, d * (1.0f - a2 - am));
      }
      add(start + xb_i, d * am);
    }
    x = xnext;
  }
}

void CoverageRaster::quad(float x0, float y0, float cx, float cy, float x1, float y1) {
  const float devx = x0 - 2.0f * cx + x1, devy = y0 - 2.0f * cy + y1;
  const float devsq = devx * devx + devy * devy;
  // Written as a negation so that NaN also takes this branch, before the cast to int below.
  if (!(devsq >= 0.333f)) {
    line(x0, y0, x1, y1);
    return;
  }
  // Flatter curves get fewer segments, with 65 as the limit: devsq = 27 gives the fourth root of
  // 81, which is 3, so n = 4.
  const int n = 1 + static_cast<int>(std::min(64.0f, std::floor(std::sqrt(std::sqrt(3.0f * devsq)))));
  float px = x0, py = y0;
  // At i = n, t is exactly 1 and u is 0, so the last segment ends on the curve's end point and the
  // contour stays closed.
  for (int i = 1; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float u = 1.0f - t;
    const float qx = u * u * x0 + 2.0f * u * t * cx + t * t * x1;
    const float qy = u * u * y0 + 2.0f * u * t * cy + t * t * y1;
    line(px, py, qx, qy);
    px = qx;
    py = qy;
  }
}

// Works like quad, but takes the larger of the two control-point deviations on each axis, so the
// stronger bend sets the segment count.
void CoverageRaster::cubic(float x0, float y0, float c1x, float c1y, float c2x, float c2y, float x1, float y1) {
  const float ex = std::max(std::abs(x0 - 2.0f * c1x + c2x), std::abs(c1x - 2.0f * c2x + x1));
  const float ey = std::max(std::abs(y0 - 2.0f * c1y + c2y), std::abs(c1y - 2.0f * c2y + y1));
  const float dev = ex * ex + ey * ey;
  const int n =
      !(dev >= 0.333f) ? 1 : 1 + static_cast<int>(std::min(64.0f, std::floor(std::sqrt(std::sqrt(3.0f * dev)))));
  float px = x0, py = y0;
  for (int i = 1; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float u = 1.0f - t;
    const float qx = u * u * u * x0 + 3.0f * u * u * t * c1x + 3.0f * u * t * t * c2x + t * t * t * x1;
    const float qy = u * u * u * y0 + 3.0f * u * u * t * c1y + 3.0f * u * t * t * c2y + t * t * t * y1;
    line(px, py, qx, qy);
    px = qx;
    py = qy;
  }
}

}  // namespace skarvel::render
