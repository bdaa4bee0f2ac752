// Isoline levels and band thresholds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "skarvel_contour/error.hpp"

namespace skarvel::contour {

// Which open-ended bands exist beyond the thresholds: bit 0 the band below
// the first threshold, bit 1 the band above the last.
enum class Extend : std::uint8_t { Neither = 0, Min = 1, Max = 2, Both = 3 };

inline constexpr bool extends_below(Extend e) noexcept { return (static_cast<unsigned>(e) & 1u) != 0; }
inline constexpr bool extends_above(Extend e) noexcept { return (static_cast<unsigned>(e) & 2u) != 0; }

// v belongs when v >= lower (if any) and v < upper (v <= upper when
// upper_inclusive) (if any).
struct ContourBand {
  std::optional<double> lower;
  std::optional<double> upper;
  std::uint64_t index = 0;
  bool upper_inclusive = false;
  friend bool operator==(const ContourBand&, const ContourBand&) = default;
};

struct ContourBins {
  std::vector<double> thresholds;
  std::vector<ContourBand> bands;
  Extend extend = Extend::Neither;
};

// Non-empty, every level finite (tested first), strictly ascending.
std::expected<std::vector<double>, ContourError> validate_contour_levels(std::vector<double> levels);
// At least two thresholds, then the level checks; builds the bands.
std::expected<ContourBins, ContourError> validate_contour_bins(std::vector<double> thresholds, Extend extend);

}  // namespace skarvel::contour
