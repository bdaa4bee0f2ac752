#include "generic_presentation.hpp"

#include "skarvel/products/store_presentation.hpp"

namespace brindle_weather {

std::optional<skarvel::products::FieldPresentation> curated_plane_presentation(const sk_store::SksVariableMeta& meta,
                                                                               skarvel::ModelId model) {
  // Derived products and known diagnostics are presented through the style
  // probes of their product (srh3 as the 0-3 km SRH product, ebwd in knots on
  // the bulk-shear scale); plot recipes through their selector.
  const skarvel::products::ProductStyleRoutes routes = skarvel::products::style_probe_routes();
  if (auto p = skarvel::products::derived_product_presentation(meta, model, routes)) {
    return p;
  }
  return skarvel::products::wrf_variable_presentation(meta, model, routes);
}

}  // namespace brindle_weather
