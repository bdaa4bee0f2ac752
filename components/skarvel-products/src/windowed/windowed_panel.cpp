// One windowed product to one PNG: crop the values, name the file, fill the
// render request (titles, colour scale, chrome, frame) and render it.
#include <cmath>

#include "base/text/utf8.hpp"
#include "fmt/format.h"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/plot_design.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel/products/map_presentation.hpp"
#include "skarvel/products/windowed.hpp"
#include "skarvel_render/panel/chrome_layout.hpp"
#include "skarvel_render/product/product_request.hpp"
#include "skarvel_render/request/render_error.hpp"

namespace skarvel::products {
namespace {

// Failures in this file reach the caller as a WindowedError of kind Failed; the text alone tells
// them apart.
WindowedError panel_error(std::string text) { return WindowedError{WindowedErrorKind::Failed, std::move(text)}; }

// The range test comes before the cast, so an index past the table yields "unknown" in the
// subtitle instead of failing the panel. An unknown model index, by contrast, is refused by
// render_windowed_panel.
std::string source_name(std::uint8_t index) {
  if (index < kSourceIdCount) return std::string(source_id_text(static_cast<SourceId>(index)));
  return "unknown";
}

}  // namespace

// A label that is blank after trimming counts as no label, so no empty "()" appears. For example,
// title "A" with label " x " becomes "A (x)". The suffix is applied last, with or without a label,
// and so follows the parentheses.
std::string windowed_panel_title(const std::string& title, const std::optional<std::string>& title_label) {
  std::string out = title;
  if (title_label) {
    const std::string label = base::utf8::trim(*title_label);
    if (!label.empty()) out = fmt::format("{} ({})", out, label);
  }
  return apply_title_suffix(std::move(out));
}

// With a model index past the table there is no run label to build, and the hour label is returned
// alone: the note is dropped too. Otherwise a note follows the run label after " | ", even when
// its text is empty.
std::string windowed_left_subtitle(std::uint8_t model_index, const std::string& cycle_date, std::uint8_t cycle_hour,
                                   std::uint16_t forecast_hour, const std::string& hour_label,
                                   const std::optional<std::string>& note) {
  if (model_index >= kModelIdCount) return hour_label;
  const std::string run_label =
      format_run_time_labels(static_cast<ModelId>(model_index), cycle_date, cycle_hour, forecast_hour, hour_label);
  return note ? fmt::format("{} | {}", run_label, *note) : run_label;
}

// Worker threads call this at the same time with one common `shared`, so both arguments are read
// only, and whatever has to be changed or given away is copied first. An error value ends this
// panel; exceptions are left to the caller, run_job.
std::expected<WindowedPanelOutput, WindowedError> render_windowed_panel(const WindowedPanelJob& job,
                                                                        const WindowedShared& shared) {
  if (shared.request == nullptr) return std::unexpected(panel_error("windowed panel without its render request"));
  const WindowedRenderRequest& rq = *shared.request;
  if (rq.model_index >= kModelIdCount)
    return std::unexpected(panel_error(fmt::format("unknown model index {}", rq.model_index)));
  // 1. Field.
  GridField2D field;
  if (shared.crop) {
    // The job's values still cover the full grid while shared.grid is already cropped, hence the
    // row length full_nx: the cropped width would cut the rows in the wrong places.
    std::vector<float> cropped = crop_values_f32(job.field.values, shared.full_nx, *shared.crop);
    auto f = new_grid_field(job.field.name, job.field.units, shared.grid, std::move(cropped));
    if (!f) return std::unexpected(panel_error(f.error().message()));
    field = std::move(*f);
  } else {
    field = job.field;
  }
  // 2. File name.
  const std::filesystem::path path = rq.output_dir / windowed_file_name(rq, shared.cycle_hour, job.product);
  // 3. Clock.
  const std::uint64_t start = monotonic_ns();
  // 4. Request base.
  const std::size_t index = windowed_product_index(job.product);
  // The members of `field` are moved out here, so nothing below may read it; later steps use
  // map_field's new home, req.field.
  render::MapField map_field{std::move(field.name), std::move(field.units), std::move(field.grid),
                             std::move(field.values)};
  render::RenderRequest req;
  // Products 5 to 7 start from the ready-made Uh request, and job.color_scale is not used for
  // them. Everything set on req from here on applies to both branches, so it must stay after this
  // choice, which would overwrite it.
  if (index >= 5 && index <= 7) {
    req = render::product_render_request(std::move(map_field), render::SevereProduct::Uh);
  } else {
    req.field = std::move(map_field);
    req.color_scale = job.color_scale;
  }
  // 5. Canvas.
  req.canvas_width = rq.width;
  req.canvas_height = rq.height;
  // 6. Title.
  req.title = windowed_panel_title(job.title, rq.title_label);
  // 7, 8. Hour label and left subtitle.
  const std::string hour_label = windowed_hour_label(job.product, job.hours, job.window, rq.forecast_hour);
  req.subtitle_left = windowed_left_subtitle(rq.model_index, rq.cycle_date, shared.cycle_hour, rq.forecast_hour,
                                             hour_label, rq.subtitle_note);
  // 9. Right subtitle.
  req.subtitle_right = rq.source_label ? *rq.source_label : fmt::format("source: {}", source_name(rq.source_index));
  // 10. Chrome.
  req.chrome_scale = render::FixedChromeScale{chrome_scale_from_env()};
  req.supersample = supersample_factor_from_env();
  req.sharpen = supersample_sharpen_from_env();
  // 11 to 13. Chrome variant, colour-scale refinement and projection variant.
  const GeoBounds& b = rq.bounds;
  apply_map_presentation(MapPresentation{b, windowed_chrome_variant(job.product), false}, req);
  // Set after apply_map_presentation, so that for products 31 to 39 this value is the one that
  // stands.
  if (index >= 31 && index <= 39) req.continuous_colorbar = false;
  // 14. Frame.
  ProjectedMapFrame frame = shared.frame;
  // The frame is copied because attach_frame takes it over by move, while the other panels still
  // need the shared one.
  attach_frame(req, std::move(frame));
  req.geographic_bounds = std::array<double, 4>{b.west, b.east, b.south, b.north};
  req.published_projection = shared.projection;
  // The settings of the panel's frame: city labels and overlays are
  // projected with them.
  std::optional<FrameSettingsChoice> panel_frame;
  // The condition covers both users below, so each dereference of panel_frame finds a value. With
  // neither labels nor overlays the settings are not worked out at all.
  if (rq.city_labels || rq.overlays) {
    const double aspect = render::map_aspect_for_canvas(rq.width, rq.height, true, true);
    panel_frame = domain_frame_settings(shared.grid.lat_deg, shared.grid.lon_deg, shared.input_projection, b, aspect);
  }
  // 15. City labels.
  if (rq.city_labels) {
    auto placed = place_city_labels(req, *rq.city_labels, CityDomain{rq.domain_slug, b}, shared.grid.lat_deg,
                                    shared.grid.lon_deg, *panel_frame);
    if (!placed) return std::unexpected(panel_error(placed.error()));
  }
  // Overlays and panel annotations, as on the direct maps.
  if (rq.overlays) {
    auto drawn = draw_map_overlays(*rq.overlays, req, shared.grid.lat_deg, shared.grid.lon_deg, *panel_frame);
    if (!drawn) return std::unexpected(panel_error(drawn.error()));
  }
  if (rq.annotations) apply_panel_annotations(*rq.annotations, req);
  // 16. Render.
  auto timed = render_product_map_timed(req, path, rq.png_encoding);
  if (!timed) return std::unexpected(panel_error(render::fmt_render_error(timed.error())));
  // 17. Output.
  WindowedPanelOutput out;
  out.png_path = path;
  const base::num::u128 ms = elapsed_ms_since(start);
  // The count is 128 bits wide and is clamped, not wrapped, when narrowed. The clock started after
  // the crop, so the figure covers building the request as well as rendering it.
  out.render_ms = ms > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ms);
  out.source_note = job.source_note;
  out.hours = job.hours;
  out.window = job.window;
  out.render = std::move(*timed);
  out.product = job.product;
  // The position lets render_windowed_product put the outputs back in input order.
  out.position = job.position;
  return out;
}

}  // namespace skarvel::products
