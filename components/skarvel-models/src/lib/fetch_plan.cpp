/*
 * Turns a recipe slug and a model into the list of fields to fetch and the one product file family
 * to read them from. The slug is looked up in the static recipe table, expanded to its distinct
 * fields, and each field is checked against the model; a single refusal rejects the whole recipe,
 * and only then is a product chosen. Plans hold pointers and views into that table rather than
 * copies, so they are cheap to pass around but rely on the rows never moving. The selector and
 * GRIB pattern helpers take a finished plan, while the store requirements need only the slug.
 */
#include "skarvel/models/fetch_plan.hpp"

#include <stdexcept>

#include "skarvel/models/recipe_binding.hpp"

namespace skarvel::models {
namespace {

using M = ModelId;

// Finds the fill of another table row, for composites built from several recipes. The component
// slugs are hard-coded below, so a missing one means code and table disagree, and it throws
// instead of returning a ModelError.
const RecipeField& fill_of(std::string_view slug) {
  const PlotRecipe* r = find_plot_recipe(slug);
  if (r == nullptr) throw std::logic_error("plot recipe table lacks " + std::string(slug));
  return r->fill;
}

// True when no field has a key outside the list; the listed keys need not all be present. An empty
// field list would also give true, but plot_recipe_fields puts in at least a fill.
bool all_keys_in(const std::vector<const RecipeField*>& fields, std::initializer_list<std::string_view> keys) {
  for (const RecipeField* f : fields) {
    bool found = false;
    for (std::string_view k : keys) found = found || f->field_key == k;
    if (!found) return false;
  }
  return true;
}

// Reduces the fields to a few flags and maps them to one product name per model. The flags are
// ORed over all fields, so the order of the tests in each case decides mixed recipes: on Hrrr a
// surface fill with an isobaric contour gives "sfc", and adding one native field gives "nat".
std::string_view choose_product(const std::vector<const RecipeField*>& fields, ModelId m) {
  bool N = false, S = false, P = false, D = false, A = false, X = false, uh = false;
  for (const RecipeField* f : fields) {
    N = N || f->family == ProductFamily::Native;
    S = S || f->family == ProductFamily::Surface;
    uh = uh || f->field_key == "updraft_helicity";
    // Family and key count even without a selector; the statistic flags below need one, so such a
    // field leaves them untouched.
    if (!f->selector) continue;
    const ProductKind k = f->selector->product.kind;
    P = P || k == ProductKind::Probability;
    D = D || k == ProductKind::EnsembleStandardDeviation || k == ProductKind::EnsembleSpread;
    A = A || k == ProductKind::EnsembleMean;
    X = X || k != ProductKind::Default;
  }
  switch (m) {
    case M::WrfGdex:
      // The key tests come before the family test because they override it: a recipe of only these
      // two reflectivities gets hist2d even if its fields are marked native. With updraft helicity
      // added, the first test fails and the next one picks hist3d.
      if (all_keys_in(fields, {"composite_reflectivity", "radar_reflectivity_1km_agl"})) return "d612005-hist2d";
      if (uh) return "d612005-hist3d";
      // Cloud layers go to hist3d whatever their family; without this test, surface-family ones
      // would fall through to hist2d.
      if (all_keys_in(fields, {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover", "total_cloud_cover"}))
        return "d612005-hist3d";
      return N ? "d612005-hist3d" : S ? "d612005-hist2d" : "d612005-hist3d";
    case M::Hrrr:
    case M::HrrrAk:
      return N ? "nat" : S ? "sfc" : "prs";
    case M::Gfs:
    case M::Gdas:
      return "pgrb2.0p25";
    case M::Gefs:
      // Spread is tested before mean, so a recipe that mixes both reads the spread file; one with
      // neither reads the gec00 file.
      return D ? "pgrb2ap5/gespr" : A ? "pgrb2ap5/geavg" : "pgrb2ap5/gec00";
    case M::Aigfs:
      return S ? "sfc" : "pres";
    case M::Aigefs:
      if (S) return D ? "sfc/spr" : A ? "sfc/avg" : "sfc/mem000";
      return D ? "pres/spr" : A ? "pres/avg" : "pres/mem000";
    case M::Hgefs:
      if (S) return D ? "sfc/spr" : "sfc/avg";
      return D ? "pres/spr" : "pres/avg";
    case M::EcmwfOpenData:
    case M::Aifs:
      return "oper";
    case M::Rap:
      return "awp130pgrb";
    case M::Nam:
      return "awip12";
    case M::Hiresw:
      return "arw_2p5km/conus";
    case M::Href:
      return A ? "ensprod/conus/mean" : P ? "ensprod/conus/prob" : "ensprod/conus/sprd";
    case M::Sref:
      return P ? "ensprod/pgrb212/prob_3hrly" : "arw/ctl/pgrb132";
    case M::Rtma:
    case M::Urma:
      return "2dvaranl_ndfd";
    case M::Nbm:
      // Any kind other than Default, in any field, moves the whole recipe to the qmd product.
      return X ? "qmd/co" : "core/co";
    case M::Rrfs:
    case M::RrfsPublic:
      return (N || S) ? "2dfld-conus" : "prs-conus";
    case M::RrfsA:
      return N ? "prs-conus" : S ? "nat-na" : "prs-conus";
    case M::Refs:
      return P ? "prob-conus" : D ? "sprd-conus" : N ? "pmmn-conus" : "mean-conus";
    case M::RrfsFireWx:
      return (N || S) ? "2dfld-firewx" : "prs-firewx";
  }
  return "";
}

}  // namespace

std::vector<const RecipeField*> plot_recipe_fields(const PlotRecipe& recipe) {
  std::vector<const RecipeField*> list;
  // The two composites are drawn from their components, so their own fill is left out of the list.
  // Contour and barbs are still appended afterwards.
  if (recipe.slug == "cloud_cover_levels") {
    for (std::string_view s : {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"})
      list.push_back(&fill_of(s));
  } else if (recipe.slug == "precipitation_type") {
    for (std::string_view s :
         {"categorical_rain", "categorical_freezing_rain", "categorical_ice_pellets", "categorical_snow"})
      list.push_back(&fill_of(s));
  } else {
    list.push_back(&recipe.fill);
  }
  // Looping over the addresses of the optionals makes &**o point into the recipe itself. Looping
  // over copies would leave dangling pointers in the result.
  for (const auto* o : {&recipe.contour, &recipe.barb_u, &recipe.barb_v})
    if (*o) list.push_back(&**o);
  std::vector<const RecipeField*> distinct;
  for (const RecipeField* f : list) {
    bool seen = false;
    // Compared by field key, not by address, since separate rows can hold their own RecipeField
    // for the same key.
    for (const RecipeField* d : distinct) seen = seen || d->field_key == f->field_key;
    if (!seen) distinct.push_back(f);
  }
  return distinct;
}

// For example, refusals A: x, B: y, C: x become "A, C: x; B: y". The groups view the reason
// strings inside the refusals, which therefore must stay unchanged until the text is built.
std::string group_refusal_reasons(const std::vector<FieldBindingError>& refusals) {
  struct Group {
    std::string_view reason;
    std::string labels;
  };
  std::vector<Group> groups;
  for (const FieldBindingError& r : refusals) {
    // Found afresh for each refusal, because push_back may move the groups and invalidate an older
    // pointer.
    Group* g = nullptr;
    for (Group& x : groups)
      if (x.reason == r.reason) g = &x;
    if (g == nullptr) {
      groups.push_back(Group{r.reason, std::string(r.label)});
    } else {
      g->labels += ", ";
      g->labels += r.label;
    }
  }
  std::string out;
  for (const Group& g : groups) {
    if (!out.empty()) out += "; ";
    out += g.labels;
    out += ": ";
    out += g.reason;
  }
  return out;
}

std::expected<PlotRecipeFetchPlan, ModelError> plot_recipe_fetch_plan(std::string_view slug, ModelId model) {
  const PlotRecipe* recipe = find_plot_recipe(slug);
  if (recipe == nullptr) return std::unexpected(ModelError::unknown_plot_recipe(std::string(slug)));
  std::vector<const RecipeField*> fields = plot_recipe_fields(*recipe);
  std::vector<FieldBindingError> refusals;
  // All fields are checked before giving up, so the error names every refused field and not just
  // the first.
  for (const RecipeField* f : fields) {
    if (auto refused = check_recipe_field_binding(*f, model)) refusals.push_back(std::move(*refused));
  }
  if (!refusals.empty())
    return std::unexpected(ModelError::unsupported_plot_recipe(model, recipe->slug, group_refusal_reasons(refusals)));
  // These are the models whose first source in the model catalogue has has_idx false. The list is
  // written by hand, so a change there has to be repeated here. The same value fills both
  // without_index and whole_file.
  const bool no_index = model == M::EcmwfOpenData || model == M::Aifs || model == M::WrfGdex;
  // Has to run before the return statement, which moves the fields away.
  const std::string_view product = choose_product(fields, model);
  return PlotRecipeFetchPlan{std::move(fields), recipe->slug, product, no_index, no_index, model};
}

// Output position i belongs to plan.fields[i]. A field without a selector throws, since skipping
// it would break that pairing.
std::vector<FieldSelector> plan_selectors(const PlotRecipeFetchPlan& plan) {
  std::vector<FieldSelector> out;
  out.reserve(plan.fields.size());
  for (const RecipeField* f : plan.fields) {
    if (!f->selector) throw std::logic_error("plot recipe fetch plan only returns selector-backed fields");
    out.push_back(*f->selector);
  }
  return out;
}

std::vector<std::string_view> plan_grib_patterns(const PlotRecipeFetchPlan& plan) {
  std::vector<std::string_view> out;
  for (const RecipeField* f : plan.fields) {
    for (const std::string& p : f->grib_patterns) {
      bool seen = false;
      for (std::string_view q : out) seen = seen || q == p;
      // Stores a view of the pattern in the recipe row, so the result stays usable after the plan
      // is gone as long as the row lives.
      if (!seen) out.push_back(p);
    }
  }
  return out;
}

// No model is involved here, so nothing is refused for lack of support; a field without a selector
// is passed on with the selector unset.
std::expected<std::vector<RecipeStoreRequirement>, ModelError> plot_recipe_store_requirements(std::string_view slug) {
  const PlotRecipe* recipe = find_plot_recipe(slug);
  if (recipe == nullptr) return std::unexpected(ModelError::unknown_plot_recipe(std::string(slug)));
  std::vector<RecipeStoreRequirement> out;
  for (const RecipeField* f : plot_recipe_fields(*recipe))
    out.push_back(RecipeStoreRequirement{f->selector, f->field_key, f->label});
  return out;
}

std::vector<std::string> plot_recipes_for_model(ModelId model) {
  std::vector<std::string> out;
  // Builds a complete plan for each row and keeps only the success flag, so this list cannot
  // disagree with plot_recipe_fetch_plan.
  for (const PlotRecipe& r : plot_recipe_slugs())
    if (plot_recipe_fetch_plan(r.slug, model)) out.push_back(r.slug);
  return out;
}

}  // namespace skarvel::models
