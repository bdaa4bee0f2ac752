// The strokes of one streamline layer: every line traced from the layer's
// seed lattice, gathered into one coverage (and one two pixels wider for the
// casing under a dark line) that is inked once all lines are traced. Maps of
// one hour that draw the same winds on the same canvas trace the very same
// lines, so a batch keeps the strokes of its last few layers.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "skarvel_render/rasterize/content_pass.hpp"

namespace skarvel::render {

struct StreamlineStrokes {
  StrokeCoverage stroke;
  std::optional<StrokeCoverage> casing;  // with a casing only
};

// Seeds the layer's lines on its stride lattice, traces each both ways
// through the screen points (none: the map's own grid) and the mask, and
// gathers their stretches into the coverages of a canvas of this size.
StreamlineStrokes trace_streamline_strokes(const Canvas& canvas, PixelRect map, const ContentStreamlineLayer& layer,
                                           std::span<const ProjectedPixel> screen, const LayerImage* mask, bool casing);

// The strokes of a batch's streamline layers: owned by the batch that
// renders the maps and safe to use from every render thread of it. Keyed by
// everything the tracing reads (the canvas size, the map box, the grid
// shape, the strides, steps, width and casing, and the winds, the screen
// points and the mask, all compared in full, byte for byte); a digest of
// the small words and a sample of the winds only picks the entry to look
// at. A thread asking for strokes another is tracing waits for them instead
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
  std::shared_ptr<const StreamlineStrokes> strokes(const Canvas& canvas, PixelRect map,
                                                   const ContentStreamlineLayer& layer,
                                                   std::span<const ProjectedPixel> screen, const SharedLayer& mask,
                                                   bool casing);

  [[nodiscard]] std::size_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skarvel::render
