// Short English names of GRIB2 parameters for reports.
#pragma once

#include <cstdint>
#include <string_view>

namespace packel {

// The name of (discipline, category, number), or "Unknown".
std::string_view grib2_parameter_name(std::uint8_t discipline, std::uint8_t category, std::uint8_t number) noexcept;

}  // namespace packel
