#include "skarvel_render/rasterize/coverage_cache.hpp"

#include "skarvel_render/rasterize/content_pass.hpp"

#include "par/pool.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

namespace skarvel::render {
namespace {

std::string_view coverage_point_bytes(std::span<const ProjectedPixel> p) {
  static_assert(sizeof(ProjectedPixel) == 12, "ProjectedPixel compares as its bytes");
  return {reinterpret_cast<const char*>(p.data()), p.size_bytes()};
}

// A digest of the points for choosing the entry: their count and the bytes
// of up to 64 of them spread over the grid. It only picks the entry to look
// at; the entry is used only when all its points equal these byte for byte,
// so points that share a digest never share a mask, and the digest costs
// nothing like hashing every point of every map.
std::uint64_t sampled_points_digest(std::span<const ProjectedPixel> p) {
  const std::size_t n = p.size();
  std::uint64_t h = std::hash<std::uint64_t>{}(n);
  if (n == 0) return h;
  constexpr std::size_t kSamples = 64;
  const std::size_t step = std::max<std::size_t>(n / kSamples, 1);
  for (std::size_t i = 0; i < n; i += step) {
    const std::string_view one{reinterpret_cast<const char*>(&p[i]), sizeof(ProjectedPixel)};
    h ^= std::hash<std::string_view>{}(one) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return h;
}

}  // namespace

std::size_t CoverageMaskCache::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = k.points_hash;
  for (std::uint64_t v : {k.ny, k.nx, std::uint64_t{k.width} << 32 | k.height})
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

CoverageMaskCache::CoverageMaskCache(std::size_t max_entries, std::size_t max_bytes, std::size_t threads)
    : entries_(max_entries, max_bytes), threads_(threads == 0 ? par::available_parallelism() : threads) {}

std::shared_ptr<const LayerImage> CoverageMaskCache::mask(std::uint64_t ny, std::uint64_t nx,
                                                          std::span<const ProjectedPixel> pixels, std::uint32_t width,
                                                          std::uint32_t height) {
  return footprint(ny, nx, pixels, width, height).mask;
}

DomainFootprint CoverageMaskCache::build(std::uint64_t ny, std::uint64_t nx, std::span<const ProjectedPixel> pixels,
                                         std::uint32_t width, std::uint32_t height) const {
  LayerImage mask = make_canvas(width, height);
  // Bands of at least 64 rows: fewer rows are not worth a thread. The grid
  // may cover some bands far more than others (the map's edges often lie
  // outside it), so there are twice as many bands as threads, each thread
  // taking the next band left.
  const std::size_t threads = std::min<std::size_t>(threads_, std::max<std::size_t>(mask.height / 64, 1));
  const std::size_t bands = threads == 1 ? 1 : std::min<std::size_t>(2 * threads, mask.height / 64);
  std::atomic<std::size_t> next{0};
  par::fan_out(threads, threads, [&](std::size_t, std::size_t) {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
      const auto begin = static_cast<std::uint32_t>(k * mask.height / bands);
      const auto end = static_cast<std::uint32_t>((k + 1) * mask.height / bands);
      fill_domain_coverage_rows(mask, ny, nx, pixels, begin, end);
    }
  });
  DomainFootprint built;
  built.mask = std::make_shared<const LayerImage>(std::move(mask));
  built.box = alpha_box(*built.mask, 128);
  return built;
}

DomainFootprint CoverageMaskCache::footprint(std::uint64_t ny, std::uint64_t nx, std::span<const ProjectedPixel> pixels,
                                             std::uint32_t width, std::uint32_t height) {
  const std::string_view bytes = coverage_point_bytes(pixels);
  const Key key{ny, nx, width, height, sampled_points_digest(pixels)};
  decltype(building_)::Turn turn;
  {
    std::lock_guard lock(mutex_);
    if (const Entry* e = entries_.find(key); e && coverage_point_bytes(e->points) == bytes) return e->footprint;
    turn = building_.join_or_start(
        [&](const Building& b) { return b.key == key && coverage_point_bytes(b.points) == bytes; },
        [&] {
          return Building{key, pixels};
        });
  }
  if (turn.theirs) return turn.theirs->get();
  // Built outside the lock, so that maps of other grids are not held up.
  return building_.build(
      turn.mine, mutex_, [&] { return build(ny, nx, pixels, width, height); },
      [&](const DomainFootprint& built) {
        const std::size_t size = bytes.size() + built.mask->pixels.size();
        entries_.insert(key, Entry{std::vector<ProjectedPixel>(pixels.begin(), pixels.end()), built}, size);
      });
}

std::size_t CoverageMaskCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace skarvel::render
