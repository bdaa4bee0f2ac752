/*
 * Converts source soil water, layer by layer, into volume fractions and checks the conversion
 * against a field already interpolated from the same source. check_source_layout validates the
 * authority's bounds, which build_source_layers later uses by index. build_source_layers sorts the
 * file's layers by depth and keeps raw and converted values side by side for the land columns.
 * check_forward_reconstruction interpolates the raw set first and stores the interpolated
 * fractions where that reproduces the received field. Failures come back as message text.
 */
#include "sk_netcdf/soil.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <variant>

#include "sk_netcdf/text.hpp"
#include "sk_netcdf/water_layer.hpp"

namespace sk_netcdf {

namespace {

constexpr std::string_view kOutsideDepths = "target soil centre is outside the source interpolation depths";

// IEEE 754 total order key of a double.
std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  // With the sign bit set the mask is 63 ones, which reverses the order of negative values;
  // otherwise it is zero. So -0.0 maps to -1, just before +0.0 at 0, and a NaN gets a definite
  // place, which keeps the sort comparison consistent.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

std::optional<std::string> check_source_layout(const Source& s) {
  const bool explicit_depths = s.source_layer_depths_m.has_value();
  // Equal flags mean that both depth choices were made or neither was; both cases are refused.
  if (explicit_depths == s.source_depths_from_metgrid)
    return "soil authority must choose exactly one of explicit source_layer_depths_m or source_depths_from_metgrid";
  const auto& bounds = s.source_layer_bounds_m;
  if (bounds.size() < 2 || (explicit_depths && s.source_layer_depths_m->size() != bounds.size()))
    return "soil authority needs layer bounds and matching explicit depths when supplied for at least two layers";
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const auto [top, bottom] = bounds[i];
    bool ok = std::isfinite(top) && std::isfinite(bottom) && top >= 0.0 && top < bottom;
    // Gaps between layers pass. The 1e-10 slack absorbs rounding where one layer's top is meant to
    // equal the bottom of the layer above.
    if (ok && i >= 1) ok = top >= bounds[i - 1].second - 1e-10;
    if (ok && explicit_depths) {
      const double d = (*s.source_layer_depths_m)[i];
      ok = std::isfinite(d) && d > 0.0 && top <= d && d <= bottom;
      if (ok && i >= 1) ok = d > (*s.source_layer_depths_m)[i - 1];
    }
    if (!ok)
      return "source layer " + std::to_string(i) +
             ": finite ordered depths and nonoverlapping positive layer bounds are required";
  }
  return std::nullopt;
}

// Returns a permutation: order[p] is the file index of the p-th shallowest layer. File depths 100,
// 7, 28 give 1, 2, 0.
std::vector<std::size_t> order_layers_by_depth(const SourceDepthAxis& axis, std::size_t layers, std::size_t cell,
                                               std::size_t cells) {
  std::vector<std::size_t> order(layers);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal depths keep their file order here; build_source_layers refuses them later because its
  // depths must strictly increase.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(source_depth_at(axis, a, cell, cells)) <
           total_order_key(source_depth_at(axis, b, cell, cells));
  });
  return order;
}

std::expected<SourceLayers, std::string> build_source_layers(const Source& s, std::span<const double> water,
                                                             const SourceDepthAxis& axis,
                                                             std::span<const std::uint8_t> mask) {
  const std::size_t L = s.source_layer_bounds_m.size();
  const std::size_t N = mask.size();
  std::size_t first_land = N;
  for (std::size_t c = 0; c < N; ++c) {
    if (mask[c] != 0) {
      first_land = c;
      break;
    }
  }
  if (first_land == N) return std::unexpected(std::string("no land columns to recover"));

  // The first land column alone decides the order; the cell loop below confirms that the other
  // land columns carry the same depths.
  const std::vector<std::size_t> order = order_layers_by_depth(axis, L, first_land, N);

  auto quantity = classify_layer_water_quantity(s);
  if (!quantity) return std::unexpected(quantity.error());
  const bool is_fraction = std::holds_alternative<VolumeFraction>(*quantity);
  // Fractions are taken as they are; otherwise the quantity holds a factor that turns the layer's
  // water into a depth in metres.
  const double factor = is_fraction ? 1.0 : std::get<double>(*quantity);

  SourceLayers out;
  out.layer_count = L;
  // Water columns are skipped below and so stay NaN in both arrays.
  out.raw_layers.assign(L * N, std::nan(""));
  out.fraction_layers.assign(L * N, std::nan(""));
  out.depths_m.reserve(L);
  const std::string layer_fault_prefix =
      s.source_depth_variable + ": source depth does not match the explicit authority at layer ";
  for (std::size_t p = 0; p < L; ++p) {
    const std::size_t layer = order[p];
    // Bounds are indexed by sorted position p but file data by layer, so the authority has to list
    // its layers from the top down.
    const auto [top, bottom] = s.source_layer_bounds_m[p];
    const double d = source_depth_at(axis, layer, first_land, N);
    bool ok = std::isfinite(d) && d > 0.0;
    // File depths are in centimetres and bounds in metres: d = 7 becomes 0.07 and fits a layer
    // from 0 to 0.1.
    ok = ok && d * 0.01 >= top - 1e-10 && d * 0.01 <= bottom + 1e-10;
    // Depths must be whole centimetres to within 1e-4, so 7.00005 passes and 7.5 does not.
    ok = ok && std::fabs(d - std::round(d)) <= 1e-4;
    if (ok && s.source_layer_depths_m) ok = std::fabs(d * 0.01 - (*s.source_layer_depths_m)[p]) <= 1e-6;
    const float z = static_cast<float>(d) / 100.0f;
    // Compared after rounding to float, so two neighbouring depths cannot collapse into one and
    // give the interpolation a zero span.
    if (ok && p > 0) ok = z > out.depths_m[p - 1];
    if (!ok) return std::unexpected(layer_fault_prefix + std::to_string(p));
    out.depths_m.push_back(z);
    // Relative tolerance with a floor of 1e-6 cm: a depth of 100 cm may differ by 1e-4 cm between
    // columns.
    const double tolerance = std::max(std::fabs(d), 1.0) * 1e-6;
    const double thickness = bottom - top;
    for (std::size_t c = 0; c < N; ++c) {
      if (mask[c] != 1) continue;
      const double v = source_depth_at(axis, layer, c, N);
      if (!std::isfinite(v) || !(std::fabs(v - d) <= tolerance))
        return std::unexpected(std::string("source soil depths vary across the land domain"));
      const double w = water[layer * N + c];
      if (!std::isfinite(w) || w < 0.0)
        return std::unexpected(s.source_variable + ": missing or negative source water on land");
      // With a factor of 0.001, 30 units of water in a layer 0.1 m thick give 0.001 * 30 / 0.1 =
      // 0.3. The limit just above 1 leaves room for rounding.
      const double phi = is_fraction ? w : factor * w / thickness;
      if (!std::isfinite(phi) || phi < 0.0 || phi > 1.0000001)
        return std::unexpected(s.source_variable + ": source-layer conversion produces an invalid volume fraction");
      out.raw_layers[p * N + c] = w;
      out.fraction_layers[p * N + c] = phi;
    }
  }
  return out;
}

// Interpolates linearly at depth t in one column, whose values start at i0 and lie stride apart.
// It works in single precision, and z must ascend. For depths 0.1 and 0.3, values 0.2 and 0.4 and
// t = 0.15, the weighted sum is 0.05 * 0.4 + 0.15 * 0.2 = 0.05, and dividing by 0.2 gives 0.25.
std::expected<double, std::string> interpolate_soil_column(std::span<const double> values, std::span<const float> z,
                                                           float t, std::size_t i0, std::size_t stride,
                                                           bool clamp_nonpositive) {
  if (z.size() < 2) return std::unexpected(std::string(kOutsideDepths));
  for (std::size_t k = 1; k < z.size(); ++k) {
    // Both ends are inclusive, so a target exactly on the shallowest or deepest source depth still
    // finds a pair; beyond them the call fails instead of extrapolating.
    if (!(z[k - 1] <= t && t <= z[k])) continue;
    const auto a = static_cast<float>(values[i0 + (k - 1) * stride]);
    const auto b = static_cast<float>(values[i0 + k * stride]);
    const float upper = t - z[k - 1];
    const float lower = z[k] - t;
    const float left = upper * b;
    const float right = a * lower;
    const float sum = left + right;
    const float span = z[k] - z[k - 1];
    const float r = sum / span;
    // A NaN result fails this comparison and is returned as NaN, which the caller's finite check
    // then catches.
    if (clamp_nonpositive && r <= 0.0f) return 0.005;
    return static_cast<double>(r);
  }
  return std::unexpected(std::string(kOutsideDepths));
}

std::expected<ReconstructedField, std::string> check_forward_reconstruction(const SourceLayers& layers,
                                                                            std::span<const double> received,
                                                                            std::span<const float> target_depths,
                                                                            std::span<const std::uint8_t> mask,
                                                                            bool clamp_nonpositive) {
  const std::size_t N = mask.size();
  ReconstructedField out;
  // Starting from a copy leaves water columns exactly as received; land cells are overwritten
  // below.
  out.values.assign(received.begin(), received.end());
  double e = 0.0;
  for (std::size_t k = 0; k < target_depths.size(); ++k) {
    const float t = target_depths[k];
    for (std::size_t c = 0; c < N; ++c) {
      if (mask[c] != 1) continue;
      auto g = interpolate_soil_column(layers.raw_layers, layers.depths_m, t, c, N, clamp_nonpositive);
      if (!g) return std::unexpected(g.error());
      const double f = received[k * N + c];
      const double diff = std::fabs(f - *g);
      // Written as a negated condition so that NaN or infinity on either side is refused. A
      // reconstructed 30 allows a difference of 3e-5.
      if (!(std::isfinite(f) && std::isfinite(*g) && diff <= std::max(std::fabs(*g), 1.0) * 1e-6)) {
        return std::unexpected("raw source reconstruction does not reproduce the received soil field at layer " +
                               std::to_string(k) + ", land cell " + std::to_string(c) + ": received " +
                               message_number(f) + ", reconstructed " + message_number(*g));
      }
      // Same depths, weights and clamp as the raw pass, so a match above vouches for the
      // interpolation used here; just the layer values differ.
      auto m = interpolate_soil_column(layers.fraction_layers, layers.depths_m, t, c, N, clamp_nonpositive);
      if (!m) return std::unexpected(m.error());
      out.values[k * N + c] = *m;
      e = std::max(e, diff);
    }
  }
  out.max_abs_error = e;
  return out;
}

}  // namespace sk_netcdf
