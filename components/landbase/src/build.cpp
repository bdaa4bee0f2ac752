#include "landbase/build.hpp"
namespace landbase {
const json::Record<GeogPaths>& json_record(json::Tag<GeogPaths>) {
  using F = GeogPaths;
  static const json::Record<F> r{"GeogPaths",
                                 {json::field("terrain", &F::terrain), json::field("landuse", &F::landuse),
                                  json::field("soil_top", &F::soil_top), json::field("soil_bottom", &F::soil_bottom),
                                  json::field("greenfrac", &F::greenfrac), json::field("lai", &F::lai),
                                  json::field("albedo", &F::albedo), json::field("snow_albedo", &F::snow_albedo),
                                  json::field("soil_temperature", &F::soil_temperature)}};
  return r;
}
Result<Fieldset> build_fields(const ModelGrid&, const GeogPaths&, std::uint32_t) { return invalid("todo"); }
}
