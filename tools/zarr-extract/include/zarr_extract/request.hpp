// The extract request: which store, times, area, fields, level inventory
// and derived fields one run of `sk_zarr extract` writes.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "zarr_extract/tool_error.hpp"

namespace zarr_extract {

struct Field {
  std::string source;  // array name in the store
  std::string output;  // output variable name
  std::string units;   // declared units, checked against the array's
  bool pressure = false;
};

struct Derived {
  std::string kind;
  std::string output;
  std::string units;
  std::vector<std::string> inputs;
};

struct Request {
  std::string store;
  std::vector<std::string> times;
  std::array<double, 4> area{};  // south, west, north, east
  std::vector<Field> fields;
  std::vector<double> expected_levels_hpa;
  std::vector<Derived> derived;
  bool specific_humidity_authority = false;
};

const json::Record<Field>& json_record(json::Tag<Field>);
const json::Record<Derived>& json_record(json::Tag<Derived>);
const json::Record<Request>& json_record(json::Tag<Request>);

// Largest request file read.
inline constexpr std::uint64_t kRequestCap = 16u << 20;

// Reads and parses the request file (object or positional array form).
std::expected<Request, ToolError> read_request(const std::filesystem::path& path);

}  // namespace zarr_extract
