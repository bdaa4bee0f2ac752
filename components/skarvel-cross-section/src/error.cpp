/*
 * Maps an error kind to a readable sentence. Most texts are fixed and state the rule that was
 * broken; two are formatted, one from the error's own fields and one from a shared limit.
 */
#include "skarvel_cross_section/error.hpp"

#include <fmt/format.h>

namespace skarvel::section {

// The switch has no default, so compilers that check enum switches can warn when a new kind has no
// text.
std::string CrossSectionError::message() const {
  switch (kind) {
    case CrossSectionErrorKind::TooFewWaypoints:
      return "cross-section path requires at least two waypoints";
    case CrossSectionErrorKind::ZeroLengthPath:
      return "cross-section path has zero total distance";
    case CrossSectionErrorKind::TooFewSamples:
      return "cross-section sampling requires at least two points";
    case CrossSectionErrorKind::InvalidSpacing:
      return "cross-section spacing must be finite and > 0";
    case CrossSectionErrorKind::TooFewLevels:
      return "vertical axis requires at least two levels";
    case CrossSectionErrorKind::NonMonotonicLevels:
      return "vertical levels must be strictly monotonic";
    case CrossSectionErrorKind::InvalidDistances:
      return "distance coordinates must be finite and strictly increasing";
    case CrossSectionErrorKind::InvalidCoordinates:
      return "geographic coordinates must be finite, with latitude in [-90, 90]";
    case CrossSectionErrorKind::InvalidLevels:
      return "vertical levels must be finite, and positive for log-pressure axes";
    case CrossSectionErrorKind::ShapeMismatch:
      // This is the one case that reads what, expected and found, so whoever creates the error
      // must fill them. With "values", 12 and 10 it reads "shape mismatch for values: expected 12
      // values, found 10".
      return fmt::format("shape mismatch for {}: expected {} values, found {}", what, expected, found);
    case CrossSectionErrorKind::TerrainMismatch:
      return "terrain profile must align with its distance coordinate";
    case CrossSectionErrorKind::RenderTooSmall:
      return "render width and height must both be at least 2 pixels";
    case CrossSectionErrorKind::NoPlotArea:
      return "render margins leave no drawable plot area";
    case CrossSectionErrorKind::ColorRampTooShort:
      return "color ramp must contain at least two colors";
    case CrossSectionErrorKind::NoFiniteData:
      return "section does not contain any finite data values";
    case CrossSectionErrorKind::RenderTooLarge:
      // The limit is taken from the constant, so the text follows when it changes.
      return fmt::format("render width times height must not exceed {} pixels", MAX_RENDER_PIXELS);
  }
  // Reached for a kind with no case above, such as an integer cast to the enum.
  return "unknown cross-section error";
}

}  // namespace skarvel::section
