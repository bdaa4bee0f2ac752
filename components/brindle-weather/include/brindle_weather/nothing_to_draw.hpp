// A map whose field holds no finite value anywhere in the domain (a level
// above the model top, a quantity absent from every column) is skipped with
// a reason that names the level, never drawn blank.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sk_store/records.hpp"
#include "skarvel/field_selector.hpp"

namespace brindle_weather {

// True when at least one value is finite.
bool has_finite_value(std::span<const float> values) noexcept;

// The level of a selector as a reader says it: "300 hPa", "2 m above ground",
// "0-1000 m above ground", "surface", "mean sea level", ...
std::string vertical_level_text(const skarvel::VerticalSelector& vertical);

// The level of a stored plane: that of its selector when it carries one,
// else the plane's name (derived planes and planes of other forms).
std::string plane_level_text(const sk_store::SksVariableMeta& plane);

// "no finite values in the domain (LEVELS)", the levels joined by ", ".
std::string no_finite_values_reason(const std::vector<std::string>& levels);

}  // namespace brindle_weather
