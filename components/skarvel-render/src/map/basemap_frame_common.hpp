// What the basemap frame's units share: the extent of projected points,
// padding of a range, the clip-rectangle test and the threads of one frame's
// projections.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "par/pool.hpp"
#include "skarvel_render/map/basemap_frame.hpp"

namespace skarvel::render {

struct Extent {
  double x0 = std::numeric_limits<double>::infinity();
  double x1 = -std::numeric_limits<double>::infinity();
  double y0 = std::numeric_limits<double>::infinity();
  double y1 = -std::numeric_limits<double>::infinity();
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  void join(const Extent& o) {
    x0 = std::min(x0, o.x0);
    x1 = std::max(x1, o.x1);
    y0 = std::min(y0, o.y0);
    y1 = std::max(y1, o.y1);
  }
  bool finite() const { return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1); }
};

inline void pad(double& a, double& b, double p) {
  const double d = p * (b - a) / 2.0;
  a -= d;
  b += d;
}

inline bool inside(const ProjectedClipRect& c, double x, double y) {
  return x >= c.x_min && x <= c.x_max && y >= c.y_min && y <= c.y_max;
}

// Threads for one frame's projections: a frame is built once for many maps
// while the maps wait for it, so its work is spread over the free cores.
inline constexpr std::size_t kFrameThreads = 8;
// Fewer points than this are not worth a thread.
inline constexpr std::size_t kPointsPerThread = 16384;
// Runs of lines a thread takes in turn, for the threads to even out.
inline constexpr std::size_t kRunsPerThread = 8;

inline std::size_t frame_threads(std::size_t points) {
  return par::threads_for(points, kPointsPerThread, kFrameThreads);
}

}  // namespace skarvel::render
