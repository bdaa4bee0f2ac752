// The one error type of the cross-section component. The component never
// prints; callers embed the display text in their own messages.
#pragma once

#include <cstdint>
#include <string>

namespace skarvel::section {

enum class CrossSectionErrorKind : std::uint8_t {
  TooFewWaypoints = 0,
  ZeroLengthPath = 1,
  TooFewSamples = 2,
  InvalidSpacing = 3,
  TooFewLevels = 4,
  NonMonotonicLevels = 5,
  InvalidDistances = 6,
  InvalidCoordinates = 7,
  InvalidLevels = 8,
  ShapeMismatch = 9,
  TerrainMismatch = 10,
  RenderTooSmall = 11,
  NoPlotArea = 12,
  ColorRampTooShort = 13,
  NoFiniteData = 14,
  RenderTooLarge = 15,
};

// The largest canvas the section renderer allocates, in pixels.
inline constexpr std::uint64_t MAX_RENDER_PIXELS = std::uint64_t{1} << 28;

struct CrossSectionError {
  CrossSectionErrorKind kind = CrossSectionErrorKind::TooFewWaypoints;
  // ShapeMismatch only.
  const char* what = "";
  std::uint64_t expected = 0;
  std::uint64_t found = 0;

  std::string message() const;
  friend bool operator==(const CrossSectionError& a, const CrossSectionError& b) {
    return a.kind == b.kind && a.expected == b.expected && a.found == b.found && std::string(a.what) == b.what;
  }
};

inline CrossSectionError section_error(CrossSectionErrorKind kind) { return CrossSectionError{kind, "", 0, 0}; }
inline CrossSectionError shape_mismatch(const char* what, std::uint64_t expected, std::uint64_t found) {
  return CrossSectionError{CrossSectionErrorKind::ShapeMismatch, what, expected, found};
}

}  // namespace skarvel::section
