// The projected map frames shared by the products of one render run, keyed
// by grid size, canvas, map-area aspect and the grid's projection; and those a
// batch shares across its items and hours, keyed by content.
#include <bit>
#include <cstring>
#include <string_view>

#include "base/result.hpp"
#include "fmt/format.h"
#include "skarvel/products/direct_render.hpp"

namespace skarvel::products {

// The parameters go in as raw bits in hex, not as rounded decimals, so a difference in the last
// bit gives another key. An unset projection yields "none", which differs from an explicit
// geographic one although is_geographic treats both alike.
std::string projection_text(const std::optional<GridProjection>& p) {
  if (!p) return "none";
  const MapProjection t = projection_from_grid(*p);
  std::string out = fmt::format("{}:{}:{}", p->index(), t.kind, t.flag);
  for (double v : t.params) out += fmt::format(":{:016x}", std::bit_cast<std::uint64_t>(v));
  return out;
}

// The key holds neither coordinates nor the requested box: two grids of equal shape and projection
// over different places get equal keys. A lookup by this key alone must therefore keep to one
// domain; DomainFrameCache::get adds the box and the coordinates.
FrameKey frame_key(const SelectedField2D& field, std::uint32_t width, std::uint32_t height, double aspect) {
  return {field.grid.shape.nx,
          field.grid.shape.ny,
          width,
          height,
          std::bit_cast<std::uint64_t>(aspect),
          projection_text(field.projection)};
}

std::size_t FrameKeyHash::operator()(const FrameKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.projection);
  auto mix = [&](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(k.nx);
  mix(k.ny);
  mix(k.width);
  mix(k.height);
  mix(k.aspect_bits);
  return h;
}

std::expected<SharedMapFrame, std::string> lookup_projected_frame(
    const FrameKey& key, const PreparedFrameMap& prepared, ProjectedFrameCache& cache,
    const std::function<std::expected<ProjectedMapFrame, std::string>()>& build) {
  // A prepared entry without a frame counts as a miss. A failed build returns its error before the
  // insert, so a later call builds again.
  if (auto it = prepared.find(key); it != prepared.end() && it->second.frame) return it->second.frame;
  if (auto hit = cache.find(key)) return std::move(*hit);
  TESSOR_ASSIGN_OR_RETURN(auto built, build());
  return cache.insert(key, std::make_shared<const ProjectedMapFrame>(std::move(built)));
}

namespace {

std::string_view frame_grid_bytes(std::span<const float> v) {
  return {reinterpret_cast<const char*>(v.data()), v.size_bytes()};
}

// Bytes a kept frame holds, for the cache's budget.
std::size_t projected_frame_bytes(const ProjectedMapFrame& f) {
  std::size_t n = sizeof(ProjectedMapFrame) + (f.frame.domain.x.size() + f.frame.domain.y.size()) * sizeof(double);
  for (const auto& line : f.frame.linework) n += sizeof(line) + line.points.size() * sizeof(line.points[0]);
  if (f.frame.polygons) {
    for (const auto& layer : *f.frame.polygons) {
      n += sizeof(layer);
      for (const auto& ring : layer.rings) n += sizeof(ring) + ring.size() * sizeof(ring[0]);
    }
  }
  return n;
}

}  // namespace

// Takes sixteen evenly spaced values of each array, first and last included: with 31 values, 30 *
// i / 15 picks 0, 2, 4 up to 30. A change between the picked points goes unseen, so the sample
// helps to find an entry but does not prove equal grids.
std::uint64_t grid_coordinate_sample(std::span<const float> lat, std::span<const float> lon) {
  std::uint64_t sample = lat.size() * 31 + lon.size();
  for (const std::span<const float> v : {lat, lon})
    for (std::size_t i = 0; i < 16 && !v.empty(); ++i)
      sample = sample * 1099511628211ull ^ std::bit_cast<std::uint32_t>(v[(v.size() - 1) * i / 15]);
  return sample;
}

std::array<std::uint64_t, 4> box_words(const GeoBounds& box) {
  return {std::bit_cast<std::uint64_t>(box.west), std::bit_cast<std::uint64_t>(box.east),
          std::bit_cast<std::uint64_t>(box.south), std::bit_cast<std::uint64_t>(box.north)};
}

std::size_t DomainFrameCache::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = FrameKeyHash{}(k.frame);
  for (std::uint64_t v : {k.box[0], k.box[1], k.box[2], k.box[3], k.grid_sample})
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

DomainFrameCache::DomainFrameCache(std::size_t max_entries, std::size_t max_bytes) : entries_(max_entries, max_bytes) {}

// Held by the call that builds a key's frame: on every way out it clears the
// mark and wakes the calls waiting for that key, to look again.
struct DomainFrameCache::BuildMark {
  DomainFrameCache& cache;
  const Key& key;
  bool held = false;
  BuildMark(DomainFrameCache& c, const Key& k) : cache(c), key(k) {}
  BuildMark(const BuildMark&) = delete;
  BuildMark& operator=(const BuildMark&) = delete;
  // Takes the mutex itself, so it must not run while the same thread holds it. All waiters are
  // woken because the keys share one condition variable, and a single wake could reach a call
  // waiting for another key.
  ~BuildMark() {
    if (!held) return;
    std::lock_guard lock(cache.mutex_);
    cache.building_.erase(key);
    cache.built_.notify_all();
  }
};

std::expected<PreparedFrame, std::string> DomainFrameCache::get(
    const FrameKey& key, const GeoBounds& box, std::span<const float> lat, std::span<const float> lon,
    const std::function<std::expected<ProjectedMapFrame, std::string>()>& build,
    const std::function<std::expected<render::ResolvedProjection, std::string>()>& publish) {
  const std::string_view lat_bytes = frame_grid_bytes(lat), lon_bytes = frame_grid_bytes(lon);
  // The whole coordinates, compared on every lookup, decide a hit.
  const Key k{key, box_words(box), grid_coordinate_sample(lat, lon)};
  // Call with mutex_ held, since the pointer leads into entries_. Bytes are compared, not floats,
  // so NaN coordinates with equal bits still match.
  const auto kept = [&]() -> const Entry* {
    const Entry* e = entries_.find(k);
    if (e && frame_grid_bytes(e->lat) == lat_bytes && frame_grid_bytes(e->lon) == lon_bytes) return e;
    return nullptr;
  };
  // A failed publish is dropped: the frame is still returned, with published unset, and a later
  // call that passes publish tries again.
  const auto resolve = [&](PreparedFrame& p) {
    if (!publish) return;
    if (auto resolved = publish()) p.published = *resolved;
  };
  std::optional<PreparedFrame> found;
  // Declared before both locks and so destroyed after them; the other way round, its destructor
  // would lock a mutex this thread still holds.
  BuildMark mark{*this, k};
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (const Entry* e = kept()) {
        if (e->prepared.published || !publish) return e->prepared;
        found = e->prepared;
        break;
      }
      if (building_.insert(k).second) {
        mark.held = true;
        break;
      }
      // Waiting frees the mutex. A woken call starts over: it finds the entry or, if the build
      // failed, may become the builder itself.
      built_.wait(lock);
    }
  }
  PreparedFrame made;
  if (found) {
    // Kept by an item that did not publish: resolved once now.
    made = std::move(*found);
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto built, build());
    made.frame = std::make_shared<const ProjectedMapFrame>(std::move(built));
  }
  resolve(made);
  const std::size_t bytes = lat_bytes.size() + lon_bytes.size() + projected_frame_bytes(*made.frame);
  Entry entry{std::vector<float>(lat.begin(), lat.end()), std::vector<float>(lon.begin(), lon.end()), made};
  std::lock_guard lock(mutex_);
  // Another call may have stored the entry since the first look. That one is kept unless it lacks
  // a published projection that this call has.
  if (const Entry* e = kept(); e && (e->prepared.published || !made.published)) return e->prepared;
  entries_.insert(k, std::move(entry), bytes);
  return made;
}

std::size_t DomainFrameCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace skarvel::products
