// The render pools of the product lanes count the processors the process may
// run on (its affinity mask), not every processor of the machine: under
// `taskset -c 0` a lane starts one worker, not half the machine's.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/windowed.hpp"
#include "test_support.hpp"
#include "test_support/affinity.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;

TEST(RenderPools, CountTheProcessorsOfTheAffinityMask) {
  if (std::thread::hardware_concurrency() < 6) GTEST_SKIP() << "too few processors to tell the counts apart";
  EnvGuard derived("SKARVEL_DERIVED_RENDER_THREADS", std::nullopt);
  EnvGuard render("SKARVEL_RENDER_THREADS", std::nullopt);
  const struct {
    const char* pool;
    std::function<std::size_t()> width;
  } pools[] = {
      {"derived", [] { return derived_render_thread_count(10); }},
      {"direct", [] { return direct_render_threads(); }},
      {"windowed", [] { return windowed_thread_cap_from_env(); }},
  };
  // One processor gives one worker; four give half of them.
  for (const auto& [cpus, workers] : {std::pair<std::size_t, std::size_t>{1, 1}, {4, 2}}) {
    test_support::ScopedAffinity held(cpus);
    if (!held.held()) GTEST_SKIP() << "the affinity mask holds fewer than " << cpus << " processors";
    for (const auto& p : pools) EXPECT_EQ(p.width(), workers) << p.pool << " on " << cpus << " processors";
  }
}

}  // namespace
}  // namespace skarvel::products
