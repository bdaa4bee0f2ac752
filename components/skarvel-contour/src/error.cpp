/*
 * Turns a ContourError into one English sentence. The kind decides which other fields are read, so
 * a field that matters to one kind is ignored by another, and whoever builds an error must fill
 * the fields its case prints. ContourError::message() forwards to fmt_contour_error, which keeps
 * the wording in one place.
 */
#include "skarvel_contour/error.hpp"

#include <string>

#include "base/num.hpp"

namespace skarvel::contour {

namespace {

std::string num(double v) { return base::num::display_float(v); }
// The parentheses matter: braces would select the initializer-list constructor and give a
// two-character string.
std::string axis_name(char a) { return std::string(1, a); }

}  // namespace

std::string fmt_contour_error(const ContourError& e) {
  using K = ContourErrorKind;
  switch (e.kind) {
    case K::InvalidGridShape:
      return "grid shape must be at least 2x2, got " + std::to_string(e.nx) + "x" + std::to_string(e.ny);
    case K::AxisTooShort:
      return axis_name(e.axis) + " axis must contain at least 2 values, got " + std::to_string(e.count);
    case K::AxisNotMonotonic:
      // The index names the first value of the offending pair. Index 2 with values 3 and 2 reads
      // "values at 2 and 3 were 3 and 2".
      return axis_name(e.axis) + " axis must be strictly monotonic; values at " + std::to_string(e.index) + " and " +
             std::to_string(e.index + 1) + " were " + num(e.first) + " and " + num(e.second);
    case K::AxisValueNotFinite:
      return axis_name(e.axis) + " axis value at " + std::to_string(e.index) + " was not finite: " + num(e.first);
    case K::ProjectedPointCountMismatch:
      return "projected grid point count mismatch: expected " + std::to_string(e.expected) + ", got " +
             std::to_string(e.actual);
    case K::ProjectedPointNotFinite:
      return "projected grid point at " + std::to_string(e.index) + " was not finite: (" + num(e.first) + ", " +
             num(e.second) + ")";
    case K::FieldValueCountMismatch:
      return "field value count mismatch: expected " + std::to_string(e.expected) + ", got " + std::to_string(e.actual);
    case K::NoLevels:
      return "at least one contour level is required";
    case K::TooFewThresholds:
      return "at least two thresholds are required to form bins";
    case K::LevelNotFinite:
      return "level at index " + std::to_string(e.index) + " was not finite: " + num(e.first);
    case K::LevelsNotAscending:
      return "levels must be strictly ascending; values at " + std::to_string(e.index) + " and " +
             std::to_string(e.index + 1) + " were " + num(e.first) + " and " + num(e.second);
  }
  // The switch has no default label, so compilers can warn about an enumerator without a case. A
  // kind that matches no case gives an empty string.
  return {};
}

std::string ContourError::message() const { return fmt_contour_error(*this); }

}  // namespace skarvel::contour
