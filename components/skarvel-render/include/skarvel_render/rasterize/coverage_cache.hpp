// The domain coverage masks of one render batch: every map drawn from one
// projected grid at one map size shares one mask, computed once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/builds_in_flight.hpp"
#include "base/lru_cache.hpp"
#include "skarvel_render/rasterize/raster.hpp"

namespace skarvel::render {

// A domain mask with the box (x0, x1, y0, y1) of its pixels whose alpha is
// at least 128, found once with the mask.
struct DomainFootprint {
  std::shared_ptr<const LayerImage> mask;
  std::optional<std::array<std::uint32_t, 4>> box;
};

// Owned by the batch that renders the maps (and freed with it); safe to use
// from every render thread of the batch. Keyed by the grid size, the map
// size and the screen points themselves: the points are kept with the mask,
// so a hash collision never hands out the mask of another grid. Bounded by
// an entry count and a byte budget (points and mask bytes), least recently
// used entries leaving first.
class CoverageMaskCache {
 public:
  // A mask is built on up to `threads` threads (0: as many as the process
  // may use), each filling its own rows.
  explicit CoverageMaskCache(std::size_t max_entries = 8, std::size_t max_bytes = std::size_t{256} << 20,
                             std::size_t threads = 0);
  CoverageMaskCache(const CoverageMaskCache&) = delete;
  CoverageMaskCache& operator=(const CoverageMaskCache&) = delete;

  // domain_coverage_mask for these points and map size: the kept mask when
  // the same points and size were seen before, else the one built now (and
  // kept). A thread asking for a mask that another is building waits for
  // that one; if its build fails, each waiting thread gets the failure.
  std::shared_ptr<const LayerImage> mask(std::uint64_t ny, std::uint64_t nx, std::span<const ProjectedPixel> pixels,
                                         std::uint32_t width, std::uint32_t height);
  // The same mask with its box, kept beside it.
  DomainFootprint footprint(std::uint64_t ny, std::uint64_t nx, std::span<const ProjectedPixel> pixels,
                            std::uint32_t width, std::uint32_t height);

  [[nodiscard]] std::size_t size() const;

 private:
  struct Key {
    std::uint64_t ny = 0;
    std::uint64_t nx = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t points_hash = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  struct Entry {
    std::vector<ProjectedPixel> points;
    DomainFootprint footprint;
  };
  // A mask being built: the builder's points stay valid while it is listed.
  struct Building {
    Key key;
    std::span<const ProjectedPixel> points;
  };
  DomainFootprint build(std::uint64_t ny, std::uint64_t nx, std::span<const ProjectedPixel> pixels, std::uint32_t width,
                        std::uint32_t height) const;
  mutable std::mutex mutex_;
  base::LruCache<Key, Entry, KeyHash> entries_;
  base::BuildsInFlight<Building, DomainFootprint> building_;
  std::size_t threads_ = 0;
};

}  // namespace skarvel::render
