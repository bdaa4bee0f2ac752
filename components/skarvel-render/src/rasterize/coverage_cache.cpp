#include "skarvel_render/rasterize/coverage_cache.hpp"

#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/lru_cache.hpp"

namespace skarvel::render {
namespace {

struct CoverageKey {
  std::uint64_t ny = 0;
  std::uint64_t nx = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t points_hash = 0;
  friend bool operator==(const CoverageKey&, const CoverageKey&) = default;
};

struct CoverageKeyHash {
  std::size_t operator()(const CoverageKey& k) const noexcept {
    std::size_t h = k.points_hash;
    for (std::uint64_t v : {k.ny, k.nx, std::uint64_t{k.width} << 32 | k.height})
      h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};

// The points are kept with the mask: a hash collision never hands out the
// mask of another grid.
struct CoverageEntry {
  std::vector<ProjectedPixel> points;
  std::shared_ptr<const LayerImage> mask;
};

struct CoverageCache {
  std::mutex mutex;
  base::LruCache<CoverageKey, CoverageEntry, CoverageKeyHash> entries{8, std::size_t{256} << 20};
};

CoverageCache& coverage_cache() {
  static CoverageCache cache;
  return cache;
}

std::string_view point_bytes(std::span<const ProjectedPixel> p) {
  static_assert(sizeof(ProjectedPixel) == 12, "ProjectedPixel compares as its bytes");
  return {reinterpret_cast<const char*>(p.data()), p.size_bytes()};
}

}  // namespace

std::shared_ptr<const LayerImage> shared_domain_coverage_mask(std::uint64_t ny, std::uint64_t nx,
                                                              std::span<const ProjectedPixel> pixels,
                                                              std::uint32_t width, std::uint32_t height) {
  const std::string_view bytes = point_bytes(pixels);
  const CoverageKey key{ny, nx, width, height, std::hash<std::string_view>{}(bytes)};
  CoverageCache& cache = coverage_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (const CoverageEntry* e = cache.entries.find(key); e && point_bytes(e->points) == bytes) return e->mask;
  }
  // Built outside the lock; two threads missing together build the same mask.
  auto mask = std::make_shared<const LayerImage>(domain_coverage_mask(ny, nx, pixels, width, height));
  CoverageEntry entry{std::vector<ProjectedPixel>(pixels.begin(), pixels.end()), mask};
  const std::size_t size = bytes.size() + mask->pixels.size();
  std::lock_guard lock(cache.mutex);
  cache.entries.insert(key, std::move(entry), size);
  return mask;
}

}  // namespace skarvel::render
