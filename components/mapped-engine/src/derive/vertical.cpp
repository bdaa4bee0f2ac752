// Derivations on the vertical coordinate: full-level pressure from levels or
// the hybrid ladder, and hydrostatic geopotential height.
#include <atomic>
#include <cmath>

#include "derive/ops.hpp"
#include "base/result.hpp"
#include "mapped_engine/common/kernels.hpp"
#include "mapped_engine/common/pool.hpp"

namespace mapped_engine::derive_ops {

namespace {

// Both lists are compared for exact equality, so the order counts as well as the names. The index
// arithmetic below relies on it: level varies slowest and x fastest.
const std::vector<std::string> kLevelAxes = {"vertical", "y", "x"};
const std::vector<std::string> kPlaneAxes = {"y", "x"};
// Cells per pool block of the column sweeps.
constexpr std::size_t kCellGrain = 1 << 14;

// The declared surface pressure field on (y, x); none when the frame does
// not hold it.
Outcome<const MappedField*> surface_pressure_for_hybrid(const OrderedJson& vertical, std::string_view name,
                                                        const DerivationFieldSet& fields) {
  // The field name is read from the vertical declaration and not from the derivation, so
  // lookup_dependency_field cannot be used here.
  const auto* v = vertical.as_object() ? json_object_get(vertical, "surface_pressure_field") : nullptr;
  const auto* s = v ? v->as_string() : nullptr;
  if (!s)
    return std::unexpected(refuse_mapping_invalid(std::string(name) + " requires vertical.surface_pressure_field on a "
                                                                      "hybrid_sigma_pressure coordinate"));
  const auto it = fields.find(*s);
  // A typed null is a successful outcome meaning "not in the frame", which callers turn into an
  // empty optional. A missing declaration, in contrast, is a refusal.
  if (it == fields.end()) return static_cast<const MappedField*>(nullptr);
  if (it->second->axes != kPlaneAxes)
    return std::unexpected(refuse_frame_invalid(std::string(name) + " requires the declared surface pressure field '" +
                                                *s + "' on ('y', 'x') axes; got " +
                                                quoted_name_list(it->second->axes)));
  return it->second;
}

// nA x ncells interface pressures, top first.
Outcome<std::vector<double>> hybrid_half_level_pressure(const AssembledSource& c, std::span<const double> ps,
                                                        std::string_view name) {
  const std::string n(name);
  if (c.hybrid_a.empty() || c.hybrid_b.empty())
    return std::unexpected(
        refuse_frame_invalid(n + " requires resolved hybrid A/B coefficients, which this decoded collection does not "
                                 "carry"));
  // The test is written as !(x > 0) next to the finite check, so zero, negative values, NaN and
  // infinity all stop here, before any pressure is computed from them.
  for (const double x : ps)
    if (!std::isfinite(x) || !(x > 0))
      return std::unexpected(
          refuse_frame_invalid(n + " requires finite positive surface pressure to price the hybrid ladder"));
  // Taking the shorter list keeps k in range for both coefficient arrays. Callers compare the
  // resulting size with the level count they expect.
  const std::size_t levels = std::min(c.hybrid_a.size(), c.hybrid_b.size());
  const std::size_t cells = ps.size();
  // Row k holds interface k for all cells, so cell m of interface k sits at k * cells + m. Later
  // code indexes the ladder the same way.
  std::vector<double> p(levels * cells);
  // Shared by all blocks, hence atomic. Blocks store nothing but false in it, so the order in
  // which they finish does not matter.
  std::atomic<bool> rising = true;
  // Each block of cells takes its whole column, top first.
  engine_pool_blocks(cells, kCellGrain, [&](std::size_t b, std::size_t e) {
    // A local flag keeps the shared atomic out of the inner loop; a block writes to it at most
    // once.
    bool ok = true;
    for (std::size_t k = 0; k < levels; ++k)
      for (std::size_t m = b; m < e; ++m) {
        // Pressure is A + B * ps: A 2000, B 0.5 and a surface pressure of 100000 give 52000.
        const double product = ps[m] * c.hybrid_b[k];
        p[k * cells + m] = product + c.hybrid_a[k];
        // The row above was written by this same block, so reading it needs no coordination with
        // others. Equal pressures fail, and so does a NaN, because the comparison is then false.
        if (k > 0) ok = ok && p[k * cells + m] > p[(k - 1) * cells + m];
      }
    if (!ok) rising = false;
  });
  if (!rising)
    return std::unexpected(refuse_frame_invalid(
        n +
        " hybrid pressure must increase strictly from the top of the atmosphere downward at every cell; the "
        "resolved A/B ladder does not (check coefficient order against the declared levels)"));
  return p;
}

// The tag names the non-field origin of the result and goes first, followed by the references of
// the fields in argument order.
std::vector<std::string> joined_references(std::string tag, std::initializer_list<const MappedField*> fields) {
  std::vector<std::string> out{std::move(tag)};
  for (const auto* f : fields) out.insert(out.end(), f->source_references.begin(), f->source_references.end());
  return out;
}

}  // namespace

// A hybrid coordinate gives pressures that vary by cell with the surface pressure; any other kind
// repeats the level values over the grid. The output is on vertical, y, x in both cases.
OperationOutcome pressure_from_vertical_coordinate(const OperationInput& in) {
  const std::string n(in.name);
  // The four-iterator form also compares lengths, so a shorter or longer axes list is refused
  // without reading past either end.
  if (!std::equal(in.source_axes.begin(), in.source_axes.end(), kLevelAxes.begin(), kLevelAxes.end()))
    return std::unexpected(
        refuse_mapping_invalid(n + " pressure derivation currently requires source_axes ['vertical','y','x']"));
  const auto& c = in.collection;
  const std::size_t nlev = c.vertical.size(), ny = c.latitude.size(), nx = c.longitude.size();
  const auto* kind = json_object_get(in.vertical, "kind");
  Produced p;
  if (kind && kind->as_string() && *kind->as_string() == "hybrid_sigma_pressure") {
    TESSOR_ASSIGN_OR_RETURN(auto ps, surface_pressure_for_hybrid(in.vertical, in.name, in.fields));
    // Surface pressure that is declared but not in the frame gives "no result", so this must be
    // tested before the values are touched.
    if (!ps) return std::optional<Produced>{};
    const auto& values = (ps)->values.data;
    TESSOR_ASSIGN_OR_RETURN(auto ladder, hybrid_half_level_pressure(c, values, in.name));
    const std::size_t cells = values.size();
    // One row more than there are levels means the rows are layer interfaces, so 4 rows for 3
    // levels are reduced to 3 midpoints. Otherwise the rows are taken as the level pressures
    // themselves, and the size check below refuses a wrong count.
    if (ladder.size() == (nlev + 1) * cells) {
      p.values.data = half_level_midpoints(ladder, cells, nlev);
    } else {
      p.values.data = std::move(ladder);
    }
    // Also catches a surface pressure field whose cell count differs from the latitude by
    // longitude grid.
    if (p.values.data.size() != nlev * ny * nx)
      return std::unexpected(refuse_frame_invalid(n + " hybrid pressure does not cover the frame's levels and cells"));
    p.source_references = joined_references("@coordinate.vertical.hybrid", {ps});
  } else {
    p.values.data.reserve(nlev * ny * nx);
    // Levels 1000 and 850 on a 2 x 3 grid give six values of 1000 followed by six of 850, which
    // matches the level-first layout.
    for (const double level : c.vertical) p.values.data.insert(p.values.data.end(), ny * nx, level);
    p.source_references = {"@coordinate.vertical"};
  }
  p.values.shape = {nlev, ny, nx};
  p.axes.assign(in.source_axes.begin(), in.source_axes.end());
  return std::optional<Produced>{std::move(p)};
}

// Integrates upward from the surface height, one layer at a time, using the pressure ratio and
// virtual temperature of the layer. Missing dependencies are tested before axes and gravity, so
// they give "no result" even when those would be refused.
OperationOutcome geopotential_height_hydrostatic(const OperationInput& in) {
  const std::string n(in.name);
  const auto* t = lookup_dependency_field(in.derivation, "temperature", in.fields);
  const auto* q = lookup_dependency_field(in.derivation, "specific_humidity", in.fields);
  const auto* zs = lookup_dependency_field(in.derivation, "surface_geopotential_height", in.fields);
  if (!t || !q || !zs) return std::optional<Produced>{};
  TESSOR_ASSIGN_OR_RETURN(auto ps, surface_pressure_for_hybrid(in.vertical, in.name, in.fields));
  if (!ps) return std::optional<Produced>{};
  if (!std::equal(in.source_axes.begin(), in.source_axes.end(), kLevelAxes.begin(), kLevelAxes.end()))
    return std::unexpected(
        refuse_mapping_invalid(n + " hydrostatic derivation currently requires source_axes ['vertical','y','x']"));
  if (t->axes != kLevelAxes || q->axes != kLevelAxes)
    return std::unexpected(refuse_frame_invalid(
        n + " hydrostatic derivation requires temperature and specific humidity on ('vertical', 'y', 'x') axes"));
  if (zs->axes != kPlaneAxes)
    return std::unexpected(
        refuse_frame_invalid(n + " hydrostatic derivation requires surface geopotential height on ('y', 'x') axes"));
  TESSOR_ASSIGN_OR_RETURN(auto gravity, derivation_gravity(in.derivation, in.name));
  const double g = gravity;
  const auto& psv = (ps)->values.data;
  TESSOR_ASSIGN_OR_RETURN(auto ladder, hybrid_half_level_pressure(in.collection, psv, in.name));
  const std::size_t nlev = in.collection.vertical.size();
  const std::size_t cells = psv.size();
  // A layer needs the pressure at its upper and its lower interface, so coefficients given at full
  // levels do not suffice here, although the pressure operation accepts them.
  if (ladder.size() != (nlev + 1) * cells)
    return std::unexpected(refuse_frame_invalid(
        n + " hydrostatic integration requires half-level interface coefficients: " + std::to_string(nlev) +
        " levels need " + std::to_string(nlev + 1) + " A/B values, this source resolves " +
        std::to_string(ladder.size() / (cells == 0 ? 1 : cells))));
  // Dependencies shorter than the level set and grid are refused rather
  // than read past their ends.
  if (t->values.data.size() < nlev * cells || q->values.data.size() < nlev * cells || zs->values.data.size() < cells)
    return std::unexpected(refuse_frame_invalid(
        n + " hydrostatic integration requires temperature and specific humidity of " + std::to_string(nlev * cells) +
        " values and surface geopotential height of " + std::to_string(cells) + " values"));
  // The size check above makes first() valid. Trimming gives both inputs the same length, so
  // values pair by level and cell.
  const auto tv = virtual_temperature_values(std::span(t->values.data).first(nlev * cells),
                                             std::span(q->values.data).first(nlev * cells));
  // A bad value would not stay local: the sweep adds each layer to phi, so it would spoil all
  // levels above it in that cell.
  for (const double x : tv)
    if (!std::isfinite(x) || !(x > 0))
      return std::unexpected(
          refuse_frame_invalid(n + " hydrostatic integration requires finite positive virtual temperature"));
  // Holds, for each cell, the geopotential at the lower interface of the layer about to be
  // processed. It starts at the surface as height times gravity.
  auto phi = multiply_values_by(std::span(zs->values.data).first(cells), g);
  Produced p;
  p.values.data.assign(nlev * cells, 0.0);
  const auto& lad = ladder;
  // Cells are independent columns: each block sweeps its own cells from the
  // lowest level up, level by level.
  engine_pool_blocks(cells, kCellGrain, [&](std::size_t b, std::size_t e) {
    // Testing before decrementing lets an unsigned index reach 0 and stop: 3 levels are visited as
    // 2, 1, 0, and 0 levels run nothing. The order matters, since a layer builds on the phi left
    // by the one below it.
    for (std::size_t k = nlev; k-- > 0;)
      for (std::size_t m = b; m < e; ++m) {
        // The ladder was checked to rise strictly downward, so p_lo exceeds p_up and the
        // difference used as a divisor below is positive.
        const double p_lo = lad[(k + 1) * cells + m], p_up = lad[k * cells + m];
        double dlnp, alpha;
        // An upper interface at zero pressure, as at a top with A and B both 0, would make the
        // logarithm's ratio infinite; the other branch avoids it with fixed values. For p_lo
        // 100000 and p_up 90000, dlnp is about 0.1054 and alpha about 0.0518.
        if (p_up > 0) {
          dlnp = std::log(p_lo / p_up);
          alpha = 1.0 - (p_up / (p_lo - p_up)) * dlnp;
        } else {
          dlnp = std::log(p_lo / 0.1);
          alpha = 0.6931471805599453;
        }
        const double rtv = tv[k * cells + m] * 287.06;
        // Must run before phi is advanced, as it needs the geopotential at the lower interface.
        // With the pressures above, tv 280, phi 0 and g 9.80665, the level lies at about 424.
        p.values.data[k * cells + m] = (alpha * rtv + phi[m]) / g;
        // Moves phi to the upper interface, which is the lower interface of the next layer up; in
        // the same example it grows by about 8469.
        phi[m] = dlnp * rtv + phi[m];
      }
  });
  p.values.shape = {nlev, in.collection.latitude.size(), in.collection.longitude.size()};
  if (p.values.shape[1] * p.values.shape[2] != cells) p.values.shape = {nlev, cells};
  p.axes.assign(in.source_axes.begin(), in.source_axes.end());
  // The surface pressure reference is included although the derivation does not name that field,
  // because the ladder was computed from it.
  p.source_references = joined_references("@derived.hydrostatic", {t, q, zs, ps});
  return std::optional<Produced>{std::move(p)};
}

}  // namespace mapped_engine::derive_ops
