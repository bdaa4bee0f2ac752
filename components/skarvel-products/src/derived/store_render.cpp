// Derived products of one stored hour: recipe and grid checks, one map frame
// and projected crop for the domain, the light planes, then one PNG per
// recipe on a private pool, returned in request order.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "par/pool.hpp"
#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/grid_crop.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel_render/panel/chrome_layout.hpp"

namespace skarvel::products {
namespace {

// What the panel jobs share. `render_derived_from_store` fills it completely before the first job
// starts, and the jobs take it as const, so workers read it without a lock. It points into the
// caller's request and stored grids, which must outlive the jobs.
struct SharedJobState {
  const DerivedStoreRenderRequest* request = nullptr;
  std::uint8_t cycle_hour = 0;
  // Keyed by recipe slug; the planes stay at full-grid size and are cropped by `cut` when used.
  std::unordered_map<std::string, const StoredRecipeGrid*> stored;
  bool cropped = false;
  CropWindow window;
  // Row length of the grid before cropping; `cut` needs it to find rows in the stored planes.
  std::size_t full_nx = 0;
  // The grid after any crop. The frame, the slots and each plane passed through `cut` match its
  // shape.
  LatLonGrid grid;
  std::optional<GridProjection> projection;
  ProjectedMapFrame frame;
  // The frame settings every panel is drawn in, and the projection it
  // publishes with its georeference; the city labels and overlays are
  // projected with them.
  FrameSettingsChoice panel_frame;
  render::ResolvedProjection published;
  // Planes of the light recipes, plus the 10 m winds when a recipe needs them.
  ComputedDerivedSlots slots;
  std::vector<std::string> notes;
};

// Called for the full grid to find the crop, then again for the cropped grid. rrfs-a takes the
// presented frame builder and every other model the plain one, the same split that
// `panel_frame_settings` makes.
std::expected<ProjectedMapFrame, std::string> frame_for(const DerivedStoreRenderRequest& r, const LatLonGrid& grid,
                                                        const std::optional<GridProjection>& projection) {
  const double aspect = render::map_aspect_for_canvas(r.width, r.height, true, true);
  if (r.model == ModelId::RrfsA)
    return build_presented_map_frame(grid.lat_deg, grid.lon_deg, projection, r.bounds, aspect,
                                     direct_line_layers(r.bounds), direct_fill_layers(r.bounds));
  GeoBounds box = r.bounds;
  return build_map_frame(grid.lat_deg, grid.lon_deg, projection, box, aspect, direct_line_layers(r.bounds),
                         direct_fill_layers(r.bounds));
}

// The frame settings the panels are drawn in: the presented box for rrfs-a,
// whose frame is always the presented one; for every other model the frame
// source's own choice.
FrameSettingsChoice panel_frame_settings(const DerivedStoreRenderRequest& r, const LatLonGrid& grid,
                                         const std::optional<GridProjection>& projection) {
  // Must be the same aspect as in `frame_for`; otherwise labels and overlays would be projected
  // for another map rectangle than the one the field is drawn in.
  const double aspect = render::map_aspect_for_canvas(r.width, r.height, true, true);
  if (r.model == ModelId::RrfsA) return apply_presentation_padding(projection, r.bounds, aspect).first;
  return domain_frame_settings(grid.lat_deg, grid.lon_deg, projection, r.bounds, aspect);
}

// The projected map of the panels, as their georeference publishes it.
std::expected<render::ResolvedProjection, std::string> panel_projected_map(const LatLonGrid& grid,
                                                                           const FrameSettingsChoice& frame) {
  return render::projected_map_from_lat_lon(grid.lat_deg, grid.lon_deg, projected_map_options(frame));
}

// Brings a full-grid plane to the shape of `s.grid`. It depends on `cropped`, `full_nx` and
// `window`, so it may be called only once the crop is decided. It returns a new vector either way
// and leaves the stored plane untouched.
std::vector<double> cut(const SharedJobState& s, std::span<const double> values) {
  if (s.cropped) return crop_values_f64(values, s.full_nx, s.window);
  return std::vector<double>(values.begin(), values.end());
}

// The default right-hand caption of the heavy panels; `finish_job` replaces it when the request
// carries its own source label. The native ratios, for example, get " | EXP | native" after the
// source name.
std::string heavy_source_label(DerivedRecipe r, SourceId source) {
  const std::string base = fmt::format("source: {}", source_id_text(source));
  switch (r) {
    case DerivedRecipe::EcapeScp:
    case DerivedRecipe::EcapeEhi01km:
    case DerivedRecipe::EcapeEhi03km:
    case DerivedRecipe::EcapeStp:
      return base + " | experimental";
    case DerivedRecipe::SbEcapeDerivedCapeRatio:
    case DerivedRecipe::MlEcapeDerivedCapeRatio:
    case DerivedRecipe::MuEcapeDerivedCapeRatio:
      return base + " | EXP | derived";
    case DerivedRecipe::SbEcapeNativeCapeRatio:
    case DerivedRecipe::MlEcapeNativeCapeRatio:
    case DerivedRecipe::MuEcapeNativeCapeRatio:
      return base + " | EXP | native";
    default:
      return base;
  }
}

// Copies the field, so the result is independent of later changes to the request.
GridField2D field_of(const render::RenderRequest& req) {
  return GridField2D{req.field.name, req.field.units, req.field.grid, req.field.values};
}

// Publishes the georeference projection and the texts common to both routes,
// then renders and digests the PNG.
std::expected<DerivedPanelOutput, std::string> finish_job(const SharedJobState& s, DerivedRecipe recipe,
                                                          render::RenderRequest& req, GridField2D field,
                                                          const std::filesystem::path& path, std::uint64_t start) {
  const DerivedStoreRenderRequest& r = *s.request;
  // The order is west, east, south, north.
  req.geographic_bounds = std::array<double, 4>{r.bounds.west, r.bounds.east, r.bounds.south, r.bounds.north};
  req.published_projection = s.published;
  req.title = derived_panel_title(derived_recipe_title(recipe), r);
  // The route has already set its own captions, and only a text given in the request replaces
  // them.
  if (r.time_label) req.subtitle_left = *r.time_label;
  if (r.source_label) req.subtitle_right = *r.source_label;
  if (r.city_labels) {
    // Cities are projected with the job's grid and `panel_frame`, the pair from which the
    // published projection was made.
    TESSOR_TRY(place_city_labels(req, *r.city_labels, CityDomain{r.domain_slug, r.bounds}, s.grid.lat_deg,
                                 s.grid.lon_deg, s.panel_frame));
  }
  // Copied before the overlays and annotations, which both receive the request to change, so the
  // reported title is the one derived above.
  const std::string title = *req.title;
  if (r.overlays) TESSOR_TRY(draw_map_overlays(*r.overlays, req, s.grid.lat_deg, s.grid.lon_deg, s.panel_frame));
  if (r.annotations) apply_panel_annotations(*r.annotations, req);
  auto timed = render_product_map_timed(req, path, r.render_option);
  if (!timed) return std::unexpected(render::fmt_render_error(timed.error()));
  // The file as written, read back.
  auto written = read_back_png(path);
  if (!written) return std::unexpected(std::move(written.error()));
  DerivedPanelOutput out;
  // The clock started before the fields were computed, so this covers computing, drawing, writing
  // and reading back, not the drawing alone.
  out.render_ms = elapsed_ms_since(start);
  out.png_bytes = written->bytes;
  out.path = path;
  out.png_sha256 = std::move(written->sha256);
  out.timed = std::move(*timed);
  out.title = title;
  out.slug = std::string(derived_recipe_slug(recipe));
  out.source_notes = s.notes;
  // Handed in by the route instead of being read from `req`, whose raster a contour pass may have
  // blanked.
  out.field = std::move(field);
  out.color_scale = req.color_scale;
  out.discretize = req.discretize;
  out.total_ms = elapsed_ms_since(start);
  return out;
}

// Draws one recipe by one of two routes. Light recipes are computed from the shared slots, while
// heavy ones wrap their stored grid in a direct render request. Both end in `finish_job`, which
// takes the request, a separate copy of the field and the start time.
std::expected<DerivedPanelOutput, std::string> render_derived_store_job(const SharedJobState& s, DerivedRecipe recipe) {
  const DerivedStoreRenderRequest& r = *s.request;
  const std::string slug(derived_recipe_slug(recipe));
  const std::filesystem::path path = r.output_dir / derived_file_name(r, s.cycle_hour, slug);
  const std::uint64_t start = monotonic_ns();
  if (!is_heavy_recipe(recipe)) {
    DerivedPanelInputs in;
    in.recipe = recipe;
    in.grid = &s.grid;
    in.frame = &s.frame;
    in.bounds = r.bounds;
    in.cycle_date = r.cycle_date;
    in.cycle_hour = s.cycle_hour;
    in.forecast_hour = r.forecast_hour;
    in.source = r.source;
    in.model = r.model;
    in.width = r.width;
    in.height = r.height;
    in.slots = &s.slots;
    in.contour_mode = r.contour_mode;
    in.level_divisor = r.level_divisor;
    TESSOR_ASSIGN_OR_RETURN(auto panel, compute_derived_fields(in));
    // The request is changed in place while the field is moved out of the panel, so `panel` must
    // not be used for its field afterwards.
    TESSOR_ASSIGN_OR_RETURN(auto out, finish_job(s, recipe, panel.request, std::move(panel.field), path, start));
    // A request without its compute route fails once the panel is drawn
    // and written; the file stays.
    if (r.compute_route) return std::unexpected(fmt::format("missing compute source route for '{}'", slug));
    return out;
  }
  // `render_derived_from_store` has already checked each slug, so through that caller the lookup
  // succeeds.
  auto it = s.stored.find(slug);
  if (it == s.stored.end())
    return std::unexpected(fmt::format("store render requested recipe '{}' without its store grid", slug));
  TESSOR_ASSIGN_OR_RETURN(auto kind, heavy_recipe_panel_field(recipe));
  // The kind comes from the recipe, units and values from the store; the values are cropped here
  // because the request below is built on the cropped grid.
  SevereGrid severe = new_severe_grid(kind, it->second->units, cut(s, it->second->values));
  const std::string time_label = format_run_time_labels(r.model, r.cycle_date, s.cycle_hour, r.forecast_hour,
                                                        fmt::format("F{:03}", r.forecast_hour));
  auto req = build_direct_render_request(s.grid, s.frame, severe, r.width, r.height, time_label,
                                         heavy_source_label(recipe, r.source));
  if (!req) return std::unexpected(req.error().message());
  req->chrome_scale = render::FixedChromeScale{chrome_scale_from_env()};
  // The drawn field, before a contour pass blanks the raster.
  GridField2D drawn = field_of(*req);
  // Must follow the copy into `drawn`, since this pass can blank the raster that the output
  // reports.
  auto pass = apply_derived_contour_pass(recipe, *req, r.contour_mode, r.level_divisor);
  if (!pass) return std::unexpected(pass.error().message());
  return finish_job(s, recipe, *req, std::move(drawn), path, start);
}

}  // namespace

std::string derived_render_thread_name(std::uint64_t index) { return fmt::format("skarvel-derived-render-{}", index); }

std::unique_ptr<par::Pool> derived_render_pool(std::size_t workers) {
  return std::make_unique<par::Pool>(workers, derived_render_thread_name, par::Caller::Waits);
}

// Checks recipes, grids and coordinates before anything is drawn, so a bad request fails without
// leaving a PNG. Once drawing has begun, a failure returns only the error, and panels already
// written stay on disk. The outputs follow the order of `request.products`.
std::expected<std::vector<DerivedPanelOutput>, std::string> render_derived_from_store(
    const DerivedStoreRenderRequest& request, std::uint8_t cycle_hour, const LatLonGrid& grid,
    const std::optional<GridProjection>& projection, const std::vector<StoredRecipeGrid>& stored,
    const std::optional<std::pair<std::vector<double>, std::vector<double>>>& winds_10m,
    const std::vector<std::string>& source_notes) {
  // 1. Recipes.
  std::vector<DerivedRecipe> recipes;
  for (const std::string& text : request.products) {
    auto r = parse_derived_recipe(text);
    if (!r) return std::unexpected(fmt::format("{}: {}", text, r.error()));
    recipes.push_back(*r);
  }
  // Comes before the directory is created, so an empty request leaves the disk untouched and
  // succeeds.
  if (recipes.empty()) return std::vector<DerivedPanelOutput>{};
  // 2. Output directory.
  {
    std::error_code ec;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(request.output_dir, ec);
    if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  }
  // 3-4. Stored grids, present and of the hour's size.
  auto state = std::make_unique<SharedJobState>();
  SharedJobState& s = *state;
  s.request = &request;
  s.cycle_hour = cycle_hour;
  s.projection = projection;
  s.notes = source_notes;
  // Only pointers are kept, and for a repeated slug the later grid wins.
  for (const StoredRecipeGrid& g : stored) s.stored[g.slug] = &g;
  // Stays zero when the product overflows, a side is zero or the grid exceeds `MAX_GRID_CELLS`; a
  // stored grid that holds values then fails the size check below.
  std::size_t cells = 0;
  if (auto n = base::checked_mul<std::size_t>(grid.shape.nx, grid.shape.ny);
      n && grid.shape.nx != 0 && grid.shape.ny != 0 && *n <= MAX_GRID_CELLS)
    cells = *n;
  for (DerivedRecipe r : recipes) {
    const std::string slug(derived_recipe_slug(r));
    auto it = s.stored.find(slug);
    if (it == s.stored.end())
      return std::unexpected(fmt::format("store render requested recipe '{}' without its store grid", slug));
    // `cut` indexes the plane by the full grid's rows, so a plane of another size must be stopped
    // here.
    if (it->second->values.size() != cells)
      return std::unexpected(
          fmt::format("store grid '{}' holds {} values, expected {}", slug, it->second->values.size(), cells));
  }
  if (grid.lat_deg.size() != cells || grid.lon_deg.size() != cells)
    return std::unexpected(std::string("lat/lon arrays must have the same length"));
  // 5. Map frame.
  TESSOR_ASSIGN_OR_RETURN(auto frame, frame_for(request, grid, projection));
  // 6-7. Projected crop.
  const std::size_t pad = store_render_crop_pad(request.bounds);
  // The crop is decided in projected space: the full grid's projected points against the frame's
  // extent, widened by `pad` cells.
  const render::ProjectedMap& d = frame.frame.domain;
  const auto crop = projected_crop_window(grid.shape.nx, grid.shape.ny, d.x, d.y,
                                          std::array<double, 4>{d.x_min, d.x_max, d.y_min, d.y_max}, pad);
  s.full_nx = grid.shape.nx;
  // The result has four outcomes: inputs that do not fit together, no point inside, a window, or
  // otherwise the whole grid kept as it is.
  if (const auto* m = std::get_if<CropInputMismatch>(&crop)) return std::unexpected(m->text);
  if (std::holds_alternative<NoPointsInside>(crop))
    return std::unexpected(
        fmt::format("store render projected crop for domain '{}' produced an empty domain", request.domain_slug));
  if (const auto* w = std::get_if<CropWindow>(&crop)) {
    auto cropped = crop_lat_lon_grid(grid, *w);
    if (!cropped) return std::unexpected(cropped.error().message());
    s.cropped = true;
    s.window = *w;
    s.grid = std::move(*cropped);
    // The first frame holds projected points of the full grid. After the crop it no longer matches
    // `s.grid`, so the frame is built anew from the cropped coordinates.
    TESSOR_ASSIGN_OR_RETURN(auto again, frame_for(request, s.grid, projection));
    s.frame = std::move(again);
  } else {
    // No window: the grid is kept whole, the first frame still fits it, and `cropped` stays false
    // so that `cut` only copies.
    s.grid = grid;
    s.frame = std::move(frame);
  }
  // The projected map of the panels is the same for every recipe.
  s.panel_frame = panel_frame_settings(request, s.grid, projection);
  TESSOR_ASSIGN_OR_RETURN(s.published, panel_projected_map(s.grid, s.panel_frame));
  // 8. Light planes.
  for (DerivedRecipe r : recipes) {
    // Heavy recipes read their stored grid inside their own job and need no slot.
    if (is_heavy_recipe(r)) continue;
    // `at` cannot throw here, as the size check above found each recipe's slug.
    const StoredRecipeGrid& g = *s.stored.at(std::string(derived_recipe_slug(r)));
    TESSOR_TRY(store_computed_slot(s.slots, r, cut(s, g.values)));
  }
  // 9. Barb planes.
  if (std::find(recipes.begin(), recipes.end(), DerivedRecipe::ThetaE2m10mWinds) != recipes.end()) {
    if (!winds_10m)
      return std::unexpected(
          std::string("store render of 'theta_e_2m_10m_winds' needs the stored 10 m u/v planes for its barb overlay"));
    // Compared with the full cell count, because the winds are cropped only afterwards.
    if (winds_10m->first.size() != cells || winds_10m->second.size() != cells)
      return std::unexpected(std::string("store 10 m wind planes do not match the hour grid"));
    s.slots.slots[SLOT_SURFACE_U10] = cut(s, winds_10m->first);
    s.slots.slots[SLOT_SURFACE_V10] = cut(s, winds_10m->second);
  }
  // 10. Workers.
  const std::size_t n = recipes.size();
  const std::size_t workers = derived_render_thread_count(n);
  std::vector<DerivedPanelOutput> outputs;
  outputs.reserve(n);
  // The serial path stops at the first failing recipe in request order, and exceptions from a job
  // pass on to the caller. The pool path below turns them into error text.
  if (workers <= 1) {
    for (DerivedRecipe r : recipes) {
      TESSOR_ASSIGN_OR_RETURN(auto out, render_derived_store_job(s, r));
      outputs.push_back(std::move(out));
    }
    return outputs;
  }
  // One place per recipe: a job writes only its own index, so no lock is needed and request order
  // survives whichever job ends first.
  std::vector<std::optional<DerivedPanelOutput>> slots(n);
  // Only a hint to skip jobs that have not begun, which is why relaxed ordering is enough; the
  // error text itself is guarded by the mutex. Jobs already running finish and may still write
  // their files.
  std::atomic<bool> failed{false};
  std::mutex error_lock;
  std::optional<std::string> first_error;
  try {
    const std::unique_ptr<par::Pool> pool = derived_render_pool(workers);
    pool->for_each_index(n, [&](std::size_t i) {
      if (failed.load(std::memory_order_relaxed)) return;
      std::expected<DerivedPanelOutput, std::string> out = std::unexpected(std::string());
      // Keeps a job's exception inside the callback and reports it like any other failure.
      try {
        out = render_derived_store_job(s, recipes[i]);
      } catch (const std::exception& e) {
        out = std::unexpected(std::string(e.what()));
      }
      if (!out) {
        failed.store(true, std::memory_order_relaxed);
        std::lock_guard<std::mutex> g(error_lock);
        // The first job to take the lock sets the text, so with several failures it need not be
        // the earliest recipe in the request.
        if (!first_error) first_error = out.error();
        return;
      }
      slots[i] = std::move(*out);
    });
  } catch (const std::system_error& e) {
    // A system_error thrown by a job has already been caught in the callback, so this one comes
    // from the pool itself.
    return std::unexpected(base::fs::os_error_text(e.code().value()));
  }
  if (first_error) return std::unexpected(*first_error);
  for (auto& o : slots) {
    // Guards the dereference below in case an index was left without either output or error.
    if (!o) return std::unexpected(std::string("derived render job produced no output"));
    outputs.push_back(std::move(*o));
  }
  return outputs;
}

}  // namespace skarvel::products
