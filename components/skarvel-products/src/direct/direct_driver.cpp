// The direct product driver: file name, fetch truth, frame, render request,
// titles and captions, the timed render and the read-back of the file; the
// two composite recipes are drawn as sheets of member panels.
#include <cmath>

#include "base/result.hpp"
#include "base/fs.hpp"
#include "fmt/format.h"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel/products/projection_choice.hpp"
#include "skarvel_render/map/basemap.hpp"
#include "skarvel_render/panel/chrome_layout.hpp"
#include "skarvel_render/product/render.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/text/text.hpp"

namespace skarvel::products {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes UTF-8; a malformed byte counts as one character that is dropped.
std::vector<char32_t> code_points(std::string_view s) {
  // Each input byte sequence gives one code point, and U+FFFD stands for what cannot be decoded.
  // `direct_file_suffix` keeps only ASCII letters, digits and a few signs, so U+FFFD never reaches
  // a file name.
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 0xE2 shifted right by 4 is 14, so three bytes. A
    // continuation byte in lead position matches none and gives 0.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // Also catches a sequence cut off by the end of the text, so the loop below never reads past
    // it.
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1f for two bytes, 0x0f for three and
    // 0x07 for four.
    char32_t c = n == 1 ? b : b & (0x7f >> n);
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xc0) != 0x80) ok = false;
      c = (c << 6) | (cb & 0x3f);
    }
    out.push_back(ok ? c : 0xfffd);
    // After a bad sequence only the lead byte is skipped, so the bytes behind it get their own
    // chance: 0xC3 followed by "A" gives U+FFFD and then "A".
    i += ok ? n : 1;
  }
  return out;
}

// The record name and its three fields, as a debugger shows them.
std::string selector_debug(const FieldSelector& s) {
  return fmt::format("FieldSelector {{ field: {}, vertical: {}({}), product: {} }}", canonical_field_name(s.field),
                     vertical_kind_name(s.vertical.kind), s.vertical.value, product_text(s.product));
}

DirectError err(std::string text) { return DirectError{DirectErrorKind::Failed, std::move(text)}; }

// u128 is unsigned, so a plain subtraction with `b` larger than `a` would wrap to a huge time.
u128 saturating_sub(u128 a, u128 b) { return a > b ? a - b : 0; }

// A sheet of member panels. Width and height are those of one member panel and header is the strip
// above them, all in pixels for a 1600 by 900 canvas; `composite_sizes` scales them. Members are
// drawn in the order listed, and the first one supplies the grid for the shared frame.
struct CompositeLayout {
  std::string_view slug;
  std::vector<std::string_view> members;
  std::uint32_t rows, columns, width, height, header;
};

// Null means the slug is not a composite; the render and the warm-up both choose their path by
// this. The table is static, so the returned pointer stays valid.
const CompositeLayout* composite_layout(std::string_view slug) {
  static const CompositeLayout layouts[] = {
      {"cloud_cover_levels", {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"}, 1, 3, 420, 320, 64},
      {"precipitation_type",
       {"categorical_rain", "categorical_freezing_rain", "categorical_ice_pellets", "categorical_snow"},
       2,
       2,
       600,
       415,
       70},
  };
  for (const auto& l : layouts)
    if (l.slug == slug) return &l;
  return nullptr;
}

// Rounds to a pixel count between 1 and the largest 32-bit value. The limits are tested before the
// cast, because converting a double that is out of range is undefined; the negated test also sends
// NaN to 1.
std::uint32_t scaled(double v) {
  const double r = std::round(v);
  if (!(r >= 1.0)) return 1;
  if (r > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

// The header texts of a composite: the title's top and text size, the
// subtitle's.
constexpr std::int32_t kCompositeTitleY = 10, kCompositeSubtitleY = 35;
constexpr std::uint32_t kCompositeTitleSize = 2, kCompositeSubtitleSize = 1;
// The least width and height of a member's map rectangle, and the least
// width of its colour bar: the member chrome does not shrink with the panel,
// and below this its map is no more than a blob (at 640 x 320 it was one
// pixel row high) and its bar a stub with one label.
constexpr std::uint32_t kMinMemberMapPx = 100;

// `draw_composite` unpacks the fields by position, so their order matters.
struct CompositeSizes {
  std::uint32_t panel_width, panel_height, header;
};

// The panel and header sizes scaled with the canvas, raised where the canvas
// is too small for them: a member panel to hold a readable map inside its
// chrome, the header to hold its subtitle above the members' titles.
CompositeSizes composite_sizes(const CompositeLayout& layout, double W, double H) {
  // An 800 by 450 canvas halves the precipitation sheet: panels of 300 by 208 (207.5 rounded) and
  // a header of 35, before the minimum sizes below are applied.
  CompositeSizes z{scaled(W / 1600.0 * layout.width), scaled(layout.height * (H / 900.0)),
                   scaled(H / 900.0 * layout.header)};
  const render::ChromeScale chrome{render::FixedChromeScale{chrome_scale_from_env()}};
  const render::ChromeMetrics metrics = render::chrome_base_metrics(4, render::plot_style_from_env());
  // The chrome is laid out again for each new panel size, so the shortfall is measured anew every
  // round. The bound makes the loop end even if the minimum is not reached, and the last size is
  // then used.
  for (int round = 0; round < 8; ++round) {
    // The map's height as the frame is fitted to it: clear of the bar's labels.
    const double h =
        render::chrome_layout_with_override(4, z.panel_width, z.panel_height, true, true, true, chrome).second;
    const render::ChromeLayout l =
        render::scale_chrome_layout(z.panel_width, z.panel_height, true, true, metrics, chrome);
    // The map and its colour bar must both reach the minimum, so the narrower of the two decides.
    const std::uint32_t w = std::min(l.map_width, l.bar_width);
    if (h >= kMinMemberMapPx && w >= kMinMemberMapPx) break;
    // Grows by exactly what is missing: a map 60 pixels high adds 40 to the panel. Height and
    // width are corrected independently in the same round.
    if (h < kMinMemberMapPx) z.panel_height = scaled(z.panel_height + (kMinMemberMapPx - h));
    // The subtraction is unsigned and relies on the test before it; the sum is formed as a double
    // so that `scaled` can clamp it.
    if (w < kMinMemberMapPx) z.panel_width = scaled(static_cast<double>(z.panel_width) + (kMinMemberMapPx - w));
  }
  // The subtitle's position is fixed and does not scale with the canvas. A header scaled down to
  // 35 pixels would end where the subtitle starts at y 35, so it is raised by a full text line.
  const std::uint32_t subtitle_bottom =
      static_cast<std::uint32_t>(kCompositeSubtitleY) + render::text_line_height_px(kCompositeSubtitleSize, 1.0f, true);
  z.header = std::max(z.header, subtitle_bottom);
  return z;
}

// The context's own text wins; the default is built only when there is none. The source line works
// the same way.
std::string run_line_of(const DirectRenderContext& c, const DirectRunSource& run) {
  return c.run_line ? *c.run_line : default_run_line(c, run.cycle_hour);
}
std::string source_line_of(const DirectRenderContext& c, const DirectRunSource& run) {
  return c.source_description ? *c.source_description : default_source_line(run.source);
}

// The outcome of either drawing path. Times that a path does not measure stay zero, such as
// `compose_ms` for a single map.
struct Drawn {
  TimedMapRender timed;
  u128 projection_ms = 0, field_ms = 0, contour_ms = 0, wind_ms = 0, render_ms = 0, compose_ms = 0;
};

// Draws a sheet in four steps: one frame from the first member's grid, a render request per member
// in that frame, the panels composed under a blank header, then the header texts drawn over the
// finished canvas. The first missing recipe or field ends it before a file is written.
std::expected<Drawn, DirectError> draw_composite(const DirectRenderContext& c, const DirectRunSource& run,
                                                 const CompositeLayout& layout, const models::PlotRecipe& recipe,
                                                 const std::filesystem::path& path, const LoadedFields& fields,
                                                 RenderCaches& caches, const PreparedFrameMap& prepared) {
  const auto [pw, ph, header] = composite_sizes(layout, c.canvas_width, c.canvas_height);
  // Finds a member's recipe and its loaded fill field. The pair holds pointers, the second into
  // `fields`, so the map must stay unchanged while they are in use.
  auto member_fill = [&](std::string_view slug)
      -> std::expected<std::pair<const models::PlotRecipe*, const SelectedField2D*>, DirectError> {
    const models::PlotRecipe* r = models::find_plot_recipe(slug);
    if (r == nullptr) return std::unexpected(err(fmt::format("missing component recipe '{}'", slug)));
    if (!r->fill.selector) return std::unexpected(err("component recipe filled field missing selector binding"));
    auto it = fields.find(*r->fill.selector);
    if (it == fields.end())
      return std::unexpected(err("missing component selector " + selector_debug(*r->fill.selector)));
    return std::pair{r, &it->second};
  };
  TESSOR_ASSIGN_OR_RETURN(auto first, member_fill(layout.members.front()));
  const SelectedField2D& f0 = *first.second;
  Drawn out;
  const std::uint64_t t1 = monotonic_ns();
  // The preset 4 here must agree with the one set on each member request and used in
  // `composite_sizes`, or the frame would be fitted to another map rectangle than the one drawn.
  const double aspect = map_area_aspect_ratio(4, pw, ph);
  const FrameKey key = frame_key(f0, pw, ph, aspect);
  // The frame is built inside a callback so that the lookup can go without it when the prepared
  // frames or the cache already hold this key.
  auto frame = lookup_projected_frame(key, prepared, caches.frames, [&] {
    GeoBounds box = c.domain_bounds;
    return build_map_frame(f0.grid.lat_deg, f0.grid.lon_deg, f0.projection, box, aspect,
                           direct_line_layers(c.domain_bounds), direct_fill_layers(c.domain_bounds));
  });
  if (!frame) return std::unexpected(err(frame.error()));
  out.projection_ms = elapsed_ms_since(t1);
  const std::uint64_t t2 = monotonic_ns();
  std::vector<render::RenderRequest> members;
  for (std::string_view slug : layout.members) {
    TESSOR_ASSIGN_OR_RETURN(auto m, member_fill(slug));
    const SelectedField2D& fill = *m.second;
    // Projection and bounds are chosen for each member from its own field, while the frame passed
    // below is the shared one.
    const MapProjection p = choose_map_projection(fill.projection, c.domain_bounds, projection_variant_from_env());
    const GeoBounds b = presentation_bounds(c.domain_bounds, p, aspect);
    TESSOR_ASSIGN_OR_RETURN(auto plan, build_direct_product_render(*m.first, fill, fields, **frame, b, pw, ph,
                                                                   caches.contours, caches.barbs, caches.streamlines,
                                                                   caches.strides, c.render_mode, c.fill_refinement));
    // Summed over the members, so the reported step times cover the whole sheet.
    out.field_ms += plan.field_ms;
    out.contour_ms += plan.contour_ms;
    out.wind_ms += plan.wind_ms;
    render::RenderRequest& req = plan.request;
    // Each member is a panel of the sheet, so its canvas is the panel size and not the canvas of
    // the context.
    req.canvas_width = pw;
    req.canvas_height = ph;
    req.chrome_preset = 4;
    req.coverage_masks = caches.coverage_masks;
    req.streamline_strokes = caches.streamline_strokes;
    req.line_plans = caches.line_plans;
    // Run and source are written once in the sheet's header, so the members go without them.
    req.subtitle_left.reset();
    req.subtitle_right.reset();
    clear_source_sampling_flag(req, run.source);
    if (c.city_labels) {
      // In the frame the members share, built over the first member's grid.
      auto placed = place_city_labels(
          req, *c.city_labels, CityDomain{c.domain_slug, c.domain_bounds}, f0.grid.lat_deg, f0.grid.lon_deg,
          domain_frame_settings(f0.grid.lat_deg, f0.grid.lon_deg, f0.projection, c.domain_bounds, aspect));
      if (!placed) return std::unexpected(err(placed.error()));
    }
    // The order of this list is the order in which panels are handed to the layout, so it has to
    // follow `layout.members`.
    members.push_back(std::move(req));
  }
  out.render_ms = elapsed_ms_since(t2);
  const std::uint64_t t3 = monotonic_ns();
  render::PanelLayout pl;
  // Leaves the header strip free above the first row; the header texts are drawn into it after
  // composing.
  pl.top = header;
  pl.rows = layout.rows;
  pl.columns = layout.columns;
  pl.panel_width = pw;
  pl.panel_height = ph;
  pl.background = render::Rgba{255, 255, 255, 255};
  auto canvas = render::render_panel_png(pl, members);
  if (!canvas) return std::unexpected(err(canvas.error().message()));
  out.compose_ms = elapsed_ms_since(t3);
  const render::Rgba black{0, 0, 0, 255};
  // Both centred, shortened with "..." to the sheet's width.
  const auto header_text = [&](const std::string& text, std::int32_t y, std::uint32_t size) {
    render::draw_label_text(*canvas, render::fit_text_with_ellipsis(text, canvas->width, size, true), y, black, size);
  };
  header_text(decorate_direct_title(c, std::nullopt, recipe.title), kCompositeTitleY, kCompositeTitleSize);
  header_text(run_line_of(c, run) + " | " + source_line_of(c, run), kCompositeSubtitleY, kCompositeSubtitleSize);
  // A bare file name has an empty parent path, and creating a directory from an empty path would
  // report an error.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(err(base::fs::os_error_text(ec.value())));
  }
  auto saved = save_composed_canvas(*canvas, path, c.png_encoding);
  if (!saved) return std::unexpected(err(saved.error().message()));
  out.timed = std::move(*saved);
  // Cleared on purpose and paired with a stated reason, so a reader of the output can tell this
  // case from a lost georeference.
  out.timed.georeference.reset();
  out.timed.georeference_absence =
      "composite panel: one PNG composes multiple member maps; no single plot rectangle or projection describes the "
      "file";
  return out;
}

// The render request of a single map, the times of its steps in `out`.
std::expected<render::RenderRequest, DirectError> single_map_request(const DirectRenderContext& c,
                                                                     const DirectRunSource& run,
                                                                     const RecipeFetchPlan& plan,
                                                                     const LoadedFields& fields, RenderCaches& caches,
                                                                     const PreparedFrameMap& prepared, Drawn& out) {
  // `plan.recipe` must not be null; `render_direct_product` and `warm_direct_product` both test it
  // before they get here.
  const models::PlotRecipe& recipe = *plan.recipe;
  if (!recipe.fill.selector) return std::unexpected(err("recipe filled field missing selector binding"));
  auto it = fields.find(*recipe.fill.selector);
  if (it == fields.end())
    return std::unexpected(err("missing filled selector " + selector_debug(*recipe.fill.selector)));
  const SelectedField2D& fill = it->second;
  const std::uint64_t t1 = monotonic_ns();
  // True for a geopotential height fill off the surface whose recipe has no contour of its own. It
  // feeds the choice of chrome kind, which in turn sets the map's aspect.
  const bool from_fill = fill.selector.field == CanonicalField::GeopotentialHeight &&
                         fill.selector.vertical.kind != VerticalKind::Surface && !recipe.contour.has_value();
  const ChromeKind chrome = chrome_kind_for_product(recipe, fill.selector, from_fill);
  const auto kind = static_cast<std::uint8_t>(chrome);
  // Everything below depends on this value: the presentation bounds, the frame key, the frame, the
  // published projection and the city labels. It has to be computed once and shared.
  const double aspect = map_area_aspect_ratio(kind, c.canvas_width, c.canvas_height);
  const MapProjection p = choose_map_projection(fill.projection, c.domain_bounds, projection_variant_from_env());
  const GeoBounds b = presentation_bounds(c.domain_bounds, p, aspect);
  // Canvas size and aspect are part of the key, so one field drawn at two sizes does not share a
  // frame.
  const FrameKey key = frame_key(fill, c.canvas_width, c.canvas_height, aspect);
  auto frame = lookup_projected_frame(key, prepared, caches.frames, [&] {
    GeoBounds box = c.domain_bounds;
    return build_map_frame(fill.grid.lat_deg, fill.grid.lon_deg, fill.projection, box, aspect,
                           direct_line_layers(c.domain_bounds), direct_fill_layers(c.domain_bounds));
  });
  if (!frame) return std::unexpected(err(frame.error()));
  out.projection_ms = elapsed_ms_since(t1);
  const std::uint64_t t2 = monotonic_ns();
  TESSOR_ASSIGN_OR_RETURN(
      auto built,
      build_direct_product_render(recipe, fill, fields, **frame, b, c.canvas_width, c.canvas_height, caches.contours,
                                  caches.barbs, caches.streamlines, caches.strides, c.render_mode, c.fill_refinement));
  out.render_ms = elapsed_ms_since(t2);
  out.field_ms = built.field_ms;
  out.contour_ms = built.contour_ms;
  out.wind_ms = built.wind_ms;
  // A reference into `built`, so the changes below go into the plan's own request.
  render::RenderRequest& req = built.request;
  // The projection the georeference publishes.
  const auto& lat = fill.grid.lat_deg;
  const auto& lon = fill.grid.lon_deg;
  if (lat.size() != lon.size()) return std::unexpected(err("lat/lon arrays must have the same length"));
  if (lat.empty()) return std::unexpected(err("lat/lon arrays must not be empty"));
  // Maps of one frame key publish one projection: it is resolved (the whole
  // grid projected) once, with the prepared frame when there is one.
  std::optional<render::ResolvedProjection> resolved;
  // Looks first in the prepared frames, then in the cache, and projects the grid only when both
  // come up empty. A prepared frame without a published projection also falls through to the
  // cache.
  if (auto kept = prepared.find(key); kept != prepared.end()) resolved = kept->second.published;
  if (!resolved) resolved = caches.published.find(key);
  if (!resolved) {
    // This `built` hides the render plan inside the block only; `req` still refers to the outer
    // one.
    auto built = build_projected_map_for_domain(lat, lon, fill.projection, c.domain_bounds, aspect);
    if (!built) return std::unexpected(err(built.error()));
    // Takes what the cache hands back, so later maps with this key find the projection there.
    resolved = caches.published.insert(key, *built);
  }
  const GeoBounds& db = c.domain_bounds;
  // The order is west, east, south, north.
  req.geographic_bounds = std::array<double, 4>{db.west, db.east, db.south, db.north};
  req.published_projection = *resolved;
  req.coverage_masks = caches.coverage_masks;
  req.streamline_strokes = caches.streamline_strokes;
  req.line_plans = caches.line_plans;
  clear_source_sampling_flag(req, run.source);
  // The plan's product is passed for the title, whereas a composite passes none because its
  // members may differ.
  req.title = decorate_direct_title(c, std::string(plan.plan.product), recipe.title);
  req.subtitle_left = run_line_of(c, run);
  req.subtitle_right = source_line_of(c, run);
  if (c.city_labels) {
    // The settings are derived from the same coordinates, projection, bounds and aspect as the
    // frame, so that the labels land on the map that is drawn.
    auto placed = place_city_labels(req, *c.city_labels, CityDomain{c.domain_slug, c.domain_bounds}, lat, lon,
                                    domain_frame_settings(lat, lon, fill.projection, c.domain_bounds, aspect));
    if (!placed) return std::unexpected(err(placed.error()));
  }
  if (c.overlays) {
    auto drawn = draw_map_overlays(*c.overlays, req, lat, lon, fill.projection, c.domain_bounds, aspect);
    if (!drawn) return std::unexpected(err(drawn.error()));
  }
  // Comes last, so annotations are applied to a request that already has its titles, labels and
  // overlays.
  if (c.annotations) apply_panel_annotations(*c.annotations, req);
  // `req` is a reference, so a plain return would copy the whole request with its field.
  return std::move(req);
}

// `single_map_request` writes its step times into `out`, and the render result joins them there.
// When it fails, nothing has been rendered or written.
std::expected<Drawn, DirectError> draw_single(const DirectRenderContext& c, const DirectRunSource& run,
                                              const RecipeFetchPlan& plan, const std::filesystem::path& path,
                                              const LoadedFields& fields, RenderCaches& caches,
                                              const PreparedFrameMap& prepared) {
  Drawn out;
  TESSOR_ASSIGN_OR_RETURN(const render::RenderRequest req,
                          single_map_request(c, run, plan, fields, caches, prepared, out));
  auto timed = render_product_map_timed(req, path, c.png_encoding);
  if (!timed) return std::unexpected(err(timed.error().message()));
  out.timed = std::move(*timed);
  return out;
}

}  // namespace

namespace {

// County lines only where they stay readable: state-sized boxes.
render::BasemapDetail direct_basemap_detail(const GeoBounds& box) {
  // The global class is tested before the size limits. Otherwise a box of 10 by 8 degrees gets
  // full detail and one of 25 by 10 standard, since both limits must hold.
  if (map_scale_class(box) == MapScaleClass::Global) return render::BasemapDetail::coarse;
  if (lon_span(box) <= 20.0 && lat_span(box) <= 15.0) return render::BasemapDetail::full;
  return render::BasemapDetail::standard;
}

}  // namespace

// The linework and the fills of one detail are loaded when a map first asks
// for them.
const std::vector<render::BasemapLineLayer>& direct_line_layers(const GeoBounds& box) {
  // Lines and fills take their detail from the same function, so a map never mixes two levels.
  return render::basemap_line_layers(false, direct_basemap_detail(box));
}

const std::vector<render::BasemapFillLayer>& direct_fill_layers(const GeoBounds& box) {
  return render::basemap_fill_layers(false, direct_basemap_detail(box));
}

// Trims whitespace, lowers ASCII letters, turns inner spaces into underscores and drops other
// characters: " Run 2/Test " is trimmed to "Run 2/Test" and gives "_run_2test".
std::string direct_file_suffix(const std::optional<std::string>& tag) {
  if (!tag) return "";
  const auto cps = code_points(*tag);
  std::size_t a = 0, b = cps.size();
  while (a < b && is_unicode_space(cps[a])) ++a;
  while (b > a && is_unicode_space(cps[b - 1])) --b;
  // A tag of nothing but whitespace counts as no tag.
  if (a == b) return "";
  std::string t;
  for (std::size_t i = a; i < b; ++i) {
    const char32_t c = cps[i];
    if (c >= 'A' && c <= 'Z')
      t += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      t += static_cast<char>(c);
    else if (is_unicode_space(c))
      t += '_';
  }
  // Separators at the ends are removed so that a tag such as "-a-" does not double the underscore
  // put in front.
  const auto strip = [](char ch) { return ch == '_' || ch == '-' || ch == '.'; };
  std::size_t s = 0, e = t.size();
  while (s < e && strip(t[s])) ++s;
  while (e > s && strip(t[e - 1])) --e;
  return "_" + t.substr(s, e - s);
}

std::string direct_file_name(const DirectRenderContext& c, std::uint8_t cycle_hour, std::string_view slug) {
  std::string model(model_id_text(c.model));
  for (char& ch : model)
    if (ch == '-') ch = '_';
  // The suffix brings its own underscore, so none stands between the last two fields. The cycle
  // hour is not padded, the forecast hour is: "6z_f012".
  return fmt::format("skarvel_{}_{}_{}z_f{:03}_{}_{}{}.png", model, c.cycle_date, cycle_hour, c.forecast_hour,
                     c.domain_slug, slug, direct_file_suffix(c.file_tag));
}

std::string default_run_line(const DirectRenderContext& c, std::uint8_t cycle_hour) {
  return run_subtitle_for_forecast_hour(c.model, c.cycle_date, cycle_hour, c.forecast_hour);
}

std::string default_source_line(SourceId source) { return fmt::format("source: {}", source_id_text(source)); }

void clear_source_sampling_flag(render::RenderRequest& request, SourceId source) {
  // Changes the request for this one source only, and only when nearest sampling is on; any other
  // request keeps the value its builder set.
  if (source == SourceId::AifsInference && request.nearest_sampling) request.nearest_sampling = false;
}

// Resolves the file path and the fetch truth first, draws the sheet or the single map, then reads
// the written file back and gathers the result. A missing truth fails before any drawing, so no
// file is left behind for it.
std::expected<DirectRenderedProduct, DirectError> render_direct_product(
    const DirectRenderContext& c, const DirectRunSource& run, const RecipeFetchPlan& plan, const LoadedFields& fields,
    const FetchRuntimeTruths& truths, RenderCaches& caches, const PreparedFrameMap& prepared) {
  const std::uint64_t t0 = monotonic_ns();
  if (plan.recipe == nullptr) return std::unexpected(err("recipe filled field missing selector binding"));
  const models::PlotRecipe& recipe = *plan.recipe;
  const std::filesystem::path path = c.output_folder / direct_file_name(c, run.cycle_hour, recipe.slug);
  const std::string product(plan.plan.product);
  // The truths are keyed by canonical family and not by the plan's product, so the family has to
  // be worked out before the lookup.
  const std::string family = canonical_family_for_plan(c, product, models::plan_selectors(plan.plan));
  auto truth_it = truths.find(family);
  if (truth_it == truths.end())
    return std::unexpected(err(fmt::format("missing direct fetch runtime truth for canonical family '{}'", family)));
  const FetchRuntimeTruth& truth = truth_it->second;
  // A placeholder error; one of the two branches below always replaces it.
  std::expected<Drawn, DirectError> drawn = std::unexpected(DirectError{});
  if (const CompositeLayout* layout = composite_layout(recipe.slug)) {
    drawn = draw_composite(c, run, *layout, recipe, path, fields, caches, prepared);
  } else {
    drawn = draw_single(c, run, plan, path, fields, caches, prepared);
  }
  TESSOR_TRY(drawn);
  // The file as written, read back.
  auto written = read_back_png(path);
  if (!written) return std::unexpected(err(written.error()));
  DirectRenderedProduct out;
  out.output_path = path;
  // Hash and size come from the file on disk, not from the buffer that was encoded.
  out.png_sha256 = std::move(written->sha256);
  out.png_bytes = written->bytes;
  DirectTimings& t = out.timings;
  t.panel = drawn->timed.timings;
  t.write_ms = drawn->timed.write_ms;
  t.timed_total_ms = drawn->timed.total_ms;
  t.projection_ms = drawn->projection_ms;
  t.field_ms = drawn->field_ms;
  t.contour_ms = drawn->contour_ms;
  t.wind_ms = drawn->wind_ms;
  t.render_ms = drawn->render_ms;
  t.compose_ms = drawn->compose_ms;
  // Taken after the read-back, so it includes that as well as the drawing and writing.
  t.elapsed_ms = elapsed_ms_since(t0);
  t.elapsed_without_projection_ms = saturating_sub(t.elapsed_ms, t.projection_ms);
  t.png_width = drawn->timed.png_width;
  t.png_height = drawn->timed.png_height;
  out.recipe_slug = recipe.slug;
  out.title = decorate_direct_title(c, product, recipe.title);
  out.product = product;
  out.source_name = truth.source;
  out.location = truth.location;
  out.fetch_keys = {truth.fetch_key};
  // Moves out only the two georeference members; `frame_px` is read from the same object
  // afterwards and is unaffected.
  out.georeference = std::move(drawn->timed.georeference);
  out.georeference_absence = std::move(drawn->timed.georeference_absence);
  out.frame_px = drawn->timed.frame_px;
  out.slug_class = recipe.slug == "composite_reflectivity_uh" || recipe.slug == "cloud_cover_levels" ||
                           recipe.slug == "precipitation_type"
                       ? 2
                       : 1;
  out.source_id = truth.source_id;
  return out;
}

// Fills the caches ahead of a render by building the same request as `draw_single`, which resolves
// the frame and the published projection under the same key. Composites and plans without a recipe
// are skipped and count as success.
std::expected<void, DirectError> warm_direct_product(const DirectRenderContext& c, const DirectRunSource& run,
                                                     const RecipeFetchPlan& plan, const LoadedFields& fields,
                                                     RenderCaches& caches, const PreparedFrameMap& prepared) {
  if (plan.recipe == nullptr || composite_layout(plan.recipe->slug) != nullptr) return {};
  // Receives the step times, which are of no interest here and are dropped.
  Drawn unused;
  TESSOR_ASSIGN_OR_RETURN(const render::RenderRequest req,
                          single_map_request(c, run, plan, fields, caches, prepared, unused));
  if (auto warmed = render::warm_map_caches(req, render::plot_style_from_env()); !warmed)
    return std::unexpected(err(warmed.error().message()));
  return {};
}

}  // namespace skarvel::products
