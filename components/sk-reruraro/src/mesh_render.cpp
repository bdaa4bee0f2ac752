/*
 * Turns fields on an unstructured mesh into PNG maps, one for each pairing of frame and product.
 * render_mesh_products checks the setup, then reads a field, subtracts the reference leg for a
 * difference, takes the logarithm if asked, and hands the values to render_mesh_product. That
 * function scales the values and picks colours, resamples the cells onto a regular
 * latitude-longitude grid through CellLocator, projects the grid, lays clipped basemap lines over
 * it and writes the image. Setup errors end the run before any drawing, while a product that fails
 * is reported and counted and the loop goes on. The map extent is worked out once, so all images
 * of a run cover the same area.
 */
#include "sk_reruraro/mesh_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/utf8.hpp"
#include "sk_reruraro/mesh_history.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/products/field_presentation.hpp"
#include "skarvel_render/basemap.hpp"
#include "skarvel_render/plot_style.hpp"
#include "skarvel_render/projection.hpp"
#include "skarvel_render/render.hpp"
#include "skarvel_render/theme.hpp"

namespace sk_reruraro {
namespace sr = skarvel::render;

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// Each narrowing cast keeps the low eight bits, so 0x2166ac splits into 0x21, 0x66 and 0xac; alpha
// is opaque.
sr::Rgba hex_rgba(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
          255};
}

// Nearest cell centre on the sphere through latitude-longitude buckets at
// least one cell wide. MPAS cells are the Voronoi regions of their centres,
// so the nearest centre is the cell that holds a point.
class CellLocator {
 public:
  CellLocator(const MeshGrid& mesh) : mesh_(mesh) {
    // Kilometres become degrees at 111.19 km per degree of arc, so 120 km gives buckets of about
    // 1.08 degrees, in 167 rows of 334. A mesh without a known spacing gets 5 degrees.
    const double spacing_deg = mesh.largest_spacing_km > 0.0 ? mesh.largest_spacing_km / 111.19 : 5.0;
    // The lower limit caps the table at 1800 by 3600 buckets however fine the mesh is; the upper
    // one leaves at least 6 rows of 12.
    bucket_ = std::clamp(spacing_deg, 0.1, 30.0);
    nlat_ = static_cast<std::int64_t>(std::ceil(180.0 / bucket_));
    nlon_ = static_cast<std::int64_t>(std::ceil(360.0 / bucket_));
    buckets_.resize(static_cast<std::size_t>(nlat_ * nlon_));
    xyz_.reserve(mesh.cell_count);
    for (std::uint64_t k = 0; k < mesh.cell_count; ++k) {
      const double la = mesh.cell_lat_deg[k], lo = mesh.cell_lon_deg[k];
      // Pushed before the finite check so that xyz_[k] stays in step with cell k. A cell with a
      // bad centre gets no bucket, so nearest() can't return it.
      xyz_.push_back(unit(la, lo));
      if (!std::isfinite(la) || !std::isfinite(lo)) continue;
      buckets_[static_cast<std::size_t>(index(lat_bucket(la), lon_bucket(lo)))].push_back(k);
    }
  }

  // The nearest cell and its angular distance (radians), or none.
  std::optional<std::pair<std::uint64_t, double>> nearest(double lat, double lon) const {
    const auto q = unit(lat, lon);
    const std::int64_t i0 = lat_bucket(lat);
    // Lies below any dot product of unit vectors, so a value still under -1.5 after the loops
    // means that no bucket held a candidate.
    double best = -2.0;
    std::uint64_t best_k = 0;
    // Only the point's own row and its two neighbours are searched, which relies on buckets being
    // about as large as the cell spacing. Rows past a pole are cut off.
    for (std::int64_t i = std::max<std::int64_t>(i0 - 1, 0); i <= std::min(i0 + 1, nlat_ - 1); ++i) {
      // The row edge nearer a pole has the narrowest buckets on the ground, so it decides how many
      // columns to search. With 1 degree buckets, the row from 60 to 61 has cosine 0.485 and a
      // span of 3 + 1 = 4 columns to each side. A row touching a pole is searched in full.
      const double edge = std::max(std::fabs(-90.0 + i * bucket_), std::fabs(-90.0 + (i + 1) * bucket_));
      const double c = std::cos(std::min(edge, 90.0) * kDegToRad);
      const std::int64_t span = c < 1e-3 ? nlon_ : static_cast<std::int64_t>(std::ceil(1.0 / c)) + 1;
      const std::int64_t j0 = lon_bucket(lon);
      // Once the span would cover the whole ring, the columns are walked from 0 to nlon_ - 1, so
      // no bucket is visited twice.
      const std::int64_t from = span * 2 + 1 >= nlon_ ? 0 : j0 - span,
                         to = span * 2 + 1 >= nlon_ ? nlon_ - 1 : j0 + span;
      for (std::int64_t j = from; j <= to; ++j) {
        // The second modulo handles negative columns, as the % operator keeps the sign: with 360
        // columns, -2 becomes 358.
        const std::int64_t jj = ((j % nlon_) + nlon_) % nlon_;
        for (std::uint64_t k : buckets_[static_cast<std::size_t>(index(i, jj))]) {
          const auto& p = xyz_[k];
          // The dot product of unit vectors grows as the angle shrinks, so the largest one marks
          // the nearest centre and acos is needed only once, for the winner.
          const double d = p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
          if (d > best) best = d, best_k = k;
        }
      }
    }
    if (best < -1.5) return std::nullopt;
    // Rounding can lift the dot product of two equal directions just above 1, where acos would
    // give NaN.
    return std::pair{best_k, std::acos(std::clamp(best, -1.0, 1.0))};
  }

 private:
  static std::array<double, 3> unit(double lat, double lon) {
    const double a = lat * kDegToRad, b = lon * kDegToRad;
    return {std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)};
  }
  std::int64_t lat_bucket(double lat) const {
    // The clamp puts latitude 90 in the last row: with 1 degree buckets it would otherwise land in
    // row 180 of 0 to 179.
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((lat + 90.0) / bucket_)), 0, nlat_ - 1);
  }
  std::int64_t lon_bucket(double lon) const {
    // Accepts either longitude convention: 190 and -170 both reduce to 10. fmod keeps the sign of
    // its input, hence the correction for negative results.
    double l = std::fmod(lon + 180.0, 360.0);
    if (l < 0) l += 360.0;
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(l / bucket_)), 0, nlon_ - 1);
  }
  std::int64_t index(std::int64_t i, std::int64_t j) const { return i * nlon_ + j; }

  const MeshGrid& mesh_;
  double bucket_ = 5.0;
  std::int64_t nlat_ = 0, nlon_ = 0;
  // Cell numbers by bucket, stored row by row from the south as index() computes.
  std::vector<std::vector<std::uint64_t>> buckets_;
  // Unit vectors by cell number, not by bucket.
  std::vector<std::array<double, 3>> xyz_;
};

// The 16 colours fill the 16 intervals between the 17 levels of a difference scale. A theme
// palette is used only if it yields exactly that many; otherwise the built-in stops, blue through
// near-white to red, are resampled.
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

// Flushes after each line, so progress shows at once even through a pipe. A failed write ends the
// whole process with status 1, so the function returns only on success.
bool print_line(std::FILE* stream, const char* name, const std::string& line) {
  if (std::fputs((line + "\n").c_str(), stream) < 0 || std::fflush(stream) != 0) {
    std::fprintf(stderr, "failed printing to %s: %s\n", name, std::strerror(errno));
    std::exit(1);
  }
  return true;
}

}  // namespace

// Picks a power of 1000 that brings the larger magnitude into 1 to 1000, and returns the
// multiplier with the matching unit label. A peak of 101325 gives k = 3, so values are multiplied
// by 0.001 and the label starts with 1e3; a peak of 0.00025 gives k = -6 and is shown as 250.
// Zero, non-finite and already readable ranges keep factor 1 and their units as given.
std::pair<double, std::string> mesh_engineering_scale(double lo, double hi, const std::optional<std::string>& units) {
  const double m = std::max(std::fabs(lo), std::fabs(hi));
  const std::string u = units ? trimmed(*units) : std::string();
  if (m == 0.0 || (m >= 1.0 && m < 1000.0) || !std::isfinite(m)) return {1.0, units.value_or("")};
  const int k = 3 * static_cast<int>(std::floor(std::log10(m) / 3.0));
  const double factor = std::pow(10.0, -k);
  return {factor, u.empty() ? fmt::format("1e{}", k) : fmt::format("1e{} {}", k, u)};
}

// Rounds a magnitude up to 1, 2 or 5 times a power of ten: 3.2 gives 5, 7 gives 10, 0.03 gives
// 0.05. The 1.000001 tolerance keeps a value such as 2.0000001 at 2 instead of jumping to 5.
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
    // Seventeen levels symmetric about zero, which falls at k = 8. A step of 2 spaces them 0.25
    // apart, so equal gains and losses get colours equally far from the middle.
    for (int k = 0; k <= 16; ++k) scale.levels.push_back(-step + k * 2.0 * step / 16.0);
    scale.colors = difference_colours();
    // Both ends stay open because a product range with a fixed top can leave drawn values beyond
    // the last level.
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
  // Prefixed after the reduction text but before the leg names and units are added, so the parts
  // read as log10, variable, reduction, legs, units.
  if (p.log) title = "log10 " + title;
  // Label 0 names the leg of the rendered frames and label 1 the reference, matching the order of
  // the subtraction in render_mesh_products.
  if (p.difference) title += fmt::format(", {} minus {}", ctx.leg_labels[0], ctx.leg_labels[1]);
  const std::string u = trimmed(unit_text);
  if (!u.empty()) title += " [" + u + "]";
  return title;
}

// Builds the name from the frame's time, the mesh spacing and the product stem. A time of
// 2024-05-01_12:00:00 yields date 20240501, hour 12 and ending 20240501_120000. With fewer than 14
// digits the slug of the whole text replaces the date and the ending, and the hour is 00.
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
  // Spacings under 1 km are written in whole metres, so 0.25 km becomes 250m.
  const std::string tag = s >= 1.0 ? format_compact_number(s) + "km" : base::num::fixed(s * 1000.0, 0) + "m";
  return fmt::format("skarvel_wrf_{}_{}z_f000_d01-{}_{}_valid_{}.png", date, hour, tag, stem, last);
}

// Bounds from the context are taken as they are. Otherwise the box encloses every finite ring
// vertex, with its latitudes held within the poles; if there is none, w stays above e and the
// whole globe is used.
MeshMap mesh_map_extent(const MeshRenderContext& ctx) {
  MeshMap m;
  if (ctx.map_bounds) {
    m.extent = *ctx.map_bounds;
    return m;
  }
  double w = INFINITY, e = -INFINITY, s = INFINITY, n = -INFINITY;
  for (const auto& ring : ctx.mesh->rings)
    for (auto [la, lo] : ring) {
      if (!std::isfinite(la) || !std::isfinite(lo)) continue;
      w = std::min(w, lo), e = std::max(e, lo), s = std::min(s, la), n = std::max(n, la);
    }
  if (!(w <= e))
    m.extent = {-180.0, 180.0, -90.0, 90.0};
  else
    m.extent = {w, e, std::max(s, -90.0), std::min(n, 90.0)};
  return m;
}

// Draws one product from values that are already differenced and logged, and returns the path
// written. Cells are kept in mesh order throughout, so values, drawn and the locator share one
// index.
std::expected<std::filesystem::path, std::string> render_mesh_product(
    const MeshRenderContext& ctx, const MeshProduct& p, const std::vector<double>& values_in,
    const std::optional<std::string>& units, const std::string& time, const MeshMap& map, const std::string& stem) {
  const MeshGrid& mesh = *ctx.mesh;
  const std::uint64_t n = mesh.cell_count;
  // 1. Drawn cells and their range.
  std::vector<double> values(n, std::numeric_limits<double>::quiet_NaN());
  std::vector<char> drawn(n, 0);
  double lo = INFINITY, hi = -INFINITY;
  // The double bound allows for input shorter than the mesh: the remaining cells stay undrawn.
  for (std::uint64_t k = 0; k < n && k < values_in.size(); ++k) {
    const bool masked = mesh.boundary_mask && k < mesh.boundary_mask->size() && (*mesh.boundary_mask)[k] != 0;
    if (masked || !std::isfinite(values_in[k])) continue;
    drawn[k] = 1;
    values[k] = values_in[k];
    lo = std::min(lo, values[k]);
    hi = std::max(hi, values[k]);
  }
  // Still true only if no cell passed the filter, as the first drawn cell sets both limits.
  if (!(lo <= hi))
    return std::unexpected(
        fmt::format("'{}': every cell of {} is masked or not finite on this frame", p.text, p.variable));
  // 3. Engineering scale.
  const auto [factor, unit_text] = mesh_engineering_scale(lo, hi, units);
  if (factor != 1.0) {
    for (std::uint64_t k = 0; k < n; ++k)
      if (drawn[k]) values[k] *= factor;
    // The limits must take the same factor as the values, because the colour levels are built from
    // them.
    lo *= factor;
    hi *= factor;
  }
  // 4. Product range.
  if (p.range_floor) {
    // The floor is given in the units of the incoming values, so it needs the factor too; for a
    // log product that means log10 units. Cells below it are blanked, not raised to the floor.
    lo = *p.range_floor * factor;
    for (std::uint64_t k = 0; k < n; ++k)
      if (drawn[k] && values[k] < lo) drawn[k] = 0, values[k] = std::numeric_limits<double>::quiet_NaN();
    // Without a fixed top the range must not collapse when every cell lies under the floor: floor
    // 5 and maximum 3 give 5 to 5.000005001.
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
  // Texts already set in the context win; only the gaps are filled here.
  if (!footer.product_title) footer.product_title = title;
  if (!footer.valid_time) footer.valid_time = valid;
  if (!footer.mesh_or_grid) footer.mesh_or_grid = describe_mesh(mesh);
  if (!footer.leg && p.difference) footer.leg = fmt::format("{} minus {}", ctx.leg_labels[0], ctx.leg_labels[1]);
  // The footer isn't part of req but is handed over by this call, so it has to come before
  // render_map_png and be repeated for each product.
  sr::install_footer_text(footer);
  const std::filesystem::path out = ctx.output_directory / mesh_file_name(mesh, time, stem);

  // 10. The cells on a fine latitude-longitude grid (nearest centre, so each
  // grid point takes the value of the cell that holds it).
  auto [west, east, south, north] = map.extent;
  // Global maps stop just inside the antimeridian, which the projection
  // wraps to one side.
  if (east - west >= 359.0) west = -179.99, east = 179.99;
  // Keeps the grid rows off the poles, where all longitudes meet in one point. The trimmed limits
  // also clip the basemap lines and become the request's bounds.
  south = std::max(south, -89.9), north = std::min(north, 89.9);
  const double spacing = mesh.has_nominal_spacing ? mesh.nominal_spacing_km : mesh.smallest_spacing_km;
  // Aims at three grid points across a cell: 30 km gives about 0.09 degrees. The result is held
  // between 0.05 and 0.5 degrees.
  const double step_deg = std::clamp(spacing > 0.0 ? spacing / 111.19 / 3.0 : 0.5, 0.05, 0.5);
  // About one grid point per canvas pixel at most: finer grids add nothing.
  const double max_nx = std::max(2.0, static_cast<double>(ctx.width)),
               max_ny = std::max(2.0, static_cast<double>(ctx.height));
  // Counts both edge columns, so 40 degrees at 0.09 gives about 446. The minimum of 2 protects the
  // divisions by nx - 1 and ny - 1 below.
  const auto nx = static_cast<std::uint64_t>(std::clamp(std::ceil((east - west) / step_deg) + 1.0, 2.0, max_nx));
  const auto ny = static_cast<std::uint64_t>(std::clamp(std::ceil((north - south) / step_deg) + 1.0, 2.0, max_ny));
  const CellLocator locate(mesh);
  // An angle in radians, to compare with the distance from nearest(). With 120 km cells it is 180
  // / 6371.229 = 0.028, so points well outside a regional mesh stay blank instead of repeating its
  // rim. With no known spacing the search window is the only limit.
  const double reach = mesh.largest_spacing_km > 0.0 ? 1.5 * mesh.largest_spacing_km / 6371.229 : INFINITY;
  std::vector<float> lat32(nx * ny), lon32(nx * ny), grid_values(nx * ny, std::numeric_limits<float>::quiet_NaN());
  for (std::uint64_t j = 0; j < ny; ++j) {
    const double la = south + (north - south) * static_cast<double>(j) / static_cast<double>(ny - 1);
    for (std::uint64_t i = 0; i < nx; ++i) {
      const double lo_deg = west + (east - west) * static_cast<double>(i) / static_cast<double>(nx - 1);
      const std::uint64_t at = j * nx + i;
      lat32[at] = static_cast<float>(la);
      lon32[at] = static_cast<float>(lo_deg);
      const auto hit = locate.nearest(la, lo_deg);
      // Masked cells remain in the locator, so a point inside one is found and left NaN; dropping
      // them earlier would let neighbouring values spread into the gap.
      if (!hit || hit->second > reach || !drawn[hit->first]) continue;
      grid_values[at] = static_cast<float>(values[hit->first]);
    }
  }
  auto tmpl = sr::lat_lon_extent(lat32, lon32);
  // A whole-globe map is drawn on the Robinson projection.
  if (tmpl && east - west >= 300.0)
    *tmpl = sr::ProjectionTemplate{static_cast<std::uint8_t>(sr::ProjectionKind::Robinson), 0, {}};
  if (!tmpl)
    return std::unexpected(fmt::format("resolve the mesh projection: {}",
                                       "projected map builder requires at least one finite lat/lon point"));
  sr::ProjectedMapOptions popt;
  // The same template goes into req.projection below, so the projected points and the request
  // describe one projection.
  popt.projection = *tmpl;
  auto transform = sr::build_projected_map(lat32, lon32, popt);
  if (!transform) return std::unexpected(fmt::format("resolve the mesh projection: {}", transform.error()));
  std::vector<double> px(nx * ny), py(nx * ny);
  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  for (std::uint64_t k = 0; k < nx * ny; ++k) {
    std::tie(px[k], py[k]) = sr::project_lat_lon(*transform, lat32[k], lon32[k]);
    // Points that don't project keep their place in px and py, which must match the grid, but
    // don't widen the extent.
    if (!std::isfinite(px[k]) || !std::isfinite(py[k])) continue;
    xmin = std::min(xmin, px[k]), xmax = std::max(xmax, px[k]), ymin = std::min(ymin, py[k]),
    ymax = std::max(ymax, py[k]);
  }
  auto shape = skarvel::GridShape::create(nx, ny);
  if (!shape) return std::unexpected(fmt::format("render {}: the mesh grid is too large", out.string()));
  auto grid = skarvel::LatLonGrid::create(*shape, lat32, lon32);
  if (!grid) return std::unexpected(fmt::format("render {}: bad mesh grid coordinates", out.string()));
  req.field.name = p.variable;
  req.field.units = unit_text;
  req.field.grid = std::move(*grid);
  req.field.values = std::move(grid_values);
  req.color_scale = scale;
  req.canvas_width = ctx.width;
  req.canvas_height = ctx.height;
  req.chrome_scale = sr::AreaChromeScale{1200, 900, 1.0f, 3.0f};
  // Neighbouring grid values are not blended, so cell edges stay sharp as in the nearest-centre
  // resampling.
  req.nearest_sampling = true;
  req.projected_domain = sr::ProjectedDomain{px, py, xmin, xmax, ymin, ymax};
  req.projection =
      sr::ProjectionSpec{std::array<double, 4>{west, east, south, north}, std::nullopt, std::nullopt, *tmpl};
  req.published_projection = sr::published_projection(*transform);
  req.geographic_bounds = std::array<double, 4>{west, east, south, north};
  for (const auto& layer : sr::basemap_line_layers(false, sr::BasemapDetail::coarse)) {
    sr::LineLayer line_layer;
    line_layer.color = layer.color;
    // The cap keeps widths above 255 from wrapping round in the eight-bit field.
    line_layer.width_px = static_cast<std::uint8_t>(std::min<std::uint32_t>(layer.width + 1, 255));
    for (const auto& line : layer.lines) {
      std::vector<sr::XY> run;
      // Closes the current stretch of line. A stretch of one point draws nothing and is dropped.
      const auto flush = [&] {
        if (run.size() >= 2) line_layer.lines.push_back(run);
        run.clear();
      };
      double prev_x = NAN;
      for (const auto& [x, y] : line) {
        // Leaving the map ends the run, so no straight chord joins the exit to the point where the
        // line comes back in. NaN in prev_x then switches off the jump test for the next point.
        if (x < west || x > east || y < south || y > north) {
          flush();
          prev_x = NAN;
          continue;
        }
        // Basemap points hold longitude in x and latitude in y, while the projection takes
        // latitude first.
        const auto [mx, my] = sr::project_lat_lon(*transform, y, x);
        // A jump across the map (the seam of a global projection) starts a new run.
        if (std::isfinite(prev_x) && std::fabs(mx - prev_x) > 0.5 * (xmax - xmin)) flush();
        prev_x = mx;
        run.push_back({mx, my});
      }
      flush();
    }
    if (!line_layer.lines.empty()) req.basemap_over.push_back(std::move(line_layer));
  }
  // 11-12. Render and write through a temporary file.
  auto panel = sr::render_map_png(req, sr::plot_style_from_env(), sr::PngCompression::Balanced);
  if (!panel) return std::unexpected(fmt::format("render {}: {}", out.string(), panel.error().message()));
  if (auto ok = base::fs::atomic_write_bytes(out, std::as_bytes(std::span(panel->png))); !ok)
    return std::unexpected(
        fmt::format("render {}: failed to write rendered PNG to {}: {}", out.string(), out.string(), ok.error().text));
  return out;
}

// Returns an error only for problems that affect the whole run. Failures of single products appear
// in the counts, so a returned value can still hold failures.
std::expected<MeshRenderCounts, std::string> render_mesh_products(const MeshRenderContext& ctx,
                                                                  const std::vector<MeshProduct>& products) {
  namespace fs = std::filesystem;
  if (ctx.mesh == nullptr) return std::unexpected("no mesh grid was read for the mesh products");
  for (const auto& p : products)
    if (p.difference && !ctx.reference)
      return std::unexpected("meshdiff: products need the other leg: --mesh-reference DIR (or FILE for one frame)");
  std::vector<fs::path> frames;
  if (ctx.frame_choice) {
    // The choice counts from zero, so with 3 frames the valid values are 0, 1 and 2.
    if (*ctx.frame_choice >= ctx.history_frames.size())
      return std::unexpected(fmt::format("--frames {} out of range; the inputs hold {} frame(s)", *ctx.frame_choice,
                                         ctx.history_frames.size()));
    frames.push_back(ctx.history_frames[*ctx.frame_choice]);
  } else {
    if (ctx.history_frames.empty()) return std::unexpected("no history frames were given for the mesh: family");
    frames = ctx.history_frames;
  }
  // Reused by the filesystem calls in the loop, whose error_code overloads report failure here
  // instead of throwing.
  std::error_code ec;
  fs::create_directories(ctx.output_directory, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", ctx.output_directory.string(), ec.message()));
  const MeshMap map = mesh_map_extent(ctx);
  MeshRenderCounts counts;
  for (const fs::path& frame : frames) {
    for (const MeshProduct& p : products) {
      const auto start = std::chrono::steady_clock::now();
      const std::string stem = mesh_output_stem(p);
      // Called on the spot, so each return inside ends only the current product and every outcome
      // reaches the one reporting block below.
      auto result = [&]() -> std::expected<fs::path, std::string> {
        auto field = read_mesh_field(frame, p, ctx.mesh->cell_count);
        if (!field) return std::unexpected(field.error());
        std::vector<double> values = std::move(field->values);
        if (p.difference) {
          fs::path ref = *ctx.reference;
          if (fs::is_directory(ref, ec)) {
            if (!frame.has_filename()) return std::unexpected(fmt::format("{} has no file name", frame.string()));
            // A reference file of the same name is preferred. Only without one is the directory
            // scanned for a file whose name carries the same time stamp, and the first match is
            // taken.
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
          auto other = read_mesh_field(ref, p, ctx.mesh->cell_count);
          if (!other) return std::unexpected(other.error());
          // Legs of different length are compared over their shared leading cells;
          // render_mesh_product leaves the rest undrawn.
          const std::size_t common = std::min(values.size(), other->values.size());
          values.resize(common);
          for (std::size_t i = 0; i < common; ++i) values[i] -= other->values[i];
        }
        // Applied after the subtraction, so a log difference is the logarithm of the difference.
        // 1000 becomes 3, while zero, negative and infinite values become NaN and are not drawn.
        if (p.log)
          for (double& v : values)
            v = (v > 0.0 && v < INFINITY) ? std::log10(v) : std::numeric_limits<double>::quiet_NaN();
        return render_mesh_product(ctx, p, values, field->units, field->time, map, stem);
      }();
      // Covers reading the field and any reference as well as drawing, since the clock starts
      // before the lambda runs.
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (result) {
        print_line(stdout, "stdout",
                   fmt::format("MESH_RENDER {} cells={} render_ms={}", stem, ctx.mesh->cell_count, ms));
        print_line(stdout, "stdout", fmt::format("RENDERED {} {}", stem, result->string()));
        ++counts.rendered;
      } else {
        // Failures go to stderr, which keeps stdout to the lines for finished images.
        print_line(stderr, "stderr", fmt::format("FAILED {} {}", stem, result.error()));
        ++counts.failed;
      }
    }
  }
  return counts;
}

}  // namespace sk_reruraro
