// The records of an open NetCDF file: groups, dimensions, variables and
// attributes, shared by the classic and the NetCDF-4 forms.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "varlume/types.hpp"

namespace varlume {

enum class NcFormat : std::uint8_t {
  Classic,     // CDF-1
  Offset64,    // CDF-2
  Cdf5,        // CDF-5
  Nc4,         // HDF5 based
  Nc4Classic,  // HDF5 based, root group carries "_nc3_strict"
};

const char* nc_format_name(NcFormat f);
inline bool is_nc4_format(NcFormat f) { return f == NcFormat::Nc4 || f == NcFormat::Nc4Classic; }

struct NcDimension {
  std::string name;
  std::uint64_t length = 0;
  bool is_unlimited = false;
  bool operator==(const NcDimension&) const = default;
};

// Tag order (the variant index) follows the NetCDF external type order:
// Bytes, Text, Shorts, Ints, Floats, Doubles, UBytes, UShorts, UInts,
// Int64s, UInt64s, Strings.
using NcAttributeValue = std::variant<std::vector<std::int8_t>, std::string, std::vector<std::int16_t>,
                                      std::vector<std::int32_t>, std::vector<float>, std::vector<double>,
                                      std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<std::uint32_t>,
                                      std::vector<std::int64_t>, std::vector<std::uint64_t>, std::vector<std::string>>;

enum class NcAttributeTag : std::uint8_t {
  Bytes,
  Text,
  Shorts,
  Ints,
  Floats,
  Doubles,
  UBytes,
  UShorts,
  UInts,
  Int64s,
  UInt64s,
  Strings,
};

inline NcAttributeTag attribute_tag(const NcAttributeValue& v) { return static_cast<NcAttributeTag>(v.index()); }

struct NcAttribute {
  std::string name;
  NcAttributeValue value;
};

struct NcVariable {
  std::string name;
  std::vector<NcDimension> dimensions;
  std::vector<NcAttribute> attributes;
  NcType dtype;
  std::uint64_t begin = 0;
  std::uint64_t size = 0;
  std::uint64_t record_size = 0;
  bool is_record = false;
};

struct NcGroup {
  std::string name;
  std::vector<NcDimension> dimensions;
  std::vector<NcVariable> variables;
  std::vector<NcAttribute> attributes;
  std::vector<NcGroup> groups;
};

// Group-level searches by name or path ("a/b/x"; leading, trailing and
// doubled slashes skipped); the first match in file order wins.
const NcVariable* find_variable(const NcGroup& root, std::string_view name);
const NcAttribute* find_attribute(const NcGroup& root, std::string_view name);
const NcDimension* find_dimension(const NcGroup& root, std::string_view name);

}  // namespace varlume
