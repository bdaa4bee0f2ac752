// Cloud rows: cloud-top temperature and low/middle/high cloud flags.
#include <string>

#include "common.hpp"
#include "rows.hpp"

namespace morvent::diag {
namespace {

// QCLOUD or QICE of the time; a variable the file does not have counts as
// zeros, any other read failure is reported.
WrfResult<std::vector<double>> species_or_zeros(const WrfFile& f, const char* name, std::uint64_t t) {
  auto v = read_var(f, name, t);
  if (v) return v;
  if (v.error().kind != WrfErrorKind::VarNotFound) return v;
  return std::vector<double>(static_cast<std::size_t>(f.nz * f.nx * f.ny), 0.0);
}

double at_or_zero(const std::vector<double>& a, std::size_t i) { return i < a.size() ? nonneg(a[i]) : 0.0; }

}  // namespace

WrfResult<std::vector<double>> ctt(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField tc_field, wrf_get_temp_c(f, t));
  const std::vector<double>& tc = *tc_field;
  auto qc = species_or_zeros(f, "QCLOUD", t);
  if (!qc) return qc;
  auto qi = species_or_zeros(f, "QICE", t);
  if (!qi) return qi;
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  std::vector<double> out(ncols, -80.0);
  for (std::size_t c = 0; c < ncols; ++c) {
    for (std::size_t k = nz; k-- > 0;) {
      const std::size_t i = k * ncols + c;
      if (at_or_zero(*qc, i) + at_or_zero(*qi, i) > 1e-6 && i < tc.size()) {
        out[c] = tc[i];
        break;
      }
    }
  }
  return out;
}

WrfResult<std::vector<double>> cloudfrac(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField p_field, wrf_get_pressure_hpa(f, t));
  const std::vector<double>& p = *p_field;
  auto qc = species_or_zeros(f, "QCLOUD", t);
  if (!qc) return qc;
  auto qi = species_or_zeros(f, "QICE", t);
  if (!qi) return qi;
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  const double bounds[3][2] = {{800.0, 1100.0}, {450.0, 800.0}, {0.0, 450.0}};
  std::vector<double> out(3 * ncols, 0.0);
  for (std::size_t layer = 0; layer < 3; ++layer) {
    const double lo = bounds[layer][0], hi = bounds[layer][1];
    for (std::size_t c = 0; c < ncols; ++c) {
      double largest = 0.0;
      for (std::size_t k = 0; k < nz; ++k) {
        const std::size_t i = k * ncols + c;
        if (i >= p.size() || !(lo <= p[i] && p[i] <= hi)) continue;
        largest = std::max(largest, at_or_zero(*qc, i) + at_or_zero(*qi, i));
      }
      out[layer * ncols + c] = largest > 1e-6 ? 100.0 : 0.0;
    }
  }
  return out;
}

}  // namespace morvent::diag
