// Test support: the derived planes of one WRF hour, as the WRF processing
// of the product pipeline stores them. Light planes come from the WRF
// reader's named diagnostics (with the textbook surface formulas where the
// reader has none); the heavy grids come from the one heavy-recipe lane.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "morvent/file.hpp"

namespace skarvel::products::testing {

struct DerivedPlane {
  std::string name;  // the recipe slug
  std::string units;
  std::vector<float> values;
};

struct WrfDerivedHour {
  std::vector<DerivedPlane> planes;
  std::vector<std::string> notes;
};

// Every light recipe plane of hour t, then the heavy grids.
std::expected<WrfDerivedHour, std::string> wrf_derived_planes(const morvent::WrfFile& file, std::uint64_t t);

}  // namespace skarvel::products::testing
