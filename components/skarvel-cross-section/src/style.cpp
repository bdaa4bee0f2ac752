/*
 * Merges the caller's options, the section's metadata and the product catalogue into one resolved
 * style. The product is settled first, because palette, value range, ticks, isotherms, units and
 * titles can all fall back on it. The default options also act as a marker: the resolver compares
 * colours and isotherms with them to tell whether the caller chose something else. It returns an
 * error when no value range can be found or the ramp has fewer than two colours.
 */
#include <cmath>
#include <limits>

#include "skarvel_cross_section/labels.hpp"
#include "skarvel_cross_section/palettes.hpp"
#include "skarvel_cross_section/render.hpp"

namespace skarvel::section {

// resolve_section_style compares against the same ramp and temperature levels, so a change here
// must be repeated there, or untouched options would count as the caller's choice.
SectionRenderOptions default_section_render_options() {
  SectionRenderOptions o;
  const SectionProductStyle temp = section_product_style(kTemperatureProduct);
  o.colors = section_palette_colors(0, 33);
  o.isotherm_levels = temp.isotherm_levels;
  o.zero_line = temp.zero_line;
  return o;
}

void set_section_colors(SectionRenderOptions& options, std::vector<Color> colors) {
  options.colors = std::move(colors);
}

void set_section_overlays(SectionRenderOptions& options, std::vector<SectionOverlay> overlays) {
  options.overlays = std::move(overlays);
}

namespace {

// A key that names no product is upper-cased in ASCII with separators turned to spaces, so
// "my_field-2" becomes "MY FIELD 2"; other bytes stay as they are.
std::string short_title_from_key(const std::string& key) {
  const SectionProduct p = parse_section_product(key);
  if (p != kNoProduct) return std::string(section_product_short_title(p));
  std::string out = key;
  for (char& c : out) {
    if (c == '_' || c == '-')
      c = ' ';
    else if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::expected<SectionStyle, CrossSectionError> resolve_section_style(const SectionRenderOptions& o,
                                                                     const ScalarSection& working) {
  const SectionMetadata& md = working.metadata;
  SectionStyle st;
  // 1. Product from the metadata keys, then the field key text.
  for (const char* key : {"product_style", "render_style", "product_key", "field_key"}) {
    if (auto it = md.attributes.find(key); it != md.attributes.end()) {
      const SectionProduct p = parse_section_product(it->second);
      // A key that is present but names no product does not end the search; a later key can still
      // decide.
      if (p != kNoProduct) {
        st.product = p;
        break;
      }
    }
  }
  if (st.product == kNoProduct && md.field_key) st.product = parse_section_product(*md.field_key);
  const bool has_product = st.product != kNoProduct;
  const SectionProductStyle pstyle = section_product_style(st.product);
  // 2. Palette.
  SectionPalette palette = palette_from_metadata(&md.attributes);
  if (has_product && palette == kNoPalette) palette = pstyle.palette;
  // 3. Colour-bar title source.
  std::string bar_title;
  if (has_product) {
    bar_title = pstyle.title;
    if (auto it = md.attributes.find("colorbar_label"); it != md.attributes.end()) bar_title = it->second;
  }
  // 4. Data range.
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  // With no finite value lo stays at +infinity and hi at -infinity, so lo <= hi is false; a
  // constant field still counts as data.
  for (float v : working.values)
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  const bool has_data = lo <= hi;
  // 5. Value range.
  if (o.value_range) {
    st.value_min = o.value_range->first;
    st.value_max = o.value_range->second;
  } else if (has_product && pstyle.value_range) {
    st.value_min = pstyle.value_range->first;
    st.value_max = pstyle.value_range->second;
  } else if (has_data) {
    st.value_min = lo;
    st.value_max = hi;
  } else {
    // Reached only when neither the caller nor the product supplies a range, so an all-NaN section
    // still gets a style when one of them does.
    return std::unexpected(section_error(CrossSectionErrorKind::NoFiniteData));
  }
  // 6. Colours.
  const bool default_colors = o.colors == section_palette_colors(0, 33);
  // A caller who passes exactly the default ramp is treated as having made no choice.
  if (default_colors && palette != kNoPalette) {
    st.colors = section_palette_colors(palette, section_palette_ramp_length(palette));
  } else {
    st.colors = o.colors;
  }
  if (st.colors.size() < 2) return std::unexpected(section_error(CrossSectionErrorKind::ColorRampTooShort));
  // 7. Tick levels.
  if (!o.tick_levels.empty()) {
    st.tick_levels = o.tick_levels;
  } else if (has_product && !pstyle.tick_levels.empty()) {
    st.tick_levels = pstyle.tick_levels;
  } else {
    const double raw = std::fabs(static_cast<double>(st.value_max) - st.value_min) / 7.0;
    const double step = nice_step(raw);
    // A regular tick may lie up to a quarter step beyond the range; the
    // colour bar draws only the ticks inside it.
    for (double t : distance_ticks(st.value_min, st.value_max, step)) st.tick_levels.push_back(static_cast<float>(t));
  }
  // 8. Isotherm levels.
  const SectionProductStyle temp = section_product_style(kTemperatureProduct);
  bool product_defaults = o.isotherm_levels.size() == temp.isotherm_levels.size();
  for (std::size_t i = 0; product_defaults && i < o.isotherm_levels.size(); ++i)
    product_defaults = o.isotherm_levels[i] == temp.isotherm_levels[i];
  // The presence test comes first, so the temperature zero line is dereferenced only when both are
  // set.
  product_defaults = product_defaults && o.zero_line.has_value() == temp.zero_line.has_value() &&
                     (!o.zero_line || *o.zero_line == *temp.zero_line);
  // One changed level or zero line is enough to keep the caller's whole list.
  st.isotherm_levels = product_defaults && has_product ? pstyle.isotherm_levels : o.isotherm_levels;
  clean_contour_levels(st.isotherm_levels);
  // 9. Zero line.
  if (st.isotherm_levels.empty()) {
    st.zero_line.reset();
  } else if (product_defaults && has_product && pstyle.zero_line) {
    bool near = false;
    // The product's zero line must coincide with a level that survived cleaning: for a line at 0,
    // a level at 0.0005 matches and one at 0.01 does not.
    for (float v : st.isotherm_levels) near = near || std::fabs(v - *pstyle.zero_line) <= 0.001f;
    st.zero_line = near ? pstyle.zero_line : o.zero_line;
  } else {
    st.zero_line = o.zero_line;
  }
  // 10. Units.
  if (md.units) {
    std::string u = normalize_unit_label(*md.units);
    if (!u.empty()) st.units = std::move(u);
  }
  // Also taken when the metadata units normalise to an empty text.
  if (!st.units && has_product) {
    std::string u = normalize_unit_label(section_product_unit(st.product));
    if (!u.empty()) st.units = std::move(u);
  }
  // 11. Short title.
  if (has_product)
    st.short_title = std::string(section_product_short_title(st.product));
  else if (md.field_key)
    st.short_title = short_title_from_key(*md.field_key);
  else
    st.short_title = "FIELD";
  // 12. Colour-bar label.
  if (o.colorbar_label)
    st.colorbar_label = *o.colorbar_label;
  else if (has_product)
    st.colorbar_label = bar_title;
  else
    st.colorbar_label = title_with_units(st.short_title, st.units);
  return st;
}

}  // namespace skarvel::section
