// The direct product lane: the settings of one render run, the record of a
// rendered product, the fetch truths of the run's families, the titles, the
// shared frame cache, the single-map and composite drivers and the parallel
// render of many plans.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/lru_cache.hpp"
#include "base/num.hpp"
#include "skarvel_render/panel/panel_render.hpp"
#include "skarvel_render/rasterize/coverage_cache.hpp"
#include "skarvel_render/rasterize/line_plan_cache.hpp"
#include "skarvel_render/rasterize/streamline_strokes.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel/products/city_labels.hpp"
#include "skarvel/products/display_units.hpp"
#include "skarvel/products/map_frame.hpp"
#include "skarvel/products/overlays.hpp"
#include "skarvel/products/recipe_lookup.hpp"
#include "skarvel/products/render_rules.hpp"
#include "skarvel/products/timed_render.hpp"
#include "skarvel/products/wind_layers.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::products {

using u128 = base::num::u128;

struct DirectRenderContext {
  std::string cycle_date;  // YYYYMMDD
  std::string domain_slug;
  GeoBounds domain_bounds;
  std::filesystem::path output_folder;
  std::optional<CityLabelOptions> city_labels;
  std::optional<std::string> file_tag;
  std::optional<std::string> run_line;
  std::optional<std::string> source_description;
  // Present with a blank or absent text still suppresses the WRF domain label.
  std::optional<MapOverlays> overlays;
  std::optional<std::optional<std::string>> source_label;
  std::optional<PanelAnnotations> annotations;
  std::unordered_map<std::string, std::string> product_map;
  std::uint64_t fill_refinement = 1;
  std::uint32_t canvas_width = 1200;
  std::uint32_t canvas_height = 900;
  std::uint16_t forecast_hour = 0;
  std::uint8_t png_encoding = 0;
  std::uint8_t render_mode = 0;
  std::uint8_t context_flag = 0;
  ModelId model = ModelId::Hrrr;
};

struct DirectRunSource {
  std::uint8_t cycle_hour = 0;
  SourceId source = SourceId::Aws;
};

struct FetchRuntimeTruth {
  std::string fetch_key;
  std::string family;
  std::string source;
  std::vector<std::string> planned_products;  // ascending, each once
  std::string location;
  std::uint8_t context_flag = 0;
  SourceId source_id = SourceId::Aws;
};
using FetchRuntimeTruths = std::unordered_map<std::string, FetchRuntimeTruth>;

struct DirectTimings {
  render::RenderTimings panel;
  u128 write_ms = 0;
  u128 timed_total_ms = 0;
  u128 projection_ms = 0;
  u128 field_ms = 0;
  u128 contour_ms = 0;
  u128 wind_ms = 0;
  u128 render_ms = 0;
  u128 compose_ms = 0;
  u128 elapsed_ms = 0;
  u128 elapsed_without_projection_ms = 0;
  std::uint32_t png_width = 0;
  std::uint32_t png_height = 0;
};

struct DirectRenderedProduct {
  std::filesystem::path output_path;
  std::string png_sha256;
  std::uint64_t png_bytes = 0;
  DirectTimings timings;
  std::string recipe_slug;
  std::string title;
  std::string product;
  std::string source_name;
  std::string location;
  std::vector<std::string> fetch_keys;
  std::optional<render::PanelGeoreference> georeference;
  std::optional<std::string> georeference_absence;
  // The data frame in the PNG's pixels (x0, x1, y0, y1, inclusive).
  std::optional<std::array<std::uint32_t, 4>> frame_px;
  std::uint8_t slug_class = 1;
  SourceId source_id = SourceId::Aws;
};

// The direct lane has one kind of failure; its display text says which step
// failed.
enum class DirectErrorKind : std::uint8_t { Failed };

// The error of the direct lane: its display text.
struct DirectError {
  DirectErrorKind kind = DirectErrorKind::Failed;
  std::string text;
  [[nodiscard]] std::string message() const { return text; }
};

// ---------------------------------------------------------------- titles

std::optional<std::string> statistic_label(std::string_view name);
std::optional<std::string> domain_token(std::string_view name);
std::string model_label(ModelId model);
std::string decorate_direct_title(const DirectRenderContext& context, const std::optional<std::string>& product,
                                  std::string_view title);

// ---------------------------------------------------------------- truths

std::string canonical_family_for_plan(const DirectRenderContext& context, std::string_view product,
                                      const std::vector<FieldSelector>& selectors);
FetchRuntimeTruths build_fetch_runtime_truths(const DirectRenderContext& context, const DirectRunSource& run,
                                              const std::vector<RecipeFetchPlan>& plans, std::string fetch_key,
                                              std::string source, std::string location);

// ---------------------------------------------------------------- names

// "" (no tag or a blank one), "_" (nothing left) or "_" + the cleaned tag.
std::string direct_file_suffix(const std::optional<std::string>& tag);
std::string direct_file_name(const DirectRenderContext& context, std::uint8_t cycle_hour, std::string_view slug);
std::string default_run_line(const DirectRenderContext& context, std::uint8_t cycle_hour);
std::string default_source_line(SourceId source);
// The first of a direct map's request texts: a request of the source
// aifs-inference that asks the layer stage to take the nearest grid index
// (the flag after the sharpen flag) has that flag cleared; other sources
// leave the request as it is.
void clear_source_sampling_flag(render::RenderRequest& request, SourceId source);

// ---------------------------------------------------------------- frames

// What a frame is cut for: the grid's size, the canvas, the map area's width
// over its height (bit for bit; maps of any chrome whose map areas agree
// share a frame) and the grid's projection.
struct FrameKey {
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t aspect_bits = 0;
  std::string projection;
  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};
struct FrameKeyHash {
  std::size_t operator()(const FrameKey& k) const noexcept;
};
// Tells an absent projection, every kind and every parameter (bit for bit)
// apart.
std::string projection_text(const std::optional<GridProjection>& p);
// The key of the frame of a field's grid for a map area of that aspect on a
// canvas of that size.
FrameKey frame_key(const SelectedField2D& field, std::uint32_t width, std::uint32_t height, double aspect);

// A built frame, shared read-only by every map drawn on it.
using SharedMapFrame = std::shared_ptr<const ProjectedMapFrame>;
using ProjectedFrameCache = SharedCache<FrameKey, SharedMapFrame, FrameKeyHash>;

// A frame prepared before the render run and the projection the maps drawn
// on it publish (none when it could not be resolved: a map then resolves it
// itself and reports the failure).
struct PreparedFrame {
  SharedMapFrame frame;
  std::optional<render::ResolvedProjection> published;
};
// Frames prepared before the render run, read only while it renders.
using PreparedFrameMap = std::unordered_map<FrameKey, PreparedFrame, FrameKeyHash>;

// Key words of the batch caches kept by grid: a digest of a few
// coordinates spread over the grid (it only picks the slot; a hit compares
// the whole coordinates), and the box's four bounds as their bits.
std::uint64_t grid_coordinate_sample(std::span<const float> lat, std::span<const float> lon);
std::array<std::uint64_t, 4> box_words(const GeoBounds& box);

// Projected map frames shared by the items and hours of one batch, keyed by
// content: the frame key, the domain box and the grid's coordinates (kept
// with the frame and compared bytewise, so another grid of the same size
// never gets this one's frame). Owned by the batch; safe across its render
// threads; bounded by an entry count and a byte budget, least recently used
// frames leaving first.
class DomainFrameCache {
 public:
  explicit DomainFrameCache(std::size_t max_entries = 16, std::size_t max_bytes = std::size_t{512} << 20);
  DomainFrameCache(const DomainFrameCache&) = delete;
  DomainFrameCache& operator=(const DomainFrameCache&) = delete;

  // The kept frame of this content, else the built one (kept; a build
  // failure keeps nothing). One call builds a missing frame: the others that
  // ask for the same key meanwhile wait for it, and look again when it is
  // done (after a failure, one of them builds). The published projection is
  // resolved with the frame (by `publish`, when given) and kept with it.
  std::expected<PreparedFrame, std::string> get(
      const FrameKey& key, const GeoBounds& box, std::span<const float> lat, std::span<const float> lon,
      const std::function<std::expected<ProjectedMapFrame, std::string>()>& build,
      const std::function<std::expected<render::ResolvedProjection, std::string>()>& publish = {});

  [[nodiscard]] std::size_t size() const;

 private:
  struct Key {
    FrameKey frame;
    std::array<std::uint64_t, 4> box{};
    std::uint64_t grid_sample = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  struct Entry {
    std::vector<float> lat;
    std::vector<float> lon;
    PreparedFrame prepared;
  };
  mutable std::mutex mutex_;
  base::LruCache<Key, Entry, KeyHash> entries_;
  struct BuildMark;
  // Keys whose frame a call is building, and the signal that one is done.
  std::unordered_set<Key, KeyHash> building_;
  std::condition_variable built_;
};

// The counts of frame builds, for reports.
struct FrameCacheStats {
  std::uint64_t builds = 0;
};

// A prepared frame, else a cached one, else the built one (inserted; a build
// failure leaves no entry).
std::expected<SharedMapFrame, std::string> lookup_projected_frame(
    const FrameKey& key, const PreparedFrameMap& prepared, ProjectedFrameCache& cache,
    const std::function<std::expected<ProjectedMapFrame, std::string>()>& build);

// Basemap linework for a domain: counties on state-sized maps, states and
// coasts on larger ones, coarse lines on global ones.
const std::vector<render::BasemapLineLayer>& direct_line_layers(const GeoBounds& box);
// The land, ocean and lake layers of the same detail.
const std::vector<render::BasemapFillLayer>& direct_fill_layers(const GeoBounds& box);

// ---------------------------------------------------------------- rendering

struct DirectRenderPlan {
  render::RenderRequest request;
  u128 field_ms = 0;
  u128 contour_ms = 0;
  u128 wind_ms = 0;
};

struct RenderCaches {
  ContourOverlayCache contours;
  BarbLayerCache barbs;
  StreamlineLayerCache streamlines;
  BarbStrideCache strides;
  ProjectedFrameCache frames;
  // The projection a map's georeference publishes, per frame key.
  SharedCache<FrameKey, render::ResolvedProjection, FrameKeyHash> published;
  // The domain coverage masks the maps of the batch share.
  std::shared_ptr<render::CoverageMaskCache> coverage_masks = std::make_shared<render::CoverageMaskCache>();
  // The streamline strokes the maps of the batch share.
  std::shared_ptr<render::StreamlineStrokeCache> streamline_strokes = std::make_shared<render::StreamlineStrokeCache>();
  // The basemap linework blends the maps of the batch share.
  std::shared_ptr<render::LinePlanCache> line_plans = std::make_shared<render::LinePlanCache>();
};

// Puts a frame into a request: projected grid, land and water layers (shared
// with the frame), basemap linework and the inverse-raster choice of regular
// lat/lon grids (moved from an rvalue).
void attach_frame(render::RenderRequest& request, ProjectedMapFrame&& frame);
void attach_frame(render::RenderRequest& request, const ProjectedMapFrame& frame);
// Appends the projected fill's band polygons to the request's polygon list
// (after any terrain polygons) and its lines after the frame's lines.
void append_contour_fill(render::RenderRequest& request, render::ContourFillLayers&& layers);

std::expected<DirectRenderPlan, DirectError> build_direct_product_render(
    const models::PlotRecipe& recipe, const SelectedField2D& fill, const LoadedFields& fields,
    const ProjectedMapFrame& frame, const GeoBounds& bounds, std::uint32_t width, std::uint32_t height,
    ContourOverlayCache& contour_cache, BarbLayerCache& barb_cache, StreamlineLayerCache& streamline_cache,
    BarbStrideCache& stride_cache, std::uint8_t render_mode, std::uint64_t fill_refinement);

std::expected<DirectRenderedProduct, DirectError> render_direct_product(
    const DirectRenderContext& context, const DirectRunSource& run, const RecipeFetchPlan& plan,
    const LoadedFields& fields, const FetchRuntimeTruths& truths, RenderCaches& caches,
    const PreparedFrameMap& prepared);
// Builds the request render_direct_product would draw for a single map and
// fills the batch caches of `caches` it would fill (its coverage masks and
// line plans) without drawing or writing anything: the map drawn later from
// fields on the same grid finds them made. Composed panels are passed over.
std::expected<void, DirectError> warm_direct_product(const DirectRenderContext& context, const DirectRunSource& run,
                                                     const RecipeFetchPlan& plan, const LoadedFields& fields,
                                                     RenderCaches& caches, const PreparedFrameMap& prepared);

// SKARVEL_RENDER_THREADS: max(1, P / 2) by default, P the CPUs this process
// may run on; clamped to 1 .. P.
std::size_t direct_render_threads();
// SKARVEL_DIRECT_RENDER_CHUNK: 16 by default, at least 1.
std::size_t direct_render_chunk_size();

// Renders every plan, on worker threads with 2 MiB stacks when more than
// one thread is allowed. Results come back in plan order. After a failure
// workers claim no further plan; the failure of the lowest plan index is
// returned.
std::expected<std::vector<DirectRenderedProduct>, DirectError> render_direct_products_parallel(
    const DirectRenderContext& context, const DirectRunSource& run, const std::vector<RecipeFetchPlan>& plans,
    const LoadedFields& fields, const FetchRuntimeTruths& truths, RenderCaches& caches,
    const PreparedFrameMap& prepared, std::size_t threads);

}  // namespace skarvel::products
