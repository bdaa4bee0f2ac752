// Numbers in messages: the shortest text that reads back as the same value.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace packel::detail {

inline std::string num(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

}  // namespace packel::detail
