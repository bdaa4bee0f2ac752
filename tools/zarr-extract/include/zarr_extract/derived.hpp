// Fields the tool computes itself: "pressure_from_levels" and
// "specific_humidity_from_dewpoint", with the two humidity kernels.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ncsink/writer.hpp"
#include "zarr_extract/forcing_file.hpp"
#include "zarr_extract/request.hpp"

namespace zarr_extract {

// Relative humidity (%) from dewpoint and temperature (K); the shorter length.
std::vector<double> relative_humidity_from_dewpoint(const std::vector<double>& dewpoint,
                                                    const std::vector<double>& temperature);
// Water-vapour mixing ratio (kg/kg, at least 1e-6) from temperature (K),
// pressure (Pa) and relative humidity (%); the shortest length.
std::vector<double> mixing_ratio_from_rh(const std::vector<double>& temperature, const std::vector<double>& pressure,
                                         const std::vector<double>& rh);

using OutputTable = std::map<std::string, VariablePair>;
using StepValues = std::map<std::string, std::vector<double>>;

// Declares every derived output (and its mask) after the requested fields.
std::expected<void, ToolError> declare_derived_outputs(const std::vector<Derived>& derived, ForcingSchema& schema,
                                                       OutputTable& table);
std::set<std::string> derivation_inputs(const std::vector<Derived>& derived);
// Computes and writes the derived records of one time step.
std::expected<void, ToolError> write_derived_step(const std::vector<Derived>& derived, std::uint64_t record,
                                                  const StepValues& step, const std::vector<double>& levels_hpa,
                                                  std::uint64_t cells, const OutputTable& table,
                                                  ncsink::ClassicWriter& writer);

}  // namespace zarr_extract
