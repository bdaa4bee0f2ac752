// The per-column work of the parcel stacks, shared by the stacks' own rows
// and by prepare_parcel_stacks, which fills several of them in one pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvent/cache.hpp"
#include "morvent/compute_opts.hpp"
#include "morvent/diag/effective_layer.hpp"
#include "morvent/met/composite.hpp"
#include "../met/thermo_levels.hpp"

namespace morvent::diag {

// The cache keys of the stacks: a CAPE stack of one parcel name, top height
// and lake setting; the equilibrium-level heights that the surface stack
// leaves for the el row; the effective-layer stack of a time.
std::string cape_stack_key(std::string_view parcel, std::optional<double> top_m, const ComputeOpts& lake);
std::string el_key(std::string_view parcel);
std::string effective_layer_key(std::uint64_t t, const ComputeOpts& opts);

// The model levels of column c into col (p, t, td, h): pressure hPa,
// temperature degC, dewpoint from the mixing ratio (not capped), height AGL.
template <class Pressure, class Temperature, class Heights, class Column>
void model_column(const Pressure& p_hpa, const Temperature& tc, std::span<const double> qv, const Heights& h,
                  std::size_t nz, std::size_t ncols, std::size_t c, Column& col) {
  col.p.resize(nz);
  col.t.resize(nz);
  col.td.resize(nz);
  col.h.resize(nz);
  for (std::size_t k = 0; k < nz; ++k) {
    const std::size_t i = k * ncols + c;
    col.p[k] = p_hpa[i];
    col.t[k] = tc[i];
    col.td[k] = met::composite::dewpoint_from_q(qv[i], p_hpa[i]);
    col.h[k] = h[i];
  }
}

// The fields a CAPE stack of time t reads, read in this order (the 2 m
// fields with the lake setting of `lake`): the first that cannot be read
// gives the error.
struct CapeStackInputs {
  SharedField p;   // pressure, Pa
  OneStepView tc;  // temperature, degC
  SharedField qv;  // water vapour mixing ratio, kg/kg
  OneStepView h;   // height above ground, m
  SharedField psfc;
  std::vector<double> t2, q2;
};
WrfResult<CapeStackInputs> cape_stack_inputs(const WrfFile& f, std::uint64_t t, const ComputeOpts& lake);

struct EffectiveLayerScratch {
  met::thermo::LiftScratch lift;
  std::vector<double> best_tp;
};

// The effective-layer record of one column (six values at rec, left as they
// are where the column has no layer): the column profile with surface and
// column_levels of it.
void effective_layer_column(const ColumnProfile& col, const met::thermo::ColumnLevels& levels,
                            EffectiveLayerScratch& scratch, double* rec);

}  // namespace morvent::diag
