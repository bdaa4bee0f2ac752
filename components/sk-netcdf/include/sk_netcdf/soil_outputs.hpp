// The recovery's output folder: SMOIS.f64, optionally SH2O.f64, and the
// manifest metadata.json ("nimbra-wrf-soil-recovery-v1"). Every file is
// created new and never replaces an existing one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "sk_netcdf/soil.hpp"

namespace sk_netcdf {

inline constexpr std::string_view kRecoverySchema = "nimbra-wrf-soil-recovery-v1";

// A whole variable as CF-decoded doubles with its shape and dimension names.
struct RecoveryVariable {
  std::vector<double> values;
  std::vector<std::uint64_t> shape;
  std::vector<std::string> dimension_names;
};

struct SoilRecoveryOutputs {
  std::filesystem::path output_dir;
  const RecoveryVariable* target_smois = nullptr;
  const ReconstructedField* smois = nullptr;
  const std::vector<double>* sh2o = nullptr;  // only with a liquid source
  const SourceLayers* source_layers = nullptr;
  std::uint64_t target_layers = 0;
  std::span<const std::uint8_t> land_mask;
  std::string liquid_action;
  std::string valid_time;
  const json::Value* authority = nullptr;
  std::string wrfinput;
  std::string met_em;
};

// Writes the field file `name`.f64 (never replacing) and returns its entry.
std::expected<json::Value, std::string> write_recovered_field(const std::filesystem::path& dir, std::string_view name,
                                                              std::span<const double> values,
                                                              const RecoveryVariable& target_smois);

// The manifest text (indented, keys sorted, no final line feed).
std::string soil_recovery_manifest(const SoilRecoveryOutputs& o, json::Value::Array variables);

std::optional<std::string> write_soil_recovery_outputs(const SoilRecoveryOutputs& o);

}  // namespace sk_netcdf
