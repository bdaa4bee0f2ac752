// The viewer profile: requested products to processing options, and the
// availability of each product in a committed frame.
#include "sk_reruraro/requests/viewer_profile.hpp"

#include <algorithm>
#include <memory>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "brindle_weather/renderable_catalog.hpp"
#include "brindle_weather/store_field_source.hpp"
#include "skarvel/models/fetch_plan.hpp"
#include "skarvel/products/derived_recipes.hpp"
#include "skarvel/products/windowed.hpp"

namespace sk_reruraro {

namespace {

using skarvel::CanonicalField;
using skarvel::VerticalKind;

// Turns a list of product slugs into requirements and processing options, and later judges from a
// stored frame whether each product can be drawn. ViewerProfile::create resolves slugs through the
// ViewerProductSources callbacks and keeps products and requirements as parallel lists.
// availability opens the frame once through a ViewerFrameOpener and passes the resulting index to
// viewer_product_availability for each product. The default sources and opener connect these steps
// to the real catalogues; a caller can pass others instead.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

constexpr std::string_view kWindowText = "Requires a completed, grid-compatible window of committed UTC timestamps";
constexpr std::string_view kNoRecipeText = "The production renderer has no available recipe for these stored fields";

}  // namespace

// The sources are built on the first call and shared from then on, so the returned reference stays
// valid for the life of the program.
const ViewerProductSources& default_viewer_product_sources() {
  static const ViewerProductSources sources{
      [](std::string_view slug) -> std::optional<std::vector<ViewerProductSources::RecipeField>> {
        // An empty optional means the slug is not a plot recipe, which lets create try the next
        // source. It differs from a recipe with an empty field list, which counts as found.
        auto req = skarvel::models::plot_recipe_store_requirements(slug);
        if (!req) return std::nullopt;
        std::vector<ViewerProductSources::RecipeField> out;
        for (const auto& r : *req) out.push_back({std::string(r.field_key), r.selector});
        return out;
      },
      [] { return skarvel::products::store_derived_recipe_slugs(); },
      [](std::string_view slug) -> std::optional<std::vector<skarvel::FieldSelector>> {
        auto product = skarvel::products::windowed_product_from_slug(slug);
        if (!product) return std::nullopt;
        return skarvel::products::windowed_input_selectors(*product);
      },
  };
  return sources;
}

const ViewerFrameOpener& default_viewer_frame_opener() {
  static const ViewerFrameOpener opener = [](const std::filesystem::path& store_root, std::string_view model,
                                             std::string_view run,
                                             std::uint16_t slot) -> std::expected<ViewerFrameIndex, std::string> {
    // Catalogue diagnostics have no place among the PROCESS lines.
    TESSOR_ASSIGN_OR_RETURN(auto catalog, brindle_weather::inspect_renderable_products(store_root, model, run, slot,
                                                                                       [](std::string_view) {}));
    auto source = brindle_weather::StoreFieldSource::open(store_root, model, run, slot);
    if (!source) return std::unexpected(source.error().message());
    // The lambdas below outlive this call, so they share ownership of the source and the slug
    // list. Capturing the locals by reference would leave them dangling.
    auto shared = std::make_shared<brindle_weather::StoreFieldSource>(std::move(*source));
    auto listed = std::make_shared<std::vector<std::string>>();
    for (const auto& p : catalog.products) listed->push_back(p.slug);
    ViewerFrameIndex index;
    index.resolve = [shared](const skarvel::FieldSelector& s) { return shared->resolve(s); };
    index.surface_variable = [shared](std::string_view n) -> std::optional<std::string> {
      if (const auto* v = shared->surface_variable(n)) return v->name;
      return std::nullopt;
    };
    index.listed = [listed](std::string_view slug) {
      return std::find(listed->begin(), listed->end(), slug) != listed->end();
    };
    return index;
  };
  return opener;
}

// Maps a selector to the name used in the processing filter. The short name applies when both
// field and level match: temperature at 2 m above ground gives "temperature_2m", while temperature
// at 10 m falls through to selector.key(). A selector with a non-default product keeps its key
// even at a matching level.
std::string processing_name(const skarvel::FieldSelector& selector) {
  if (!selector.product.is_default()) return selector.key();
  const auto& v = selector.vertical;
  const auto agl = [&](std::uint16_t m) { return v.kind == VerticalKind::HeightAboveGroundMeters && v.value == m; };
  switch (selector.field) {
    case CanonicalField::GeopotentialHeight:
      if (v.kind == VerticalKind::Surface) return "orography";
      break;
    case CanonicalField::Temperature:
      if (agl(2)) return "temperature_2m";
      break;
    case CanonicalField::Dewpoint:
      if (agl(2)) return "dewpoint_2m";
      break;
    case CanonicalField::RelativeHumidity:
      if (agl(2)) return "relative_humidity_2m";
      break;
    case CanonicalField::UWind:
      if (agl(10)) return "u_10m";
      break;
    case CanonicalField::VWind:
      if (agl(10)) return "v_10m";
      break;
    case CanonicalField::WindSpeed:
      if (agl(10)) return "wind_speed_10m";
      break;
    case CanonicalField::PressureReducedToMeanSeaLevel:
      if (v.kind == VerticalKind::MeanSeaLevel) return "mslp";
      break;
    case CanonicalField::PrecipitableWater:
      if (v.kind == VerticalKind::EntireAtmosphere) return "pwat";
      break;
    case CanonicalField::CompositeReflectivity:
      if (v.kind == VerticalKind::EntireAtmosphere) return "composite_reflectivity";
      break;
    case CanonicalField::RadarReflectivity:
      if (agl(1000)) return "reflectivity_1km";
      break;
    case CanonicalField::UpdraftHelicity:
      // Both ends of the layer must match, so another layer with the same base, such as 2000 to
      // 3000 m, keeps its full key.
      if (v.kind == VerticalKind::HeightAboveGroundLayerMeters && v.value == 2000 && v.top_m == 5000)
        return "updraft_helicity_2to5km";
      break;
    case CanonicalField::TotalPrecipitation:
      if (v.kind == VerticalKind::Surface) return "apcp";
      break;
    default:
      break;
  }
  return selector.key();
}

std::expected<ViewerProfile, std::string> ViewerProfile::create(std::span<const std::string> requested,
                                                                const ViewerProductSources& sources) {
  // The limit applies to the list as passed in, before duplicates are removed, so 129 copies of
  // one slug are refused.
  if (requested.size() > 128)
    return std::unexpected(std::string("A viewer profile supports at most 128 named products"));
  ViewerProfile p;
  if (requested.empty()) {
    for (auto s : DEFAULT_VIEWER_PRODUCTS) p.products.emplace_back(s);
  } else {
    // Trimming and lowering come before the sort, so " PWAT " and "pwat" end up as one product.
    for (const auto& r : requested) p.products.push_back(lower_ascii(base::utf8::trim(r)));
  }
  // std::unique removes adjacent duplicates, hence the sort. It also makes the profile independent
  // of the order in which products were requested.
  std::sort(p.products.begin(), p.products.end());
  p.products.erase(std::unique(p.products.begin(), p.products.end()), p.products.end());
  const std::vector<std::string> derived = sources.derived_slugs ? sources.derived_slugs() : std::vector<std::string>{};

  std::set<std::string> filter;
  std::vector<skarvel::FieldSelector> charts;
  for (const auto& product : p.products) {
    if (product.empty() || product.size() > 128)
      return std::unexpected(std::string("Viewer product slugs must contain 1 to 128 characters"));
    std::vector<Requirement> reqs;
    std::optional<std::vector<ViewerProductSources::RecipeField>> recipe;
    if (sources.recipe_requirements) recipe = sources.recipe_requirements(product);
    std::optional<std::vector<skarvel::FieldSelector>> window;
    // The first source that knows the slug wins: plot recipe, then derived field, then windowed
    // product. A slug unknown to all three fails the whole profile.
    if (recipe) {
      for (const auto& f : *recipe) {
        if (f.selector)
          reqs.emplace_back(RequirementSelector{*f.selector});
        else
          reqs.emplace_back(RequirementUnsupported{f.field_key + " has no canonical store selector"});
      }
    } else if (std::find(derived.begin(), derived.end(), product) != derived.end()) {
      reqs.emplace_back(RequirementDerived{product});
    } else if (sources.windowed_inputs && (window = sources.windowed_inputs(product))) {
      // Remembering the slug makes viewer_product_availability report the missing time window even
      // when every input field is stored.
      p.windowed.insert(product);
      for (const auto& s : *window) reqs.emplace_back(RequirementSelector{s});
    } else {
      return std::unexpected("Unknown or non-2-D viewer product " + base::debug_quote(product));
    }
    for (const auto& r : reqs) {
      if (const auto* s = std::get_if<RequirementSelector>(&r)) {
        // The set merges names needed by several products and keeps them sorted, so o.only has the
        // same content and order for the same products.
        filter.insert(processing_name(s->selector));
        // Pressure-level selectors are also collected as charts, once each, in the order of first
        // use.
        if (s->selector.vertical.kind == VerticalKind::IsobaricHpa &&
            std::find(charts.begin(), charts.end(), s->selector) == charts.end())
          charts.push_back(s->selector);
      } else if (const auto* d = std::get_if<RequirementDerived>(&r)) {
        filter.insert(d->name);
      }
    }
    // Pushed once per product, so requirements[i] belongs to products[i]; availability relies on
    // this pairing.
    p.requirements.push_back(std::move(reqs));
  }
  // Added for every profile, even when no requested product asks for it.
  filter.insert("orography");
  WrfProcessOptions o;
  o.core_fields = true;
  o.diagnostics = true;
  o.heavy_ecape = false;
  o.raw_extras = false;
  o.stored_planes = false;
  o.only.assign(filter.begin(), filter.end());
  o.skip.clear();
  o.viewer_2d = true;
  o.chart_selectors = std::move(charts);
  p.options = normalized(std::move(o));
  return p;
}

ProductAvailability viewer_product_availability(std::string_view slug, std::span<const Requirement> requirements,
                                                const std::set<std::string>& windowed, const ViewerFrameIndex& frame) {
  ProductAvailability a;
  a.slug = std::string(slug);
  // Two requirements can resolve to the same stored name; it is listed once, at its first
  // position.
  const auto found = [&](std::string name) {
    if (std::find(a.source_fields.begin(), a.source_fields.end(), name) == a.source_fields.end())
      a.source_fields.push_back(std::move(name));
  };
  for (const auto& r : requirements) {
    if (const auto* s = std::get_if<RequirementSelector>(&r)) {
      if (auto n = frame.resolve(s->selector))
        found(std::move(*n));
      else
        a.missing_reasons.push_back("Missing stored selector " + s->selector.key());
    } else if (const auto* d = std::get_if<RequirementDerived>(&r)) {
      if (auto n = frame.surface_variable(d->name))
        found(std::move(*n));
      else
        a.missing_reasons.push_back("Missing derived 2-D field " + d->name);
    } else {
      a.missing_reasons.push_back(std::get<RequirementUnsupported>(r).reason);
    }
  }
  // A windowed product gets this reason unconditionally, so a single frame never reports it as
  // available.
  if (windowed.contains(a.slug)) a.missing_reasons.emplace_back(kWindowText);
  const bool listed = frame.listed(a.slug);
  // This text is kept for a product whose inputs are all present but which the catalogue does not
  // list. If a field is missing, that more specific reason stands alone.
  if (!listed && a.missing_reasons.empty()) a.missing_reasons.emplace_back(kNoRecipeText);
  a.available = listed && a.missing_reasons.empty();
  return a;
}

std::expected<std::vector<ProductAvailability>, std::string> ViewerProfile::availability(
    const std::filesystem::path& store_root, std::string_view model, std::string_view run, std::uint16_t slot,
    const ViewerFrameOpener& opener) const {
  TESSOR_ASSIGN_OR_RETURN(auto frame, opener(store_root, model, run, slot));
  std::vector<ProductAvailability> out;
  out.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i)
    out.push_back(viewer_product_availability(products[i], requirements[i], windowed, frame));
  return out;
}

}  // namespace sk_reruraro
