// The regular-forcing file "tessor.regular-forcing.v1": CDF-2 with the
// dimensions time (unlimited), level, latitude and longitude, four
// coordinate variables, and per output a double variable and its byte mask
// "missing__" + name.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ncsink/schema.hpp"
#include "ncsink/writer.hpp"
#include "zarr_extract/request.hpp"
#include "zarr_extract/time_axis.hpp"
#include "zarr_extract/tool_error.hpp"

namespace zarr_extract {

inline constexpr const char* kForcingSchema = "tessor.regular-forcing.v1";

struct ForcingSchema {
  ncsink::ClassicSchema schema{ncsink::NcFormat::Offset64};
  std::array<std::uint64_t, 4> dims{};  // time, level, latitude, longitude
  std::array<std::uint64_t, 4> vars{};  // time, level, latitude, longitude
};

struct VariablePair {
  std::uint64_t data = 0;
  std::uint64_t mask = 0;
};

std::expected<ForcingSchema, ToolError> define_forcing_schema(const Request& request,
                                                              const ValidTimeAuthority& authority,
                                                              const std::vector<std::string>& provisional,
                                                              std::uint64_t levels, std::uint64_t rows,
                                                              std::uint64_t columns);
std::expected<VariablePair, ToolError> define_output_field(ncsink::ClassicSchema& schema, const std::string& name,
                                                           const std::string& units, const std::string& source,
                                                           std::span<const std::uint64_t> dims);
std::expected<void, ToolError> write_forcing_coordinates(ncsink::ClassicWriter& writer, const ForcingSchema& ids,
                                                         const std::vector<double>& levels,
                                                         const std::vector<double>& latitudes,
                                                         const std::vector<double>& longitudes);
std::expected<void, ToolError> write_field_record(ncsink::ClassicWriter& writer, std::uint64_t record,
                                                  const VariablePair& pair, const std::vector<double>& values);

// Whole seconds since 1970-01-01 00:00:00 (the fraction dropped).
double forcing_time_value(DateTime t);
// 1 where the value is NaN or infinite, else 0.
std::vector<std::int8_t> missing_mask(const std::vector<double>& values);

}  // namespace zarr_extract
