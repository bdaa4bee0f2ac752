// Which source entries an extract takes: requested times matched to the time
// coordinate, the level order, and the latitude and longitude window (the
// longitude window wraps across the seam of a global cyclic axis).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zarr/array.hpp"
#include "zarr_extract/request.hpp"
#include "zarr_extract/time_axis.hpp"

namespace zarr_extract {

// The selection step turns a request's texts and bounds into the indices an extract reads.
// Requested times are parsed first and then matched to the axis, giving one list of indices.
// Levels and area go into a shared GridWindow, which order_levels and select_grid_window each
// receive to fill. Reading and composing a field record take that window as const, so both have to
// succeed before it is used.
struct GridWindow {
  std::vector<std::uint64_t> level_order;
  std::vector<double> level_values;
  std::uint64_t level_count = 0;
  std::uint64_t row_first = 0;
  std::uint64_t row_count = 0;
  std::vector<double> latitudes;
  // Signed, unlike the other positions and counts, so it can also hold a column before index 0.
  std::int64_t column_first = 0;
  std::uint64_t column_count = 0;
  std::vector<std::uint64_t> column_indices;
  std::vector<double> longitudes;
  std::uint64_t source_column_count = 0;
  std::uint64_t cells = 0;
};

std::expected<std::vector<DateTime>, ToolError> read_requested_times(const std::vector<std::string>& texts);
std::expected<std::vector<std::uint64_t>, ToolError> resolve_time_indices(const std::vector<DateTime>& times,
                                                                          const std::vector<double>& axis,
                                                                          const CfTimeUnits& units);
// The number it gives on success has the form in which select_grid_window takes lat_step and
// lon_step.
std::expected<double, ToolError> check_regular_coordinate(const std::vector<double>& values, const std::string& name);
// The longitude step must be positive and span 360 degrees within 1e-4.
std::expected<void, ToolError> check_cyclic_longitude(double step, std::size_t count);
std::expected<void, ToolError> order_levels(const std::vector<double>& levels, const std::vector<double>& expected,
                                            GridWindow& window);
std::expected<void, ToolError> select_grid_window(const std::array<double, 4>& area, const std::vector<double>& lat,
                                                  double lat_step, const std::vector<double>& lon, double lon_step,
                                                  GridWindow& window);

struct CoordinateLengths {
  std::uint64_t time = 0, level = 0, latitude = 0, longitude = 0;
};
std::expected<void, ToolError> check_field_array(const Field& field, const zarr::Array& array,
                                                 const CoordinateLengths& lengths);
std::vector<zarr::Range> field_read_box(std::size_t dimensions, bool pressure, std::uint64_t time_index,
                                        const GridWindow& window);
// The box must come from a read with the same pressure flag and window, since those decide its
// shape.
std::vector<double> compose_field_record(const std::vector<double>& box, bool pressure, const GridWindow& window);

}  // namespace zarr_extract
