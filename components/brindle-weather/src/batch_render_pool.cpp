#include "brindle_weather/batch_render.hpp"
#include "brindle_weather/windowed_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>

#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "hour_label.hpp"
#include "brindle_weather/product_selection.hpp"
#include "brindle_weather/product_tables.hpp"
#include "brindle_weather/run_manifest.hpp"
#include "par/pool.hpp"
#include "skarvel_render/product/drawing_stage.hpp"
#include "skarvel_render/product/shared_encoding.hpp"
#include "skarvel_render/text/text.hpp"
#include "skarvel/models/model_catalog.hpp"
#include "skarvel/products/direct_render.hpp"

namespace brindle_weather {

// ---------------------------------------------------------------- the run

std::expected<BatchWorkPlan, std::string> plan_batch_work(std::string_view products) {
  TESSOR_ASSIGN_OR_RETURN(auto selection, select_batch_products(products));
  const auto dedupe = [](std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (auto& s : v) {
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
    v = std::move(out);
  };
  dedupe(selection.direct_slugs);
  dedupe(selection.derived_slugs);
  dedupe(selection.generic_names);
  dedupe(selection.windowed_slugs);
  BatchWorkPlan plan;
  for (auto& s : selection.direct_slugs) plan.items.push_back({RenderableKind::Direct, std::move(s)});
  for (auto& s : selection.derived_slugs) {
    const RenderableKind kind = is_heavy_derived_name(s) ? RenderableKind::Heavy : RenderableKind::Derived;
    plan.items.push_back({kind, std::move(s)});
  }
  for (auto& s : selection.generic_names) plan.items.push_back({RenderableKind::Generic, "var:" + s});
  plan.windowed = std::move(selection.windowed_slugs);
  return plan;
}

namespace {

std::expected<StoreFieldSource, std::string> open_stored_hour(const BatchRenderRequest& request, std::uint16_t hour) {
  try {
    auto src = StoreFieldSource::open(request.store_root, request.model, request.run, hour);
    if (!src) return std::unexpected(src.error().message());
    return std::move(*src);
  } catch (...) {
    return std::unexpected("renderer panicked: " + panic_payload_text(std::current_exception()));
  }
}

// The windowed products of one anchor hour, with a failure that escapes the
// renderer caught as the anchor's failure.
std::expected<std::vector<WindowedItemOutcome>, std::string> render_windowed_anchor(
    const BatchRenderSettings& settings, const StoreFieldSource& source, const BatchRenderRequest& request,
    const std::vector<std::string>& slugs, std::uint16_t hour) {
  try {
    return render_windowed_batch_item(settings, source, request.store_root, request.model, request.run, slugs, hour);
  } catch (...) {
    return std::unexpected("renderer panicked: " + panic_payload_text(std::current_exception()));
  }
}

bool is_all_group(std::string_view products) {
  const std::string t = base::utf8::trim(products);
  if (t.size() != 3) return false;
  std::string lower = t;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "all";
}

}  // namespace

std::size_t batch_hours_in_flight(std::uint64_t workers) { return workers > 1 ? 3 : 2; }

std::expected<BatchSummary, std::string> run_batch_render_pool(BatchRenderRequest request,
                                                               const std::atomic<bool>& cancel,
                                                               const BatchEventSink& sink) {
  const auto started = std::chrono::steady_clock::now();
  TESSOR_TRY(check_relative_store_path("model", request.model));
  TESSOR_TRY(check_relative_store_path("run", request.run));
  if (request.product_selection.size() > 16384) {
    return std::unexpected("product selection exceeds the 16 KiB GUI request limit");
  }
  TESSOR_ASSIGN_OR_RETURN(auto model, check_store_model_name(request.model));
  TESSOR_TRY(validate_output_size(request));
  TESSOR_ASSIGN_OR_RETURN(auto cycle, infer_run_cycle(request));
  skarvel::SourceId source{};
  if (request.provenance_source == kFirstConfiguredSource) {
    const auto& descriptor = skarvel::models::model_descriptor(model);
    if (descriptor.sources.empty()) {
      return std::unexpected(fmt::format("model {} has no configured provenance source", request.model));
    }
    source = descriptor.sources.front().source;
  } else {
    source = static_cast<skarvel::SourceId>(request.provenance_source);
  }
  TESSOR_ASSIGN_OR_RETURN(auto plan, plan_batch_work(request.product_selection));
  auto stored = stored_run_slots(request.store_root, request.model, request.run);
  if (!stored) return std::unexpected(stored.error().message());
  if (is_all_group(request.product_selection)) {
    auto windowed_ok = run_allows_windowed_products(request.store_root, request.model, request.run);
    if (!windowed_ok) return std::unexpected(windowed_ok.error().message());
    if (!*windowed_ok) plan.windowed.clear();
  }
  std::vector<std::uint16_t> hours;
  if (request.all_hours) {
    hours = *stored;
    if (hours.empty()) return std::unexpected(fmt::format("run {}/{} has no stored hours", request.model, request.run));
  } else {
    hours.push_back(request.hour);
  }
  TESSOR_TRY(check_batch_limits(request, hours, plan.items.size(), plan.windowed.size()));
  std::error_code ec;
  std::filesystem::create_directories(request.out_dir, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("create output directory {}: {}", base::fs::display_path(request.out_dir), ec.message()));
  }
  BatchSummary summary;
  summary.planned = static_cast<std::uint64_t>(hours.size()) * (plan.items.size() + plan.windowed.size());
  {
    std::vector<std::string> slugs;
    for (const auto& it : plan.items) slugs.push_back(it.slug);
    for (const auto& w : plan.windowed) slugs.push_back(w);
    sink(BatchPlannedEvent{hours, std::move(slugs), request.out_dir, summary.planned});
  }
  std::uint64_t done = 0;
  std::optional<BatchDomain> domain_cache;
  std::unordered_set<std::string> seen;

  const auto memory = available_physical_memory();
  const std::uint64_t workers = render_pool_size(plan.items.size(), memory);
  render_width_advisory(workers, plan.items.size(), memory);
  const BatchPoolShape shape = batch_pool_shape(workers, plan.items.size(), par::available_parallelism());
  std::unique_ptr<par::Pool> pool;
  if (shape.pool_width > 0) {
    try {
      pool = std::make_unique<par::Pool>(shape.pool_width, batch_render_thread_name);
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("build the batch render worker pool: {}", e.what()));
    }
  }
  // The hours after the one being reported are handed to the pool meanwhile.
  const std::size_t in_flight = batch_hours_in_flight(workers);
  std::vector<std::optional<BatchDispatcher>> dispatchers(pool ? shape.dispatchers : 0);
  for (auto& d : dispatchers) d.emplace();
  std::optional<std::counting_semaphore<>> drawing_stage;
  BatchHourContext ctx;
  ctx.pool = pool.get();
  ctx.drawing_width = shape.drawing_width;
  if (ctx.drawing_width > 0) {
    drawing_stage.emplace(static_cast<std::ptrdiff_t>(ctx.drawing_width));
    ctx.drawing_stage = &*drawing_stage;
  }
  ctx.cancel = &cancel;
  ctx.total = summary.planned;
  ctx.done = &done;
  ctx.summary = &summary;
  ctx.seen_advisories = &seen;
  ctx.sink = &sink;
  ctx.caches.coverage_masks = std::make_shared<skarvel::render::CoverageMaskCache>();
  ctx.caches.streamline_strokes = std::make_shared<skarvel::render::StreamlineStrokeCache>();
  ctx.caches.line_plans = std::make_shared<skarvel::render::LinePlanCache>();
  ctx.caches.domain_frames = std::make_shared<skarvel::products::DomainFrameCache>();
  ctx.caches.domain_crops = std::make_shared<skarvel::products::DomainCropCache>();
  ctx.costs = std::make_shared<BatchItemCosts>();
  if (pool && ctx.drawing_width == 0) {
    std::uint64_t items = 0;
    for (std::size_t i = 0; i < hours.size(); ++i)
      for (const auto& item : plan.items) items += is_static_batch_item(i, item) ? 0 : 1;
    ctx.unbegun = std::make_shared<std::atomic<std::uint64_t>>(items);
    ctx.busy = std::make_shared<std::atomic<std::uint64_t>>(0);
  }

  const auto is_cancelled = [&] { return cancel.load(std::memory_order_relaxed); };
  // The basemap linework of the domain and the fonts, loaded beside the
  // opening of the first hours and the reading of their fields: the first
  // maps would otherwise wait for them, one after the other, before the
  // frame and the masks that need them.
  std::optional<std::jthread> warm_up;
  const bool draws_direct = std::any_of(plan.items.begin(), plan.items.end(),
                                        [](const BatchWorkItem& item) { return item.kind == RenderableKind::Direct; });
  // One hour from its opening to its report. The run is the last member: it
  // is dropped (and its tasks waited for) before the source they read.
  struct StartedHour {
    std::size_t position = 0;
    std::uint16_t hour = 0;
    std::optional<std::string> open_error;
    std::optional<std::string> fatal;
    std::optional<StoreFieldSource> source;
    std::optional<BatchRenderSettings> settings;
    std::shared_ptr<BatchHourRun> run;
  };
  const auto start_hour = [&](std::size_t i) {
    auto h = std::make_unique<StartedHour>();
    h->position = i;
    h->hour = hours[i];
    auto opened = open_stored_hour(request, h->hour);
    if (!opened) {
      h->open_error = std::move(opened.error());
      return h;
    }
    h->source.emplace(std::move(*opened));
    auto domain = validate_custom_domain(request.custom_domain, request.domain_file_label, *h->source, domain_cache);
    if (!domain) {
      h->fatal = std::move(domain.error());
      return h;
    }
    h->settings.emplace(batch_render_settings(request, model, cycle, source, *domain));
    if (!warm_up && draws_direct && pool) {
      const BatchDomain& d = h->settings->domain;
      const skarvel::products::GeoBounds bounds{d.west, d.east, d.south, d.north};
      try {
        warm_up.emplace([bounds] {
          (void)skarvel::products::direct_line_layers(bounds);
          (void)skarvel::products::direct_fill_layers(bounds);
          (void)skarvel::render::render_fonts();
        });
      } catch (const std::system_error&) {
        // Without a thread the first map loads them.
      }
    }
    BatchHourContext hour_ctx = ctx;
    if (pool) hour_ctx.dispatcher = &*dispatchers[i % dispatchers.size()];
    const StartedHour* self = h.get();
    const BatchSharedCaches* caches = &ctx.caches;
    h->run = start_batch_work_items(
        hour_ctx, h->hour, i, hours.front(), plan.items, [self, caches](RenderableKind kind, const std::string& slug) {
          return render_batch_work_item(*self->settings, *self->source, self->hour, kind, slug, *caches);
        });
    return h;
  };
  // Reports a started hour; false when the run stops there.
  const auto finish_hour = [&](StartedHour& h) -> std::expected<bool, std::string> {
    sink(BatchHourStartedEvent{h.position + 1, hours.size(), h.hour});
    if (h.fatal) return std::unexpected(std::move(*h.fatal));
    if (h.open_error) {
      for (const auto& item : plan.items) {
        if (is_cancelled()) return false;
        sink(BatchItemStartedEvent{item.slug, done, summary.planned, h.hour, item.kind});
        ++done;
        ++summary.failed;
        sink(BatchItemFailedEvent{item.slug, fmt::format("open stored hour: {}", *h.open_error), done, summary.planned,
                                  h.hour});
      }
      return true;
    }
    finish_batch_work_items(*h.run);
    return true;
  };
  TESSOR_TRY(run_in_flight(hours.size(), in_flight, start_hour, finish_hour, [&] { return !is_cancelled(); }));

  // Windowed products, anchored at every hour: one item per anchor computes
  // them from the stored hours up to it and draws them together.
  for (std::size_t i = 0; i < hours.size() && !plan.windowed.empty(); ++i) {
    if (is_cancelled()) break;
    const std::uint16_t hour = hours[i];
    const std::string anchor = detail::hour_label(hour);
    auto opened = open_stored_hour(request, hour);
    if (!opened) {
      for (const std::string& slug : plan.windowed) {
        if (is_cancelled()) break;
        sink(BatchItemStartedEvent{slug, done, summary.planned, hour, RenderableKind::Windowed});
        ++done;
        ++summary.failed;
        sink(BatchItemFailedEvent{slug, fmt::format("open window anchor {}: {}", anchor, opened.error()), done,
                                  summary.planned, hour});
      }
      continue;
    }
    auto domain = validate_custom_domain(request.custom_domain, request.domain_file_label, *opened, domain_cache);
    if (!domain) return std::unexpected(std::move(domain.error()));
    const BatchRenderSettings settings = batch_render_settings(request, model, cycle, source, *domain);
    for (const std::string& slug : plan.windowed)
      sink(BatchItemStartedEvent{slug, done, summary.planned, hour, RenderableKind::Windowed});
    auto outcomes = render_windowed_anchor(settings, *opened, request, plan.windowed, hour);
    if (!outcomes) {
      for (const std::string& slug : plan.windowed) {
        ++done;
        ++summary.failed;
        sink(BatchItemFailedEvent{slug, fmt::format("{}: {}", anchor, outcomes.error()), done, summary.planned, hour});
      }
      continue;
    }
    for (std::size_t k = 0; k < plan.windowed.size(); ++k) {
      const std::string& slug = plan.windowed[k];
      ++done;
      auto& result = (*outcomes)[k].result;
      if (auto* reason = std::get_if<std::string>(&result)) {
        ++summary.skipped;
        sink(BatchItemSkippedEvent{slug, fmt::format("{}: {}", anchor, *reason), done, summary.planned, hour});
        continue;
      }
      auto& panel = std::get<skarvel::products::WindowedPanelOutput>(result);
      RenderedStoreProduct product;
      product.path = panel.png_path;
      product.elapsed_ms = panel.render_ms;
      product.product = slug;
      if (panel.render.georeference) {
        product.georeference = *panel.render.georeference;
      } else {
        product.georeference = panel.render.georeference_absence.value_or(std::string());
      }
      ++summary.rendered;
      summary.outputs.push_back(product.path);
      sink(BatchItemRenderedEvent{slug, std::move(product), done, summary.planned, hour});
    }
  }

  summary.cancelled = is_cancelled();
  summary.elapsed_ms = static_cast<base::num::u128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  sink(BatchFinishedEvent{summary});
  for (auto& d : dispatchers) d.reset();
  pool.reset();
  return summary;
}

}  // namespace brindle_weather
