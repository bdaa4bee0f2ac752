// The Zarr source of an extract: the store and its root group, source
// arrays and their dimension names, CF decoding of boxes into physical
// values, coordinates, and the declared-unit check.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/ordered.hpp"
#include "zarr/array.hpp"
#include "zarr_extract/tool_error.hpp"

namespace zarr_extract {

using SourceArray = zarr::Array;

struct SourceStore {
  zarr::StorePtr store;
  json::Ordered root_attributes;  // an object, members in stored order
};

// An HTTPS store when the value begins with exactly "https://", otherwise a
// local folder; then the root group.
std::expected<SourceStore, ToolError> open_source_store(const std::string& value);
std::expected<SourceArray, ToolError> read_source_array(const zarr::StorePtr& store, std::string_view name);
std::expected<std::vector<std::string>, ToolError> source_dimension_names(const SourceArray& array);

// The box as doubles: fill and missing markers (compared with the raw value
// widened to a double) and non-finite values become NaN, the rest is
// v * scale_factor + add_offset, unfused.
std::expected<std::vector<double>, ToolError> decode_source_packing(const SourceArray& array,
                                                                    std::span<const zarr::Range> ranges);

struct SourceCoordinate {
  SourceArray array;
  std::vector<double> values;  // not empty, all finite
};

std::expected<SourceCoordinate, ToolError> read_coordinate(const zarr::StorePtr& store, const std::string& name);

std::expected<void, ToolError> check_declared_units(const SourceArray& array, std::string_view declared,
                                                    std::string_view name);

// The positive quiet NaN written for every absent value.
double absent_value() noexcept;

}  // namespace zarr_extract
