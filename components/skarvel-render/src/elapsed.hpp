// Whole milliseconds since a steady-clock time, for the timing reports.
#pragma once

#include <chrono>

#include "base/num.hpp"

namespace skarvel::render {

inline base::num::u128 elapsed_ms(std::chrono::steady_clock::time_point t0) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  return d > 0 ? static_cast<base::num::u128>(d) : 0;
}

}  // namespace skarvel::render
