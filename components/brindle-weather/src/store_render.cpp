/*
 * Turns the stored fields of one forecast hour into PNG maps through three lanes: direct recipes,
 * derived grids and single stored variables. render_store_products runs the lanes in that order
 * and joins their results. A product that cannot be drawn for lack of data becomes a blocker with
 * a reason, while a failure in the direct or derived lane ends the call with an error. The lanes
 * read planes through the selector index and reader of one StoreFieldSource. A batch can share
 * caches between calls, and prepare_direct_item_frames fills some of them before any map is drawn.
 */
#include "brindle_weather/store_render.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "brindle_weather/hour_labels.hpp"
#include "brindle_weather/nothing_to_draw.hpp"
#include "brindle_weather/stored_variable.hpp"
#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/direct_domain.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/recipe_lookup.hpp"

namespace brindle_weather {

namespace fs = std::filesystem;
namespace products = skarvel::products;
namespace models = skarvel::models;

namespace {

// Names the store, run and slot as one string, the slot padded to three digits: model "m", run "r"
// and slot 6 give "sk-store:m:r:f006".
std::string store_source_label(const StoreFieldSource& source) {
  return fmt::format("sk-store:{}:{}:f{:03}", source.model, source.run, source.slot);
}

// Keeps only what the batch reports about a rendered map. The georeference field takes either the
// real georeference or, when there is none, the text saying why; with neither it becomes an empty
// string, so a reader has to tell the two kinds apart.
RenderedStoreProduct reduce(const products::DirectRenderedProduct& p) {
  RenderedStoreProduct out;
  out.path = p.output_path;
  out.elapsed_ms = p.timings.elapsed_ms;
  out.product = p.recipe_slug;
  if (p.georeference) {
    out.georeference = *p.georeference;
  } else {
    out.georeference = p.georeference_absence.value_or(std::string());
  }
  return out;
}

// Builds the context shared by the drawing code and the frame warm-up. Both go through this
// function so that the frames prepared ahead come from the same bounds, size and overlays as the
// later maps; a setting added for one of them alone could make the two disagree.
products::DirectRenderContext direct_context(const BatchRenderSettings& settings, const StoreHourLabels& labels,
                                             const std::vector<std::string>& slugs) {
  products::DirectRenderContext c;
  c.cycle_date = settings.cycle_date;
  c.domain_slug = settings.domain.slug;
  // The order is west, east, south, north, as in the other bounds of this file. Swapping two of
  // them still compiles, since they are plain numbers.
  c.domain_bounds = {settings.domain.west, settings.domain.east, settings.domain.south, settings.domain.north};
  c.output_folder = settings.out_dir;
  c.overlays = settings.overlays;
  c.annotations = settings.annotations;
  if (settings.domain_title) c.source_label = std::optional<std::string>(*settings.domain_title);
  c.file_tag = labels.file_suffix;
  c.run_line = labels.subtitle;
  if (settings.source_label) c.source_description = fmt::format("source: {}", *settings.source_label);
  c.canvas_width = settings.width;
  c.canvas_height = settings.height;
  c.forecast_hour = labels.forecast_hour;
  c.model = settings.model;
  c.context_flag = settings.presentation_flag ? 1 : 0;
  // Each slug maps to itself. A slug listed twice adds one entry, because emplace leaves an
  // existing key alone.
  for (const std::string& s : slugs) c.product_map.emplace(s, s);
  return c;
}

// Every selector a plan reads, in order, each once.
std::vector<skarvel::FieldSelector> plan_field_selectors(const products::RecipeFetchPlan& plan) {
  // A vector with a linear search keeps first-seen order, which a set would lose. The order
  // matters to callers that read planes and list levels in this sequence.
  std::vector<skarvel::FieldSelector> out;
  auto add = [&](const skarvel::FieldSelector& s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  for (const skarvel::FieldSelector& s : models::plan_selectors(plan.plan)) add(s);
  // The plan's own selectors come first, then those of the recipe's fill, contour and barb layers.
  // A plan without a recipe yields just the first group, and a layer that is absent or has no
  // selector adds nothing.
  if (plan.recipe != nullptr) {
    if (plan.recipe->fill.selector) add(*plan.recipe->fill.selector);
    for (const auto* f : {&plan.recipe->contour, &plan.recipe->barb_u, &plan.recipe->barb_v})
      if (*f && (*f)->selector) add(*(*f)->selector);
  }
  return out;
}

// The levels of a plan's stored fields when none of them holds a finite
// value; none when one does, or when the plan reads no stored field.
std::optional<std::vector<std::string>> levels_without_values(const products::RecipeFetchPlan& plan,
                                                              const products::LoadedFields& fields) {
  // A selector that was not loaded is passed over, so it neither blocks the plan nor counts as
  // empty. With two loaded planes, both without finite values, on the same level, the result holds
  // that level once; if one of them has a single finite cell, the result is nullopt and the plan
  // is drawn.
  std::vector<std::string> levels;
  for (const skarvel::FieldSelector& s : plan_field_selectors(plan)) {
    const auto it = fields.find(s);
    if (it == fields.end()) continue;
    if (has_finite_value(it->second.values)) return std::nullopt;
    std::string level = vertical_level_text(s.vertical);
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) levels.push_back(std::move(level));
  }
  if (levels.empty()) return std::nullopt;
  return levels;
}

}  // namespace

// Returns one entry for each requirement the store cannot meet, and an empty vector when the
// recipe can be drawn. A requirement without a selector can never be looked up, so it is reported
// under its label; the others are reported by selector key.
std::vector<std::string> missing_recipe_selectors(const StoreFieldSource& source,
                                                  const std::vector<models::RecipeStoreRequirement>& requests) {
  std::vector<std::string> out;
  for (const models::RecipeStoreRequirement& r : requests) {
    if (!r.selector) {
      out.push_back(fmt::format("{} (no canonical store selector exists for this field)", r.label));
    } else if (!source.selector_index.contains(*r.selector)) {
      out.push_back(r.selector->key());
    }
  }
  return out;
}

// Looks the selector up in the index first, so a field that was never stored gives a plain message
// naming its key, while a failed read keeps the store's own error.
std::expected<skarvel::SelectedField2D, BrindleError> read_store_field(const StoreFieldSource& source,
                                                                       const skarvel::FieldSelector& selector) {
  auto it = source.selector_index.find(selector);
  if (it == source.selector_index.end()) {
    return std::unexpected(BrindleError::plain(fmt::format("no stored variable carries selector {}", selector.key())));
  }
  auto field = source.reader.read_selected_2d(source.grid, it->second);
  if (!field) return std::unexpected(BrindleError::from_store(std::move(field.error())));
  // The explicit move hands the plane's values on without copying them; field is an expected, not
  // the returned type itself.
  return std::move(*field);
}

StoreGridCopy store_grid_lat_lon(const StoreFieldSource& source) {
  return {source.grid.lat, source.grid.lon, source.grid.nx, source.grid.ny};
}

// Draws the direct recipes in three stages: sort out the slugs the store cannot serve, settle one
// map domain for the rest, then load, check and draw them in chunks. Blocked slugs do not stop the
// others. Any error returned from here replaces the outcome, so maps finished in earlier chunks
// are then not reported.
std::expected<LaneOutcome, BrindleError> render_direct_store_products(
    const BatchRenderSettings& settings, const StoreFieldSource& source, std::uint16_t hour,
    const std::vector<std::string>& slugs, const ProgressHook& progress, const BatchSharedCaches& shared) {
  LaneOutcome out;
  std::vector<std::string> renderable;
  for (const std::string& slug : slugs) {
    // An unknown recipe is a blocker for its own slug and not an error for the whole list.
    auto reqs = models::plot_recipe_store_requirements(slug);
    if (!reqs) {
      out.blockers.push_back({slug, fmt::format("unknown plot recipe: {}", models::fmt_model_error(reqs.error()))});
      continue;
    }
    const auto missing = missing_recipe_selectors(source, *reqs);
    if (!missing.empty()) {
      std::string joined;
      // The separator is chosen before the append, so the first name gets none: "a" and "b" join
      // as "a, b".
      for (const std::string& m : missing) joined += (joined.empty() ? "" : ", ") + m;
      out.blockers.push_back({slug, fmt::format("missing stored selector(s): {}", joined)});
      continue;
    }
    renderable.push_back(slug);
  }
  // Leaving here means that a list with nothing to draw neither creates the output folder nor asks
  // for recipes.
  if (renderable.empty()) return out;

  TESSOR_ASSIGN_OR_RETURN(auto labels, store_hour_labels(settings, hour, source.exact_time));
  // The floor of one keeps the loop below moving: with a chunk size of zero, first would never
  // advance.
  const std::size_t chunk = std::max<std::size_t>(products::direct_render_chunk_size(), 1);
  const std::string label = store_source_label(source);

  std::error_code ec;
  fs::create_directories(settings.out_dir, ec);
  if (ec) {
    return std::unexpected(BrindleError::io(
        fmt::format("create {}: {}", base::fs::display_path(settings.out_dir), base::fs::os_error_text(ec.value()))));
  }
  // Plans are requested for the renderable slugs only. The blocker code further down pairs plans
  // with slugs by position, so it depends on getting one plan per slug in the same order.
  auto plans = products::require_plot_recipe(renderable, settings.model);
  if (!plans) return std::unexpected(BrindleError::plain(plans.error().message()));

  const products::DirectRenderContext context = direct_context(settings, labels, renderable);
  const products::DirectRunSource run{settings.cycle_hour, settings.source};
  // Built once from the complete list of plans and then passed to each chunk, so the chunks share
  // one set of truths.
  const products::FetchRuntimeTruths truths = products::build_fetch_runtime_truths(
      context, run, *plans, label, "sk-store", base::fs::display_path(source.hour_path));

  // The map domain: the presented box of the first plan's first stored
  // field, else the settings' bounds unchanged.
  // That field is kept for the plans that read it, not read again.
  products::GeoBounds domain = context.domain_bounds;
  std::optional<std::pair<skarvel::FieldSelector, skarvel::SelectedField2D>> first_read;
  for (const products::RecipeFetchPlan& plan : *plans) {
    auto reqs = models::plot_recipe_store_requirements(plan.plan.slug);
    // A plan whose first requirement has no selector cannot supply the box, so the search goes on
    // to the next plan and stops at the first usable one.
    if (!reqs || reqs->empty() || !reqs->front().selector) continue;
    TESSOR_ASSIGN_OR_RETURN(auto first, read_store_field(source, *reqs->front().selector));
    domain = products::presented_domain_bounds(context.domain_bounds, first, 0, settings.width, settings.height);
    // The selector is stored beside the field so that the loading loop can recognise it. The field
    // is moved in, which is why the domain has to be computed from it one line earlier.
    first_read.emplace(*reqs->front().selector, std::move(first));
    break;
  }

  products::RenderCaches caches;
  // A shared cache replaces the local one only when the batch supplies it, so a
  // default-constructed BatchSharedCaches leaves these members as RenderCaches made them.
  if (shared.coverage_masks) caches.coverage_masks = shared.coverage_masks;
  if (shared.streamline_strokes) caches.streamline_strokes = shared.streamline_strokes;
  if (shared.line_plans) caches.line_plans = shared.line_plans;
  // Declared outside the loop so that frames prepared for one chunk are still there for the next.
  products::PreparedFrameMap prepared;
  const std::size_t threads = products::direct_render_threads();
  // Working in chunks limits how many planes are in memory together, because fields is rebuilt on
  // each pass. Ten plans with a chunk of four run as 0-3, 4-7 and 8-9, the min cutting the last
  // one short.
  for (std::size_t first = 0; first < plans->size(); first += chunk) {
    // Called before the chunk's work starts, so it also runs for a chunk that turns out to have
    // nothing to draw.
    if (progress) progress();
    const std::size_t last = std::min(plans->size(), first + chunk);
    std::vector<products::RecipeFetchPlan> chunk_plans(plans->begin() + static_cast<std::ptrdiff_t>(first),
                                                       plans->begin() + static_cast<std::ptrdiff_t>(last));
    products::LoadedFields fields;
    for (const products::RecipeFetchPlan& plan : chunk_plans) {
      for (const skarvel::FieldSelector& s : plan_field_selectors(plan)) {
        // Planes beyond the recipe's requirements (members, overlays) are
        // read when stored; the lane reports what it still lacks.
        if (fields.contains(s) || !source.selector_index.contains(s)) continue;
        // The kept plane can be used once. It is moved into this chunk's fields and then cleared,
        // so a later chunk that needs the same selector reads it from the store; without the reset
        // that chunk would receive a moved-from plane.
        if (first_read && first_read->first == s) {
          fields.emplace(s, std::move(first_read->second));
          first_read.reset();
          continue;
        }
        TESSOR_ASSIGN_OR_RETURN(auto f, read_store_field(source, s));
        fields.emplace(s, std::move(f));
      }
    }
    // A recipe none of whose stored fields holds a finite value (a level
    // above the model top) has nothing to draw: skipped, naming its levels.
    std::vector<products::RecipeFetchPlan> drawable;
    // This check has to come before the domain is resolved, since that step takes the fields away.
    // Plans keep their order in drawable.
    for (std::size_t k = 0; k < chunk_plans.size(); ++k) {
      if (const auto levels = levels_without_values(chunk_plans[k], fields)) {
        // k counts within the chunk, so first + k is the position in the whole list: with chunks
        // of four, the second plan of the third chunk is renderable[9]. The index is valid because
        // chunk_plans is not compacted until the loop has ended.
        out.blockers.push_back({renderable[first + k], no_finite_values_reason(*levels)});
      } else {
        drawable.push_back(std::move(chunk_plans[k]));
      }
    }
    chunk_plans = std::move(drawable);
    if (chunk_plans.empty()) continue;
    // fields is moved from here on, and only the resolved planes, brought to the common domain,
    // are used below.
    auto resolved = products::resolve_direct_domain(std::move(fields), domain, shared.domain_crops.get());
    if (!resolved) return std::unexpected(BrindleError::from_skarvel(std::move(resolved.error())));
    // Frames are prepared before the parallel render, which receives the filled map.
    if (auto ready =
            products::prepare_domain_frames(context, chunk_plans, *resolved, prepared, shared.domain_frames.get());
        !ready) {
      return std::unexpected(BrindleError::render(std::move(ready.error())));
    }
    if (resolved->empty()) continue;
    auto rendered = products::render_direct_products_parallel(context, run, chunk_plans, *resolved, truths, caches,
                                                              prepared, threads);
    if (!rendered) return std::unexpected(BrindleError::render(rendered.error().message()));
    for (const auto& p : *rendered) out.rendered.push_back(reduce(p));
  }
  return out;
}

// Creates one set of caches for a whole batch. The members are shared pointers, so copies of the
// struct refer to the same caches and what one item builds is available to the next.
BatchSharedCaches make_batch_shared_caches() {
  BatchSharedCaches c;
  c.coverage_masks = std::make_shared<skarvel::render::CoverageMaskCache>();
  c.streamline_strokes = std::make_shared<skarvel::render::StreamlineStrokeCache>();
  c.line_plans = std::make_shared<skarvel::render::LinePlanCache>();
  c.domain_frames = std::make_shared<products::DomainFrameCache>();
  c.domain_crops = std::make_shared<products::DomainCropCache>();
  return c;
}

// Fills the shared caches ahead of the maps, using one field of the grid to stand for all the
// planes a recipe reads. Only its grid matters here. Slugs without a usable recipe or first
// selector are skipped without an error, whereas a failed crop or frame is returned.
std::expected<void, BrindleError> prepare_direct_item_frames(const BatchRenderSettings& settings,
                                                             const skarvel::SelectedField2D& grid_field,
                                                             const std::vector<std::string>& slugs,
                                                             const BatchSharedCaches& shared) {
  // Every map of a stored field is cut to one box, the domain as a map of
  // the field's grid presents it, so one field cut once serves all of them:
  // each plan's selectors take it in turn, the frames it reads being built
  // once for each key and passed over after.
  const products::GeoBounds bounds{settings.domain.west, settings.domain.east, settings.domain.south,
                                   settings.domain.north};
  const products::GeoBounds domain =
      products::presented_domain_bounds(bounds, grid_field, 0, settings.width, settings.height);
  products::LoadedFields one;
  one.emplace(grid_field.selector, grid_field);
  auto resolved = products::resolve_direct_domain(std::move(one), domain, shared.domain_crops.get());
  if (!resolved) return std::unexpected(BrindleError::from_skarvel(std::move(resolved.error())));
  // The loops below take begin() without looking, so anything other than exactly one field ends
  // the warm-up here, as a success.
  if (resolved->size() != 1) return {};
  products::PreparedFrameMap prepared;
  // The masks and line plans the maps build before they draw, built from
  // the same requests on fields of the grid (their values are not read for
  // those); the caches of the layers drawn from values are the warm-up's own.
  products::RenderCaches warm;
  warm.coverage_masks = shared.coverage_masks;
  warm.line_plans = shared.line_plans;
  warm.streamline_strokes = nullptr;
  const products::DirectRunSource run{settings.cycle_hour, settings.source};
  for (const std::string& slug : slugs) {
    const std::vector<std::string> item{slug};
    auto reqs = models::plot_recipe_store_requirements(slug);
    if (!reqs || reqs->empty() || !reqs->front().selector) continue;
    auto plans = products::require_plot_recipe(item, settings.model);
    if (!plans || plans->empty()) continue;
    // No hour is known at this point, so the labels are left at their defaults.
    const products::DirectRenderContext context = direct_context(settings, StoreHourLabels{}, item);
    const std::vector<skarvel::FieldSelector> selectors = plan_field_selectors(plans->front());
    for (const skarvel::FieldSelector& s : selectors) {
      // Taking the node out and putting it back under another key renames the entry without
      // copying its values. The map therefore holds one field throughout, filed under whichever
      // selector was handled last. The field's own selector member is not changed by this.
      auto node = resolved->extract(resolved->begin());
      node.key() = s;
      resolved->insert(std::move(node));
      if (auto ready =
              products::prepare_domain_frames(context, *plans, *resolved, prepared, shared.domain_frames.get());
          !ready) {
        return std::unexpected(BrindleError::render(std::move(ready.error())));
      }
    }
    // With neither cache shared, the warmed results would be lost when this function returns, so
    // the work is skipped.
    if (!warm.coverage_masks && !warm.line_plans) continue;
    products::LoadedFields fields;
    for (const skarvel::FieldSelector& s : selectors) {
      // Here the planes must exist side by side, one per selector, so the field is copied. The
      // copy's selector is set to match its key, since it still carries that of the field it came
      // from.
      skarvel::SelectedField2D f = resolved->begin()->second;
      f.selector = s;
      fields.emplace(s, std::move(f));
    }
    // Best effort: a map that cannot be drawn reports why when it is drawn.
    (void)products::warm_direct_product(context, run, plans->front(), fields, warm, prepared);
  }
  return {};
}

// Draws recipe grids that were computed at ingest and stored under their slug. The first loop
// collects the grids that can be drawn in kept, and one request then renders them together. A grid
// that is not stored or holds no finite value becomes a blocker; any other read error ends the
// lane.
std::expected<LaneOutcome, BrindleError> render_derived_store_products(const BatchRenderSettings& settings,
                                                                       const StoreFieldSource& source,
                                                                       std::uint16_t hour,
                                                                       const std::vector<std::string>& slugs) {
  LaneOutcome out;
  std::optional<std::pair<std::vector<double>, std::vector<double>>> winds;
  bool winds_checked = false;
  std::vector<products::StoredRecipeGrid> kept;
  for (const std::string& slug : slugs) {
    auto plane = source.reader.read_grid_2d(source.grid, slug);
    if (!plane) {
      // Only this error kind means that the grid is simply absent. Treating other kinds the same
      // way would hide a failing read behind a blocker.
      if (plane.error().kind == sk_store::SkStoreErrorKind::UnknownVariable) {
        out.blockers.push_back({slug, "not stored: ingest did not realize this recipe grid"});
        continue;
      }
      return std::unexpected(
          BrindleError::plain(fmt::format("read derived grid '{}': {}", slug, plane.error().message())));
    }
    // The wind planes are read just for this recipe, and at most once even if the slug is
    // repeated. Both components have to be stored; with one alone, winds stays empty and the next
    // test blocks the recipe.
    if (slug == "theta_e_2m_10m_winds" && !winds_checked) {
      winds_checked = true;
      const auto u = skarvel::FieldSelector::height_agl(skarvel::CanonicalField::UWind, 10);
      const auto v = skarvel::FieldSelector::height_agl(skarvel::CanonicalField::VWind, 10);
      if (source.selector_index.contains(u) && source.selector_index.contains(v)) {
        TESSOR_ASSIGN_OR_RETURN(auto fu, read_store_field(source, u));
        TESSOR_ASSIGN_OR_RETURN(auto fv, read_store_field(source, v));
        winds.emplace(std::vector<double>(fu.values.begin(), fu.values.end()),
                      std::vector<double>(fv.values.begin(), fv.values.end()));
      }
    }
    if (slug == "theta_e_2m_10m_winds" && !winds) {
      out.blockers.push_back(
          {slug, "stored grid present but the 10 m u/v planes its barb overlay needs are not stored"});
      continue;
    }
    if (!has_finite_value(plane->values)) {
      const sk_store::SksVariableMeta* meta = source.surface_variable(slug);
      // The reason names the plane's level when the store has metadata for it and otherwise falls
      // back to the slug.
      out.blockers.push_back({slug, no_finite_values_reason({meta != nullptr ? plane_level_text(*meta) : slug})});
      continue;
    }
    // The stored values are widened to double, the type the derived renderer is given. Units
    // travel with them because the request itself lists only slugs.
    kept.push_back({slug, plane->units, std::vector<double>(plane->values.begin(), plane->values.end())});
  }
  if (kept.empty()) return out;

  TESSOR_ASSIGN_OR_RETURN(auto labels, store_hour_labels(settings, hour, source.exact_time));
  products::DerivedStoreRenderRequest rq;
  rq.cycle_date = settings.cycle_date;
  rq.domain_slug = settings.domain.slug;
  rq.bounds = {settings.domain.west, settings.domain.east, settings.domain.south, settings.domain.north};
  rq.output_dir = settings.out_dir;
  // Listed from kept and not from slugs, so the request names exactly the grids that are passed
  // along with it.
  for (const auto& g : kept) rq.products.push_back(g.slug);
  rq.source_name_a = settings.source_label;
  rq.overlays = settings.overlays;
  rq.annotations = settings.annotations;
  if (settings.domain_title) rq.title_label = products::DerivedTitleLabel{false, settings.domain_title};
  rq.file_tag = labels.file_suffix;
  rq.time_label = labels.subtitle;
  if (settings.source_label) rq.source_label = fmt::format("source: {}", *settings.source_label);
  rq.width = settings.width;
  rq.height = settings.height;
  rq.forecast_hour = labels.forecast_hour;
  rq.source = settings.source;
  rq.model = settings.model;
  // The maps are drawn on the source's own grid. Shape and coordinates go through checked
  // constructors, so a mismatch comes back as an error before any drawing.
  const StoreGridCopy copy = store_grid_lat_lon(source);
  auto shape = skarvel::GridShape::create(copy.nx, copy.ny);
  if (!shape) return std::unexpected(BrindleError::from_skarvel(std::move(shape.error())));
  auto grid = skarvel::LatLonGrid::create(*shape, copy.lat, copy.lon);
  if (!grid) return std::unexpected(BrindleError::from_skarvel(std::move(grid.error())));
  auto rendered = products::render_derived_from_store(rq, settings.cycle_hour, *grid, source.grid.projection, kept,
                                                      winds, {store_source_label(source)});
  if (!rendered) return std::unexpected(BrindleError::render(std::move(rendered.error())));
  for (const products::DerivedPanelOutput& p : *rendered) {
    RenderedStoreProduct r;
    r.path = p.path;
    r.elapsed_ms = p.total_ms;
    r.product = p.slug;
    if (p.timed.georeference) {
      r.georeference = *p.timed.georeference;
    } else {
      r.georeference = p.timed.georeference_absence.value_or(std::string());
    }
    out.rendered.push_back(std::move(r));
  }
  return out;
}

// Entry point for one hour. Results are appended lane by lane, so rendered and blockers are each
// ordered direct, derived, then generic, whatever order the slugs had between the lists.
std::expected<StoreRenderOutcome, BrindleError> render_store_products(
    const BatchRenderSettings& settings, const StoreFieldSource& source, std::uint16_t hour,
    const std::vector<std::string>& direct_slugs, const std::vector<std::string>& derived_slugs,
    const std::vector<std::string>& generic_names, const ProgressHook& progress, const BatchSharedCaches& shared) {
  // The labels are thrown away; the call is made for its error. Settings that cannot be labelled
  // for this hour fail here, before a lane has drawn anything, and also when the lists are empty.
  TESSOR_TRY(store_hour_labels(settings, hour, source.exact_time));
  StoreRenderOutcome out;
  if (!direct_slugs.empty()) {
    // The cycle is only tested for validity, and only when there are direct recipes to draw.
    if (auto cycle = new_run_cycle(settings.cycle_date, settings.cycle_hour); !cycle) {
      return std::unexpected(BrindleError::from_skarvel(std::move(cycle.error())));
    }
    TESSOR_ASSIGN_OR_RETURN(auto direct,
                            render_direct_store_products(settings, source, hour, direct_slugs, progress, shared));
    for (auto& r : direct.rendered) out.rendered.push_back(std::move(r));
    for (auto& b : direct.blockers) out.blockers.push_back(std::move(b));
  }
  if (!derived_slugs.empty()) {
    if (progress) progress();
    TESSOR_ASSIGN_OR_RETURN(auto derived, render_derived_store_products(settings, source, hour, derived_slugs));
    for (auto& r : derived.rendered) out.rendered.push_back(std::move(r));
    for (auto& b : derived.blockers) out.blockers.push_back(std::move(b));
  }
  for (const std::string& name : generic_names) {
    if (progress) progress();
    // Unlike the other lanes, a failure here costs one variable: whatever the error, its message
    // becomes that variable's blocker and the loop goes on.
    auto v = render_stored_variable(source, settings, hour, name, shared.domain_frames.get());
    if (v) {
      // The "var:" prefix marks the entry as a stored variable, so it is not mistaken for a recipe
      // slug of the same name.
      out.rendered.push_back({std::move(v->path), v->elapsed_ms, "var:" + name, std::move(v->georeference)});
    } else {
      out.blockers.push_back({"var:" + name, v.error().message()});
    }
  }
  return out;
}

}  // namespace brindle_weather
