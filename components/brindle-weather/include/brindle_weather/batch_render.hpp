// The batch render: the request's ceilings, the worker pool's width, the
// per-hour work items rendered in parallel and reported in product order,
// the run over every stored hour, the georeference file of the rendered
// panels, and the WRF inputs' nest and grid spacing that label a run.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/threads/channel.hpp"
#include "base/num.hpp"
#include "brindle_weather/batch_request.hpp"
#include "brindle_weather/renderable_catalog.hpp"
#include "brindle_weather/store_field_source.hpp"
#include "brindle_weather/store_render.hpp"
#include "skarvel_render/theme/advisory.hpp"
#include "skarvel_render/panel/panel_render.hpp"

namespace par {
class Pool;
}

namespace brindle_weather {

// ---------------------------------------------------------------- records

// One entry of the per-hour work list.
struct BatchWorkItem {
  RenderableKind kind = RenderableKind::Direct;
  std::string slug;
  friend bool operator==(const BatchWorkItem&, const BatchWorkItem&) = default;
};

struct ItemRenderedOutcome {
  RenderedStoreProduct product;
};
struct ItemBlockedOutcome {
  std::string reason;
};
struct ItemFailedOutcome {
  std::string message;
};
struct ItemCancelledOutcome {};
using BatchItemOutcome = std::variant<ItemRenderedOutcome, ItemBlockedOutcome, ItemFailedOutcome, ItemCancelledOutcome>;

// The totals of one run.
struct BatchSummary {
  base::num::u128 elapsed_ms = 0;
  std::vector<std::filesystem::path> outputs;
  std::uint64_t planned = 0;
  std::uint64_t rendered = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  bool cancelled = false;
};

struct BatchPlannedEvent {
  std::vector<std::uint16_t> hours;
  std::vector<std::string> products;
  std::filesystem::path out_dir;
  std::uint64_t planned = 0;
};
struct BatchHourStartedEvent {
  std::uint64_t position = 0;  // from 1
  std::uint64_t hours = 0;
  std::uint16_t hour = 0;
};
struct BatchItemStartedEvent {
  std::string slug;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::uint16_t> hour;
  RenderableKind kind = RenderableKind::Direct;
};
struct BatchItemRenderedEvent {
  std::string slug;
  RenderedStoreProduct product;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::uint16_t> hour;
};
struct BatchItemSkippedEvent {
  std::string slug;
  std::string reason;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::uint16_t> hour;
};
struct BatchItemFailedEvent {
  std::string slug;
  std::string message;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::uint16_t> hour;
};
struct BatchFinishedEvent {
  BatchSummary summary;
};
using BatchRenderEvent =
    std::variant<BatchPlannedEvent, BatchHourStartedEvent, BatchItemStartedEvent, BatchItemRenderedEvent,
                 BatchItemSkippedEvent, BatchItemFailedEvent, BatchFinishedEvent>;
using BatchEventSink = std::function<void(BatchRenderEvent)>;

// One rendered panel as the georeference file records it.
struct RenderedProduct {
  std::filesystem::path path;
  std::optional<skarvel::render::PanelGeoreference> georeference;
  std::optional<std::string> absence_reason;
};
RenderedProduct rendered_product_record(const RenderedStoreProduct& product);

// ---------------------------------------------------------------- limits

std::expected<void, std::string> check_batch_limits(const BatchRenderRequest& request,
                                                    const std::vector<std::uint16_t>& hours, std::uint64_t per_hour,
                                                    std::uint64_t windowed_per_hour);
std::expected<void, std::string> validate_output_size(const BatchRenderRequest& request);

// ---------------------------------------------------------------- pool width

// The memory the system can still hand out, in bytes (MemAvailable).
std::optional<std::uint64_t> available_physical_memory();
// Looks up an environment variable (none when unset or not UTF-8).
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::uint64_t render_pool_size(std::uint64_t products_per_hour, std::optional<std::uint64_t> memory);
std::uint64_t render_pool_size_with(std::uint64_t products_per_hour, std::optional<std::uint64_t> memory,
                                    std::uint64_t logical_processors, const EnvLookup& env);
// The RENDER_WIDTH advisory when memory rather than processors set the width.
std::optional<skarvel::render::Advisory> render_width_advisory_for(std::uint64_t width, std::uint64_t products_per_hour,
                                                                   std::optional<std::uint64_t> memory,
                                                                   std::uint64_t logical_processors,
                                                                   const EnvLookup& env);
void render_width_advisory(std::uint64_t width, std::uint64_t products_per_hour, std::optional<std::uint64_t> memory);
// "skarvel-batch-render-{index}".
std::string batch_render_thread_name(std::uint64_t index);

// How a batch of `items` maps per hour runs on `workers` drawing threads with
// `processors` CPUs to run them.
struct BatchPoolShape {
  // Threads of the pool (0: none; the maps are drawn one by one as each hour
  // is reported, and each written by the thread that drew it).
  std::size_t pool_width = 0;
  // How many of them may draw at once (0: every one).
  std::size_t drawing_width = 0;
  // Threads that hand the hours to the pool, taken in turn.
  std::size_t dispatchers = 0;
};
// Several drawing threads overlap each other's encoding and have an hour's
// dispatcher each, so that an hour's items begin while the one before ends.
// One drawing thread gets a second pool thread that encodes and writes the
// map already drawn meanwhile, where a second CPU can run it; on a single
// CPU the one thread draws and writes every map: a second thread there
// would only hold a second map's memory.
BatchPoolShape batch_pool_shape(std::uint64_t workers, std::uint64_t items, std::uint64_t processors);

// ---------------------------------------------------------------- hours in flight

// How many hours a pool of `workers` drawing threads keeps opened and handed
// out at once: the one being reported and those after it. The threads draw
// the items of every hour in flight together, so an hour is done only about
// when the next one is; with a single hour ahead, several threads would wait
// once per hour for the next hour to be opened and handed out. One drawing
// thread never waits so: it keeps one hour ahead, and the memory of one
// opened hour less.
std::size_t batch_hours_in_flight(std::uint64_t workers);

// Starts the items 0 .. count - 1 in order (`start(i)` gives an owner of the
// started item) and finishes them in that order (`finish(item)` gives whether
// to go on, or an error), with at most `ahead` (at least 1) items started and
// not yet finished at any time. No item is started once `keep_starting()`
// says no; those started before are still finished. A stop or an error drops
// the items started and not finished, unfinished, newest last.
template <class Start, class Finish, class KeepStarting>
std::expected<void, std::string> run_in_flight(std::size_t count, std::size_t ahead, Start&& start, Finish&& finish,
                                               KeepStarting&& keep_starting) {
  std::deque<decltype(start(std::size_t{0}))> started;
  std::size_t next = 0;
  const auto start_ahead = [&] {
    while (started.size() < std::max<std::size_t>(ahead, 1) && next < count && keep_starting())
      started.push_back(start(next++));
  };
  const auto drop_started = [&] {
    while (!started.empty()) started.pop_front();
  };
  start_ahead();
  while (!started.empty()) {
    std::expected<bool, std::string> go_on = finish(*started.front());
    started.pop_front();
    if (!go_on || !*go_on) {
      drop_started();
      if (!go_on) return std::unexpected(std::move(go_on.error()));
      return {};
    }
    start_ahead();
  }
  return {};
}

// ---------------------------------------------------------------- one hour

// The text of a caught renderer failure.
std::string panic_payload_text(const std::exception_ptr& payload);

// Renders one item of the hour; never Cancelled.
using BatchItemRenderer = std::function<BatchItemOutcome(RenderableKind, const std::string&)>;
BatchItemOutcome render_batch_work_item(const BatchRenderSettings& settings, const StoreFieldSource& source,
                                        std::uint16_t hour, RenderableKind kind, const std::string& slug,
                                        const BatchSharedCaches& shared = {});

// One thread that hands the items of the hours posted to it to the pool. The
// thread that hands tasks in draws some of them too; keeping the same ones for
// the whole batch (a batch takes two in turn, so that one hour can be handed
// out while the previous one still runs) keeps their per-thread render caches
// from hour to hour.
class BatchDispatcher {
 public:
  BatchDispatcher();
  // Runs the jobs already posted, then joins the thread.
  ~BatchDispatcher();
  BatchDispatcher(const BatchDispatcher&) = delete;
  BatchDispatcher& operator=(const BatchDispatcher&) = delete;
  // Runs `job` on the dispatcher's thread after the jobs posted before it.
  void post(std::function<void()> job);

 private:
  base::Sender<std::function<void()>> jobs_;
  std::jthread thread_;
};

// What each item of a batch took to draw in the last hour that drew it. An
// hour hands its slowest items out first, so that the batch does not end with
// one long map drawing while the other threads wait. Safe across threads.
class BatchItemCosts {
 public:
  void record(const BatchWorkItem& item, std::uint64_t ns);
  // The pending item indices, items without a cost first, then the slowest
  // first; equal ones keep their order.
  [[nodiscard]] std::vector<std::size_t> order(const std::vector<BatchWorkItem>& items,
                                               std::vector<std::size_t> pending) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<RenderableKind, std::string>, std::uint64_t> ns_;
};

// The per-hour state the caller keeps across hours.
struct BatchHourContext {
  par::Pool* pool = nullptr;
  // Hands the hour's items to the pool; without one, each hour starts a thread.
  BatchDispatcher* dispatcher = nullptr;
  // With a pool: how many items may draw at once (0: every pool thread). The
  // pool's other threads encode and write the maps already drawn meanwhile.
  std::size_t drawing_width = 0;
  // The drawing places shared by every hour in flight at once (drawing_width
  // of them); without it each hour makes its own.
  std::counting_semaphore<>* drawing_stage = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t total = 0;
  std::uint64_t* done = nullptr;
  BatchSummary* summary = nullptr;
  std::unordered_set<std::string>* seen_advisories = nullptr;
  const BatchEventSink* sink = nullptr;
  // Shared by the items of every hour.
  BatchSharedCaches caches;
  // What items cost so far: each item to begin is the slowest left by the
  // costs known when it begins, as items of other hours in flight finish.
  // None: items are handed out in order.
  std::shared_ptr<BatchItemCosts> costs;
  // The items of the whole batch not yet begun, counted down as each begins.
  // Once none is left, the pool's threads that run out of items help encode
  // the maps still being drawn. None: every map is encoded on its own thread.
  std::shared_ptr<std::atomic<std::uint64_t>> unbegun;
  // The items of the whole batch begun and not yet done (drawn, encoded and
  // written). A map is encoded in parts only while fewer than the pool's
  // threads are busy with items: otherwise every part runs on its own thread
  // in turn, and the cutting only costs.
  std::shared_ptr<std::atomic<std::uint64_t>> busy;
};

// Whether the item at this place of the batch's hours is drawn once only
// (the terrain, at the first hour) and skipped at the others.
bool is_static_batch_item(std::uint64_t position, const BatchWorkItem& item);

// Renders the items of one stored hour (in parallel with a pool) and reports
// them in item order; `position` is the hour's place in the batch's hours.
// The same as finish_batch_work_items(start_batch_work_items(...)).
void render_batch_work_items(const BatchHourContext& context, std::uint16_t hour, std::uint64_t position,
                             std::uint16_t first_hour, const std::vector<BatchWorkItem>& items,
                             const BatchItemRenderer& render);
void render_batch_work_items(const BatchHourContext& context, const BatchRenderSettings& settings,
                             const StoreFieldSource& source, std::uint16_t hour, std::uint64_t position,
                             std::uint16_t first_hour, const std::vector<BatchWorkItem>& items);

// An hour whose items are handed to the pool: the next hour can be started
// before this one is reported, so the pool's threads go on to the next hour's
// items while the last ones of this hour finish. `render` and what it refers
// to must live until the hour is finished; the context's pointers until every
// hour started on it is finished.
struct BatchHourRun;
std::shared_ptr<BatchHourRun> start_batch_work_items(const BatchHourContext& context, std::uint16_t hour,
                                                     std::uint64_t position, std::uint16_t first_hour,
                                                     const std::vector<BatchWorkItem>& items, BatchItemRenderer render);
// Waits for the started hour's outcomes and reports them in item order (on
// the calling thread, to the context's sink). Every item's render has
// returned when this returns.
void finish_batch_work_items(BatchHourRun& run);

// ---------------------------------------------------------------- the run

// The request's selection as per-hour work items and the windowed list.
struct BatchWorkPlan {
  std::vector<BatchWorkItem> items;
  std::vector<std::string> windowed;
};
std::expected<BatchWorkPlan, std::string> plan_batch_work(std::string_view products);

std::expected<BatchSummary, std::string> run_batch_render_pool(BatchRenderRequest request,
                                                               const std::atomic<bool>& cancel,
                                                               const BatchEventSink& sink);

// ---------------------------------------------------------------- georeference

// Writes {out_dir}/render-georef.json and prints its GEOREF line.
std::expected<void, std::string> write_render_georeference(const std::filesystem::path& out_dir,
                                                           const std::vector<RenderedProduct>& records);
// The document text (without a final line feed).
std::string render_georeference_json(const std::filesystem::path& out_dir, const std::vector<RenderedProduct>& records,
                                     std::string_view generated_utc, std::uint64_t* panels = nullptr,
                                     std::uint64_t* without = nullptr);

// ---------------------------------------------------------------- domain identity

struct DomainSpacing {
  std::optional<double> spacing_m;
  std::optional<std::string> domain;  // "d01".."d99"
  friend bool operator==(const DomainSpacing&, const DomainSpacing&) = default;
};
DomainSpacing common_domain_spacing(const std::vector<std::filesystem::path>& paths);

}  // namespace brindle_weather
