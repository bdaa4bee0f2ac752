#include "brindle_weather/batch_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "base/threads/channel.hpp"
#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "hour_label.hpp"
#include "brindle_weather/product_tables.hpp"
#include "brindle_weather/stored_variable.hpp"
#include "par/pool.hpp"
#include "skarvel_render/product/drawing_stage.hpp"
#include "skarvel_render/product/shared_encoding.hpp"
#include "skarvel/products/direct_render.hpp"

namespace brindle_weather {

namespace batch_detail {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// One finished item on its way from a worker to the reporting thread.
struct ItemMessage {
  std::size_t index = 0;
  BatchItemOutcome outcome;
  std::vector<skarvel::render::Advisory> advisories;
};

// Renders one item with its advisories captured and failures caught.
ItemMessage render_captured(const BatchItemRenderer& renderer, const BatchWorkItem& item, std::size_t index) {
  ItemMessage msg;
  msg.index = index;
  auto capture = skarvel::render::begin_advisory_capture();
  try {
    msg.outcome = renderer(item.kind, item.slug);
  } catch (...) {
    msg.outcome = ItemFailedOutcome{"renderer panicked: " + panic_payload_text(std::current_exception())};
  }
  msg.advisories = skarvel::render::take_captured_advisories(capture);
  skarvel::render::end_advisory_capture(capture);
  return msg;
}

}  // namespace batch_detail

RenderedProduct rendered_product_record(const RenderedStoreProduct& product) {
  RenderedProduct out;
  out.path = product.path;
  if (const auto* geo = std::get_if<skarvel::render::PanelGeoreference>(&product.georeference)) {
    out.georeference = *geo;
  } else if (const auto* why = std::get_if<std::string>(&product.georeference)) {
    out.absence_reason = *why;
  }
  return out;
}

// ---------------------------------------------------------------- limits

std::expected<void, std::string> check_batch_limits(const BatchRenderRequest& request,
                                                    const std::vector<std::uint16_t>& hours_list,
                                                    std::uint64_t per_hour, std::uint64_t windowed_per_hour) {
  const std::uint64_t hours = hours_list.size();
  if (hours > request.max_hours) {
    return std::unexpected(fmt::format("{} hours selected; GUI ceiling is {} (split the run into smaller jobs)", hours,
                                       request.max_hours));
  }
  std::uint64_t products = 0;
  if (__builtin_add_overflow(per_hour, windowed_per_hour, &products)) {
    return std::unexpected("the batch product count overflowed");
  }
  if (products > request.max_per_hour_products) {
    return std::unexpected(
        fmt::format("{} per-hour products selected; GUI ceiling is {}", products, request.max_per_hour_products));
  }
  std::uint64_t product_hours = 0;
  if (__builtin_mul_overflow(hours, products, &product_hours)) {
    return std::unexpected("the batch work-item count overflowed");
  }
  if (product_hours == 0) return std::unexpected("select at least one product");
  if (product_hours > request.max_product_hours) {
    return std::unexpected(fmt::format("{} product-hours selected; GUI ceiling is {} (split the job)", product_hours,
                                       request.max_product_hours));
  }
  return {};
}

std::expected<void, std::string> validate_output_size(const BatchRenderRequest& request) {
  if (request.width < 320 || request.height < 240) {
    return std::unexpected("output dimensions must be at least 320 x 240");
  }
  if (request.width > request.max_width || request.height > request.max_height) {
    return std::unexpected(fmt::format("output {}x{} exceeds the GUI ceiling {}x{}", request.width, request.height,
                                       request.max_width, request.max_height));
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(request.width) * request.height;
  if (pixels > request.max_pixels) {
    return std::unexpected(fmt::format("output has {} pixels; GUI ceiling is {}", pixels, request.max_pixels));
  }
  return {};
}

std::string batch_render_thread_name(std::uint64_t index) { return fmt::format("skarvel-batch-render-{}", index); }

// ---------------------------------------------------------------- one item

std::string panic_payload_text(const std::exception_ptr& payload) {
  if (!payload) return "unknown panic payload";
  try {
    std::rethrow_exception(payload);
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string("unknown panic payload");
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic payload";
  }
}

BatchItemOutcome render_batch_work_item(const BatchRenderSettings& settings, const StoreFieldSource& source,
                                        std::uint16_t hour, RenderableKind kind, const std::string& slug,
                                        const BatchSharedCaches& shared) {
  if (kind == RenderableKind::Generic) {
    if (slug.rfind("var:", 0) != 0) {
      return ItemFailedOutcome{
          fmt::format("internal generic product identity {} is missing the 'var:' prefix", base::debug_quote(slug))};
    }
    auto r =
        render_stored_variable(source, settings, hour, std::string_view(slug).substr(4), shared.domain_frames.get());
    if (!r && r.error().kind == BrindleErrorKind::NothingToDraw) return ItemBlockedOutcome{r.error().message()};
    if (!r) return ItemFailedOutcome{r.error().message()};
    return ItemRenderedOutcome{RenderedStoreProduct{r->path, r->elapsed_ms, slug, r->georeference}};
  }
  const std::vector<std::string> one{slug};
  const std::vector<std::string> none;
  auto r = kind == RenderableKind::Direct ? render_store_products(settings, source, hour, one, none, none, {}, shared)
                                          : render_store_products(settings, source, hour, none, one, none, {}, shared);
  if (!r) return ItemFailedOutcome{r.error().message()};
  if (!r->rendered.empty()) return ItemRenderedOutcome{std::move(r->rendered.back())};
  if (!r->blockers.empty()) return ItemBlockedOutcome{std::move(r->blockers.back().reason)};
  return ItemFailedOutcome{fmt::format("renderer returned no image and no blocker for '{}'", slug)};
}

// ---------------------------------------------------------------- one hour

void render_batch_work_items(const BatchHourContext& context, const BatchRenderSettings& settings,
                             const StoreFieldSource& source, std::uint16_t hour, std::uint64_t position,
                             std::uint16_t first_hour, const std::vector<BatchWorkItem>& items) {
  render_batch_work_items(context, hour, position, first_hour, items,
                          [&](RenderableKind kind, const std::string& slug) {
                            return render_batch_work_item(settings, source, hour, kind, slug, context.caches);
                          });
}

bool is_static_batch_item(std::uint64_t position, const BatchWorkItem& item) {
  return position != 0 && item.kind == RenderableKind::Direct && item.slug == "terrain_height";
}

namespace batch_detail {

// What the pool's tasks of one hour share: the items, the pending indices
// and the batch's counters.
struct HourHandOut {
  HourHandOut(const std::vector<BatchWorkItem>& items_in, const BatchItemRenderer& render_in,
              const std::atomic<bool>* cancel_in)
      : items(items_in), render(render_in), cancel(cancel_in) {}
  const std::vector<BatchWorkItem>& items;
  std::vector<std::size_t> pending;
  const BatchItemRenderer& render;
  const std::atomic<bool>* cancel = nullptr;
  std::shared_ptr<std::atomic<std::uint64_t>> unbegun;
  std::shared_ptr<std::atomic<std::uint64_t>> busy;
  std::binary_semaphore* drawing_stage = nullptr;
  // The place in `pending` of the next item to draw, with a drawing stage.
  std::atomic<std::size_t> next{0};
  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

  // With a drawing stage: takes the stage, then the next pending item in
  // product order. The cancel flag is read under the stage, so no item taken
  // after a cancelled one is drawn.
  ItemMessage run_next_on_stage(par::Pool& pool) {
    drawing_stage->acquire();
    const skarvel::render::DrawingStagePlace place([stage = drawing_stage] { stage->release(); });
    return run_one(pool, pending[next.fetch_add(1, std::memory_order_relaxed)]);
  }

  // The pool's task for the pending item `index`: renders it, or passes it
  // over as cancelled.
  ItemMessage run_one(par::Pool& pool, std::size_t index) {
    // Busy from before the count of items to begin falls: once none is left
    // to begin, the count already holds every item still under way.
    if (busy) busy->fetch_add(1, std::memory_order_relaxed);
    if (unbegun) unbegun->fetch_sub(1, std::memory_order_relaxed);
    ItemMessage msg;
    if (cancelled()) {
      msg = ItemMessage{index, ItemCancelledOutcome{}, {}};
    } else {
      // Twice as many parts as threads, for the parts to even out; none
      // while every thread has an item of its own.
      const auto parts = [this, width = pool.width()]() -> std::size_t {
        if (!unbegun || unbegun->load(std::memory_order_relaxed) != 0) return 1;
        if (busy && busy->load(std::memory_order_relaxed) >= width) return 1;
        return 2 * width;
      };
      const skarvel::render::SharedEncoding shared(
          parts, [&pool](std::size_t n, const std::function<void(std::size_t)>& task) { pool.share(n, task); });
      msg = render_captured(render, items[index], index);
    }
    if (busy) busy->fetch_sub(1, std::memory_order_relaxed);
    return msg;
  }
};

}  // namespace batch_detail

void render_batch_work_items(const BatchHourContext& ctx, std::uint16_t hour, std::uint64_t position,
                             std::uint16_t first_hour, const std::vector<BatchWorkItem>& items,
                             const BatchItemRenderer& render) {
  using batch_detail::ItemMessage;
  const BatchEventSink& sink = *ctx.sink;
  BatchSummary& stats = *ctx.summary;
  std::uint64_t& done = *ctx.done;
  const auto cancelled = [&ctx] { return ctx.cancel != nullptr && ctx.cancel->load(std::memory_order_relaxed); };

  const auto report = [&](const BatchWorkItem& item, ItemMessage msg) {
    if (std::holds_alternative<ItemCancelledOutcome>(msg.outcome)) return;
    sink(BatchItemStartedEvent{item.slug, done, ctx.total, hour, item.kind});
    for (auto& a : msg.advisories) skarvel::render::replay_advisory(std::move(a), *ctx.seen_advisories);
    ++done;
    std::visit(batch_detail::Overloaded{
                   [&](ItemBlockedOutcome& b) {
                     ++stats.skipped;
                     sink(BatchItemSkippedEvent{item.slug, std::move(b.reason), done, ctx.total, hour});
                   },
                   [&](ItemFailedOutcome& f) {
                     ++stats.failed;
                     sink(BatchItemFailedEvent{item.slug, std::move(f.message), done, ctx.total, hour});
                   },
                   [&](ItemRenderedOutcome& r) {
                     ++stats.rendered;
                     stats.outputs.push_back(r.product.path);
                     sink(BatchItemRenderedEvent{item.slug, std::move(r.product), done, ctx.total, hour});
                   },
                   [&](ItemCancelledOutcome&) {},
               },
               msg.outcome);
  };
  const auto report_static = [&](const BatchWorkItem& item) {
    sink(BatchItemStartedEvent{item.slug, done, ctx.total, hour, item.kind});
    ++done;
    ++stats.skipped;
    sink(BatchItemSkippedEvent{
        item.slug,
        fmt::format("static field: does not vary with forecast time, rendered once for this domain at {}",
                    detail::hour_label(first_hour)),
        done, ctx.total, hour});
  };

  std::vector<bool> is_static(items.size(), false);
  batch_detail::HourHandOut work(items, render, ctx.cancel);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (is_static_batch_item(position, items[i])) {
      is_static[i] = true;
    } else {
      work.pending.push_back(i);
    }
  }

  // Without a pool the calling thread renders each item when its turn comes.
  const auto render_here = [&] {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (is_static[i]) {
        report_static(items[i]);
        continue;
      }
      if (cancelled()) return;
      report(items[i], batch_detail::render_captured(render, items[i], i));
    }
  };
  if (ctx.pool == nullptr) {
    render_here();
    return;
  }
  work.unbegun = ctx.unbegun;
  work.busy = ctx.busy;
  work.drawing_stage = ctx.drawing_stage;
  // The count starts over with the hour: the items of later hours wait for
  // this one to be reported, so its last maps are the batch's last for now.
  if (work.unbegun) work.unbegun->store(work.pending.size(), std::memory_order_relaxed);

  // The hour's dispatcher hands the pending items to the pool; every worker
  // sends its outcome as soon as it has one, and the reporting below
  // restores product order.
  auto [tx, rx] = base::channel<ItemMessage>();
  std::optional<base::Receiver<ItemMessage>> receiver(std::move(rx));
  std::optional<std::jthread> dispatcher;
  try {
    dispatcher.emplace([&work, pool = ctx.pool, sender = std::move(tx)]() mutable {
      // The pending list split between the pool's workers. The renderer's
      // own exceptions are already caught into failed outcomes; what can
      // still come out of an item is a failure to find memory (for the
      // sender's copy, the outcome or the message sent) or another exception
      // of the pool, passed on here once the other items have ended. Any of
      // them ends the dispatch, as nothing may leave a thread's function
      // (that would end the program): the channel closes, and the reporting
      // thread reports every item without an outcome as failed.
      try {
        pool->for_each_index(work.pending.size(), [&](std::size_t k) {
          const base::Sender<ItemMessage> local = sender;
          (void)local.send(work.drawing_stage != nullptr ? work.run_next_on_stage(*pool)
                                                         : work.run_one(*pool, work.pending[k]));
        });
      } catch (...) {
      }
      sender.reset();
    });
  } catch (const std::system_error&) {
    // No thread for a dispatcher: the hour is rendered here.
    receiver.reset();
    render_here();
    return;
  }

  std::map<std::size_t, ItemMessage> early;
  bool closed = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (is_static[i]) {
      report_static(items[i]);
      continue;
    }
    std::optional<ItemMessage> mine;
    if (auto it = early.find(i); it != early.end()) {
      mine = std::move(it->second);
      early.erase(it);
    }
    while (!mine && !closed) {
      auto got = receiver->recv();
      if (!got) {
        closed = true;
        break;
      }
      if (got->index == i) {
        mine = std::move(*got);
      } else {
        const std::size_t key = got->index;
        early.emplace(key, std::move(*got));
      }
    }
    if (!mine) {
      // A worker ended without sending this item's outcome.
      report(items[i], ItemMessage{i, ItemFailedOutcome{"render worker ended without a result"}, {}});
      continue;
    }
    // One map drawn at a time: the hour ends at its first item not drawn,
    // as it does when the calling thread draws them.
    if (work.drawing_stage != nullptr && std::holds_alternative<ItemCancelledOutcome>(mine->outcome)) break;
    report(items[i], std::move(*mine));
  }
  early.clear();
  receiver.reset();
  dispatcher.reset();  // joined
}

}  // namespace brindle_weather
