// Soil recovery numerics: checks of a Source's layers, the met_em source
// layers ordered and converted to volume fractions, REAL's single-precision
// column interpolation and the forward reconstruction check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "sk_netcdf/authority.hpp"

namespace sk_netcdf {

struct SourceLayers {
  std::vector<double> raw_layers;       // L x N, sorted layer p at cell c = p * N + c
  std::vector<double> fraction_layers;  // same layout
  std::vector<float> depths_m;          // strictly increasing
  std::size_t layer_count = 0;
};

struct ReconstructedField {
  std::vector<double> values;
  double max_abs_error = 0.0;
};

// Depth mode, layer count and per-layer bounds and explicit depths.
std::optional<std::string> check_source_layout(const Source& source);

// The met_em depth axis: a layer vector (one depth per layer) or a grid of
// [1, L, Y, X] depths.
struct SourceDepthAxis {
  std::vector<double> values;
  bool layer_vector = true;
};

// The depth of file layer `layer` at cell `cell` of N cells: the layer's
// value of a layer vector, value layer x N + cell of a grid.
inline double source_depth_at(const SourceDepthAxis& axis, std::size_t layer, std::size_t cell, std::size_t cells) {
  return axis.layer_vector ? axis.values[layer] : axis.values[layer * cells + cell];
}

// The file layers 0 .. L-1 sorted stably by their depth at `cell`, in IEEE
// 754 total order; equal depths keep their file order.
std::vector<std::size_t> order_layers_by_depth(const SourceDepthAxis& axis, std::size_t layers, std::size_t cell,
                                               std::size_t cells);

// Steps after the variables are read: the first land cell, layer order,
// per-layer and per-cell checks and the conversion. `water` holds L x N
// values in file layer order.
std::expected<SourceLayers, std::string> build_source_layers(const Source& source, std::span<const double> water,
                                                             const SourceDepthAxis& depths,
                                                             std::span<const std::uint8_t> land_mask);

// REAL's interpolation of one column to the target depth t, in single
// precision. The value of source layer k is values[i0 + k * stride].
std::expected<double, std::string> interpolate_soil_column(std::span<const double> values,
                                                           std::span<const float> depths, float t, std::size_t i0,
                                                           std::size_t stride, bool clamp_nonpositive);

std::expected<ReconstructedField, std::string> check_forward_reconstruction(const SourceLayers& layers,
                                                                            std::span<const double> received,
                                                                            std::span<const float> target_depths,
                                                                            std::span<const std::uint8_t> land_mask,
                                                                            bool clamp_nonpositive);

}  // namespace sk_netcdf
