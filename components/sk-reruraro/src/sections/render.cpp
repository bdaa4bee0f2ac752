// Drawing one section product: fill, across line, overlays, fitted top,
// texts, palette, value range, isotherms, footer and the PNG file.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "sk_reruraro/sections/products.hpp"
#include "skarvel_cross_section/palettes.hpp"
#include "skarvel_cross_section/render.hpp"
#include "skarvel/products/field_presentation.hpp"
#include "skarvel_render/product/footer.hpp"
#include "skarvel_render/product/post_render.hpp"
#include "skarvel_render/theme/theme.hpp"

namespace sk_reruraro {

namespace xs = skarvel::section;
namespace sr = skarvel::render;

namespace {

// Holds one overlay that will be contoured. The step that fills these stores only layers with at
// least one level. position is the overlay's index in the product, counted before flat overlays
// are dropped, so one dropped layer does not shift the colours of the others.
struct Layer {
  SectionValues values;
  std::vector<float> levels;
  std::optional<float> highlight;
  int kind = 7;
  std::size_t position = 0;
};

// Automatic contour levels over the finite values; empty when flat.
std::vector<float> automatic_levels(const std::vector<float>& v) {
  // The bounds start inverted, so input with no finite value ends with hi below lo and returns no
  // levels, just as a constant field does.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (float x : v)
    if (std::isfinite(x)) {
      lo = std::min(lo, static_cast<double>(x));
      hi = std::max(hi, static_cast<double>(x));
    }
  if (!(hi > lo)) return {};
  // Aims at about five intervals and rounds the step to 1, 2, 5 or 10 times a power of ten. Values
  // from 0 to 37 give span 7.4, mag 1 and ratio 7.4, so the step is 5 and the levels are 0, 5, 10
  // up to 35.
  const double span = (hi - lo) / 5.0;
  const double mag = std::pow(10.0, std::floor(std::log10(span)));
  const double ratio = span / mag;
  const double step = mag * (ratio < 1.5 ? 1.0 : ratio < 3.5 ? 2.0 : ratio < 7.5 ? 5.0 : 10.0);
  std::vector<float> out;
  // Starts at the first multiple of step that is not below lo, so contours fall on round numbers.
  // The size test bounds the loop at 20 levels whatever the input.
  for (double l = std::ceil(lo / step) * step; l <= hi && out.size() < 20; l += step)
    out.push_back(static_cast<float>(l));
  return out;
}

// Kinds with a case of their own keep one colour in every product. The rest, kind 4 among them,
// take a colour by overlay position, so position 4 gets 4 % 3 = 1, the second entry of the cycle.
// Two such overlays share a colour only when their positions differ by a multiple of three.
xs::Color overlay_color(int kind, std::size_t position) {
  switch (kind) {
    case 0:
      return xs::rgba(240, 118, 0, 235);
    case 1:
      return xs::rgba(0, 148, 68, 235);
    case 2:
      return xs::rgba(0, 168, 222, 235);
    case 3:
      return xs::rgba(214, 0, 150, 235);
    case 5:
      return xs::rgba(0, 110, 140, 235);
    case 6:
      return xs::rgba(112, 56, 200, 235);
    default:
      break;
  }
  static constexpr xs::Color cycle[] = {xs::rgba(90, 90, 96, 235), xs::rgba(150, 90, 20, 235),
                                        xs::rgba(190, 40, 140, 235)};
  return cycle[position % 3];
}

}  // namespace

// Supplies the fill colours when the theme has no ramp for the product. Kind 0 resamples the
// default product ramp to 24 colours, with alpha first forced to 255 so that transparency comes
// only from fade_in_low_end. The other kinds take 24 colours from a built-in section palette.
std::vector<xs::Color> kind_palette(int kind) {
  if (kind == 0) {
    std::vector<sr::Rgba> ramp = skarvel::products::default_product_ramp();
    for (sr::Rgba& c : ramp) c.a = 255;
    std::vector<xs::Color> out;
    for (const sr::Rgba& c : sr::theme_product_colormap(ramp, 24)) out.push_back(c.word());
    return out;
  }
  xs::SectionPalette p = 12;
  switch (kind) {
    case 1:
      p = 10;
      break;
    case 2:
      p = 11;
      break;
    case 3:
      p = 8;
      break;
    case 4:
      p = 0;
      break;
    case 5:
      p = 7;
      break;
    default:
      p = 12;
      break;
  }
  return xs::section_palette_colors(p, 24);
}

namespace {

// Changes only the bytes A to Z, independent of the locale, so theme keys and name tests give the
// same result on every system.
std::string lower_ascii_name(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Cuts level-major values to the first `rows` rows.
std::vector<float> cut_rows(const std::vector<float>& v, std::size_t points, std::size_t rows) {
  // Row r starts at r * points, so the lowest rows are a plain prefix of the vector. The min keeps
  // the end iterator within a vector shorter than asked for.
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), points * rows))};
}

// Builds a section on the height axis and attaches the terrain. The values must be level-major
// with one value per sample for each ladder entry, so callers pass the fitted ladder together with
// values cut to the same number of rows. The two prefixes tell in the error text whether the
// section itself or its terrain was refused.
std::expected<xs::ScalarSection, std::string> make_section(const SectionGrid& grid, const std::vector<double>& ladder,
                                                           std::vector<float> values, const xs::TerrainProfile& terrain,
                                                           std::string_view what, std::string_view terrain_what) {
  std::vector<double> dist;
  dist.reserve(grid.samples.size());
  for (const auto& s : grid.samples) dist.push_back(s.distance_km);
  auto axis = xs::new_vertical_axis(ladder, xs::VerticalKind::Height, false, xs::HeightUnits::Meters);
  if (!axis) return std::unexpected(fmt::format("{}{}", what, axis.error().message()));
  auto section = xs::new_scalar_section(std::move(dist), std::move(*axis), std::move(values));
  if (!section) return std::unexpected(fmt::format("{}{}", what, section.error().message()));
  auto with = xs::with_terrain(std::move(*section), terrain);
  if (!with) return std::unexpected(fmt::format("{}{}", terrain_what, with.error().message()));
  return std::move(*with);
}

}  // namespace

// Picks the colour range from the finite values, always with the upper end above the lower. Kind 3
// is centred on zero, so -4 to 10 becomes -10 to 10. Log values start at their minimum and span at
// least 1, so -3.2 to -2.9 becomes -3.2 to -2.2. Non-negative values start at 0. Values that reach
// below zero keep their own bounds, and a constant -5 becomes -5 to -4. Without finite values the
// range is 0 to 1.
std::pair<float, float> section_fill_range(const std::vector<float>& values, int kind, bool log) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (float v : values)
    if (std::isfinite(v)) {
      lo = std::min(lo, static_cast<double>(v));
      hi = std::max(hi, static_cast<double>(v));
    }
  std::pair<double, double> range{0.0, 1.0};
  if (!(lo <= hi)) {
    // no finite value
  } else if (kind == 3) {
    // The floor of 1e-6 keeps the symmetric range from collapsing when every finite value is zero.
    const double m = std::max({std::abs(lo), std::abs(hi), 1e-6});
    range = {-m, m};
  } else if (log) {
    range = {lo, std::max(hi, lo + 1.0)};
  } else if (lo >= 0.0) {
    range = {0.0, hi == 0.0 ? 1.0 : hi};
  } else if (lo < hi) {
    range = {lo, hi};
  } else {
    range = {lo, lo + 1.0};
  }
  return {static_cast<float>(range.first), static_cast<float>(range.second)};
}

// Makes the three lowest colours increasingly opaque, so weak values blend into the plot
// background. Alpha sits in the top byte: opaque colours get 0, 85 and 170. Kind 3 is left alone
// because its range is symmetric, which puts its low end at strong negative values and not at weak
// ones. The size test also protects the access to colors[2].
void fade_in_low_end(std::vector<std::uint32_t>& colors, int kind) {
  if (kind == 3 || colors.size() <= 2) return;
  const auto alpha = [](std::uint32_t c) { return c >> 24; };
  const auto set_alpha = [](std::uint32_t c, std::uint32_t a) { return (c & 0x00FFFFFFu) | (a << 24); };
  colors[0] = set_alpha(colors[0], 0);
  colors[1] = set_alpha(colors[1], alpha(colors[1]) / 3);
  colors[2] = set_alpha(colors[2], alpha(colors[2]) / 3 * 2);
}

// Draws one product for the item at item_index and returns the path of the written PNG. Besides
// drawing it can change the frame: the first product of a frame whose fill evaluates also appends
// the across line to frame.items. Callers must therefore not keep references into that vector
// across this call.
std::expected<std::filesystem::path, std::string> render_section_product(
    const SectionProduct& product, const SectionGrid& grid, FieldCache& cache, const morvent::WrfFile& file,
    std::uint64_t time_index, SectionFrame& frame, std::size_t item_index, const std::string& record_name) {
  const SectionRunContext& ctx = *frame.context;
  const std::size_t n = grid.samples.size();
  // 1. Fill.
  TESSOR_ASSIGN_OR_RETURN(auto fill, evaluate_section_term(product.fill, grid, cache, file, time_index));
  const std::size_t rows = grid.ladder.size();

  // 2. The across line, once per frame.
  if (frame.across_km) {
    const double across = *frame.across_km;
    // Clearing the request first makes this step run once per frame. Later products skip it, and
    // so does the across item itself, which would otherwise add a further line.
    frame.across_km.reset();
    // The middle column stands when the fill has no finite value. Otherwise the column of the
    // largest value wins, and among equal values the one nearest the start of the line, whatever
    // row it is in.
    std::size_t column = n / 2;
    float best = -std::numeric_limits<float>::infinity();
    bool any = false;
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t p = 0; p < n; ++p) {
        const float v = fill.values[r * n + p];
        if (std::isfinite(v) && (!any || v > best || (v == best && p < column))) {
          best = v;
          column = p;
          any = true;
        }
      }
    // A copy, because the push_back at the end of this block can reallocate frame.items.
    const SectionItem item = frame.items[item_index];
    const auto& pt = grid.samples[column];
    auto start = xs::new_geo_point(item.start.lat, item.start.lon);
    if (!start) return std::unexpected(fmt::format("section path: {}", start.error().message()));
    auto end = xs::new_geo_point(item.end.lat, item.end.lon);
    if (!end) return std::unexpected(fmt::format("section path: {}", end.error().message()));
    const double theta = xs::initial_bearing_deg(*start, *end);
    // Brings a bearing into 0 up to but not including 360, for negative input too, where a single
    // fmod would stay negative. With theta 200, the sum 470 becomes 110.
    const auto wrap = [](double d) { return std::fmod(std::fmod(d, 360.0) + 360.0, 360.0); };
    // Seen from start to end, a lies half the across length to the left of the chosen column and b
    // the same distance to the right, so the peak sits in the middle of the new line.
    TESSOR_ASSIGN_OR_RETURN(auto a, destination_point(pt.lat, pt.lon, wrap(theta + 270.0), across / 2.0));
    TESSOR_ASSIGN_OR_RETURN(auto b, destination_point(pt.lat, pt.lon, wrap(theta + 90.0), across / 2.0));
    std::optional<std::string> label;
    if (item.label) label = *item.label + " (across)";
    TESSOR_ASSIGN_OR_RETURN(auto line, new_section_line(label, a, b));
    // The caller's loop over frame.items reaches this entry after the current item. Its suffix
    // becomes part of the record name and so keeps its files apart from those of the main line.
    frame.items.push_back(SectionItem{line.label, line.start, line.end, "_across"});
  }

  // 3. Overlays.
  std::vector<Layer> layers;
  for (std::size_t k = 0; k < product.overlays.size(); ++k) {
    const SectionTerm& term = product.overlays[k];
    TESSOR_ASSIGN_OR_RETURN(auto v, evaluate_section_term(term, grid, cache, file, time_index));
    Layer layer;
    layer.kind = section_term_kind(term.names);
    layer.position = k;
    const std::string first = term.names.empty() ? std::string() : lower_ascii_name(term.names[0]);
    // Levels given by the term come first, then the fixed sets for w and wa, then the set for g
    // kg-1, and automatic levels last. The units and values of v are read here, before v is moved
    // into the layer.
    if (term.levels) {
      layer.levels = *term.levels;
      layer.highlight = term.highlight;
    } else if (first == "w" || first == "wa") {
      layer.levels = {1, 2, 5, 10};
      layer.highlight = 5.0f;
    } else if (v.units == "g kg-1") {
      layer.levels = {0.01f, 0.1f, 0.5f, 1.0f, 2.0f};
    } else {
      layer.levels = automatic_levels(v.values);
    }
    layer.values = std::move(v);
    // A flat or entirely non-finite overlay gets no automatic levels and is dropped here, so it
    // has no influence on the signal top either.
    if (!layer.levels.empty()) layers.push_back(std::move(layer));
  }

  // 4. Signal top: the highest ladder row with a significant value.
  std::optional<std::size_t> signal;
  {
    // On a linear fill a value counts from one ten-thousandth of the largest magnitude: with a
    // maximum of 20 the threshold is 0.002. A fill of zeros has no signal. A log fill is measured
    // against its floor instead, since the magnitude of a logarithm says nothing about strength.
    double largest = 0.0;
    for (float v : fill.values)
      if (std::isfinite(v)) largest = std::max(largest, std::abs(static_cast<double>(v)));
    for (std::size_t r = rows; r-- > 0 && !signal;) {
      for (std::size_t p = 0; p < n; ++p) {
        const float v = fill.values[r * n + p];
        if (!std::isfinite(v)) continue;
        const bool sig = fill.log ? v > fill.log_floor + 0.001f
                                  : largest > 0.0 && std::abs(static_cast<double>(v)) >= 1e-4 * largest;
        if (sig) {
          signal = r;
          break;
        }
      }
    }
    for (const Layer& l : layers) {
      if (!(l.kind == 0 || l.kind == 1 || l.kind == 2 || l.kind == 5 || l.kind == 6)) continue;
      // An overlay of the listed kinds can raise the top but not lower it. It counts up to its
      // highest row where some value reaches the smallest level magnitude, highlight included, so
      // that its contours are not cut off.
      float least = std::numeric_limits<float>::infinity();
      for (float x : l.levels) least = std::min(least, std::abs(x));
      if (l.highlight) least = std::min(least, std::abs(*l.highlight));
      for (std::size_t r = rows; r-- > 0;) {
        bool hit = false;
        for (std::size_t p = 0; p < n && !hit; ++p) {
          const float v = l.values.values[r * n + p];
          hit = std::isfinite(v) && std::abs(v) >= least;
        }
        if (hit) {
          if (!signal || r > *signal) signal = r;
          break;
        }
      }
    }
  }

  // 5. Vertical extent.
  double reference = 0.0;
  if (ctx.reference_km) {
    reference = *ctx.reference_km * 1000.0;
  } else {
    for (double h : grid.terrain_m)
      if (std::isfinite(h)) reference = std::max(reference, h);
  }
  // Terrain below sea level, or no finite terrain at all, counts as height 0.
  reference = std::max(reference, 0.0);
  const double top = ctx.top_km * 1000.0;
  // Leaves 2000 m above the reference and 1000 m above the highest signal. With terrain at 850 m
  // and signal up to 6230 m, the larger of 2850 and 7230 is 7230, which the next step rounds up to
  // 7300 m. Without a signal the configured top is used.
  const double above =
      signal ? std::max(reference + 2000.0, grid.ladder[*signal] + 1000.0) : std::max(reference + 2000.0, top);
  // The configured top caps the result, and the added 1e-6 keeps a ladder height equal to the
  // limit from being lost to floating-point rounding.
  const double shown = std::min(top, 100.0 * std::max(2.0, std::ceil(above / 100.0))) + 1e-6;
  std::size_t fitted = 0;
  while (fitted < rows && grid.ladder[fitted] <= shown) ++fitted;
  // Keeps at least two rows where the ladder has them. The lower bound is itself limited to rows
  // because std::clamp requires its bounds to be in order.
  fitted = std::clamp<std::size_t>(fitted, std::min<std::size_t>(2, rows), rows);
  // The kept heights are the same leading rows that cut_rows keeps, so axis and values stay
  // aligned.
  const std::vector<double> ladder(grid.ladder.begin(), grid.ladder.begin() + static_cast<std::ptrdiff_t>(fitted));
  if (auto axis = xs::new_vertical_axis(ladder, xs::VerticalKind::Height, false, xs::HeightUnits::Meters); !axis)
    return std::unexpected(fmt::format("fitted height ladder: {}", axis.error().message()));

  // 6. Texts.
  const SectionItem& item = frame.items[item_index];
  const std::string section_name =
      item.label
          ? *item.label
          : fmt::format("{},{} to {},{}", base::num::fixed(item.start.lat, 2), base::num::fixed(item.start.lon, 2),
                        base::num::fixed(item.end.lat, 2), base::num::fixed(item.end.lon, 2));
  const std::string fill_name = product.alias ? *product.alias : fill.label;
  std::vector<float> fill_values = cut_rows(fill.values, n, fitted);
  // Tests only the fitted rows. If none is finite, zeros replace them so a section can still be
  // drawn, the title says so and the value range becomes 0 to 1.
  const bool any_finite = std::any_of(fill_values.begin(), fill_values.end(), [](float v) { return std::isfinite(v); });
  std::string title;
  if (!any_finite) {
    std::fill(fill_values.begin(), fill_values.end(), 0.0f);
    title = fmt::format("{} section (no signal) | {}", fill_name, section_name);
  } else {
    title = fmt::format("{} section | {}", fill_name, section_name);
  }
  const std::string bar = fill.units.empty() ? fill.label : fmt::format("{} [{}]", fill.label, fill.units);

  // 8. The fill section with the terrain.
  xs::TerrainProfile terrain;
  {
    std::vector<double> dist, hts;
    for (std::size_t p = 0; p < n; ++p) {
      dist.push_back(grid.samples[p].distance_km);
      // Sample points outside the grid carry NaN terrain, which is drawn as height 0. The same
      // profile is used for the fill, the overlays and the isotherms.
      const double h = p < grid.terrain_m.size() ? grid.terrain_m[p] : 0.0;
      hts.push_back(std::isfinite(h) ? h : 0.0);
    }
    auto t = xs::new_terrain_profile(std::move(dist), std::move(hts));
    if (!t) return std::unexpected(fmt::format("terrain: {}", t.error().message()));
    terrain = std::move(*t);
  }
  // fill_values is passed as a copy because the value range is computed from it further down.
  TESSOR_ASSIGN_OR_RETURN(auto section,
                          make_section(grid, ladder, fill_values, terrain, "fill section: ", "terrain: "));
  // 7. Metadata.
  xs::SectionMetadata md;
  md.title = title;
  md.units = fill.units.empty() ? std::nullopt : std::optional<std::string>(fill.units);
  md.attributes["domain"] = ctx.domain;
  md.attributes["init_label"] = frame.labels.init_label;
  md.attributes["forecast_hour"] = frame.labels.lead_label;
  md.attributes["valid_time"] = frame.labels.valid_label;
  section = xs::with_metadata(std::move(section), std::move(md));

  // 9. Palette.
  const int kind = section_term_kind(product.fill.names);
  const sr::RenderTheme& theme = sr::installed_theme();
  std::vector<xs::Color> colors;
  {
    // The keys run from specific to general: product name, alias, then the lower-case fill names
    // joined with a plus sign, such as "a+b". The first key with a non-empty ramp wins, and an
    // empty ramp counts as absent.
    std::vector<std::string> keys = {section_product_name(product)};
    if (product.alias) keys.push_back(*product.alias);
    std::string joined;
    for (std::size_t k = 0; k < product.fill.names.size(); ++k)
      joined += (k ? "+" : "") + lower_ascii_name(product.fill.names[k]);
    keys.push_back(joined);
    for (const auto& key : keys) {
      auto it = theme.products.find(key);
      if (it == theme.products.end() || it->second.empty()) continue;
      for (const auto& c : sr::theme_product_colormap(it->second, 24)) colors.push_back(c.word());
      break;
    }
    if (colors.empty()) colors = kind_palette(kind);
    // Applied to theme ramps and built-in palettes alike.
    fade_in_low_end(colors, kind);
  }

  // 10. Style and size.
  xs::SectionRenderOptions options = xs::default_section_render_options();
  options.width = ctx.width;
  options.height = ctx.height;
  // A colour missing from the theme leaves the default option in place. Setting top and bottom to
  // the same colour gives a plain background instead of a gradient.
  if (theme.canvas) options.background_top = options.background_bottom = theme.canvas->word();
  if (theme.map) options.plot_top = options.plot_bottom = theme.map->word();
  if (theme.primary) options.text_color = options.tick_color = theme.primary->word();
  if (theme.grid) options.grid_major_color = theme.grid->word();
  if (theme.hairline) options.grid_minor_color = theme.hairline->word();
  if (theme.colorbar_frame) options.frame_color = theme.colorbar_frame->word();
  // The fill is drawn without contours of its own: contour lines come from
  // the overlays and the isotherm layer only.
  options.isotherm_levels.clear();
  options.zero_line.reset();
  xs::set_section_colors(options, colors);
  options.colorbar_label = bar;
  options.source_label = theme.source_label ? *theme.source_label : "source: " + ctx.source_label;

  // 11. Value range.
  options.value_range =
      any_finite ? section_fill_range(fill_values, kind, fill.log) : std::pair<float, float>{0.0f, 1.0f};

  // 12-13. Overlays and isotherms.
  std::vector<xs::SectionOverlay> overlays;
  for (const Layer& l : layers) {
    TESSOR_ASSIGN_OR_RETURN(auto s, make_section(grid, ladder, cut_rows(l.values.values, n, fitted), terrain,
                                                 fmt::format("overlay {}: ", l.values.label), "overlay terrain: "));
    xs::SectionOverlay o;
    o.section = std::move(s);
    o.isotherm_levels = l.levels;
    o.label = l.values.label;
    if (!l.values.units.empty()) o.units = l.values.units;
    // zero_line carries the highlighted level, which need not be zero: for w with its standard
    // levels it is 5. Its colour is set to that of the other contours of the layer.
    o.zero_line = l.highlight;
    o.contour_color = overlay_color(l.kind, l.position);
    o.zero_line_color = o.contour_color;
    overlays.push_back(std::move(o));
  }
  if (!ctx.isotherms.levels.empty()) {
    // temperature_c is already on the ladder and in Celsius, so the configured isotherm levels are
    // in Celsius as well.
    TESSOR_ASSIGN_OR_RETURN(auto s, make_section(grid, ladder, cut_rows(grid.temperature_c, n, fitted), terrain,
                                                 "isotherm section: ", "isotherm terrain: "));
    xs::SectionOverlay o;
    o.section = std::move(s);
    o.isotherm_levels = ctx.isotherms.levels;
    o.label = "T";
    o.units = "C";
    o.zero_line = ctx.isotherms.highlight;
    overlays.push_back(std::move(o));
  }
  xs::set_section_overlays(options, std::move(overlays));

  // 14. Render.
  auto image = xs::render_section(section, options);
  if (!image) return std::unexpected(fmt::format("render: {}", image.error().message()));
  // Each pixel takes four bytes, so an image of 1200 by 800 needs 3,840,000. The product is formed
  // in 64 bits so that large dimensions cannot wrap and pass the test.
  if (image->pixels.size() < std::uint64_t{image->width} * image->height * 4)
    return std::unexpected("rendered buffer does not match its dimensions");
  sr::RgbaImage canvas{image->width, image->height, std::move(image->pixels)};

  // 15. Footer: the installed text, its title completed from the product's
  // (a section has no subtitle).
  if (auto footer = sr::installed_footer_text(); footer && theme.footer)
    canvas = sr::draw_footer(canvas, *theme.footer, sr::complete_footer_text(*footer, title, std::nullopt));

  // 16. File.
  const std::string name =
      fmt::format("skarvel_wrf_{}_{}z_f{:03}_{}_{}_{}.png", frame.labels.init_date, frame.labels.init_hour,
                  frame.labels.lead_hours, ctx.domain, record_name, frame.labels.valid_stem);
  // The name combines run start, lead time, domain, record and valid time. A lead of 6 hours
  // appears as f006, so names sort by lead time up to 999 hours.
  const std::filesystem::path out = ctx.out_dir / name;
  auto png = sr::encode_png_rgba(canvas, sr::PngCompression::Balanced);
  if (!png) return std::unexpected(fmt::format("write {}: {}", out.string(), png.error()));
  if (auto ok = base::fs::atomic_write_bytes(out, std::as_bytes(std::span(png->bytes))); !ok)
    return std::unexpected(fmt::format("write {}: {}", out.string(), ok.error().text));
  return out;
}

}  // namespace sk_reruraro
