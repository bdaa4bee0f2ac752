// USDA soil texture classes and the SoilGrids texture stage.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "landbase/error.hpp"

namespace landbase {

// Classes 1 (sand) .. 12 (clay) of the USDA triangle, pointwise.
Result<std::vector<std::uint16_t>> classify_usda_texture(const std::vector<double>& sand,
                                                         const std::vector<double>& silt,
                                                         const std::vector<double>& clay);

struct SoilTextureClasses {
  std::vector<std::uint16_t> classes;  // 0 where not valid
  std::vector<bool> valid;
  std::vector<double> totals;
};

// Depth-weighted means of sand, silt and clay per source pixel, classified.
Result<SoilTextureClasses> build_soil_texture_classes(
    const std::map<std::string, std::vector<std::vector<double>>>& components, const std::vector<double>& weights,
    std::size_t n);

}  // namespace landbase
