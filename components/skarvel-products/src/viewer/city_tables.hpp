// The three built-in city tables of map labels.
#pragma once

#include <string_view>

namespace skarvel::products {

struct CityRow {
  std::string_view key;
  std::string_view label;
  double lon;
  double lat;
  double radius;
};

extern const CityRow kMajorCities[58];
extern const CityRow kSecondaryCities[138];
extern const CityRow kTertiaryCities[50];

}  // namespace skarvel::products
