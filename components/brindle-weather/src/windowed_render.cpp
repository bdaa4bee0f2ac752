// The windowed products of one anchor hour: computed from the stored hours
// up to the anchor and drawn on the run's native grid.
#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "brindle_weather/nothing_to_draw.hpp"
#include "brindle_weather/run_manifest.hpp"
#include "brindle_weather/store_render.hpp"
#include "brindle_weather/windowed_store.hpp"
#include "base/result.hpp"

namespace brindle_weather {

namespace sp = skarvel::products;

namespace {

// The hours a window folds, as "F001-F012" (one hour: "F012").
std::string window_level_text(const std::vector<std::uint16_t>& hours) {
  // Reads just the two ends, so the hours must be in ascending order, and a gap between them does
  // not show: 1, 2 and 5 give "F001-F005".
  if (hours.empty()) return "no hours";
  if (hours.front() == hours.back()) return fmt::format("F{:03}", hours.front());
  return fmt::format("F{:03}-F{:03}", hours.front(), hours.back());
}

}  // namespace

// Computes the windowed products that end at the anchor and draws those that have values. Products
// that could not be computed, or came out empty, are returned in blocked with a reason. The
// coordinates and projection come from source, so it must be on the same grid as the run being
// folded.
std::expected<WindowedRenderAt, BrindleError> render_windowed_products_at(
    const BatchRenderSettings& settings, const StoreFieldSource& source, const std::filesystem::path& root,
    std::string_view model, std::string_view run, const std::vector<std::string>& slugs, std::uint16_t anchor) {
  TESSOR_ASSIGN_OR_RETURN(auto slots, stored_run_slots(root, model, run));
  // The binary search depends on the slots being in ascending order. Without a stored anchor hour
  // there is no window end, so the call fails outright instead of blocking single slugs.
  if (!std::binary_search(slots.begin(), slots.end(), anchor))
    return std::unexpected(
        BrindleError::plain(fmt::format("window anchor F{:03} is not stored in {}/{}", anchor, model, run)));
  // Later hours are left out so that they cannot enter a window: slots 0, 1, 2, 3 and 6 with
  // anchor 3 keep 0 to 3.
  std::vector<std::uint16_t> kept;
  for (std::uint16_t h : slots)
    if (h <= anchor) kept.push_back(h);
  TESSOR_ASSIGN_OR_RETURN(auto computed, compute_windowed_store_product(root, model, run, kept, slugs));

  WindowedRenderAt out;
  // Copied first, so the reasons added below follow those from the computation.
  out.blocked = computed.blocked;
  // A window none of whose cells holds a finite value has nothing to draw.
  std::erase_if(computed.products, [&](const WindowedStoreProduct& p) {
    // A product with no cells at all also counts as empty, since none_of is true for an empty
    // range. The predicate runs once for each product, so it can safely add the blocker as a side
    // effect.
    const bool empty = std::none_of(p.values.begin(), p.values.end(), [](double v) { return std::isfinite(v); });
    if (empty) out.blocked.push_back({p.slug, no_finite_values_reason({window_level_text(p.hours)})});
    return empty;
  });
  if (computed.products.empty()) return out;

  sp::WindowedRenderRequest rq;
  rq.cycle_date = settings.cycle_date;
  rq.domain_slug = settings.domain.slug;
  rq.bounds = {settings.domain.west, settings.domain.east, settings.domain.south, settings.domain.north};
  rq.output_dir = settings.out_dir;
  rq.extra_dir = settings.out_dir / "cache";
  if (settings.source_label) rq.source_label = fmt::format("source: {}", *settings.source_label);
  rq.subtitle_note = settings.subtitle_note();
  rq.title_label = settings.domain_title;
  rq.overlays = settings.overlays;
  rq.annotations = settings.annotations;
  rq.width = settings.width;
  rq.height = settings.height;
  // Taken from the computed result, not from the anchor argument.
  rq.forecast_hour = computed.last_hour;
  rq.source_index = static_cast<std::uint8_t>(settings.source);
  rq.model_index = static_cast<std::uint8_t>(settings.model);

  const StoreGridCopy copy = store_grid_lat_lon(source);
  auto shape = skarvel::GridShape::create(copy.nx, copy.ny);
  if (!shape) return std::unexpected(BrindleError::from_skarvel(std::move(shape.error())));
  auto grid = skarvel::LatLonGrid::create(*shape, copy.lat, copy.lon);
  if (!grid) return std::unexpected(BrindleError::from_skarvel(std::move(grid.error())));

  std::vector<sp::WindowedField> fields;
  for (const WindowedStoreProduct& p : computed.products) {
    sp::WindowedField f;
    f.slug = p.slug;
    f.units = p.units;
    f.values = p.values;
    f.hours = p.hours;
    f.source_note = p.source;
    // A flag and a number stand in for the optional length: 6 hours gives {true, 6}, none gives
    // {false, 0}. The flag is what separates a missing length from a length of zero.
    f.window = {p.window_hours.has_value(), p.window_hours.value_or(0)};
    fields.push_back(std::move(f));
  }
  auto rendered = sp::render_windowed_product(rq, settings.cycle_hour, *grid, source.grid.projection, fields);
  if (!rendered) return std::unexpected(BrindleError::render(rendered.error().message()));
  for (auto& r : *rendered) {
    // The slug has to be read before the next line moves r away.
    std::string slug = sp::windowed_product_slug(r.product);
    out.rendered.push_back({std::move(slug), std::move(r)});
  }
  return out;
}

// Gives one outcome per requested slug, in the order requested: an image, a blocker's reason or a
// fallback text. An error of the whole render is passed on as its message alone.
std::expected<std::vector<WindowedItemOutcome>, std::string> render_windowed_batch_item(
    const BatchRenderSettings& settings, const StoreFieldSource& source, const std::filesystem::path& root,
    std::string_view model, std::string_view run, const std::vector<std::string>& slugs, std::uint16_t anchor) {
  auto at = render_windowed_products_at(settings, source, root, model, run, slugs, anchor);
  if (!at) return std::unexpected(at.error().message());
  std::map<std::string, std::variant<sp::WindowedPanelOutput, std::string>> entries;
  for (auto& r : at->rendered) entries.insert_or_assign(r.slug, std::move(r.output));
  // Entered after the images, so if a slug has both, the blocker's reason replaces the image.
  for (auto& b : at->blocked) entries.insert_or_assign(b.slug, b.reason);
  std::vector<WindowedItemOutcome> out;
  for (const std::string& slug : slugs) {
    auto it = entries.find(slug);
    if (it == entries.end()) {
      out.push_back({slug, std::string("windowed renderer returned no image and no blocker")});
      continue;
    }
    // The entry is moved out and then erased, so it serves one request; a slug listed again gets
    // the fallback text above.
    out.push_back({slug, std::move(it->second)});
    entries.erase(it);
  }
  return out;
}

}  // namespace brindle_weather
