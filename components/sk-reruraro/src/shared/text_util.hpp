// Small text and value helpers shared by the units of this library.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sk_reruraro::detail {

// The NaN every missing plane value is stored as.
inline constexpr float kMissingF32 = std::bit_cast<float>(0x7FC00000u);

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// "a, b, c".
inline std::string comma_joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// "[1, 1419, 1429]".
template <class T>
std::string bracketed(std::span<const T> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

template <class T>
std::vector<std::uint64_t> to_u64(std::span<const T> values) {
  return std::vector<std::uint64_t>(values.begin(), values.end());
}

}  // namespace sk_reruraro::detail
