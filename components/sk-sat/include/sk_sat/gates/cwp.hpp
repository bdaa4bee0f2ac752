// Data-quality gating of a product plane by its DQF plane, and the cloud
// water path derived from the gated COD, CPS and ACTP planes.
//
// Rules:
//   enumerated  a pixel is good when its DQF equals 0 (negative zero too);
//               every other value, NaN included, condemns it.
//   bitfield    a DQF that is not finite, below 0 or above 65535 condemns;
//               otherwise it is truncated to 16 bits and condemns when it
//               shares a bit with the mask (88 = snow/sea ice 8 + twilight
//               16 + sun glint 64; the thin 256 and thick 512 cloud bits
//               condemn nothing).
// A condemned pixel becomes the quiet NaN 0x7FC00000.
//
// Cloud water path, per pixel, in 32-bit floats: phase codes 0 (clear: 0.0
// whatever COD and CPS are), 1 and 2 (liquid coefficient), 3 and 4 (ice
// coefficient), 5 (unknown: NaN); any other phase, NaN included, is NaN.
// For codes 1 to 4 a COD or CPS that is not finite or below 0 gives NaN;
// otherwise CWP = r * (tau * k), rounded to 32 bits after each product.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sk_sat {

inline constexpr std::uint16_t kDcompCondemnMask = 88;

// The constants of the derivation: 2/3 and the densities in g cm^-3.
inline constexpr float kTwoThirds = 2.0F / 3.0F;
inline constexpr float kLiquidDensity = 1.0F;
inline constexpr float kIceDensity = 0.917F;
// (2/3) * 1.0 = 0x3F2AAAAB and 0.917 * (2/3) = 0x3F1C8058, in 32 bits.
inline constexpr float kLiquidCoefficient = kTwoThirds * kLiquidDensity;
inline constexpr float kIceCoefficient = kIceDensity * kTwoThirds;

// Gating counts of one plane.
struct DqfRow {
  std::uint64_t total = 0;
  std::uint64_t primary_missing = 0;  // not finite before gating
  std::uint64_t dqf_missing = 0;      // DQF not finite
  std::uint64_t dqf_bad = 0;          // condemned, whatever the value
  std::uint64_t masked = 0;           // condemned and finite before
  std::uint64_t finite = 0;           // finite after gating
  friend bool operator==(const DqfRow&, const DqfRow&) = default;
};

bool dqf_condemns(float dqf, bool bitfield, std::uint16_t condemn_mask) noexcept;

// Gates `values` in place. "DQF plane length {n} does not match primary
// plane length {m}" (values untouched) when the lengths differ.
std::expected<DqfRow, std::string> apply_dqf_gate(std::span<float> values, std::span<const float> dqf, bool bitfield,
                                                  std::uint16_t condemn_mask);

// Outcome counts of the derivation; every pixel falls in exactly one.
struct CwpCounts {
  std::uint64_t clear_zero = 0;
  std::uint64_t liquid = 0;
  std::uint64_t supercooled = 0;
  std::uint64_t mixed = 0;
  std::uint64_t ice = 0;
  std::uint64_t unknown = 0;
  std::uint64_t phase_missing = 0;
  std::uint64_t input_missing = 0;
  friend bool operator==(const CwpCounts&, const CwpCounts&) = default;
};

struct CwpPlane {
  std::vector<float> cwp;  // g m^-2
  CwpCounts counts;
};

// "CWP input plane lengths differ: cod={n} cps={n} phase={n}".
std::expected<CwpPlane, std::string> derive_cwp(std::span<const float> cod, std::span<const float> cps,
                                                std::span<const float> phase);
// The same into the caller's plane (a pack's, which then needs no copy), which
// must be as long as the inputs: "CWP output plane holds {n} values for {m}
// pixels". The form above derives into a plane of its own through this one.
std::expected<CwpCounts, std::string> derive_cwp(std::span<const float> cod, std::span<const float> cps,
                                                 std::span<const float> phase, std::span<float> cwp);

}  // namespace sk_sat
