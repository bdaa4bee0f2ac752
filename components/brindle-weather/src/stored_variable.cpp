/*
 * Draws one stored 2-D variable as a map without a recipe and builds the file name it is saved
 * under. render_stored_variable reads the plane, picks a colour presentation, converts the values
 * to display units, obtains a map frame and writes the PNG. The order matters: the value range is
 * taken before the conversion, and the values are moved into the request only after the size
 * check. A caller may pass a frame cache so that variables on the same grid reuse one frame.
 */
#include "brindle_weather/stored_variable.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/text/debug_quote.hpp"
#include "base/hash/fnv.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "brindle_weather/nothing_to_draw.hpp"
#include "generic_presentation.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/map_frame.hpp"
#include "skarvel/products/overlays.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel/products/timed_render.hpp"
#include "skarvel_render/theme/advisory.hpp"
#include "skarvel_render/product/product_request.hpp"

namespace brindle_weather {

namespace fs = std::filesystem;
namespace products = skarvel::products;
namespace render = skarvel::render;

// Makes a variable name usable in a file name. Letters are lowercased, digits kept, and a run of
// other characters becomes one underscore, so "TMP: 2 m" gives the text "tmp_2_m". The hash is
// taken from the untouched name, so names that fold or shorten to the same text still get
// different files, barring a hash collision.
std::string stored_variable_file_token(std::string_view name) {
  std::string text;
  bool pending_separator = false;
  for (unsigned char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit) {
      // The underscore is written only once a further letter or digit arrives, and not at the
      // start, which is how runs collapse.
      if (pending_separator && !text.empty()) text.push_back('_');
      pending_separator = false;
      // Setting bit 0x20 lowercases an ASCII letter ('T' 0x54 becomes 't' 0x74) and leaves a
      // lowercase one as it is.
      text.push_back(letter ? static_cast<char>(c | 0x20) : static_cast<char>(c));
    } else {
      pending_separator = true;
    }
  }
  // Leading and trailing separators are never written.
  if (text.empty()) text = "unnamed";
  // The cap applies to the readable part alone; the prefix and the hash are added afterwards and
  // are never cut.
  if (text.size() > 56) text.resize(56);
  return fmt::format("var_{}_{}", text, base::fnv::hex16(base::fnv::hash64(name)));
}

// Joins model, cycle, hour, domain, variable and an optional suffix. Dashes in the model become
// underscores, and the forecast hour is padded, so hour 6 reads "f006", while the cycle hour is
// written as given.
std::string stored_variable_file_name(const BatchRenderSettings& settings, const StoreHourLabels& labels,
                                      std::string_view name) {
  std::string model(skarvel::model_id_text(settings.model));
  for (char& c : model)
    if (c == '-') c = '_';
  const std::string suffix = labels.file_suffix ? "_" + *labels.file_suffix : std::string();
  return fmt::format("skarvel_{}_{}_{}z_f{:03}_{}_{}{}.png", model, settings.cycle_date, settings.cycle_hour,
                     labels.forecast_hour, settings.domain.slug, stored_variable_file_token(name), suffix);
}

// Converts in place. A code that matches no conversion leaves the values as they were and reports
// nothing.
void apply_display_conversion(std::uint8_t code, std::span<float> values) noexcept {
  if (auto c = products::display_conversion_from_code(code)) products::apply_display_conversion(*c, values);
}

// Returns an error for an unknown name, a failed read, a plane without finite values or any later
// step that fails. frames may be null, in which case the frame is built for this map alone.
std::expected<RenderedVariable, BrindleError> render_stored_variable(const StoreFieldSource& source,
                                                                     const BatchRenderSettings& settings,
                                                                     std::uint16_t hour, std::string_view name,
                                                                     products::DomainFrameCache* frames) {
  const std::uint64_t start = products::monotonic_ns();
  const sk_store::SksVariableMeta* meta = source.surface_variable(name);
  if (meta == nullptr) {
    return std::unexpected(
        BrindleError::plain(fmt::format("stored 2-D variable {} does not exist", base::debug_quote(name))));
  }
  auto plane = source.reader.read_grid_2d(source.grid, name);
  if (!plane) return std::unexpected(BrindleError::from_store(std::move(plane.error())));

  // Measured on the stored values, in the same units as plane->units, because both go to
  // resolve_color_range together. Moving the conversion above it would mix converted numbers with
  // the stored unit.
  const std::optional<std::pair<float, float>> range = products::finite_value_range(plane->values);
  // Nothing to draw: the plane is skipped, not drawn blank.
  if (!range) return std::unexpected(BrindleError::nothing_to_draw(no_finite_values_reason({plane_level_text(*meta)})));
  // A curated style wins. Without one, an advisory is emitted and the colours are worked out from
  // the plane's own range, so two hours of such a variable may be coloured on different scales.
  std::optional<products::FieldPresentation> presentation = curated_plane_presentation(*meta, settings.model);
  if (!presentation) {
    render::emit_advisory(render::generic_style_advisory(name));
    presentation = products::resolve_color_range(name, plane->units, range);
  }
  products::apply_display_conversion(presentation->conversion, plane->values);

  // These are references into plane->grid and are used until the overlays are drawn. The request
  // below therefore copies the grid and moves only the values.
  const std::vector<float>& lat = plane->grid.lat_deg;
  const std::vector<float>& lon = plane->grid.lon_deg;
  const std::optional<skarvel::GridProjection>& projection = source.grid.projection;
  const products::GeoBounds bounds{settings.domain.west, settings.domain.east, settings.domain.south,
                                   settings.domain.north};
  const double aspect = products::map_area_aspect_ratio(0, settings.width, settings.height);
  const auto build = [&]() {
    // A fresh copy for each call, so bounds itself stays as the settings gave it for the steps
    // that follow.
    products::GeoBounds box = bounds;
    return products::build_map_frame(lat, lon, projection, box, aspect, products::direct_line_layers(bounds),
                                     products::direct_fill_layers(bounds));
  };
  const auto publish = [&]() { return products::build_projected_map_for_domain(lat, lon, projection, bounds, aspect); };
  products::PreparedFrame frame;
  if (frames != nullptr) {
    // Grid shape, canvas size, aspect and projection identify the frame. The aspect is keyed by
    // its bit pattern, which makes the comparison exact. Bounds and coordinates are not in the key
    // but are handed to get separately.
    const products::FrameKey key{plane->grid.shape.nx,
                                 plane->grid.shape.ny,
                                 settings.width,
                                 settings.height,
                                 std::bit_cast<std::uint64_t>(aspect),
                                 products::projection_text(projection)};
    auto got = frames->get(key, bounds, lat, lon, build, publish);
    if (!got) return std::unexpected(BrindleError::plain(std::move(got.error())));
    frame = std::move(*got);
  } else {
    auto built = build();
    if (!built) return std::unexpected(BrindleError::plain(std::move(built.error())));
    frame.frame = std::make_shared<const products::ProjectedMapFrame>(std::move(*built));
  }

  const std::size_t nx = plane->grid.shape.nx;
  const std::size_t ny = plane->grid.shape.ny;
  auto cells = skarvel::check_grid_shape(nx, ny);
  if (!cells) return std::unexpected(BrindleError::from_skarvel(std::move(cells.error())));
  // The shape must account for exactly the number of values read: a 3 by 2 grid needs six. This
  // has to be tested before the values are moved into the request.
  if (*cells != plane->values.size()) {
    return std::unexpected(BrindleError::from_skarvel(skarvel::SkarvelError::invalid_grid_shape(nx, ny)));
  }

  TESSOR_ASSIGN_OR_RETURN(auto labels, store_hour_labels(settings, hour, source.exact_time));
  // A subtitle from the hour labels takes precedence; otherwise one is made from the cycle and a
  // forecast hour written like "F006".
  const std::string subtitle = labels.subtitle ? *labels.subtitle
                                               : products::format_run_time_labels(
                                                     settings.model, settings.cycle_date, settings.cycle_hour,
                                                     labels.forecast_hour, fmt::format("F{:03}", labels.forecast_hour));
  const std::string source_line = settings.source_label
                                      ? fmt::format("source: {}", *settings.source_label)
                                      : fmt::format("source: {}", skarvel::source_id_text(settings.source));

  // The units come from the presentation, not the plane, because the values have been converted by
  // now. plane->values is empty for practical purposes after this line.
  render::RenderRequest req = render::product_panel_request(
      render::MapField{std::string(name), presentation->units, plane->grid, std::move(plane->values)});
  products::apply_field_presentation(req, *presentation);
  req.show_colorbar = true;
  req.subtitle_left = subtitle;
  req.subtitle_right = source_line;
  req.canvas_width = settings.width;
  req.canvas_height = settings.height;
  req.geographic_bounds = std::array<double, 4>{bounds.west, bounds.east, bounds.south, bounds.north};
  products::attach_frame(req, *frame.frame);
  // A frame built directly above has no published projection yet, so it is computed here. One that
  // came with the frame is used without repeating the work.
  if (!frame.published) {
    auto resolved = publish();
    if (!resolved) return std::unexpected(BrindleError::plain(std::move(resolved.error())));
    frame.published = *resolved;
  }
  req.published_projection = *frame.published;

  // Overlays are drawn after the frame and projection have been attached to the request, and
  // annotations come last.
  if (settings.overlays) {
    auto drawn = products::draw_map_overlays(*settings.overlays, req, lat, lon, projection, bounds, aspect);
    if (!drawn) return std::unexpected(BrindleError::plain(std::move(drawn.error())));
  }
  if (settings.annotations) products::apply_panel_annotations(*settings.annotations, req);

  std::error_code ec;
  fs::create_directories(settings.out_dir, ec);
  if (ec) {
    return std::unexpected(BrindleError::io(
        fmt::format("create {}: {}", base::fs::display_path(settings.out_dir), base::fs::os_error_text(ec.value()))));
  }
  const fs::path path = settings.out_dir / stored_variable_file_name(settings, labels, name);
  // The batch render flag is the PNG encoding mode: on asks for the fast one.
  auto timed = products::render_product_map_timed(req, path, settings.render_flag ? 1 : 0);
  if (!timed) return std::unexpected(BrindleError::render(timed.error().message()));

  RenderedVariable out;
  out.path = path;
  // Counts from before the plane was read, so it covers loading and styling as well as drawing and
  // writing.
  out.elapsed_ms = products::elapsed_ms_since(start);
  out.name = std::string(name);
  if (timed->georeference) {
    out.georeference = *timed->georeference;
  } else {
    out.georeference = timed->georeference_absence.value_or(std::string());
  }
  return out;
}

}  // namespace brindle_weather
