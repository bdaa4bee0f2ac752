#include "base/env.hpp"
#include "skarvel/products/direct_domain.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/result.hpp"

namespace skarvel::products {
namespace {

// The crop pads: an optional "+" and decimal digits, untrimmed; 0 is a value.
std::optional<std::uint64_t> unsigned_env(const char* name) {
  return base::env::first_count({name}, {.zero_valid = true});
}

std::size_t domain_sat_add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

bool geographic(const std::optional<GridProjection>& p) { return p && std::holds_alternative<Geographic>(*p); }

double lon_step(const std::vector<float>& lon) {
  double step = static_cast<double>(lon[1]) - static_cast<double>(lon[0]);
  if (step > 180.0)
    step -= 360.0;
  else if (step < -180.0)
    step += 360.0;
  return std::abs(step);
}

bool closes_globe(std::size_t nx, double step) {
  if (!std::isfinite(step) || step < 1e-9) return false;
  const double tol = std::max(1.5 * step, 1e-6);
  return std::abs(static_cast<double>(nx) * step - 360.0) <= tol ||
         std::abs(static_cast<double>(nx - 1) * step - 360.0) <= tol;
}

std::size_t pad_cells(const SelectedField2D& f, const GeoBounds& box, bool& wrap) {
  std::size_t pad = static_cast<std::size_t>(unsigned_env("SKARVEL_DOMAIN_CROP_PAD_CELLS").value_or(6));
  const auto& g = f.grid;
  const std::size_t nx = g.shape.nx, ny = g.shape.ny;
  if (!geographic(f.projection)) {
    pad = std::max<std::size_t>(pad, 128);
  } else {
    const bool raradir = projection_variant_from_env() == ProjectionVariant::Raradir;
    double deg = raradir ? 18.0 : 12.0;
    if (const char* raw = std::getenv("SKARVEL_GEOGRAPHIC_DOMAIN_CROP_PAD_DEG")) {
      char* end = nullptr;
      const double v = std::strtod(raw, &end);
      if (end != raw && *end == '\0' && std::isfinite(v) && v > 0) deg = v;
    }
    double spacing = INFINITY;
    auto consider = [&](double d) {
      if (std::isfinite(d) && d > 0) spacing = std::min(spacing, d);
    };
    if (nx >= 2)
      for (std::size_t row : {std::size_t{0}, ny / 2, ny - 1})
        for (std::size_t i = 0; i + 1 < nx && row < ny; ++i) {
          double d = std::abs(normalize_lon(g.lon_deg[row * nx + i + 1]) - normalize_lon(g.lon_deg[row * nx + i]));
          if (d > 180) d = 360 - d;
          consider(d);
        }
    if (ny >= 2)
      for (std::size_t col : {std::size_t{0}, nx / 2, nx - 1})
        for (std::size_t k = col; k + nx < nx * ny && col < nx; k += nx)
          consider(std::abs(static_cast<double>(g.lat_deg[k + nx]) - g.lat_deg[k]));
    if ((nx < 2 && ny < 2) || !std::isfinite(spacing)) {
      pad = std::max<std::size_t>(pad, 24);
    } else {
      const double cells = std::clamp(std::ceil(deg / std::max(spacing, 1e-6)), 12.0, raradir ? 128.0 : 96.0);
      pad = std::max(pad, static_cast<std::size_t>(cells));
    }
  }
  wrap = false;
  if (inverse_raster_geo_clip(f.projection, box, g.lat_deg, g.lon_deg)) {
    auto v = unsigned_env("SKARVEL_INVERSE_RASTER_CROP_PAD_CELLS");
    pad = std::max(pad, static_cast<std::size_t>(v && *v != 0 ? *v : 1000));
    wrap = is_global_wrapping_grid(f);
  }
  return pad;
}

// The rows and columns of a grid that cover the box with `pad` cells around
// them (wrapping around the globe when `wrap`); none when the field stays
// whole.
std::optional<CropWindow> crop_choice(const LatLonGrid& g, const GeoBounds& box, std::size_t pad, bool wrap) {
  const std::size_t nx = g.shape.nx, ny = g.shape.ny;
  const bool any_lon = lon_span(box) >= 359.0;
  const double w = normalize_lon(box.west), e = normalize_lon(box.east);
  std::vector<std::uint8_t> col_sel(nx, 0);
  bool any = false;
  std::size_t min_row = 0, max_row = 0, min_col = 0, max_col = 0;
  for (std::size_t row = 0; row < ny; ++row)
    for (std::size_t col = 0; col < nx; ++col) {
      const std::size_t k = row * nx + col;
      const double lat = g.lat_deg[k], lon = g.lon_deg[k];
      if (!std::isfinite(lat) || !std::isfinite(lon) || !(box.south <= lat && lat <= box.north)) continue;
      if (!any_lon) {
        const double L = normalize_lon(lon);
        if (w <= e ? !(w <= L && L <= e) : !(L >= w || L <= e)) continue;
      }
      col_sel[col] = 1;
      if (!any) {
        min_row = max_row = row;
        min_col = max_col = col;
        any = true;
      }
      min_row = std::min(min_row, row);
      max_row = std::max(max_row, row);
      min_col = std::min(min_col, col);
      max_col = std::max(max_col, col);
    }
  if (!any) return std::nullopt;
  CropWindow win;
  win.y_start = min_row > pad ? min_row - pad : 0;
  win.y_end = std::min(domain_sat_add(domain_sat_add(max_row, pad), 1), ny);
  bool all_cols = false;
  if (!wrap) {
    win.x_start = min_col > pad ? min_col - pad : 0;
    win.x_end = std::min(domain_sat_add(domain_sat_add(max_col, pad), 1), nx);
  } else if (any_lon || nx < 2 || !closes_globe(nx, lon_step(g.lon_deg))) {
    all_cols = true;
  } else {
    std::vector<std::size_t> cols;
    for (std::size_t c = 0; c < nx; ++c)
      if (col_sel[c]) cols.push_back(c);
    if (cols.size() == nx) {
      all_cols = true;
    } else {
      std::size_t best = 0, before = 0, after = 0;
      bool found = false;
      for (std::size_t i = 0; i + 1 < cols.size(); ++i) {
        const std::size_t gap = cols[i + 1] - cols[i] - 1;
        if (!found || gap > best) best = gap, before = cols[i], after = cols[i + 1], found = true;
      }
      const std::size_t wrap_gap = cols.front() + nx - cols.back() - 1;
      if (!found || wrap_gap > best) best = wrap_gap, before = cols.back(), after = cols.front();
      if (domain_sat_add(pad, pad) >= best) {
        all_cols = true;
      } else {
        const std::size_t start = (after + nx - (pad % nx)) % nx;
        const std::size_t end = (before + pad) % nx;
        if (end >= start) {
          win.x_start = start;
          win.x_end = end + 1;
        } else {
          win.x_start = start;
          win.x_end = end + 1;
          win.wrapped = true;
        }
      }
    }
  }
  if (all_cols) {
    win.x_start = 0;
    win.x_end = nx;
  }
  if (!win.wrapped && win.x_start == 0 && win.x_end == nx && win.y_start == 0 && win.y_end == ny) return std::nullopt;
  return win;
}

// Whether two grids have the same coordinates, bytewise.
bool same_coordinates(const LatLonGrid& a, const LatLonGrid& b) {
  const auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() &&
           (x.data() == y.data() || x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
  };
  return a.shape.nx == b.shape.nx && a.shape.ny == b.shape.ny && same(a.lat_deg, b.lat_deg) &&
         same(a.lon_deg, b.lon_deg);
}

// How one field is cut: its window (none: it stays whole) and whether the
// window follows the grid around the globe.
struct CropChoice {
  std::optional<CropWindow> window;
  bool wrap = false;
};

// The windows one call has worked out, with the grid, pad and wrap choice
// each was worked out for: the fields of one grid scan it once. The grids
// stay in place while the call chooses.
struct CallCropWindows {
  struct Worked {
    const LatLonGrid* grid = nullptr;
    std::size_t pad = 0;
    bool wrap = false;
    std::optional<CropWindow> window;
  };
  std::vector<Worked> worked;

  std::optional<CropWindow> window(const LatLonGrid& g, const GeoBounds& box, std::size_t pad, bool wrap) {
    for (const Worked& w : worked)
      if (w.pad == pad && w.wrap == wrap && same_coordinates(*w.grid, g)) return w.window;
    worked.push_back({&g, pad, wrap, crop_choice(g, box, pad, wrap)});
    return worked.back().window;
  }
};

CropChoice choose_crop(const SelectedField2D& f, const GeoBounds& box, CallCropWindows& windows) {
  const auto& g = f.grid;
  if (g.shape.nx == 0 || g.shape.ny == 0) return {};
  CropChoice choice;
  const std::size_t pad = pad_cells(f, box, choice.wrap);
  choice.window = windows.window(g, box, pad, choice.wrap);
  return choice;
}

// The field cut to the chosen window; none when it stays whole.
std::expected<std::optional<SelectedField2D>, SkarvelError> crop_field(const SelectedField2D& f, const GeoBounds& box,
                                                                       const CropChoice& choice) {
  if (!choice.window) return std::nullopt;
  const auto& g = f.grid;
  const std::size_t nx = g.shape.nx;
  const bool wrap = choice.wrap;
  const bool any_lon = lon_span(box) >= 359.0;
  const CropWindow& win = *choice.window;
  LatLonGrid grid;
  if (!win.wrapped) {
    TESSOR_ASSIGN_OR_RETURN(auto cropped, crop_lat_lon_grid(g, win));
    grid = std::move(cropped);
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto shape, GridShape::create(nx - win.x_start + win.x_end, win.y_end - win.y_start));
    TESSOR_ASSIGN_OR_RETURN(auto made, LatLonGrid::create(shape, crop_plane_window(g.lat_deg, nx, win),
                                                          crop_plane_window(g.lon_deg, nx, win)));
    grid = std::move(made);
  }
  if (wrap && !any_lon) {
    const double c = mid_lon(box);
    for (float& v : grid.lon_deg) {
      double x = v;
      while (x - c > 180.0) x -= 360.0;
      while (c - x > 180.0) x += 360.0;
      v = static_cast<float>(x);
    }
  }
  auto values = crop_plane_window(f.values, nx, win);
  TESSOR_ASSIGN_OR_RETURN(auto out, SelectedField2D::create(f.selector, f.units, std::move(grid), std::move(values)));
  out.projection = f.projection;
  return out;
}

std::uint32_t domain_scaled(double v) {
  const double r = std::round(v);
  if (!(r >= 1.0)) return 1;
  if (r > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

bool is_global_wrapping_grid(const SelectedField2D& f) {
  if (f.projection && !geographic(f.projection)) return false;
  if (!f.projection && !is_regular_lat_lon_grid(f.grid.lat_deg, f.grid.lon_deg)) return false;
  const std::size_t nx = f.grid.shape.nx;
  if (nx <= 1 || f.grid.shape.ny == 0 || f.grid.lon_deg.size() < nx) return false;
  return closes_globe(nx, lon_step(f.grid.lon_deg));
}

std::expected<LoadedFields, SkarvelError> resolve_direct_domain(const LoadedFields& fields, const GeoBounds& box) {
  CallCropWindows windows;
  LoadedFields out;
  for (const auto& [sel, f] : fields) {
    TESSOR_ASSIGN_OR_RETURN(auto c, crop_field(f, box, choose_crop(f, box, windows)));
    if (c) {
      out.emplace(sel, std::move(*c));
    } else {
      out.emplace(sel, f);
    }
  }
  return out;
}

std::expected<LoadedFields, SkarvelError> resolve_direct_domain(LoadedFields&& fields, const GeoBounds& box) {
  // Every window is chosen before any field is replaced by its crop: the
  // windows worked out refer to the grids they came from.
  CallCropWindows windows;
  std::vector<CropChoice> choices;
  choices.reserve(fields.size());
  for (const auto& [sel, f] : fields) choices.push_back(choose_crop(f, box, windows));
  std::size_t i = 0;
  for (auto& [sel, f] : fields) {
    TESSOR_ASSIGN_OR_RETURN(auto c, crop_field(f, box, choices[i++]));
    if (c) f = std::move(*c);
  }
  return std::move(fields);
}

GeoBounds presented_domain_bounds(const GeoBounds& box, const SelectedField2D& field, std::uint8_t chrome_kind,
                                  std::uint32_t width, std::uint32_t height) {
  const double aspect = map_area_aspect_ratio(chrome_kind, width, height);
  const MapProjection p = choose_map_projection(field.projection, box, projection_variant_from_env());
  return presentation_bounds(box, p, aspect);
}

std::expected<void, std::string> prepare_domain_frames(const DirectRenderContext& c,
                                                       const std::vector<RecipeFetchPlan>& plans,
                                                       const LoadedFields& fields, PreparedFrameMap& prepared) {
  for (const RecipeFetchPlan& plan : plans) {
    if (plan.recipe == nullptr) continue;
    const models::PlotRecipe& recipe = *plan.recipe;
    std::vector<std::string_view> members;
    std::uint32_t w = c.canvas_width, h = c.canvas_height;
    if (recipe.slug == "cloud_cover_levels") {
      members = {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"};
      w = domain_scaled(c.canvas_width / 1600.0 * 420);
      h = domain_scaled(c.canvas_height / 900.0 * 320);
    } else if (recipe.slug == "precipitation_type") {
      members = {"categorical_rain", "categorical_freezing_rain", "categorical_ice_pellets", "categorical_snow"};
      w = domain_scaled(c.canvas_width / 1600.0 * 600);
      h = domain_scaled(c.canvas_height / 900.0 * 415);
    }
    std::optional<FieldSelector> sel;
    std::uint8_t kind = 4;
    if (!members.empty()) {
      for (std::string_view m : members) {
        const models::PlotRecipe* r = models::find_plot_recipe(m);
        if (r != nullptr && r->fill.selector) {
          sel = *r->fill.selector;
          break;
        }
      }
    } else if (recipe.fill.selector) {
      sel = *recipe.fill.selector;
      const bool from_fill = sel->field == CanonicalField::GeopotentialHeight &&
                             sel->vertical.kind != VerticalKind::Surface && !recipe.contour.has_value();
      kind = static_cast<std::uint8_t>(chrome_kind_for_product(recipe, *sel, from_fill));
    }
    if (!sel) continue;
    auto it = fields.find(*sel);
    if (it == fields.end()) continue;
    const SelectedField2D& f = it->second;
    const double aspect = map_area_aspect_ratio(kind, w, h);
    const FrameKey key = frame_key(f, w, h, aspect);
    if (prepared.contains(key)) continue;
    GeoBounds box = c.domain_bounds;
    // The linework is loaded (once, by whoever asks first) while the domain
    // is cut from the grid.
    const render::LineLayersSource lines = [&c]() -> const std::vector<render::BasemapLineLayer>& {
      return direct_line_layers(c.domain_bounds);
    };
    TESSOR_ASSIGN_OR_RETURN(auto built, build_map_frame_on_demand(f.grid.lat_deg, f.grid.lon_deg, f.projection, box,
                                                                  aspect, lines, direct_fill_layers(c.domain_bounds)));
    PreparedFrame frame;
    frame.frame = std::make_shared<const ProjectedMapFrame>(std::move(built));
    // Single maps publish the projection of their frame; composite sheets
    // publish none.
    if (members.empty())
      if (auto resolved =
              build_projected_map_for_domain(f.grid.lat_deg, f.grid.lon_deg, f.projection, c.domain_bounds, aspect))
        frame.published = *resolved;
    prepared.emplace(key, std::move(frame));
  }
  return {};
}

}  // namespace skarvel::products
