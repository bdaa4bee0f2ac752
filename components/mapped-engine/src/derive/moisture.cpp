// Moisture and soil derivations: relative humidity from dewpoint, specific
// humidity from relative humidity or dewpoint, the soil surface node and
// volumetric soil moisture from layer mass.
#include <algorithm>
#include <cmath>

#include "derive/ops.hpp"
#include "base/result.hpp"
#include "mapped_engine/common/kernels.hpp"
#include "mapped_engine/common/lists.hpp"

namespace mapped_engine::derive_ops {

namespace {

// Gives percent: equal td and t make the exponent 0 and the result 100, while td 290 and t 300
// give about 53.7. There is no upper limit, so td above t gives more than 100. A NaN in either
// input carries through to the output.
std::vector<double> relative_humidity_values(std::span<const double> td, std::span<const double> t) {
  // The shorter length bounds the loop, which keeps the reads in range; callers have already
  // refused unequal shapes.
  const std::size_t n = std::min(td.size(), t.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::exp((1.0 / t[i] - 1.0 / td[i]) * 5417.118093174431) * 100.0;
  return out;
}

// q = w / (w + 1) of the clamped mixing ratio; a NaN input gives the floor
// 1e-6 / (1 + 1e-6).
std::vector<double> specific_humidity_values(std::span<const double> rh, std::span<const double> t,
                                             std::span<const double> p) {
  auto w = mixing_ratio_from_relative_humidity(rh, t, p);
  // Turns the mixing ratio into specific humidity in place: 0.01 becomes 0.01 / 1.01, about
  // 0.0099.
  for (double& x : w) x = x / (x + 1.0);
  return w;
}

// References keep the order of the arguments and may repeat; repeats are dropped in
// compute_derived_field. The pointers are dereferenced unchecked, so callers must rule out null
// first.
std::vector<std::string> concatenated(std::initializer_list<const MappedField*> fields) {
  std::vector<std::string> out;
  for (const auto* f : fields) out.insert(out.end(), f->source_references.begin(), f->source_references.end());
  return out;
}

// Shared body of the two specific humidity operations. The key selects the humidity dependency,
// and the flag says whether it holds dewpoint, which must first be turned into relative humidity.
OperationOutcome specific_humidity_from(const OperationInput& in, const char* key, bool from_dewpoint) {
  const auto* t = lookup_dependency_field(in.derivation, "temperature", in.fields);
  const auto* p = lookup_dependency_field(in.derivation, "pressure", in.fields);
  const auto* h = lookup_dependency_field(in.derivation, key, in.fields);
  if (!t || !p || !h) return std::optional<Produced>{};
  // Comparing h with both t and p also proves that t and p agree with each other. The shape check
  // below relies on the same reasoning.
  if (h->axes != t->axes || h->axes != p->axes)
    return std::unexpected(
        refuse_frame_invalid(std::string(in.name) + " humidity derivation dependency axes disagree"));
  if (h->values.shape != t->values.shape || h->values.shape != p->values.shape)
    return std::unexpected(
        refuse_frame_invalid(std::string(in.name) + " humidity derivation dependency shapes disagree"));
  Produced out;
  // Both paths end in the same kernel, so a relative humidity field must use the scale of the
  // dewpoint path, where saturation is 100 and not 1.
  const auto rh = from_dewpoint ? relative_humidity_values(h->values.data, t->values.data) : h->values.data;
  out.values.shape = t->values.shape;
  out.values.data = specific_humidity_values(rh, t->values.data, p->values.data);
  out.axes = h->axes;
  // The humidity source comes first, then temperature, then pressure; this order survives the
  // later removal of duplicates.
  out.source_references = concatenated({h, t, p});
  return std::optional<Produced>{std::move(out)};
}

}  // namespace

OperationOutcome relative_humidity_from_dewpoint(const OperationInput& in) {
  const auto* td = lookup_dependency_field(in.derivation, "dewpoint", in.fields);
  const auto* t = lookup_dependency_field(in.derivation, "temperature", in.fields);
  // An absent input is reported as "no result" before any comparison, since the checks below
  // dereference both pointers.
  if (!td || !t) return std::optional<Produced>{};
  if (td->axes != t->axes)
    return std::unexpected(refuse_frame_invalid(std::string(in.name) + " dewpoint/temperature axes disagree"));
  // Values pair element by element, so equal axes must also have equal
  // lengths (two level sets of different sizes, say).
  if (td->values.shape != t->values.shape)
    return std::unexpected(refuse_frame_invalid(std::string(in.name) + " dewpoint/temperature shapes disagree"));
  Produced out;
  out.values.shape = td->values.shape;
  out.values.data = relative_humidity_values(td->values.data, t->values.data);
  out.axes = td->axes;
  // Dewpoint references precede those of temperature.
  out.source_references = concatenated({td, t});
  return std::optional<Produced>{std::move(out)};
}

OperationOutcome specific_humidity_from_rh(const OperationInput& in) {
  return specific_humidity_from(in, "relative_humidity", false);
}

OperationOutcome specific_humidity_from_dewpoint(const OperationInput& in) {
  return specific_humidity_from(in, "dewpoint", true);
}

// Puts a copy of the first stored layer in front of the column, so the result has one layer more
// than its source under the same axis names. The source must store its shallowest layer first, as
// depth is not consulted here.
OperationOutcome soil_surface_node_from_shallowest(const OperationInput& in) {
  const std::string n(in.name);
  const auto* s = lookup_dependency_field(in.derivation, "source", in.fields);
  if (!s) return std::optional<Produced>{};
  const auto axis = position_of_soil_axis(s->axes);
  if (!axis)
    return std::unexpected(refuse_mapping_invalid(n + " surface-node derivation requires a soil axis on its source "
                                                      "dependency"));
  // With the soil axis first, a layer is one unbroken run of values, which the plain range copies
  // below depend on.
  if (*axis != 0)
    return std::unexpected(refuse_mapping_invalid(n +
                                                  " surface-node derivation currently requires the soil axis "
                                                  "first; got " +
                                                  quoted_name_list(s->axes)));
  // A soil axis without layers has no shallowest layer to copy.
  if (s->values.shape.empty() || s->values.shape[0] == 0)
    return std::unexpected(refuse_frame_invalid(n + " surface-node derivation requires at least one soil layer"));
  // Number of values in one layer. A source of shape 4 x 2 x 3 has 24 values and a plane of 6, so
  // the output has shape 5 x 2 x 3 and 30 values.
  const std::size_t plane = s->values.data.size() / s->values.shape[0];
  Produced out;
  out.values.shape = s->values.shape;
  out.values.shape[0] += 1;
  out.values.data.reserve(s->values.data.size() + plane);
  // The first plane goes in once on its own and again as part of the full source, which makes
  // output layers 0 and 1 identical.
  out.values.data.insert(out.values.data.end(), s->values.data.begin(),
                         s->values.data.begin() + static_cast<std::ptrdiff_t>(plane));
  out.values.data.insert(out.values.data.end(), s->values.data.begin(), s->values.data.end());
  out.axes = s->axes;
  out.source_references = s->source_references;
  return std::optional<Produced>{std::move(out)};
}

// Unlike the surface node, this accepts the soil axis at any position, because the kernel is told
// how many values lie inside it.
OperationOutcome volumetric_soil_moisture_from_layer_mass(const OperationInput& in) {
  const std::string n(in.name);
  const auto* m = lookup_dependency_field(in.derivation, "layer_mass", in.fields);
  if (!m) return std::optional<Produced>{};
  const auto axis = position_of_soil_axis(m->axes);
  // The second test covers an axes list longer than the shape, so that the shape lookup below
  // stays in range.
  if (!axis || *axis >= m->values.shape.size())
    return std::unexpected(
        refuse_mapping_invalid(n + " layer-mass derivation requires a soil axis on its layer_mass dependency"));
  TESSOR_ASSIGN_OR_RETURN(auto bounds, layer_bounds_pairs(in.derivation, in.name));
  // A layer whose bottom is not below its top has no thickness to hold
  // water in.
  for (const auto& [top, bottom] : bounds)
    if (!(bottom > top))
      return std::unexpected(refuse_mapping_invalid(n + " layer_bounds_m entries must have bottom below top"));
  // Bounds are matched to layers by position, so there must be exactly one pair for each layer
  // along the soil axis.
  const std::size_t layers = m->values.shape[*axis];
  if (bounds.size() != layers)
    return std::unexpected(refuse_mapping_invalid(n + " declares " + std::to_string(bounds.size()) +
                                                  " soil layer bounds but its layer_mass column has " +
                                                  std::to_string(layers) + " layers"));
  // A missing or null density, or one that json_number cannot read, leaves this default in place.
  double rho = 1000.0;
  if (const auto* d = json_object_get_present(in.derivation, "water_density_kg_m3"))
    if (const auto v = json_number(*d)) rho = *v;
  // Product of the lengths after the soil axis, the stride between neighbouring layers: shape 2 x
  // 4 x 3 x 5 with the soil axis at 1 gives 15. It stays 1 when the soil axis is last.
  std::size_t inner = 1;
  for (std::size_t i = *axis + 1; i < m->values.shape.size(); ++i) inner *= m->values.shape[i];
  Produced out;
  out.values.shape = m->values.shape;
  out.values.data = moisture_from_layer_mass(m->values.data, inner, bounds, rho, layer_thicknesses(bounds));
  out.axes = m->axes;
  out.source_references = m->source_references;
  return std::optional<Produced>{std::move(out)};
}

}  // namespace mapped_engine::derive_ops
