// The registry of named WRF diagnostics and getvar, the one call that gives a
// field of a WRF file by name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvent/compute_opts.hpp"
#include "morvent/file.hpp"

namespace morvent {

enum class VarDim : std::uint8_t { TwoD = 0, ThreeD = 1 };

using ComputeFn = WrfResult<std::vector<double>> (*)(const WrfFile&, std::uint64_t, const ComputeOpts&);

struct VarDef {
  std::string_view name;
  std::span<const std::string_view> aliases;
  std::string_view description;
  std::string_view units;
  ComputeFn compute;
  VarDim dim;
};

struct VarOutput {
  std::vector<double> data;
  std::vector<std::uint64_t> shape;
  std::string units;
  std::string description;
};

inline constexpr std::size_t kVarCount = 96;
// The registry, in its fixed order.
extern const std::array<VarDef, kVarCount> VARS;

// Full Unicode lower-casing, then an exact match on a row's name or aliases
// in table order.
const VarDef* lookup_var(std::string_view name);

// Shape of L values computed by a registry row over a base shape ([ny, nx] or
// [nz, ny, nx]): the base shape when L equals its size P, [L / P] followed by
// it when L is a whole multiple; any other L, and an empty base (P = 0), is a
// DimMismatch.
WrfResult<std::vector<std::uint64_t>> registry_shape(std::span<const std::uint64_t> base, std::size_t len);

// An absent time index means 0.
WrfResult<VarOutput> getvar(const WrfFile& f, std::string_view name, std::optional<std::uint64_t> t,
                            const ComputeOpts& opts);

// getvar's result with the values behind a shared, read-only handle.
struct SharedVarOutput {
  SharedField data;
  std::vector<std::uint64_t> shape;
  std::string units;
  std::string description;
};

// The same values, shape, units, description and errors as getvar. A field
// the per-time cache holds (full pressure in hPa and Pa, temperature in K and
// degC, height above sea level and ground, destaggered u and v) and asked for
// without a unit conversion is handed out as the cached array itself rather
// than a copy: a caller that keeps it past clear_cache keeps that one array
// alive and nothing else.
WrfResult<SharedVarOutput> getvar_shared(const WrfFile& f, std::string_view name, std::optional<std::uint64_t> t,
                                         const ComputeOpts& opts);

}  // namespace morvent
