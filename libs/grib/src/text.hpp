// Numbers in messages: the shortest text that reads back as the same value,
// written without an exponent.
#pragma once

#include <string>

#include "base/num.hpp"

namespace packel::detail {

inline std::string num(double x) { return base::num::display_float(x); }

}  // namespace packel::detail
