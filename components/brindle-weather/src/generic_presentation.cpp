#include "generic_presentation.hpp"

namespace brindle_weather {

// The curated rules of stored planes are not part of this build: every
// plane takes the generic fill.
std::optional<skarvel::products::FieldPresentation> curated_plane_presentation(const sk_store::SksVariableMeta&,
                                                                               skarvel::ModelId) {
  return std::nullopt;
}

}  // namespace brindle_weather
