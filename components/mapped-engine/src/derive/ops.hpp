// The operations behind the derivation dispatch: what each produces before
// the finishing steps (axes check, unit conversion, axis mapping).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapped_engine/derive/derive.hpp"

namespace mapped_engine::derive_ops {

struct Produced {
  FieldArray values;
  std::vector<std::string> axes;
  std::vector<std::string> source_references;
};
// None when a dependency is not in the field set.
using OperationOutcome = Outcome<std::optional<Produced>>;

struct OperationInput {
  const OrderedJson& derivation;
  const DerivationFieldSet& fields;
  const AssembledSource& collection;
  std::span<const std::string> source_axes;
  const OrderedJson& vertical;
  std::string_view name;
};

OperationOutcome pressure_from_vertical_coordinate(const OperationInput& in);
OperationOutcome geopotential_height_hydrostatic(const OperationInput& in);
OperationOutcome relative_humidity_from_dewpoint(const OperationInput& in);
OperationOutcome specific_humidity_from_rh(const OperationInput& in);
OperationOutcome specific_humidity_from_dewpoint(const OperationInput& in);
OperationOutcome soil_surface_node_from_shallowest(const OperationInput& in);
OperationOutcome volumetric_soil_moisture_from_layer_mass(const OperationInput& in);

// gravity_m_s2 with null as missing; 9.80665 by default; refused when not
// finite and positive.
Outcome<double> derivation_gravity(const OrderedJson& derivation, std::string_view name);

}  // namespace mapped_engine::derive_ops
