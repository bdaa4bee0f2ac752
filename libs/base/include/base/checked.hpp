// Overflow-checked integer arithmetic for sizes and offsets read from files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace base {

template <class T>
[[nodiscard]] constexpr std::optional<T> checked_add(T a, T b) noexcept {
  static_assert(std::is_integral_v<T>);
  T r{};
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <class T>
[[nodiscard]] constexpr std::optional<T> checked_sub(T a, T b) noexcept {
  static_assert(std::is_integral_v<T>);
  T r{};
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <class T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T a, T b) noexcept {
  static_assert(std::is_integral_v<T>);
  T r{};
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Product of all values; nullopt on overflow. The product of nothing is 1.
template <class T>
[[nodiscard]] constexpr std::optional<T> checked_product(std::span<const T> values) noexcept {
  T acc = 1;
  for (T v : values) {
    auto next = checked_mul(acc, v);
    if (!next) return std::nullopt;
    acc = *next;
  }
  return acc;
}

// Narrowing that refuses values the target type cannot hold.
template <class To, class From>
[[nodiscard]] constexpr std::optional<To> checked_cast(From v) noexcept {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
  if (!std::in_range<To>(v)) return std::nullopt;
  return static_cast<To>(v);
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
[[nodiscard]] constexpr bool range_within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) noexcept {
  return offset <= size && length <= size - offset;
}

}  // namespace base
