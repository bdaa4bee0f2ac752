/*
 * Serialises recipes and catalog entries to JSON. The two functions returning strings each create
 * a pretty-printing writer, open an array and hand every row to a per-item writer, which appends
 * one complete object. Optional values are written as null and not left out, so objects of one
 * kind always have the same keys.
 */
#include "skarvel/models/recipe_json.hpp"

#include "skarvel/selector_json.hpp"

namespace skarvel::models {
namespace {

// The key goes out before the test, so an absent contour or barb still appears, as null.
void optional_field(json::Writer& w, std::string_view key, const std::optional<RecipeField>& f) {
  w.key(key);
  if (f)
    write_recipe_field(w, *f);
  else
    w.null();
}

}  // namespace

// Appends to the caller's writer, which must be ready for a value: just after a key, or inside an
// array. Each key below must be followed by exactly one value, hence the explicit null branches.
void write_recipe_field(json::Writer& w, const RecipeField& f) {
  w.begin_object();
  w.key("field_key");
  w.string(f.field_key);
  w.key("label");
  w.string(f.label);
  w.key("selector");
  if (f.selector)
    w.value(selector_to_json(*f.selector));
  else
    w.null();
  w.key("level");
  if (f.level)
    w.u64(*f.level);
  else
    w.null();
  w.key("grib_patterns");
  w.begin_array();
  for (const std::string& p : f.grib_patterns) w.string(p);
  w.end_array();
  w.key("family");
  w.string(product_family_text(f.family));
  w.key("level_kind");
  w.u64(f.level_kind);
  w.end_object();
}

void write_plot_recipe(json::Writer& w, const PlotRecipe& r) {
  w.begin_object();
  w.key("slug");
  w.string(r.slug);
  w.key("title");
  w.string(r.title);
  w.key("style");
  w.string(weather_style_text(r.style));
  w.key("fill");
  write_recipe_field(w, r.fill);
  optional_field(w, "contour", r.contour);
  optional_field(w, "barb_u", r.barb_u);
  optional_field(w, "barb_v", r.barb_v);
  w.end_object();
}

// Internal parts of the entry are not exported: key, legacy aliases and the descriptor's identity
// have no counterpart in the output.
void write_direct_recipe_entry(json::Writer& w, const DirectRecipeEntry& e) {
  const ProductDescriptor& d = e.descriptor;
  w.begin_object();
  w.key("slug");
  w.string(e.slug);
  w.key("title");
  w.string(e.title);
  w.key("style");
  w.string(e.style);
  w.key("units");
  if (d.units)
    w.string(*d.units);
  else
    w.null();
  w.key("family");
  if (d.family_text)
    w.string(*d.family_text);
  else
    w.null();
  w.key("selector");
  if (d.selector)
    w.value(selector_to_json(*d.selector));
  else
    w.null();
  w.key("tags");
  w.begin_array();
  for (std::uint8_t t : d.tags) w.u64(t);
  w.end_array();
  // Readers must rely on position here, as the three codes carry no names: a, then b, then c.
  w.key("codes");
  w.begin_array();
  w.u64(d.code_a);
  w.u64(d.code_b);
  w.u64(d.code_c);
  w.end_array();
  w.key("opt_in");
  w.boolean(d.opt_in);
  w.key("lane_hint");
  w.u64(d.lane_hint);
  w.key("notes");
  w.begin_array();
  for (const std::string& n : e.notes) w.string(n);
  w.end_array();
  w.end_object();
}

std::string plot_recipe_table_json() {
  json::Writer w(json::Layout::Pretty);
  w.begin_array();
  for (const PlotRecipe& r : plot_recipe_slugs()) write_plot_recipe(w, r);
  w.end_array();
  return w.take(true);
}

std::string direct_recipe_catalog_json() {
  json::Writer w(json::Layout::Pretty);
  w.begin_array();
  // The catalog is built afresh on each call, and the temporary vector lives until the loop ends,
  // so the references into it stay valid.
  for (const DirectRecipeEntry& e : direct_recipe_catalog()) write_direct_recipe_entry(w, e);
  w.end_array();
  return w.take(true);
}

}  // namespace skarvel::models
