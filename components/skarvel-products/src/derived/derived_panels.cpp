// The panel of a light derived recipe: its plane as the recipe's field, the
// recipe's colour scale, chrome, frame, labels, the contour pass and, for
// theta-e, the 10 m wind barbs. Also the render request of a severe grid.
#include <cmath>

#include <fmt/format.h>

#include "base/result.hpp"
#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/map_presentation.hpp"
#include "skarvel/products/plot_design.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel/products/projection_choice.hpp"
#include "skarvel_render/color/color.hpp"
#include "skarvel_render/product/product_request.hpp"
#include "skarvel_render/color/weather.hpp"

namespace skarvel::products {
namespace {

using DRp = DerivedRecipe;
using render::Extend;
using render::NamedScale;
using render::WeatherPalette;

std::vector<render::Rgba> hex_ramp(std::initializer_list<std::string_view> hex) {
  std::vector<render::Rgba> out;
  for (std::string_view h : hex) out.push_back(render::parse_hex_rgb(h));
  return out;
}

// The ramp is a function-local static: it is built on the first call, and every later call returns
// a reference to the same vector, which stays valid for the rest of the run. The other ramps below
// follow the same pattern.
const std::vector<render::Rgba>& vpd_ramp() {
  static const auto r =
      hex_ramp({"#185A91", "#2781AC", "#43A4B8", "#6EBEA8", "#9AD38E", "#C4E27E", "#E5E87E", "#F7DB76", "#F8C366",
                "#F0A355", "#E28248", "#CF6441", "#B84A3D", "#9D353C", "#80253F"});
  return r;
}
const std::vector<render::Rgba>& depression_ramp() {
  static const auto r = hex_ramp(
      {"#006837", "#1A9850", "#66BD63", "#A6D96A", "#D9EF8B", "#FEE08B", "#FDAE61", "#F46D43", "#D73027", "#A50026"});
  return r;
}
const std::vector<render::Rgba>& fire_ramp() {
  static const auto r = hex_ramp(
      {"#FAFAF7", "#E0ECD6", "#A9DC8B", "#5BB35D", "#EEE85E", "#FCC443", "#F7912D", "#E74C29", "#B81C26", "#771223"});
  return r;
}
const std::vector<render::Rgba>& wetbulb_ramp() {
  // Seventeen anchor colours are spread over 201 entries. That count equals the number of levels
  // in the wet-bulb ladder of recipe_request, -50 to 50 by 0.5, so a change to the step or range
  // there calls for a new count here.
  static const auto r = render::colormap_from_hex_list(
      {"#aee3dc", "#a0b8d6", "#968bc5", "#8243b2", "#a343b3", "#f7f7ff", "#a0b8d6", "#0f5575", "#6d8c77", "#f8eea2",
       "#aa714d", "#5f0000", "#852c40", "#b28f85", "#e7e0da", "#959391", "#454844"},
      201);
  return r;
}

// Levels first, first + step, ..., last.
std::vector<double> ladder_through(double first, double last, double step) {
  // The half step past the end keeps the last level in despite rounding, without admitting another
  // one: 0 to 40 by 4 asks for an end of 42, so 40 is kept and 44 is not.
  return level_ladder(first, last + step / 2.0, step);
}

struct PanelScale {
  render::RenderRequest request;
  const char* units = "";
  std::uint8_t chrome = 3;
};

// The field is taken by value and emptied member by member, so callers that pass std::move hand
// over the value vector without a copy of the plane.
render::MapField map_field_of(GridField2D f) {
  return render::MapField{std::move(f.name), std::move(f.units), std::move(f.grid), std::move(f.values)};
}

render::RenderRequest explicit_request(render::MapField field, std::vector<double> levels,
                                       std::vector<render::Rgba> colors, Extend extend, double tick) {
  // The palette and the empty level list given here are placeholders. The next statement replaces
  // the whole colour scale, and the call serves for the other settings of a colour-bar request.
  render::RenderRequest r = render::colorbar_render_request(std::move(field), WeatherPalette::Cape, {}, extend);
  r.color_scale = render::ColorScale{std::nullopt, std::move(levels), std::move(colors), extend};
  r.colorbar_tick_step = tick;
  return r;
}

render::RenderRequest palette_request(render::MapField field, WeatherPalette palette, std::vector<double> levels,
                                      Extend extend, double tick) {
  render::RenderRequest r = render::colorbar_render_request(std::move(field), palette, std::move(levels), extend);
  r.colorbar_tick_step = tick;
  return r;
}

// With a named scale, the colour scale alone is swapped and whatever else the product request
// chose for the kind stays. With nullopt, as for the CIN recipes and the LCL, the kind keeps its
// own scale.
render::RenderRequest severe_request(render::MapField field, WeatherPanelField kind,
                                     std::optional<NamedScale> replace) {
  render::RenderRequest r = render::product_render_request(std::move(field), kind);
  if (replace) r.color_scale = render::color_scale_for_palette(*replace);
  return r;
}

// The text becomes the units of the recipe's field. The default covers the temperature-like
// recipes such as wet-bulb, heat index and lifted index, so a new recipe in another unit needs its
// own case or it will be labelled degC.
const char* recipe_units(DRp r) {
  switch (r) {
    case DRp::Sbcape:
    case DRp::Sbcin:
    case DRp::Mlcape:
    case DRp::Mlcin:
    case DRp::Mucape:
    case DRp::Mucin:
    case DRp::Dcape:
      return "J/kg";
    case DRp::Sblcl:
      return "m";
    case DRp::ThetaE2m10mWinds:
      return "K";
    case DRp::Vpd2m:
      return "hPa";
    case DRp::FireWeatherComposite:
      return "index";
    case DRp::LapseRate700500:
    case DRp::LapseRate03km:
      return "degC/km";
    case DRp::BulkShear01km:
    case DRp::BulkShear06km:
      return "kt";
    case DRp::Srh01km:
    case DRp::Srh03km:
      return "m^2/s^2";
    case DRp::Ehi01km:
    case DRp::Ehi03km:
    case DRp::StpFixed:
    case DRp::ScpMu03km06kmProxy:
      return "dimensionless";
    case DRp::TemperatureAdvection700mb:
    case DRp::TemperatureAdvection850mb:
      return "degC/hr";
    default:
      return "degC";
  }
}

// The recipe's request around its field: colour scale, tick step, chrome.
std::optional<render::RenderRequest> recipe_request(DRp r, render::MapField f, std::uint8_t& chrome) {
  using W = WeatherPanelField;
  // The variant is an output for the caller, which passes it on to apply_map_presentation. It is
  // set before the switch so that a case has to name it just where it differs from 3.
  chrome = 3;
  switch (r) {
    case DRp::Sbcape:
      return severe_request(std::move(f), W::Sbcape, NamedScale::Cape);
    case DRp::Mlcape:
      return severe_request(std::move(f), W::Mlcape, NamedScale::Cape);
    case DRp::Mucape:
      return severe_request(std::move(f), W::Mucape, NamedScale::Cape);
    case DRp::Sbcin:
      return severe_request(std::move(f), W::Sbcin, std::nullopt);
    case DRp::Mlcin:
      return severe_request(std::move(f), W::Mlcin, std::nullopt);
    case DRp::Mucin:
      return severe_request(std::move(f), W::Mucin, std::nullopt);
    case DRp::Sblcl:
      return severe_request(std::move(f), W::Lcl, std::nullopt);
    case DRp::Dcape:
      // The end of 2501 does the work of the half step in ladder_through: it lies just past 2500,
      // so the ladder closes on 2500 and does not reach 2600.
      return explicit_request(std::move(f), level_ladder(0, 2501, 100), dcape_ramp(), Extend::Max, 250);
    case DRp::ThetaE2m10mWinds:
      chrome = 1;
      return palette_request(std::move(f), WeatherPalette::Temperature, ladder_through(280, 380, 4), Extend::Both, 8);
    case DRp::Vpd2m:
      chrome = 0;
      return explicit_request(std::move(f), ladder_through(0, 40, 2), vpd_ramp(), Extend::Max, 4);
    case DRp::DewpointDepression2m:
      chrome = 0;
      return explicit_request(std::move(f), ladder_through(0, 40, 4), depression_ramp(), Extend::Max, 8);
    case DRp::Wetbulb2m:
      chrome = 0;
      return explicit_request(std::move(f), ladder_through(-50, 50, 0.5), wetbulb_ramp(), Extend::Both, 5);
    case DRp::FireWeatherComposite:
      // Levels 0, 10, ..., 100 bound ten bands, one for each of the ten colours in fire_ramp.
      // Extend::Neither fits that count, as no colour is left over for values outside the ladder.
      return explicit_request(std::move(f), ladder_through(0, 100, 10), fire_ramp(), Extend::Neither, 20);
    case DRp::ApparentTemperature2m: {
      chrome = 0;
      render::RenderRequest q =
          render::weather_render_request(std::move(f), render::WeatherProduct::ApparentTemperature);
      // The product request may bring a tick step of its own. Clearing it leaves this colour bar
      // without a fixed interval, unlike the recipes that pass one.
      q.colorbar_tick_step.reset();
      return q;
    }
    case DRp::HeatIndex2m:
      chrome = 0;
      return palette_request(std::move(f), WeatherPalette::Temperature, ladder_through(-30, 50, 5), Extend::Both, 5);
    case DRp::WindChill2m:
      chrome = 0;
      return palette_request(std::move(f), WeatherPalette::Temperature, ladder_through(-40, 30, 5), Extend::Both, 5);
    case DRp::LiftedIndex:
      return palette_request(std::move(f), WeatherPalette::Temperature, ladder_through(-12, 12, 1), Extend::Both, 1);
    case DRp::LapseRate700500:
    case DRp::LapseRate03km: {
      std::vector<double> levels;
      double v = 3.0;
      // An integer counts the levels because 0.1 has no exact binary form, and a test on v could
      // gain or lose the last one. The result is 71 levels, from 3.0 to about 10.0.
      for (int i = 0; i < 71; ++i, v += 0.1) levels.push_back(v);
      return palette_request(std::move(f), WeatherPalette::Range2To10, std::move(levels), Extend::Both, 1);
    }
    case DRp::BulkShear01km:
    case DRp::BulkShear06km:
      return palette_request(std::move(f), WeatherPalette::Wind, ladder_through(0, 80, 5), Extend::Max, 5);
    case DRp::Srh01km:
      return severe_request(std::move(f), W::Srh01, NamedScale::Srh);
    case DRp::Srh03km:
      return severe_request(std::move(f), W::Srh03, NamedScale::Srh);
    case DRp::Ehi01km:
    case DRp::Ehi03km:
      return severe_request(std::move(f), W::Ehi, NamedScale::Ehi);
    case DRp::StpFixed:
      return severe_request(std::move(f), W::StpFixed, NamedScale::Stp);
    case DRp::ScpMu03km06kmProxy:
      return severe_request(std::move(f), W::Scp, NamedScale::Scp);
    case DRp::TemperatureAdvection700mb:
    case DRp::TemperatureAdvection850mb:
      chrome = 1;
      return palette_request(std::move(f), WeatherPalette::Temperature, ladder_through(-12, 12, 1), Extend::Both, 1);
    // The heavy recipes end here. An empty result makes compute_derived_fields report that the
    // recipe has no panel.
    default:
      return std::nullopt;
  }
}

}  // namespace

// Finds the columns and rows that have at least one point inside the map box, then picks strides
// that leave about 30 barbs across and 18 down. With 300 columns and 90 rows in view the strides
// are 10 and 5.
std::pair<std::uint32_t, std::uint32_t> derived_barb_strides(std::size_t nx, std::size_t ny, std::span<const double> x,
                                                             std::span<const double> y, double x_min, double x_max,
                                                             double y_min, double y_max) {
  // The minima start one past the last index and the maxima at zero, so the first point inside the
  // box sets all four.
  std::size_t c0 = nx, c1 = 0, r0 = ny, r1 = 0;
  bool any = false;
  // The shortest of the three lengths bounds the loop, so short coordinate lists are not overrun.
  // With nx of zero the product is zero too, and the division by nx below is never reached.
  const std::size_t n = std::min({x.size(), y.size(), nx * ny});
  for (std::size_t i = 0; i < n; ++i) {
    // The test is written as a negated "inside" so that a NaN coordinate, for which each
    // comparison is false, is skipped as well.
    if (!(x[i] >= x_min && x[i] <= x_max && y[i] >= y_min && y[i] <= y_max)) continue;
    const std::size_t c = i % nx, r = i / nx;
    c0 = std::min(c0, c);
    c1 = std::max(c1, c);
    r0 = std::min(r0, r);
    r1 = std::max(r1, r);
    any = true;
  }
  // The count includes both end columns, hence the + 1. If no point falls in the box, the whole
  // grid is used, taken as at least one column.
  const double cx = any ? static_cast<double>(c1 - c0 + 1) : static_cast<double>(std::max<std::size_t>(nx, 1));
  const double cy = any ? static_cast<double>(r1 - r0 + 1) : static_cast<double>(std::max<std::size_t>(ny, 1));
  auto stride = [](double count, double div, double cap) {
    double s = std::round(count / div);
    // Ratios that round to 3 or less all become 3, so barbs are never denser than every third
    // point: 60 columns give 2, raised to 3. At the other end 6000 columns give 200, cut to the
    // cap of 128.
    if (s < 4.0) s = 3.0;
    return static_cast<std::uint32_t>(std::min(s, cap));
  };
  return {stride(cx, 30.0, 128.0), stride(cy, 18.0, 96.0)};
}

// Builds the panel in a fixed order: the computed plane becomes a field, the recipe styles a
// request around it, then come presentation, frame, texts, contours and barbs. A failing step
// returns its message at once, and no partial panel leaves the function.
std::expected<DerivedPanel, std::string> compute_derived_fields(const DerivedPanelInputs& in) {
  const DRp r = in.recipe;
  const std::string slug(derived_recipe_slug(r));
  if (is_heavy_recipe(r))
    return std::unexpected(fmt::format("heavy derived recipe '{}' must render through the cropped ECAPE path", slug));
  if (in.grid == nullptr || in.frame == nullptr || in.slots == nullptr)
    return std::unexpected(fmt::format("derived panel '{}' lacks its grid, frame or planes", slug));
  // The dereference relies on the heavy check above: within the catalogue, computed_slot_index is
  // empty for exactly the heavy recipes.
  const std::size_t slot = *computed_slot_index(r);
  const auto& plane = in.slots->slots[slot];
  if (!plane)
    return std::unexpected(
        fmt::format("derived field '{}' was not computed for requested recipe '{}'", computed_slot_name(slot), slug));
  auto field = derived_recipe_field(r, recipe_units(r), *in.grid, *plane);
  if (!field) return std::unexpected(field.error().message());
  DerivedPanel panel;
  panel.slug = slug;
  panel.title = std::string(derived_recipe_title(r));
  // The panel takes its copy of the field here, before the original is moved into the request two
  // statements down. Swapping the two would leave the panel with an emptied field.
  panel.field = *field;
  std::uint8_t chrome = 3;
  auto request = recipe_request(r, map_field_of(std::move(*field)), chrome);
  if (!request) return std::unexpected(fmt::format("derived recipe '{}' has no panel", slug));
  render::RenderRequest& req = *request;
  req.canvas_width = in.width;
  req.canvas_height = in.height;
  req.chrome_scale = render::FixedChromeScale{chrome_scale_from_env()};
  req.supersample = supersample_factor_from_env();
  req.sharpen = supersample_sharpen_from_env();
  // The chrome variant, the colour smoothing and the projection variant of
  // the box; the colour bar keeps the recipe request's banding.
  const bool continuous = req.continuous_colorbar;
  apply_map_presentation(MapPresentation{in.bounds, chrome, false}, req);
  req.continuous_colorbar = continuous;
  // The inputs are const and attach_frame is handed an rvalue, so it gets a copy and the caller's
  // frame stays usable for further panels.
  ProjectedMapFrame frame = *in.frame;
  attach_frame(req, std::move(frame));
  // A derived panel draws the frame's linework over its field, without the
  // land and water fills under it.
  req.basemap_polygons.reset();
  // Forecasts of the AI source are drawn without the sharpening pass.
  if (in.source == SourceId::AifsInference) req.sharpen = false;
  // Texts.
  const std::string_view title = derived_recipe_title(r);
  // For this model the dataset id follows the title in brackets, with "d612005" used if the lookup
  // yields nothing. SBCAPE then reads "SBCAPE (d612005)" before the suffix is applied.
  if (in.model == ModelId::WrfGdex) {
    req.title = apply_title_suffix(
        fmt::format("{} ({})", title, source_dataset_id("d612005-hist2d").value_or(std::string("d612005"))));
  } else {
    req.title = title_with_suffix(title);
  }
  // The forecast hour is padded to three digits: 6 gives F006 and 120 gives F120.
  req.subtitle_left = format_run_time_labels(in.model, in.cycle_date, in.cycle_hour, in.forecast_hour,
                                             fmt::format("F{:03}", in.forecast_hour));
  req.subtitle_right = fmt::format("source: {}", source_id_text(in.source));
  // Contour pass.
  auto pass = apply_derived_contour_pass(r, req, in.contour_mode, in.level_divisor);
  // A failed contour pass fails the whole panel; it is not returned without its contours.
  if (!pass) return std::unexpected(pass.error().message());
  // Theta-e barbs.
  if (r == DRp::ThetaE2m10mWinds) {
    // The wind planes have slots of their own that no recipe maps to in computed_slot_index.
    // Theta-e itself can therefore be present while these are empty, which is why both are checked
    // separately.
    const auto& u = in.slots->slots[SLOT_SURFACE_U10];
    const auto& v = in.slots->slots[SLOT_SURFACE_V10];
    if (!u)
      return std::unexpected(fmt::format("derived field '{}' was not computed for requested recipe '{}'",
                                         computed_slot_name(SLOT_SURFACE_U10), slug));
    if (!v)
      return std::unexpected(fmt::format("derived field '{}' was not computed for requested recipe '{}'",
                                         computed_slot_name(SLOT_SURFACE_V10), slug));
    const std::size_t nx = in.grid->shape.nx, ny = in.grid->shape.ny;
    // The wind planes must match the grid exactly, since the barbs are thinned by grid column and
    // row. The projected coordinates below need only be long enough to cover it.
    if (u->size() != nx * ny || v->size() != nx * ny)
      return std::unexpected(std::string("store 10 m wind planes do not match the hour grid"));
    const auto& d = *req.projected_domain;
    if (d.x.size() < nx * ny || d.y.size() < nx * ny)
      return std::unexpected(fmt::format("projected coordinates of '{}' do not cover the grid", slug));
    render::WindBarbLayer barbs;
    barbs.u.reserve(u->size());
    barbs.v.reserve(v->size());
    // Converts m/s to knots, in double before narrowing to float: 10 m/s becomes about 19.4 kt.
    // The planes in the slots stay in m/s.
    for (double x : *u) barbs.u.push_back(static_cast<float>(x * 1.9438445));
    for (double x : *v) barbs.v.push_back(static_cast<float>(x * 1.9438445));
    // The strides are measured against the projected extent of the request's domain, so they
    // follow the part of the grid that is in view and not the size of the full grid.
    const auto [sx, sy] = derived_barb_strides(nx, ny, d.x, d.y, d.xmin, d.xmax, d.ymin, d.ymax);
    barbs.stride_x = sx;
    barbs.stride_y = sy;
    barbs.target_spacing_px = 56;
    barbs.barb_length = 20.0;
    barbs.line_width = 2;
    barbs.halo_width = 1;
    // Black barbs with a white halo stay readable over both the dark and the light colours of the
    // field.
    barbs.color = render::Rgba{0, 0, 0, 255};
    barbs.halo_color = render::Rgba{255, 255, 255, 255};
    req.wind_barbs.push_back(std::move(barbs));
  }
  // req is a reference into the local request, which is hollow after this move, so changes to the
  // request have to come before it.
  panel.request = std::move(req);
  return panel;
}

// Styles a severe grid by its own kind, without the recipe switch, the presentation step, the
// contour pass or the barbs of compute_derived_fields. Both subtitle lines arrive finished from
// the caller, and the error returned is the one from building the field.
std::expected<render::RenderRequest, SkarvelError> build_direct_render_request(
    const LatLonGrid& grid, const ProjectedMapFrame& frame, const SevereGrid& severe, std::uint32_t width,
    std::uint32_t height, std::string run_line, std::string source_line) {
  std::vector<float> values(severe.values.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(severe.values[i]);
  TESSOR_ASSIGN_OR_RETURN(
      auto field, new_grid_field(std::string(severe_grid_slug(severe.kind)), severe.units, grid, std::move(values)));
  render::RenderRequest req = render::product_render_request(map_field_of(std::move(field)), severe.kind);
  req.canvas_width = width;
  req.canvas_height = height;
  req.supersample = supersample_factor_from_env();
  req.sharpen = supersample_sharpen_from_env();
  req.discretize = render::DiscretizeSettings{4, 2, 4, 1, render::NO_LEVEL_LIMIT};
  // The continuous bar is switched on here for every kind, whereas a derived panel keeps what its
  // recipe request chose.
  req.continuous_colorbar = true;
  // A title carried by the grid wins over the standard title of its kind.
  req.title = severe.title ? *severe.title : std::string(render::severe_product_title(severe.kind));
  req.subtitle_left = std::move(run_line);
  req.subtitle_right = std::move(source_line);
  ProjectedMapFrame copy = frame;
  attach_frame(req, std::move(copy));
  return req;
}

}  // namespace skarvel::products
