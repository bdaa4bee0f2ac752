// Cloud rows: cloud-top temperature and low/middle/high cloud flags.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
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

// Which points of the time hold cloud (1) or not (0), level-major: cloud water
// plus cloud ice, negative and NaN amounts counted as none, above 1e-6 kg/kg.
// The water amounts wait for the ice as 32-bit floats when every one of them
// is one exactly (as stored by WRF), so at most one species is held at full
// width; the sum is formed from the same values either way.
WrfResult<std::vector<std::uint8_t>> cloudy_points(const WrfFile& f, std::uint64_t t) {
  auto qc = species_or_zeros(f, "QCLOUD", t);
  if (!qc) return std::unexpected(qc.error());
  std::vector<float> narrow = pool_sized<float>(qc->size());
  // Block by block over the pool; the water is kept narrow only when every
  // value survives the narrowing.
  std::atomic<bool> exact{true};
  for_column_blocks(qc->size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && exact.load(std::memory_order_relaxed); ++i) {
      narrow[i] = static_cast<float>((*qc)[i]);
      if (!(static_cast<double>(narrow[i]) == (*qc)[i] || (std::isnan(narrow[i]) && std::isnan((*qc)[i]))))
        exact.store(false, std::memory_order_relaxed);
    }
  });
  if (exact.load()) {
    std::vector<double>().swap(*qc);
  } else {
    std::vector<float>().swap(narrow);
  }
  auto qi = species_or_zeros(f, "QICE", t);
  if (!qi) return std::unexpected(qi.error());
  const std::size_t n = static_cast<std::size_t>(f.nz * f.nx * f.ny);
  const bool kept_narrow = exact.load();
  const std::size_t water_size = kept_narrow ? narrow.size() : qc->size();
  std::vector<std::uint8_t> cloudy = pool_sized<std::uint8_t>(n);
  for_each_value(n, [&](std::size_t i) {
    const double water = i >= water_size ? 0.0 : nonneg(kept_narrow ? static_cast<double>(narrow[i]) : (*qc)[i]);
    cloudy[i] = water + at_or_zero(*qi, i) > 1e-6 ? 1 : 0;
  });
  return cloudy;
}

// Cloud-top temperature: per column, the temperature of the highest cloudy
// point; a column without cloud has no cloud top (missing).
std::vector<double> ctt_of(const OneStepView& tc, const std::vector<std::uint8_t>& cloudy, std::size_t ncols,
                           std::size_t nz) {
  std::vector<double> out(ncols, std::numeric_limits<double>::quiet_NaN());
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      for (std::size_t k = nz; k-- > 0;) {
        const std::size_t i = k * ncols + c;
        if (cloudy[i] && i < tc.size()) {
          out[c] = tc[i];
          break;
        }
      }
    }
  });
  return out;
}

// One plane of the cloud flags: 100 where a cloudy point of the column lies
// in the pressure range [lower, upper] hPa (both ends inclusive), else 0.
void cloud_layer_fraction(std::span<double> plane, double lower, double upper, const OneStepView& p,
                          const std::vector<std::uint8_t>& cloudy, std::size_t nz) {
  const std::size_t ncols = plane.size();
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      bool any = false;
      for (std::size_t k = 0; k < nz && !any; ++k) {
        const std::size_t i = k * ncols + c;
        if (i >= p.size()) continue;
        const double pk = p[i];
        any = lower <= pk && pk <= upper && cloudy[i];
      }
      plane[c] = any ? 100.0 : 0.0;
    }
  });
}

// Low, middle and high cloud planes, joined in that order.
std::vector<double> cloudfrac_of(const OneStepView& p, const std::vector<std::uint8_t>& cloudy, std::size_t ncols,
                                 std::size_t nz) {
  const double bounds[3][2] = {{800.0, 1100.0}, {450.0, 800.0}, {0.0, 450.0}};
  std::vector<double> out(3 * ncols, 0.0);
  for (std::size_t layer = 0; layer < 3; ++layer)
    cloud_layer_fraction(std::span<double>(out).subspan(layer * ncols, ncols), bounds[layer][0], bounds[layer][1], p,
                         cloudy, nz);
  return out;
}

// The two rows read the same cloud points, whose reading (cloud water and
// ice) costs most of either. The row asked first also makes the other from
// those points and holds it for the time; a held row is the one its own
// computation gives.
constexpr const char* kHeldCtt = "cloud_row_ctt";
constexpr const char* kHeldCloudfrac = "cloud_row_cloudfrac";

std::optional<std::vector<double>> held_row(const WrfFile& f, const char* key, std::size_t size) {
  if (auto hit = cache_get(f, key); hit && hit->size() == size) return *hit;
  return std::nullopt;
}

}  // namespace

WrfResult<std::vector<double>> ctt(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  if (auto held = held_row(f, kHeldCtt, ncols)) return std::move(*held);
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const auto cloudy, cloudy_points(f, t));
  if (auto p = wrf_view_pressure_hpa(f, t)) cache_insert(f, kHeldCloudfrac, cloudfrac_of(*p, cloudy, ncols, nz));
  return ctt_of(tc, cloudy, ncols, nz);
}

WrfResult<std::vector<double>> cloudfrac(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  if (auto held = held_row(f, kHeldCloudfrac, 3 * ncols)) return std::move(*held);
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const auto cloudy, cloudy_points(f, t));
  if (auto tc = wrf_view_temp_c(f, t)) cache_insert(f, kHeldCtt, ctt_of(*tc, cloudy, ncols, nz));
  return cloudfrac_of(p, cloudy, ncols, nz);
}

}  // namespace morvent::diag
