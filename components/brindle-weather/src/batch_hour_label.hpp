// The label of a forecast hour in the batch render's messages: "F" and the
// hour in at least three digits ("F006").
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace brindle_weather::batch_detail {

inline std::string fhour(std::uint16_t hour) { return fmt::format("F{:03}", hour); }

}  // namespace brindle_weather::batch_detail
