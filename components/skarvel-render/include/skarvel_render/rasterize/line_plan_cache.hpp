// The basemap linework blends of one render batch: the maps of a batch
// draw the same linework on canvases of one size, so it is traced once into
// a plan of blends and every map then only blends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/builds_in_flight.hpp"
#include "base/lru_cache.hpp"
#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/request/request.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::render {

// Owned by the batch that renders the maps (and freed with it); safe to use
// from every render thread of the batch. Keyed by everything that decides
// the blends: the canvas size, the map box, the extent, the clip and the
// layers (colours, widths, lines and every point). A digest of the key's
// small words picks the entry; the entry is used only when its whole key,
// every point's bytes included, equals the one asked for. Bounded by an
// entry count and a byte budget, least recently used entries leaving first.
class LinePlanCache {
 public:
  // A plan is traced on up to `threads` threads (0: as many as the process
  // may use), each tracing a run of whole lines.
  explicit LinePlanCache(std::size_t max_entries = 8, std::size_t max_bytes = std::size_t{96} << 20,
                         std::size_t threads = 0);
  LinePlanCache(const LinePlanCache&) = delete;
  LinePlanCache& operator=(const LinePlanCache&) = delete;

  // Draws the layers as draw_basemap_lines does, from the kept plan when
  // there is one for this key, else from the one traced now (and kept). A
  // thread asking for a plan that another is tracing waits for that one; if
  // the trace fails, each waiting thread gets the failure. Linework with more
  // blends than a plan may hold is drawn directly, segment by segment.
  void draw(Canvas& canvas, const ChromeLayout& layout, std::array<double, 4> extent,
            const std::vector<LineLayer>& layers, std::optional<ClipRect> clip);
  // Begins tracing the plan that draw() will want for this key, on a canvas
  // of the given size, on a thread of its own unless a plan for the key is
  // kept or being traced, and returns at once: the first maps of a batch
  // draw their fields meanwhile instead of waiting for the plan once they
  // reach the linework. Where no thread can be started the plan is traced
  // here.
  void start(std::uint32_t canvas_width, std::uint32_t canvas_height, const ChromeLayout& layout,
             std::array<double, 4> extent, const std::vector<LineLayer>& layers, std::optional<ClipRect> clip);

  // The same plan traced on the calling thread: kept when this returns
  // (unless its trace failed), for a caller off the drawing's path.
  void trace(std::uint32_t canvas_width, std::uint32_t canvas_height, const ChromeLayout& layout,
             std::array<double, 4> extent, const std::vector<LineLayer>& layers, std::optional<ClipRect> clip);

  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    std::vector<std::uint64_t> words;
    std::vector<XY> points;  // every line's points, one line after another
    std::shared_ptr<const BlendPlan> plan;
  };
  // A plan being traced, with the whole key it is traced for.
  struct Building {
    std::uint64_t digest = 0;
    std::vector<std::uint64_t> words;
    std::vector<XY> points;
  };
  using Builds = base::BuildsInFlight<Building, std::shared_ptr<const BlendPlan>>;
  std::shared_ptr<const BlendPlan> plan(const Canvas& canvas, const ChromeLayout& layout, std::array<double, 4> extent,
                                        const std::vector<LineLayer>& layers, std::optional<ClipRect> clip);
  // The kept plan for the key (its hit), or the build to wait for or to run.
  struct Lookup {
    std::shared_ptr<const BlendPlan> hit;
    Builds::Turn turn;
  };
  Lookup look_up(const Canvas& canvas, const ChromeLayout& layout, const std::array<double, 4>& extent,
                 const std::vector<LineLayer>& layers, const std::optional<ClipRect>& clip);
  // Traces the plan of the caller's own build, keeps it and hands it to
  // those waiting.
  std::shared_ptr<const BlendPlan> trace_and_keep(const std::shared_ptr<Builds::Build>& mine, const Canvas& canvas,
                                                  const ChromeLayout& layout, std::array<double, 4> extent,
                                                  const std::vector<LineLayer>& layers, std::optional<ClipRect> clip);
  mutable std::mutex mutex_;
  base::LruCache<std::uint64_t, Entry> entries_;
  Builds building_;
  std::size_t max_bytes_ = 0;
  std::size_t threads_ = 0;
  // The traces start() began, each on its own thread. The last member: it
  // goes first, waiting for every trace while what they use is still there.
  std::vector<std::future<void>> tracers_;
};

}  // namespace skarvel::render
