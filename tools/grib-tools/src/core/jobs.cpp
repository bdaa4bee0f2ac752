// Remap methods: applying a plan's stencils to one field's values.
#include <fmt/format.h>

#include <cmath>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "gdt101/regrid.hpp"

namespace gdt101 {

// Maps exact, case-sensitive names to remap methods and applies a plan's stencils to one field,
// giving one double per stencil in plan order. The two idw4 methods average up to four donors by
// weight, while the nearest ones copy donor 0. Bit k of a stencil's land mask belongs to donor k,
// and bit 0 also decides how the target itself is treated. The first failing target ends the run,
// so no partial field is returned.
Result<RemapMethod> parse_remap_method(std::string_view text) {
  if (text == "idw4") return RemapMethod::Idw4;
  if (text == "surface-idw4") return RemapMethod::SurfaceIdw4;
  if (text == "nearest") return RemapMethod::Nearest;
  if (text == "soil-nearest") return RemapMethod::SoilNearest;
  if (text == "seaice-nearest") return RemapMethod::SeaiceNearest;
  return std::unexpected("unknown interpolation method " + base::debug_quote(text));
}

Result<std::vector<double>> apply_remap_stencils(const RemapPlan& plan, const std::vector<double>& values,
                                                 RemapMethod method) {
  TESSOR_TRY(check_plan_inventory(plan));
  // Donor numbers index the values directly, so the field must have the point count the plan was
  // made for.
  if (values.size() != plan.source_cell_count) return std::unexpected(std::string("field/plan point-count mismatch"));
  std::vector<double> out;
  out.reserve(plan.stencils.size());
  for (std::size_t t = 0; t < plan.stencils.size(); ++t) {
    const RemapStencil& s = plan.stencils[t];
    const bool land0 = s.land_mask & 1u;
    switch (method) {
      case RemapMethod::Idw4:
      case RemapMethod::SurfaceIdw4: {
        double num = 0, den = 0;
        for (unsigned k = 0; k < 4; ++k) {
          // Skipped before its value is read: a missing donor of zero weight must not fail the
          // target, and 0 times NaN would spoil the sum.
          if (s.weights[k] == 0) continue;
          // Keeps donors of the same surface as donor 0. With weights 0.4, 0.3, 0.2, 0.1 and mask
          // 0b0101, donors 0 and 2 remain and den is 0.6, so the division rescales their weights.
          if (method == RemapMethod::SurfaceIdw4 && (((s.land_mask >> k) & 1u) != static_cast<unsigned>(land0))) {
            continue;
          }
          const double v = values[s.donors[k]];
          if (!std::isfinite(v)) return std::unexpected(fmt::format("missing positive-weight donor at target {}", t));
          num += v * s.weights[k];
          den += s.weights[k];
        }
        if (!(std::isfinite(den) && den > 0)) return std::unexpected(std::string("empty remap support"));
        const double r = num / den;
        if (!std::isfinite(r)) return std::unexpected(std::string("nonfinite remapped field"));
        out.push_back(r);
        break;
      }
      case RemapMethod::Nearest:
      case RemapMethod::SoilNearest:
      case RemapMethod::SeaiceNearest: {
        // NaN is the missing mark that encode_regional_grib2 turns into a cleared bitmap bit.
        // Donor 0 is not read here, so its value cannot cause a failure.
        if (method == RemapMethod::SoilNearest && !land0) {
          out.push_back(std::nan(""));
          break;
        }
        if (method == RemapMethod::SeaiceNearest && land0) {
          out.push_back(0.0);
          break;
        }
        const double v = values[s.donors[0]];
        if (!std::isfinite(v)) return std::unexpected(fmt::format("missing nearest donor at target {}", t));
        if (method == RemapMethod::SeaiceNearest && !(v >= 0 && v <= 1)) {
          return std::unexpected(std::string("sea ice fraction outside [0,1]"));
        }
        out.push_back(v);
        break;
      }
    }
  }
  return out;
}

}  // namespace gdt101
