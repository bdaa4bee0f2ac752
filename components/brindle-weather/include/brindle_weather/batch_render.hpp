// The batch render: the request's ceilings, the worker pool's width, the
// per-hour work items rendered in parallel and reported in product order,
// the run over every stored hour, the georeference file of the rendered
// panels, and the WRF inputs' nest and grid spacing that label a run.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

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
// The threads of a batch's pool for a width of `width` drawing workers, hours
// of `items` maps and `processors` CPUs to run them (0: no pool, the calling
// thread renders every map). A width of one gets two threads where a second
// CPU can run the other: while one draws a map, the other encodes and writes
// the one drawn before (see BatchHourContext::drawing_stage).
std::size_t batch_pool_threads(std::uint64_t width, std::uint64_t items, std::uint64_t processors);
// The batch's pool for those threads (none for 0): at a width of two or more,
// `width` workers named batch_render_thread_name of 0 to width - 1 that
// render every item while the hour's dispatcher waits; at a width of one,
// the dispatcher and one worker named batch_render_thread_name(0), or none
// when that helper cannot be had (memory for the pool): the calling thread
// then renders every item. At a width of two or more, throws
// std::system_error (the system's error) when its threads cannot be started.
std::unique_ptr<par::Pool> batch_render_pool(std::uint64_t width, std::uint64_t items, std::uint64_t processors);

// ---------------------------------------------------------------- one hour

// The text of a caught renderer failure.
std::string panic_payload_text(const std::exception_ptr& payload);

// Renders one item of the hour; never Cancelled.
using BatchItemRenderer = std::function<BatchItemOutcome(RenderableKind, const std::string&)>;
BatchItemOutcome render_batch_work_item(const BatchRenderSettings& settings, const StoreFieldSource& source,
                                        std::uint16_t hour, RenderableKind kind, const std::string& slug,
                                        const BatchSharedCaches& shared = {});

// The per-hour state the caller keeps across hours.
struct BatchHourContext {
  // The batch's worker pool; none: the calling thread renders the items.
  par::Pool* pool = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t total = 0;
  std::uint64_t* done = nullptr;
  BatchSummary* summary = nullptr;
  std::unordered_set<std::string>* seen_advisories = nullptr;
  const BatchEventSink* sink = nullptr;
  // Shared by the items of every hour.
  BatchSharedCaches caches;
  // The items of the hour being rendered not yet begun: set at the start of
  // each hour and counted down as each item begins. Once none is left, the
  // pool's threads that run out of items help encode the maps still being
  // drawn. None: every map is encoded on its own thread.
  std::shared_ptr<std::atomic<std::uint64_t>> unbegun;
  // The items of the whole batch begun and not yet done (drawn, encoded and
  // written). A map is encoded in parts only while fewer than the pool's
  // threads are busy with items: otherwise every part runs on its own thread
  // in turn, and the cutting only costs.
  std::shared_ptr<std::atomic<std::uint64_t>> busy;
  // One map draws at a time: each item holds the stage from its start until
  // the renderer leaves it (skarvel::render::leave_drawing_stage, once the
  // map is drawn and only its encoding and writing remain). The pool then
  // takes the items in product order, and a cancelled item ends the hour's
  // report there, as when the calling thread draws every map. None: the
  // pool's threads draw at once.
  std::binary_semaphore* drawing_stage = nullptr;
};

// Whether the item at this place of the batch's hours is drawn once only
// (the terrain, at the first hour) and skipped at the others.
bool is_static_batch_item(std::uint64_t position, const BatchWorkItem& item);

// Renders the items of one stored hour and reports them in item order, on
// the calling thread; `position` is the hour's place in the batch's hours.
// With a pool, a dispatcher thread of this hour hands the items to it and
// the call returns once that thread has ended; without one, the calling
// thread renders each item when its turn comes.
void render_batch_work_items(const BatchHourContext& context, std::uint16_t hour, std::uint64_t position,
                             std::uint16_t first_hour, const std::vector<BatchWorkItem>& items,
                             const BatchItemRenderer& render);
void render_batch_work_items(const BatchHourContext& context, const BatchRenderSettings& settings,
                             const StoreFieldSource& source, std::uint16_t hour, std::uint64_t position,
                             std::uint16_t first_hour, const std::vector<BatchWorkItem>& items);

// ---------------------------------------------------------------- the run

// The request's selection as per-hour work items and the windowed list.
struct BatchWorkPlan {
  std::vector<BatchWorkItem> items;
  std::vector<std::string> windowed;
  // The selection was the group word "all".
  bool all_requested = false;
};
std::expected<BatchWorkPlan, std::string> plan_batch_work(std::string_view products);

// `caches`: the batch's shared caches, made by the caller ahead of it (see
// prepare_batch_frames), each of its members made; none: made here.
std::expected<BatchSummary, std::string> run_batch_render_pool(BatchRenderRequest request,
                                                               const std::atomic<bool>& cancel,
                                                               const BatchEventSink& sink,
                                                               const BatchSharedCaches* caches = nullptr);

// Ahead of a batch whose run is still being stored: builds into `caches` the
// frames and crop windows its direct maps will take, for the grid and
// projection the run's fields are stored on. Reads the request's product
// selection, map size and domain only (its model and run may still be
// unknown; a custom domain prepares nothing). What is built is what the
// maps would build themselves when first drawn, so nothing drawn depends on
// whether this ran, or how far it got before the maps asked.
std::expected<void, std::string> prepare_batch_frames(const BatchRenderRequest& request, skarvel::ModelId model,
                                                      const skarvel::LatLonGrid& grid,
                                                      const std::optional<skarvel::GridProjection>& projection,
                                                      const BatchSharedCaches& caches);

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
