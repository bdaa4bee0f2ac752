// The drawing threads' spare pixel buffers, and the field composite that
// copies opaque pixels whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/rasterize/pixel_buffers.hpp"

namespace {

using namespace skarvel::render;

TEST(PixelBuffers, SparesAreReusedOnTheirThreadAndBounded) {
  // On a thread of its own, so that no other test's spares are seen.
  std::thread([] {
    EXPECT_EQ(spare_pixel_buffers(), 0u);
    std::vector<std::uint8_t> a = take_pixel_buffer(1000);
    EXPECT_EQ(a.size(), 1000u);
    std::fill(a.begin(), a.end(), std::uint8_t{0xA5});
    const std::uint8_t* where = a.data();
    give_back_pixel_buffer(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(spare_pixel_buffers(), 1u);
    // A smaller request takes the spare; the zeroed form clears what it held.
    std::vector<std::uint8_t> b = take_zeroed_pixel_buffer(600);
    EXPECT_EQ(b.data(), where);
    EXPECT_EQ(b.size(), 600u);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; }));
    give_back_pixel_buffer(std::move(b));
    // Growing within the spare's capacity keeps it; a larger request is new.
    std::vector<std::uint8_t> c = take_pixel_buffer(1000);
    EXPECT_EQ(c.data(), where);
    EXPECT_EQ(c.size(), 1000u);
    std::vector<std::uint8_t> d = take_zeroed_pixel_buffer(5000);
    EXPECT_EQ(d.size(), 5000u);
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](std::uint8_t v) { return v == 0; }));
    // No more spares than the bound, the largest kept; none past the size limit.
    for (std::size_t k = 0; k < kSparePixelBuffers + 3; ++k) give_back_pixel_buffer(std::vector<std::uint8_t>(100 + k));
    EXPECT_EQ(spare_pixel_buffers(), kSparePixelBuffers);
    give_back_pixel_buffer(std::move(c));
    give_back_pixel_buffer(std::move(d));
    EXPECT_EQ(spare_pixel_buffers(), kSparePixelBuffers);
    EXPECT_EQ(take_pixel_buffer(4000).capacity(), 5000u);
    EXPECT_EQ(take_pixel_buffer(900).capacity(), 1000u);
    std::vector<std::uint8_t> huge(kSparePixelBufferBytes + 1);
    give_back_pixel_buffer(std::move(huge));
    EXPECT_EQ(spare_pixel_buffers(), kSparePixelBuffers - 2);
    // The byte bound: two spares of 40 MiB do not fit, the larger is kept
    // and the small ones make way for it.
    give_back_pixel_buffer(std::vector<std::uint8_t>(std::size_t{40} << 20));
    give_back_pixel_buffer(std::vector<std::uint8_t>(std::size_t{39} << 20));
    EXPECT_EQ(spare_pixel_buffers(), 1u);
    EXPECT_EQ(take_pixel_buffer(1).capacity(), std::size_t{40} << 20);
    // An empty buffer is not kept.
    EXPECT_EQ(spare_pixel_buffers(), 0u);
    give_back_pixel_buffer(std::vector<std::uint8_t>());
    EXPECT_EQ(spare_pixel_buffers(), 0u);
    EXPECT_TRUE(take_pixel_buffer(0).empty());
  }).join();
}

TEST(PixelBuffers, ThreadsKeepTheirOwnSpares) {
  std::vector<std::size_t> counts(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&counts, t] {
      for (std::size_t k = 0; k <= t; ++k) give_back_pixel_buffer(std::vector<std::uint8_t>(64 * (k + 1)));
      counts[t] = spare_pixel_buffers();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 3, 4}));
}

TEST(PixelBuffers, LayersDrawnIntoStraySparesEqualFreshOnes) {
  // Every raster path, on a thread without spares and on one whose spares
  // hold stray bytes: the same layer.
  DiscreteColormap cmap;
  cmap.levels = {0, 4, 8, 12};
  cmap.colors = {Rgba{10, 20, 30, 255}, Rgba{40, 50, 60, 0}, Rgba{70, 80, 90, 128}};
  const std::uint64_t nx = 6, ny = 5;
  std::vector<double> values(nx * ny), holes;
  std::vector<ProjectedPixel> regular(nx * ny), bent;
  for (std::uint64_t i = 0; i < ny; ++i)
    for (std::uint64_t j = 0; j < nx; ++j) {
      values[i * nx + j] = static_cast<double>((i * 5 + j * 3) % 13);
      regular[i * nx + j] = {1, 2.0f + 5.5f * j, 30.0f - 6.25f * i};
    }
  holes = values;
  holes[7] = std::nan("");
  bent = regular;
  bent[(ny / 2) * nx + nx / 2].x += 1.5f;  // a point the alignment check reads
  struct Case {
    const char* name;
    const std::vector<double>* values;
    const std::vector<ProjectedPixel>* screen;
    bool rgba;
    std::uint8_t path;
  };
  const std::vector<Case> cases = {{"stretch", &values, nullptr, false, 1},
                                   {"separable", &values, &regular, false, 2},
                                   {"separable with holes", &holes, &regular, false, 2},
                                   {"triangles", &values, &bent, false, 3},
                                   {"rgba cells", &values, &regular, true, 4}};
  const std::uint32_t w = 37, h = 33;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ContentRequest req;
    req.colormap = cmap;
    if (k.rgba) req.rgba_colors = std::vector<Rgba>(nx * ny, Rgba{200, 100, 50, 255});
    const std::span<const ProjectedPixel> screen =
        k.screen ? std::span<const ProjectedPixel>(*k.screen) : std::span<const ProjectedPixel>();
    LayerImage fresh, reused;
    std::uint8_t fresh_path = 0, reused_path = 0;
    std::thread([&] { fresh = rasterize_values(*k.values, ny, nx, req, w, h, screen, &fresh_path); }).join();
    std::thread([&] {
      for (std::size_t n : {std::size_t{w} * h * 4, std::size_t{w} * h * 4 + 12, std::size_t{w} * h * 8})
        give_back_pixel_buffer(std::vector<std::uint8_t>(n, std::uint8_t{0xA5}));
      reused = rasterize_values(*k.values, ny, nx, req, w, h, screen, &reused_path);
    }).join();
    EXPECT_EQ(fresh_path, k.path);
    EXPECT_EQ(reused_path, k.path);
    EXPECT_EQ(reused.pixels, fresh.pixels);
    EXPECT_TRUE(std::any_of(fresh.pixels.begin(), fresh.pixels.end(), [](std::uint8_t v) { return v != 0; }));
  }
}

}  // namespace
