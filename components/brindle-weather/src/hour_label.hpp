// The label of a forecast hour in the messages and plans of the batch render
// and the windowed store: "F" and the hour in at least three digits ("F006").
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace brindle_weather::detail {

inline std::string hour_label(std::uint16_t hour) { return fmt::format("F{:03}", hour); }

}  // namespace brindle_weather::detail
