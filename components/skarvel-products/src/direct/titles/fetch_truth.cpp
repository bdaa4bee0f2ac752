// Fetch runtime truths: which product family each plan is actually fetched
// from, and one record per family of where its data came from.
#include <algorithm>
#include <map>
#include <set>

#include "skarvel/products/direct_render.hpp"

namespace skarvel::products {

// A map entry wins over all else. Otherwise only HRRR "nat" is redirected: it stays "nat" when a
// selector asks for smoke and becomes "sfc" in other cases, including an empty selector list.
std::string canonical_family_for_plan(const DirectRenderContext& context, std::string_view product,
                                      const std::vector<FieldSelector>& selectors) {
  if (auto it = context.product_map.find(std::string(product)); it != context.product_map.end()) return it->second;
  if (context.model == ModelId::Hrrr && product == "nat") {
    const bool smoke = std::any_of(selectors.begin(), selectors.end(), [](const FieldSelector& s) {
      return s.field == CanonicalField::SmokeMassDensity || s.field == CanonicalField::ColumnIntegratedSmoke;
    });
    return smoke ? "nat" : "sfc";
  }
  return std::string(product);
}

namespace {

// The 2-D companion product of a WRF 3-D product name.
std::string wrf_companion(const std::string& r) {
  // The normalised copy serves matching: "D612005_hist3d" gives "d612005-hist2d", while a name
  // that does not match is returned with its original case and separators.
  std::string n = r;
  for (char& c : n) {
    if (c == '_')
      c = '-';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  const auto dash = n.find('-');
  if (dash == std::string::npos) return r;
  const std::string head = n.substr(0, dash), tail = n.substr(dash + 1);
  const bool dataset = head.size() >= 2 && head[0] == 'd' &&
                       std::all_of(head.begin() + 1, head.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!dataset) return r;
  if (tail == "future3d") return head + "-future2d";
  if (tail == "hist3d") return head + "-hist2d";
  return r;
}

}  // namespace

FetchRuntimeTruths build_fetch_runtime_truths(const DirectRenderContext& context, const DirectRunSource& run,
                                              const std::vector<RecipeFetchPlan>& plans, std::string fetch_key,
                                              std::string source, std::string location) {
  // Plans that resolve to the same family share one entry, and the set drops repeated products and
  // keeps the rest sorted.
  std::map<std::string, std::set<std::string>> groups;
  for (const RecipeFetchPlan& p : plans) {
    const std::string product(p.plan.product);
    const auto selectors = models::plan_selectors(p.plan);
    groups[canonical_family_for_plan(context, product, selectors)].insert(product);
    // A fill on a pressure level also records the 2-D companion, although the plan names only its
    // own product. The recipe pointer may be null and is tested before use.
    if (context.model == ModelId::WrfGdex && p.recipe != nullptr && p.recipe->fill.selector &&
        p.recipe->fill.selector->vertical.kind == VerticalKind::IsobaricHpa) {
      // The companion is derived from the resolved family, not from the plan's raw name. The model
      // is WrfGdex here, so the selector lists passed to both lookups cannot change the result;
      // only the product map can.
      const std::string w = wrf_companion(canonical_family_for_plan(context, product, {}));
      const std::vector<FieldSelector> companion{FieldSelector::surface(CanonicalField::Pressure)};
      groups[canonical_family_for_plan(context, w, companion)].insert(w);
    }
  }
  FetchRuntimeTruths out;
  for (auto& [family, products] : groups) {
    // The records differ only in family and product list; the fetch key, source and location are
    // repeated in each.
    out.emplace(
        family,
        FetchRuntimeTruth{
            fetch_key, family, source, {products.begin(), products.end()}, location, context.context_flag, run.source});
  }
  return out;
}

}  // namespace skarvel::products
