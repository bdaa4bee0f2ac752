// Decoding a NetCDF source: the coordinates of every file checked against
// the mapping and against each other, and the mapped fields of every file
// extracted at each of its valid times into one assembled source.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/netcdf/source.hpp"

namespace mapped_engine {

// The resolved coordinates of one file.
struct NetcdfFileCoordinates {
  std::string path;
  std::vector<NetcdfSourceVariable> variables;
  std::vector<double> latitude, longitude;
  std::string latitude_dimension, longitude_dimension;
  std::optional<std::vector<double>> vertical;
  std::string vertical_dimension;
  std::string vertical_reason;  // why the file has no vertical coordinate
  std::optional<std::vector<std::uint64_t>> level_positions;
  std::string time_dimension;
  std::vector<base::time::Instant> valid_times;
  std::optional<std::string> member_dimension;
  std::optional<std::string> member_label;
};

// The working axis names a field's source axes are given in, each with the
// file's dimension that plays it (null where the file has none).
inline std::array<std::pair<const char*, const std::string*>, 5> axis_roles(const NetcdfFileCoordinates& file) {
  return {{{"vertical", file.vertical ? &file.vertical_dimension : nullptr},
           {"y", &file.latitude_dimension},
           {"x", &file.longitude_dimension},
           {"time", &file.time_dimension},
           {"member", file.member_dimension ? &*file.member_dimension : nullptr}}};
}

Outcome<AssembledSource> decode_netcdf_source(const MappingDocument& mapping, const std::vector<std::string>& paths);

// Adds the mapped fields the file provides to the source's tables.
Outcome<void> extract_netcdf_fields(const MappingDocument& mapping, const NetcdfFileCoordinates& file,
                                    std::optional<std::int64_t> soil_layer_count, AssembledSource& out,
                                    std::set<std::string>& provided);

}  // namespace mapped_engine
