#include "skarvel/products/map_presentation.hpp"

#include "skarvel/products/plot_design.hpp"

namespace skarvel::products {

void apply_map_presentation(const MapPresentation& presentation, render::RenderRequest& req) {
  req.chrome_preset = presentation.chrome_kind;
  const bool global = is_global_box(presentation.bounds) && !presentation.contour_only;
  req.discretize.map_subdivisions = global ? 8 : 4;
  req.discretize.map_min_levels = global ? 5 : 2;
  req.discretize.palette_samples = global ? 8 : 4;
  req.discretize.bar_subdivisions = 1;
  req.discretize.bar_min_levels = render::NO_LEVEL_LIMIT;
  req.continuous_colorbar = true;
  if (auto style = select_projection_variant(presentation.bounds)) {
    render::FrameSpec f;
    f.frame_mode = render::FrameMode::Domain;
    f.frame_color = style->border;
    f.frame_width_px = style->border_width;
    // The map is cut to the frame: nothing of it is drawn past the frame.
    f.frame_clip = true;
    req.frame = f;
  } else {
    req.frame.reset();
  }
}

}  // namespace skarvel::products
