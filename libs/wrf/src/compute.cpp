/*
 * Turns a variable name, an optional time index and options into values with a shape, units and a
 * description. Both public entry points check the time, set up the file's cache for it and look
 * the name up in the VARS table. A matching row computes its values, which are converted if a unit
 * was asked for and then described; other names are read straight from the file. The shared entry
 * point hands out the cached field itself when the row is one and no unit was asked for, and
 * otherwise wraps the plain entry point's result.
 */
#include <array>
#include <string>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "morvent/cache.hpp"
#include "morvent/units.hpp"
#include "morvent/variables.hpp"
#include "text/full_case.hpp"

namespace morvent {
namespace {

struct NativeUnit {
  std::string_view name;
  std::string_view unit;
};

// Raw reads compare these names with the upper-cased request, so an entry must be in upper case to
// match.
constexpr std::array<NativeUnit, 18> kNativeUnits = {{
    {"TSK", "K"},
    {"SST", "K"},
    {"LH", "W/m2"},
    {"HFX", "W/m2"},
    {"GLW", "W/m2"},
    {"OLR", "W/m2"},
    {"SWDOWN", "W/m2"},
    {"UST", "m/s"},
    {"U10", "m/s"},
    {"V10", "m/s"},
    {"PSFC", "Pa"},
    {"PBLH", "m"},
    {"SNOWH", "m"},
    {"RAINC", "mm"},
    {"RAINNC", "mm"},
    {"RAINSH", "mm"},
    {"SNOWNC", "mm"},
    {"GRAUPELNC", "mm"},
}};

// The conversion rewrites data in place, so the caller must own the buffer; both units are parsed
// before a value changes.
WrfResult<void> convert_registry_units(std::vector<double>& data, std::string_view row_unit,
                                       const std::string& requested) {
  TESSOR_ASSIGN_OR_RETURN(auto from, parse_unit(row_unit));
  TESSOR_ASSIGN_OR_RETURN(auto to, parse_unit(requested));
  return convert_values(data, from, to);
}

WrfResult<VarOutput> raw_path(const WrfFile& f, std::string_view name, std::uint64_t t, const ComputeOpts& opts) {
  const std::string upper = full_upper(name);
  auto data = read_var(f, name, t);
  // The name is tried as given first, so a mixed-case file variable can be found; the retry lets a
  // request for psfc find PSFC.
  if (!data) data = read_var(f, upper, t);
  if (!data) {
    return wrf_error(WrfErrorKind::UnknownVar,
                     std::string(name) + " (not in computed registry and not found as raw variable in file)");
  }
  VarOutput out;
  out.data = std::move(*data);
  auto shape = var_shape_no_time(f, name);
  if (!shape) shape = var_shape_no_time(f, upper);
  auto count = shape ? base::checked_product<std::uint64_t>(*shape) : std::nullopt;
  // The file's dimensions are kept only when their product does not overflow and equals the number
  // of values read: {100, 200} needs 20000. Otherwise, and for a scalar with no dimensions, the
  // result is a flat list, so shape and data agree.
  if (shape && !shape->empty() && count && *count == out.data.size()) {
    out.shape = std::move(*shape);
  } else {
    out.shape = {out.data.size()};
  }
  std::optional<std::string_view> native;
  for (const auto& n : kNativeUnits) {
    if (n.name == upper) native = n.unit;
  }
  if (!opts.units) {
    out.units = native ? std::string(*native) : std::string();
  } else if (native) {
    // Values are only ever labelled with a unit they are actually in: a
    // request that cannot be parsed or converted is refused.
    TESSOR_TRY(convert_registry_units(out.data, *native, *opts.units));
    out.units = *opts.units;
  } else {
    // The native unit is unknown: the values stay as read, labelled with
    // the file's own units text (empty when it has none), never with a unit
    // they were not converted to.
    out.units = f.backend.ops->var_units(name);
    if (out.units.empty()) out.units = f.backend.ops->var_units(upper);
  }
  out.description = "Raw WRF variable: " + std::string(name);
  return out;
}

}  // namespace

// Adds a leading dimension when a row returns several whole grids: over base {100, 200}, 20000
// values keep the base shape and 80000 give {4, 100, 200}.
WrfResult<std::vector<std::uint64_t>> registry_shape(std::span<const std::uint64_t> base, std::size_t len) {
  std::vector<std::uint64_t> shape(base.begin(), base.end());
  auto p = base::checked_product<std::uint64_t>(shape);
  // This test must come before the remainder below, which would divide by zero on an empty grid;
  // an overflowing product ends here too.
  if (!p || *p == 0) {
    return wrf_error(WrfErrorKind::DimMismatch, "registry row over an empty grid (plane size 0)");
  }
  if (len == *p) return shape;
  if (len % *p != 0) {
    return wrf_error(WrfErrorKind::DimMismatch, "registry row returned " + std::to_string(len) +
                                                    " values, not a multiple of the grid size " + std::to_string(*p));
  }
  shape.insert(shape.begin(), len / *p);
  return shape;
}

// The first row whose name or alias matches wins, so a name used twice in VARS resolves to the
// earlier row. Table entries must be lower case to be found.
const VarDef* lookup_var(std::string_view name) {
  const std::string lower = full_lower(name);
  for (const auto& row : VARS) {
    if (row.name == lower) return &row;
    for (auto alias : row.aliases) {
      if (alias == lower) return &row;
    }
  }
  return nullptr;
}

namespace {

using HeldGetter = WrfResult<SharedField> (*)(const WrfFile&, std::uint64_t);

// Registry rows whose values are a held cache field, unchanged.
struct HeldRow {
  std::string_view name;
  HeldGetter get;
};

constexpr std::array<HeldRow, 8> kHeldRows = {{
    {"pressure", wrf_get_pressure_hpa},
    {"pres", wrf_get_pressure},
    {"temp", wrf_get_temp},
    {"tc", wrf_get_temp_c},
    {"height", wrf_get_height_msl},
    {"height_agl", wrf_get_height_agl},
    {"ua", wrf_get_u_destag},
    {"va", wrf_get_v_destag},
}};

HeldGetter held_getter(const VarDef& row) {
  for (const auto& h : kHeldRows) {
    if (h.name == row.name) return h.get;
  }
  return nullptr;
}

// Units, shape and description of a registry row's computed values.
WrfResult<void> describe_row(const WrfFile& f, const VarDef& row, std::size_t len, const ComputeOpts& opts,
                             std::vector<std::uint64_t>& shape, std::string& units, std::string& description) {
  units = opts.units ? *opts.units : std::string(row.units);
  const std::vector<std::uint64_t> base =
      row.dim == VarDim::TwoD ? std::vector<std::uint64_t>{f.ny, f.nx} : std::vector<std::uint64_t>{f.nz, f.ny, f.nx};
  TESSOR_ASSIGN_OR_RETURN(shape, registry_shape(base, len));
  description = std::string(row.description);
  return {};
}

WrfResult<std::uint64_t> checked_time(const WrfFile& f, std::optional<std::uint64_t> time) {
  const std::uint64_t t = time.value_or(0);
  // A missing time means index 0, and a file with no times refuses even that.
  if (t >= f.nt) {
    return wrf_error(WrfErrorKind::InvalidParam,
                     "timeidx " + std::to_string(t) + " out of range (file has " + std::to_string(f.nt) + " times)");
  }
  return t;
}

}  // namespace

WrfResult<VarOutput> getvar(const WrfFile& f, std::string_view name, std::optional<std::uint64_t> time,
                            const ComputeOpts& opts) {
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t t, checked_time(f, time));
  // The CAPE code's cache keys carry no time index, so the cache has to be set to t before a row
  // computes through it.
  prepare_cache_for_time(f, t);
  const VarDef* row = lookup_var(name);
  if (!row) return raw_path(f, name, t, opts);
  TESSOR_ASSIGN_OR_RETURN(auto data, row->compute(f, t, opts));
  VarOutput out;
  out.data = std::move(data);
  if (opts.units) TESSOR_TRY(convert_registry_units(out.data, row->units, *opts.units));
  TESSOR_TRY(describe_row(f, *row, out.data.size(), opts, out.shape, out.units, out.description));
  return out;
}

WrfResult<SharedVarOutput> getvar_shared(const WrfFile& f, std::string_view name, std::optional<std::uint64_t> time,
                                         const ComputeOpts& opts) {
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t t, checked_time(f, time));
  prepare_cache_for_time(f, t);
  const VarDef* row = lookup_var(name);
  // A unit request rules out the held field, because conversion writes in place and this field is
  // shared.
  const HeldGetter held = row && !opts.units ? held_getter(*row) : nullptr;
  if (!held) {
    TESSOR_ASSIGN_OR_RETURN(auto out, getvar(f, name, t, opts));
    return SharedVarOutput{std::make_shared<const std::vector<double>>(std::move(out.data)), std::move(out.shape),
                           std::move(out.units), std::move(out.description)};
  }
  SharedVarOutput out;
  TESSOR_ASSIGN_OR_RETURN(out.data, held(f, t));
  TESSOR_TRY(describe_row(f, *row, out.data->size(), opts, out.shape, out.units, out.description));
  return out;
}

}  // namespace morvent
