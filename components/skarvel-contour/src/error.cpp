#include "skarvel_contour/error.hpp"

#include <string>

#include "base/num.hpp"

namespace skarvel::contour {

namespace {

std::string num(double v) { return base::num::display_float(v); }
std::string axis_name(char a) { return std::string(1, a); }

}  // namespace

void fmt_contour_error(std::string& out, const ContourError& e) {
  using K = ContourErrorKind;
  switch (e.kind) {
    case K::InvalidGridShape:
      out += "grid shape must be at least 2x2, got " + std::to_string(e.nx) + "x" + std::to_string(e.ny);
      return;
    case K::AxisTooShort:
      out += axis_name(e.axis) + " axis must contain at least 2 values, got " + std::to_string(e.count);
      return;
    case K::AxisNotMonotonic:
      out += axis_name(e.axis) + " axis must be strictly monotonic; values at " + std::to_string(e.index) + " and " +
             std::to_string(e.index + 1) + " were " + num(e.first) + " and " + num(e.second);
      return;
    case K::AxisValueNotFinite:
      out += axis_name(e.axis) + " axis value at " + std::to_string(e.index) + " was not finite: " + num(e.first);
      return;
    case K::ProjectedPointCountMismatch:
      out += "projected grid point count mismatch: expected " + std::to_string(e.expected) + ", got " +
             std::to_string(e.actual);
      return;
    case K::ProjectedPointNotFinite:
      out += "projected grid point at " + std::to_string(e.index) + " was not finite: (" + num(e.first) + ", " +
             num(e.second) + ")";
      return;
    case K::FieldValueCountMismatch:
      out += "field value count mismatch: expected " + std::to_string(e.expected) + ", got " + std::to_string(e.actual);
      return;
    case K::NoLevels:
      out += "at least one contour level is required";
      return;
    case K::TooFewThresholds:
      out += "at least two thresholds are required to form bins";
      return;
    case K::LevelNotFinite:
      out += "level at index " + std::to_string(e.index) + " was not finite: " + num(e.first);
      return;
    case K::LevelsNotAscending:
      out += "levels must be strictly ascending; values at " + std::to_string(e.index) + " and " +
             std::to_string(e.index + 1) + " were " + num(e.first) + " and " + num(e.second);
      return;
  }
}

std::string fmt_contour_error(const ContourError& e) {
  std::string s;
  fmt_contour_error(s, e);
  return s;
}

std::string ContourError::message() const { return fmt_contour_error(*this); }

}  // namespace skarvel::contour
