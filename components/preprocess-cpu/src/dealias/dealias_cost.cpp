// Cost of candidate uniform winds against folded radial velocities: for each
// group of gates, direction and speed, N minus the sum of the cosines of the
// phase differences between observed and model velocities.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "../lib/kernel_support.hpp"
#include "preprocess_cpu/fan_out.hpp"
#include "preprocess_cpu/kernels.hpp"
#include "preprocess_cpu/status.hpp"

namespace nimbra_preprocess {
namespace {

// Scores every combination of group, direction and speed by how badly a uniform wind fits the
// group's folded velocities. The entry point checks its input, turns velocities and directions
// into sines and cosines once, and hands out one work item per group and direction. Each worker
// computes a whole row of speeds in its own buffers, then scatters it into the shared cost array.
// Workers only read the shared inputs and write separate cells, so they need no lock.
struct GroupInput {
  const double* C;  // cos(w * v_k) of the group's gates
  const double* S;  // sin(w * v_k)
  const double* a;  // sin coefficients
  const double* b;  // cos coefficients
  std::size_t n;    // gates
};

// What every fan-out worker reads: the per-gate phase terms, the groups, the
// direction terms, the speeds and the cost array each item writes into.
struct DealiasCostWork {
  const double* C;
  const double* S;
  const double* sin_coef;
  const double* cos_coef;
  const std::size_t* group_offsets;
  const double* cos_dir;
  const double* sin_dir;
  std::size_t n_directions;
  const double* speeds;
  std::size_t n_speeds;
  UniformGrid grid;
  double w;
  // Four doubles per gate of the largest group, since the uniform-grid path keeps four arrays in
  // it; the other path uses only the first quarter.
  std::size_t scratch_size;
  double* cost;
  const StatusWord* word;
};

// Fills out[0 .. n_speeds) with the group's cost for one direction.
void dealias_group_cost(const GroupInput& g, double cos_phi, double sin_phi, double w, const double* speeds,
                        std::size_t n_speeds, const UniformGrid& grid, double* scratch, double* out) {
  const double n_gates = static_cast<double>(g.n);
  // With evenly spaced speeds, sine and cosine are taken only for the first speed and the step;
  // later speeds follow by rotation. For speeds 5, 7, 9, P goes from cos(5*theta) to cos(7*theta)
  // to cos(9*theta) by turning through 2*theta each time.
  if (grid.uniform) {
    double* P = scratch;
    double* Q = scratch + g.n;
    double* cs = scratch + 2 * g.n;
    double* sn = scratch + 3 * g.n;
    const double s0 = speeds[0];
    for (std::size_t k = 0; k < g.n; ++k) {
      const double theta = (g.a[k] * sin_phi + g.b[k] * cos_phi) * w;
      P[k] = std::cos(s0 * theta);
      Q[k] = std::sin(s0 * theta);
      cs[k] = std::cos(grid.step * theta);
      sn[k] = std::sin(grid.step * theta);
    }
    for (std::size_t j = 0; j < n_speeds; ++j) {
      double sum = 0.0;
      // S*Q + C*P is the cosine of observed phase minus model phase. A gate that fits exactly adds
      // 1, so a perfect group costs 0 and a fully opposed one 2 * n, up to rounding.
      for (std::size_t k = 0; k < g.n; ++k) sum = sum + (g.S[k] * Q[k] + g.C[k] * P[k]);
      out[j] = n_gates - sum;
      if (j + 1 < n_speeds) {
        for (std::size_t k = 0; k < g.n; ++k) {
          // Both old values are copied first because the new Q still needs the old P.
          const double p = P[k];
          const double q = Q[k];
          P[k] = p * cs[k] - q * sn[k];
          Q[k] = p * sn[k] + q * cs[k];
        }
      }
    }
    return;
  }
  double* theta = scratch;
  for (std::size_t k = 0; k < g.n; ++k) theta[k] = (g.a[k] * sin_phi + g.b[k] * cos_phi) * w;
  for (std::size_t j = 0; j < n_speeds; ++j) {
    const double s = speeds[j];
    double sum = 0.0;
    for (std::size_t k = 0; k < g.n; ++k)
      sum = sum + (g.S[k] * std::sin(s * theta[k]) + g.C[k] * std::cos(s * theta[k]));
    out[j] = n_gates - sum;
  }
}

std::size_t max_group_size(const std::size_t* offsets, std::size_t n_groups) {
  std::size_t m = 0;
  for (std::size_t g = 0; g < n_groups; ++g) m = std::max(m, offsets[g + 1] - offsets[g]);
  return m;
}

void dealias_cost_worker(const DealiasCostWork& work, std::size_t begin, std::size_t end) {
  std::vector<double> scratch(work.scratch_size);
  std::vector<double> row(work.n_speeds);
  const std::size_t nd = work.n_directions, ns = work.n_speeds;
  for (std::size_t m = begin; m < end; ++m) {
    if (work.word->load() != 0) return;
    // Items run through all directions of a group before the next group: with nd = 4, item 6 is
    // group 1, direction 2.
    const std::size_t g = m / nd;
    const std::size_t i = m % nd;
    const std::size_t g0 = work.group_offsets[g];
    const std::size_t g1 = work.group_offsets[g + 1];
    // A group without gates is legal and costs 0 at every speed; the cells must still be written
    // because the caller's array is not cleared beforehand.
    if (g1 == g0) {
      for (std::size_t j = 0; j < ns; ++j) work.cost[(g * ns + j) * nd + i] = 0.0;
      continue;
    }
    const GroupInput in{work.C + g0, work.S + g0, work.sin_coef + g0, work.cos_coef + g0, g1 - g0};
    dealias_group_cost(in, work.cos_dir[i], work.sin_dir[i], work.w, work.speeds, ns, work.grid, scratch.data(),
                       row.data());
    // The layout is group, then speed, then direction fastest. With ns = 3 and nd = 4, group 1,
    // speed 2, direction 2 lands at (1*3 + 2)*4 + 2 = 22.
    for (std::size_t j = 0; j < ns; ++j) work.cost[(g * ns + j) * nd + i] = row[j];
  }
}

bool all_finite(const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

}  // namespace

UniformGrid is_uniform_grid(const double* speeds, std::size_t n_speeds) noexcept {
  if (n_speeds < 2) return {};
  const double step = speeds[1] - speeds[0];
  // Equal speeds give no usable step, and the difference of two huge finite speeds can overflow to
  // infinity; both fall back to the direct path.
  if (step == 0.0 || !std::isfinite(step)) return {};
  double largest = 1.0;
  for (std::size_t m = 0; m < n_speeds; ++m) largest = std::max(largest, std::fabs(speeds[m]));
  // The tolerance scales with the largest speed but never drops below 1e-12; speeds up to 50 allow
  // 5e-11.
  const double tolerance = 1e-12 * largest;
  for (std::size_t m = 0; m < n_speeds; ++m) {
    // Each speed is compared with a value computed from the first one, so spacing errors cannot
    // add up unseen along the list. The negated test also rejects NaN.
    if (!(std::fabs(speeds[m] - (speeds[0] + static_cast<double>(m) * step)) <= tolerance)) return {};
  }
  return {true, step};
}

std::int32_t dealias_coarse_cost_f64(const double* velocity, const double* sin_coef, const double* cos_coef,
                                     const std::size_t* group_offsets, std::size_t n_groups, const double* speeds,
                                     std::size_t n_speeds, const double* directions, std::size_t n_directions,
                                     double nyquist, double* cost, std::size_t n_threads) {
  if (!velocity || !sin_coef || !cos_coef || !group_offsets) return status::kNullPointer;
  if (!speeds || !directions || !cost) return status::kNullPointer;
  if (n_groups == 0 || n_speeds == 0 || n_directions == 0 || n_threads == 0) return status::kInvalidArgument;
  if (!std::isfinite(nyquist) || !(nyquist > 0.0)) return status::kInvalidValue;
  // Offsets must start at 0 and never decrease: the last one is then the gate count, and group
  // sizes found by subtraction cannot wrap.
  if (group_offsets[0] != 0) return status::kInvalidArgument;
  for (std::size_t g = 0; g < n_groups; ++g) {
    if (group_offsets[g + 1] < group_offsets[g]) return status::kInvalidArgument;
  }
  const std::size_t total_gates = group_offsets[n_groups];
  if (total_gates == 0) return status::kInvalidArgument;
  const auto gs = detail::mul(n_groups, n_speeds);
  // The full product bounds every index into cost, and also the smaller item count n_groups *
  // n_directions used below.
  if (!gs || !detail::mul(*gs, n_directions)) return status::kInvalidArgument;
  if (!all_finite(velocity, total_gates) || !all_finite(sin_coef, total_gates) || !all_finite(cos_coef, total_gates) ||
      !all_finite(speeds, n_speeds) || !all_finite(directions, n_directions))
    return status::kInvalidValue;

  // Scales velocity to phase so that a shift of 2 * nyquist is one full turn. With nyquist 10,
  // velocities 12 and -8 have the same phase, so folding does not affect the cost.
  const double w = std::numbers::pi / nyquist;
  const UniformGrid grid = is_uniform_grid(speeds, n_speeds);
  std::vector<double> C(total_gates);
  std::vector<double> S(total_gates);
  for (std::size_t k = 0; k < total_gates; ++k) {
    C[k] = std::cos(w * velocity[k]);
    S[k] = std::sin(w * velocity[k]);
  }
  std::vector<double> cos_dir(n_directions);
  std::vector<double> sin_dir(n_directions);
  for (std::size_t i = 0; i < n_directions; ++i) {
    cos_dir[i] = std::cos(directions[i]);
    sin_dir[i] = std::sin(directions[i]);
  }
  const std::size_t largest = max_group_size(group_offsets, n_groups);
  const std::size_t scratch_size = detail::mul(4, std::max<std::size_t>(1, largest)).value_or(0);
  if (scratch_size == 0) return status::kInvalidArgument;

  StatusWord word;  // never set by these workers; read before each item
  const DealiasCostWork work{C.data(), S.data(), sin_coef, cos_coef, group_offsets, cos_dir.data(), sin_dir.data(),
                             n_directions, speeds, n_speeds, grid, w, scratch_size, cost, &word};
  // The call returns only after all threads have been joined, so the workers may point into the
  // local vectors.
  fan_out_rows(n_groups * n_directions, n_threads,
               [&](std::size_t begin, std::size_t end) { dealias_cost_worker(work, begin, end); });
  return word.load();
}

}  // namespace nimbra_preprocess
