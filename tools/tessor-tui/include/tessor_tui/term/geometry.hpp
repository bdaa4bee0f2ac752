// Positions and rectangles of terminal cells. Coordinates and sizes are
// 16-bit; every sum saturates at 65535, so a rectangle never reaches past
// the last addressable cell.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tessor_tui::term {

constexpr std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) noexcept {
  const unsigned s = static_cast<unsigned>(a) + b;
  return static_cast<std::uint16_t>(s > 0xFFFFu ? 0xFFFFu : s);
}

constexpr std::uint16_t saturating_sub(std::uint16_t a, std::uint16_t b) noexcept {
  return static_cast<std::uint16_t>(a > b ? a - b : 0);
}

struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend constexpr bool operator==(Position, Position) = default;
};

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend constexpr bool operator==(Size, Size) = default;
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  // A rectangle whose width and height are cut so that it ends at 65535.
  static constexpr Rect clamped(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) noexcept {
    return Rect{x, y, static_cast<std::uint16_t>(saturating_add(x, w) - x),
                static_cast<std::uint16_t>(saturating_add(y, h) - y)};
  }

  [[nodiscard]] constexpr std::uint16_t left() const noexcept { return x; }
  [[nodiscard]] constexpr std::uint16_t top() const noexcept { return y; }
  // One past the last column and row, saturated.
  [[nodiscard]] constexpr std::uint16_t right() const noexcept { return saturating_add(x, width); }
  [[nodiscard]] constexpr std::uint16_t bottom() const noexcept { return saturating_add(y, height); }
  [[nodiscard]] constexpr std::uint32_t area() const noexcept { return std::uint32_t{width} * height; }
  [[nodiscard]] constexpr bool empty() const noexcept { return width == 0 || height == 0; }
  [[nodiscard]] constexpr bool contains(Position p) const noexcept {
    return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
  }
  // The common part of two rectangles (empty, at this one's corner, when
  // they do not meet).
  [[nodiscard]] constexpr Rect intersection(Rect o) const noexcept {
    const std::uint16_t l = std::max(x, o.x), t = std::max(y, o.y);
    const std::uint16_t r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    if (r <= l || b <= t) return Rect{x, y, 0, 0};
    return Rect{l, t, static_cast<std::uint16_t>(r - l), static_cast<std::uint16_t>(b - t)};
  }
  // Shrunk by `h` columns on the left and right and `v` rows at the top and
  // bottom; empty when nothing is left.
  [[nodiscard]] constexpr Rect inner(std::uint16_t h, std::uint16_t v) const noexcept {
    if (width < 2 * h || height < 2 * v) return Rect{x, y, 0, 0};
    return Rect{saturating_add(x, h), saturating_add(y, v), static_cast<std::uint16_t>(width - 2 * h),
                static_cast<std::uint16_t>(height - 2 * v)};
  }

  friend constexpr bool operator==(Rect, Rect) = default;
};

}  // namespace tessor_tui::term
