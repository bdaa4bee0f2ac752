#include "sk_reruraro/mesh/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/program/ending_signals.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "sk_reruraro/mesh/history.hpp"
#include "sk_reruraro/shared/record_text.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/field_presentation.hpp"
#include "skarvel/products/map_frame.hpp"
#include "skarvel_render/panel/chrome_layout.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/map/projection.hpp"
#include "skarvel_render/product/render.hpp"
#include "skarvel_render/theme/theme.hpp"

namespace sk_reruraro {
namespace sr = skarvel::render;

namespace {

constexpr double kDegToRad = 0.017453292519943295;

sr::Rgba hex_rgba(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
          255};
}

}  // namespace

void continue_rings_past_antimeridian(const MeshGrid& mesh, const sr::ProjectionTransform& transform, MeshMap& map) {
  if (transform.kind != sr::ProjectionKind::Robinson && transform.kind != sr::ProjectionKind::Geographic) return;
  // x grows linearly with the longitude's offset from the central meridian:
  // a ring that runs past the antimeridian (and its copy shifted by 360
  // degrees) keeps going instead of wrapping to the far side of the map.
  for (std::size_t r = 0; r < mesh.rings.size() && r < map.ring_spans.size(); ++r) {
    const auto [start, length] = map.ring_spans[r];
    for (std::size_t i = 0; i < length && i < mesh.rings[r].size() && start + i < map.ring_points.size(); ++i) {
      const double d = mesh.rings[r][i].second - transform.central_meridian, wd = sr::wrap_longitude(d);
      if (d != wd && wd != 0.0) map.ring_points[start + i].x *= d / wd;
    }
  }
}

std::vector<sr::MeshCell> mesh_cell_polygons(const MeshGrid& mesh, const MeshMap& map,
                                             const std::vector<double>& values, const std::vector<char>& drawn) {
  std::vector<sr::MeshCell> cells;
  cells.reserve(map.ring_spans.size());
  for (std::size_t r = 0; r < map.ring_spans.size(); ++r) {
    const std::uint64_t k = r < mesh.ring_cells.size() ? mesh.ring_cells[r] : UINT64_MAX;
    sr::MeshCell cell;
    const bool has = k < values.size() && k < drawn.size() && drawn[k] != 0;
    cell.value = has ? values[k] : std::numeric_limits<double>::quiet_NaN();
    cell.weight = has ? 1.0 : 0.0;
    const auto [start, length] = map.ring_spans[r];
    if (start <= map.ring_points.size() && length <= map.ring_points.size() - start)
      cell.polygon.assign(map.ring_points.begin() + static_cast<std::ptrdiff_t>(start),
                          map.ring_points.begin() + static_cast<std::ptrdiff_t>(start + length));
    cells.push_back(std::move(cell));
  }
  return cells;
}

namespace {

std::vector<sr::Rgba> difference_colours() {
  const sr::RenderTheme& theme = sr::installed_theme();
  if (!theme.diverging.empty()) {
    auto c = sr::theme_product_colormap(theme.diverging, 16);
    if (c.size() == 16) return c;
  }
  std::vector<sr::Rgba> stops;
  for (std::uint32_t h :
       {0x053061u, 0x2166acu, 0x4393c3u, 0x92c5deu, 0xf7f7f7u, 0xf4a582u, 0xd6604du, 0xb2182bu, 0x67001fu})
    stops.push_back(hex_rgba(h));
  return sr::theme_product_colormap(stops, 16);
}

std::string trimmed(const std::string& s) { return base::utf8::trim(s); }

bool print_line(std::FILE* stream, const char* name, const std::string& line) {
  if (std::fputs((line + "\n").c_str(), stream) < 0 || std::fflush(stream) != 0) {
    const std::string reason = base::fs::os_error_text(errno);
    std::fprintf(stderr, "failed printing to %s: %s\n", name, reason.c_str());
    std::exit(1);
  }
  return true;
}

}  // namespace

std::pair<double, std::string> mesh_engineering_scale(double lo, double hi, const std::optional<std::string>& units) {
  const double m = std::max(std::fabs(lo), std::fabs(hi));
  const std::string u = units ? trimmed(*units) : std::string();
  if (m == 0.0 || (m >= 1.0 && m < 1000.0) || !std::isfinite(m)) return {1.0, units.value_or("")};
  const int k = 3 * static_cast<int>(std::floor(std::log10(m) / 3.0));
  const double factor = std::pow(10.0, -k);
  return {factor, u.empty() ? fmt::format("1e{}", k) : fmt::format("1e{} {}", k, u)};
}

double mesh_difference_step(double m) {
  if (m == 0.0 || !std::isfinite(m)) return 1.0;
  const double n = std::pow(10.0, std::floor(std::log10(m)));
  if (!(m > 1.000001 * n)) return n;
  for (double f : {2.0, 5.0})
    if (m <= 1.000001 * f * n) return f * n;
  return 10.0 * n;
}

sr::ColorScale mesh_color_scale(const MeshProduct& p, const std::string& unit_text, double lo, double hi) {
  sr::ColorScale scale;
  if (p.difference) {
    const double step = mesh_difference_step(std::max(std::fabs(lo), std::fabs(hi)));
    for (int k = 0; k <= 16; ++k) scale.levels.push_back(-step + k * 2.0 * step / 16.0);
    scale.colors = difference_colours();
    scale.extend = sr::Extend::Both;
    return scale;
  }
  // The generic presentation of the range; only its colour scale is used.
  const auto presented = skarvel::products::resolve_color_range(
      p.variable, unit_text, std::pair{static_cast<float>(lo), static_cast<float>(hi)});
  return std::get<sr::ColorScale>(presented.color_scale);
}

std::string mesh_product_title(const MeshProduct& p, const MeshRenderContext& ctx, const std::string& unit_text) {
  std::string title = p.variable;
  switch (p.reduction.kind) {
    case MeshReductionKind::ColumnMax:
      title += ": column maximum";
      break;
    case MeshReductionKind::ColumnMin:
      title += ": column minimum";
      break;
    case MeshReductionKind::Level:
      title += fmt::format(": level {}", p.reduction.level);
      break;
    case MeshReductionKind::None:
      break;
  }
  if (p.log) title = "log10 " + title;
  if (p.difference) title += fmt::format(", {} minus {}", ctx.leg_labels[0], ctx.leg_labels[1]);
  const std::string u = trimmed(unit_text);
  if (!u.empty()) title += " [" + u + "]";
  return title;
}

std::string mesh_file_name(const MeshGrid& mesh, const std::string& time, const std::string& stem) {
  std::string digits;
  for (char c : time)
    if (c >= '0' && c <= '9') digits += c;
  std::string date, hour, last;
  if (digits.size() >= 14) {
    date = digits.substr(0, 8);
    hour = digits.substr(8, 2);
    last = digits.substr(0, 8) + "_" + digits.substr(8, 6);
  } else {
    date = file_name_slug(time);
    hour = "00";
    last = date;
  }
  const double s = mesh.has_nominal_spacing ? mesh.nominal_spacing_km : mesh.smallest_spacing_km;
  const std::string tag = s >= 1.0 ? format_compact_number(s) + "km" : base::num::fixed(s * 1000.0, 0) + "m";
  return fmt::format("skarvel_wrf_{}_{}z_f000_d01-{}_{}_valid_{}.png", date, hour, tag, stem, last);
}

std::array<double, 4> mesh_map_extent(const MeshRenderContext& ctx) {
  if (ctx.map_bounds) return *ctx.map_bounds;
  double w = INFINITY, e = -INFINITY, s = INFINITY, n = -INFINITY;
  for (const auto& ring : ctx.mesh->rings)
    for (auto [la, lo] : ring) {
      if (!std::isfinite(la) || !std::isfinite(lo)) continue;
      w = std::min(w, lo), e = std::max(e, lo), s = std::min(s, la), n = std::max(n, la);
    }
  if (!(w <= e)) return {-180.0, 180.0, -90.0, 90.0};
  return {w, e, std::max(s, -90.0), std::min(n, 90.0)};
}

std::expected<MeshMap, std::string> set_up_mesh_map(const MeshRenderContext& ctx) {
  const MeshGrid& mesh = *ctx.mesh;
  MeshMap map;
  // 1. The geographic extent.
  map.extent = mesh_map_extent(ctx);
  const auto [west, east, south, north] = map.extent;
  // 2. The map area's aspect on the canvas, with the chrome of the render.
  const sr::ChromeLayout layout =
      sr::scale_chrome_layout(ctx.width, ctx.height, true, true, sr::chrome_base_metrics(0, sr::plot_style_from_env()),
                              sr::AreaChromeScale{1200, 900, 1.0f, 3.0f});
  const double aspect =
      static_cast<double>(layout.map_width) / static_cast<double>(layout.map_height == 0 ? 1 : layout.map_height);
  // 3. The projected frame of the cell centres, framed by the extent's box.
  sr::ProjectedMapOptions options;
  options.bounds_mode = sr::BoundsMode::FrameBounds;
  options.bounds = sr::GeoBounds{west, east, std::min(south, north), std::max(south, north)};
  options.projection = sr::ProjectionTemplate{7, 0, {}};
  options.aspect_ratio = aspect;
  options.pad_fraction = 0.0;
  options.keep_aspect = true;
  options.polygon_pad_fraction = 0.5;
  options.linework_pad_fraction = 0.1;
  // Mesh maps carry the coarse basemap: coastlines and borders, no
  // counties, which a mesh of kilometres-wide cells would bury.
  options.basemap_detail = 2;
  options.basemap_style = 0;
  auto frame = sr::build_projected_basemap_frame(mesh.cell_lat_deg, mesh.cell_lon_deg, options);
  if (!frame) return std::unexpected(fmt::format("project the mesh: {}", frame.error()));
  map.frame = std::move(*frame);
  // The renders draw the cells, not the centres: only the extent is kept.
  std::vector<double>().swap(map.frame.domain.x);
  std::vector<double>().swap(map.frame.domain.y);
  // 4. Every ring, projected once.
  std::vector<std::pair<double, double>> points;
  map.ring_spans.reserve(mesh.rings.size());
  for (const auto& ring : mesh.rings) {
    map.ring_spans.emplace_back(points.size(), ring.size());
    points.insert(points.end(), ring.begin(), ring.end());
  }
  auto projected = sr::projected_map_with_extent(mesh.cell_lat_deg, mesh.cell_lon_deg, options, points);
  if (!projected) return std::unexpected(fmt::format("project the mesh cells: {}", projected.error()));
  std::vector<std::pair<double, double>>().swap(points);
  map.ring_points.reserve(projected->size());
  for (const auto& [x, y] : *projected) map.ring_points.push_back({x, y});
  // 5. The projection.
  auto transform = [&]() -> std::expected<sr::ProjectionTransform, std::string> {
    if (mesh.cell_lat_deg.empty() || mesh.cell_lon_deg.empty())
      return std::unexpected(std::string("lat/lon arrays must not be empty"));
    if (mesh.cell_lat_deg.size() != mesh.cell_lon_deg.size())
      return std::unexpected(std::string("lat/lon arrays must have the same length"));
    return sr::build_projected_map(mesh.cell_lat_deg, mesh.cell_lon_deg, options);
  }();
  if (!transform) return std::unexpected(fmt::format("resolve the mesh projection: {}", transform.error()));
  map.transform = *transform;
  continue_rings_past_antimeridian(mesh, map.transform, map);
  return map;
}

std::expected<std::filesystem::path, std::string> render_mesh_product(
    const MeshRenderContext& ctx, const MeshProduct& p, const std::vector<double>& values_in,
    const std::optional<std::string>& units, const std::string& time, const MeshMap& map, const std::string& stem) {
  const MeshGrid& mesh = *ctx.mesh;
  const std::uint64_t n = mesh.cell_count;
  // 1. Drawn cells and their range.
  std::vector<double> values(n, std::numeric_limits<double>::quiet_NaN());
  std::vector<char> drawn(n, 0);
  double lo = INFINITY, hi = -INFINITY;
  for (std::uint64_t k = 0; k < n && k < values_in.size(); ++k) {
    const bool masked = mesh.boundary_mask && k < mesh.boundary_mask->size() && (*mesh.boundary_mask)[k] != 0;
    if (masked || !std::isfinite(values_in[k])) continue;
    drawn[k] = 1;
    values[k] = values_in[k];
    lo = std::min(lo, values[k]);
    hi = std::max(hi, values[k]);
  }
  if (!(lo <= hi))
    return std::unexpected(
        fmt::format("'{}': every cell of {} is masked or not finite on this frame", p.text, p.variable));
  // 3. Engineering scale.
  const auto [factor, unit_text] = mesh_engineering_scale(lo, hi, units);
  if (factor != 1.0) {
    for (std::uint64_t k = 0; k < n; ++k)
      if (drawn[k]) values[k] *= factor;
    lo *= factor;
    hi *= factor;
  }
  // 4. Product range.
  if (p.range_floor) {
    lo = *p.range_floor * factor;
    for (std::uint64_t k = 0; k < n; ++k)
      if (drawn[k] && values[k] < lo) drawn[k] = 0, values[k] = std::numeric_limits<double>::quiet_NaN();
    hi = p.range_top ? *p.range_top * factor : std::max(hi, 1.000001 * lo + 0.000000001);
  }
  // 5. Colour scale.
  const sr::ColorScale scale = mesh_color_scale(p, unit_text, lo, hi);
  // 6-8. Texts and the footer.
  const std::string title = mesh_product_title(p, ctx, unit_text);
  const std::string valid = valid_time_label(time);
  sr::RenderRequest req;
  req.title = title;
  req.subtitle_left = "valid " + valid;
  const sr::RenderTheme& theme = sr::installed_theme();
  req.subtitle_right = theme.source_label ? *theme.source_label : "source: " + ctx.source_text;
  sr::FooterText footer = ctx.footer;
  if (!footer.product_title) footer.product_title = title;
  if (!footer.valid_time) footer.valid_time = valid;
  if (!footer.mesh_or_grid) footer.mesh_or_grid = describe_mesh(mesh);
  if (!footer.leg && p.difference) footer.leg = fmt::format("{} minus {}", ctx.leg_labels[0], ctx.leg_labels[1]);
  sr::install_footer_text(footer);
  const std::filesystem::path out = ctx.output_directory / mesh_file_name(mesh, time, stem);

  // 10. The map the driver set up: the cells as polygons, the frame's
  // basemap and its projected extent. The base field is four NaN corners of
  // the bounds, placed at the corners of the projected extent, so that the
  // data frame is the whole map.
  const auto [west, east, south, north] = map.extent;
  req.mesh_cells = mesh_cell_polygons(mesh, map, values, drawn);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> corner_lat{static_cast<float>(south), static_cast<float>(south), static_cast<float>(north),
                                      static_cast<float>(north)};
  const std::vector<float> corner_lon{static_cast<float>(west), static_cast<float>(east), static_cast<float>(west),
                                      static_cast<float>(east)};
  auto shape = skarvel::GridShape::create(2, 2);
  if (!shape) return std::unexpected(fmt::format("render {}: the mesh grid is too large", out.string()));
  auto grid = skarvel::LatLonGrid::create(*shape, corner_lat, corner_lon);
  if (!grid) return std::unexpected(fmt::format("render {}: bad mesh grid coordinates", out.string()));
  req.field.name = p.variable;
  req.field.units = unit_text;
  req.field.grid = std::move(*grid);
  req.field.values = {nan, nan, nan, nan};
  req.color_scale = scale;
  // The colour bar is refined as the render refines the map for the plot
  // style, and drawn as a ramp when that splits the bands: refined once,
  // each bar band would take the colour at its lower edge while the cells
  // of that band run on towards the next colour.
  const sr::PlotStyle style = sr::plot_style_from_env();
  const sr::DiscretizeSettings refined = sr::refined_for_plot_style(style, req.discretize);
  req.discretize.bar_subdivisions = refined.map_subdivisions;
  req.discretize.bar_min_levels = refined.map_min_levels;
  req.continuous_colorbar =
      sr::refine_levels(scale.levels, refined.map_subdivisions, refined.map_min_levels).size() != scale.levels.size();
  req.canvas_width = ctx.width;
  req.canvas_height = ctx.height;
  req.chrome_scale = sr::AreaChromeScale{1200, 900, 1.0f, 3.0f};
  skarvel::products::attach_frame(req, skarvel::products::ProjectedMapFrame{map.frame, std::nullopt});
  const sr::ProjectedMap& d = map.frame.domain;
  req.projected_domain = sr::ProjectedDomain{
      {d.x_min, d.x_max, d.x_min, d.x_max}, {d.y_min, d.y_min, d.y_max, d.y_max}, d.x_min, d.x_max, d.y_min, d.y_max};
  const sr::ResolvedProjection published = sr::published_projection(map.transform);
  req.projection = sr::ProjectionSpec{std::array<double, 4>{west, east, south, north}, std::nullopt, std::nullopt,
                                      sr::ProjectionTemplate{published.kind, published.flag, published.params}};
  req.published_projection = published;
  req.geographic_bounds = std::array<double, 4>{west, east, south, north};
  // 11-12. Render and write through a temporary file.
  auto panel = sr::render_map_png(req, style, sr::PngCompression::Balanced);
  if (!panel) return std::unexpected(fmt::format("render {}: {}", out.string(), panel.error().message()));
  if (auto ok = base::fs::atomic_write_bytes(out, std::as_bytes(std::span(panel->png))); !ok)
    return std::unexpected(
        fmt::format("render {}: failed to write rendered PNG to {}: {}", out.string(), out.string(), ok.error().text));
  return out;
}

std::expected<MeshRenderCounts, std::string> render_mesh_products(const MeshRenderContext& ctx,
                                                                  const std::vector<MeshProduct>& products) {
  namespace fs = std::filesystem;
  if (ctx.mesh == nullptr) return std::unexpected("no mesh grid was read for the mesh products");
  for (const auto& p : products)
    if (p.difference && !ctx.reference)
      return std::unexpected("meshdiff: products need the other leg: --mesh-reference DIR (or FILE for one frame)");
  std::vector<fs::path> frames;
  if (ctx.frame_choice) {
    if (*ctx.frame_choice >= ctx.history_frames.size())
      return std::unexpected(fmt::format("--frames {} out of range; the inputs hold {} frame(s)", *ctx.frame_choice,
                                         ctx.history_frames.size()));
    frames.push_back(ctx.history_frames[*ctx.frame_choice]);
  } else {
    if (ctx.history_frames.empty()) return std::unexpected("no history frames were given for the mesh: family");
    frames = ctx.history_frames;
  }
  std::error_code ec;
  fs::create_directories(ctx.output_directory, ec);
  if (ec)
    return std::unexpected(
        fmt::format("create {}: {}", ctx.output_directory.string(), base::fs::os_error_text(ec.value())));
  TESSOR_ASSIGN_OR_RETURN(const MeshMap map, set_up_mesh_map(ctx));
  MeshRenderCounts counts;
  for (const fs::path& frame : frames) {
    for (const MeshProduct& p : products) {
      // A signal that asked the program to end: the maps drawn so far are
      // reported, no more are drawn.
      if (base::signal_end_requested().load()) return counts;
      const auto start = std::chrono::steady_clock::now();
      const std::string stem = mesh_output_stem(p);
      auto result = [&]() -> std::expected<fs::path, std::string> {
        TESSOR_ASSIGN_OR_RETURN(auto field, read_mesh_field(frame, p, ctx.mesh->cell_count));
        std::vector<double> values = std::move(field.values);
        if (p.difference) {
          fs::path ref = *ctx.reference;
          if (fs::is_directory(ref, ec)) {
            if (!frame.has_filename()) return std::unexpected(fmt::format("{} has no file name", frame.string()));
            fs::path same = ref / frame.filename();
            if (fs::is_regular_file(same, ec)) {
              ref = same;
            } else {
              const auto stamp = file_name_time_stamp(frame);
              std::optional<fs::path> found;
              if (stamp) {
                for (const auto& entry : fs::directory_iterator(ref, ec)) {
                  if (!entry.is_regular_file(ec)) continue;
                  if (file_name_time_stamp(entry.path()) == stamp) {
                    found = entry.path();
                    break;
                  }
                }
              }
              if (!found)
                return std::unexpected(
                    fmt::format("--mesh-reference {} holds no frame matching {}", ref.string(), frame.string()));
              ref = *found;
            }
          } else if (frames.size() != 1) {
            return std::unexpected(fmt::format(
                "--mesh-reference {} is one file but several frames are being rendered; point it at the other leg's "
                "frame DIRECTORY",
                ref.string()));
          }
          TESSOR_ASSIGN_OR_RETURN(auto other, read_mesh_field(ref, p, ctx.mesh->cell_count));
          const std::size_t common = std::min(values.size(), other.values.size());
          values.resize(common);
          for (std::size_t i = 0; i < common; ++i) values[i] -= other.values[i];
        }
        if (p.log)
          for (double& v : values)
            v = (v > 0.0 && v < INFINITY) ? std::log10(v) : std::numeric_limits<double>::quiet_NaN();
        return render_mesh_product(ctx, p, values, field.units, field.time, map, stem);
      }();
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (result) {
        print_line(stdout, "stdout",
                   fmt::format("MESH_RENDER {} cells={} render_ms={}", record_text(stem), ctx.mesh->cell_count, ms));
        print_line(stdout, "stdout", fmt::format("RENDERED {} {}", record_text(stem), record_text(result->string())));
        ++counts.rendered;
      } else {
        print_line(stderr, "stderr", fmt::format("FAILED {} {}", record_text(stem), record_text(result.error())));
        ++counts.failed;
      }
    }
  }
  return counts;
}

}  // namespace sk_reruraro
