// The derived lane's render side: its shared settings and labels, the
// projected contour pass, the panel of a light recipe, the severe request of
// a heavy grid and the render of a stored hour's derived products to PNG.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/num.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel/products/city_labels.hpp"
#include "skarvel/products/derived_recipes.hpp"
#include "skarvel/products/heavy_lane.hpp"
#include "skarvel/products/map_frame.hpp"
#include "skarvel/products/overlays.hpp"
#include "skarvel/products/timed_render.hpp"
#include "skarvel_render/request/request.hpp"

namespace par {
class Pool;
}

namespace skarvel::products {

// ---------------------------------------------------------------- settings

// Worker count for n jobs: SKARVEL_DERIVED_RENDER_THREADS, else
// SKARVEL_RENDER_THREADS (the first one set decides), else half the logical
// processors; at least 1, at most n.
std::size_t derived_render_thread_count(std::size_t jobs);
// The same rule with a given processor count (0: unknown).
std::size_t derived_render_thread_count_for(std::size_t jobs, std::size_t processors);

// The name of the derived render pool's thread of this index (from 0):
// "skarvel-derived-render-{index}".
std::string derived_render_thread_name(std::uint64_t index);
// The derived render's private pool: `workers` threads, named
// derived_render_thread_name of 0 to workers - 1, that run every job while
// the calling thread waits. Throws std::system_error (the system's error)
// when its threads cannot be started.
std::unique_ptr<par::Pool> derived_render_pool(std::size_t workers);

// start, start + step, ... while below stop - 1e-9 * step.
std::vector<double> level_ladder(double start, double stop, double step);
// "" or "_" + the cleaned text.
std::string file_tag_slug(const std::optional<std::string>& text);
// The "d" + digits head of a dataset text ("d612005_wrf2d" gives d612005).
std::optional<std::string> source_dataset_id(std::string_view text);

// How a panel title is labelled: automatically, or with a caller's text.
struct DerivedTitleLabel {
  bool automatic = true;
  std::optional<std::string> label;
};

// ---------------------------------------------------------------- request

struct DerivedStoreRenderRequest {
  std::string cycle_date;
  std::string domain_slug;
  GeoBounds bounds;
  std::filesystem::path output_dir;
  std::vector<std::string> products;
  std::optional<std::string> source_name_a;
  std::optional<std::string> source_name_b;
  std::optional<CityLabelOptions> city_labels;
  // Drawn on every panel as on the direct maps.
  std::optional<MapOverlays> overlays;
  std::optional<PanelAnnotations> annotations;
  std::optional<std::string> file_tag;
  std::optional<std::string> time_label;
  std::optional<std::string> source_label;
  DerivedTitleLabel title_label;
  std::uint32_t level_divisor = 1;
  std::uint32_t width = 1200;
  std::uint32_t height = 900;
  std::uint16_t forecast_hour = 0;
  bool compute_route = false;
  std::uint8_t render_option = 0;
  std::uint8_t contour_mode = 0;
  SourceId source = SourceId::Aws;
  ModelId model = ModelId::Hrrr;
};

std::string derived_panel_title(std::string_view title, const DerivedStoreRenderRequest& request);

struct StoredRecipeGrid {
  std::string slug;
  std::string units;
  std::vector<double> values;
};

struct DerivedPanelOutput {
  std::filesystem::path path;
  std::string png_sha256;
  std::uint64_t png_bytes = 0;
  base::num::u128 total_ms = 0;
  base::num::u128 render_ms = 0;
  TimedMapRender timed;
  std::string title;
  std::string slug;
  std::vector<std::string> source_notes;
  GridField2D field;
  // The colour scale and refinement the field was drawn with.
  render::ColorScaleSource color_scale;
  render::DiscretizeSettings discretize;
};

// ---------------------------------------------------------------- contour pass

struct DerivedContourOverlay {
  double tick_step = 0.0;
  // A named scale, or explicit levels and colours.
  std::optional<render::NamedScale> palette;
  render::ColorScale explicit_scale;
  std::optional<double> reference;
  std::vector<double> line_levels;
  render::Rgba line_color{0, 0, 0, 255};
  std::uint32_t line_width = 1;
};

std::optional<DerivedContourOverlay> derived_contour_overlay(DerivedRecipe recipe);
// The reference level of a recipe's own colour scale (kept by thinning).
std::optional<double> derived_scale_reference(DerivedRecipe recipe);

// Thins levels to the tick step: keeps the first, each level at least t
// above the last one examined, the last and the reference; sorted, without
// near-duplicates. Fewer than 3 levels, or t zero or infinite, keep them.
std::vector<double> thin_levels_to_tick(const std::vector<double>& levels, double t, std::optional<double> reference);

struct ContourPassOutcome {
  base::num::u128 elapsed_ms = 0;
  bool ran = false;
  std::array<base::num::u128, 7> stage_ms{};
};

// Mode 0 and 2 (and any value above 3) leave the request; 1 runs for recipes
// with an overlay; 3 for every recipe.
std::expected<ContourPassOutcome, render::RenderError> apply_derived_contour_pass(DerivedRecipe recipe,
                                                                                  render::RenderRequest& request,
                                                                                  std::uint8_t mode,
                                                                                  std::uint32_t level_divisor);

// ---------------------------------------------------------------- panels

struct DerivedPanel {
  render::RenderRequest request;
  std::string slug;
  std::string title;
  GridField2D field;
};

// The DCAPE ramp (16 colours), shared by the panel and the contour overlay.
const std::vector<render::Rgba>& dcape_ramp();

struct DerivedPanelInputs {
  DerivedRecipe recipe = DerivedRecipe::Sbcape;
  const LatLonGrid* grid = nullptr;
  const ProjectedMapFrame* frame = nullptr;
  GeoBounds bounds;
  std::string_view cycle_date;
  std::uint8_t cycle_hour = 0;
  std::uint16_t forecast_hour = 0;
  SourceId source = SourceId::Aws;
  ModelId model = ModelId::Hrrr;
  std::uint32_t width = 1200;
  std::uint32_t height = 900;
  const ComputedDerivedSlots* slots = nullptr;
  std::uint8_t contour_mode = 0;
  std::uint32_t level_divisor = 1;
};

std::expected<DerivedPanel, std::string> compute_derived_fields(const DerivedPanelInputs& inputs);

// Barb strides of the theta-e panel: (columns, rows).
std::pair<std::uint32_t, std::uint32_t> derived_barb_strides(std::size_t nx, std::size_t ny, std::span<const double> x,
                                                             std::span<const double> y, double x_min, double x_max,
                                                             double y_min, double y_max);

// ---------------------------------------------------------------- severe request

// The render request of a severe grid on a grid and its frame.
std::expected<render::RenderRequest, SkarvelError> build_direct_render_request(
    const LatLonGrid& grid, const ProjectedMapFrame& frame, const SevereGrid& severe, std::uint32_t width,
    std::uint32_t height, std::string run_line, std::string source_line);

// ---------------------------------------------------------------- store render

// "skarvel_{model}_{date}_{hour}z_f{fh:03}_{domain}_{slug}{tag}.png".
std::string derived_file_name(const DerivedStoreRenderRequest& request, std::uint8_t cycle_hour, std::string_view slug);
// SKARVEL_STORE_RENDER_PROJECTED_CROP_PAD_CELLS, else 192 for a western
// North American regional box, else 2.
std::size_t store_render_crop_pad(const GeoBounds& bounds);

std::expected<std::vector<DerivedPanelOutput>, std::string> render_derived_from_store(
    const DerivedStoreRenderRequest& request, std::uint8_t cycle_hour, const LatLonGrid& grid,
    const std::optional<GridProjection>& projection, const std::vector<StoredRecipeGrid>& stored,
    const std::optional<std::pair<std::vector<double>, std::vector<double>>>& winds_10m,
    const std::vector<std::string>& source_notes);

}  // namespace skarvel::products
