// Reads of the classic NetCDF reader behind a WRF file, and the conversion of
// that reader's errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morvent/error.hpp"

namespace varlume {
class NcFile;
struct NcError;
}  // namespace varlume

namespace morvent {

WrfError convert_netcdf_error(const varlume::NcError& e);
// A shape as the readers' messages give it: "[4, 40, 99, 100]".
std::string shape_text(const std::vector<std::uint64_t>& shape);
// One time record: sliced when the first of two or more dimensions is the
// record dimension or is named "Time"; otherwise the whole variable.
WrfResult<std::vector<double>> nc_read_var(const varlume::NcFile& file, std::string_view name, std::uint64_t t);
// Rows of text as rows of `width` bytes: each cut to the width or padded
// with NUL bytes.
std::vector<std::uint8_t> fixed_width_rows(const std::vector<std::string>& rows, std::uint64_t width);
// Char variables as fixed-width rows; UByte variables as stored.
WrfResult<std::vector<std::uint8_t>> nc_read_raw_bytes(const varlume::NcFile& file, std::string_view name);
WrfResult<double> nc_global_attr_f64(const varlume::NcFile& file, std::string_view name);
WrfResult<std::int32_t> nc_global_attr_i32(const varlume::NcFile& file, std::string_view name);
WrfResult<std::string> nc_global_attr_str(const varlume::NcFile& file, std::string_view name);

}  // namespace morvent
