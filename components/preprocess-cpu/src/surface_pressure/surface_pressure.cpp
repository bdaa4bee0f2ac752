// Surface pressure of every model column from the heights and pressures of a
// source column, the terrain height and the sea-level pressure, by linear
// interpolation of ln(pressure) in height.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "../lib/kernel_support.hpp"
#include "preprocess_cpu/fan_out.hpp"
#include "preprocess_cpu/kernels.hpp"
#include "preprocess_cpu/status.hpp"

namespace nimbra_preprocess {
namespace {

// Terrain below this height, negative heights included, takes the linear formula in
// surface_pressure_column and skips the bracket search.
constexpr float kLowTerrain = 50.0f;

struct ColumnResult {
  std::int32_t code = 0;  // 0: value holds the surface pressure
  float value = 0.0f;
};

struct SfcArgs {
  const double* height;
  const double* pressure;
  const double* terrain;
  const double* slp;
  // Entry k names the stored level that is k-th in the walk. Pressure has to fall strictly along
  // it, so entry 0 is the level of highest pressure.
  const std::size_t* level_order;
  std::size_t n_levels;
  std::size_t n_columns;
};

ColumnResult surface_pressure_column(const SfcArgs& a, std::size_t c) {
  // With 3 columns and level_order[1] = 4, level 1 of column 2 is element 4 * 3 + 2 = 14.
  auto z = [&](std::size_t k) { return static_cast<float>(a.height[a.level_order[k] * a.n_columns + c]); };
  auto p = [&](std::size_t k) { return static_cast<float>(a.pressure[a.level_order[k] * a.n_columns + c]); };
  const float ter = static_cast<float>(a.terrain[c]);
  const float slp = static_cast<float>(a.slp[c]);
  const std::size_t n = a.n_levels;
  if (!std::isfinite(ter) || !std::isfinite(slp) || !(slp > 0.0f)) return {status::kInvalidValue};
  if (!std::isfinite(z(0)) || !std::isfinite(p(0)) || !(p(0) > 0.0f)) return {status::kInvalidValue};
  for (std::size_t k = 1; k < n; ++k) {
    if (!std::isfinite(z(k)) || !std::isfinite(p(k)) || !(p(k) > 0.0f)) return {status::kInvalidValue};
    // The values compared are already narrowed to float, so two doubles that round to the same
    // float are rejected as well.
    if (p(k) >= p(k - 1)) return {status::kPressureOrder};
  }
  float psfc = 0.0f;
  bool done = false;
  if (ter < kLowTerrain) {
    // The pressure slope of the two lowest levels is applied from sea level. With 100000 at 100,
    // 92500 at 800, terrain 20 and slp 101325 this gives about 101111. Equal heights divide by
    // zero, and the finite check at the end turns that into kInvalidValue.
    psfc = (p(0) - p(1)) / (z(0) - z(1)) * ter + slp;
    done = true;
  } else if (n >= 3) {
    for (std::size_t k = 0; k + 2 < n; ++k) {
      const float zk = z(k);
      const float zk1 = z(k + 1);
      if (zk <= ter && ter < zk1) {
        // Terrain 450 midway between 100 and 800 weights both logarithms by one half, so 100000
        // and 92500 give about 96177. The bracket test guarantees that zk and zk1 differ.
        psfc = std::exp((std::log(p(k + 1)) * (zk - ter) + std::log(p(k)) * (ter - zk1)) / (zk - zk1));
        done = true;
        break;
      }
    }
  }
  if (!done) {
    // Without a bracket, the line runs from slp at height 0 to level k. In the search below, 0
    // means no level was found.
    std::size_t k = 0;
    if (slp >= p(0)) {
      k = 1;
    } else {
      if (n < 4) return {status::kTooFewLevels};
      // For pressures 102000, 100000, 92500, 85000 and slp 101325, i = 1 matches.
      for (std::size_t i = 1; i + 2 < n; ++i) {
        if (p(i) <= slp && slp < p(i - 1)) {
          k = i;
          break;
        }
      }
      if (k == 0) return {status::kTooFewLevels};
    }
    const float zk = z(k);
    psfc = std::exp((std::log(p(k)) * (0.0f - ter) + std::log(slp) * (ter - zk)) / (0.0f - zk));
  }
  if (!std::isfinite(psfc) || !(psfc > 0.0f)) return {status::kInvalidValue};
  return {status::kOk, psfc};
}

struct RangeFailure {
  std::size_t column = 0;
  std::int32_t code = 0;
};

}  // namespace

std::int32_t wrf_sfcprs3_from_f64(const double* height, const double* pressure, const double* terrain,
                                  const double* slp, const std::size_t* level_order, float* out, std::size_t n_levels,
                                  std::size_t n_columns, std::size_t n_threads, std::int64_t* bad_column) {
  if (!height || !pressure || !terrain || !slp || !level_order || !out || !bad_column) return status::kNullPointer;
  *bad_column = -1;
  const auto total = detail::mul(n_levels, n_columns);
  if (!total) return status::kInvalidArgument;
  if (n_levels < 2 || n_columns == 0 || n_threads == 0 || *total >= (std::size_t{1} << 60))
    return status::kInvalidArgument;
  {
    // Accepts only a permutation of the levels: n_levels distinct entries, each in range.
    std::vector<bool> seen(n_levels, false);
    for (std::size_t k = 0; k < n_levels; ++k) {
      const std::size_t e = level_order[k];
      if (e >= n_levels || seen[e]) return status::kInvalidArgument;
      seen[e] = true;
    }
  }
  const SfcArgs args{height, pressure, terrain, slp, level_order, n_levels, n_columns};
  // Results are held here until every range has succeeded, so a failed call leaves out unwritten.
  std::vector<float> buffer(n_columns);
  const std::vector<RowRange> ranges = split_rows(n_columns, n_threads);
  std::vector<std::optional<RangeFailure>> failures(ranges.size());
  // Each range runs to its own first failure and records it in its slot; the
  // ranges are found again by their first column.
  fan_out_rows(n_columns, n_threads, [&](std::size_t begin, std::size_t end) {
    const auto it = std::lower_bound(ranges.begin(), ranges.end(), begin,
                                     [](const RowRange& r, std::size_t b) { return r.begin < b; });
    const auto slot = static_cast<std::size_t>(it - ranges.begin());
    for (std::size_t c = begin; c < end; ++c) {
      const ColumnResult r = surface_pressure_column(args, c);
      if (r.code != 0) {
        // Each range writes only its own slot, so no lock is needed. Other ranges keep running, as
        // one of them may hold a lower failing column.
        failures[slot] = RangeFailure{c, r.code};
        return;
      }
      buffer[c] = r.value;
    }
  });
  // Slots follow ascending columns, so the first filled one holds the lowest failing column,
  // whichever thread finished first.
  for (const auto& f : failures) {
    if (f) {
      *bad_column = static_cast<std::int64_t>(f->column);
      return f->code;
    }
  }
  std::copy(buffer.begin(), buffer.end(), out);
  return status::kOk;
}

}  // namespace nimbra_preprocess
