#include "sk_sat/gates/cwp.hpp"

#include <bit>
#include <cmath>

namespace sk_sat {
namespace {

constexpr float kNan = std::bit_cast<float>(0x7FC00000U);

}  // namespace

bool dqf_condemns(float dqf, bool bitfield, std::uint16_t condemn_mask) noexcept {
  if (!bitfield) return !(dqf == 0.0F);
  if (!std::isfinite(dqf) || dqf < 0.0F || dqf > 65535.0F) return true;
  const auto word = static_cast<std::uint16_t>(dqf);
  return (word & condemn_mask) != 0;
}

std::expected<DqfRow, std::string> apply_dqf_gate(std::span<float> values, std::span<const float> dqf, bool bitfield,
                                                  std::uint16_t condemn_mask) {
  if (values.size() != dqf.size()) {
    return std::unexpected("DQF plane length " + std::to_string(dqf.size()) + " does not match primary plane length " +
                           std::to_string(values.size()));
  }
  DqfRow row;
  row.total = values.size();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool was_finite = std::isfinite(values[i]);
    const float d = dqf[i];
    if (dqf_condemns(d, bitfield, condemn_mask)) {
      ++row.dqf_bad;
      if (was_finite) ++row.masked;
      values[i] = kNan;
    }
    if (!was_finite) ++row.primary_missing;
    if (!std::isfinite(d)) ++row.dqf_missing;
    if (std::isfinite(values[i])) ++row.finite;
  }
  return row;
}

std::expected<CwpPlane, std::string> derive_cwp(std::span<const float> cod, std::span<const float> cps,
                                                std::span<const float> phase) {
  if (cod.size() != cps.size() || cod.size() != phase.size()) {
    return std::unexpected("CWP input plane lengths differ: cod=" + std::to_string(cod.size()) +
                           " cps=" + std::to_string(cps.size()) + " phase=" + std::to_string(phase.size()));
  }
  CwpPlane out;
  out.cwp.resize(cod.size());
  CwpCounts& n = out.counts;
  std::uint64_t* classes[] = {nullptr, &n.liquid, &n.supercooled, &n.mixed, &n.ice};
  for (std::size_t i = 0; i < cod.size(); ++i) {
    const float p = phase[i];
    float& v = out.cwp[i];
    if (!std::isfinite(p) || p < 0.0F || p > 5.0F || p != std::trunc(p)) {
      v = kNan;
      ++n.phase_missing;
      continue;
    }
    const int code = static_cast<int>(p);
    if (code == 0) {
      v = 0.0F;
      ++n.clear_zero;
      continue;
    }
    if (code == 5) {
      v = kNan;
      ++n.unknown;
      continue;
    }
    const float tau = cod[i];
    const float r = cps[i];
    if (!std::isfinite(tau) || tau < 0.0F || !std::isfinite(r) || r < 0.0F) {
      v = kNan;
      ++n.input_missing;
      continue;
    }
    const float k = code <= 2 ? kLiquidCoefficient : kIceCoefficient;
    const float scaled = tau * k;
    const float w = r * scaled;
    if (std::isnan(w)) {
      v = kNan;
      ++n.input_missing;
      continue;
    }
    v = w;
    ++*classes[code];
  }
  return out;
}

}  // namespace sk_sat
