/*
 * Cuts loaded fields down to a requested geographic box plus a margin of cells, and prepares the
 * map frames that recipes draw on. For a field, a margin is worked out from its grid spacing and
 * the environment, a window of rows and columns is found through DomainCropCache, and coordinates
 * and values are cut with that same window. An empty optional means "stays whole" along this path,
 * not failure; failures travel as std::expected errors. Frame preparation is a separate step that
 * looks fields up by selector and takes their grids as it finds them, so cropping has to come
 * first if frames are to cover the cut grid.
 */
#include "base/env.hpp"
#include "skarvel/products/direct_domain.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/result.hpp"

namespace skarvel::products {
namespace {

// The crop pads: an optional "+" and decimal digits, untrimmed; 0 is a value.
std::optional<std::uint64_t> unsigned_env(const char* name) {
  return base::env::first_count({name}, {.zero_valid = true});
}

// Stops at SIZE_MAX, so a huge pad taken from the environment cannot overflow into a small window
// end.
std::size_t domain_sat_add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// False for a missing projection as well, so such fields take the non-geographic branch in
// pad_cells.
bool geographic(const std::optional<GridProjection>& p) { return p && std::holds_alternative<Geographic>(*p); }

// Reads the first two longitudes, so callers make sure there are at least two columns. A jump over
// the seam is folded back: 359.75 to 0 gives -359.75, then 0.25.
double lon_step(const std::vector<float>& lon) {
  double step = static_cast<double>(lon[1]) - static_cast<double>(lon[0]);
  if (step > 180.0)
    step -= 360.0;
  else if (step < -180.0)
    step += 360.0;
  return std::abs(step);
}

// Accepts grids with and without a repeated last meridian: at a step of 0.25, 1440 columns match
// the first test and 1441 the second. The tolerance of one and a half steps absorbs rounding in
// the float longitudes. nx must not be 0, because nx - 1 would wrap around.
bool closes_globe(std::size_t nx, double step) {
  if (!std::isfinite(step) || step < 1e-9) return false;
  const double tol = std::max(1.5 * step, 1e-6);
  return std::abs(static_cast<double>(nx) * step - 360.0) <= tol ||
         std::abs(static_cast<double>(nx - 1) * step - 360.0) <= tol;
}

// Returns the margin in cells and sets wrap. The values found here compete through max, so a later
// rule can raise the pad but never lower it.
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
      // The whole text must parse as a positive finite number; otherwise the default of 18 or 12
      // degrees stands.
      if (end != raw && *end == '\0' && std::isfinite(v) && v > 0) deg = v;
    }
    // The smallest positive spacing found wins, so the margin still reaches the wanted degrees
    // where cells are finest. Three rows and three columns are sampled instead of the full grid.
    // Repeated coordinates give 0 and are ignored.
    double spacing = INFINITY;
    auto consider = [&](double d) {
      if (std::isfinite(d) && d > 0) spacing = std::min(spacing, d);
    };
    if (nx >= 2)
      for (std::size_t row : {std::size_t{0}, ny / 2, ny - 1})
        for (std::size_t i = 0; i + 1 < nx && row < ny; ++i) {
          double d = std::abs(normalize_lon(g.lon_deg[row * nx + i + 1]) - normalize_lon(g.lon_deg[row * nx + i]));
          // Neighbours on either side of the seam differ by nearly 360; a difference of 359.75
          // becomes 0.25.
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
      // Degrees become cells here: 12 degrees at a spacing of 0.25 gives 48. The clamp keeps very
      // fine grids from asking for a huge margin and coarse ones from getting fewer than 12 cells.
      const double cells = std::clamp(std::ceil(deg / std::max(spacing, 1e-6)), 12.0, raradir ? 128.0 : 96.0);
      pad = std::max(pad, static_cast<std::size_t>(cells));
    }
  }
  wrap = false;
  if (inverse_raster_geo_clip(f.projection, box, g.lat_deg, g.lon_deg)) {
    auto v = unsigned_env("SKARVEL_INVERSE_RASTER_CROP_PAD_CELLS");
    // A value of 0 counts as unset here, unlike in the first variable, and gives 1000.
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
  // A box this wide skips the longitude test, since its two normalized edges nearly coincide and
  // would select a sliver or almost nothing.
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
        // When w is greater than e the box crosses the seam, and the test turns into "east of w or
        // west of e": with w = 170 and e = -170, 175 is kept and 0 is not.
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
  // Starts are inclusive and ends exclusive. The comparison comes before the subtraction because
  // the indices are unsigned.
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
      // Finds the longest run of unselected columns, counting the run that passes from the last
      // column to the first; the window is everything else. With 10 columns and 0, 1, 8, 9
      // selected, the gap between 1 and 8 is 6 and the one over the edge is 0, so before = 1 and
      // after = 8.
      std::size_t best = 0, before = 0, after = 0;
      bool found = false;
      for (std::size_t i = 0; i + 1 < cols.size(); ++i) {
        const std::size_t gap = cols[i + 1] - cols[i] - 1;
        if (!found || gap > best) best = gap, before = cols[i], after = cols[i + 1], found = true;
      }
      const std::size_t wrap_gap = cols.front() + nx - cols.back() - 1;
      if (!found || wrap_gap > best) best = wrap_gap, before = cols.back(), after = cols.front();
      // Padding from both sides would close the gap and the window would overlap itself, so all
      // columns are taken. A gap of 6 is closed by a pad of 3 but not by 2.
      if (domain_sat_add(pad, pad) >= best) {
        all_cols = true;
      } else {
        // Adding nx before subtracting keeps the unsigned value from going below zero. In the
        // example above, a pad of 1 gives start 7 and end 2, hence a wrapped window with x_start 7
        // and x_end 3: columns 7, 8, 9, 0, 1, 2.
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
  // A window equal to the full grid is reported as no window, which spares the caller a pointless
  // copy.
  if (!win.wrapped && win.x_start == 0 && win.x_end == nx && win.y_start == 0 && win.y_end == ny) return std::nullopt;
  return win;
}

// The field cut to the box; none when it stays whole.
std::expected<std::optional<SelectedField2D>, SkarvelError> crop_field(const SelectedField2D& f, const GeoBounds& box,
                                                                       DomainCropCache& windows) {
  const auto& g = f.grid;
  const std::size_t nx = g.shape.nx, ny = g.shape.ny;
  if (nx == 0 || ny == 0) return std::nullopt;
  bool wrap = false;
  const std::size_t pad = pad_cells(f, box, wrap);
  const bool any_lon = lon_span(box) >= 359.0;
  const std::optional<CropWindow> chosen = windows.window(g, box, pad, wrap);
  if (!chosen) return std::nullopt;
  const CropWindow& win = *chosen;
  LatLonGrid grid;
  if (!win.wrapped) {
    TESSOR_ASSIGN_OR_RETURN(auto cropped, crop_lat_lon_grid(g, win));
    grid = std::move(cropped);
  } else {
    // The width is the tail from x_start plus the head up to x_end: 10 - 7 + 3 = 6 in a 10-column
    // grid.
    TESSOR_ASSIGN_OR_RETURN(auto shape, GridShape::create(nx - win.x_start + win.x_end, win.y_end - win.y_start));
    TESSOR_ASSIGN_OR_RETURN(auto made, LatLonGrid::create(shape, crop_plane_window(g.lat_deg, nx, win),
                                                          crop_plane_window(g.lon_deg, nx, win)));
    grid = std::move(made);
  }
  // Moves longitudes to within 180 degrees of the box centre, so they run on without a jump at the
  // seam: with a centre of 180, -179 becomes 181.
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
  // Set afterwards because create is not given the projection; without this line the cut field
  // would lose it.
  out.projection = f.projection;
  return out;
}

// Rounds to a pixel count of at least 1. The negated comparison also sends NaN to 1, and the cap
// keeps the cast within range.
std::uint32_t domain_scaled(double v) {
  const double r = std::round(v);
  if (!(r >= 1.0)) return 1;
  if (r > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

// A field without a projection qualifies if its coordinates form a regular latitude-longitude
// grid. The size checks must precede lon_step, which reads two longitudes.
bool is_global_wrapping_grid(const SelectedField2D& f) {
  if (f.projection && !geographic(f.projection)) return false;
  if (!f.projection && !is_regular_lat_lon_grid(f.grid.lat_deg, f.grid.lon_deg)) return false;
  const std::size_t nx = f.grid.shape.nx;
  if (nx <= 1 || f.grid.shape.ny == 0 || f.grid.lon_deg.size() < nx) return false;
  return closes_globe(nx, lon_step(f.grid.lon_deg));
}

// Mixes all the key's parts, starting from the coordinate sample. Collisions cost time, not
// correctness, because window compares the full coordinates as well.
std::size_t DomainCropCache::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = k.sample;
  for (std::uint64_t v : {k.nx, k.ny, k.box[0], k.box[1], k.box[2], k.box[3], k.pad, std::uint64_t{k.wrap}})
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

DomainCropCache::DomainCropCache(std::size_t max_entries, std::size_t max_bytes) : entries_(max_entries, max_bytes) {}

// Looks for a finished window, then for the same work already under way in another call, and
// otherwise computes it. Anything crop_choice depends on has to be part of the key or the compared
// coordinates; a new input left out of both would return windows made for other settings.
std::optional<CropWindow> DomainCropCache::window(const LatLonGrid& grid, const GeoBounds& box, std::size_t pad,
                                                  bool wrap) {
  const std::span<const float> lat = grid.lat_deg, lon = grid.lon_deg;
  // The whole coordinates decide a hit.
  const Key k{grid.shape.nx, grid.shape.ny, box_words(box), pad, wrap, grid_coordinate_sample(lat, lon)};
  const auto same_bytes = [](std::span<const float> kept, std::span<const float> v) {
    // Compares bits, not numbers, so NaN coordinates can still match themselves. The empty check
    // keeps memcmp away from possibly null pointers.
    return kept.size() == v.size() && (v.empty() || std::memcmp(kept.data(), v.data(), v.size_bytes()) == 0);
  };
  const auto same = [&](const Entry& e) { return same_bytes(e.lat, lat) && same_bytes(e.lon, lon); };
  decltype(building_)::Turn turn;
  {
    std::lock_guard lock(mutex_);
    // The stored window may itself be empty; that is a valid answer, so a field that stays whole
    // is not examined again.
    if (const Entry* e = entries_.find(k); e != nullptr && same(*e)) return e->window;
    turn = building_.join_or_start(
        [&](const Building& b) { return b.key == k && same_bytes(b.lat, lat) && same_bytes(b.lon, lon); },
        [&] {
          return Building{k, lat, lon};
        });
  }
  if (turn.theirs) return turn.theirs->get();
  // Worked out outside the lock, so that other grids are not held up.
  return building_.build(
      turn.mine, mutex_, [&] { return crop_choice(grid, box, pad, wrap); },
      [&](const std::optional<CropWindow>& window) {
        // The entry owns copies of both coordinate arrays, and they dominate its size, so they are
        // counted towards the cache's byte limit.
        const std::size_t bytes = lat.size_bytes() + lon.size_bytes() + sizeof(Entry);
        entries_.insert(
            k, Entry{std::vector<float>(lat.begin(), lat.end()), std::vector<float>(lon.begin(), lon.end()), window},
            bytes);
      });
}

std::size_t DomainCropCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Leaves the input untouched: uncropped fields are copied under the same selector. Without a cache
// from the caller, a local one still lets fields on the same grid share a window within this call.
// The first error ends the call.
std::expected<LoadedFields, SkarvelError> resolve_direct_domain(const LoadedFields& fields, const GeoBounds& box,
                                                                DomainCropCache* windows) {
  DomainCropCache own(4);
  DomainCropCache& kept = windows != nullptr ? *windows : own;
  LoadedFields out;
  for (const auto& [sel, f] : fields) {
    TESSOR_ASSIGN_OR_RETURN(auto c, crop_field(f, box, kept));
    if (c) {
      out.emplace(sel, std::move(*c));
    } else {
      out.emplace(sel, f);
    }
  }
  return out;
}

// Replaces cropped fields in place, which avoids copying those that stay whole. If a field fails,
// the ones before it in the caller's map have already been replaced.
std::expected<LoadedFields, SkarvelError> resolve_direct_domain(LoadedFields&& fields, const GeoBounds& box,
                                                                DomainCropCache* windows) {
  DomainCropCache own(4);
  DomainCropCache& kept = windows != nullptr ? *windows : own;
  for (auto& [sel, f] : fields) {
    TESSOR_ASSIGN_OR_RETURN(auto c, crop_field(f, box, kept));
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

// Adds a frame to prepared for plans whose field is loaded, and passes over plans with no recipe,
// no fill selector or no loaded field. Recipes that yield the same frame key share one frame. On
// an error, frames added earlier remain in prepared.
std::expected<void, std::string> prepare_domain_frames(const DirectRenderContext& c,
                                                       const std::vector<RecipeFetchPlan>& plans,
                                                       const LoadedFields& fields, PreparedFrameMap& prepared,
                                                       DomainFrameCache* shared) {
  for (const RecipeFetchPlan& plan : plans) {
    if (plan.recipe == nullptr) continue;
    const models::PlotRecipe& recipe = *plan.recipe;
    std::vector<std::string_view> members;
    std::uint32_t w = c.canvas_width, h = c.canvas_height;
    if (recipe.slug == "cloud_cover_levels") {
      members = {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"};
      // Panel sizes scale with the canvas from a 1600 by 900 base: an 800 by 450 canvas gives
      // panels of 210 by 160.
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
      // One panel stands for the sheet: the first member whose recipe has a fill selector supplies
      // the grid for the shared frame.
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
    // This and publish capture locals of the current pass by reference, so neither may be kept or
    // called after the pass ends.
    const auto build = [&] {
      GeoBounds box = c.domain_bounds;
      // The linework is loaded (once, by whoever asks first) while the
      // domain is cut from the grid.
      const render::LineLayersSource lines = [&c]() -> const std::vector<render::BasemapLineLayer>& {
        return direct_line_layers(c.domain_bounds);
      };
      return build_map_frame_on_demand(f.grid.lat_deg, f.grid.lon_deg, f.projection, box, aspect, lines,
                                       direct_fill_layers(c.domain_bounds));
    };
    // Single maps publish the projection of their frame; composite sheets
    // publish none.
    std::function<std::expected<render::ResolvedProjection, std::string>()> publish;
    if (members.empty()) {
      publish = [&] {
        return build_projected_map_for_domain(f.grid.lat_deg, f.grid.lon_deg, f.projection, c.domain_bounds, aspect);
      };
    }
    PreparedFrame frame;
    if (shared != nullptr) {
      TESSOR_ASSIGN_OR_RETURN(frame, shared->get(key, c.domain_bounds, f.grid.lat_deg, f.grid.lon_deg, build, publish));
    } else {
      TESSOR_ASSIGN_OR_RETURN(auto built, build());
      frame.frame = std::make_shared<const ProjectedMapFrame>(std::move(built));
      // A failed publish is not an error on this path: the frame is kept and published stays as it
      // was, whereas a failed build ends the call.
      if (publish)
        if (auto resolved = publish()) frame.published = *resolved;
    }
    prepared.emplace(key, std::move(frame));
  }
  return {};
}

}  // namespace skarvel::products
