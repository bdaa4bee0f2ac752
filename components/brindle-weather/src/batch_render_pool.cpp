/*
 * Turns a product selection into an ordered plan and carries it out over the chosen stored hours.
 * Checks come first, so a rejected request sends no event. The run then makes two passes: one over
 * the hours for the plan's items, drawn through the pool if there is one, and one over the same
 * hours as anchors for the windowed products. Both passes share the done count, the summary and
 * the domain cache, and report from the calling thread. An hour that cannot be opened fails its
 * products and the run goes on, while a custom domain that fails validation ends it.
 */
#include "brindle_weather/batch_render.hpp"
#include "brindle_weather/windowed_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "hour_label.hpp"
#include "brindle_weather/product_selection.hpp"
#include "brindle_weather/product_tables.hpp"
#include "brindle_weather/run_manifest.hpp"
#include "par/pool.hpp"
#include "skarvel/models/model_catalog.hpp"
#include "skarvel/products/direct_render.hpp"

namespace brindle_weather {

// ---------------------------------------------------------------- the run

std::expected<BatchWorkPlan, std::string> plan_batch_work(std::string_view products) {
  // The order built here is the order in which items are reported: direct, then derived and heavy
  // together as selected, then generic. Windowed slugs stay apart because they are rendered in a
  // pass of their own.
  TESSOR_ASSIGN_OR_RETURN(auto selection, select_batch_products(products));
  // Keeps the first occurrence and the order, so a, b, a becomes a, b. The search looks only in
  // out, never at strings already moved from v. Each list is treated alone; a slug found in two
  // lists stays in both.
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
  // render_batch_work_item requires this prefix and strips its four characters again; a generic
  // slug without it is reported as failed. It also keeps a stored variable's slug distinct from a
  // product of the same name.
  for (auto& s : selection.generic_names) plan.items.push_back({RenderableKind::Generic, "var:" + s});
  plan.windowed = std::move(selection.windowed_slugs);
  plan.all_requested = selection.all_requested;
  return plan;
}

namespace {

// Exceptions become an ordinary error here, so that one unreadable hour fails its own items and
// does not end the whole run.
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

}  // namespace

std::expected<BatchSummary, std::string> run_batch_render_pool(BatchRenderRequest request,
                                                               const std::atomic<bool>& cancel,
                                                               const BatchEventSink& sink,
                                                               const BatchSharedCaches* caches) {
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
  // The special value picks the first source in the model's catalog entry; the check for an empty
  // list must precede front().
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
  // Only a request for everything loses its windowed products when the run does not allow them;
  // slugs selected otherwise stay. This has to precede the limits and the planned count, which
  // would otherwise include products that are never attempted.
  if (plan.all_requested) {
    auto windowed_ok = run_allows_windowed_products(request.store_root, request.model, request.run);
    if (!windowed_ok) return std::unexpected(windowed_ok.error().message());
    if (!*windowed_ok) plan.windowed.clear();
  }
  std::vector<std::uint16_t> hours;
  if (request.all_hours) {
    hours = *stored;
    if (hours.empty()) return std::unexpected(fmt::format("run {}/{} has no stored hours", request.model, request.run));
  } else {
    // A single hour is not compared with the stored ones here; it is put to the test when it is
    // opened.
    hours.push_back(request.hour);
  }
  // Three hours with ten items and two windowed products count as 36 product-hours. The check does
  // this multiplication with overflow detection, which is why summary.planned can repeat it
  // plainly below.
  TESSOR_TRY(check_batch_limits(request, hours, plan.items.size(), plan.windowed.size()));
  std::error_code ec;
  // Made only after the checks above, so a request they reject leaves no directory behind.
  std::filesystem::create_directories(request.out_dir, ec);
  if (ec) {
    return std::unexpected(fmt::format("create output directory {}: {}", base::fs::display_path(request.out_dir),
                                       base::fs::os_error_text(ec.value())));
  }
  BatchSummary summary;
  summary.planned = static_cast<std::uint64_t>(hours.size()) * (plan.items.size() + plan.windowed.size());
  {
    std::vector<std::string> slugs;
    for (const auto& it : plan.items) slugs.push_back(it.slug);
    for (const auto& w : plan.windowed) slugs.push_back(w);
    sink(BatchPlannedEvent{hours, std::move(slugs), request.out_dir, summary.planned});
  }
  // Runs on through both passes, so it reaches summary.planned at the end of a run that is neither
  // cancelled nor ended by an error.
  std::uint64_t done = 0;
  std::optional<BatchDomain> domain_cache;
  std::unordered_set<std::string> seen;

  const auto memory = available_physical_memory();
  const std::uint64_t width = render_pool_size(plan.items.size(), memory);
  render_width_advisory(width, plan.items.size(), memory);
  // A pool for two workers or more, and for one where a second CPU can
  // encode beside it; else the calling thread renders every item.
  std::unique_ptr<par::Pool> pool;
  // The system_error handler must stand first: that type derives from std::exception, and the more
  // general handler would take it and lose the error code.
  try {
    pool = batch_render_pool(width, plan.items.size(), par::available_parallelism());
  } catch (const std::system_error& e) {
    return std::unexpected(
        fmt::format("build the batch render worker pool: {}", base::fs::os_error_text(e.code().value())));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("build the batch render worker pool: {}", e.what()));
  }
  // One permit for a pool whose width allows a single map at a time: the tasks then take turns at
  // drawing, and the other threads can help with encoding. With a width of two or more it stays
  // empty and items are drawn side by side.
  std::optional<std::binary_semaphore> drawing_stage;
  if (pool && width < 2) drawing_stage.emplace(1);
  // The context borrows the locals of this function by pointer, so it must not be kept beyond the
  // call.
  BatchHourContext ctx;
  ctx.pool = pool.get();
  ctx.cancel = &cancel;
  ctx.total = summary.planned;
  ctx.done = &done;
  ctx.summary = &summary;
  ctx.seen_advisories = &seen;
  ctx.sink = &sink;
  ctx.caches = caches != nullptr ? *caches : make_batch_shared_caches();
  if (drawing_stage) ctx.drawing_stage = &*drawing_stage;
  // Without a pool both counters stay null, which the code that hands out the items tests before
  // using them.
  if (pool) {
    // Each hour sets the count to its own items.
    ctx.unbegun = std::make_shared<std::atomic<std::uint64_t>>(0);
    ctx.busy = std::make_shared<std::atomic<std::uint64_t>>(0);
  }

  const auto is_cancelled = [&] { return cancel.load(std::memory_order_relaxed); };
  // The hours one after another: each is opened once it has started and is
  // rendered and reported whole before the next one starts.
  for (std::size_t i = 0; i < hours.size(); ++i) {
    if (is_cancelled()) break;
    const std::uint16_t hour = hours[i];
    sink(BatchHourStartedEvent{i + 1, hours.size(), hour});
    auto opened = open_stored_hour(request, hour);
    if (!opened) {
      // A break inside the item loop leaves only that loop; the flag carries the cancellation out
      // to the loop over the hours.
      bool stopped = false;
      for (const auto& item : plan.items) {
        if (is_cancelled()) {
          stopped = true;
          break;
        }
        sink(BatchItemStartedEvent{item.slug, done, summary.planned, hour, item.kind});
        ++done;
        ++summary.failed;
        sink(BatchItemFailedEvent{item.slug, fmt::format("open stored hour: {}", opened.error()), done, summary.planned,
                                  hour});
      }
      if (stopped) break;
      continue;
    }
    auto domain = validate_custom_domain(request.custom_domain, request.domain_file_label, *opened, domain_cache);
    // Returns without a BatchFinishedEvent and without the summary, even if earlier hours have
    // already been rendered and reported.
    if (!domain) return std::unexpected(std::move(domain.error()));
    const BatchRenderSettings settings = batch_render_settings(request, model, cycle, source, *domain);
    // The position in the list, not the hour itself, decides about static items. With hours 3, 6
    // and 9, terrain_height goes to the renderer at position 0 and is reported as skipped at 1 and
    // 2, with hours.front() named in the message.
    render_batch_work_items(ctx, settings, *opened, hour, i, hours.front(), plan.items);
    if (is_cancelled()) break;
  }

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
    // One call draws all windowed products of the anchor, so all are announced before it and carry
    // the same done value. With done at 10 and three slugs, each start says 10 and the results say
    // 11, 12 and 13. Cancellation is not tested in between, so every announced slug gets its
    // result.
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
    // Outcomes are matched to slugs by position, so the renderer has to return one for each slug
    // in the order given.
    for (std::size_t k = 0; k < plan.windowed.size(); ++k) {
      const std::string& slug = plan.windowed[k];
      ++done;
      auto& result = (*outcomes)[k].result;
      // A string in the result is the reason why nothing was drawn, which counts as skipped, not
      // failed.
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
      // The path is copied before the product is moved into the event on the next line.
      summary.outputs.push_back(product.path);
      sink(BatchItemRenderedEvent{slug, std::move(product), done, summary.planned, hour});
    }
  }

  // Read from the flag at the end, so a cancellation that arrives after the last item still marks
  // the run as cancelled. Both this and the elapsed time are set before the final event, which
  // thus carries the same summary as the return value.
  summary.cancelled = is_cancelled();
  summary.elapsed_ms = static_cast<base::num::u128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  sink(BatchFinishedEvent{summary});
  pool.reset();
  return summary;
}

}  // namespace brindle_weather
