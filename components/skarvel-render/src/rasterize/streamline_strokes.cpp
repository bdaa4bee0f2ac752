#include "skarvel_render/rasterize/streamline_strokes.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <mutex>

#include "base/lru_cache.hpp"

namespace skarvel::render {

void for_each_streamline_seed(const ContentStreamlineLayer& s, const std::function<void(double, double)>& seed) {
  if (s.nx < 2 || s.ny < 2) return;
  const std::uint64_t cs = std::max<std::uint64_t>(s.column_stride, 1), rs = std::max<std::uint64_t>(s.row_stride, 1);
  for (std::uint64_t r = std::min(s.ny - 1, rs / 2); r < s.ny; r += rs)
    for (std::uint64_t c = std::min(s.nx - 1, cs / 2); c < s.nx; c += cs)
      seed(static_cast<double>(c), static_cast<double>(r));
}

StreamlineStrokes trace_streamline_strokes(PixelRect map, const ContentStreamlineLayer& s,
                                           std::span<const ProjectedPixel> screen, const LayerImage* mask) {
  StreamlineStrokes out;
  const StreamlineField f{s.u, s.v, s.nx, s.ny, s.max_steps, s.step_cells, s.min_speed, s.color, s.width};
  for_each_streamline_seed(s, [&](double column, double row) {
    for (double direction : {1.0, -1.0})
      for (PointList& run : trace_streamline_runs(map, f, screen, mask, column, row, direction))
        out.runs.push_back(std::move(run));
  });
  return out;
}

namespace {

template <class T>
bool same_bytes(std::span<const T> a, std::span<const T> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

bool same_mask(const SharedLayer& kept, const LayerImage* mask) {
  if (kept.get() == mask) return true;  // the kept image itself (or none both)
  if (kept.get() == nullptr || mask == nullptr) return false;
  return kept->width == mask->width && kept->height == mask->height &&
         same_bytes(std::span<const std::uint8_t>(kept->pixels), std::span<const std::uint8_t>(mask->pixels));
}

// Everything the tracing reads but the winds, the screen points and the
// mask's pixels.
std::vector<std::uint64_t> stroke_words(PixelRect map, const ContentStreamlineLayer& s,
                                        std::span<const ProjectedPixel> screen, const LayerImage* mask) {
  return {map.x,
          map.y,
          map.width,
          map.height,
          s.nx,
          s.ny,
          s.column_stride,
          s.row_stride,
          s.max_steps,
          std::bit_cast<std::uint64_t>(s.step_cells),
          std::bit_cast<std::uint64_t>(s.min_speed),
          s.u.size(),
          s.v.size(),
          screen.size(),
          mask != nullptr,
          mask ? mask->width : 0u,
          mask ? mask->height : 0u};
}

// The words and up to 64 values of each wind component spread over the
// grid: it only picks the entry to look at.
std::uint64_t stroke_digest(const std::vector<std::uint64_t>& words, const ContentStreamlineLayer& s) {
  std::vector<std::uint64_t> bits(words);
  for (const std::vector<double>* a : {&s.u, &s.v}) {
    const std::size_t step = std::max<std::size_t>(a->size() / 64, 1);
    for (std::size_t i = 0; i < a->size(); i += step) bits.push_back(std::bit_cast<std::uint64_t>((*a)[i]));
  }
  return siphash13(0, 0, {reinterpret_cast<const std::uint8_t*>(bits.data()), bits.size() * sizeof(std::uint64_t)});
}

// The most the strokes of a layer can hold: every step of every line of
// every seed drawn, each a point of two doubles (the steps counted up to
// 65,536 a line). Entries are counted at this bound from the start.
std::size_t strokes_bound(const ContentStreamlineLayer& s) {
  const std::uint64_t cs = std::max<std::uint64_t>(s.column_stride, 1), rs = std::max<std::uint64_t>(s.row_stride, 1);
  const std::uint64_t seeds = (s.nx / cs + 1) * (s.ny / rs + 1);
  const std::uint64_t points = 2 * (std::min<std::uint64_t>(s.max_steps, 65536) + 1);
  const std::uint64_t bound = seeds > UINT64_MAX / points / sizeof(PointList::value_type)
                                  ? UINT64_MAX
                                  : seeds * points * sizeof(PointList::value_type);
  return bound > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(bound);
}

using StrokesFuture = std::shared_future<std::shared_ptr<const StreamlineStrokes>>;

struct StrokeEntry {
  std::vector<std::uint64_t> words;
  std::vector<double> u, v;
  std::vector<ProjectedPixel> screen;
  SharedLayer mask;       // held, so that the same image is the same mask
  StrokesFuture strokes;  // ready once traced
  std::uint64_t serial = 0;
};

}  // namespace

struct StreamlineStrokeCache::State {
  State(std::size_t entries, std::size_t bytes) : entries(entries, bytes) {}
  mutable std::mutex mutex;
  base::LruCache<std::uint64_t, StrokeEntry> entries;
  std::uint64_t next_serial = 0;
};

StreamlineStrokeCache::StreamlineStrokeCache(std::size_t max_entries, std::size_t max_bytes)
    : state_(std::make_unique<State>(max_entries, max_bytes)) {}

StreamlineStrokeCache::~StreamlineStrokeCache() = default;

std::size_t StreamlineStrokeCache::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

std::shared_ptr<const StreamlineStrokes> StreamlineStrokeCache::strokes(PixelRect map, const ContentStreamlineLayer& s,
                                                                        std::span<const ProjectedPixel> screen,
                                                                        const SharedLayer& mask) {
  std::vector<std::uint64_t> words = stroke_words(map, s, screen, mask.get());
  const std::uint64_t digest = stroke_digest(words, s);
  std::promise<std::shared_ptr<const StreamlineStrokes>> promise;
  std::uint64_t serial = 0;
  {
    std::unique_lock lock(state_->mutex);
    if (const StrokeEntry* hit = state_->entries.find(digest);
        hit && hit->words == words && same_bytes<double>(hit->u, s.u) && same_bytes<double>(hit->v, s.v) &&
        same_bytes<ProjectedPixel>(hit->screen, screen) && same_mask(hit->mask, mask.get())) {
      StrokesFuture kept = hit->strokes;
      lock.unlock();
      // Traced, or being traced by another thread: wait for it.
      return kept.get();
    }
    // Kept at once, so that a thread asking for the same strokes meanwhile
    // waits for these instead of tracing them too.
    serial = ++state_->next_serial;
    const std::size_t held = (s.u.size() + s.v.size()) * sizeof(double) + screen.size_bytes() +
                             words.size() * sizeof(std::uint64_t) + (mask ? mask->pixels.size() : 0) + 256;
    const std::size_t bound = strokes_bound(s);
    const std::size_t bytes = bound > SIZE_MAX - held ? SIZE_MAX : held + bound;
    state_->entries.insert(
        digest,
        StrokeEntry{
            std::move(words), s.u, s.v, {screen.begin(), screen.end()}, mask, promise.get_future().share(), serial},
        bytes);
  }
  try {
    auto traced = std::make_shared<const StreamlineStrokes>(trace_streamline_strokes(map, s, screen, mask.get()));
    promise.set_value(traced);
    return traced;
  } catch (...) {
    // Waiters see the error; the entry leaves, so a later map traces afresh.
    promise.set_exception(std::current_exception());
    std::lock_guard lock(state_->mutex);
    if (const StrokeEntry* e = state_->entries.find(digest); e && e->serial == serial) state_->entries.erase(digest);
    throw;
  }
}

}  // namespace skarvel::render
