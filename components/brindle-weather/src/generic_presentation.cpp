#include "generic_presentation.hpp"

#include "skarvel/products/store_presentation.hpp"

namespace brindle_weather {

std::optional<skarvel::products::FieldPresentation> curated_plane_presentation(const sk_store::SksVariableMeta& meta,
                                                                               skarvel::ModelId model) {
  // The named-product routes of the model catalogue are not part of this
  // build; plot recipes and known WRF diagnostics still present a plane.
  const skarvel::products::ProductStyleRoutes routes{};
  if (auto p = skarvel::products::derived_product_presentation(meta.name, meta.units, meta.selector, model, routes)) {
    return p;
  }
  return skarvel::products::wrf_variable_presentation(meta.name, meta.units, meta.selector, model, routes);
}

}  // namespace brindle_weather
