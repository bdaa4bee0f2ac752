// The one error of the contour engine and its text.
#pragma once

#include <cstdint>
#include <string>

namespace skarvel::contour {

enum class ContourErrorKind : std::uint8_t {
  InvalidGridShape,
  AxisTooShort,
  AxisNotMonotonic,
  AxisValueNotFinite,
  ProjectedPointCountMismatch,
  ProjectedPointNotFinite,
  FieldValueCountMismatch,
  NoLevels,
  TooFewThresholds,
  LevelNotFinite,
  LevelsNotAscending,
};

// Only the members the kind names are meaningful:
//   InvalidGridShape {nx, ny}; AxisTooShort {axis, count};
//   AxisNotMonotonic {axis, index, first, second};
//   AxisValueNotFinite {axis, index, first}; ProjectedPointCountMismatch and
//   FieldValueCountMismatch {expected, actual};
//   ProjectedPointNotFinite {index, first = x, second = y};
//   LevelNotFinite {index, first}; LevelsNotAscending {index, first, second}.
struct ContourError {
  ContourErrorKind kind = ContourErrorKind::NoLevels;
  char axis = 'x';
  std::uint64_t nx = 0, ny = 0;
  std::uint64_t count = 0;
  std::uint64_t index = 0;
  std::uint64_t expected = 0, actual = 0;
  double first = 0.0, second = 0.0;

  // The text of the error, fmt_contour_error's.
  [[nodiscard]] std::string message() const;
};

// The text of a contour error ("grid shape must be at least 2x2, got 1x5").
std::string fmt_contour_error(const ContourError& e);

}  // namespace skarvel::contour
