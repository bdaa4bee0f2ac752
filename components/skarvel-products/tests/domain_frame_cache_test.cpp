// The batch's projected frames: keyed by the grid's coordinates and the box
// as well as the frame key, failures kept nowhere, one cache per batch, one
// build for render threads that miss together.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "skarvel/products/direct_render.hpp"

namespace skarvel::products {
namespace {

// A frame that says which build made it.
struct CountingBuild {
  int builds = 0;
  bool fail = false;
  std::expected<ProjectedMapFrame, std::string> operator()() {
    ++builds;
    if (fail) return std::unexpected(std::string("no frame"));
    ProjectedMapFrame f;
    f.frame.domain.x = {static_cast<double>(builds)};
    return f;
  }
};

TEST(DomainFrameCache, KeyedByContentBoxAndFrameKey) {
  const FrameKey key{3, 2, 1200, 900, 1, "none"};
  const GeoBounds box{-100, -90, 30, 40};
  const std::vector<float> lat{30, 30, 30, 35, 35, 35}, lon{-100, -95, -90, -100, -95, -90};
  DomainFrameCache cache;
  CountingBuild build;
  auto run = [&](const FrameKey& k, const GeoBounds& b, const std::vector<float>& la, const std::vector<float>& lo) {
    auto f = cache.get(k, b, la, lo, [&] { return build(); });
    EXPECT_TRUE(f) << f.error();
    return f ? f->frame->frame.domain.x.at(0) : -1.0;
  };
  EXPECT_EQ(run(key, box, lat, lon), 1.0);
  EXPECT_EQ(run(key, box, lat, lon), 1.0);  // kept: the next hour of the run
  EXPECT_EQ(build.builds, 1);
  // Same size, other coordinates; another box; another frame key: new frames.
  std::vector<float> moved = lon;
  moved[4] = -94.5f;
  EXPECT_EQ(run(key, box, lat, moved), 2.0);
  EXPECT_EQ(run(key, GeoBounds{-100, -90, 30, 41}, lat, lon), 3.0);
  FrameKey other = key;
  other.aspect_bits = std::bit_cast<std::uint64_t>(1.5);
  EXPECT_EQ(run(other, box, lat, lon), 4.0);
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(run(key, box, lat, lon), 1.0);
  // A second batch keeps its own frames.
  DomainFrameCache second;
  auto f = second.get(key, box, lat, lon, [&] { return build(); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->frame->frame.domain.x.at(0), 5.0);
}

TEST(DomainFrameCache, AFailedBuildKeepsNothing) {
  const FrameKey key{2, 1, 100, 100, 0, "none"};
  const std::vector<float> lat{1, 1}, lon{2, 3};
  DomainFrameCache cache;
  CountingBuild build;
  build.fail = true;
  auto f = cache.get(key, GeoBounds{0, 5, 0, 5}, lat, lon, [&] { return build(); });
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "no frame");
  EXPECT_EQ(cache.size(), 0u);
  build.fail = false;
  EXPECT_TRUE(cache.get(key, GeoBounds{0, 5, 0, 5}, lat, lon, [&] { return build(); }));
  EXPECT_EQ(build.builds, 2);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(DomainFrameCache, ThePublishedProjectionIsResolvedOnceWithTheFrame) {
  const FrameKey key{3, 2, 1200, 900, 1, "none"};
  const GeoBounds box{-100, -90, 30, 40};
  const std::vector<float> lat{30, 30, 30, 35, 35, 35}, lon{-100, -95, -90, -100, -95, -90};
  DomainFrameCache cache;
  CountingBuild build;
  int resolutions = 0;
  bool fail = false;
  const auto publish = [&]() -> std::expected<render::ResolvedProjection, std::string> {
    ++resolutions;
    if (fail) return std::unexpected(std::string("no projection"));
    return render::ResolvedProjection{3, 1, {25.0, -95.0, 38.5, 0.0}};
  };
  // A composite sheet keeps the frame without a projection; a single map on
  // it resolves the projection once, and it stays with the frame.
  auto sheet = cache.get(key, box, lat, lon, [&] { return build(); });
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->published);
  for (int i = 0; i < 2; ++i) {
    auto map = cache.get(
        key, box, lat, lon, [&] { return build(); }, publish);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->frame, sheet->frame);
    ASSERT_TRUE(map->published);
    EXPECT_EQ(*map->published, (render::ResolvedProjection{3, 1, {25.0, -95.0, 38.5, 0.0}}));
  }
  EXPECT_EQ(build.builds, 1);
  EXPECT_EQ(resolutions, 1);
  // A projection that cannot be resolved is kept nowhere: the map resolves
  // it itself and the next lookup tries again.
  FrameKey other = key;
  other.width = 800;
  fail = true;
  auto failed = cache.get(
      other, box, lat, lon, [&] { return build(); }, publish);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->frame);
  EXPECT_FALSE(failed->published);
  fail = false;
  auto again = cache.get(
      other, box, lat, lon, [&] { return build(); }, publish);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->frame, failed->frame);
  EXPECT_TRUE(again->published);
  EXPECT_EQ(build.builds, 2);
  EXPECT_EQ(resolutions, 3);
}

// Render threads that start on the same domain together: one builds the
// frame while the others wait for it; when that build fails, its caller gets
// the failure and one of the others builds.
TEST(DomainFrameCache, ThreadsMissingTogetherWaitForOneBuild) {
  const FrameKey key{3, 2, 1200, 900, 1, "none"};
  const GeoBounds box{-100, -90, 30, 40};
  const std::vector<float> lat{30, 30, 30, 35, 35, 35}, lon{-100, -95, -90, -100, -95, -90};
  constexpr int kThreads = 4;
  for (const bool first_fails : {false, true}) {
    SCOPED_TRACE(first_fails ? "the first build fails" : "the build succeeds");
    DomainFrameCache cache;
    std::atomic<int> entered = 0, builds = 0;
    const auto build = [&]() -> std::expected<ProjectedMapFrame, std::string> {
      // Every thread is on its way in before the build ends.
      while (entered.load() < kThreads) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int n = ++builds;
      if (first_fails && n == 1) return std::unexpected(std::string("no frame"));
      ProjectedMapFrame f;
      f.frame.domain.x = {static_cast<double>(n)};
      return f;
    };
    std::vector<std::expected<PreparedFrame, std::string>> got(kThreads, std::unexpected(std::string("not run")));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ++entered;
        got[t] = cache.get(key, box, lat, lon, build);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(builds.load(), first_fails ? 2 : 1);
    int failures = 0;
    const ProjectedMapFrame* shared = nullptr;
    for (const auto& g : got) {
      if (!g) {
        EXPECT_EQ(g.error(), "no frame");
        ++failures;
        continue;
      }
      if (shared == nullptr) shared = g->frame.get();
      EXPECT_EQ(g->frame.get(), shared);
    }
    EXPECT_EQ(failures, first_fails ? 1 : 0);
    EXPECT_EQ(cache.size(), 1u);
  }
}

}  // namespace
}  // namespace skarvel::products
