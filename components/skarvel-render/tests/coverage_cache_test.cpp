// The batch's coverage mask cache: per-cache entries, keys that tell grids
// and map sizes apart, the bounds, and one mask per key across threads.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/rasterize/coverage_cache.hpp"
#include "skarvel_render/rasterize/raster.hpp"

namespace {

using namespace skarvel::render;

// An ny x nx grid spread over a w x h map, shifted by `shift` pixels.
std::vector<ProjectedPixel> grid_points(int ny, int nx, float w, float h, float shift) {
  std::vector<ProjectedPixel> pts;
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c)
      pts.push_back({1, shift + c * (w - 1 - 2 * shift) / (nx - 1), shift + r * (h - 1 - 2 * shift) / (ny - 1)});
  return pts;
}

TEST(CoverageMaskCache, KeyedByPointsAndSizeWithinOneCache) {
  CoverageMaskCache cache;
  const auto a = grid_points(4, 5, 40, 30, 2);
  const auto b = grid_points(4, 5, 40, 30, 6);
  const auto first = cache.mask(4, 5, a, 40, 30);
  EXPECT_EQ(first->pixels, domain_coverage_mask(4, 5, a, 40, 30).pixels);
  EXPECT_EQ(cache.mask(4, 5, a, 40, 30), first);  // a hit hands out the kept mask
  // Other points (same count), another map size, another shape of the same
  // points: each its own mask.
  const auto other = cache.mask(4, 5, b, 40, 30);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->pixels, domain_coverage_mask(4, 5, b, 40, 30).pixels);
  const auto bigger = cache.mask(4, 5, a, 48, 30);
  EXPECT_EQ(bigger->width, 48u);
  const auto reshaped = cache.mask(5, 4, a, 40, 30);
  EXPECT_EQ(reshaped->pixels, domain_coverage_mask(5, 4, a, 40, 30).pixels);
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.mask(4, 5, a, 40, 30), first);
}

// Grids that differ in one point only (among many, so that a digest of a
// few points may well miss it): each still gets its own mask, however the
// calls alternate.
TEST(CoverageMaskCache, GridsDifferingInOnePointGetTheirOwnMasks) {
  constexpr int ny = 60, nx = 80;
  const auto a = grid_points(ny, nx, 120, 90, 3);
  std::vector<std::vector<ProjectedPixel>> grids{a};
  for (const std::size_t k : {std::size_t{1}, std::size_t{nx + 1}, a.size() / 2 + 1, a.size() - 2}) {
    auto moved = a;
    moved[k].x -= 2.5f;  // an edge point pulled out, or an inner one moved within
    moved[k].y -= 1.5f;
    grids.push_back(std::move(moved));
  }
  auto hole = a;
  hole[2 * nx + 3].valid = 0;
  grids.push_back(std::move(hole));
  ASSERT_NE(domain_coverage_mask(ny, nx, grids[1], 120, 90).pixels, domain_coverage_mask(ny, nx, a, 120, 90).pixels);
  CoverageMaskCache cache;
  for (int round = 0; round < 2; ++round) {
    for (const auto& g : grids) {
      const DomainFootprint got = cache.footprint(ny, nx, g, 120, 90);
      const LayerImage fresh = domain_coverage_mask(ny, nx, g, 120, 90);
      ASSERT_EQ(got.mask->pixels, fresh.pixels) << "round " << round;
      EXPECT_EQ(got.box, alpha_box(fresh, 128));
    }
  }
}

TEST(CoverageMaskCache, TwoBatchesShareNothingAndBoundsHold) {
  const auto a = grid_points(3, 3, 20, 20, 1);
  CoverageMaskCache one, two;
  const auto m1 = one.mask(3, 3, a, 20, 20);
  EXPECT_EQ(two.size(), 0u);
  const auto m2 = two.mask(3, 3, a, 20, 20);
  EXPECT_NE(m1, m2);
  EXPECT_EQ(m1->pixels, m2->pixels);
  // Two entries at most: the least recently used leaves.
  CoverageMaskCache small(2);
  const auto k0 = small.mask(3, 3, grid_points(3, 3, 20, 20, 0), 20, 20);
  const auto k1 = small.mask(3, 3, grid_points(3, 3, 20, 20, 1), 20, 20);
  EXPECT_EQ(small.mask(3, 3, grid_points(3, 3, 20, 20, 0), 20, 20), k0);
  small.mask(3, 3, grid_points(3, 3, 20, 20, 2), 20, 20);
  EXPECT_EQ(small.size(), 2u);
  EXPECT_EQ(small.mask(3, 3, grid_points(3, 3, 20, 20, 0), 20, 20), k0);
  EXPECT_NE(small.mask(3, 3, grid_points(3, 3, 20, 20, 1), 20, 20), k1);
  // A byte budget below one mask keeps nothing, yet every call answers.
  CoverageMaskCache none(8, 16);
  EXPECT_EQ(none.mask(3, 3, a, 20, 20)->pixels, m1->pixels);
  EXPECT_EQ(none.size(), 0u);
}

TEST(CoverageMaskCache, ThreadsOfOneBatchGetOneMaskPerKey) {
  constexpr int kThreads = 8, kGrids = 4, kRounds = 6;
  std::vector<std::vector<ProjectedPixel>> grids;
  std::vector<LayerImage> expected;
  for (int g = 0; g < kGrids; ++g) {
    grids.push_back(grid_points(12, 16, 160, 120, 3.0f * g));
    expected.push_back(domain_coverage_mask(12, 16, grids.back(), 160, 120));
  }
  CoverageMaskCache cache;
  std::vector<std::vector<std::shared_ptr<const LayerImage>>> seen(kThreads);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kRounds * kGrids; ++i) {
          const int g = (i + t) % kGrids;
          seen[t].push_back(cache.mask(12, 16, grids[g], 160, 120));
        }
      });
    }
  }
  std::vector<std::shared_ptr<const LayerImage>> kept(kGrids);
  for (int g = 0; g < kGrids; ++g) kept[g] = cache.mask(12, 16, grids[g], 160, 120);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds * kGrids; ++i) {
      const int g = (i + t) % kGrids;
      EXPECT_EQ(seen[t][i], kept[g]) << "thread " << t << " call " << i;
    }
  }
  for (int g = 0; g < kGrids; ++g) EXPECT_EQ(kept[g]->pixels, expected[g].pixels);
  EXPECT_EQ(cache.size(), std::size_t{kGrids});
}

// The footprint's box is the box of the mask's pixels of alpha 128 or more,
// as scanned from a freshly built mask; an empty footprint has none.
TEST(CoverageMaskCache, FootprintBoxIsTheBoxOfTheFreshMask) {
  CoverageMaskCache cache;
  for (float shift : {0.0f, 2.5f, 7.0f}) {
    SCOPED_TRACE(shift);
    const auto pts = grid_points(6, 9, 64, 48, shift);
    const LayerImage fresh = domain_coverage_mask(6, 9, pts, 64, 48);
    const DomainFootprint f = cache.footprint(6, 9, pts, 64, 48);
    EXPECT_EQ(f.mask->pixels, fresh.pixels);
    ASSERT_TRUE(f.box.has_value());
    EXPECT_EQ(f.box, alpha_box(fresh, 128));
    // mask() and footprint() hand out the one kept mask.
    EXPECT_EQ(cache.mask(6, 9, pts, 64, 48), f.mask);
  }
  std::vector<ProjectedPixel> off_map(4, ProjectedPixel{1, -50.0f, -50.0f});
  const DomainFootprint none = cache.footprint(2, 2, off_map, 16, 16);
  EXPECT_EQ(none.box, alpha_box(domain_coverage_mask(2, 2, off_map, 16, 16), 128));
  EXPECT_FALSE(none.box.has_value());
}

// The masks of a pass share the batch's domain mask (no copy per map) and
// frame the data exactly as a pass that builds its own mask.
TEST(CoverageMaskCache, PassMasksShareTheKeptMaskAndMatchAFreshOne) {
  const auto pts = grid_points(6, 9, 64, 48, 4);
  const LayerImage layer = domain_coverage_mask(6, 9, pts, 64, 48);
  CoverageMaskCache cache;
  ContentRequest shared;
  shared.coverage_masks = &cache;
  const ContentRequest own;
  for (std::int32_t pad : {0, 3}) {
    SCOPED_TRACE(pad);
    shared.frame_pad_px = pad;
    ContentRequest alone = own;
    alone.frame_pad_px = pad;
    const DataMasks a = build_data_masks(layer, shared, pts, 6, 9, 64, 48);
    const DataMasks b = build_data_masks(layer, alone, pts, 6, 9, 64, 48);
    ASSERT_TRUE(a.domain.has_value());
    ASSERT_TRUE(b.domain.has_value());
    EXPECT_EQ(a.domain.get(), cache.mask(6, 9, pts, 64, 48).get());
    EXPECT_EQ(a.clip.get(), a.domain.get());
    EXPECT_EQ(a.domain->pixels, b.domain->pixels);
    EXPECT_EQ(a.clip->pixels, b.clip->pixels);
    EXPECT_EQ(a.content_rect, b.content_rect);
    EXPECT_TRUE(a.content_rect.has_value());
    EXPECT_EQ(a.frame_rect, b.frame_rect);
  }
}

// Threads of one batch asking for one footprint all get the same mask and
// the same box, equal to those of a fresh build.
TEST(CoverageMaskCache, ThreadsGetOneFootprintPerKey) {
  constexpr int kThreads = 8, kRounds = 16;
  const auto pts = grid_points(12, 16, 160, 120, 5);
  const LayerImage fresh = domain_coverage_mask(12, 16, pts, 160, 120);
  CoverageMaskCache cache;
  std::vector<std::vector<DomainFootprint>> seen(kThreads);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) seen[t].push_back(cache.footprint(12, 16, pts, 160, 120));
      });
    }
  }
  const DomainFootprint kept = cache.footprint(12, 16, pts, 160, 120);
  EXPECT_EQ(kept.mask->pixels, fresh.pixels);
  EXPECT_EQ(kept.box, alpha_box(fresh, 128));
  for (int t = 0; t < kThreads; ++t) {
    for (const DomainFootprint& f : seen[t]) {
      EXPECT_EQ(f.mask, kept.mask);
      EXPECT_EQ(f.box, kept.box);
    }
  }
}

// The union of the grid's triangles, each filled into a mask of its own:
// what the mask of the whole grid must hold, however it is filled.
LayerImage union_of_triangles(int ny, int nx, const std::vector<ProjectedPixel>& pts, std::uint32_t w,
                              std::uint32_t h) {
  LayerImage out = make_canvas(w, h);
  const auto at = [&](int r, int c) { return pts[static_cast<std::size_t>(r * nx + c)]; };
  for (int r = 0; r + 1 < ny; ++r) {
    for (int c = 0; c + 1 < nx; ++c) {
      const ProjectedPixel a = at(r, c), b = at(r, c + 1), cc = at(r + 1, c), d = at(r + 1, c + 1);
      if (!a.valid || !b.valid || !cc.valid || !d.valid) continue;
      for (const auto& tri : {std::array{a, b, d}, std::array{a, d, cc}}) {
        LayerImage one = make_canvas(w, h);
        fill_triangle_mask(one, {tri[0].x, tri[0].y}, {tri[1].x, tri[1].y}, {tri[2].x, tri[2].y});
        for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] |= one.pixels[i];
      }
    }
  }
  return out;
}

// A warped grid, partly off the map and with a few points missing, filled
// whole, in bands of rows in any order, and by caches of one and of several
// threads: every way gives the union of its triangles.
TEST(CoverageMaskCache, MasksFilledInBandsOrOnThreadsAreTheUnionOfTheTriangles) {
  constexpr int ny = 17, nx = 21;
  constexpr std::uint32_t w = 210, h = 200;
  std::vector<ProjectedPixel> pts;
  for (int r = 0; r < ny; ++r) {
    for (int c = 0; c < nx; ++c) {
      const float x = -12.0f + 11.3f * static_cast<float>(c) + 6.0f * std::sin(0.7f * static_cast<float>(r));
      const float y = -5.0f + 12.6f * static_cast<float>(r) + 4.0f * std::cos(0.5f * static_cast<float>(c));
      pts.push_back({(r * 7 + c * 3) % 41 == 0 ? 0u : 1u, x, y});
    }
  }
  const LayerImage expected = union_of_triangles(ny, nx, pts, w, h);
  EXPECT_EQ(domain_coverage_mask(ny, nx, pts, w, h).pixels, expected.pixels);
  for (std::uint32_t band : {1u, 7u, 64u, 199u}) {
    LayerImage m = make_canvas(w, h);
    for (std::uint32_t end = h; end > 0;) {
      const std::uint32_t begin = end > band ? end - band : 0;
      fill_domain_coverage_rows(m, ny, nx, pts, begin, end);
      end = begin;
    }
    EXPECT_EQ(m.pixels, expected.pixels) << "bands of " << band << " rows";
  }
  for (std::size_t threads : {1u, 3u}) {
    CoverageMaskCache cache(8, std::size_t{256} << 20, threads);
    const DomainFootprint f = cache.footprint(ny, nx, pts, w, h);
    EXPECT_EQ(f.mask->pixels, expected.pixels) << threads << " threads";
    EXPECT_EQ(f.box, alpha_box(expected, 128));
  }
}

}  // namespace
