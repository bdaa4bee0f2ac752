// Splitting a rectangle into rows or columns by constraints.
//
// Segments are laid out from the start, in order, with no gaps. A Length is
// exactly its size and a Percentage is that share of the whole (rounded
// down); both hold whatever else happens. The Min segments share the rest:
// each gets its minimum first (in order, while room is left), then the
// remainder is spread evenly, the first ones taking one more when it does
// not divide. Without a Min segment the unused room stays after the last
// segment. When the fixed segments alone do not fit, they are cut in order:
// earlier ones keep their size, later ones get what is left (possibly 0).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "tessor_tui/term/geometry.hpp"

namespace tessor_tui::term {

enum class Direction : unsigned char { Vertical, Horizontal };

struct Constraint {
  enum class Kind : unsigned char { Length, Min, Percentage };
  Kind kind = Kind::Length;
  std::uint16_t value = 0;

  static constexpr Constraint length(std::uint16_t n) noexcept { return Constraint{Kind::Length, n}; }
  static constexpr Constraint min(std::uint16_t n) noexcept { return Constraint{Kind::Min, n}; }
  // Percentages above 100 count as 100.
  static constexpr Constraint percentage(std::uint16_t p) noexcept { return Constraint{Kind::Percentage, p}; }
};

// One rectangle per constraint, top to bottom (Vertical) or left to right
// (Horizontal), each spanning the area's full width or height.
std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints);

inline std::vector<Rect> split_rows(Rect area, std::initializer_list<Constraint> c) {
  return split(area, Direction::Vertical, std::span<const Constraint>(c.begin(), c.size()));
}
inline std::vector<Rect> split_columns(Rect area, std::initializer_list<Constraint> c) {
  return split(area, Direction::Horizontal, std::span<const Constraint>(c.begin(), c.size()));
}

}  // namespace tessor_tui::term
