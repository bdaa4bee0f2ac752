// Reads a finished classic file back and names the NC_FLOAT and NC_DOUBLE
// variables that hold at least one NaN or infinity.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ncsink/error.hpp"

namespace ncsink {

// The names of the affected variables in header order, joined by "\n";
// empty when every value is finite.
std::expected<std::string, NcWriteError> scan_nonfinite(std::string_view path);

}  // namespace ncsink
