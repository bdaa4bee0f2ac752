// A row-major n-dimensional array: a shape and a data vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "base/checked.hpp"

namespace base {

// Element count of a shape, nullopt when it overflows size_t.
inline std::optional<std::size_t> shape_element_count(std::span<const std::size_t> shape) {
  return checked_product<std::size_t>(shape);
}

// The name of an element type in messages: "i8" ... "u64", "f32", "f64".
template <class T>
constexpr const char* element_type_name() {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, float>)
    return "f32";
  else
    return "f64";
}

template <class T>
struct NdArray {
  std::vector<std::size_t> shape;
  std::vector<T> data;

  // A value-initialised array of the given shape; nullopt when the element
  // count overflows.
  static std::optional<NdArray> zeros(std::vector<std::size_t> shape) {
    auto n = shape_element_count(shape);
    if (!n) return std::nullopt;
    NdArray a;
    a.shape = std::move(shape);
    a.data.assign(*n, T{});
    return a;
  }
  static std::optional<NdArray> from(std::vector<std::size_t> shape, std::vector<T> data) {
    auto n = shape_element_count(shape);
    if (!n || *n != data.size()) return std::nullopt;
    return NdArray{std::move(shape), std::move(data)};
  }

  [[nodiscard]] std::size_t ndim() const noexcept { return shape.size(); }
  [[nodiscard]] std::size_t size() const noexcept { return data.size(); }
  // Row-major strides in elements.
  [[nodiscard]] std::vector<std::size_t> strides() const {
    std::vector<std::size_t> s(shape.size(), 1);
    for (std::size_t i = shape.size(); i-- > 1;) s[i - 1] = s[i] * shape[i];
    return s;
  }
  bool operator==(const NdArray&) const = default;
};

}  // namespace base
