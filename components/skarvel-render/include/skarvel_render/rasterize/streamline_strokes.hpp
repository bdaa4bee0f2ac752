// The strokes of one streamline layer: every line traced from the layer's
// seed lattice, seed by seed, forward then backward, as the drawable runs
// of its steps. Maps of one hour that draw the same winds on the same map
// area trace the very same lines, so a batch keeps the strokes of its last
// few layers; drawing them (draw_streamline_runs) paints what tracing each
// line on the canvas paints.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>
#include <span>

#include "skarvel_render/rasterize/content_pass.hpp"

namespace skarvel::render {

struct StreamlineStrokes {
  std::vector<PointList> runs;  // canvas points, in drawing order
};

// The layer's seeds, rows outer and columns inner: every column_stride-th
// column of every row_stride-th row (0 counting as 1), starting half a
// stride in. Nothing on a grid of fewer than 2 rows or columns.
void for_each_streamline_seed(const ContentStreamlineLayer& layer,
                              const std::function<void(double column, double row)>& seed);

// Seeds the layer's lines on its stride lattice and traces each both ways
// through the screen points (none: the map's own grid) and the mask.
StreamlineStrokes trace_streamline_strokes(PixelRect map, const ContentStreamlineLayer& layer,
                                           std::span<const ProjectedPixel> screen, const LayerImage* mask);

// The strokes of a batch's streamline layers: owned by the batch that
// renders the maps and safe to use from every render thread of it. Keyed by
// everything the tracing reads (the map box, the grid shape, the strides
// and steps, and the winds, the screen points and the mask, all compared in
// full, byte for byte); a digest of the small words and a sample of the
// winds only picks the entry to look at. A thread asking for strokes another is tracing waits for them instead
// of tracing them again. Bounded by an entry count and a byte budget, least
// recently used entries leaving first.
class StreamlineStrokeCache {
 public:
  explicit StreamlineStrokeCache(std::size_t max_entries = 6, std::size_t max_bytes = std::size_t{96} << 20);
  StreamlineStrokeCache(const StreamlineStrokeCache&) = delete;
  StreamlineStrokeCache& operator=(const StreamlineStrokeCache&) = delete;
  ~StreamlineStrokeCache();

  // trace_streamline_strokes for these inputs: the kept strokes when the
  // very same inputs were traced before, else the ones traced now (and kept).
  std::shared_ptr<const StreamlineStrokes> strokes(PixelRect map, const ContentStreamlineLayer& layer,
                                                   std::span<const ProjectedPixel> screen, const SharedLayer& mask);

  [[nodiscard]] std::size_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skarvel::render
