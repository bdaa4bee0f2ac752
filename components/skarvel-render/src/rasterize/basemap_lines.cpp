// Basemap line drawing: the linework's segments cut to the map, traced once
// into a plan of blends that the maps sharing the linework then apply.
#include "skarvel_render/rasterize/line_plan_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <chrono>
#include <exception>
#include <system_error>

#include "par/pool.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/request/linework_key.hpp"

namespace skarvel::render {

namespace {

// A run of the layers' lines: lines [first, last) counted over every layer
// in order.
struct LineRun {
  std::size_t first = 0;
  std::size_t last = SIZE_MAX;
};

// Calls seg(ax, ay, bx, by, layer, box) for every basemap segment of the
// run's lines in drawing order, cut to the map (and the clip), with the pixel
// box its fringe must stay in; stops when seg returns false.
template <class Segment>
void for_basemap_segments(const ChromeLayout& layout, std::array<double, 4> extent,
                          const std::vector<LineLayer>& layers, std::optional<ClipRect> clip, LineRun run,
                          Segment&& seg) {
  const double xspan = extent[1] - extent[0], yspan = extent[3] - extent[2];
  if (!(std::abs(xspan) >= 1e-12) || !(std::abs(yspan) >= 1e-12)) return;
  const double mx = layout.map_x, my = layout.map_y;
  const double wm1 = layout.map_width > 0 ? layout.map_width - 1.0 : 0.0;
  const double hm1 = layout.map_height > 0 ? layout.map_height - 1.0 : 0.0;
  double x0 = mx, x1 = mx + wm1, y0 = my, y1 = my + hm1;
  if (clip) {
    x0 = std::max<double>(x0, clip->x0);
    x1 = std::min<double>(x1, clip->x1);
    y0 = std::max<double>(y0, clip->y0);
    y1 = std::min<double>(y1, clip->y1);
  }
  if (x0 > x1 || y0 > y1) return;
  const std::array<std::int64_t, 4> box{
      static_cast<std::int64_t>(std::ceil(x0)), static_cast<std::int64_t>(std::ceil(y0)),
      static_cast<std::int64_t>(std::floor(x1)), static_cast<std::int64_t>(std::floor(y1))};
  std::size_t index = 0;
  for (const auto& layer : layers) {
    if (index >= run.last) return;
    if (layer.color.a == 0 || index + layer.lines.size() <= run.first) {
      index += layer.lines.size();
      continue;
    }
    for (const auto& line : layer.lines) {
      const std::size_t at = index++;
      if (at < run.first) continue;
      if (at >= run.last) return;
      for (std::size_t i = 1; i < line.size(); ++i) {
        double ax = mx + (line[i - 1].x - extent[0]) / xspan * wm1;
        double ay = my + (1.0 - (line[i - 1].y - extent[2]) / yspan) * hm1;
        double bx = mx + (line[i].x - extent[0]) / xspan * wm1;
        double by = my + (1.0 - (line[i].y - extent[2]) / yspan) * hm1;
        if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) continue;
        if (!clip_segment(ax, ay, bx, by, x0, x1 + 1.0, y0, y1 + 1.0)) continue;
        // The line's fringe stays inside the rectangle too: nothing of the
        // basemap may show beside the map or the data frame.
        if (!seg(ax, ay, bx, by, layer, box)) return;
      }
    }
  }
}

void draw_segments_directly(Canvas& canvas, const ChromeLayout& layout, std::array<double, 4> extent,
                            const std::vector<LineLayer>& layers, std::optional<ClipRect> clip) {
  for_basemap_segments(
      layout, extent, layers, clip, LineRun{},
      [&](double ax, double ay, double bx, double by, const LineLayer& layer, const std::array<std::int64_t, 4>& box) {
        draw_line_aa_within(canvas, ax, ay, bx, by, layer.color, layer.width_px, box);
        return true;
      });
}

// The key's words: everything but the points themselves (the count of each
// line's points included).
std::vector<std::uint64_t> line_plan_words(const Canvas& canvas, const ChromeLayout& layout,
                                           const std::array<double, 4>& extent, const std::vector<LineLayer>& layers,
                                           const std::optional<ClipRect>& clip) {
  std::vector<std::uint64_t> words{canvas.width,         canvas.height,        layout.map_x,
                                   layout.map_y,         layout.map_width,     layout.map_height,
                                   clip.has_value(),     clip ? clip->x0 : 0u, clip ? clip->y0 : 0u,
                                   clip ? clip->x1 : 0u, clip ? clip->y1 : 0u};
  for (double v : extent) words.push_back(std::bit_cast<std::uint64_t>(v));
  append_linework_words(words, layers);
  return words;
}

// Fewer line points than this are not worth a thread of their own.
constexpr std::size_t kTracePointsPerThread = 2048;
constexpr std::size_t kTraceThreads = 8;

// Traces the linework into a plan of at most `limit` blends: each of up to
// `threads` threads traces a run of whole lines into a plan of its own, and
// the plans are joined in line order, so the blends are the same, in the
// same order, as one trace of every line. Overflowed when there are more.
BlendPlan trace_basemap_lines(const Canvas& canvas, const ChromeLayout& layout, std::array<double, 4> extent,
                              const std::vector<LineLayer>& layers, std::optional<ClipRect> clip, std::size_t limit,
                              std::size_t threads) {
  std::vector<std::size_t> weights;
  std::size_t points = 0;
  for (const auto& layer : layers)
    for (const auto& line : layer.lines) {
      weights.push_back(layer.color.a == 0 ? 0 : line.size());
      points += weights.back();
    }
  const std::size_t parts = std::min(threads, par::threads_for(points, kTracePointsPerThread, kTraceThreads));
  const std::vector<std::size_t> runs = par::weighted_runs(weights, parts);
  std::vector<BlendPlan> traced(parts);
  par::fan_out(parts, parts, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      BlendPlan& plan = traced[k];
      plan.canvas_width = canvas.width;
      plan.canvas_height = canvas.height;
      plan.limit = limit;
      for_basemap_segments(layout, extent, layers, clip, LineRun{runs[k], runs[k + 1]},
                           [&](double ax, double ay, double bx, double by, const LineLayer& layer,
                               const std::array<std::int64_t, 4>& box) {
                             return plan.add_line_aa_within(ax, ay, bx, by, layer.color, layer.width_px, box);
                           });
    }
  });
  if (parts == 1) return std::move(traced.front());
  BlendPlan plan;
  plan.canvas_width = canvas.width;
  plan.canvas_height = canvas.height;
  plan.limit = limit;
  std::size_t blends = 0;
  for (const BlendPlan& part : traced) {
    plan.overflowed = plan.overflowed || part.overflowed;
    blends += part.pixels.size();
  }
  if (plan.overflowed || blends > limit) {
    plan.overflowed = true;
    return plan;
  }
  plan.pixels.reserve(blends);
  plan.alphas.reserve(blends);
  for (BlendPlan& part : traced) {
    const std::size_t offset = plan.pixels.size();
    for (const BlendPlan::Run& r : part.runs) {
      // One trace opens a run only where the colour changes.
      if (!plan.runs.empty() && plan.runs.back().color == r.color) continue;
      plan.runs.push_back({r.color, r.first + offset});
    }
    plan.pixels.insert(plan.pixels.end(), part.pixels.begin(), part.pixels.end());
    plan.alphas.insert(plan.alphas.end(), part.alphas.begin(), part.alphas.end());
    part = BlendPlan{};
  }
  return plan;
}

}  // namespace

LinePlanCache::LinePlanCache(std::size_t max_entries, std::size_t max_bytes, std::size_t threads)
    : entries_(max_entries, max_bytes),
      max_bytes_(max_bytes),
      threads_(threads == 0 ? par::available_parallelism() : threads) {}

LinePlanCache::Lookup LinePlanCache::look_up(const Canvas& canvas, const ChromeLayout& layout,
                                             const std::array<double, 4>& extent, const std::vector<LineLayer>& layers,
                                             const std::optional<ClipRect>& clip) {
  std::vector<std::uint64_t> words = line_plan_words(canvas, layout, extent, layers, clip);
  const std::uint64_t digest =
      siphash13(0, 0, {reinterpret_cast<const std::uint8_t*>(words.data()), words.size() * sizeof(std::uint64_t)});
  Lookup out;
  std::lock_guard lock(mutex_);
  if (const Entry* hit = entries_.find(digest); hit && hit->words == words && same_points(hit->points, layers)) {
    out.hit = hit->plan;
    return out;
  }
  const auto same = [&](const Building& b) {
    return b.digest == digest && b.words == words && same_points(b.points, layers);
  };
  out.turn = building_.join_or_start(same, [&] { return Building{digest, std::move(words), joined_points(layers)}; });
  return out;
}

std::shared_ptr<const BlendPlan> LinePlanCache::trace_and_keep(const std::shared_ptr<Builds::Build>& mine,
                                                               const Canvas& canvas, const ChromeLayout& layout,
                                                               std::array<double, 4> extent,
                                                               const std::vector<LineLayer>& layers,
                                                               std::optional<ClipRect> clip) {
  // Traced outside the lock, so that other linework is not held up.
  return building_.build(
      mine, mutex_,
      [&] {
        // A pixel, its alpha and its colour: seven bytes a blend.
        BlendPlan traced = trace_basemap_lines(canvas, layout, extent, layers, clip, max_bytes_ / 7, threads_);
        traced.order_by_pixel();
        return std::make_shared<const BlendPlan>(std::move(traced));
      },
      [&](const std::shared_ptr<const BlendPlan>& plan) {
        Building& about = mine->about;
        const std::size_t bytes = plan->pixels.size() * 7 + plan->runs.size() * sizeof(BlendPlan::Run) +
                                  plan->palette.size() * sizeof(Rgba) + about.words.size() * sizeof(std::uint64_t) +
                                  about.points.size() * sizeof(XY) + 64;
        // An overflowed plan holds no blends: kept all the same, so that the
        // linework is drawn directly without being traced again.
        entries_.insert(about.digest, Entry{std::move(about.words), std::move(about.points), plan}, bytes);
      });
}

std::shared_ptr<const BlendPlan> LinePlanCache::plan(const Canvas& canvas, const ChromeLayout& layout,
                                                     std::array<double, 4> extent, const std::vector<LineLayer>& layers,
                                                     std::optional<ClipRect> clip) {
  Lookup found = look_up(canvas, layout, extent, layers, clip);
  if (found.hit) return found.hit;
  if (found.turn.theirs) return found.turn.theirs->get();
  return trace_and_keep(found.turn.mine, canvas, layout, extent, layers, clip);
}

void LinePlanCache::start(std::uint32_t canvas_width, std::uint32_t canvas_height, const ChromeLayout& layout,
                          std::array<double, 4> extent, const std::vector<LineLayer>& layers,
                          std::optional<ClipRect> clip) {
  if (layers.empty()) return;
  Canvas size{canvas_width, canvas_height, {}};
  Lookup found = look_up(size, layout, extent, layers, clip);
  if (found.hit || found.turn.theirs) return;
  // The trace gets its own copy of all it reads: the caller's request may be
  // gone before the trace is done.
  struct Trace {
    std::shared_ptr<Builds::Build> mine;
    Canvas size;
    ChromeLayout layout;
    std::array<double, 4> extent;
    std::vector<LineLayer> layers;
    std::optional<ClipRect> clip;
  };
  auto trace =
      std::make_shared<Trace>(Trace{std::move(found.turn.mine), std::move(size), layout, extent, layers, clip});
  const auto run = [this, trace] {
    try {
      (void)trace_and_keep(trace->mine, trace->size, trace->layout, trace->extent, trace->layers, trace->clip);
    } catch (...) {
      // Those waiting have the failure; a later draw traces anew.
    }
  };
  try {
    std::future<void> tracer = std::async(std::launch::async, run);
    std::lock_guard lock(mutex_);
    std::erase_if(tracers_, [](const std::future<void>& f) {
      return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    tracers_.push_back(std::move(tracer));
  } catch (const std::system_error&) {
    run();
  }
}

void LinePlanCache::trace(std::uint32_t canvas_width, std::uint32_t canvas_height, const ChromeLayout& layout,
                          std::array<double, 4> extent, const std::vector<LineLayer>& layers,
                          std::optional<ClipRect> clip) {
  if (layers.empty()) return;
  const Canvas size{canvas_width, canvas_height, {}};
  (void)plan(size, layout, extent, layers, clip);
}

void LinePlanCache::draw(Canvas& canvas, const ChromeLayout& layout, std::array<double, 4> extent,
                         const std::vector<LineLayer>& layers, std::optional<ClipRect> clip) {
  const std::shared_ptr<const BlendPlan> p = plan(canvas, layout, extent, layers, clip);
  if (p->overflowed) {
    draw_segments_directly(canvas, layout, extent, layers, clip);
    return;
  }
  p->apply(canvas);
}

std::size_t LinePlanCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void draw_basemap_lines(Canvas& canvas, const ChromeLayout& layout, std::array<double, 4> extent,
                        const std::vector<LineLayer>& layers, const ChromeMetrics& metrics,
                        std::optional<ClipRect> clip, LinePlanCache* plans) {
  (void)metrics;
  if (layers.empty()) return;
  if (plans == nullptr) {
    // Without the batch's cache: the last few linework sets this thread
    // drew (the layers under the field and over it, of a few map sizes),
    // traced on this thread alone.
    thread_local LinePlanCache own(8, std::size_t{96} << 20, 1);
    plans = &own;
  }
  plans->draw(canvas, layout, extent, layers, clip);
}

}  // namespace skarvel::render
