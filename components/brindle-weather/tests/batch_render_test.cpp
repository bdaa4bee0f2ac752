#include "brindle_weather/batch_render.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <semaphore>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "brindle_weather/error.hpp"
#include "par/pool.hpp"
#include "skarvel/products/timed_render.hpp"
#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/product/drawing_stage.hpp"
#include "skarvel_render/product/shared_encoding.hpp"
#include "test_support/pool_slots.hpp"

namespace brindle_weather {
namespace {

static_assert(base::ErrorRecord<BrindleError>);

BatchRenderRequest limits_request() {
  BatchRenderRequest r;
  r.max_hours = 10;
  r.max_per_hour_products = 5;
  r.max_product_hours = 20;
  r.max_pixels = 1200u * 900u;
  r.max_width = 1920;
  r.max_height = 1440;
  r.width = 1200;
  r.height = 900;
  return r;
}

TEST(BatchLimits, Ceilings) {
  const auto r = limits_request();
  struct Case {
    std::size_t hours;
    std::uint64_t per_hour, windowed;
    std::string error;
  } cases[] = {
      {10, 2, 0, ""},
      {11, 1, 0, "11 hours selected; GUI ceiling is 10 (split the run into smaller jobs)"},
      {1, 4, 1, ""},
      {1, 5, 1, "6 per-hour products selected; GUI ceiling is 5"},
      {1, ~0ull, 1, "the batch product count overflowed"},
      {4, 0, 0, "select at least one product"},
      {5, 4, 0, "20 product-hours selected; GUI ceiling is 20 (split the job)"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint16_t> hours(c.hours, 0);
    auto got = check_batch_limits(r, hours, c.per_hour, c.windowed);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else if (c.error == "20 product-hours selected; GUI ceiling is 20 (split the job)") {
      EXPECT_TRUE(got);  // equal to the ceiling passes
    } else {
      ASSERT_FALSE(got) << c.hours;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  auto over = check_batch_limits(r, std::vector<std::uint16_t>(7, 0), 3, 0);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "21 product-hours selected; GUI ceiling is 20 (split the job)");
}

TEST(BatchLimits, OutputSize) {
  struct Case {
    std::uint32_t w, h;
    std::uint64_t max_pixels;
    std::string error;
  } cases[] = {
      {320, 240, 320 * 240, ""},
      {319, 240, 1u << 30, "output dimensions must be at least 320 x 240"},
      {320, 239, 1u << 30, "output dimensions must be at least 320 x 240"},
      {1920, 1440, 1920u * 1440u, ""},
      {1921, 900, 1u << 30, "output 1921x900 exceeds the GUI ceiling 1920x1440"},
      {1200, 900, 1200u * 900u - 1, "output has 1080000 pixels; GUI ceiling is 1079999"},
  };
  for (const auto& c : cases) {
    auto r = limits_request();
    r.width = c.w;
    r.height = c.h;
    r.max_pixels = c.max_pixels;
    auto got = validate_output_size(r);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

EnvLookup fake_env(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(BatchPoolWidth, Rules) {
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  struct Case {
    std::uint64_t n;
    std::optional<std::uint64_t> memory;
    std::uint64_t cpus;
    std::map<std::string, std::string> env;
    std::uint64_t want;
  } cases[] = {
      {1, 16 * GiB, 16, {}, 1},
      {40, 16 * GiB, 16, {}, 8},
      {40, 1 * GiB, 16, {}, 1},
      {40, std::nullopt, 16, {}, 8},
      {3, std::nullopt, 16, {}, 3},
      {40, 4 * GiB, 16, {}, 16 > 0 ? std::min<std::uint64_t>(8, (2 * GiB - 470ull * 1048576) / (96ull * 1048576)) : 0},
      {40, 1 * GiB, 16, {{"SKARVEL_BATCH_RENDER_THREADS", " 8 "}}, 8},
      {4, 1 * GiB, 16, {{"SKARVEL_BATCH_RENDER_THREADS", "+9"}}, 4},
      {40, 1 * GiB, 16, {{"SKARVEL_BATCH_RENDER_THREADS", "0"}}, 1},
      {40, 16 * GiB, 16, {{"SKARVEL_BATCH_RENDER_THREADS", "-4"}}, 8},
      {40, 16 * GiB, 16, {{"SKARVEL_BATCH_RENDER_THREADS", "4x"}, {"SKARVEL_RENDER_THREADS", "6"}}, 8},
      {40, 1 * GiB, 16, {{"SKARVEL_RENDER_THREADS", "6"}}, 6},
      {40, 16 * GiB, 1, {}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_pool_size_with(c.n, c.memory, c.cpus, fake_env(c.env)), c.want) << c.n << " " << c.cpus;
  }
}

TEST(BatchPoolWidth, Advisory) {
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  auto a = render_width_advisory_for(1, 40, 1 * GiB, 16, fake_env({}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->message,
            "RENDER_WIDTH\t1\tfree memory (1024 MiB) rather than core count set the width; 8 products would have "
            "rendered at once on a box with room for them. Set SKARVEL_BATCH_RENDER_THREADS to override.");
  EXPECT_FALSE(render_width_advisory_for(8, 40, 16 * GiB, 16, fake_env({})));
  EXPECT_FALSE(render_width_advisory_for(1, 40, 1 * GiB, 16, fake_env({{"SKARVEL_RENDER_THREADS", "x"}})));
  EXPECT_FALSE(render_width_advisory_for(1, 1, 1 * GiB, 16, fake_env({})));
}

std::string run_command(const char* cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd, "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  return out;
}

// The width against what free(1) and nproc(1) report on this machine.
TEST(BatchPoolWidth, AgainstFreeAndNproc) {
  const char* free_cmd = "free -b | awk '/^Mem:/ {print $7}'";
  const std::string before = run_command(free_cmd);
  const auto memory = available_physical_memory();
  const std::string after = run_command(free_cmd);
  const std::string nproc_out = run_command("nproc");
  if (before.empty() || after.empty() || nproc_out.empty()) GTEST_SKIP() << "free or nproc missing";
  const std::uint64_t available = std::stoull(before);
  const std::uint64_t cpus = std::stoull(nproc_out);
  ASSERT_TRUE(memory);
  // Both read MemAvailable (a cgroup v2 limit may lower ours); the figure
  // moves while other processes run, so ours is bracketed by two readings.
  const double lo = static_cast<double>(std::min<std::uint64_t>(available, std::stoull(after)));
  const double hi = static_cast<double>(std::max<std::uint64_t>(available, std::stoull(after)));
  const double slack = 512.0 * 1024 * 1024;
  EXPECT_LE(static_cast<double>(*memory), hi + slack);
  if (!std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers")) {
    EXPECT_GE(static_cast<double>(*memory), lo - slack);
  }
  EXPECT_EQ(par::logical_processor_count(), cpus);
  const std::uint64_t n = 64;
  const std::uint64_t core_width = std::min<std::uint64_t>(n, std::max<std::uint64_t>(1, cpus / 2));
  const std::uint64_t half = available / 2;
  const std::uint64_t reserve = 470ull * 1048576;
  const std::uint64_t workers = std::max<std::uint64_t>(1, half > reserve ? (half - reserve) / (96ull * 1048576) : 0);
  const std::uint64_t want = std::min(core_width, workers);
  const auto no_env = fake_env({});
  EXPECT_EQ(render_pool_size_with(n, available, cpus, no_env), want);
  const auto advisory = render_width_advisory_for(want, n, available, cpus, no_env);
  EXPECT_EQ(advisory.has_value(), workers < core_width);
}

TEST(BatchPoolWidth, Threads) {
  struct Case {
    std::uint64_t width, items, cpus;
    std::size_t want;
  } cases[] = {
      {1, 1, 16, 0},   // one map an hour: the calling thread draws it
      {1, 10, 16, 2},  // one drawing, one encoding the map before
      {1, 10, 2, 2},   // the same on two processors
      {1, 10, 1, 0},   // one CPU: the calling thread draws every map
      {4, 10, 8, 4},   // the width's own threads
      {4, 10, 1, 4},   // a chosen width holds on any machine
  };
  for (const auto& c : cases) {
    EXPECT_EQ(batch_pool_threads(c.width, c.items, c.cpus), c.want) << c.width << " " << c.items << " " << c.cpus;
  }
}

TEST(BatchPool, ThreadName) { EXPECT_EQ(batch_render_thread_name(3), "skarvel-batch-render-3"); }

// The batch's pool: at a width of two or more, that many workers named
// "skarvel-batch-render-" and their index from 0 render every item while the
// dispatcher waits; at a width of one, one worker named for slot 0 beside the
// dispatcher, where a second processor can take it, and none on one
// processor. The default width is that of six products without settings.
TEST(BatchPool, WorkersCarryTheirIndexFromZero) {
  const char* saved[2] = {std::getenv("SKARVEL_BATCH_RENDER_THREADS"), std::getenv("SKARVEL_RENDER_THREADS")};
  const std::string kept[2] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
  unsetenv("SKARVEL_BATCH_RENDER_THREADS");
  unsetenv("SKARVEL_RENDER_THREADS");
  const std::uint64_t fallback = render_pool_size(6, available_physical_memory());
  if (saved[0]) setenv("SKARVEL_BATCH_RENDER_THREADS", kept[0].c_str(), 1);
  if (saved[1]) setenv("SKARVEL_RENDER_THREADS", kept[1].c_str(), 1);
  struct Case {
    std::uint64_t width, cpus;
    std::size_t named;  // workers, named for slots 0 to named - 1
    bool caller_works;  // the dispatcher takes part
  };
  const Case cases[] = {
      {1, 1, 0, true},
      {1, 2, 1, true},
      {3, 8, 3, false},
      {fallback, 8, fallback >= 2 ? static_cast<std::size_t>(fallback) : 1, fallback < 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " on " + std::to_string(c.cpus) + " processors");
    const auto pool = batch_render_pool(c.width, 6, c.cpus);
    if (c.named == 0) {
      EXPECT_EQ(pool, nullptr);
      continue;
    }
    ASSERT_NE(pool, nullptr);
    const std::size_t threads = c.named + (c.caller_works ? 1 : 0);
    const auto seen = test_support::pool_slot_names(*pool, threads);
    EXPECT_EQ(seen.names, test_support::slot_names("skarvel-batch-render-", c.named));
    EXPECT_EQ(seen.threads, threads);
    EXPECT_EQ(seen.caller_ran, c.caller_works);
  }
}

TEST(BatchPool, PanicText) {
  auto text_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return panic_payload_text(std::current_exception());
    }
  };
  EXPECT_EQ(text_of(std::string("boom")), "boom");
  EXPECT_EQ(text_of("literal"), "literal");
  EXPECT_EQ(text_of(std::runtime_error("bad")), "bad");
  EXPECT_EQ(text_of(42), "unknown panic payload");
}

// Collects the events of one hour as short texts.
struct EventLog {
  std::vector<std::string> lines;
  BatchEventSink sink() {
    return [this](BatchRenderEvent e) {
      std::visit(
          [&](auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, BatchItemStartedEvent>) {
              lines.push_back("start " + ev.slug + " " + std::to_string(ev.done));
            } else if constexpr (std::is_same_v<T, BatchItemRenderedEvent>) {
              lines.push_back("rendered " + ev.slug + " " + std::to_string(ev.done));
            } else if constexpr (std::is_same_v<T, BatchItemSkippedEvent>) {
              lines.push_back("skipped " + ev.slug + " " + ev.reason);
            } else if constexpr (std::is_same_v<T, BatchItemFailedEvent>) {
              lines.push_back("failed " + ev.slug + " " + ev.message);
            }
          },
          e);
    };
  }
};

struct HourHarness {
  std::atomic<bool> cancel{false};
  std::uint64_t done = 0;
  BatchSummary summary;
  std::unordered_set<std::string> seen;
  EventLog log;
  BatchEventSink sink = log.sink();
  BatchHourContext context(par::Pool* pool, std::uint64_t total) {
    BatchHourContext c;
    c.pool = pool;
    c.cancel = &cancel;
    c.total = total;
    c.done = &done;
    c.summary = &summary;
    c.seen_advisories = &seen;
    c.sink = &sink;
    return c;
  }
  // The same with the count of items not yet begun, which lets idle threads
  // share the encoding of the last maps.
  BatchHourContext counted_context(par::Pool* pool, std::uint64_t total) {
    BatchHourContext c = context(pool, total);
    c.unbegun = std::make_shared<std::atomic<std::uint64_t>>(total);
    return c;
  }
};

std::vector<BatchWorkItem> numbered_items(int n) {
  std::vector<BatchWorkItem> items;
  for (int i = 0; i < n; ++i) items.push_back({RenderableKind::Derived, "p" + std::to_string(i)});
  return items;
}

BatchItemOutcome rendered_at(const std::filesystem::path& path, const std::string& slug) {
  RenderedStoreProduct p;
  p.path = path;
  p.product = slug;
  p.georeference = std::string("none");
  return ItemRenderedOutcome{p};
}

BatchItemOutcome rendered_outcome(const std::string& slug) { return rendered_at("/out/" + slug + ".png", slug); }

// A plain white map saved under `path`, as an item's map is.
std::expected<skarvel::products::TimedMapRender, skarvel::render::RenderError> save_plain_map(
    const std::filesystem::path& path) {
  return skarvel::products::save_composed_canvas(skarvel::render::make_canvas(64, 48, {255, 255, 255, 255}), path, 0);
}

TEST(BatchHour, ReportsInItemOrderUnderRandomDelays) {
  // Width 0: no pool, the items drawn as the hour is reported.
  for (int width : {0, 1, 2, 4, 7}) {
    HourHarness h;
    std::unique_ptr<par::Pool> pool;
    if (width >= 1) pool = std::make_unique<par::Pool>(width, "test-batch-");
    auto items = numbered_items(24);
    items.insert(items.begin() + 5, {RenderableKind::Direct, "terrain_height"});
    std::mt19937 rng(1234 + width);
    std::vector<int> delays;
    for (std::size_t i = 0; i < items.size(); ++i) delays.push_back(static_cast<int>(rng() % 15));
    auto render = [&](RenderableKind, const std::string& slug) -> BatchItemOutcome {
      int idx = slug == "terrain_height" ? 5 : std::stoi(slug.substr(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(delays[static_cast<std::size_t>(idx)]));
      if (slug == "p3") return ItemBlockedOutcome{"missing plane"};
      if (slug == "p7") return ItemFailedOutcome{"bad"};
      if (slug == "p9") throw std::string("kaboom");
      return rendered_outcome(slug);
    };
    auto ctx = h.context(pool.get(), 100);
    render_batch_work_items(ctx, 6, 1, 0, items, render);
    std::vector<std::string> want;
    std::uint64_t done = 0;
    for (const auto& it : items) {
      want.push_back("start " + it.slug + " " + std::to_string(done));
      ++done;
      if (it.slug == "terrain_height") {
        want.push_back(
            "skipped terrain_height static field: does not vary with forecast time, rendered once for this domain at "
            "F000");
      } else if (it.slug == "p3") {
        want.push_back("skipped p3 missing plane");
      } else if (it.slug == "p7") {
        want.push_back("failed p7 bad");
      } else if (it.slug == "p9") {
        want.push_back("failed p9 renderer panicked: kaboom");
      } else {
        want.push_back("rendered " + it.slug + " " + std::to_string(done));
      }
    }
    EXPECT_EQ(h.log.lines, want) << "width " << width;
    EXPECT_EQ(h.summary.rendered, 21u);
    EXPECT_EQ(h.summary.skipped, 2u);
    EXPECT_EQ(h.summary.failed, 2u);
    EXPECT_EQ(h.done, 25u);
    ASSERT_EQ(h.summary.outputs.size(), 21u);
    EXPECT_EQ(h.summary.outputs.front(), "/out/p0.png");
  }
}

// How many callers are between enter() and leave() at once, and the most
// seen so far.
struct PeakCount {
  std::atomic<int> now{0}, most{0};
  void enter() {
    const int n = ++now;
    int seen = most.load();
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
  }
  void leave() { --now; }
};

TEST(BatchHour, DrawingStageDrawsOneMapAtATimeInProductOrder) {
  // Two threads, one drawing stage: each item draws, leaves the stage and
  // then "encodes" while the next one draws. A blocked item never leaves the
  // stage itself: its end gives it back. The report is the plain one.
  HourHarness h;
  par::Pool pool(2, "test-stage-");
  std::binary_semaphore stage(1);
  auto items = numbered_items(12);
  items.insert(items.begin() + 3, {RenderableKind::Direct, "terrain_height"});
  PeakCount drawing, in_flight;
  std::mutex order_mutex;
  std::vector<std::string> drawn;
  auto render = [&](RenderableKind, const std::string& slug) -> BatchItemOutcome {
    in_flight.enter();
    drawing.enter();
    {
      const std::lock_guard lock(order_mutex);
      drawn.push_back(slug);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    drawing.leave();
    if (slug == "p5") {
      in_flight.leave();
      return ItemBlockedOutcome{"missing plane"};
    }
    skarvel::render::leave_drawing_stage();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    in_flight.leave();
    if (slug == "p8") return ItemFailedOutcome{"write failed"};
    return rendered_outcome(slug);
  };
  auto ctx = h.context(&pool, 13);
  ctx.drawing_stage = &stage;
  render_batch_work_items(ctx, 6, 1, 0, items, render);
  EXPECT_EQ(drawing.most.load(), 1);
  EXPECT_EQ(in_flight.most.load(), 2);  // an encoding beside a drawing
  std::vector<std::string> want_drawn, want;
  std::uint64_t done = 0;
  for (const auto& it : items) {
    want.push_back("start " + it.slug + " " + std::to_string(done++));
    if (it.slug == "terrain_height") {
      want.push_back(
          "skipped terrain_height static field: does not vary with forecast time, rendered once for this domain at "
          "F000");
      continue;
    }
    want_drawn.push_back(it.slug);
    if (it.slug == "p5") {
      want.push_back("skipped p5 missing plane");
    } else if (it.slug == "p8") {
      want.push_back("failed p8 write failed");
    } else {
      want.push_back("rendered " + it.slug + " " + std::to_string(done));
    }
  }
  EXPECT_EQ(drawn, want_drawn);
  EXPECT_EQ(h.log.lines, want);
  EXPECT_TRUE(stage.try_acquire());  // given back by every item
}

TEST(BatchHour, CancelOnDrawingStageEndsTheHourAtTheFirstItemNotDrawn) {
  // The cancel comes while p1 draws: p0 and p1 are reported, no later item
  // is drawn, and nothing after p1 is reported, the static item neither.
  HourHarness h;
  par::Pool pool(2, "test-stop-");
  std::binary_semaphore stage(1);
  auto items = numbered_items(8);
  items.push_back({RenderableKind::Direct, "terrain_height"});
  std::atomic<int> draws{0};
  auto ctx = h.context(&pool, 20);
  ctx.drawing_stage = &stage;
  render_batch_work_items(ctx, 3, 2, 0, items, [&](RenderableKind, const std::string& s) {
    ++draws;
    if (s == "p1") h.cancel = true;
    skarvel::render::leave_drawing_stage();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return rendered_outcome(s);
  });
  EXPECT_EQ(draws.load(), 2);
  EXPECT_EQ(h.summary.rendered, 2u);
  EXPECT_EQ(h.summary.skipped, 0u);
  EXPECT_EQ(h.done, 2u);
}

TEST(BatchHour, EncodingIsSharedOnceNoItemIsLeftToBegin) {
  // Two threads, six items: the first asks while four have not begun (one
  // part), the last once all have (two parts a thread, through the pool),
  // whether the hour is the batch's last (a total of 6) or another hour's
  // items are still to come (12): they wait for this hour to be reported.
  for (const std::uint64_t total : {6u, 12u}) {
    SCOPED_TRACE(total);
    HourHarness h;
    par::Pool pool(2, "test-share-");
    const auto items = numbered_items(6);
    auto ctx = h.counted_context(&pool, total);
    std::promise<void> first_asked;
    const std::shared_future<void> asked = first_asked.get_future().share();
    std::vector<std::size_t> parts(6, 0);
    // The place of each item among the items begun: the pool need not begin
    // them in list order, and the one begun last asks once all have begun.
    std::atomic<std::size_t> entered{0};
    std::vector<std::size_t> place(6, 0);
    std::atomic<std::size_t> shared_tasks{0};
    render_batch_work_items(ctx, 0, 0, 0, items, [&](RenderableKind, const std::string& slug) {
      const auto i = static_cast<std::size_t>(std::stoi(slug.substr(1)));
      place[i] = entered++;
      const auto* shared = skarvel::render::SharedEncoding::current();
      if (i != 0) asked.wait();
      parts[i] = shared != nullptr ? shared->parts() : 0;
      if (i == 0) first_asked.set_value();
      if (shared != nullptr && parts[i] > 1) shared->fan_out()(parts[i], [&](std::size_t) { ++shared_tasks; });
      return rendered_outcome(slug);
    });
    EXPECT_EQ(parts.front(), 1u);
    const auto last = static_cast<std::size_t>(std::find(place.begin(), place.end(), 5u) - place.begin());
    ASSERT_LT(last, parts.size());
    EXPECT_EQ(parts[last], 4u);
    EXPECT_GE(shared_tasks.load(), 4u);
    EXPECT_EQ(ctx.unbegun->load(), 0u);
    // Without the count every map encodes on its own thread.
    HourHarness plain;
    auto plain_ctx = plain.context(&pool, 6);
    std::atomic<std::size_t> most{0};
    render_batch_work_items(plain_ctx, 0, 0, 0, items, [&](RenderableKind, const std::string& slug) {
      const auto* shared = skarvel::render::SharedEncoding::current();
      if (shared != nullptr) most = std::max(most.load(), shared->parts());
      return rendered_outcome(slug);
    });
    EXPECT_EQ(most.load(), 1u);
  }
}

TEST(BatchHour, EncodingIsSharedOnlyWhileAThreadHasNoItem) {
  // Two threads, three items, the count of items under way kept: the last
  // item asks while the first is still drawn (both threads busy: one part)
  // and again once the first is done (a thread free: two parts a thread).
  HourHarness h;
  par::Pool pool(2, "test-busy-");
  const auto items = numbered_items(3);
  auto ctx = h.counted_context(&pool, 3);
  ctx.busy = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::promise<void> release, first_begun;
  const std::shared_future<void> released = release.get_future().share();
  const std::shared_future<void> begun = first_begun.get_future().share();
  std::size_t while_busy = 0, once_free = 0;
  render_batch_work_items(ctx, 0, 0, 0, items, [&](RenderableKind, const std::string& slug) {
    const auto* shared = skarvel::render::SharedEncoding::current();
    if (slug == "p0") {
      first_begun.set_value();
      (void)released.wait_for(std::chrono::seconds(20));
    }
    if (slug == "p2" && shared != nullptr) {
      // Asked once the first item is under way on the other thread.
      (void)begun.wait_for(std::chrono::seconds(20));
      while_busy = shared->parts();
      release.set_value();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (ctx.busy->load() > 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      once_free = shared->parts();
    }
    return rendered_outcome(slug);
  });
  EXPECT_EQ(while_busy, 1u);
  EXPECT_EQ(once_free, 4u);
  EXPECT_EQ(ctx.busy->load(), 0u);
  EXPECT_EQ(h.summary.rendered, 3u);
}

// A map is reported only once its file is in place, and a write that fails
// fails the item with the message of the write, whatever the pool's width.
TEST(BatchHour, MapsAreReportedOnceInPlace) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(TESSOR_BINARY_DIR) / ("batch_reported_" + std::to_string(::getpid()));
  const auto items = numbered_items(12);
  std::optional<std::vector<std::string>> first_report;
  for (int width : {1, 2, 4}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    HourHarness h;
    std::vector<std::string> absent_when_reported;
    const BatchEventSink log = h.log.sink();
    h.sink = [&](BatchRenderEvent e) {
      if (auto* r = std::get_if<BatchItemRenderedEvent>(&e); r && !fs::exists(r->product.path))
        absent_when_reported.push_back(r->slug);
      log(std::move(e));
    };
    par::Pool pool(width, "test-batch-");
    auto render = [&](RenderableKind, const std::string& slug) -> BatchItemOutcome {
      const fs::path path = (slug == "p5" ? dir / "absent" : dir) / (slug + ".png");
      auto saved = save_plain_map(path);
      if (!saved) return ItemFailedOutcome{saved.error().message()};
      return rendered_at(path, slug);
    };
    auto ctx = h.context(&pool, 100);
    render_batch_work_items(ctx, 6, 1, 0, items, render);
    EXPECT_TRUE(absent_when_reported.empty()) << "width " << width;
    EXPECT_EQ(h.summary.rendered, 11u);
    EXPECT_EQ(h.summary.failed, 1u);
    ASSERT_EQ(h.log.lines.size(), 24u);
    EXPECT_NE(h.log.lines[11].find("failed p5 failed to write rendered PNG to"), std::string::npos) << h.log.lines[11];
    // The same report whatever the width.
    if (!first_report) first_report = h.log.lines;
    EXPECT_EQ(h.log.lines, *first_report) << "width " << width;
  }
  fs::remove_all(dir);
}

// A map drawn on a thread of the pool is written by that thread before its
// save returns: the file is in place when the call gives its outcome, a
// write that fails is the call's own error, and the write time the outcome
// reports is the time that write took (encode and write make its total).
TEST(BatchHour, MapsAreWrittenBeforeTheirSaveReturns) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(TESSOR_BINARY_DIR) / ("batch_write_here_" + std::to_string(::getpid()));
  const auto items = numbered_items(8);
  for (int width : {1, 2, 4}) {
    SCOPED_TRACE(width);
    fs::remove_all(dir);
    fs::create_directories(dir);
    HourHarness h;
    par::Pool pool(width, "test-batch-");
    std::mutex seen_lock;
    std::vector<std::string> not_in_place, failed_in_call, timing_off;
    auto render = [&](RenderableKind, const std::string& slug) -> BatchItemOutcome {
      const fs::path path = (slug == "p3" ? dir / "absent" : dir) / (slug + ".png");
      auto saved = save_plain_map(path);
      const std::lock_guard lock(seen_lock);
      if (!saved) {
        failed_in_call.push_back(slug);
        return ItemFailedOutcome{saved.error().message()};
      }
      if (!fs::exists(path)) not_in_place.push_back(slug);
      if (saved->timings.write_ms != saved->write_ms ||
          saved->timings.total_ms != saved->timings.encode_ms + saved->write_ms)
        timing_off.push_back(slug);
      return rendered_at(path, slug);
    };
    auto ctx = h.context(&pool, 100);
    render_batch_work_items(ctx, 6, 1, 0, items, render);
    EXPECT_TRUE(not_in_place.empty()) << not_in_place.front();
    EXPECT_EQ(failed_in_call, std::vector<std::string>{"p3"});
    EXPECT_TRUE(timing_off.empty());
    EXPECT_EQ(h.summary.rendered, 7u);
    EXPECT_EQ(h.summary.failed, 1u);
  }
  fs::remove_all(dir);
}

TEST(BatchHour, TerrainRendersAtFirstHour) {
  HourHarness h;
  std::vector<BatchWorkItem> items{{RenderableKind::Direct, "terrain_height"}};
  auto ctx = h.context(nullptr, 1);
  render_batch_work_items(ctx, 0, 0, 0, items,
                          [](RenderableKind, const std::string& s) { return rendered_outcome(s); });
  EXPECT_EQ(h.summary.rendered, 1u);
}

TEST(BatchHour, CancelWithoutPoolStopsAtOnce) {
  HourHarness h;
  auto items = numbered_items(4);
  items.push_back({RenderableKind::Direct, "terrain_height"});
  auto ctx = h.context(nullptr, 10);
  render_batch_work_items(ctx, 3, 2, 0, items, [&](RenderableKind, const std::string& s) {
    if (s == "p1") h.cancel = true;
    return rendered_outcome(s);
  });
  EXPECT_EQ(h.summary.rendered, 2u);  // p0, p1; nothing after, the static item neither
  EXPECT_EQ(h.done, 2u);
}

TEST(BatchHour, CancelWithPoolSkipsUnstartedItems) {
  HourHarness h;
  par::Pool pool(2, "test-cancel-");
  auto items = numbered_items(40);
  items.push_back({RenderableKind::Direct, "terrain_height"});
  h.cancel = true;
  auto ctx = h.context(&pool, 100);
  render_batch_work_items(ctx, 3, 2, 0, items,
                          [&](RenderableKind, const std::string& s) { return rendered_outcome(s); });
  EXPECT_EQ(h.summary.rendered, 0u);
  EXPECT_EQ(h.summary.skipped, 1u);  // the static item keeps its place
  EXPECT_EQ(h.done, 1u);
}

TEST(BatchHour, KeyedAdvisoryPrintsOncePerBatch) {
  HourHarness h;
  par::Pool pool(3, "test-adv-");
  auto items = numbered_items(6);
  ::testing::internal::CaptureStderr();
  auto ctx = h.context(&pool, 12);
  for (int hour = 0; hour < 2; ++hour) {
    render_batch_work_items(ctx, static_cast<std::uint16_t>(hour), static_cast<std::uint64_t>(hour), 0, items,
                            [](RenderableKind, const std::string& s) {
                              skarvel::render::emit_advisory({"KEYED once", std::string("k")});
                              skarvel::render::emit_advisory({"UNKEYED " + s, std::nullopt});
                              return rendered_outcome(s);
                            });
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t keyed = 0;
  for (std::size_t at = err.find("KEYED once"); at != std::string::npos; at = err.find("KEYED once", at + 1)) ++keyed;
  EXPECT_EQ(keyed, 1u);
  std::size_t unkeyed = 0;
  for (std::size_t at = err.find("UNKEYED"); at != std::string::npos; at = err.find("UNKEYED", at + 1)) ++unkeyed;
  EXPECT_EQ(unkeyed, 12u);
  // In product order within each hour.
  EXPECT_LT(err.find("UNKEYED p0"), err.find("UNKEYED p5"));
}

}  // namespace
}  // namespace brindle_weather
