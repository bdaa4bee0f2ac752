#include "parcel_lift.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace morvent::met::thermo {

namespace {

// The most parcels of one column whose shared sub-layer energies are kept:
// those of the column's own stacks (surface, mixed layer, most unstable,
// mixed layer to a top). The effective-layer search lifts a parcel from
// every point of its layer, each of its own theta_m: its lifts read the
// stacks' records (its lowest point's parcel is the surface one, and the
// most unstable parcel is one of its points) but keep none.
constexpr std::size_t kKeptEnergies = 8;

// The levels whose LCLs are computed at once when a lift asks for one not
// yet known.
constexpr std::size_t kLclsAhead = 8;

// The fills of column levels so far, in every thread.
std::atomic<std::uint64_t> fills{0};

}  // namespace

ColumnLevels::SharedEnergies* shared_energies(const ColumnLevels& levels, double theta_m, double wobus_tm, bool keep) {
  const std::uint64_t tb = std::bit_cast<std::uint64_t>(theta_m), wb = std::bit_cast<std::uint64_t>(wobus_tm);
  for (std::size_t i = 0; i < levels.energies_used; ++i) {
    ColumnLevels::SharedEnergies& e = levels.energies[i];
    if (e.theta_m_bits == tb && e.wobus_bits == wb) return &e;
  }
  if (!keep || levels.energies_used == kKeptEnergies) return nullptr;
  if (levels.energies.size() == levels.energies_used) levels.energies.emplace_back();
  ColumnLevels::SharedEnergies& e = levels.energies[levels.energies_used++];
  e.theta_m_bits = tb;
  e.wobus_bits = wb;
  e.energy.resize(levels.sub_mid.size());
  e.have.assign(levels.sub_mid.size(), 0);
  return &e;
}

bool level_lcls(const ColumnLevels& levels, std::size_t k) {
  const std::size_t n = levels.p.size();
  if (k >= n || levels.t.size() != n || levels.d.size() != n) return false;
  for (const auto* v : {&levels.lcl_t, &levels.lcl_theta, &levels.lcl_p, &levels.lcl_theta_m, &levels.lcl_wobus}) {
    if (v->size() != n) return false;
  }
  if (k < levels.lcls_known) return true;
  // A few levels beyond k too, in lanes: a level's values do not depend on
  // the others computed with it.
  const std::size_t from = levels.lcls_known, to = std::min(n, std::max(k + 1, from + kLclsAhead));
  lift_kernels().lcls(levels.p.data() + from, levels.t.data() + from, levels.d.data() + from, to - from,
                      levels.lcl_t.data() + from, levels.lcl_theta.data() + from, levels.lcl_p.data() + from,
                      levels.lcl_theta_m.data() + from, levels.lcl_wobus.data() + from);
  levels.lcls_known = to;
  return true;
}

void column_levels(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                   ColumnLevels& out) {
  const std::size_t n = common_len(p, t, td);
  out.p.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
  out.t.assign(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
  out.d.resize(n);
  out.env_tv.resize(n);
  out.exner.resize(n);
  out.log_p.resize(n);
  for (std::size_t k = 0; k < n; ++k) out.d[k] = std::min(t[k], td[k]);
  virtual_temps(out.p.data(), out.t.data(), out.d.data(), n, out.env_tv.data());
  exner_of(out.p.data(), n, out.exner.data());
  logs_of(out.p.data(), n, out.log_p.data());
  for (auto* v : {&out.lcl_t, &out.lcl_theta, &out.lcl_p, &out.lcl_theta_m, &out.lcl_wobus}) v->resize(n);
  out.lcls_known = 0;
  out.serial = fills.fetch_add(1, std::memory_order_relaxed) + 1;
  buoyancy_bounds(out);
  // The sub-layers between every level and the next one more than 0.01 hPa
  // lower, when the pressures never rise.
  out.falling = true;
  for (std::size_t k = 0; k + 1 < n && out.falling; ++k) out.falling = out.p[k] >= out.p[k + 1];
  for (std::size_t k = 0; k < n && out.falling; ++k) out.falling = !std::isnan(out.p[k]);
  for (auto* v : {&out.sub_pb, &out.sub_pt, &out.sub_mid}) v->clear();
  out.energies_used = 0;
  out.layer_begin.assign(1, 0);
  out.layer_next.assign(n, kNoLevel);
  out.consecutive_layers = false;
  if (!out.falling) {
    out.layer_begin.assign(n + 1, 0);
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t next = k;
    while (next < n && !(out.p[next] < out.p[k] - 0.01)) ++next;
    if (next < n) {
      out.layer_next[k] = next;
      split_layer(out.p[k], out.p[next], out.sub_pb, out.sub_pt, out.sub_mid);
    }
    out.layer_begin.push_back(out.sub_mid.size());
  }
  out.consecutive_layers = true;
  for (std::size_t k = 0; k + 1 < n && out.consecutive_layers; ++k) out.consecutive_layers = out.layer_next[k] == k + 1;
  const std::size_t m = out.sub_mid.size();
  out.sub_exner.resize(m);
  out.sub_ratio_log.resize(m);
  out.sub_vt_env.resize(m);
  out.sub_work.resize(2 * m);
  sub_layer_environment(out.sub_pb.data(), out.sub_pt.data(), out.sub_mid.data(), m, out.p, out.log_p, out.t, out.d,
                        true, out.sub_exner.data(), out.sub_ratio_log.data(), out.sub_vt_env.data(),
                        out.sub_work.data());
}

}  // namespace morvent::met::thermo
