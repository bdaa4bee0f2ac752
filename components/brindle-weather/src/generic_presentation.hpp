// How a stored plane without a product of its own is presented: the curated
// presentations of known planes, else the generic fill over its range.
#pragma once

#include <optional>

#include "sk_store/records.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel/products/field_presentation.hpp"

namespace brindle_weather {

// A curated presentation of the plane (derived products, recipe selectors,
// known diagnostics), or none.
std::optional<skarvel::products::FieldPresentation> curated_plane_presentation(const sk_store::SksVariableMeta& meta,
                                                                               skarvel::ModelId model);

}  // namespace brindle_weather
