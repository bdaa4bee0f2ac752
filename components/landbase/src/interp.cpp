// The five interpolation methods and their sequence evaluation.
#include "landbase/interp.hpp"

#include <cmath>
#include <deque>
#include <limits>
#include <unordered_set>
#include <fmt/format.h>

#include "landbase/geog.hpp"
#include "landbase/pool.hpp"

namespace landbase {

namespace {

// NaN marks a missing sample in the plane and also a method's refusal, which is what lets
// interp_seq move on to the next method.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Casting an out-of-range double straight to an integer is undefined, so both helpers go through
// saturating_i64 and leave the range checks to the callers.
std::int64_t ifloor(double v) { return saturating_i64(std::floor(v)); }
std::int64_t iceil(double v) { return saturating_i64(std::ceil(v)); }

// Does no bounds check; callers must have proved row and col inside the plane.
double at(const InterpPlane& p, std::int64_t row, std::int64_t col) {
  return p.values[static_cast<std::size_t>(row) * p.cols + static_cast<std::size_t>(col)];
}

// On a whole coordinate floor and ceil coincide, so the last row and column are still reachable: u
// = cols - 1 passes the check. For u = 2.25, v = 1 the result is 0.75 of column 2 plus 0.25 of
// column 3 in row 1. A missing corner makes the result NaN even at weight zero, because 0 * NaN is
// NaN.
double bilinear(const InterpPlane& p, double u, double v) {
  const std::int64_t i0 = ifloor(u), i1 = iceil(u), j0 = ifloor(v), j1 = iceil(v);
  const auto cols = static_cast<std::int64_t>(p.cols);
  const auto rows = static_cast<std::int64_t>(p.rows);
  if (i0 < 0 || j0 < 0 || i1 >= cols || j1 >= rows) return kNaN;
  const double fu = u - static_cast<double>(i0);
  const double fv = v - static_cast<double>(j0);
  const double p00 = at(p, j0, i0), p01 = at(p, j0, i1), p10 = at(p, j1, i0), p11 = at(p, j1, i1);
  return (1 - fv) * ((1 - fu) * p00 + fu * p01) + fv * ((1 - fu) * p10 + fu * p11);
}

// The two neighbours along one axis for Average4, or none.
bool axis4(double u, std::size_t n, std::int64_t& lo, std::int64_t& hi) {
  const double last = static_cast<double>(n) - 1;
  // Points up to half a cell outside the outer samples are accepted. The negated comparisons also
  // refuse NaN, and n = 0 leaves no u that passes.
  if (!(u > -0.5) || !(u < last + 0.5)) return false;
  const std::int64_t i0 = ifloor(u), i1 = iceil(u);
  const auto l = static_cast<std::int64_t>(n) - 1;
  // Beyond an outer sample both neighbours collapse onto it: with n = 5, u = -0.3 gives 0 and 0,
  // and u = 4.3 gives 4 and 4.
  if (i0 < 0) {
    lo = hi = 0;
  } else if (i1 > l) {
    lo = hi = l;
  } else {
    lo = i0;
    hi = i1;
  }
  return true;
}

// An unweighted mean of the corners that are present. A corner reached twice, at an edge or on a
// whole coordinate, is counted twice, so it weighs more when the others differ.
double average4(const InterpPlane& p, double u, double v) {
  std::int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  if (!axis4(u, p.cols, c0, c1) || !axis4(v, p.rows, r0, r1)) return kNaN;
  double sum = 0;
  int n = 0;
  for (double x : {at(p, r0, c0), at(p, r0, c1), at(p, r1, c0), at(p, r1, c1)}) {
    if (!std::isnan(x)) {
      sum += x;
      ++n;
    }
  }
  return n == 0 ? kNaN : sum / n;
}

bool stencil16(const InterpPlane& p, double u, double v, std::int64_t& i, std::int64_t& j) {
  if (p.cols < 4 || p.rows < 4) return false;
  i = ifloor(u);
  j = ifloor(v);
  // The stencil spans i - 1 to i + 2, so i must leave one sample before it and two after. With 10
  // columns i runs from 1 to 7 and columns 0 to 9 are read.
  return i >= 1 && i <= static_cast<std::int64_t>(p.cols) - 3 && j >= 1 && j <= static_cast<std::int64_t>(p.rows) - 3;
}

// The position within the cell has no influence; it only selects the 4 x 4 block. Missing samples
// drop out of both sum and count.
double average16(const InterpPlane& p, double u, double v) {
  std::int64_t i = 0, j = 0;
  if (!stencil16(p, u, v, i, j)) return kNaN;
  double sum = 0;
  int n = 0;
  for (std::int64_t r = j - 1; r <= j + 2; ++r) {
    for (std::int64_t c = i - 1; c <= i + 2; ++c) {
      const double x = at(p, r, c);
      if (!std::isnan(x)) {
        sum += x;
        ++n;
      }
    }
  }
  return n == 0 ? kNaN : sum / n;
}

// Blends two parabolas, one through p0, p1, p2 and one through p1, p2, p3, with weights 1 - a and
// a. The curve meets p1 at a = 0 and p2 at a = 1. For samples 0, 1, 4, 9 and a = 0.5 both
// parabolas give 2.25, which is 1.5 squared.
double parabolas(double p0, double p1, double p2, double p3, double a) {
  const double q = 1 - a;
  const double left = p1 + a * (p2 - p0) / 2 + a * a * ((p0 + p2) / 2 - p1);
  const double right = p2 + q * (p1 - p3) / 2 + q * q * ((p1 + p3) / 2 - p2);
  return a * right + q * left;
}

double sixteen_point(const InterpPlane& p, double u, double v) {
  std::int64_t i = 0, j = 0;
  if (!stencil16(p, u, v, i, j)) return kNaN;
  const double a = u - static_cast<double>(i);
  const double b = v - static_cast<double>(j);
  double rows[4];
  for (int k = 0; k < 4; ++k) {
    const std::int64_t r = j - 1 + k;
    const double p0 = at(p, r, i - 1), p1 = at(p, r, i), p2 = at(p, r, i + 1), p3 = at(p, r, i + 2);
    // Unlike average16, one missing sample rejects the whole stencil, since the parabolas need all
    // four values.
    if (std::isnan(p0) || std::isnan(p1) || std::isnan(p2) || std::isnan(p3)) return kNaN;
    rows[k] = parabolas(p0, p1, p2, p3, a);
  }
  return parabolas(rows[0], rows[1], rows[2], rows[3], b);
}

// Searches breadth first from the pixel nearest the point, through missing pixels as well, until
// it meets a present one. The start must lie inside the plane.
double nearest_search(const InterpPlane& p, double u, double v) {
  const std::size_t n = p.rows * p.cols;
  bool any = false;
  for (std::size_t k = 0; k < n && !any; ++k) any = !std::isnan(p.values[k]);
  if (!any) return kNaN;
  if (std::isnan(u) || std::isnan(v)) return kNaN;
  const std::int64_t sc = ifloor(u + 0.5);
  const std::int64_t sr = ifloor(v + 0.5);
  const auto cols = static_cast<std::int64_t>(p.cols);
  const auto rows = static_cast<std::int64_t>(p.rows);
  if (sc < 0 || sr < 0 || sc >= cols || sr >= rows) return kNaN;
  struct Entry {
    std::int64_t c, r, depth;
  };
  std::deque<Entry> queue{{sc, sr, 0}};
  std::vector<bool> visited(n, false);
  // Pixels are marked when queued, not when taken out, so none enters the queue twice.
  visited[static_cast<std::size_t>(sr * cols + sc)] = true;
  while (!queue.empty()) {
    const Entry e = queue.front();
    queue.pop_front();
    // Pixels at depth 1200 are still tested but no longer expanded, which bounds the search
    // radius.
    if (e.depth < 1200) {
      const Entry next[4] = {{e.c - 1, e.r, e.depth + 1},
                             {e.c + 1, e.r, e.depth + 1},
                             {e.c, e.r - 1, e.depth + 1},
                             {e.c, e.r + 1, e.depth + 1}};
      for (const Entry& q : next) {
        if (q.c < 0 || q.r < 0 || q.c >= cols || q.r >= rows) continue;
        const auto idx = static_cast<std::size_t>(q.r * cols + q.c);
        if (visited[idx]) continue;
        visited[idx] = true;
        queue.push_back(q);
      }
    }
    const double val = at(p, e.r, e.c);
    if (std::isnan(val)) continue;
    // A candidate: the nearest present pixel among it and the queue.
    double best = val;
    double best_d = (static_cast<double>(e.c) - u) * (static_cast<double>(e.c) - u) +
                    (static_cast<double>(e.r) - v) * (static_cast<double>(e.r) - v);
    // Search depth counts steps along rows and columns, not distance, so a closer pixel may still
    // be waiting. From an exact start, a hit two columns away has squared distance 4 while a
    // queued diagonal one has 2 and wins. Ties keep the pixel found first.
    for (const Entry& q : queue) {
      const double qv = at(p, q.r, q.c);
      if (std::isnan(qv)) continue;
      const double d = (static_cast<double>(q.c) - u) * (static_cast<double>(q.c) - u) +
                       (static_cast<double>(q.r) - v) * (static_cast<double>(q.r) - v);
      if (d < best_d) {
        best_d = d;
        best = qv;
      }
    }
    return best;
  }
  return kNaN;
}

}  // namespace

// Subtracting the plane's origin makes sample positions whole numbers, which the methods rely on.
double interp_method(InterpMethod m, const InterpPlane& p, double x, double y) {
  const double u = x - p.x0;
  const double v = y - p.y0;
  if (std::isnan(u) || std::isnan(v)) return kNaN;
  switch (m) {
    case InterpMethod::Bilinear:
      return bilinear(p, u, v);
    case InterpMethod::Average4:
      return average4(p, u, v);
    case InterpMethod::Average16:
      return average16(p, u, v);
    case InterpMethod::SixteenPoint:
      return sixteen_point(p, u, v);
    case InterpMethod::NearestSearch:
      return nearest_search(p, u, v);
  }
  return kNaN;
}

// For each point the methods are tried in order and the first value that is not NaN wins. Points
// that no method can serve, or an empty sequence, stay NaN. Each task writes only its own out[k],
// so no lock is needed.
Result<std::vector<double>> interp_seq(const std::vector<InterpMethod>& seq, const InterpPlane& plane,
                                       const std::vector<double>& xi, const std::vector<double>& yi) {
  if (xi.size() != yi.size()) {
    return invalid(fmt::format("interp_seq length mismatch: xi={}, yi={}", xi.size(), yi.size()));
  }
  std::vector<double> out(xi.size(), kNaN);
  pool().for_each_index(xi.size(), [&](std::size_t k) {
    for (InterpMethod m : seq) {
      const double v = interp_method(m, plane, xi[k], yi[k]);
      if (!std::isnan(v)) {
        out[k] = v;
        return;
      }
    }
  });
  return out;
}

}  // namespace landbase
