/*
 * Screens a plane of values against per-pixel quality flags, and derives another plane from the
 * cod, cps and phase planes. The gate overwrites condemned values with NaN in place; the
 * derivation turns a NaN cod or cps into NaN output wherever the phase calls for them, so gated
 * planes can feed it directly. Both refuse mismatched lengths before touching the caller's data
 * and tally what happened to the pixels.
 */
#include "sk_sat/gates/cwp.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace sk_sat {
namespace {

constexpr float kNan = std::bit_cast<float>(0x7FC00000U);

}  // namespace

bool dqf_condemns(float dqf, bool bitfield, std::uint16_t condemn_mask) noexcept {
  // The negated equality also condemns a NaN flag, which dqf != 0 written as a pair of orderings
  // would let through.
  if (!bitfield) return !(dqf == 0.0F);
  // This must precede the cast, since converting NaN or an out-of-range float to an integer is
  // undefined.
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
  constexpr float kMax = std::numeric_limits<float>::max();
  const std::uint32_t mask = condemn_mask;
  // Counted as selects, so that the loop vectorises.
  std::uint64_t primary_missing = 0;
  std::uint64_t dqf_missing = 0;
  std::uint64_t bad = 0;
  std::uint64_t masked = 0;
  std::uint64_t finite = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    const float d = dqf[i];
    const bool was_finite = std::fabs(v) <= kMax;
    bool condemned = false;
    if (bitfield) {
      const bool in_range = (d >= 0.0F) & (d <= 65535.0F);
      // An out-of-range flag is swapped for 0 to keep the cast defined; the next line condemns it
      // anyway.
      const auto word = static_cast<std::uint32_t>(in_range ? d : 0.0F);
      condemned = !in_range | ((word & mask) != 0);
    } else {
      condemned = !(d == 0.0F);
    }
    const float after = condemned ? kNan : v;
    values[i] = after;
    bad += condemned;
    // Only values lost to the gate count here, so masked + primary_missing + finite equals total.
    masked += condemned & was_finite;
    primary_missing += !was_finite;
    dqf_missing += !(std::fabs(d) <= kMax);
    finite += std::fabs(after) <= kMax;
  }
  row.primary_missing = primary_missing;
  row.dqf_missing = dqf_missing;
  row.dqf_bad = bad;
  row.masked = masked;
  row.finite = finite;
  return row;
}

std::expected<CwpPlane, std::string> derive_cwp(std::span<const float> cod, std::span<const float> cps,
                                                std::span<const float> phase) {
  CwpPlane out;
  // On a length mismatch the output stays empty, and the overload called below reports the error.
  out.cwp.resize(cod.size() == cps.size() && cod.size() == phase.size() ? cod.size() : 0);
  auto counts = derive_cwp(cod, cps, phase, out.cwp);
  if (!counts) return std::unexpected(std::move(counts.error()));
  out.counts = *counts;
  return out;
}

std::expected<CwpCounts, std::string> derive_cwp(std::span<const float> cod, std::span<const float> cps,
                                                 std::span<const float> phase, std::span<float> cwp) {
  if (cod.size() != cps.size() || cod.size() != phase.size()) {
    return std::unexpected("CWP input plane lengths differ: cod=" + std::to_string(cod.size()) +
                           " cps=" + std::to_string(cps.size()) + " phase=" + std::to_string(phase.size()));
  }
  if (cwp.size() != cod.size()) {
    return std::unexpected("CWP output plane holds " + std::to_string(cwp.size()) + " values for " +
                           std::to_string(cod.size()) + " pixels");
  }
  CwpCounts n;
  // Indexed by phase code; the null slot is never reached because code 0 continues earlier, as
  // does 5.
  std::uint64_t* classes[] = {nullptr, &n.liquid, &n.supercooled, &n.mixed, &n.ice};
  for (std::size_t i = 0; i < cod.size(); ++i) {
    const float p = phase[i];
    float& v = cwp[i];
    // Fractional codes such as 2.5 count as missing rather than being truncated to 2.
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
    // Finite inputs can still yield NaN: if tau * k overflows to infinity, an r of 0 multiplies
    // it.
    if (std::isnan(w)) {
      v = kNan;
      ++n.input_missing;
      continue;
    }
    v = w;
    ++*classes[code];
  }
  return n;
}

}  // namespace sk_sat
