// The projected contour pass of a derived panel: the recipe's overlay (or
// the request's own scale), levels thinned to the colour-bar tick step, the
// renderer's traced contour lines added over the map.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel_render/panel/panel_render.hpp"
#include "skarvel_render/color/weather.hpp"

namespace skarvel::products {
namespace {

using DRc = DerivedRecipe;

render::Rgba hex_colour(std::string_view h) { return render::parse_hex_rgb(h); }

// Setting the palette makes apply_derived_contour_pass take its scale from there instead of from
// explicit_scale.
DerivedContourOverlay named_overlay(double tick, render::NamedScale scale, double reference, std::vector<double> lines,
                                    render::Rgba colour) {
  DerivedContourOverlay o;
  o.tick_step = tick;
  o.palette = scale;
  o.reference = reference;
  o.line_levels = std::move(lines);
  o.line_color = colour;
  o.line_width = 2;
  return o;
}

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::vector<render::Rgba>& dcape_ramp() {
  static const std::vector<render::Rgba> ramp = [] {
    std::vector<render::Rgba> out;
    for (std::string_view h : {"#F5FAFF", "#DAEDFB", "#B9DBF1", "#8EC3DE", "#66AAC8", "#539DB0", "#5FA98B", "#84BC67",
                               "#B8CD52", "#E2D34D", "#F5BA46", "#EE913D", "#DC6439", "#BE3F3E", "#962A48", "#691F50"})
      out.push_back(hex_colour(h));
    return out;
  }();
  return ramp;
}

// A recipe without an entry gives none, which ends the pass in mode 1 and makes mode 3 fall back
// on the request's own scale.
std::optional<DerivedContourOverlay> derived_contour_overlay(DerivedRecipe r) {
  using N = render::NamedScale;
  switch (r) {
    case DRc::Sbcape:
    case DRc::Mlcape:
      return named_overlay(500, N::Cape, 250, {500, 1000, 2000, 3000, 4000}, {84, 44, 18, 215});
    case DRc::Dcape: {
      DerivedContourOverlay o;
      o.tick_step = 250;
      // The palette stays unset here, so the pass uses this explicit scale.
      o.explicit_scale =
          render::ColorScale{std::nullopt, level_ladder(0, 2501, 100), dcape_ramp(), render::Extend::Max};
      o.reference = 500;
      o.line_levels = {500, 1000, 1500, 2000};
      o.line_color = {70, 40, 20, 215};
      o.line_width = 2;
      return o;
    }
    case DRc::Srh01km:
    case DRc::Srh03km:
      return named_overlay(50, N::Srh, 100, {150, 250, 350, 450}, {15, 35, 56, 220});
    case DRc::Ehi01km:
    case DRc::Ehi03km:
      return named_overlay(0.5, N::Ehi, 0.5, {1, 2, 3, 5}, {44, 18, 66, 220});
    case DRc::StpFixed:
      return named_overlay(1, N::Stp, 1, {1, 3, 5}, {55, 16, 16, 210});
    default:
      return std::nullopt;
  }
}

// The pass asks for this only when a recipe has no overlay. Recipes found in both tables carry the
// same reference value, so change the two together.
std::optional<double> derived_scale_reference(DerivedRecipe r) {
  switch (r) {
    case DRc::Sbcape:
    case DRc::Mlcape:
    case DRc::Mucape:
      return 250.0;
    case DRc::Dcape:
      return 500.0;
    case DRc::Srh01km:
    case DRc::Srh03km:
      return 100.0;
    case DRc::Ehi01km:
    case DRc::Ehi03km:
      return 0.5;
    case DRc::StpFixed:
    case DRc::ScpMu03km06kmProxy:
      return 1.0;
    default:
      return std::nullopt;
  }
}

// Walks up the levels and keeps one once it lies at least t above the last kept, so spacing is
// measured from that level and not from multiples of t. Levels 0 to 1000 by 100 with t 250 and
// reference 500 give 0, 300, 500, 600, 900, 1000.
std::vector<double> thin_levels_to_tick(const std::vector<double>& levels, double t, std::optional<double> reference) {
  if (levels.size() < 3 || t == 0.0 || std::isinf(t) || std::isnan(t)) return levels;
  std::vector<double> kept;
  const auto differs = [&kept](double v) { return kept.empty() || std::abs(v - kept.back()) > 1e-9; };
  if (std::isfinite(levels.front())) kept.push_back(levels.front());
  double w = levels.front();
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const double d = levels[i];
    // The small tolerance keeps a level whose distance falls just short of t through rounding.
    if (d - w >= t - 1e-9) {
      w = d;
      if (std::isfinite(d) && differs(d)) kept.push_back(d);
    }
  }
  // The top level stays even when it is closer than t to the one before, so thinning does not
  // shorten the scale's range.
  if (std::isfinite(levels.back()) && differs(levels.back())) kept.push_back(levels.back());
  // Only a reference strictly inside the range is added; it goes on the end, out of order, and the
  // sort below puts it in place.
  if (reference && std::isfinite(*reference) && *reference > levels.front() && *reference < levels.back() &&
      differs(*reference))
    kept.push_back(*reference);
  // The check before each push looks only at the last kept value, so a reference equal to an
  // earlier level is still in the list twice; the loop after the sort drops the repeat.
  std::stable_sort(kept.begin(), kept.end());
  std::vector<double> out;
  for (double v : kept)
    if (out.empty() || std::abs(v - out.back()) > 1e-9) out.push_back(v);
  return out;
}

// Rewrites the request in place. Another mode, or a request without a projected domain, returns
// early with the request untouched and ran not set. If tracing fails, the error is returned after
// the scale, and possibly the tick step, have been replaced, but with the field values intact.
std::expected<ContourPassOutcome, render::RenderError> apply_derived_contour_pass(DerivedRecipe recipe,
                                                                                  render::RenderRequest& req,
                                                                                  std::uint8_t mode,
                                                                                  std::uint32_t divisor) {
  const auto start = std::chrono::steady_clock::now();
  ContourPassOutcome out;
  if ((mode != 1 && mode != 3) || !req.projected_domain) return out;
  if (divisor == 0) divisor = 1;
  std::optional<DerivedContourOverlay> overlay = derived_contour_overlay(recipe);
  // Mode 3 goes on without an overlay and then traces bands only, as line_levels stays empty.
  if (!overlay && mode == 1) return out;
  render::ColorScale scale;
  std::optional<double> tick;
  std::optional<double> reference;
  std::vector<double> line_levels;
  render::Rgba line_color{0, 0, 0, 255};
  std::uint32_t line_width = 1;
  if (overlay) {
    scale = overlay->palette ? render::color_scale_for_palette(*overlay->palette) : overlay->explicit_scale;
    tick = overlay->tick_step;
    reference = overlay->reference;
    line_levels = overlay->line_levels;
    line_color = overlay->line_color;
    line_width = overlay->line_width;
  } else {
    // A named palette is expanded first because thinning and rescaling work on explicit levels.
    if (const auto* named = std::get_if<render::NamedScale>(&req.color_scale)) {
      scale = render::color_scale_for_palette(*named);
    } else {
      scale = std::get<render::ColorScale>(req.color_scale);
    }
    tick = req.colorbar_tick_step;
    reference = derived_scale_reference(recipe);
  }
  // Subnormal tick steps count as positive.
  if (tick && std::isfinite(*tick) && *tick > 0.0) {
    // The divisor makes thinning finer but adds no levels: tick 500 with divisor 2 keeps levels at
    // least 250 apart, while the colour bar below still gets the full 500.
    scale.levels = thin_levels_to_tick(scale.levels, *tick / static_cast<double>(divisor), reference);
    req.colorbar_tick_step = *tick;
  } else if (divisor > 1) {
    // Without a usable tick step nothing is thinned, and the divisor refines the scale itself.
    scale = render::rescale_color_scale(scale, divisor, 2);
  }
  // Copied, not moved, because the same scale is passed to the tracing call below; the request and
  // the traced bands thus share their levels.
  req.color_scale = scale;
  const auto& shape = req.field.grid.shape;
  const render::ProjectedDomain& d = *req.projected_domain;
  TESSOR_ASSIGN_OR_RETURN(
      auto layers, render::render_projected_contour_fill(req.field.values, shape.nx, shape.ny, d.x, d.y,
                                                         render::ColorScaleSource{scale}, req.discretize, line_levels,
                                                         line_color, line_width));
  // Read before layers is moved into the request.
  out.stage_ms = layers.stage_ms;
  // The traced bands are filled under the field and the lines drawn over it;
  // the raster is blanked so that only the traced layers show.
  append_contour_fill(req, std::move(layers));
  // Has to follow the tracing, which reads these values. A second pass over the same request would
  // find only NaN.
  std::fill(req.field.values.begin(), req.field.values.end(), std::numeric_limits<float>::quiet_NaN());
  out.ran = true;
  // Covers the scale preparation as well as the tracing, cut to whole milliseconds, so a pass
  // shorter than one reports 0.
  out.elapsed_ms = static_cast<base::num::u128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return out;
}

}  // namespace skarvel::products
