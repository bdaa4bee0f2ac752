// The soil authority document "nimbra-wrf-soil-authority-v1": where and in
// which quantity a met_em file holds its soil water.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace sk_netcdf {

inline constexpr std::string_view kAuthoritySchema = "nimbra-wrf-soil-authority-v1";

struct Source {
  std::string source_variable = "SOILM";
  std::string source_depth_variable = "SOIL_LEVELS";
  std::string source_quantity;
  std::string source_units;
  std::optional<std::vector<double>> source_layer_depths_m;
  bool source_depths_from_metgrid = false;
  std::vector<std::pair<double, double>> source_layer_bounds_m;
};

struct Authority {
  std::string schema;
  Source total_water;
  std::optional<Source> liquid;
};

// Reads the parsed document; the fault text (no position) on failure.
std::expected<Authority, std::string> parse_soil_authority(const json::Value& document);

// The found text of a value in type faults ("integer `7`", "map", ...).
std::string json_found_text(const json::Value& v);

}  // namespace sk_netcdf
