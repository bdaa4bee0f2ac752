// One cross-section: f32 values on a distance x level grid (level-major,
// NaN = missing), its vertical axis, metadata texts and optional terrain;
// with the value sampler, the below-ground mask and the ground level on
// the section's own axis.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "skarvel_cross_section/error.hpp"

namespace skarvel::section {

enum class VerticalKind : std::uint8_t { Pressure = 0, Height = 1 };
enum class HeightUnits : std::uint8_t { Unspecified = 0, Meters = 1, Kilometers = 2 };

struct VerticalAxis {
  std::vector<double> levels;
  VerticalKind kind = VerticalKind::Pressure;
  bool log_scale = false;
  HeightUnits height_units = HeightUnits::Unspecified;
};

struct TerrainProfile {
  std::vector<double> distances_km;
  std::optional<std::vector<double>> surface_pressure_hpa;
  std::optional<std::vector<double>> terrain_height_m;
};

struct SectionMetadata {
  std::optional<std::string> title;
  std::optional<std::string> field_key;
  std::optional<std::string> units;
  std::optional<std::string> aux_text_1;
  std::optional<std::string> aux_text_2;
  std::map<std::string, std::string> attributes;
};

struct ScalarSection {
  std::vector<double> distances_km;
  VerticalAxis axis;
  std::vector<float> values;  // level row r, distance column c at r * distances + c
  SectionMetadata metadata;
  std::optional<TerrainProfile> terrain;
};

struct SampledValue {
  float value = 0.0f;
  float coverage = 0.0f;  // (0, 1]
};

// height_m = 44330 * (1 - (p_hPa / 1013.25)^0.1903)
double standard_atmosphere_height(double pressure_hpa);

std::expected<VerticalAxis, CrossSectionError> new_vertical_axis(std::vector<double> levels, VerticalKind kind,
                                                                 bool log_scale, HeightUnits units);
std::expected<ScalarSection, CrossSectionError> new_scalar_section(std::vector<double> distances, VerticalAxis axis,
                                                                   std::vector<float> values);
std::expected<TerrainProfile, CrossSectionError> new_terrain_profile(std::vector<double> distances,
                                                                     std::vector<double> heights);
std::expected<TerrainProfile, CrossSectionError> with_terrain_heights(TerrainProfile profile,
                                                                      std::vector<double> heights);
std::expected<ScalarSection, CrossSectionError> with_terrain(ScalarSection section, TerrainProfile profile);
ScalarSection with_metadata(ScalarSection section, SectionMetadata metadata);

std::optional<double> fractional_index(const std::vector<double>& coords, double x);
std::optional<double> fractional_level_index(const std::vector<double>& levels, double x);
std::optional<double> interpolate_profile(const std::vector<double>& distances, const std::vector<double>& column,
                                          double x);
std::optional<SampledValue> sample_section_value(const ScalarSection& section, double distance, double level);
// The sampling step after the fractional indexes are known (the renderer
// computes them once per plot column and row).
std::optional<SampledValue> sample_section_at_index(const ScalarSection& section, double fx, double fz);
ScalarSection masked_below_terrain(const ScalarSection& section);
std::optional<double> terrain_surface_on_axis(const TerrainProfile& terrain, const VerticalAxis& axis, double distance);

}  // namespace skarvel::section
