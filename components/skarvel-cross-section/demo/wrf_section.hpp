// A temperature cross-section of a WRF output file, for the demo and its
// oracle test: tc and pressure sampled at the path's points bilinearly in
// grid index, interpolated to pressure levels linearly in log pressure;
// terrain height and surface pressure give the ground.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "morvent/file.hpp"
#include "skarvel_cross_section/path.hpp"
#include "skarvel_cross_section/section.hpp"

namespace skarvel::section::demo {

struct WrfSection {
  ScalarSection section;
  std::vector<std::pair<double, double>> grid_index;  // fractional (i, j) of each column
};

std::expected<WrfSection, std::string> wrf_temperature_section(const morvent::WrfFile& file, const GeoPoint& a,
                                                               const GeoPoint& b, std::uint64_t count,
                                                               const std::vector<double>& levels);

}  // namespace skarvel::section::demo
