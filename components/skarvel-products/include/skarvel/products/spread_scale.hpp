// The colour scale of ensemble spread and standard-deviation maps: from 0 to
// a tidy value near the 99th percentile of the display values.
#pragma once

#include <span>

#include "skarvel/products/plot_design.hpp"

namespace skarvel::products {

// The first of b, 2b, 2.5b, 5b (b = 10^floor(log10 x)) not below x, else 10b.
double nice_ceiling(double x) noexcept;

ColorScale spread_color_scale(std::span<const float> values);

}  // namespace skarvel::products
